/*
 * Moves jobs through their states with UPDATEs that test the current state in their WHERE clause,
 * so a request that comes too late changes no row instead of overwriting a newer state. A job goes
 * from uploaded to queued as its credits are taken, is claimed by a process under a lease, and
 * ends as complete or as error with the charge given back. Steps that touch both jobs and credits
 * run inside inTransaction, so neither changes without the other. A process keeps its jobs by
 * renewing their leases; jobs whose lease ran out are failed and refunded.
 */
#include "Database.h"
#include "DatabaseInternals.h"

// Cloud jobs, from upload to their end, and the service processes that run them.

using DatabaseInternals::firstText;
using DatabaseInternals::nowSeconds;

namespace {

// jobFrom reads these by position, both after a SELECT and after RETURNING: a column added or
// moved here must be added or moved there too.
const QString jobColumns = QStringLiteral(
    "id, user_id, status, progress, mode, file_name, file_path, result, error, charged, worker");
// A job is running (and may be held by a process) in these states.
const QString runningStates = QStringLiteral("('transcribing', 'analyzing')");
// A job can still fail in these states: it was charged and has not ended.
const QString unendedStates = QStringLiteral("('queued', 'transcribing', 'analyzing')");

} // namespace

Database::Job Database::jobFrom(const QSqlQuery& q)
{
    Job job;
    job.id = q.value(0).toString();
    job.userId = q.value(1).toString();
    job.status = q.value(2).toString();
    job.progress = q.value(3).toDouble();
    job.mode = q.value(4).toString();
    job.fileName = q.value(5).toString();
    job.filePath = q.value(6).toString();
    // Keeps a job that has no result yet apart from one whose result is empty text.
    if (!q.value(7).isNull())
        job.result = q.value(7).toString().toUtf8();
    job.error = q.value(8).toString();
    job.charged = q.value(9).toLongLong();
    job.worker = q.value(10).toString();
    return job;
}

QList<Database::Job> Database::jobsFrom(QSqlQuery& query)
{
    QList<Job> out;
    while (query.next())
        out.append(jobFrom(query));
    query.finish();
    return out;
}

void Database::createJob(const Job& job)
{
    // Read once, so a new job's created_at and updated_at are equal.
    const qint64 now = nowSeconds();
    // In a transaction: a wait for a lock is given up at the request's bound like any statement,
    // and only the commit is waited for.
    inTransaction([&] {
        change(QStringLiteral("INSERT INTO jobs (id, user_id, status, progress, mode, file_name, file_path, result, error,"
                              " charged, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?)"),
               {job.id, job.userId, job.status, job.progress, job.mode, job.fileName, job.filePath, qint64(job.charged),
                now, now});
    });
}

std::optional<Database::Job> Database::jobOf(const QString& jobId, const QString& userId)
{
    // Another user's job gives the same empty answer as a job that does not exist.
    return first(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ? AND user_id = ?"),
                 {jobId, userId}, &jobFrom);
}

