#include "UpdateManager.h"

#include "APIClient.h"
#include "Constants.h"
#include "PluginManager.h"
#include "PluginOperationGuard.h"

#include "platform/ChildProcess.h"
#include "platform/HttpExchange.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJSEngine>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <limits>

namespace {

const QString pluginFolderName = QStringLiteral("com.tessary.orelo");

QList<qint64> numericPieces(const QString& version)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> out;
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (!decimal.match(piece).hasMatch())
            continue;
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok, 10);
        if (ok) // too large for 64 bits: dropped like any other non-number
            out.append(n);
    }
    return out;
}

// An archive entry that would land outside the folder it is unpacked into.
bool leavesFolder(const QString& entryName)
{
    if (entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\')))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = entryName.split(separators, Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral(".."));
}

// A link inside `root` that points outside it.
bool holdsEscapingLink(const QString& root)
{
    const QString base = QDir::cleanPath(root) + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            continue;
        const QString target = QDir::cleanPath(info.symLinkTarget());
        if (!target.startsWith(base))
            return true;
    }
    return false;
}

// "<parent>/.<name><suffix>": a hidden folder beside the plugin folder, on the same file system so
// the swap is a rename.
QString besideName(const QString& pluginPath, const QString& suffix)
{
    const QFileInfo info(pluginPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + suffix;
}

// The new plugin is copied in beside the installed one, and only a finished copy replaces it: a
// copy that fails (a full disk, a declined step) leaves the installed plugin as it was.
AdminRunner::Steps replacementSteps(const QString& newPlugin, const QString& pluginPath, bool installed)
{
    const QString incoming = besideName(pluginPath, QStringLiteral(".new"));
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    const QString rm = QStringLiteral("/bin/rm");
    const QString mv = QStringLiteral("/bin/mv");
    const QString force = QStringLiteral("-f");
    const QString dashes = QStringLiteral("--");
    AdminRunner::Steps steps{
        {rm, QStringLiteral("-rf"), dashes, incoming, previous},
        {QStringLiteral("/bin/cp"), QStringLiteral("-R"), dashes, newPlugin, incoming},
    };
    if (installed)
        steps.append({mv, force, dashes, pluginPath, previous});
    steps.append({mv, force, dashes, incoming, pluginPath});
    if (installed)
        steps.append({rm, QStringLiteral("-rf"), dashes, previous});
    return steps;
}

// The total unpacked size from `unzip -Zt`: "N files, B bytes uncompressed, …".
std::optional<qint64> unpackedSize(const ProcessResult& totals)
{
    if (!totals.started || totals.crashed || totals.exitCode != 0)
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("^\\s*\\d+ files?, (\\d+) bytes uncompressed"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(totals.standardOutput));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 bytes = match.captured(1).toLongLong(&ok);
    return ok ? bytes : std::numeric_limits<qint64>::max(); // beyond 64 bits: certainly too big
}

// What a download left: the HTTP answer without its body, which went to the file.
struct Download {
    HttpExchange::Answer answer;
    QString writeError;
};

// Streams the answer to `request` into `path` as it arrives, so a package never sits in memory
// whole; an answer that announces or sends more than `limit` bytes is stopped there.
QCoro::Task<Download> download(QNetworkRequest request, QString path, qint64 limit)
{
    Download out;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        out.writeError = file.errorString();
        co_return out;
    }
    HttpExchange::Options options;
    options.answerLimit = limit;
    options.sink = [&file, &out](const QByteArray& chunk) {
        if (file.write(chunk) == chunk.size())
            return true;
        out.writeError = file.errorString();
        return false;
    };
    out.answer = co_await HttpExchange::send(HttpExchange::sharedNetwork(), request, "GET", std::nullopt, options);
    if (out.writeError.isEmpty() && !file.flush())
        out.writeError = file.errorString();
    co_return out;
}

} // namespace

UpdateError::UpdateError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

UpdateError UpdateError::installFailed(QString message)
{
    return UpdateError(Kind::installFailed, std::move(message));
}
UpdateError UpdateError::downloadFailed(QString message)
{
    return UpdateError(Kind::downloadFailed, std::move(message));
}

