#pragma once

#include "app/OreloManagerApp.h"

#include <QQmlContext>
#include <QQmlEngine>

// What every view test's engine needs: the controls' style the application draws in, the views'
// module, and with ORELO_SCREENSHOTS=DIR the folder the tests save their pictures to
// ("screenshotDir", empty when none is wanted).
inline void prepareViewTestEngine(QQmlEngine* engine)
{
    // Set once, before the first engine imports the controls.
    static const bool styled = (OreloManagerApp::useControlsStyle(), true);
    Q_UNUSED(styled)
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), qEnvironmentVariable("ORELO_SCREENSHOTS"));
}
