#pragma once

#include "app/OreloManagerApp.h"

#include <QQmlEngine>

// What every view test's engine needs: the controls' style the application draws in and the views'
// module (with the test helpers' module "OreloTest" beside it in the resources).
inline void prepareViewTestEngine(QQmlEngine* engine)
{
    // Set once, before the first engine imports the controls.
    static const bool styled = (OreloManagerApp::useControlsStyle(), true);
    Q_UNUSED(styled)
    engine->addImportPath(QStringLiteral("qrc:/"));
}
