#include "JobRunner.h"

#include "Database.h"
#include "DatabasePool.h"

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

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcJobs, "orelo.service.jobs")

namespace {

const QString stoppedError = QStringLiteral("The service stopped while this job ran");

std::int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString whatOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// How long a job's end waits before its next try, after `tries` failed ones: a second at first,
// as a database that restarted or a lock let go is soon back; a fault that lasts (a full disk)
// is tried every 8 s at most.
std::chrono::milliseconds endRetryDelay(int tries)
{
    return std::chrono::milliseconds(1000) * (1 << std::clamp(tries - 1, 0, 3));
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

// A job whose process stopped has ended: the stopped process's working files (the extracted
// audio, its chunks) go with it.
void abandonedJobEnded(const Database::Job& job, const QString& workFolder, const QString& worker)
{
    removeUpload(job);
    if (isWorkerName(job.worker) && job.worker != worker)
        QDir(QDir(workFolder).filePath(job.worker)).removeRecursively();
    qCInfo(lcJobs) << "job" << job.id << "failed:" << stoppedError;
}

} // namespace

JobRunner::JobRunner(DatabasePool& database, Options options, QObject* parent)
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
    // What was asked of the database still goes in (each within the bound).
    std::deque<Step> steps;
    steps.swap(m_steps);
    for (Step& step : steps) {
        if (!step.work)
            continue;
        try {
            m_database.runAndWait(std::move(step.work));
        } catch (const std::exception& e) {
            qCWarning(lcJobs) << "cannot record a job's state:" << e.what();
        }
    }
    // The ends waiting for their next try have one more; those still refused end as abandoned
    // at a later start.
    for (const Step& step : std::as_const(m_endsWaiting)) {
        try {
            m_database.runAndWait(step.work);
        } catch (const std::exception& e) {
            qCWarning(lcJobs).noquote() << "cannot record the end of job" << step.endOf << "before stopping:" << e.what();
        }
    }
    if (!m_options.onlyProcess) {
        try {
            m_database.runAndWait([worker = m_worker](Database& db) { db.forgetProcess(worker); });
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
        m_database.runAndWait([worker = m_worker, until = leaseEnd()](Database& db) { db.renewProcess(worker, until); });
    // The pipeline keeps its working files in the cache folder: this process's own.
    QDir().mkpath(m_cache);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache));
    m_started = true;
    // Alone on the database, every job still marked running was left by an earlier run. One the
    // database refuses to end does not keep the service from starting: it is tried again.
    const Refusals refused = m_database.runAndWait([options = m_options, worker = m_worker](Database& db) {
        return endAbandoned(db, options, worker, options.onlyProcess, {});
    });
    for (const auto& [jobId, why] : refused)
        endLater(jobId, why);
    if (!m_options.onlyProcess)
        m_poll.start();
    m_heartbeat.start();
    QTimer::singleShot(0, this, &JobRunner::takeNext);
}

void JobRunner::inTurn(Step step)
{
    m_steps.push_back(std::move(step));
    if (!m_stepRunning)
        nextStep();
}

void JobRunner::nextStep()
{
    if (m_steps.empty()) {
        m_stepRunning = false;
        return;
    }
    m_stepRunning = true;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    if (!step.work) {
        if (step.after)
            step.after(nullptr);
        nextStep();
        return;
    }
    auto work = step.work;
    m_database.run(std::move(work), [self = QPointer<JobRunner>(this), step = std::move(step)](
                                        DatabaseOutcome<std::monostate> outcome) mutable {
        if (!self)
            return;
        if (!step.endOf.isEmpty()) {
            if (outcome.failure) {
                // Only its own job waits for it; the steps after it go on.
                self->retryEnd(std::move(step), whatOf(outcome.failure));
                self->nextStep();
                return;
            }
            if (step.tries > 0) {
                qCInfo(lcJobs) << "the end of job" << step.endOf << "is recorded, after" << step.tries
                               << "failed tries";
                self->m_unended.removeAll(step.endOf);
            }
        }
        if (step.after)
            step.after(outcome.failure);
        self->nextStep();
    });
}

