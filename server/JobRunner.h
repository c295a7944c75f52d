#pragma once

#include "Database.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class DatabasePool;
class LocalPipeline;

// Runs the cloud jobs with the application's own pipeline stages: audio extraction, chunking and
// transcription, then story analysis. Any number of service processes may share the database;
// each takes the oldest queued job that no other has taken and runs one job at a time (the
// pipeline keeps its working files in one cache folder, each process in a folder of its own).
// A running job carries a lease its process renews; a job whose lease runs out belonged to a
// process that stopped, and another process ends it: error, credits back, files removed. Each
// process holds a lease of its own too: once it runs out, another process removes the stopped
// one's folders (uploads it was receiving, its cache). Its statements run on the database's own
// threads; those about its jobs one after another, in the order they were asked for. A job's end
// the database refuses holds that job alone: it is tried again, and said, until it goes in.
class JobRunner : public QObject {
    Q_OBJECT
public:
    struct Options {
        double targetMinutes = 3.0;
        QString workFolder;                    // <data>/work: each process's cache folder is made in it
        QString stagingFolder;                 // <data>/incoming: likewise, for uploads as they arrive
        std::chrono::seconds lease{60};
        bool onlyProcess = true;               // SQLite: no other process runs jobs on this database
    };

    JobRunner(DatabasePool& database, Options options, QObject* parent = nullptr);
    ~JobRunner() override;

    // Ends the jobs that a stopped process left running and starts taking queued jobs (waiting
    // for the database: before requests are taken). Throws DatabaseError.
    void start();
    // A job was queued here: this process or another one takes it.
    void enqueue();
    // Another process queued a job: this one may take it.
    void lookForJobs() { takeNext(); }

    [[nodiscard]] const QString& worker() const { return m_worker; }
    // Where this process's uploads are written while they arrive.
    [[nodiscard]] const QString& stagingFolder() const { return m_staging; }

    // The error a job ends with when a stage failed: a refused API key is named as such.
    [[nodiscard]] static QString stageError(const QString& stage, const LocalPipeline& pipeline);

private:
    // A statement about this process's jobs, run after those asked for before it; `after` runs
    // on this thread with what it threw, if anything.
    struct Step {
        std::function<void(Database&)> work; // none: only `after`, once the steps before it are done
        std::function<void(std::exception_ptr failure)> after;
        // A job's end: whatever the database fails it with (unreachable, locked, a full disk, a
        // trigger refusing that row), it is tried again, after a wait that grows, until it goes
        // in; the steps after it do not wait for it.
        QString endOf{};
        int tries = 0;
    };
    using Refusals = QList<std::pair<QString, QString>>; // a job's id, and why its end was refused
    void inTurn(Step step);
    void nextStep();
    // Writes about a job, in turn; failures are logged.
    void write(std::function<void(Database&)> work);
    // Writes a job's end, in turn, again and again until the database takes it.
    void writeEnd(const QString& jobId, std::function<void(Database&)> work);
    // Says that a job's end failed, and tries it again once its wait is over.
    void retryEnd(Step step, const QString& why);
    // Tries again to end a job whose process stopped, which the database refused to end.
    void endLater(const QString& jobId, const QString& why);

    void takeNext();
    void run(const Database::Job& job);
    void renew();
    // Ends the jobs whose process stopped (`everyRunningJob`: alone on the database, every job
    // still marked running), but for those in `skip`, and removes the folders of processes that
    // stopped; on a database thread. Returns the jobs whose end was refused.
    static Refusals endAbandoned(Database& db, const Options& options, const QString& worker, bool everyRunningJob,
                                 const QStringList& skip);
    // Removes the work and staging folders of processes that stopped.
    static void removeStoppedProcessFolders(Database& db, const Options& options, const QString& worker);
    [[nodiscard]] QCoro::Task<void> process(QString jobId, QString filePath);
    void fail(const QString& jobId, const QString& error);
    [[nodiscard]] std::int64_t leaseEnd() const;

    DatabasePool& m_database;
    Options m_options;
    QString m_worker;
    QString m_cache;
    QString m_staging;
    QTimer m_heartbeat;
    QTimer m_poll;
    std::deque<Step> m_steps;
    bool m_stepRunning = false;
    // The jobs whose end was refused and is tried again. Each stays as it was: this process's
    // own keep their lease renewed and are never given back to the queue.
    QStringList m_unended;
    // Those ends while they wait for their next try.
    QHash<QString, Step> m_endsWaiting;
    bool m_running = false;
    bool m_started = false;
    bool m_claiming = false;
    bool m_lookAgain = false; // asked to look while a look was under way
    bool m_renewing = false;
    // A claim whose answer did not come back within the bound may have taken a job this process
    // does not run: the next claim gives it back first.
    bool m_claimLost = false;
};
