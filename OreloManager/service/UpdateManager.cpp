/*
 * Checks the service for a newer plugin version, then downloads, verifies and installs the
 * package. A check stores the announced version and the download address; downloadAndInstall needs
 * that address and stops at once without it. The install takes the folder's lock, works in a fresh
 * temporary folder recorded in m_workFolder, and moves through download, unpacking, version checks
 * and installation with the runner. Failures after the lock is taken go through failInstall, which
 * cleans up and publishes the text. After an await, members are touched only once the QPointer
 * shows that the manager still exists.
 */
#include "UpdateManager.h"

#include "SharedInstance.h"

#include "APIClient.h"
#include "Constants.h"
#include "PluginManager.h"
#include "PluginOperationGuard.h"
#include "UpdatePackage.h"

#include "models/ModelVariant.h"
#include "platform/HttpExchange.h"
#include "platform/Paths.h"
#include "platform/TempFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJSEngine>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Splits a version at its dots and keeps the whole-number pieces in order: "1.10.0" gives [1, 10,
// 0]. Empty pieces and those with other characters are dropped, and the pieces after them move up,
// so "1.x.3" gives [1, 3].
QList<qint64> numericPieces(const QString& version)
{
    // toLongLong() alone would ignore white space around a number; the pattern admits just an
    // optional sign and digits.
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
    return SharedInstance::of<UpdateManager>();
}

UpdateManager* UpdateManager::create(QQmlEngine*, QJSEngine*)
{
    return SharedInstance::forQml(shared());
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
    const QFileInfo folder(m_pluginPath);
    // A symbolic link whose target is gone fails exists() but still occupies the plugin's place,
    // so it counts as installed.
    const bool installed = folder.exists() || folder.isSymLink();
    // An installed plugin without a readable version.json is taken to be the version this
    // application carries, so there is a version to compare. An absent plugin gets an empty
    // string.
    const QString version =
        installed ? PluginVersionFile::readInstalled(m_pluginPath).value_or(Constants::App::pluginVersion) : QString();
    // Both members share one signal, so it is emitted when either changes, even if the version
    // text stays the same.
    if (version == m_installedVersion && installed == m_pluginInstalled)
        return;
    m_installedVersion = version;
    m_pluginInstalled = installed;
    emit installedVersionChanged();
}

// Compares number by number, not as text: "1.10" is newer than "1.9" because 10 > 9 in the second
// place. Missing places count as 0, so "1.2" and "1.2.0" are equal and neither is newer than the
// other.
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