void JobRunner::write(std::function<void(Database&)> work)
{
    inTurn({std::move(work), [](std::exception_ptr failure) {
                if (!failure)
                    return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    qCWarning(lcJobs) << "cannot record a job's state:" << e.what();
                }
            }});
}

void JobRunner::writeEnd(const QString& jobId, std::function<void(Database&)> work)
{
    Step step;
    step.work = std::move(work);
    step.endOf = jobId;
    inTurn(std::move(step));
}

void JobRunner::retryEnd(Step step, const QString& why)
{
    ++step.tries;
    const std::chrono::milliseconds delay = endRetryDelay(step.tries);
    // Said at every try: an end that never goes in is not forgotten in the log.
    qCWarning(lcJobs).noquote() << "cannot record the end of job" << step.endOf << "yet:" << why
                                << QStringLiteral("(try %1, tried again in %2 s)")
                                       .arg(step.tries)
                                       .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    const QString jobId = step.endOf;
    if (!m_unended.contains(jobId))
        m_unended.append(jobId);
    m_endsWaiting.insert(jobId, std::move(step));
    QTimer::singleShot(delay, this, [this, jobId] {
        const auto waiting = m_endsWaiting.find(jobId);
        if (waiting == m_endsWaiting.end())
            return;
        Step again = std::move(*waiting);
        m_endsWaiting.erase(waiting);
        inTurn(std::move(again));
    });
}

void JobRunner::endLater(const QString& jobId, const QString& why)
{
    if (m_unended.contains(jobId))
        return; // tried again already
    Step step;
    step.endOf = jobId;
    step.work = [jobId, onlyProcess = m_options.onlyProcess, workFolder = m_options.workFolder,
                 worker = m_worker](Database& db) {
        const std::int64_t before = onlyProcess ? std::numeric_limits<std::int64_t>::max() : nowSeconds();
        if (const auto job = db.failAbandonedJob(jobId, before, stoppedError))
            abandonedJobEnded(*job, workFolder, worker);
    };
    retryEnd(std::move(step), why);
}

void JobRunner::enqueue()
{
    if (!m_options.onlyProcess) {
        m_database.run([](Database& db) { db.announceJobQueued(); },
                       [](DatabaseOutcome<std::monostate> outcome) {
                           try {
                               outcome.take();
                           } catch (const std::exception& e) {
                               qCWarning(lcJobs) << "cannot announce a queued job:" << e.what();
                           }
                       });
    }
    QTimer::singleShot(0, this, &JobRunner::takeNext);
}

void JobRunner::renew()
{
    if (!m_running)
        takeNext(); // a look that met a busy database is not waited on until the next job is queued
    if (m_renewing)
        return;
    m_renewing = true;
    // A job whose end is still to go in stays this process's: its lease is renewed too.
    m_database.run(
        [options = m_options, worker = m_worker, until = leaseEnd(), running = m_running || !m_unended.isEmpty(),
         unended = m_unended](Database& db) {
            if (!options.onlyProcess)
                db.renewProcess(worker, until);
            if (running)
                db.renewLeases(worker, until);
            return options.onlyProcess ? Refusals() : endAbandoned(db, options, worker, false, unended);
        },
        [self = QPointer<JobRunner>(this)](DatabaseOutcome<Refusals> outcome) {
            if (!self)
                return;
            self->m_renewing = false;
            try {
                for (const auto& [jobId, why] : outcome.take())
                    self->endLater(jobId, why);
            } catch (const DatabaseUnavailable&) {
                // The database said so; the leases are renewed again once it is back.
            } catch (const std::exception& e) {
                qCWarning(lcJobs) << "lease renewal failed:" << e.what();
            }
        });
}

JobRunner::Refusals JobRunner::endAbandoned(Database& db, const Options& options, const QString& worker,
                                             bool everyRunningJob, const QStringList& skip)
{
    const std::int64_t before = everyRunningJob ? std::numeric_limits<std::int64_t>::max() : nowSeconds();
    const Database::Abandoned abandoned = db.failAbandonedJobs(before, stoppedError, skip);
    for (const Database::Job& job : abandoned.ended)
        abandonedJobEnded(job, options.workFolder, worker);
    removeStoppedProcessFolders(db, options, worker);
    return abandoned.refused;
}

