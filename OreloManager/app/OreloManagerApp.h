#pragma once

#include <QByteArray>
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

    // Before the application object. Where no session bus can be reached (a bare X server such as
    // Xvfb, a remote shell), the accessibility bridge's first look for one would have libdbus fork
    // the whole program to run dbus-launch while the first window is made, for a bus that nothing
    // of ours would use: D-Bus is told there is none until the window is up (start() puts the
    // environment back, so the programs we run later see it as it was).
    static void beforeApplication();
    // Whether a session bus may be there: its address is given, or the runtime folder holds the
    // bus's socket ("bus", where a user's service manager puts it).
    [[nodiscard]] static bool sessionBusMayExist(const QByteArray& address, const QString& runtimeDir);

public slots:
    // The macOS open-address event lands here.
    void handleCallback(const QUrl& url);

private:
    void handleMessage(const QString& message);
    void raiseWindow();

    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
