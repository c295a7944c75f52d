#include "GraphicsChoice.h"
#include "OreloManagerApp.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroQml>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

int main(int argc, char* argv[])
{
    GraphicsChoice::beforeApplication();
    OreloManagerApp::beforeApplication();
    // A QApplication for the one widget the views use, the setup page's file dialog.
    QApplication app(argc, argv);
    // The tasks that the engine's invokables hand back, awaitable from QML with .then().
    QCoro::Qml::registerTypes();
    OreloManagerApp application;
    return application.run(app);
}
