// startup_bench's second floor: what every Qt Quick Controls program pays before its first frame.
// A QApplication, the Basic style, the application's bundled fonts (loaded the same way, by the
// same code) and an ApplicationWindow of the application's size and colour, reporting its first
// frame as the application does and leaving.
#include "app/AppFonts.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    AppFonts::load();
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 1100; height: 750; visible: true; color: \"#1a1612\" }");
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [window] {
            const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
            std::printf("first frame (%s)\n", software ? "software" : "opengl");
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    return QApplication::exec();
}
