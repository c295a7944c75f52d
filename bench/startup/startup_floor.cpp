// startup_bench's floor: a bare Qt Quick window of the application's size and colour, reporting
// its first frame as the application does ("first frame (software|opengl)") and leaving.
#include "FirstFrame.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 1100; height: 750; visible: true; color: \"#1a1612\" }");
    if (!quitAfterFirstFrame(engine))
        return 1;
    return QGuiApplication::exec();
}
