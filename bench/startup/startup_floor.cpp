// startup_bench's floor: a bare Qt Quick window of the application's size and colour, reporting
// its first frame as the application does ("first frame (software|opengl)") and leaving.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 1100; height: 750; visible: true; color: \"#1a1612\" }");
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
    return QGuiApplication::exec();
}
