#pragma once

#include "Database.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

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
// Nothing but reads run here: every change stays on the Database connection.
// When the connection breaks, the next read starts a new one without blocking the thread: the
// reads asked for meanwhile wait for it (a few seconds at most) and fail when it cannot be made.
class PostgresReader : public QObject {
    Q_OBJECT
public:
    // Connects to the "postgresql://" `address` (waiting for it: before the service takes
    // requests); throws DatabaseError when it cannot.
    explicit PostgresReader(QString address, QObject* parent = nullptr);
    ~PostgresReader() override;
    PostgresReader(const PostgresReader&) = delete;
    PostgresReader& operator=(const PostgresReader&) = delete;

    // Database::tokenUserRecord(), answered later on this thread; `failed` when the read did not
    // run (the connection broke, the statement failed). Never answered once this object is gone.
    using UserAnswer = std::function<void(std::optional<Database::User> user, bool failed)>;
    void tokenUserRecord(const QString& hash, Database::TokenKind kind, std::int64_t now, UserAnswer answer);

    // Reads sent and not answered yet.
    [[nodiscard]] int pending() const;

private:
    // The rows of one statement, or why there are none.
    using Done = std::function<void(const pg_result* rows, const QString& error)>;
    struct Pending {
        Done done;          // empty: the sync point after a round of statements
        pg_result* result = nullptr;
    };

    // A connection's keywords for libpq.
    struct Parameters {
        explicit Parameters(const QString& address); // throws DatabaseError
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

    QString m_address;
    pg_conn* m_connection = nullptr;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    std::deque<Pending> m_pending;
    // A new connection being made after one broke, and the reads that wait for it.
    pg_conn* m_connecting = nullptr;
    QSocketNotifier* m_connectNotifier = nullptr;
    QTimer m_connectTimer;
    std::deque<Waiting> m_waiting;
    bool m_processing = false;
    bool m_syncQueued = false;
    int m_testDelayMs = 0;
};
