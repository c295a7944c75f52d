/*
 * Detects, installs, removes and reinstalls a plugin folder and publishes the outcome as
 * properties for QML. The start functions wrap a coroutine as a QML task. Install and uninstall
 * both pass through runOperation, which takes the folder's lock, runs the given member coroutine
 * and turns a thrown ServiceError into the published error text. The work ends in runAdminSteps,
 * which hands a list of commands to the administrator runner and throws when they fail. The
 * manager may be gone after an await, so runOperation and reinstall test a QPointer before
 * touching members again.
 */
#include "PluginManager.h"

#include "SharedInstance.h"

#include "models/ModelVariant.h"

#include "Constants.h"
#include "PluginOperationGuard.h"

#include "platform/Json.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QPointer>
#include <QTemporaryDir>

PluginVersionFile PluginVersionFile::fromJson(const JsonReader& json)
{
    return PluginVersionFile{json.string(QStringLiteral("version"))};
}

PluginError::PluginError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

PluginError PluginError::installFailed(QString message)
{
    return PluginError(Kind::installFailed, std::move(message));
}
PluginError PluginError::uninstallFailed(QString message)
{
    return PluginError(Kind::uninstallFailed, std::move(message));
}
PluginError PluginError::bundleResourcesMissing()
{
    return PluginError(Kind::bundleResourcesMissing, {});
}

QString PluginError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::installFailed:
        return QStringLiteral("Installation failed: ") + m_message;
    case Kind::uninstallFailed:
        return QStringLiteral("Uninstallation failed: ") + m_message;
    case Kind::bundleResourcesMissing:
        return QStringLiteral("Plugin files not found in app bundle");
    }
    return {};
}

PluginManager& PluginManager::shared()
{
    return SharedInstance::of<PluginManager>();
}

PluginManager* PluginManager::create(QQmlEngine*, QJSEngine*)
{
    return SharedInstance::forQml(shared());
}

// An empty path, unset folder or empty runner falls back to its default here, so m_resourceFolder
// always holds a value afterwards; an empty string in it means that no folder was found. Detection
// runs at once, so the first reader of the properties already sees the real state.
PluginManager::PluginManager(Options options, QObject* parent)
    : QObject(parent)
    , m_pluginPath(options.pluginPath.isEmpty() ? Constants::Paths::pluginDirectory() : options.pluginPath)
    , m_resourceFolder(options.resourceFolder ? *options.resourceFolder : bundledResourceFolder())
    , m_runner(options.runner ? options.runner : AdminRunner::system())
{
    detectInstallation();
}

QString PluginManager::bundledResourceFolder()
{
    // Without an application object applicationDirPath() has no folder to give, and the result
    // would be a path under the file system root. With the executable in /opt/orelo/bin the answer
    // is /opt/orelo/share/OreloManager.
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/OreloManager"));
}