std::optional<Database::Job> Database::job(const QString& jobId)
{
    return first(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ?"), {jobId}, &jobFrom);
}

bool Database::queueJob(const QString& jobId, const QString& mode, std::int64_t charged)
{
    // The charge is kept on the job because a refund later reads it from there. False means the
    // job was not in the uploaded state, or does not exist.
    return change(QStringLiteral("UPDATE jobs SET status = 'queued', mode = ?, charged = ?, updated_at = ?"
                                 " WHERE id = ? AND status = 'uploaded'"),
                  {mode, qint64(charged), qint64(nowSeconds()), jobId})
        == 1;
}

// Checks the job, takes the credits and queues the job in one transaction. The early returns
// commit a transaction that changed nothing; only NotQueued has a charge to undo. On SQLite the
// transaction holds the write lock from its start, so the row needs no lock of its own.
Database::Started Database::startJob(const QString& jobId, const QString& userId, const QString& mode, std::int64_t cost)
{
    // Thrown to roll the charge back when the job cannot be queued after all.
    struct NotQueued {};
    try {
        return inTransaction([&] {
            Started out;
            // Locked until the end on PostgreSQL: a second request for the same job waits here and
            // then finds it queued.
            const auto status = first(QStringLiteral("SELECT status FROM jobs WHERE id = ? AND user_id = ?")
                                          + (m_postgres ? QStringLiteral(" FOR UPDATE") : QString()),
                                      {jobId, userId}, &firstText);
            if (!status) {
                out.outcome = Started::Outcome::noSuchJob;
                return out;
            }
            if (*status != QLatin1String("uploaded")) {
                out.outcome = Started::Outcome::alreadyStarted;
                out.status = *status;
                return out;
            }
            // A cost of 0 skips the charge but still queues the job. When the charge is refused,
            // the balance is read in the same transaction and returned with the refusal.
            if (cost > 0 && !chargeCredits(userId, cost)) {
                const auto user = userById(userId);
                out.outcome = Started::Outcome::notEnoughCredits;
                out.credits = user ? user->credits : 0;
                return out;
            }
            if (!queueJob(jobId, mode, cost))
                throw NotQueued{};
            return out;
        });
    } catch (const NotQueued&) {
        // The transaction has been rolled back by now, so this reads the job's state as it stands
        // outside it. If the job is gone, the answer falls back to queued.
        const auto status = first(QStringLiteral("SELECT status FROM jobs WHERE id = ? AND user_id = ?"), {jobId, userId},
                                  &firstText);
        return {Started::Outcome::alreadyStarted, 0, status.value_or(QStringLiteral("queued"))};
    }
}

std::optional<Database::Job> Database::claimJob(const QString& worker, std::int64_t leaseUntil)
{
    // SQLite serves one process, and its writes are serialised anyway; PostgreSQL skips rows
    // that another process has locked for its own claim.
    const QString pick = m_postgres
        ? QStringLiteral("SELECT id FROM jobs WHERE status = 'queued' ORDER BY created_at, id LIMIT 1 FOR UPDATE SKIP LOCKED")
        : QStringLiteral("SELECT id FROM jobs WHERE status = 'queued' ORDER BY created_at, id LIMIT 1");
    // Picking and marking are one statement, and RETURNING gives the row as changed, with the new
    // worker and status. An empty queue makes the inner SELECT yield NULL, which equals no id, so
    // the result is empty. The oldest job goes first; jobs created in the same second are ordered
    // by id.
    return first(QStringLiteral("UPDATE jobs SET status = 'transcribing', progress = 0.05, worker = ?, lease_until = ?,"
                                " updated_at = ? WHERE id = (")
                     + pick + QStringLiteral(") AND status = 'queued' RETURNING ") + jobColumns,
                 {worker, qint64(leaseUntil), qint64(nowSeconds())}, &jobFrom);
}

void Database::announceJobQueued()
{
    // On SQLite this does nothing. Inside a PostgreSQL transaction the notice goes out only at the
    // commit, when listeners can see the queued job.
    if (m_postgres)
        change(QStringLiteral("SELECT pg_notify('orelo_jobs_queued', '')"), {});
}

// Puts the worker's running jobs back in the queue, except those in keep. The charge is left as it
// is, so the next run is neither paid for again nor refunded here.
void Database::releaseClaims(const QString& worker, const QStringList& keep)
{
    QString kept;
    // The values follow the order of the question marks: time, worker, then the kept ids. Two ids
    // to keep give " AND id NOT IN (?,?)" and four values in all. With none the clause is left
    // out, since PostgreSQL rejects an empty list.
    QVariantList values{qint64(nowSeconds()), worker};
    if (!keep.isEmpty()) {
        QStringList marks;
        for (const QString& jobId : keep) {
            marks.append(QStringLiteral("?"));
            values.append(jobId);
        }
        kept = QStringLiteral(" AND id NOT IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    change(QStringLiteral("UPDATE jobs SET status = 'queued', progress = 0, worker = NULL, lease_until = NULL,"
                          " updated_at = ? WHERE worker = ? AND status IN ")
               + runningStates + kept,
           values);
}

void Database::renewLeases(const QString& worker, std::int64_t leaseUntil)
{
    change(QStringLiteral("UPDATE jobs SET lease_until = ? WHERE worker = ? AND status IN ") + runningStates,
           {qint64(leaseUntil), worker});
}

void Database::setJobStatus(const QString& jobId, const QString& status, double progress)
{
    // A progress report that arrives after the job ended, or after it went back to the queue,
    // changes nothing.
    change(QStringLiteral("UPDATE jobs SET status = ?, progress = ?, updated_at = ? WHERE id = ? AND status IN ")
               + runningStates,
           {status, progress, qint64(nowSeconds()), jobId});
}

void Database::completeJob(const QString& jobId, const QByteArray& result)
{
    // A job already failed and refunded cannot become complete afterwards. A null result is stored
    // as NULL, an empty one as empty text.
    change(QStringLiteral("UPDATE jobs SET status = 'complete', progress = 1.0, result = ?, updated_at = ?,"
                          " lease_until = NULL WHERE id = ? AND status IN ")
               + runningStates,
           {result.isNull() ? QVariant() : QVariant(QString::fromUtf8(result)), qint64(nowSeconds()), jobId});
}

// Ends the jobs that match the condition and gives their charges back. Call it inside a
// transaction: the status and the credits are changed by separate statements, and a failure
// between them would otherwise leave a job ended without its refund. The values for the condition
// come after the error and the time, as their question marks do.
QList<Database::Job> Database::failAndRefund(const QString& which, const QVariantList& values, const QString& error)
{
    // The status is tested in the same statement that changes it: of two that end a job at once,
    // one ends it and refunds it, the other finds it ended.
    QSqlQuery& query = run(QStringLiteral("UPDATE jobs SET status = 'error', error = ?, updated_at = ?, lease_until = NULL"
                                          " WHERE (")
                               + which + QStringLiteral(") AND status IN ") + unendedStates
                               + QStringLiteral(" RETURNING ") + jobColumns,
                           QVariantList{error, qint64(nowSeconds())} + values);
    // All rows are read and the query finished before addCredits runs statements of its own.
    const QList<Job> ended = jobsFrom(query);
    for (const Job& job : ended) {
        if (job.charged > 0)
            addCredits(job.userId, job.charged);
    }
    return ended;
}

std::optional<Database::Job> Database::failJob(const QString& jobId, const QString& error)
{
    // Empty when the job is unknown or has already ended; no credits move then.
    return inTransaction([&]() -> std::optional<Job> {
        const QList<Job> ended = failAndRefund(QStringLiteral("id = ?"), {jobId}, error);
        if (ended.isEmpty())
            return std::nullopt;
        return ended.first();
    });
}

namespace {

// A running job whose process stopped: its lease ran out before the given time.
const QString abandonedSql = QStringLiteral("SELECT id FROM jobs WHERE status IN ") + runningStates
    + QStringLiteral(" AND (lease_until IS NULL OR lease_until < ?)");

} // namespace

// The lease is tested again inside the UPDATE, so a job renewed since it was listed is left alone.
// With now at 100, a lease until 99 has run out and one until 100 has not; a running job with no
// lease counts as abandoned.
std::optional<Database::Job> Database::failAbandonedJob(const QString& jobId, std::int64_t now, const QString& error)
{
    // PostgreSQL: a job another process is ending is skipped, not waited for.
    const QString pick = abandonedSql + QStringLiteral(" AND id = ?")
        + (m_postgres ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString());
    return inTransaction([&]() -> std::optional<Job> {
        const QList<Job> ended = failAndRefund(QStringLiteral("id IN (") + pick + QLatin1Char(')'), {qint64(now), jobId}, error);
        if (ended.isEmpty())
            return std::nullopt;
        return ended.first();
    });
}

// Lists the candidates first, then ends each in a transaction of its own, so one refused job does
// not undo the others. Jobs that were renewed or ended in between appear in neither list of the
// answer.
Database::Abandoned Database::failAbandonedJobs(std::int64_t now, const QString& error, const QStringList& skip)
{
    QStringList found;
    QSqlQuery& query = run(abandonedSql + QStringLiteral(" ORDER BY created_at, id"), {qint64(now)});
    while (query.next())
        found.append(query.value(0).toString());
    query.finish();
    Abandoned out;
    for (const QString& jobId : found) {
        if (skip.contains(jobId))
            continue;
        try {
            if (auto job = failAbandonedJob(jobId, now, error))
                out.ended.append(std::move(*job));
        } catch (const DatabaseUnavailable&) {
            // An unavailable database ends the whole pass, while an error over one job is noted
            // and the next is tried. Jobs ended before this stay ended and refunded.
            throw;
        } catch (const DatabaseError& e) {
            out.refused.append({jobId, QString::fromUtf8(e.what())});
        }
    }
    return out;
}

void Database::renewProcess(const QString& worker, std::int64_t leaseUntil)
{
    // A process forgotten while it stalled comes back with its next renewal.
    change(QStringLiteral("INSERT INTO workers (id, lease_until) VALUES (?, ?)"
                          " ON CONFLICT (id) DO UPDATE SET lease_until = excluded.lease_until"),
           {worker, qint64(leaseUntil)});
}

void Database::forgetProcess(const QString& worker)
{
    change(QStringLiteral("DELETE FROM workers WHERE id = ?"), {worker});
}

QStringList Database::liveProcesses(std::int64_t now)
{
    // Expired entries are removed first, so every id read afterwards had a lease until now or
    // later.
    change(QStringLiteral("DELETE FROM workers WHERE lease_until < ?"), {qint64(now)});
    QSqlQuery& query = run(QStringLiteral("SELECT id FROM workers"), {});
    QStringList out;
    while (query.next())
        out.append(query.value(0).toString());
    query.finish();
    return out;
}
