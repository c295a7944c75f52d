// What both start-up floors do once their window is up: report the first frame as the application
// does ("first frame (software|opengl)") and leave.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

// Returns false when the engine made no window.
inline bool quitAfterFirstFrame(const QQmlApplicationEngine& engine)
{
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return false;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [window] {
            const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
            std::printf("first frame (%s)\n", software ? "software" : "opengl");
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    return true;
}
