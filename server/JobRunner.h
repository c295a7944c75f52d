#pragma once

#include <QObject>
#include <QQueue>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

class Database;

// Runs the queued cloud jobs one after another with the application's own pipeline stages:
// audio extraction, chunking and transcription, then story analysis. The pipeline keeps its
// working files in one cache folder, so jobs never run side by side.
class JobRunner : public QObject {
    Q_OBJECT
public:
    JobRunner(Database& database, double targetMinutes, QObject* parent = nullptr);

    void enqueue(const QString& jobId);
    // Jobs left queued by an earlier run are queued again; those that were running fail and
    // get their credits back.
    void resumeAfterRestart();

signals:
    void jobFinished(const QString& jobId);

private:
    void startNext();
    [[nodiscard]] QCoro::Task<void> process(QString jobId);
    void fail(const QString& jobId, const QString& userId, std::int64_t charged, const QString& error);

    Database& m_database;
    double m_targetMinutes;
    QQueue<QString> m_queue;
    bool m_running = false;
};