std::optional<QString> PluginVersionFile::readInstalled(const QString& pluginPath)
{
    QFile file(pluginPath + QStringLiteral("/version.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto version = decodeJson<PluginVersionFile>(file.readAll(), &PluginVersionFile::fromJson);
    if (!version)
        return std::nullopt;
    return version->version;
}

void PluginManager::detectInstallation()
{
    const QFileInfo info(m_pluginPath);
    // exists() follows symbolic links and is false for one whose target is gone; isSymLink() makes
    // such a link count as installed, so it can still be uninstalled.
    setInstalled(info.exists() || info.isSymLink());
    if (!m_isInstalled) {
        setInstalledVersion(std::nullopt);
        return;
    }
    // The folder is there but its version.json may be missing or undecodable: the plugin still
    // counts as installed, with "Unknown" as its version.
    setInstalledVersion(PluginVersionFile::readInstalled(m_pluginPath).value_or(QStringLiteral("Unknown")));
}

QCoro::QmlTask PluginManager::startInstall()
{
    return StartedTask::reportingFailures(install(), publishFailure(this, &PluginManager::setErrorMessage));
}
QCoro::QmlTask PluginManager::startUninstall()
{
    return StartedTask::reportingFailures(uninstall(), publishFailure(this, &PluginManager::setErrorMessage));
}
QCoro::QmlTask PluginManager::startReinstall()
{
    return StartedTask::reportingFailures(reinstall(), publishFailure(this, &PluginManager::setErrorMessage));
}

QCoro::Task<void> PluginManager::install()
{
    co_await runOperation(QStringLiteral("Installing plugin..."), QStringLiteral("Plugin installed successfully!"),
                          &PluginManager::performInstall);
}

QCoro::Task<void> PluginManager::uninstall()
{
    co_await runOperation(QStringLiteral("Uninstalling plugin..."), QStringLiteral("Plugin uninstalled."),
                          &PluginManager::performUninstall);
}

// Install and uninstall share one shape: busy flag, status before and after, error on failure.
QCoro::Task<void> PluginManager::runOperation(QString busyText, QString doneText,
                                              QCoro::Task<void> (PluginManager::*operation)())
{
    // Another install, uninstall or update of this folder ends first.
    QPointer<PluginManager> self(this);
    // The lock is a local of this coroutine, so every way out of the function frees the folder.
    // The wait can be long, which is why the manager is tested before its first property changes.
    const PluginOperationGuard::Lock lock = co_await PluginOperationGuard::acquire(m_pluginPath);
    if (!self)
        co_return;
    setLoading(true);
    setStatusMessage(busyText);
    setErrorMessage(std::nullopt);
    // The text is carried out of the handler so that the test of self below covers success and
    // failure alike before any member is used.
    std::optional<QString> failure;
    try {
        co_await (this->*operation)();
    } catch (const ServiceError& e) {
        failure = e.localizedDescription();
    }
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(failure);
        setStatusMessage(std::nullopt);
    } else {
        // Reads the folder again instead of assuming the result, so isInstalled and the version
        // follow what is on disk after either operation.
        detectInstallation();
        setStatusMessage(doneText);
    }
    // Cleared last: a view reacting to the end of loading finds the final status or error already
    // in place.
    setLoading(false);
}

QCoro::Task<void> PluginManager::reinstall()
{
    QPointer<PluginManager> self(this);
    co_await uninstall();
    // uninstall() does not throw service errors; runOperation clears m_errorMessage at its start
    // and fills it on failure. A value here therefore means that this removal failed, and
    // installing would merge new files into the old folder.
    if (!self || m_errorMessage)
        co_return;
    co_await install();
}

QCoro::Task<void> PluginManager::performInstall()
{
    if (!m_resourceFolder || m_resourceFolder->isEmpty())
        throw PluginError::bundleResourcesMissing();
    const QString source = *m_resourceFolder + QStringLiteral("/plugin");
    const QFileInfo info(source);
    // A symbolic link with no target also takes the copy path, so the copy reports a failure
    // instead of the minimal plugin quietly replacing the bundled one.
    if (info.exists() || info.isSymLink())
        co_await copyWithAdminPrivileges(source, m_pluginPath);
    else
        co_await createMinimalPlugin();
}

QCoro::Task<void> PluginManager::copyWithAdminPrivileges(QString from, QString to)
{
    // Only the parent is created beforehand, as cp makes the last folder itself: for
    // /a/Plugins/Orelo the first step creates /a/Plugins. The "--" in each command ends its
    // options, so a path beginning with a dash is still read as a path.
    const QString parent = QFileInfo(to).path();
    // "from/." copies the folder's contents, and merges them into `to` when it already exists.
    AdminRunner::Steps steps{
        {QStringLiteral("/bin/mkdir"), QStringLiteral("-p"), QStringLiteral("--"), parent},
        {QStringLiteral("/bin/cp"), QStringLiteral("-R"), QStringLiteral("--"), from + QStringLiteral("/."), to},
    };
    co_await runAdminSteps(std::move(steps));
}

QCoro::Task<void> PluginManager::createMinimalPlugin()
{
    // The two files are written here with the user's rights, then copied in with the runner, so
    // no file content travels through a shell command.
    QTemporaryDir staging(QDir::tempPath() + QStringLiteral("/orelo-plugin-XXXXXX"));
    if (!staging.isValid())
        throw PluginError::installFailed(staging.errorString());
    const QString version = Constants::App::pluginVersion;
    // Json::quoted supplies the quotation marks as well as the escaping, so version 1.0.0 gives
    // {"version":"1.0.0"}. readInstalled later reads this same file back.
    const QByteArray versionJson = "{\"version\":" + Json::quoted(version) + "}\n";
    const QByteArray manifestJson = "{\"name\":\"Orelo\",\"version\":" + Json::quoted(version) + "}\n";
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("version.json"), versionJson},
                                      std::pair{QStringLiteral("manifest.json"), manifestJson}}) {
        if (const Failable<> written = WholeFile::write(staging.filePath(name), bytes); !written)
            throw PluginError::installFailed(written.reason());
    }
    // Here the plugin folder itself must exist first, because cp with two source files needs a
    // folder as its target.
    AdminRunner::Steps steps{
        {QStringLiteral("/bin/mkdir"), QStringLiteral("-p"), QStringLiteral("--"), m_pluginPath},
        {QStringLiteral("/bin/cp"), QStringLiteral("--"), staging.filePath(QStringLiteral("version.json")),
         staging.filePath(QStringLiteral("manifest.json")), m_pluginPath},
    };
    // Awaited rather than returned: the staging folder is deleted when this coroutine ends, and
    // the commands still read from it until then.
    co_await runAdminSteps(std::move(steps));
}

