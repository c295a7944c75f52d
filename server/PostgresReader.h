#pragma once

#include "Database.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class QSocketNotifier;
struct pg_conn;
struct pg_result;

// Reads for the API on PostgreSQL without leaving the service's thread: one connection of its
// own in libpq's pipeline mode. The reads asked for while the event loop handles one round of
// requests go out together at its end and are answered as their rows come in: the thread goes
// on with other requests meanwhile, and many reads share one round trip.
// Nothing but reads run here: every change stays on the Database connection.
class PostgresReader : public QObject {
    Q_OBJECT
public:
    // Connects to the "postgresql://" `address`; throws DatabaseError when it cannot.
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

    void open();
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
    bool m_processing = false;
    bool m_syncQueued = false;
    int m_testDelayMs = 0;
};
