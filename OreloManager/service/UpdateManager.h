#pragma once

#include "platform/HttpExchange.h"
#include "ServiceError.h"

#include "platform/AdminRunner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

class UpdateError : public ServiceError {
public:
    enum class Kind { installFailed, downloadFailed };

    [[nodiscard]] static UpdateError installFailed(QString message);
    [[nodiscard]] static UpdateError downloadFailed(QString message);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString localizedDescription() const override;

private:
    UpdateError(Kind kind, QString message);
    Kind m_kind;
    QString m_message;
};

// Asks the service for the newest plugin version and, on request, downloads the package, checks
// it, unpacks it and replaces the plugin folder inside Resolve through the administrator runner.
//
// Nothing is removed until the package has passed every check: an https address (or plain http
// from a loopback address, where a service on this machine answers) answered with a 2xx status,
// an archive that reads without complaint, no entry that leaves the extraction folder, no link
// that leaves the plugin folder, unpacked bytes within bounds (counted as they are written), the
// plugin folder inside it, and its version.json holding the announced version, not older than the
// installed one. The work happens in a
// private temporary folder. The new folder is copied in beside the installed one and then
// swapped in, so a failed copy leaves the installed plugin where it was. Installs, uninstalls
// and updates of one plugin folder wait for each other (PluginOperationGuard).
class UpdateManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant latestVersion READ latestVersionValue NOTIFY latestVersionChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QVariant statusMessage READ statusMessageValue NOTIFY statusMessageChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
    Q_PROPERTY(QVariant releaseNotes READ releaseNotesValue NOTIFY releaseNotesChanged)
    // Whether each optional above is present, so the views need not test for undefined and null.
    Q_PROPERTY(bool hasLatestVersion READ hasLatestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(bool hasStatusMessage READ hasStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasReleaseNotes READ hasReleaseNotes NOTIFY releaseNotesChanged)
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY installedVersionChanged)
    Q_PROPERTY(bool pluginInstalled READ pluginInstalled NOTIFY installedVersionChanged)

public:
    struct Options {
        QString pluginPath;                  // empty: Constants::Paths::pluginDirectory()
        QString temporaryFolder;             // empty: the system's temporary folder
        std::shared_ptr<AdminRunner> runner; // empty: AdminRunner::system()
        // Largest total size the package may unpack to, read from its listing before unpacking.
        qint64 maximumUnpackedBytes = 100 * 1024 * 1024;
        // Largest package the download takes; it is written to disk as it arrives.
        qint64 maximumDownloadBytes = 100 * 1024 * 1024;
    };

    [[nodiscard]] static UpdateManager& shared();
    static UpdateManager* create(QQmlEngine*, QJSEngine*);

    // Tests make their own managers; the application uses shared().
    explicit UpdateManager(Options options, QObject* parent = nullptr);

    // Whether version text `a` is newer than `b`: both split at ".", the pieces that are whole
    // decimal numbers kept in order (others dropped), the shorter list padded with 0, compared
    // from the left.
    [[nodiscard]] static bool isNewerVersion(const QString& a, const QString& b);

    [[nodiscard]] const std::optional<QString>& latestVersion() const { return m_latestVersion; }
    [[nodiscard]] bool updateAvailable() const { return m_updateAvailable; }
    [[nodiscard]] bool isChecking() const { return m_isChecking; }
    [[nodiscard]] bool isDownloading() const { return m_isDownloading; }
    [[nodiscard]] double downloadProgress() const { return m_downloadProgress; }
    [[nodiscard]] const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<QString>& releaseNotes() const { return m_releaseNotes; }
    [[nodiscard]] bool hasLatestVersion() const { return m_latestVersion.has_value(); }
    [[nodiscard]] bool hasStatusMessage() const { return m_statusMessage.has_value(); }
    [[nodiscard]] bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    [[nodiscard]] bool hasReleaseNotes() const { return m_releaseNotes.has_value(); }
    [[nodiscard]] const std::optional<QString>& downloadURL() const { return m_downloadURL; }
    // Whether there is a plugin folder at all.
    [[nodiscard]] bool pluginInstalled() const { return m_pluginInstalled; }
    // The version of the plugin in the plugin folder (its version.json), or the compiled-in
    // plugin version when the folder's version cannot be read; empty when nothing is installed.
    // Updates are measured against it; with nothing installed any latest version is offered.
    [[nodiscard]] const QString& installedVersion() const { return m_installedVersion; }
    // Reads the plugin folder again.
    Q_INVOKABLE void detectInstalledVersion();
    // The work folder of the last install that did not finish (removed by the next one).
    [[nodiscard]] const QString& workFolder() const { return m_workFolder; }

    [[nodiscard]] QCoro::Task<void> checkForUpdates();
    // The same check, ended early when `cancel` fires.
    [[nodiscard]] QCoro::Task<void> checkForUpdates(QPointer<const HttpExchange::Cancel> cancel);
    [[nodiscard]] QCoro::Task<void> downloadAndInstall();

    // The same operations started from QML: they return at once, their task settles when they
    // end, and a failure escaping them lands in errorMessage.
    Q_INVOKABLE QCoro::QmlTask startCheckForUpdates();
    Q_INVOKABLE QCoro::QmlTask startDownloadAndInstall();
    // The check the update page starts when it is shown. It belongs to the page: closing the page
    // calls cancelPageCheck(), which aborts its request, and the check ends as a failed one.
    // Checks started by startCheckForUpdates() are never cancelled.
    Q_INVOKABLE QCoro::QmlTask startPageCheck();
    Q_INVOKABLE void cancelPageCheck();

signals:
    void latestVersionChanged();
    void updateAvailableChanged();
    void isCheckingChanged();
    void isDownloadingChanged();
    void downloadProgressChanged();
    void statusMessageChanged();
    void errorMessageChanged();
    void releaseNotesChanged();
    void installedVersionChanged();

private:
    [[nodiscard]] bool isAcceptedScheme(const QUrl& url) const;
    void failInstall(const QString& text);

    [[nodiscard]] QVariant latestVersionValue() const;
    [[nodiscard]] QVariant statusMessageValue() const;
    [[nodiscard]] QVariant errorMessageValue() const;
    [[nodiscard]] QVariant releaseNotesValue() const;
    void setLatestVersion(std::optional<QString> value);
    void setUpdateAvailable(bool value);
    void setChecking(bool value);
    void setDownloading(bool value);
    void setDownloadProgress(double value);
    void setStatusMessage(std::optional<QString> value);
    void setErrorMessage(std::optional<QString> value);
    void setReleaseNotes(std::optional<QString> value);

    QString m_pluginPath;
    QString m_temporaryFolder;
    std::shared_ptr<AdminRunner> m_runner;
    qint64 m_maximumUnpackedBytes = 0;
    qint64 m_maximumDownloadBytes = 0;

    std::optional<QString> m_latestVersion;
    bool m_updateAvailable = false;
    bool m_isChecking = false;
    bool m_isDownloading = false;
    double m_downloadProgress = 0.0;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_releaseNotes;
    std::optional<QString> m_downloadURL;
    QString m_installedVersion;
    bool m_pluginInstalled = false;
    QString m_workFolder;
    // Cancels the page's running check, if any; a new one for each page check.
    QPointer<HttpExchange::Cancel> m_pageCheckCancel;
};
