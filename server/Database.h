#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <stdexcept>

// A failed statement; the request that ran into it is answered with 500.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's records in SQLite (a file in the data folder) or PostgreSQL (a connection
// address). Both run the same SQL, every value bound to a prepared statement.
//
// Secrets are never stored: passwords as PBKDF2 hashes, tokens and browser sessions as SHA-256
// hashes of the token.
class Database {
public:
    struct User {
        QString id;
        QString email;
        QString name;
        QString passwordHash;
        std::int64_t credits = 0;
        QString plan;
    };

    struct Job {
        QString id;
        QString userId;
        QString status; // uploaded, queued, transcribing, analyzing, complete, error
        double progress = 0;
        QString mode;
        QString fileName;
        QString filePath;
        std::optional<QByteArray> result; // MiningResults JSON once complete
        QString error;
        std::int64_t charged = 0;
    };

    enum class TokenKind { access, session };

    // "sqlite:<path>" or a "postgresql://user:password@host:port/database" address.
    // Throws DatabaseError when it cannot be opened or its tables cannot be made.
    explicit Database(const QString& address);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] QString driverName() const;

    [[nodiscard]] std::optional<User> userByEmail(const QString& email);
    [[nodiscard]] std::optional<User> userById(const QString& id);
    void createUser(const User& user);
    void addCredits(const QString& userId, std::int64_t amount);
    // Takes `amount` credits when the balance holds them; false (and nothing taken) otherwise.
    [[nodiscard]] bool chargeCredits(const QString& userId, std::int64_t amount);

    void storeToken(const QString& hash, const QString& userId, TokenKind kind, std::int64_t expiresAt);
    // The user of an unexpired token of that kind, looked up by its hash.
    [[nodiscard]] std::optional<QString> tokenUser(const QString& hash, TokenKind kind, std::int64_t now);
    // The same, with the user's record, in one statement.
    [[nodiscard]] std::optional<User> tokenUserRecord(const QString& hash, TokenKind kind, std::int64_t now);
    void deleteToken(const QString& hash);
    void deleteTokensOf(const QString& userId, TokenKind kind);

    void createJob(const Job& job);
    // The job only when it belongs to `userId`.
    [[nodiscard]] std::optional<Job> jobOf(const QString& jobId, const QString& userId);
    [[nodiscard]] std::optional<Job> job(const QString& jobId);
    // Moves an uploaded job to "queued" with its mode and charge; false when it was not "uploaded".
    [[nodiscard]] bool queueJob(const QString& jobId, const QString& mode, std::int64_t charged);
    void setJobStatus(const QString& jobId, const QString& status, double progress);
    void completeJob(const QString& jobId, const QByteArray& result);
    void failJob(const QString& jobId, const QString& error);
    // Jobs that were queued or running when the service last stopped.
    [[nodiscard]] QList<Job> unfinishedJobs();

private:
    QSqlQuery& prepared(const QString& sql);
    // The prepared statement of `sql` run with `values` bound in order (a null text binds as "");
    // the caller reads its rows and finishes it.
    QSqlQuery& run(const QString& sql, const QVariantList& values);
    // A statement that changes rows: how many it changed.
    int change(const QString& sql, const QVariantList& values);
    // The first row of a query read by `from`, or nullopt.
    template <class Record>
    [[nodiscard]] std::optional<Record> first(const QString& sql, const QVariantList& values,
                                              Record (*from)(const QSqlQuery&));
    [[nodiscard]] static Job jobFrom(const QSqlQuery& query);
    [[nodiscard]] static User userFrom(const QSqlQuery& query);
    void createTables();

    QString m_connection;
    QHash<QString, QSqlQuery> m_statements;
};
