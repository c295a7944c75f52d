// startup_bench's second floor: what every Qt Quick Controls program pays before its first frame.
// A QApplication, the Basic style, the application's bundled fonts (loaded the same way, by the
// same code) and an ApplicationWindow of the application's size and colour, reporting its first
// frame as the application does and leaving.
#include "FirstFrame.h"

#include "app/AppFonts.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    AppFonts::load();
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 1100; height: 750; visible: true; color: \"#1a1612\" }");
    if (!quitAfterFirstFrame(engine))
        return 1;
    return QApplication::exec();
}
