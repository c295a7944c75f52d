#include "OreloManagerApp.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    OreloManagerApp application;
    return application.run(app);
}
