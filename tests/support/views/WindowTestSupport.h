#pragma once

#include "FakeHttpServer.h"

#include "platform/AdminRunner.h"
#include "service/AuthManager.h"
#include "service/PluginManager.h"
#include "service/UpdateManager.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// Opens once: what a held runner request waits for.
class RunnerGate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// An administrator runner for view tests: performs the steps with the user's own rights, or
// answers a scripted failure, and can hold each request until the test lets it go (so a view can
// be looked at while an operation runs).
class HeldRunner final : public AdminRunner {
public:
    QCoro::Task<Outcome> run(Steps steps) override;

    int calls = 0;
    bool hold = false;
    QString failure; // non-empty: the request fails with this message
    std::shared_ptr<RunnerGate> gate = std::make_shared<RunnerGate>();
};

// What the window's view tests reach from QML (as the singleton WindowTestSupport): the loopback
// fake of the maker's service, fresh managers wired to it, plugin folders and packages, and the
// pages the views asked the browser to open.
class WindowTestSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serviceUrl READ serviceUrl NOTIFY serviceChanged)
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
    Q_PROPERTY(int runnerCalls READ runnerCalls NOTIFY runnerCallsChanged)

public:
    explicit WindowTestSupport(QObject* parent = nullptr);
    ~WindowTestSupport() override;

    [[nodiscard]] QString serviceUrl() const { return m_current->baseUrl(); }
    [[nodiscard]] QStringList openedUrls() const { return m_openedUrls; }
    [[nodiscard]] int runnerCalls() const { return m_runner->calls; }

    // Answers of the fake service. `body` is JSON (object or array) or a plain text.
    Q_INVOKABLE void respond(const QString& method, const QString& path, int status, const QVariant& body,
                             int delayMs = 0);
    Q_INVOKABLE void setDefault(const QString& method, const QString& path, int status, const QVariant& body,
                                int delayMs = 0);
    // Back to the first service, every request forgotten.
    Q_INVOKABLE void reset();
    // Points the application and every call above at the first (0) or a second (1) fake service.
    Q_INVOKABLE void useService(int index);
    Q_INVOKABLE int requestCount(const QString& method, const QString& path) const;
    // Requests to method + path whose answer has gone out (or was dropped because the client had gone).
    Q_INVOKABLE int answeredCount(const QString& method, const QString& path) const;
    // The Authorization header of the index-th request to method + path ("" when absent).
    Q_INVOKABLE QString authorization(const QString& method, const QString& path, int index) const;

    // A fresh account manager with its own token file, opening pages into openedUrls.
    Q_INVOKABLE AuthManager* newAuthManager();
    // A new account manager on the token file of the one made last: the program started again.
    Q_INVOKABLE AuthManager* restartedAuthManager();
    // A signed-in account manager (its "/me" answered with these values).
    Q_INVOKABLE AuthManager* signedInAuthManager(const QString& name, const QString& email, qint64 credits,
                                             const QString& plan);
    Q_INVOKABLE UpdateManager* newUpdateManager(const QString& pluginPath);
    Q_INVOKABLE PluginManager* newPluginManager(const QString& pluginPath);

    // A plugin folder inside a fresh Resolve plugin folder; version "" writes no version file,
    // "<none>" creates no plugin at all. Returns the plugin's path.
    Q_INVOKABLE QString newPluginFolder(const QString& version);
    Q_INVOKABLE QString pluginVersionOnDisk(const QString& pluginPath) const;
    // Serves an update package holding the plugin at `version`; returns its address.
    Q_INVOKABLE QString servePackage(const QString& version);

    Q_INVOKABLE void holdRunner(bool hold);
    Q_INVOKABLE void releaseRunner();
    Q_INVOKABLE void failRunner(const QString& message);

    Q_INVOKABLE void handleCallback(const QString& url, QObject* authManager);
    Q_INVOKABLE bool isBrowserSignInPending(QObject* authManager) const;

signals:
    void openedUrlsChanged();
    void runnerCallsChanged();
    void serviceChanged();

private:
    [[nodiscard]] static FakeHttpServer::Response response(int status, const QVariant& body, int delayMs);

    [[nodiscard]] AuthManager* authManagerOn(const QString& tokenFile);

    FakeHttpServer m_server;
    FakeHttpServer m_otherServer;
    FakeHttpServer* m_current = &m_server;
    QString m_lastTokenFile;
    QTemporaryDir m_dir;
    int m_folders = 0;
    QStringList m_openedUrls;
    QHash<const FakeHttpServer*, QSet<int>> m_answered; // indices into each server's requests
    std::shared_ptr<HeldRunner> m_runner = std::make_shared<HeldRunner>();
};
