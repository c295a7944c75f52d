/*
 * Scripts two loopback HTTP servers and builds the account, update and plugin managers that the
 * view tests drive against them. One server is current at a time: answers, counts and served
 * packages go through m_current, and ORELO_SERVICE_URL follows it. The managers are children of
 * the support object, and the update and plugin managers share one runner, so its hold, failure
 * and call count apply to both. What the tests put on disk goes to numbered subfolders of one
 * temporary folder, m_folders giving each call its own number. reset() clears requests, runner
 * settings and opened pages, but leaves managers, files and the last token file alone.
 */
#include "WindowTestSupport.h"

#include "app/AppInfo.h"
#include "app/SignInCallback.h"
#include "platform/ChildProcess.h"
#include "service/AuthManager.h"
#include "service/PluginManager.h"
#include "service/UpdateManager.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The request is counted before it can wait, so a test sees runnerCalls go up while the operation
// is still held.
QCoro::Task<AdminRunner::Outcome> HeldRunner::run(Steps steps)
{
    ++calls;
    // hold is read once, on entry. A request that already waits goes on only when its gate opens;
    // setting hold to false does not wake it.
    if (hold) {
        // The local copy keeps the gate alive while the coroutine is suspended, because
        // releaseRunner() replaces the member before it opens the old gate.
        std::shared_ptr<RunnerGate> waitOn = gate;
        co_await qCoro(waitOn.get(), &RunnerGate::opened);
    }
    // Read after the wait, so a failure set while the request is held still decides its outcome.
    // The steps are then not run at all.
    if (!failure.isEmpty())
        co_return Outcome{Outcome::Status::failed, failure};
    const ProcessResult result
        = co_await ChildProcess::run(QStringLiteral("/bin/sh"), positionalShellArguments(steps));
    Outcome outcome;
    // A shell that did not start is told apart from steps that failed; only the latter carry a
    // message, the trimmed standard error. With neither, Outcome keeps its default status.
    if (!result.started)
        outcome.status = Outcome::Status::couldNotStart;
    else if (result.crashed || result.exitCode != 0)
        outcome = Outcome{Outcome::Status::failed, QString::fromUtf8(result.standardError).trimmed()};
    co_return outcome;
}

WindowTestSupport::WindowTestSupport(QObject* parent)
    : QObject(parent)
{
    qputenv("ORELO_SERVICE_URL", m_server.baseUrl().toUtf8());
    for (FakeHttpServer* server : {&m_server, &m_otherServer}) {
        // The server is captured along with the index because both servers number their requests
        // from their own lists.
        connect(server, &FakeHttpServer::requestAnswered, this,
                [this, server](int index, bool) { m_answered[server].insert(index); });
    }
    AppInfo::setUrlOpener([this](const QUrl& url) {
        m_openedUrls.append(url.toString());
        emit openedUrlsChanged();
        return true;
    });
}

WindowTestSupport::~WindowTestSupport()
{
    // The opener set by the constructor captures this object, so it must not outlive it.
    AppInfo::setUrlOpener({});
}

// Objects and arrays go out as JSON, the rest as text: a body of 42 is sent as the two characters
// "42", and a null body as an empty text.
FakeHttpServer::Response WindowTestSupport::response(int status, const QVariant& body, int delayMs)
{
    FakeHttpServer::Response r;
    // A JavaScript object from a test arrives wrapped.
    const QVariant plain = body.canConvert<QJSValue>() ? body.value<QJSValue>().toVariant() : body;
    const QJsonValue json = QJsonValue::fromVariant(plain);
    if (json.isObject() || json.isArray()) {
        r = FakeHttpServer::json(json, status);
    } else {
        r = FakeHttpServer::text(plain.toString().toUtf8(), status);
    }
    r.delayMs = delayMs;
    return r;
}

// Scripts the current server only; answers for the other one have to be given after useService()
// has switched to it.
void WindowTestSupport::respond(const QString& method, const QString& path, int status, const QVariant& body,
                                int delayMs)
{
    m_current->respond(method.toLatin1(), path, response(status, body, delayMs));
}

