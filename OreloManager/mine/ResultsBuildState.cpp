#include "ResultsBuildState.h"

ResultsBuildState::ResultsBuildState(QObject* parent)
    : QObject(parent)
{
}

void ResultsBuildState::setPipeline(LocalPipeline* pipeline)
{
    if (m_pipeline == pipeline)
        return;
    disconnect(m_resultConnection);
    m_pipeline = pipeline;
    // Every outcome counts, also a repeat of the same text.
    if (m_pipeline)
        m_resultConnection = connect(m_pipeline, &LocalPipeline::buildResultChanged, this,
                                     &ResultsBuildState::receiveBuildResult);
    emit pipelineChanged();
    receiveBuildResult();
    emit changed();
}

void ResultsBuildState::setBuildRunning(bool running)
{
    if (m_buildRunning == running)
        return;
    m_buildRunning = running;
    // A build that ends without an outcome (stopped) still ends the page's wait.
    if (!running)
        m_waiting = false;
    emit buildRunningChanged();
    emit changed();
}

bool ResultsBuildState::tap()
{
    if (busy())
        return false;
    m_waiting = true;
    m_ownStatus.reset();
    emit changed();
    return true;
}

void ResultsBuildState::receiveBuildResult()
{
    if (!m_pipeline)
        return;
    // A build starting, or the story it built replaced: its line is gone.
    if (!m_pipeline->buildOutcome()) {
        if (m_ownStatus) {
            m_ownStatus.reset();
            emit changed();
        }
        return;
    }
    m_waiting = false;
    m_ownStatus = m_pipeline->buildOutcome();
    emit changed();
}

std::optional<BuildOutcome> ResultsBuildState::status() const
{
    if (m_ownStatus)
        return m_ownStatus;
    if (m_pipeline)
        return m_pipeline->buildOutcome();
    return std::nullopt;
}