void JobRunner::removeStoppedProcessFolders(Database& db, const Options& options, const QString& worker)
{
    // The folders are listed before the live processes are read: a process is known as alive
    // before it makes its folders, so none listed here can belong to one that started since.
    QStringList found;
    for (const QString& parent : {options.workFolder, options.stagingFolder}) {
        const QDir folder(parent);
        for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            // Alone on the database, anything but its own was left by an earlier run.
            if (name != worker && (options.onlyProcess || isWorkerName(name)))
                found.append(folder.filePath(name));
        }
    }
    if (found.isEmpty())
        return;
    const QStringList live = options.onlyProcess ? QStringList() : db.liveProcesses(nowSeconds());
    for (const QString& path : found) {
        if (!live.contains(QFileInfo(path).fileName()))
            QDir(path).removeRecursively();
    }
}

void JobRunner::fail(const QString& jobId, const QString& error)
{
    writeEnd(jobId, [jobId, error](Database& db) {
        if (db.failJob(jobId, error))
            qCWarning(lcJobs) << "job" << jobId << "failed:" << error;
    });
}

void JobRunner::takeNext()
{
    if (m_running || !m_started)
        return;
    if (m_claiming) {
        m_lookAgain = true;
        return;
    }
    m_claiming = true;
    // Taken in turn with the writes about earlier jobs: a job's end is recorded before the next
    // claim, which may give back what a lost claim took.
    auto claimed = std::make_shared<std::optional<Database::Job>>();
    const bool giveBack = std::exchange(m_claimLost, false);
    inTurn({[claimed, worker = m_worker, until = leaseEnd(), giveBack, unended = m_unended](Database& db) {
                if (giveBack)
                    db.releaseClaims(worker, unended);
                *claimed = db.claimJob(worker, until);
            },
            [this, claimed, giveBack](std::exception_ptr failure) {
                m_claiming = false;
                if (failure) {
                    // Unanswered within the bound, it may have taken a job all the same.
                    m_claimLost = true;
                    try {
                        std::rethrow_exception(failure);
                    } catch (const DatabaseUnavailable&) {
                        // looked at again by the heartbeat or the next queued job
                    } catch (const std::exception& e) {
                        qCWarning(lcJobs) << "cannot take a job:" << e.what();
                    }
                    return;
                }
                Q_UNUSED(giveBack)
                if (!*claimed) {
                    if (std::exchange(m_lookAgain, false))
                        takeNext();
                    return;
                }
                m_lookAgain = false;
                run(**claimed);
            }});
}

void JobRunner::run(const Database::Job& job)
{
    m_running = true;
    [[maybe_unused]] auto running = [](QPointer<JobRunner> self, Database::Job job) -> QCoro::Task<void> {
        try {
            co_await self->process(job.id, job.filePath);
        } catch (const std::exception& e) {
            if (self) {
                self->fail(job.id, QStringLiteral("Internal service error"));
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
        // Running until its end is written, or refused and held apart (m_unended): its lease is
        // renewed meanwhile, and no claim (which may give back what this process holds) goes
        // before it.
        Step ended;
        ended.after = [self](std::exception_ptr) {
            self->m_running = false;
            QTimer::singleShot(0, self.data(), &JobRunner::takeNext);
        };
        self->inTurn(std::move(ended));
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
    write([jobId](Database& db) { db.setJobStatus(jobId, QStringLiteral("transcribing"), 0.15); });
    const QList<AudioChunk> chunks = co_await p->chunkAudio(*audio);
    if (!self || guard.stale())
        co_return;
    write([jobId](Database& db) { db.setJobStatus(jobId, QStringLiteral("transcribing"), 0.2); });
    const std::optional<TranscriptResult> transcript = co_await p->transcribe(chunks, QStringLiteral("auto"));
    if (!self || guard.stale())
        co_return;
    if (!transcript) {
        fail(jobId, stageError(QStringLiteral("Transcription failed"), *p));
        co_return;
    }

    write([jobId](Database& db) { db.setJobStatus(jobId, QStringLiteral("analyzing"), 0.6); });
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
    writeEnd(jobId, [jobId, result = placed.encode()](Database& db) { db.completeJob(jobId, result); });
    qCInfo(lcJobs) << "job" << jobId << "complete:" << placed.segments.size() << "segments";
}
