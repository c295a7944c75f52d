#pragma once

#include "Database.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QSocketNotifier;
struct pg_conn;
struct pg_result;

// Reads for the API on PostgreSQL without leaving the service's thread: one connection of its
// own in libpq's pipeline mode. The reads asked for while the event loop handles one round of
// requests go out together at its end and are answered as their rows come in: the thread goes
// on with other requests meanwhile, and many reads share one round trip.
// Nothing but reads run here: every change stays on the Database connections.
// A read not answered within the bound fails, and the connection is given up (a stalled server).
// When the connection breaks, the next read starts a new one without blocking the thread: the
// reads asked for meanwhile wait for it (the bound at most) and fail when it cannot be made.
// It also hears the database's notes that a job was queued, and that an account or one of its
// tokens changed (accountChanged()); notes sent while no connection hears them are lost, which
// changesMissed() says.
class PostgresReader : public QObject {
    Q_OBJECT
public:
    // Connects to the "postgresql://" `address` (waiting for it: before the service takes
    // requests); throws DatabaseError when it cannot.
    PostgresReader(QString address, std::chrono::milliseconds bound, QObject* parent = nullptr);
    ~PostgresReader() override;
    PostgresReader(const PostgresReader&) = delete;
    PostgresReader& operator=(const PostgresReader&) = delete;

    // Database::tokenAccount() of an access token, with the token's expiry (seconds since the
    // epoch), answered later on this thread; `failed` when the read did not run (the connection
    // broke, the statement failed). Never answered once this object is gone.
    using AccountAnswer =
        std::function<void(std::optional<Database::Account> account, std::int64_t expiresAt, bool failed)>;
    void accessTokenAccount(const QString& hash, std::int64_t now, AccountAnswer answer);

    // Whether every change to an account from now on reaches this connection: it is up and
    // listening. A read answered while it is may be kept, to be answered while hearingChanges().
    [[nodiscard]] bool listening() const { return m_hearingChanges && m_connection; }
    // Whether every change to an account until a second ago is sure to have been heard: the
    // connection listens and heard its own note sent within the last second (one that stalls
    // without closing hears nothing).
    [[nodiscard]] bool hearingChanges() const;

    // Reads sent and not answered yet.
    [[nodiscard]] int pending() const;

    // Runs `onQueued` whenever a process notes that it queued a job (Database::announceJobQueued),
    // from now on; the connection is kept open for it.
    void listenForQueuedJobs(std::function<void()> onQueued);

signals:
    // An account, or one of its tokens, changed (any process, a job's refund, a hand in the
    // database): `account` is its id, or empty when every account may have changed (a table
    // emptied at once).
    void accountChanged(const QString& account);
    // The connection that hears the changes broke: those made meanwhile are not heard.
    void changesMissed();

private:
    // The rows of one statement, or why there are none.
    using Done = std::function<void(const pg_result* rows, const QString& error)>;
    struct Pending {
        Done done;          // empty once answered (or for a sync point)
        pg_result* result = nullptr;
        bool sync = false;  // the sync point after a round of statements
        qint64 deadline = 0; // when a read is failed, on m_clock
    };

    // A connection's keywords for libpq.
    struct Parameters {
        Parameters(const QString& address, qint64 boundMs); // throws DatabaseError
        std::vector<QByteArray> texts;
        std::vector<const char*> keys;
        std::vector<const char*> values;
    };
    // A read asked for while no connection is open.
    struct Waiting {
        const char* statement;
        QList<QByteArray> values;
        Done done;
    };

    // Takes a made connection into pipeline mode; why it could not, or empty.
    QString setUp(pg_conn* connection);
    void reconnect();
    // `polling`: what libpq last asked to wait for (PostgresPollingStatusType).
    void watchConnecting(int polling);
    void connectStep();
    void connectFailed(const QString& why);
    void send(const char* statement, const QList<QByteArray>& values, Done done);
    void sync();
    void readable();
    void flush();
    void process();
    void drop(const QString& why);
    // Fails the connection when its oldest read is past the bound.
    void expire();
    void armExpiry();
    // Asks for the notes of a channel (a Channel of PostgresReader.cpp); false when the
    // connection broke.
    bool listen(int channel);
    void takeNotes();
    // Sends the connection's next note to itself.
    void probe();
    // A note of the probes' channel came, from server process `backend`.
    void heard(int backend, const QByteArray& payload);
    // This connection cannot hear its own notes: the reads that wait for that go out.
    void cannotHear(const QString& why);
    void sendWaiting();
    void keepListening();

    QString m_address;
    qint64 m_boundMs;
    QElapsedTimer m_clock;
    QTimer m_expiry;
    std::function<void()> m_onQueued;
    pg_conn* m_connection = nullptr;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    std::deque<Pending> m_pending;
    // A new connection being made after one broke, and the reads that wait for it (or for its
    // first note heard).
    pg_conn* m_connecting = nullptr;
    QSocketNotifier* m_connectNotifier = nullptr;
    QTimer m_connectTimer;
    std::deque<Waiting> m_waiting;
    bool m_hearingChanges = false; // the notes of changed accounts reach this connection
    // The probes sent on this connection and not heard back, oldest first; when the newest one
    // heard was sent, on m_clock.
    struct Probe {
        quint64 number;
        qint64 sentAt;
    };
    std::deque<Probe> m_probes;
    quint64 m_probeNumber = 0;
    std::optional<qint64> m_heardSentAt;
    bool m_deaf = false; // the probes cannot be heard on this connection
    QTimer m_probeTimer;
    bool m_processing = false;
    bool m_syncQueued = false;
    int m_testDelayMs = 0;
};