void WindowTestSupport::setDefault(const QString& method, const QString& path, int status, const QVariant& body,
                                   int delayMs)
{
    m_current->setDefault(method.toLatin1(), path, response(status, body, delayMs));
}

void WindowTestSupport::reset()
{
    useService(0);
    for (FakeHttpServer* server : {&m_server, &m_otherServer}) {
        server->clearRequests();
        server->setFallback(FakeHttpServer::text("not found", 404));
    }
    // Goes together with clearRequests(): an old index 0 left here would make the first new
    // request count as answered before it was.
    m_answered.clear();
    m_runner->hold = false;
    m_runner->failure.clear();
    m_runner->calls = 0;
    emit runnerCallsChanged();
    m_openedUrls.clear();
    emit openedUrlsChanged();
}

int WindowTestSupport::requestCount(const QString& method, const QString& path) const
{
    return static_cast<int>(m_current->requestsTo(method.toLatin1(), path).size());
}

// Looks the answered indices up in the request list. After GET /a, GET /b, GET /a with only 0 and
// 1 answered, GET /a gives 1 here while requestCount() gives 2.
int WindowTestSupport::answeredCount(const QString& method, const QString& path) const
{
    int count = 0;
    const auto& requests = m_current->requests();
    for (const int index : m_answered.value(m_current)) {
        if (index < requests.size() && requests.at(index).method == method.toLatin1() && requests.at(index).path == path)
            ++count;
    }
    return count;
}

// A request that was never made gives "<no request>", so a test can tell it from a request sent
// without the header.
QString WindowTestSupport::authorization(const QString& method, const QString& path, int index) const
{
    const auto requests = m_current->requestsTo(method.toLatin1(), path);
    if (index < 0 || index >= requests.size())
        return QStringLiteral("<no request>");
    return QString::fromUtf8(requests.at(index).header("Authorization"));
}

// Index 1 means the second server and any other number the first. Choosing the current one again
// emits nothing.
void WindowTestSupport::useService(int index)
{
    FakeHttpServer* chosen = index == 1 ? &m_otherServer : &m_server;
    if (chosen == m_current)
        return;
    m_current = chosen;
    qputenv("ORELO_SERVICE_URL", m_current->baseUrl().toUtf8());
    emit serviceChanged();
}

// Remembers the token file so that restartedAuthManager() can open it again, whichever function
// made the manager.
AuthManager* WindowTestSupport::authManagerOn(const QString& tokenFile)
{
    m_lastTokenFile = tokenFile;
    AuthManager::Options options;
    options.tokenFile = tokenFile;
    options.openUrl = [this](const QUrl& url) {
        m_openedUrls.append(url.toString());
        emit openedUrlsChanged();
        return true;
    };
    return new AuthManager(std::move(options), this);
}

// The token's folder is only named here, not created.
AuthManager* WindowTestSupport::newAuthManager()
{
    return authManagerOn(m_dir.path() + QStringLiteral("/token-%1/token.json").arg(++m_folders));
}

AuthManager* WindowTestSupport::restartedAuthManager()
{
    return m_lastTokenFile.isEmpty() ? newAuthManager() : authManagerOn(m_lastTokenFile);
}

// Both the token file and the "/me" answer have to be in place before the manager is made, since
// it checks the token as it starts.
AuthManager* WindowTestSupport::signedInAuthManager(const QString& name, const QString& email, qint64 credits,
                                                const QString& plan)
{
    // A stored token of the current service is checked with "/me" when the manager starts.
    const QString folder = m_dir.path() + QStringLiteral("/token-%1").arg(++m_folders);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/token.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"token", "stored-token"},
                                             {"service", QStringLiteral("http://127.0.0.1:%1").arg(m_current->port())}})
                       .toJson(QJsonDocument::Compact));
    // Closing writes out what is still buffered, so the manager reads the whole token.
    file.close();
    setDefault(QStringLiteral("GET"), QStringLiteral("/api/v1/me"), 200,
               QJsonObject{{"id", "u1"}, {"name", name}, {"email", email}, {"credits", credits}, {"plan", plan}}
                   .toVariantMap());
    return authManagerOn(file.fileName());
}