// Reaches just the newest page check. A check begun with startCheckForUpdates carries no cancel
// object and runs on.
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
    // Must come before the comparison below, which uses m_pluginInstalled and m_installedVersion;
    // the folder may have changed while the answer was awaited.
    detectInstalledVersion();
    if (info) {
        setLatestVersion(info->version);
        m_downloadURL = info->downloadURL;
        setReleaseNotes(info->releaseNotes);
        // A missing plugin makes whatever version was announced an available update. With 1.2.0
        // installed, an announced 1.2.0 gives false and 1.2.1 gives true.
        setUpdateAvailable(!m_pluginInstalled || isNewerVersion(info->version, m_installedVersion));
        setStatusMessage(m_updateAvailable ? std::optional(QStringLiteral("Update available!")) : std::nullopt);
    } else {
        // A failed check leaves the version, address, notes and availability from an earlier
        // successful one as they were.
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

// The common end of a failed attempt once the folder's lock is held. An empty m_workFolder means
// nothing was created yet and skips the removal. Downloading is cleared last, when the error text
// is already in place.
void UpdateManager::failInstall(const QString& text)
{
    // A failed attempt leaves nothing in the temporary folder.
    if (!m_workFolder.isEmpty())
        UpdatePackage::removeFolder(m_workFolder);
    m_workFolder.clear();
    setErrorMessage(text);
    setStatusMessage(std::nullopt);
    setDownloading(false);
}

QCoro::Task<void> UpdateManager::downloadAndInstall()
{
    std::optional<QUrl> url;
    if (m_downloadURL) {
        const QUrl parsed(*m_downloadURL, QUrl::StrictMode);
        // A text that parses but lacks a scheme or host, such as "plugin.zip", is treated like a
        // missing address.
        if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty())
            url = parsed;
    }
    if (!url) {
        setErrorMessage(QStringLiteral("No download URL available"));
        co_return;
    }
    // Both refusals return before the lock is taken and before any busy state is set, so there is
    // nothing to undo and failInstall is not needed.
    if (!isAcceptedScheme(*url)) {
        setErrorMessage(UpdateError::downloadFailed(QStringLiteral("the download address does not use https"))
                            .localizedDescription());
        co_return;
    }

    // Wait for any install, uninstall or other update of this plugin folder to end first.
    QPointer<UpdateManager> self(this);
    // A copy in the coroutine's own frame stays valid across the awaits below even if the manager,
    // and its member, goes away.
    const QString pluginPath = m_pluginPath;
    // Held until the coroutine ends, so the version read from the installed plugin further down
    // cannot be changed by another guarded operation before the new files go in.
    const PluginOperationGuard::Lock lock = co_await PluginOperationGuard::acquire(pluginPath);
    if (!self)
        co_return;

    setDownloading(true);
    // Progress moves in fixed marks, not by bytes received: 0.5 after the download, 0.8 after
    // unpacking and the version checks, 1.0 once installed.
    setDownloadProgress(0.0);
    setStatusMessage(QStringLiteral("Downloading update..."));
    setErrorMessage(std::nullopt);

    // What an unfinished earlier attempt left behind goes first.
    if (!m_workFolder.isEmpty())
        UpdatePackage::removeFolder(m_workFolder);
    m_workFolder.clear();

    // A fresh folder only this user can enter: nobody can slip files into the package's way.
    QTemporaryDir work(TempFolders::ownTemplate(m_temporaryFolder, QStringLiteral("orelo-update")));
    if (!work.isValid()) {
        failInstall(work.errorString());
        co_return;
    }
    // Removal is done by hand through m_workFolder, by failInstall, at the end of a success or at
    // the start of the next attempt. The member has to be set right here so that each of these
    // finds the folder.
    work.setAutoRemove(false);
    m_workFolder = work.path();
    const QString package = m_workFolder + QStringLiteral("/plugin-update.zip");

    QNetworkRequest request(*url);
    // The limit is given in milliseconds, so this is one minute; Qt aborts a transfer when no
    // bytes move for that long.
    request.setTransferTimeout(60 * 1000);
    const std::optional<QString> notFetched = co_await UpdatePackage::download(request, package, m_maximumDownloadBytes);
    if (!self)
        co_return;
    if (notFetched) {
        failInstall(*notFetched);
        co_return;
    }

    setDownloadProgress(0.5);
    setStatusMessage(QStringLiteral("Installing update..."));
    const UpdatePackage::Unpacked unpacked =
        co_await UpdatePackage::unpack(package, m_workFolder + QStringLiteral("/extracted"), m_maximumUnpackedBytes);
    if (!self)
        co_return;
    if (!unpacked.failure.isEmpty()) {
        failInstall(unpacked.failure);
        co_return;
    }

    // The package must be the version announced, and never older than the plugin in place.
    const std::optional<QString> packageVersion = PluginVersionFile::readInstalled(unpacked.pluginFolder);
    // Read directly from the folder, without the fallback that detectInstalledVersion applies:
    // when no version can be read, the test for an older package is skipped.
    const std::optional<QString> installedVersion = PluginVersionFile::readInstalled(pluginPath);
    if (!packageVersion) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package holds no readable version.json"))
                        .localizedDescription());
        co_return;
    }
    // The texts must match exactly: a package saying "1.2" is refused when "1.2.0" was announced,
    // although isNewerVersion treats the two as equal.
    if (m_latestVersion && *packageVersion != *m_latestVersion) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package holds version ") + *packageVersion
                                                + QStringLiteral(", not the announced ") + *m_latestVersion)
                        .localizedDescription());
        co_return;
    }
    // The arguments are reversed on purpose: installed 1.3.0 against package 1.2.9 is true and
    // refused. Equal versions pass, so the same version can be installed again.
    if (installedVersion && isNewerVersion(*installedVersion, *packageVersion)) {
        failInstall(UpdateError::downloadFailed(QStringLiteral("the package holds version ") + *packageVersion
                                                + QStringLiteral(", older than the installed ") + *installedVersion)
                        .localizedDescription());
        co_return;
    }

    setDownloadProgress(0.8);
    const std::optional<QString> notInstalled = co_await UpdatePackage::install(m_runner, unpacked.pluginFolder,
                                                                                   pluginPath);
    if (!self)
        co_return;
    if (notInstalled) {
        failInstall(*notInstalled);
        co_return;
    }

    setDownloadProgress(1.0);
    // Reads the version from the new files, so the published value is what is really in the
    // folder.
    detectInstalledVersion();
    setUpdateAvailable(false);
    setStatusMessage(QStringLiteral("Update installed! Restart DaVinci Resolve to apply changes."));
    // The package and its unpacked files are no longer needed. Clearing the member afterwards
    // keeps the next attempt from removing a folder that is already gone.
    UpdatePackage::removeFolder(m_workFolder);
    m_workFolder.clear();
    setDownloading(false);
}

QVariant UpdateManager::latestVersionValue() const
{
    return ModelVariant::optional(m_latestVersion);
}
QVariant UpdateManager::statusMessageValue() const
{
    return ModelVariant::optional(m_statusMessage);
}
QVariant UpdateManager::errorMessageValue() const
{
    return ModelVariant::optional(m_errorMessage);
}
QVariant UpdateManager::releaseNotesValue() const
{
    return ModelVariant::optional(m_releaseNotes);
}

void UpdateManager::setLatestVersion(std::optional<QString> value)
{
    // An equal value emits no signal, as in the setters below. For the optional ones, clearing a
    // value that is already absent is therefore silent.
    if (m_latestVersion == value)
        return;
    m_latestVersion = std::move(value);
    emit latestVersionChanged();
}
void UpdateManager::setUpdateAvailable(bool value)
{
    if (m_updateAvailable == value)
        return;
    m_updateAvailable = value;
    emit updateAvailableChanged();
}
void UpdateManager::setChecking(bool value)
{
    if (m_isChecking == value)
        return;
    m_isChecking = value;
    emit isCheckingChanged();
}
void UpdateManager::setDownloading(bool value)
{
    if (m_isDownloading == value)
        return;
    m_isDownloading = value;
    emit isDownloadingChanged();
}
void UpdateManager::setDownloadProgress(double value)
{
    // Exact comparison suits the fixed marks passed in here; a new attempt that starts again at
    // 0.0 after 0.5 still emits the change.
    if (m_downloadProgress == value)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged();
}
void UpdateManager::setStatusMessage(std::optional<QString> value)
{
    if (m_statusMessage == value)
        return;
    m_statusMessage = std::move(value);
    emit statusMessageChanged();
}
void UpdateManager::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
void UpdateManager::setReleaseNotes(std::optional<QString> value)
{
    if (m_releaseNotes == value)
        return;
    m_releaseNotes = std::move(value);
    emit releaseNotesChanged();
}
