#include "LocalPipeline.h"
#include "ExportFolder.h"
#include "MediaIngest.h"
#include "ProjectStore.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <utility>

namespace {

template <class T>
QVariant optionalVariant(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

// ---- RunGuard ----

RunGuard::RunGuard(LocalPipeline* pipeline, Generation generation)
    : m_pipeline(pipeline)
    , m_generation(generation)
{
}

bool RunGuard::stale() const
{
    return !m_pipeline || m_pipeline->stale(m_generation);
}

ChildProcess::Options RunGuard::childOptions() const
{
    ChildProcess::Options options;
    options.onStarted = [guard = *this](QProcess* process) {
        if (guard.stale())
            ChildProcess::stop(process);
        else
            guard.m_pipeline->registerChild(process, guard.m_generation);
    };
    return options;
}

// ---- object ----

LocalPipeline::LocalPipeline(QObject* parent)
    : QObject(parent)
    , m_logModel(new PipelineLogModel(this))
    , m_storySegments(new StorySegmentModel(this))
    , m_savedProjects(new RecordListModel(&SavedProject::staticMetaObject, this))
    , m_mineVersions(new RecordListModel(&MineVersion::staticMetaObject, this))
    , m_buriedGold(new RecordListModel(&GoldMoment::staticMetaObject, this))
{
    m_ingest = std::make_unique<MediaIngest>();
}

// Children still running keep running to their end (nothing of ours waits for them); the
// coroutines that await them find their guard stale and return.
LocalPipeline::~LocalPipeline() = default;

void LocalPipeline::setStep(PipelineStep step)
{
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged();
}

QString LocalPipeline::stepText() const
{
    return rawValue(m_step);
}

void LocalPipeline::setProgress(double progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void LocalPipeline::segmentsNotHandedOn(const QString& reason)
{
    const BuildOutcome outcome =
        BuildOutcome::failed(ExportFolder::segmentsNotWritten(reason) + QStringLiteral(" — nothing was built"));
    log(outcome.line, LogKind::accent);
    setBuildResult(outcome);
}

// An outcome: announced on every write, an equal one too (see the class's rule).
void LocalPipeline::setResults(std::optional<MiningResults> results)
{
    // A build's outcome speaks of the story it built: another story has none yet.
    const auto encoded = [](const std::optional<MiningResults>& story) {
        return story ? story->encode() : QByteArray();
    };
    if (encoded(m_results) != encoded(results)) {
        ++m_storySerial;
        if (m_buildResult)
            setBuildResult(std::nullopt);
    }
    m_results = std::move(results);
    m_storySegments->setRecords(m_results ? m_results->segments : QList<StorySegment>());
    emit resultsChanged();
}

void LocalPipeline::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void LocalPipeline::setLastExportDir(std::optional<QString> dir)
{
    const bool changed = m_lastExportDir != dir;
    m_lastExportDir = std::move(dir);
    // A run that writes into the same folder again has added a version all the same.
    m_mineVersions->setRecords(listMineVersions());
    if (changed)
        emit lastExportDirChanged();
}

void LocalPipeline::setLastMediaPaths(std::optional<QStringList> paths)
{
    if (m_lastMediaPaths == paths)
        return;
    m_lastMediaPaths = std::move(paths);
    emit lastMediaPathsChanged();
}

std::optional<QString> LocalPipeline::buildResult() const
{
    return m_buildResult ? std::optional<QString>(m_buildResult->line) : std::nullopt;
}

void LocalPipeline::setBuildResult(std::optional<BuildOutcome> result)
{
    // Every write counts, a repeat of the same line too: the results page ends its building
    // state on each one.
    m_buildResult = std::move(result);
    emit buildResultChanged();
}

// An outcome: announced on every write, an equal one too (see the class's rule).
void LocalPipeline::setAuditReport(std::optional<AuditReport> report)
{
    m_auditReport = std::move(report);
    m_buriedGold->setRecords(m_auditReport ? m_auditReport->buriedGold : QList<GoldMoment>());
    emit auditReportChanged();
}

// An outcome: announced on every write, an equal one too (see the class's rule).
void LocalPipeline::setProbeResults(QMap<QString, ProbeResult> results)
{
    m_probeResults = std::move(results);
    emit probeResultsChanged();
}

// An outcome: announced on every write, an equal one too (see the class's rule).
void LocalPipeline::setLastTranscript(std::optional<TranscriptResult> transcript)
{
    m_lastTranscript = std::move(transcript);
    emit lastTranscriptChanged();
}

QVariant LocalPipeline::resultsVariant() const
{
    return optionalVariant(m_results);
}

QVariant LocalPipeline::errorMessageVariant() const
{
    return optionalVariant(m_errorMessage);
}

QVariant LocalPipeline::lastExportDirVariant() const
{
    return optionalVariant(m_lastExportDir);
}

void LocalPipeline::setExportFolder(const QString& name)
{
    setLastExportDir(ProjectStore::projectFolder(name));
}

QVariant LocalPipeline::lastMediaPathsVariant() const
{
    return optionalVariant(m_lastMediaPaths);
}

QVariant LocalPipeline::buildResultVariant() const
{
    return optionalVariant(buildResult());
}

QVariant LocalPipeline::auditLayoutVariant() const
{
    return m_auditLayout ? QVariant::fromValue(*m_auditLayout) : QVariant();
}

QVariant LocalPipeline::mineLayoutVariant() const
{
    return m_mineLayout ? QVariant::fromValue(*m_mineLayout) : QVariant();
}

QVariant LocalPipeline::auditReportVariant() const
{
    return optionalVariant(m_auditReport);
}

QVariantMap LocalPipeline::probeResultsVariant() const
{
    QVariantMap out;
    for (auto it = m_probeResults.cbegin(); it != m_probeResults.cend(); ++it)
        out.insert(it.key(), QVariant::fromValue(it.value()));
    return out;
}

QVariant LocalPipeline::lastTranscriptVariant() const
{
    return optionalVariant(m_lastTranscript);
}

QList<MineVersion> LocalPipeline::listMineVersions() const
{
    if (!m_lastExportDir)
        return {};
    return MineVersions::list(*m_lastExportDir);
}

// ---- log, fail, cancel, reset ----

void LocalPipeline::log(const QString& text, LogKind kind)
{
    m_logModel->append(PipelineLog::make(text, kind));
    emit logsChanged();
}

void LocalPipeline::fail(const QString& message)
{
    setStep(PipelineStep::error);
    setErrorMessage(message);
    log(QStringLiteral("✗ ") + message, LogKind::accent);
}

void LocalPipeline::endGeneration()
{
    const Generation ended = m_generation;
    ++m_generation;
    // Stop the children of the run that just ended, so it neither keeps a file busy nor races a
    // new run for the same output file.
    for (qsizetype i = m_children.size() - 1; i >= 0; --i) {
        const auto& [process, generation] = m_children.at(i);
        if (!process) {
            m_children.removeAt(i);
            continue;
        }
        if (generation == ended) {
            ChildProcess::stop(process);
            m_children.removeAt(i);
        }
    }
    // And its requests: a cancelled run neither waits for nor pays for an answer it drops.
    if (m_network) {
        QList<QPointer<QNetworkReply>> replies;
        for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
            replies.append(reply);
        for (const QPointer<QNetworkReply>& reply : replies) {
            if (reply && reply->isRunning())
                reply->abort();
        }
    }
}

void LocalPipeline::registerChild(QProcess* process, Generation generation)
{
    m_children.removeIf([](const auto& entry) { return entry.first.isNull(); });
    m_children.append({QPointer<QProcess>(process), generation});
}

void LocalPipeline::cancel()
{
    m_cancelled = true;
    endGeneration();
}

void LocalPipeline::reset()
{
    endGeneration();
    setStep(PipelineStep::idle);
    setProgress(0);
    if (m_logModel->count() > 0) {
        m_logModel->clear();
        emit logsChanged();
    }
    setResults(std::nullopt);
    setErrorMessage(std::nullopt);
    setLastExportDir(std::nullopt);
    m_cancelled = false;
}

RunGuard LocalPipeline::beginRun()
{
    endGeneration();
    m_cancelled = false;
    m_startTime = QDateTime::currentDateTime();
    emit startTimeChanged();
    return RunGuard(this, m_generation);
}

void LocalPipeline::clearCaches()
{
    const QString cache = Paths::cacheDir();
    const QDir dir(cache);
    if (dir.exists()) {
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (name == QLatin1String("transcripts") || name == QLatin1String("chunks"))
                continue;
            const QString entry = cache + QLatin1Char('/') + name;
            const QFileInfo info(entry);
            if (info.isDir() && !info.isSymLink())
                QDir(entry).removeRecursively();
            else
                QFile::remove(entry);
        }
    }
    if (const QString desktop = Paths::desktopDir(); !desktop.isEmpty())
        QFile::remove(desktop + QStringLiteral("/Orelo_subtitles.srt"));
    reset();
}

// ---- child processes ----

ChildProcess::Options LocalPipeline::childOptions()
{
    return runGuard().childOptions();
}