UpdateManager* WindowTestSupport::newUpdateManager(const QString& pluginPath)
{
    UpdateManager::Options options;
    options.pluginPath = pluginPath;
    options.temporaryFolder = m_dir.path();
    options.runner = m_runner;
    return new UpdateManager(std::move(options), this);
}

PluginManager* WindowTestSupport::newPluginManager(const QString& pluginPath)
{
    PluginManager::Options options;
    options.pluginPath = pluginPath;
    // A resource folder without plugin files: the installer writes the minimal plugin.
    options.resourceFolder = m_dir.path() + QStringLiteral("/resources");
    options.runner = m_runner;
    return new PluginManager(std::move(options), this);
}

QString WindowTestSupport::newPluginFolder(const QString& version)
{
    const QString plugin
        = m_dir.path() + QStringLiteral("/resolve-%1/Workflow Integration Plugins/com.tessary.orelo").arg(++m_folders);
    if (version == QLatin1String("<none>")) {
        // Only the parent folder is made, so the returned path names a plugin that is not there
        // yet.
        QDir().mkpath(QFileInfo(plugin).path());
        return plugin;
    }
    QDir().mkpath(plugin);
    if (!version.isEmpty()) {
        QFile file(plugin + QStringLiteral("/version.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{"version", version}}).toJson(QJsonDocument::Compact));
    }
    return plugin;
}

QString WindowTestSupport::pluginVersionOnDisk(const QString& pluginPath) const
{
    return PluginVersionFile::readInstalled(pluginPath).value_or(QStringLiteral("<none>"));
}

QString WindowTestSupport::servePackage(const QString& version)
{
    const QString staging = m_dir.path() + QStringLiteral("/package-%1").arg(++m_folders);
    QDir().mkpath(staging + QStringLiteral("/com.tessary.orelo"));
    QFile file(staging + QStringLiteral("/com.tessary.orelo/version.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"version", version}}).toJson(QJsonDocument::Compact));
    file.close();
    QProcess zip;
    // zip runs inside the staging folder so that the package's entries start at the plugin folder
    // and not at the temporary path.
    zip.setWorkingDirectory(staging);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("package.zip"), QStringLiteral("com.tessary.orelo")});
    // Blocks until the package is written, because it is read straight afterwards.
    zip.waitForFinished();
    QFile package(staging + QStringLiteral("/package.zip"));
    package.open(QIODevice::ReadOnly);
    // The running number keeps two packages of the same version at different addresses.
    const QString path = QStringLiteral("/files/plugin-%1.zip").arg(m_folders);
    m_current->setDefault("GET", path, FakeHttpServer::text(package.readAll(), 200, "application/zip"));
    return m_current->url(path);
}

void WindowTestSupport::holdRunner(bool hold)
{
    m_runner->hold = hold;
}

void WindowTestSupport::releaseRunner()
{
    m_runner->hold = false;
    // The old gate is held locally and a new one put in place before the signal, because waiting
    // requests may resume inside the emit and start further ones.
    std::shared_ptr<RunnerGate> gate = m_runner->gate;
    m_runner->gate = std::make_shared<RunnerGate>();
    emit gate->opened();
}

// Stays in force for every later request until it is set to an empty text or reset() is called.
void WindowTestSupport::failRunner(const QString& message)
{
    m_runner->failure = message;
}

// A null object, or one that is no AuthManager, is ignored.
void WindowTestSupport::handleCallback(const QString& url, QObject* authManager)
{
    if (auto* manager = qobject_cast<AuthManager*>(authManager))
        SignInCallback::handleCallback(url, *manager);
}

bool WindowTestSupport::isBrowserSignInPending(QObject* authManager) const
{
    auto* manager = qobject_cast<AuthManager*>(authManager);
    return manager && manager->isBrowserSignInPending();
}
