#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class Database;
class LocalPipeline;

// Runs the cloud jobs with the application's own pipeline stages: audio extraction, chunking and
// transcription, then story analysis. Any number of service processes may share the database;
// each takes the oldest queued job that no other has taken and runs one job at a time (the
// pipeline keeps its working files in one cache folder, each process in a folder of its own).
// A running job carries a lease its process renews; a job whose lease runs out belonged to a
// process that stopped, and another process ends it: error, credits back, files removed. Each
// process holds a lease of its own too: once it runs out, another process removes the stopped
// one's folders (uploads it was receiving, its cache).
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

    JobRunner(Database& database, Options options, QObject* parent = nullptr);
    ~JobRunner() override;

    // Ends the jobs that a stopped process left running and starts taking queued jobs.
    void start();
    // A job was queued here: this process or another one takes it.
    void enqueue(const QString& jobId);

    [[nodiscard]] const QString& worker() const { return m_worker; }
    // Where this process's uploads are written while they arrive.
    [[nodiscard]] const QString& stagingFolder() const { return m_staging; }

    // The error a job ends with when a stage failed: a refused API key is named as such.
    [[nodiscard]] static QString stageError(const QString& stage, const LocalPipeline& pipeline);

signals:
    void jobFinished(const QString& jobId);

private:
    void takeNext();
    void renew();
    void endAbandoned(bool everyRunningJob);
    // Removes the work and staging folders of processes that stopped.
    void removeStoppedProcessFolders();
    [[nodiscard]] QCoro::Task<void> process(QString jobId, QString filePath);
    void fail(const QString& jobId, const QString& error);
    [[nodiscard]] std::int64_t leaseEnd() const;

    Database& m_database;
    Options m_options;
    QString m_worker;
    QString m_cache;
    QString m_staging;
    QTimer m_heartbeat;
    QTimer m_poll;
    bool m_running = false;
    bool m_started = false;
};
