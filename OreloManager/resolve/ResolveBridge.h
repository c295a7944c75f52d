#pragma once

#include "models/MiningModels.h"
#include "models/RecordListModel.h"
#include "platform/ResolveScript.h"

#include <QJsonObject>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// The live link to a running DaVinci Resolve. Every operation runs a short Python script that
// imports Resolve's scripting module and prints its answer as one JSON object; the bridge
// publishes what it learns. A script that outlasts the time limit is stopped.
class ResolveBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QVariant projectName READ projectNameValue NOTIFY projectNameChanged) // undefined when none
    Q_PROPERTY(bool hasProjectName READ hasProjectName NOTIFY projectNameChanged)
    // The project's timeline names, one row each (role "name").
    Q_PROPERTY(RecordListModel* timelines READ timelineModel CONSTANT)
    Q_PROPERTY(QVariant currentTimeline READ currentTimelineValue NOTIFY currentTimelineChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    // Picks the interpreter once: the one every Resolve script runs with, when it exists.
    explicit ResolveBridge(QObject* parent = nullptr);
    // With a given interpreter, or none (as on a machine without python3).
    explicit ResolveBridge(std::optional<QString> pythonPath, QObject* parent = nullptr);

    [[nodiscard]] bool isConnected() const { return m_isConnected; }
    [[nodiscard]] const std::optional<QString>& projectName() const { return m_projectName; }
    [[nodiscard]] bool hasProjectName() const { return m_projectName.has_value(); }
    [[nodiscard]] const QStringList& timelines() const { return m_timelines; }
    [[nodiscard]] RecordListModel* timelineModel() const { return m_timelineModel; }
    [[nodiscard]] const std::optional<QString>& currentTimeline() const { return m_currentTimeline; }
    [[nodiscard]] const QString& statusMessage() const { return m_statusMessage; }
    [[nodiscard]] const std::optional<QString>& pythonPath() const { return m_pythonPath; }
    // How long a script may run before it is stopped and its operation fails (a hung Resolve).
    void setScriptTimeout(std::chrono::milliseconds timeout) { m_scriptTimeout = timeout; }

    [[nodiscard]] QVariant projectNameValue() const;
    [[nodiscard]] QVariant currentTimelineValue() const;

    // Reads the current project's name; never throws. Callers read isConnected afterwards.
    QCoro::Task<void> connect();
    // Reads the project's timeline names while connected; never throws.
    QCoro::Task<void> getTimelines();
    // Makes the named timeline current and answers where its audio would go; none on failure.
    QCoro::Task<std::optional<QUrl>> extractAudio(QString timeline);
    // Creates an empty timeline in the current project (the results are not read). Throws
    // ResolveBridgeError or ScriptLaunchError.
    QCoro::Task<void> buildTimeline(MiningResults results);

Q_SIGNALS:
    void isConnectedChanged();
    void projectNameChanged();
    void timelinesChanged();
    void currentTimelineChanged();
    void statusMessageChanged();

private:
    // Runs `script` with `data` as its one JSON argument; answers its standard output.
    QCoro::Task<QString> runPythonScript(QString script, QJsonObject data);

    void setConnected(bool connected);
    void setProjectName(const std::optional<QString>& name);
    void setTimelines(const QStringList& names);
    void setStatusMessage(const QString& message);

    bool m_isConnected = false;
    std::optional<QString> m_projectName;
    QStringList m_timelines;
    RecordListModel* m_timelineModel = nullptr;
    std::optional<QString> m_currentTimeline;
    QString m_statusMessage = QStringLiteral("Not connected");
    std::optional<QString> m_pythonPath;
    std::chrono::milliseconds m_scriptTimeout{ResolveScript::defaultTimeout};
};