QString UpdateError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::installFailed:
        return QStringLiteral("Install failed: ") + m_message;
    case Kind::downloadFailed:
        return QStringLiteral("Download failed: ") + m_message;
    }
    return {};
}

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = new UpdateManager(Options{});
    return *instance;
}

UpdateManager* UpdateManager::create(QQmlEngine*, QJSEngine*)
{
    UpdateManager* instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

UpdateManager::UpdateManager(Options options, QObject* parent)
    : QObject(parent)
    , m_pluginPath(options.pluginPath.isEmpty() ? Constants::Paths::pluginDirectory() : options.pluginPath)
    , m_temporaryFolder(options.temporaryFolder.isEmpty() ? Paths::tempDir() : options.temporaryFolder)
    , m_runner(options.runner ? options.runner : AdminRunner::system())
    , m_maximumUnpackedBytes(options.maximumUnpackedBytes)
    , m_maximumDownloadBytes(options.maximumDownloadBytes)
{
    detectInstalledVersion();
}

void UpdateManager::detectInstalledVersion()
{
    const QString version = PluginVersionFile::readInstalled(m_pluginPath).value_or(Constants::App::pluginVersion);
    if (version == m_installedVersion)
        return;
    m_installedVersion = version;
    emit installedVersionChanged();
}

bool UpdateManager::isNewerVersion(const QString& a, const QString& b)
{
    const QList<qint64> left = numericPieces(a);
    const QList<qint64> right = numericPieces(b);
    const qsizetype n = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < left.size() ? left.at(i) : 0;
        const qint64 y = i < right.size() ? right.at(i) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

QCoro::QmlTask UpdateManager::startCheckForUpdates()
{
    return StartedTask::reportingFailures(checkForUpdates(), publishFailure(this, &UpdateManager::setErrorMessage));
}

QCoro::QmlTask UpdateManager::startPageCheck()
{
    // The cancel object lives as long as the manager; each page check has its own.
    if (m_pageCheckCancel)
        m_pageCheckCancel->deleteLater();
    m_pageCheckCancel = new HttpExchange::Cancel(this);
    return StartedTask::reportingFailures(checkForUpdates(QPointer<const HttpExchange::Cancel>(m_pageCheckCancel.data())),
                                          publishFailure(this, &UpdateManager::setErrorMessage));
}

void UpdateManager::cancelPageCheck()
{
    if (m_pageCheckCancel)
        m_pageCheckCancel->cancel();
}

QCoro::QmlTask UpdateManager::startDownloadAndInstall()
{
    return StartedTask::reportingFailures(downloadAndInstall(),
                                          publishFailure(this, &UpdateManager::setErrorMessage));
}

QCoro::Task<void> UpdateManager::checkForUpdates()
{
    return checkForUpdates(nullptr);
}

QCoro::Task<void> UpdateManager::checkForUpdates(QPointer<const HttpExchange::Cancel> cancel)
{
    setChecking(true);
    setStatusMessage(QStringLiteral("Checking for updates..."));
    setErrorMessage(std::nullopt);
    QPointer<UpdateManager> self(this);
    std::optional<VersionInfo> info;
    QString failure;
    try {
        info = co_await APIClient::getVersion(cancel);
    } catch (const ServiceError& e) {
        failure = e.localizedDescription();
    }
    if (!self)
        co_return;
    detectInstalledVersion();
    if (info) {
        setLatestVersion(info->version);
        m_downloadURL = info->downloadURL;
        setReleaseNotes(info->releaseNotes);
        setUpdateAvailable(isNewerVersion(info->version, m_installedVersion));
        setStatusMessage(m_updateAvailable ? std::optional(QStringLiteral("Update available!")) : std::nullopt);
    } else {
        setErrorMessage(failure);
        setStatusMessage(std::nullopt);
    }
    setChecking(false);
}

bool UpdateManager::isAcceptedScheme(const QUrl& url) const
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Plain http only to this machine itself: nothing on the way can change the package.
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress host(url.host());
    return url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
}

void UpdateManager::failInstall(const QString& text)
{
    setErrorMessage(text);
    setStatusMessage(std::nullopt);
    setDownloading(false);
}

QCoro::Task<void> UpdateManager::downloadAndInstall()
{
    std::optional<QUrl> url;
    if (m_downloadURL) {
        const QUrl parsed(*m_downloadURL, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty())
            url = parsed;
    }
    if (!url) {
        setErrorMessage(QStringLiteral("No download URL available"));
        co_return;
    }
    if (!isAcceptedScheme(*url)) {
        setErrorMessage(UpdateError::downloadFailed(QStringLiteral("the download address does not use https"))
                            .localizedDescription());
        co_return;
    }

    // Wait for any install, uninstall or other update of this plugin folder to end first.
    QPointer<UpdateManager> self(this);
    const QString pluginPath = m_pluginPath;
    const PluginOperationGuard::Lock lock = co_await PluginOperationGuard::forPath(pluginPath).acquire();
    if (!self)
        co_return;

    setDownloading(true);
    setDownloadProgress(0.0);
    setStatusMessage(QStringLiteral("Downloading update..."));
    setErrorMessage(std::nullopt);

    // What an unfinished earlier attempt left behind goes first.
    if (!m_workFolder.isEmpty())
        QDir(m_workFolder).removeRecursively();
    m_workFolder.clear();

    // A fresh folder only this user can enter: nobody can slip files into the package's way.
    QTemporaryDir work(m_temporaryFolder + QStringLiteral("/orelo-update-XXXXXX"));
    if (!work.isValid()) {
        failInstall(work.errorString());
        co_return;
    }
    work.setAutoRemove(false);
    m_workFolder = work.path();
    const QString package = m_workFolder + QStringLiteral("/plugin-update.zip");
    const QString extracted = m_workFolder + QStringLiteral("/extracted");
    const std::shared_ptr<AdminRunner> runner = m_runner;

    QNetworkRequest request(*url);
    request.setTransferTimeout(60 * 1000);
    const Download fetched = co_await download(request, package, m_maximumDownloadBytes);
    if (!self)
        co_return;
    const HttpExchange::Answer& answer = fetched.answer;
    if (answer.tooLarge) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package is larger than ")
                                                + QString::number(m_maximumDownloadBytes) + QStringLiteral(" bytes"))
                        .localizedDescription());
        co_return;
    }
    if (!fetched.writeError.isEmpty()) {
        failInstall(fetched.writeError);
        co_return;
    }
    if (answer.transportFailed) {
        failInstall(answer.transportError);
        co_return;
    }
    if (!answer.isSuccess()) {
        const QString why = answer.isHttp ? QStringLiteral("HTTP ") + QString::number(answer.status)
                                          : QStringLiteral("Invalid response");
        failInstall(UpdateError::downloadFailed(why).localizedDescription());
        co_return;
    }

    setDownloadProgress(0.5);
    setStatusMessage(QStringLiteral("Installing update..."));
    if (!QDir().mkpath(extracted)) {
        failInstall(QStringLiteral("Could not create the folder ") + extracted);
        co_return;
    }

    const QString unreadable = UpdateError::downloadFailed(QStringLiteral("the package is not a readable zip archive"))
                                   .localizedDescription();
    const QString escaping = UpdateError::downloadFailed(QStringLiteral("the package holds a path outside its folder"))
                                 .localizedDescription();

    // Look at the entry names before anything is written.
    const QStringList listArguments{QStringLiteral("-Z1"), package};
    const ProcessResult listing = co_await ChildProcess::run(Tools::unzip(), listArguments);
    if (!self)
        co_return;
    if (!listing.started) {
        failInstall(listing.errorString);
        co_return;
    }
    if (listing.crashed || listing.exitCode != 0) {
        failInstall(unreadable);
        co_return;
    }
    for (const QString& name : QString::fromUtf8(listing.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (leavesFolder(name)) {
            failInstall(escaping);
            co_return;
        }
    }

    // The listing's sizes bound what unpacking may write.
    const QStringList totalsArguments{QStringLiteral("-Zt"), package};
    const ProcessResult totals = co_await ChildProcess::run(Tools::unzip(), totalsArguments);
    if (!self)
        co_return;
    const std::optional<qint64> unpackedBytes = unpackedSize(totals);
    if (!unpackedBytes) {
        failInstall(unreadable);
        co_return;
    }
    if (*unpackedBytes > m_maximumUnpackedBytes) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package unpacks to more than ")
                                                + QString::number(m_maximumUnpackedBytes) + QStringLiteral(" bytes"))
                        .localizedDescription());
        co_return;
    }

    const QStringList unzipArguments{QStringLiteral("-o"), package, QStringLiteral("-d"), extracted};
    const ProcessResult unzipped = co_await ChildProcess::run(Tools::unzip(), unzipArguments);
    if (!self)
        co_return;
    if (!unzipped.started) {
        failInstall(unzipped.errorString);
        co_return;
    }
    if (unzipped.crashed || unzipped.exitCode != 0) {
        failInstall(unreadable);
        co_return;
    }
    if (holdsEscapingLink(extracted)) {
        failInstall(escaping);
        co_return;
    }
    const QString newPlugin = extracted + QLatin1Char('/') + pluginFolderName;
    const QFileInfo newPluginInfo(newPlugin);
    if (!newPluginInfo.isDir() || newPluginInfo.isSymLink()) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package holds no ") + pluginFolderName
                                                + QStringLiteral(" folder"))
                        .localizedDescription());
        co_return;
    }

    setDownloadProgress(0.8);
    const QFileInfo pluginInfo(pluginPath);
    AdminRunner::Steps steps = replacementSteps(newPlugin, pluginPath, pluginInfo.exists() || pluginInfo.isSymLink());
    const AdminRunner::Outcome outcome = co_await runner->run(std::move(steps));
    if (!self)
        co_return;
    // A swap that stopped after the installed folder was moved aside puts it back.
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    if (!outcome.ok() && !QFileInfo::exists(pluginPath) && QFileInfo(previous).isDir()) {
        AdminRunner::Steps restore;
        restore.append(QStringList{QStringLiteral("/bin/mv"), QStringLiteral("-f"), QStringLiteral("--"), previous,
                                   pluginPath});
        [[maybe_unused]] const AdminRunner::Outcome restored = co_await runner->run(std::move(restore));
        if (!self)
            co_return;
    }
    switch (outcome.status) {
    case AdminRunner::Outcome::Status::succeeded:
        break;
    case AdminRunner::Outcome::Status::couldNotStart:
        failInstall(UpdateError::installFailed(QStringLiteral("Could not run installer")).localizedDescription());
        co_return;
    case AdminRunner::Outcome::Status::failed:
        failInstall(UpdateError::installFailed(outcome.message.isEmpty() ? QStringLiteral("Install error")
                                                                         : outcome.message)
                        .localizedDescription());
        co_return;
    }

    setDownloadProgress(1.0);
    detectInstalledVersion();
    setUpdateAvailable(false);
    setStatusMessage(QStringLiteral("Update installed! Restart DaVinci Resolve to apply changes."));
    QDir(m_workFolder).removeRecursively();
    m_workFolder.clear();
    setDownloading(false);
}

