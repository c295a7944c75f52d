#include "JobRunner.h"

#include "Database.h"

#include "pipeline/LocalPipeline.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcJobs, "orelo.service.jobs")

namespace {

const QString stoppedError = QStringLiteral("The service stopped while this job ran");

std::int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool isWorkerName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(name).hasMatch();
}

// A job's upload lives in a folder of its own, which goes with the job.
void removeUpload(const Database::Job& job)
{
    if (!job.filePath.isEmpty())
        QDir(QFileInfo(job.filePath).absolutePath()).removeRecursively();
}

} // namespace

JobRunner::JobRunner(Database& database, Options options, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_options(std::move(options))
    , m_worker(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_cache = QDir(m_options.workFolder).filePath(m_worker);
    m_staging = QDir(m_options.stagingFolder).filePath(m_worker);
    m_heartbeat.setInterval(std::max<std::chrono::milliseconds>(std::chrono::milliseconds(500), m_options.lease / 4));
    connect(&m_heartbeat, &QTimer::timeout, this, &JobRunner::renew);
    // Jobs queued by another process are found by this look, or sooner by the database's note.
    m_poll.setInterval(std::chrono::seconds(1));
    connect(&m_poll, &QTimer::timeout, this, &JobRunner::takeNext);
}

JobRunner::~JobRunner()
{
    if (!m_started)
        return;
    QDir(m_cache).removeRecursively();
    QDir(m_staging).removeRecursively();
    if (!m_options.onlyProcess) {
        try {
            m_database.forgetProcess(m_worker);
        } catch (const std::exception& e) {
            qCWarning(lcJobs) << "cannot sign off:" << e.what();
        }
    }
}

std::int64_t JobRunner::leaseEnd() const
{
    return nowSeconds() + m_options.lease.count();
}

void JobRunner::start()
{
    // Known as alive before its folders exist, so no other process takes them for a stopped one's.
    if (!m_options.onlyProcess)
        m_database.renewProcess(m_worker, leaseEnd());
    // The pipeline keeps its working files in the cache folder: this process's own.
    QDir().mkpath(m_cache);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache));
    m_started = true;
    // Alone on the database, every job still marked running was left by an earlier run.
    endAbandoned(m_options.onlyProcess);
    if (!m_options.onlyProcess) {
        m_database.watchJobsQueued(this, [this] { takeNext(); });
        m_poll.start();
    }
    m_heartbeat.start();
    QTimer::singleShot(0, this, &JobRunner::takeNext);
}

void JobRunner::enqueue(const QString& jobId)
{
    Q_UNUSED(jobId)
    if (!m_options.onlyProcess) {
        try {
            m_database.announceJobQueued();
        } catch (const std::exception& e) {
            qCWarning(lcJobs) << "cannot announce a queued job:" << e.what();
        }
    }
    QTimer::singleShot(0, this, &JobRunner::takeNext);
}

void JobRunner::renew()
{
    try {
        if (!m_options.onlyProcess)
            m_database.renewProcess(m_worker, leaseEnd());
        if (m_running)
            m_database.renewLeases(m_worker, leaseEnd());
        if (!m_options.onlyProcess)
            endAbandoned(false);
    } catch (const DatabaseUnavailable&) {
        // The database said so once; the leases are renewed again once it is back.
    } catch (const std::exception& e) {
        qCWarning(lcJobs) << "lease renewal failed:" << e.what();
    }
}

void JobRunner::endAbandoned(bool everyRunningJob)
{
    const std::int64_t before = everyRunningJob ? std::numeric_limits<std::int64_t>::max() : nowSeconds();
    const QList<Database::Job> ended = m_database.failAbandonedJobs(before, stoppedError);
    for (const Database::Job& job : ended) {
        // The stopped process's working files (the extracted audio, its chunks) go with its job.
        removeUpload(job);
        if (isWorkerName(job.worker) && job.worker != m_worker)
            QDir(QDir(m_options.workFolder).filePath(job.worker)).removeRecursively();
        qCInfo(lcJobs) << "job" << job.id << "failed:" << stoppedError;
    }
    removeStoppedProcessFolders();
}

void JobRunner::removeStoppedProcessFolders()
{
    // The folders are listed before the live processes are read: a process is known as alive
    // before it makes its folders, so none listed here can belong to one that started since.
    QStringList found;
    for (const QString& parent : {m_options.workFolder, m_options.stagingFolder}) {
        const QDir folder(parent);
        for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            // Alone on the database, anything but its own was left by an earlier run.
            if (name != m_worker && (m_options.onlyProcess || isWorkerName(name)))
                found.append(folder.filePath(name));
        }
    }
    if (found.isEmpty())
        return;
    const QStringList live = m_options.onlyProcess ? QStringList() : m_database.liveProcesses(nowSeconds());
    for (const QString& path : found) {
        if (!live.contains(QFileInfo(path).fileName()))
            QDir(path).removeRecursively();
    }
}

