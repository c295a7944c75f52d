#pragma once

#include "ServiceError.h"

#include "platform/AdminRunner.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class JsonReader;
class QJSEngine;
class QQmlEngine;

// The plugin's own version file, "version.json".
struct PluginVersionFile {
    QString version;

    [[nodiscard]] static PluginVersionFile fromJson(const JsonReader& json);

    // The version recorded in <pluginPath>/version.json; nothing when the file is missing or
    // unreadable.
    [[nodiscard]] static std::optional<QString> readInstalled(const QString& pluginPath);
};

class PluginError : public ServiceError {
public:
    enum class Kind { installFailed, uninstallFailed, bundleResourcesMissing };

    [[nodiscard]] static PluginError installFailed(QString message);
    [[nodiscard]] static PluginError uninstallFailed(QString message);
    [[nodiscard]] static PluginError bundleResourcesMissing();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString localizedDescription() const override;

private:
    PluginError(Kind kind, QString message);
    Kind m_kind;
    QString m_message;
};

// Finds, installs, removes and reinstalls the Orelo workflow-integration plugin inside Resolve's
// plugin folder. Every change in that folder runs through the administrator runner, one operation
// at a time (PluginOperationGuard, shared with the updater).
//
// The plugin files the application carries live beside the executable, in
// <application folder>/../share/OreloManager/plugin (CMake copies OreloManager/resources/plugin
// there). When that folder is absent, an install writes the minimal plugin (version.json and
// manifest.json).
class PluginManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY isInstalledChanged)
    Q_PROPERTY(QVariant installedVersion READ installedVersionValue NOTIFY installedVersionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QVariant statusMessage READ statusMessageValue NOTIFY statusMessageChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
    // Whether each optional above is present, so the views need not test for undefined and null.
    Q_PROPERTY(bool hasInstalledVersion READ hasInstalledVersion NOTIFY installedVersionChanged)
    Q_PROPERTY(bool hasStatusMessage READ hasStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)

public:
    struct Options {
        QString pluginPath;                   // empty: Constants::Paths::pluginDirectory()
        std::optional<QString> resourceFolder; // unset: bundledResourceFolder(); empty: none found
        std::shared_ptr<AdminRunner> runner;  // empty: AdminRunner::system()
    };

    [[nodiscard]] static PluginManager& shared();
    static PluginManager* create(QQmlEngine*, QJSEngine*);

    // Tests make their own managers; the application uses shared().
    explicit PluginManager(Options options, QObject* parent = nullptr);

    // <application folder>/../share/OreloManager, or empty when there is no application yet.
    [[nodiscard]] static QString bundledResourceFolder();

    [[nodiscard]] bool isInstalled() const { return m_isInstalled; }
    [[nodiscard]] const std::optional<QString>& installedVersion() const { return m_installedVersion; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool hasInstalledVersion() const { return m_installedVersion.has_value(); }
    [[nodiscard]] bool hasStatusMessage() const { return m_statusMessage.has_value(); }
    [[nodiscard]] bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    [[nodiscard]] const QString& pluginPath() const { return m_pluginPath; }

    Q_INVOKABLE void detectInstallation();
    [[nodiscard]] QCoro::Task<void> install();
    [[nodiscard]] QCoro::Task<void> uninstall();
    [[nodiscard]] QCoro::Task<void> reinstall();

    // The same operations started from QML: they return at once, their task settles when they
    // end, and a failure escaping them lands in errorMessage.
    Q_INVOKABLE QCoro::QmlTask startInstall();
    Q_INVOKABLE QCoro::QmlTask startUninstall();
    Q_INVOKABLE QCoro::QmlTask startReinstall();

signals:
    void isInstalledChanged();
    void installedVersionChanged();
    void isLoadingChanged();
    void statusMessageChanged();
    void errorMessageChanged();

private:
    [[nodiscard]] QCoro::Task<void> runOperation(QString busyText, QString doneText,
                                                 QCoro::Task<void> (PluginManager::*operation)());
    [[nodiscard]] QCoro::Task<void> performInstall();
    [[nodiscard]] QCoro::Task<void> createMinimalPlugin();
    [[nodiscard]] QCoro::Task<void> performUninstall();
    [[nodiscard]] QCoro::Task<void> copyWithAdminPrivileges(QString from, QString to);
    [[nodiscard]] QCoro::Task<void> runAdminSteps(AdminRunner::Steps steps);

    [[nodiscard]] QVariant installedVersionValue() const;
    [[nodiscard]] QVariant statusMessageValue() const;
    [[nodiscard]] QVariant errorMessageValue() const;
    void setInstalled(bool value);
    void setInstalledVersion(std::optional<QString> value);
    void setLoading(bool value);
    void setStatusMessage(std::optional<QString> value);
    void setErrorMessage(std::optional<QString> value);

    QString m_pluginPath;
    std::optional<QString> m_resourceFolder;
    std::shared_ptr<AdminRunner> m_runner;
    bool m_isInstalled = false;
    std::optional<QString> m_installedVersion;
    bool m_isLoading = false;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorMessage;
};