QVariant UpdateManager::latestVersionValue() const
{
    return m_latestVersion ? QVariant(*m_latestVersion) : QVariant();
}
QVariant UpdateManager::statusMessageValue() const
{
    return m_statusMessage ? QVariant(*m_statusMessage) : QVariant();
}
QVariant UpdateManager::errorMessageValue() const
{
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}
QVariant UpdateManager::releaseNotesValue() const
{
    return m_releaseNotes ? QVariant(*m_releaseNotes) : QVariant();
}

// Every assignment is announced, also when the value stays the same.
void UpdateManager::setLatestVersion(std::optional<QString> value)
{
    m_latestVersion = std::move(value);
    emit latestVersionChanged();
}
void UpdateManager::setUpdateAvailable(bool value)
{
    m_updateAvailable = value;
    emit updateAvailableChanged();
}
void UpdateManager::setChecking(bool value)
{
    m_isChecking = value;
    emit isCheckingChanged();
}
void UpdateManager::setDownloading(bool value)
{
    m_isDownloading = value;
    emit isDownloadingChanged();
}
void UpdateManager::setDownloadProgress(double value)
{
    m_downloadProgress = value;
    emit downloadProgressChanged();
}
void UpdateManager::setStatusMessage(std::optional<QString> value)
{
    m_statusMessage = std::move(value);
    emit statusMessageChanged();
}
void UpdateManager::setErrorMessage(std::optional<QString> value)
{
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
void UpdateManager::setReleaseNotes(std::optional<QString> value)
{
    m_releaseNotes = std::move(value);
    emit releaseNotesChanged();
}