void JobRunner::fail(const QString& jobId, const QString& error)
{
    if (m_database.failJob(jobId, error))
        qCWarning(lcJobs) << "job" << jobId << "failed:" << error;
}

void JobRunner::takeNext()
{
    if (m_running || !m_started)
        return;
    std::optional<Database::Job> claimed;
    try {
        claimed = m_database.claimJob(m_worker, leaseEnd());
    } catch (const DatabaseUnavailable&) {
        return; // looked at again once the database is back
    } catch (const std::exception& e) {
        qCWarning(lcJobs) << "cannot take a job:" << e.what();
        return;
    }
    if (!claimed)
        return;
    m_running = true;
    const Database::Job job = *claimed;
    [[maybe_unused]] auto running = [](QPointer<JobRunner> self, Database::Job job) -> QCoro::Task<void> {
        try {
            co_await self->process(job.id, job.filePath);
        } catch (const std::exception& e) {
            if (self) {
                try {
                    self->fail(job.id, QStringLiteral("Internal service error"));
                } catch (const std::exception&) {
                }
                qCWarning(lcJobs) << "job" << job.id << "stopped:" << e.what();
            }
        }
        if (!self)
            co_return;
        // Nothing of a job outlives it: the upload, and everything the pipeline made of it in
        // this process's cache (the audio, its chunks, the probe, the transcript).
        removeUpload(job);
        const QDir cache(Paths::cacheDir());
        for (const QFileInfo& entry :
             cache.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        self->m_running = false;
        emit self->jobFinished(job.id);
        QTimer::singleShot(0, self.data(), &JobRunner::takeNext);
    }(QPointer<JobRunner>(this), job);
}

QString JobRunner::stageError(const QString& stage, const LocalPipeline& pipeline)
{
    // The stages log the services' answers; a 401 or 403 there means the key was refused. Only
    // the status is repeated: the answer itself may quote the key.
    static const QRegularExpression refused(QStringLiteral("^\\s*(Whisper error|Claude HTTP error):.*\\(HTTP (401|403)\\)\\s*$"));
    for (const PipelineLog& line : pipeline.logs()) {
        const QRegularExpressionMatch match = refused.match(line.text);
        if (!match.hasMatch())
            continue;
        const QString service = match.captured(1).startsWith(QLatin1String("Whisper")) ? QStringLiteral("speech")
                                                                                      : QStringLiteral("model");
        return stage + QStringLiteral(": the %1 service refused the API key (HTTP %2)").arg(service, match.captured(2));
    }
    return stage;
}

QCoro::Task<void> JobRunner::process(QString jobId, QString filePath)
{
    QPointer<JobRunner> self(this);
    const auto pipeline = std::make_unique<LocalPipeline>();
    LocalPipeline* p = pipeline.get();
    const RunGuard guard = p->beginRun();
    const QStringList media{filePath};
    p->setLastMediaPaths(media);

    co_await p->probeAllMedia(media);
    if (!self || guard.stale())
        co_return;
    const Failable<QString> audio = co_await p->extractAudio(media);
    if (!self || guard.stale())
        co_return;
    if (!audio) {
        fail(jobId, QStringLiteral("The uploaded file holds no audio that could be read"));
        co_return;
    }
    m_database.setJobStatus(jobId, QStringLiteral("transcribing"), 0.15);
    const QList<AudioChunk> chunks = co_await p->chunkAudio(*audio);
    if (!self || guard.stale())
        co_return;
    m_database.setJobStatus(jobId, QStringLiteral("transcribing"), 0.2);
    const std::optional<TranscriptResult> transcript = co_await p->transcribe(chunks, QStringLiteral("auto"));
    if (!self || guard.stale())
        co_return;
    if (!transcript) {
        fail(jobId, stageError(QStringLiteral("Transcription failed"), *p));
        co_return;
    }

    m_database.setJobStatus(jobId, QStringLiteral("analyzing"), 0.6);
    const QString style = StoryAnalysis::stylePrompt(StyleSliders{}, std::nullopt, false, QString());
    std::optional<MiningResults> story = co_await p->storyAnalysis().analyze(*transcript, m_options.targetMinutes,
                                                                             QStringLiteral("auto"), style);
    if (!self || guard.stale())
        co_return;
    if (!story) {
        fail(jobId, stageError(QStringLiteral("Story analysis failed"), *p));
        co_return;
    }
    const MiningResults placed = co_await p->sourceClips().assignSourceClips(std::move(*story), media);
    if (!self || guard.stale())
        co_return;
    m_database.completeJob(jobId, placed.encode());
    qCInfo(lcJobs) << "job" << jobId << "complete:" << placed.segments.size() << "segments";
}