QCoro::Task<void> PluginManager::performUninstall()
{
    // With -f a folder that is already gone is no error, and a symbolic link is removed without
    // touching its target.
    AdminRunner::Steps steps{{QStringLiteral("/bin/rm"), QStringLiteral("-rf"), QStringLiteral("--"), m_pluginPath}};
    co_await runAdminSteps(std::move(steps));
}

QCoro::Task<void> PluginManager::runAdminSteps(AdminRunner::Steps steps)
{
    // Held here so the runner outlives the call even if the manager goes away meanwhile.
    const std::shared_ptr<AdminRunner> runner = m_runner;
    const AdminRunner::Outcome outcome = co_await runner->run(std::move(steps));
#ifdef Q_OS_MACOS
    const std::optional<QString> failure =
        outcome.failure(QStringLiteral("Could not create AppleScript"), QStringLiteral("AppleScript error"));
#else
    // pkexec's runner says itself what is missing (the program and its package).
    const std::optional<QString> failure =
        outcome.status == AdminRunner::Outcome::Status::couldNotStart && !outcome.message.isEmpty()
        ? std::optional<QString>(outcome.message)
        : outcome.failure(QStringLiteral("Could not ask for the administrator's password"),
                          QStringLiteral("The command run as administrator failed without saying why"));
#endif
    // The exception is what carries the failure back to runOperation; returning normally counts as
    // success there.
    if (failure)
        throw PluginError::installFailed(*failure);
}

QVariant PluginManager::installedVersionValue() const
{
    return ModelVariant::optional(m_installedVersion);
}
QVariant PluginManager::statusMessageValue() const
{
    return ModelVariant::optional(m_statusMessage);
}
QVariant PluginManager::errorMessageValue() const
{
    return ModelVariant::optional(m_errorMessage);
}

void PluginManager::setInstalled(bool value)
{
    // An unchanged value emits nothing, so bindings are not evaluated again for it. The setters
    // below follow the same rule; for the optional ones an absent value and an empty string are
    // different values.
    if (m_isInstalled == value)
        return;
    m_isInstalled = value;
    emit isInstalledChanged();
}
void PluginManager::setInstalledVersion(std::optional<QString> value)
{
    if (m_installedVersion == value)
        return;
    m_installedVersion = std::move(value);
    emit installedVersionChanged();
}
void PluginManager::setLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}
void PluginManager::setStatusMessage(std::optional<QString> value)
{
    if (m_statusMessage == value)
        return;
    m_statusMessage = std::move(value);
    emit statusMessageChanged();
}
void PluginManager::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
