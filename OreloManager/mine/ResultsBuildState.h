#pragma once

#include "pipeline/LocalPipeline.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqml.h>

#include <optional>

// The results page's build button and status line: whether a build is under way (one the page
// started and still waits for, or one the wizard runs), and the status text shown under the
// button: the page's own build's outcome, else the pipeline's last one.
class ResultsBuildState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LocalPipeline* pipeline READ pipeline WRITE setPipeline NOTIFY pipelineChanged)
    // A build the wizard started (here or before the page was made) still runs.
    Q_PROPERTY(bool buildRunning READ buildRunning WRITE setBuildRunning NOTIFY buildRunningChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // What the status's build came to (none without a status), as the other pages read it.
    Q_PROPERTY(ModelEnums::BuildKind statusKind READ statusKind NOTIFY changed)

public:
    explicit ResultsBuildState(QObject* parent = nullptr);

    [[nodiscard]] LocalPipeline* pipeline() const { return m_pipeline; }
    void setPipeline(LocalPipeline* pipeline);
    [[nodiscard]] bool buildRunning() const { return m_buildRunning; }
    void setBuildRunning(bool running);

    [[nodiscard]] bool busy() const { return m_waiting || m_buildRunning; }
    [[nodiscard]] bool hasStatus() const { return status().has_value(); }
    [[nodiscard]] QString statusText() const { return status() ? status()->line : QString(); }
    [[nodiscard]] BuildKind statusKind() const { return status() ? status()->kind : BuildKind::none; }

    // A press of the build button: true when a build is to start (none under way), after which
    // the page waits for its outcome; until it comes the pipeline's last outcome shows.
    Q_INVOKABLE bool tap();

signals:
    void pipelineChanged();
    void buildRunningChanged();
    void changed();

private:
    void receiveBuildResult();
    [[nodiscard]] std::optional<BuildOutcome> status() const;

    QPointer<LocalPipeline> m_pipeline;
    QMetaObject::Connection m_resultConnection;
    bool m_buildRunning = false;
    bool m_waiting = false;
    std::optional<BuildOutcome> m_ownStatus;
};
