#pragma once

#include <QQmlContext>
#include <QQmlEngine>

// What every view test's engine needs: the views' module, and with ORELO_SCREENSHOTS=DIR the folder
// the tests save their pictures to ("screenshotDir", empty when none is wanted).
inline void prepareViewTestEngine(QQmlEngine* engine)
{
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), qEnvironmentVariable("ORELO_SCREENSHOTS"));
}
