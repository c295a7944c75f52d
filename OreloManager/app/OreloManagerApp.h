#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QGuiApplication;
class QQmlApplicationEngine;
class SingleInstance;

// The application: one window whose content is ContentView, the shared account manager, and the
// browser's way back in (the "orelo-manager" address, handed over by a second start of the
// program on Linux and by the platform's open-address event on macOS).
class OreloManagerApp : public QObject {
    Q_OBJECT

public:
    OreloManagerApp();
    ~OreloManagerApp() override;

    // Runs the application inside an existing QGuiApplication; returns the exit code.
    int run(QGuiApplication& app);
    // Everything of run() before the event loop: an exit code when the program ends at once (its
    // callback handed to the running one, or no window), else nothing and the window is up.
    std::optional<int> start(QGuiApplication& app);

    // The controls' style the views are drawn in; set before any view imports the controls.
    static void useControlsStyle();

public slots:
    // The macOS open-address event lands here.
    void handleCallback(const QUrl& url);

private:
    void handleMessage(const QString& message);
    void raiseWindow();

    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
