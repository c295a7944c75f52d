#include "JobRunner.h"

#include "Database.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcJobs, "orelo.service.jobs")

JobRunner::JobRunner(Database& database, double targetMinutes, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_targetMinutes(targetMinutes)
{
}

void JobRunner::enqueue(const QString& jobId)
{
    m_queue.enqueue(jobId);
    if (!m_running)
        QTimer::singleShot(0, this, &JobRunner::startNext);
}

void JobRunner::resumeAfterRestart()
{
    for (const Database::Job& job : m_database.unfinishedJobs()) {
        if (job.status == QLatin1String("queued"))
            enqueue(job.id);
        else
            fail(job.id, job.userId, job.charged, QStringLiteral("The service stopped while this job ran"));
    }
}

void JobRunner::fail(const QString& jobId, const QString& userId, std::int64_t charged, const QString& error)
{
    m_database.failJob(jobId, error);
    if (charged > 0)
        m_database.addCredits(userId, charged);
    qCInfo(lcJobs) << "job" << jobId << "failed:" << error;
}

void JobRunner::startNext()
{
    if (m_running || m_queue.isEmpty())
        return;
    m_running = true;
    const QString jobId = m_queue.dequeue();
    [[maybe_unused]] auto running = [](QPointer<JobRunner> self, QString id) -> QCoro::Task<void> {
        try {
            co_await self->process(id);
        } catch (const std::exception& e) {
            if (self) {
                try {
                    if (const auto job = self->m_database.job(id))
                        self->fail(id, job->userId, job->charged, QStringLiteral("Internal service error"));
                } catch (const std::exception&) {
                }
                qCWarning(lcJobs) << "job" << id << "stopped:" << e.what();
            }
        }
        if (!self)
            co_return;
        // The audio is only kept while its job needs it: the upload and what the pipeline
        // made of it.
        try {
            if (const auto job = self->m_database.job(id))
                QDir(QFileInfo(job->filePath).absolutePath()).removeRecursively();
        } catch (const std::exception&) {
        }
        QFile::remove(LocalPipeline::extractedAudioPath());
        QFile::remove(MediaIngest::extractedLayoutPath());
        QDir(MediaIngest::chunksFolder()).removeRecursively();
        self->m_running = false;
        emit self->jobFinished(id);
        self->startNext();
    }(QPointer<JobRunner>(this), jobId);
}

QCoro::Task<void> JobRunner::process(QString jobId)
{
    const std::optional<Database::Job> found = m_database.job(jobId);
    if (!found || found->status != QLatin1String("queued"))
        co_return;
    const Database::Job job = *found;
    QPointer<JobRunner> self(this);
    const auto pipeline = std::make_unique<LocalPipeline>();
    LocalPipeline* p = pipeline.get();
    const RunGuard guard = p->beginRun();
    const QStringList media{job.filePath};
    p->setLastMediaPaths(media);

    m_database.setJobStatus(jobId, QStringLiteral("transcribing"), 0.05);
    co_await p->probeAllMedia(media);
    if (!self || guard.stale())
        co_return;
    const std::optional<QString> audio = co_await p->extractAudio(media);
    if (!self || guard.stale())
        co_return;
    if (!audio) {
        fail(jobId, job.userId, job.charged, QStringLiteral("The uploaded file holds no audio that could be read"));
        co_return;
    }
    m_database.setJobStatus(jobId, QStringLiteral("transcribing"), 0.15);
    const QList<LocalPipeline::AudioChunk> chunks = co_await p->chunkAudio(*audio);
    if (!self || guard.stale())
        co_return;
    m_database.setJobStatus(jobId, QStringLiteral("transcribing"), 0.2);
    const std::optional<TranscriptResult> transcript = co_await p->transcribe(chunks, QStringLiteral("auto"));
    if (!self || guard.stale())
        co_return;
    if (!transcript) {
        fail(jobId, job.userId, job.charged, QStringLiteral("Transcription failed"));
        co_return;
    }

    m_database.setJobStatus(jobId, QStringLiteral("analyzing"), 0.6);
    const QString style = StoryAnalysis::stylePrompt(StyleSliders{}, std::nullopt, false, QString());
    std::optional<MiningResults> story = co_await p->storyAnalysis().analyze(*transcript, m_targetMinutes, QStringLiteral("auto"), style);
    if (!self || guard.stale())
        co_return;
    if (!story) {
        fail(jobId, job.userId, job.charged, QStringLiteral("Story analysis failed"));
        co_return;
    }
    const MiningResults placed = co_await p->assignSourceClips(std::move(*story), media);
    if (!self || guard.stale())
        co_return;
    m_database.completeJob(jobId, placed.encode());
    qCInfo(lcJobs) << "job" << jobId << "complete:" << placed.segments.size() << "segments";
}
