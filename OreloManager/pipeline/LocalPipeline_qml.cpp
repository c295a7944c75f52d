#include "LocalPipeline.h"
#include "ProjectStore.h"

#include "platform/StartedTask.h"

#include <QPointer>

// The operations the pages start. Each wraps one of the pipeline's coroutines so that QML gets a
// task it may await or ignore, and so that a failure escaping the coroutine is published instead
// of being lost with an unawaited task.

namespace {

std::optional<QString> optionalText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

// A failure escaping a run or an audit ends it as failed; one escaping a build is its outcome.
StartedTask::Report failRun(LocalPipeline* pipeline)
{
    return [pipeline = QPointer<LocalPipeline>(pipeline)](std::exception_ptr failure) {
        if (pipeline)
            pipeline->fail(StartedTask::text(failure));
    };
}

StartedTask::Report failBuild(LocalPipeline* pipeline)
{
    return [pipeline = QPointer<LocalPipeline>(pipeline)](std::exception_ptr failure) {
        if (pipeline)
            pipeline->setBuildResult(QStringLiteral("✗ ") + StartedTask::text(failure));
    };
}

QCoro::Task<QVariant> probeValue(QPointer<LocalPipeline> pipeline, QString path)
{
    std::optional<ProbeResult> probe;
    try {
        probe = co_await pipeline->probeMediaFile(path);
    } catch (...) {
        // A probe that cannot be made is an absent probe: the drop list shows the file without one.
        probe = std::nullopt;
    }
    co_return probe ? QVariant::fromValue(*probe) : QVariant();
}

} // namespace

QCoro::QmlTask LocalPipeline::startRunOnTimeline(const QString& timeline, ModelEnums::MiningMode mode,
                                                 double targetMinutes, const QString& language,
                                                 const StyleSliders& sliders, const QVariant& presetId,
                                                 const QString& referenceURL, bool isMagicMode,
                                                 const QString& directorNotes)
{
    return StartedTask::reportingFailures(run(timeline, mode, targetMinutes, language, sliders,
                                              optionalText(presetId), referenceURL, isMagicMode,
                                              directorNotes),
                                          failRun(this));
}

QCoro::QmlTask LocalPipeline::startRunOnFiles(const QStringList& filePaths, ModelEnums::MiningMode mode,
                                              double targetMinutes, const QString& language,
                                              const StyleSliders& sliders, const QVariant& presetId,
                                              const QString& referenceURL, bool isMagicMode,
                                              const QString& directorNotes)
{
    return StartedTask::reportingFailures(run(filePaths, mode, targetMinutes, language, sliders,
                                              optionalText(presetId), referenceURL, isMagicMode,
                                              directorNotes),
                                          failRun(this));
}

QCoro::QmlTask LocalPipeline::startRunFromProject(const SavedProject& project, double targetMinutes,
                                                  const StyleSliders& sliders, const QVariant& presetId,
                                                  const QString& referenceURL, bool isMagicMode,
                                                  const QString& directorNotes)
{
    return StartedTask::reportingFailures(runFromProject(project, targetMinutes, sliders,
                                                         optionalText(presetId), referenceURL, isMagicMode,
                                                         directorNotes),
                                          failRun(this));
}

QCoro::QmlTask LocalPipeline::startAudit(const QString& timeline)
{
    return StartedTask::reportingFailures(auditTimeline(timeline), failRun(this));
}

QCoro::QmlTask LocalPipeline::startBuild()
{
    return StartedTask::reportingFailures(buildTimelineFromSegmentsFile(), failBuild(this));
}

QCoro::QmlTask LocalPipeline::startProbe(const QString& path)
{
    return probeValue(this, path);
}

void LocalPipeline::refreshProjects()
{
    m_savedProjects->setRecords(ProjectStore::listProjects());
}
