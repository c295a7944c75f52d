#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// A failed statement; the request that ran into it is answered with 500.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database server cannot be reached (it restarted, the network broke), or a statement did
// not end within its bound (a lock held elsewhere, a stalled server): the request is answered
// with 503, to be tried again shortly.
class DatabaseUnavailable : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// What a connection knows of the piece of work it runs: how long it may take, and whether its
// answer has been sent already (the work was given up at its bound). Shared between the
// connection's thread and the thread that answers for the work.
class WorkBound {
public:
    // committing: a step that cannot be taken back is under way; committed: one went in. From
    // either, the answer is the work's own outcome.
    enum State { queued, running, committing, committed, finished, expired };
    std::atomic<int> state{queued};
    // The bound passed while the answer waits for the work's own outcome: a lock is no longer
    // waited for unless something of the work went in already.
    std::atomic<bool> overdue{false};
    std::int64_t deadlineMs = 0; // on the steady clock

    // Whether the work was given up: nothing more of it may go in.
    [[nodiscard]] bool givenUp() const { return state.load() == expired; }
    [[nodiscard]] bool wentIn() const { return state.load() == committed; }
    // Before a step that cannot be taken back (a commit, a write of its own): false when the work
    // was given up, and then the step must not be taken.
    [[nodiscard]] bool enterFinal()
    {
        int expected = running;
        return state.compare_exchange_strong(expected, committing) || expected == committed;
    }
    // After it: whether it went in.
    void leaveFinal(bool wentIn)
    {
        int expected = committing;
        state.compare_exchange_strong(expected, wentIn ? committed : running);
    }
};

// The service's records in SQLite (a file in the data folder) or PostgreSQL (a connection
// address). Both run the same SQL, every value bound to a prepared statement.
//
// Secrets are never stored: passwords as PBKDF2 hashes, tokens and browser sessions as SHA-256
// hashes of the token.
//
// One connection, used on the thread that opened it (the service keeps a few, each on a thread
// of its own: see DatabasePool). Every statement is bounded: PostgreSQL ends one that runs past
// the bound (statement_timeout; TCP keepalives notice a server gone from the network), SQLite
// waits for a lock held elsewhere no longer than that; either throws DatabaseUnavailable then.
//
// On PostgreSQL a broken connection is noticed by the statement that runs into it, or before it
// when the server ended it while it was idle. From then on every call throws DatabaseUnavailable
// at once, except that a call first asks the server whether it accepts connections again (each
// call while the server refuses at once, else once a second), and opens the connection again
// once it does.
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
    // What an account shows its owner (/me): never its password hash.
    struct Account {
        QString id;
        QString email;
        QString name;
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
        QString worker; // the service process running it, while it runs
    };

    enum class TokenKind { access, session };

    struct Options {
        int statementTimeoutMs = 5000; // the bound of one statement
        bool makeTables = true;        // false: another connection has made them
    };
    // "sqlite:<path>" or a "postgresql://user:password@host:port/database" address.
    // Throws DatabaseError when it cannot be opened or its tables cannot be made.
    explicit Database(const QString& address, Options options);
    explicit Database(const QString& address)
        : Database(address, Options{})
    {
    }
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The parts of a "postgresql://" address; nullopt for any other kind. Throws DatabaseError
    // when it names no database.
    struct PostgresAddress {
        QString host; // a name, an address or a socket folder
        int port = -1;
        QString user;
        QString password;
        QString database;
    };
    [[nodiscard]] static std::optional<PostgresAddress> postgresAddress(const QString& address);

    // The work the next statements belong to (none: they are bounded only by the statement
    // bound). A statement of work that was given up is not run; a commit or a write outside a
    // transaction is not begun once the work was given up, and a lock is not waited for once
    // the work's answer waits on it.
    void setWork(WorkBound* work) { m_work = work; }


    // A random secret shared by every service process on this database, made by the first.
    [[nodiscard]] QByteArray sharedSecret(const QString& name, const QByteArray& madeIfMissing);

    [[nodiscard]] std::optional<User> userByEmail(const QString& email);
    [[nodiscard]] std::optional<User> userById(const QString& id);
    void createUser(const User& user);
    void addCredits(const QString& userId, std::int64_t amount);
    // Takes `amount` credits when the balance holds them; false (and nothing taken) otherwise.
    [[nodiscard]] bool chargeCredits(const QString& userId, std::int64_t amount);

    void storeToken(const QString& hash, const QString& userId, TokenKind kind, std::int64_t expiresAt);
    // The account of an unexpired token of that kind, looked up by its hash.
    [[nodiscard]] std::optional<Account> tokenAccount(const QString& hash, TokenKind kind, std::int64_t now);
    // tokenAccount()'s statement, which PostgresReader runs too. Its values: the token's hash,
    // its kind's name and the time now, in that order; its rows: the account's columns (read by
    // accountFrom()), then the token's expiry. Numbered placeholders: libpq takes no others, and
    // Qt's drivers bind them in order as they bind "?".
    static constexpr char tokenAccountSql[] =
        "SELECT u.id, u.email, u.name, u.credits, u.plan, t.expires_at"
        " FROM tokens t JOIN users u ON u.id = t.user_id"
        " WHERE t.token_hash = $1 AND t.kind = $2 AND t.expires_at > $3";
    static constexpr int tokenExpiryColumn = 5;
    [[nodiscard]] static QString tokenKindName(TokenKind kind);
    // The account of one of tokenAccountSql's rows, each column read as text by `column(index)`.
    template <class Column>
    [[nodiscard]] static Account accountFrom(const Column& column)
    {
        return {column(0), column(1), column(2), column(3).toLongLong(), column(4)};
    }
    void deleteToken(const QString& hash);
    void deleteTokensOf(const QString& userId, TokenKind kind);

    void createJob(const Job& job);
    // The job only when it belongs to `userId`.
    [[nodiscard]] std::optional<Job> jobOf(const QString& jobId, const QString& userId);
    [[nodiscard]] std::optional<Job> job(const QString& jobId);
    // Moves an uploaded job to "queued" with its mode and charge; false when it was not "uploaded".
    [[nodiscard]] bool queueJob(const QString& jobId, const QString& mode, std::int64_t charged);
    // Charges `cost` credits and queues the user's uploaded job, in one transaction: either both
    // happen or neither does.
    struct Started {
        enum class Outcome { queued, noSuchJob, alreadyStarted, notEnoughCredits } outcome = Outcome::queued;
        std::int64_t credits = 0; // notEnoughCredits: the balance
        QString status;           // alreadyStarted: where the job is now
    };
    [[nodiscard]] Started startJob(const QString& jobId, const QString& userId, const QString& mode, std::int64_t cost);
    // Takes the oldest queued job for `worker` (a row lock that skips jobs another process is
    // taking, so each job is taken once) and marks it running until `leaseUntil`.
    [[nodiscard]] std::optional<Job> claimJob(const QString& worker, std::int64_t leaseUntil);
    // PostgreSQL: tells every process listening (PostgresReader) that a job was queued. Nothing
    // on SQLite.
    void announceJobQueued();
    // Puts the jobs `worker` holds as running back in the queue: it took them without knowing.
    // The jobs in `keep` stay: they ran, and their end is still to go in.
    void releaseClaims(const QString& worker, const QStringList& keep);
    // Moves the running jobs of `worker` on to `leaseUntil`.
    void renewLeases(const QString& worker, std::int64_t leaseUntil);
    // These change a job only while it runs, so a job that was given up cannot come back.
    void setJobStatus(const QString& jobId, const QString& status, double progress);
    void completeJob(const QString& jobId, const QByteArray& result);
    // Ends a queued or running job in "error" and gives its credits back, in one transaction;
    // nullopt when it had already ended.
    std::optional<Job> failJob(const QString& jobId, const QString& error);
    // Ends one running job whose lease ran out before `now` like failJob(): its process stopped.
    // nullopt when it is not such a job (any more), or another process is ending it.
    std::optional<Job> failAbandonedJob(const QString& jobId, std::int64_t now, const QString& error);
    struct Abandoned {
        QList<Job> ended;
        // Those whose end the database refused, each with why: they stay as they were.
        QList<std::pair<QString, QString>> refused;
    };
    // Ends every running job whose lease ran out before `now`, but for those in `skip`, each
    // through failAbandonedJob() in a transaction of its own: a job whose end is refused keeps
    // no other from ending. Several processes may look at once; each job is ended by one of
    // them. Throws DatabaseUnavailable when the database cannot be reached.
    [[nodiscard]] Abandoned failAbandonedJobs(std::int64_t now, const QString& error, const QStringList& skip = {});

    // The service processes alive on this database: each renews its own lease while it lives.
    void renewProcess(const QString& worker, std::int64_t leaseUntil);
    void forgetProcess(const QString& worker);
    // The processes whose lease lasts past `now`; the others are forgotten.
    [[nodiscard]] QStringList liveProcesses(std::int64_t now);

    // Failed sign-ins: each attempt counts once against every key (an e-mail address, a client
    // address), unless one of them already holds `limit` failures in the window.
    struct LimitKey {
        QString key;
        int limit = 0;
    };
    struct Counted {
        std::int64_t blockedForMs = 0; // > 0: refused, for that long; nothing counted
        QStringList rows;              // the failures counted, to take back on a success
    };
    [[nodiscard]] Counted countSignInFailure(const QList<LimitKey>& keys, std::int64_t nowMs, std::int64_t windowMs);
    void forgetSignInFailures(const QStringList& rows);
    void clearSignInFailures(const QString& key);
    void pruneSignInFailures(std::int64_t beforeMs);
    // Where accounts signed in from: a key remembered at `atMs`, and whether it was since `sinceMs`.
    void rememberSignIn(const QString& key, std::int64_t atMs);
    [[nodiscard]] bool isKnownSignIn(const QString& key, std::int64_t sinceMs);
    void pruneKnownSignIns(std::int64_t beforeMs);

    // Accounts created, counted like failed sign-ins (per client address), in a table of their own.
    [[nodiscard]] Counted countAccountCreation(const LimitKey& key, std::int64_t nowMs, std::int64_t windowMs);
    void forgetAccountCreations(const QStringList& rows);
    void pruneAccountCreations(std::int64_t beforeMs);

private:
    // `table` is one of the tallies' own names, never outside text.
    [[nodiscard]] Counted countIn(const QString& table, const QList<LimitKey>& keys, std::int64_t nowMs,
                                  std::int64_t windowMs);
    void forgetIn(const QString& table, const QStringList& rows);
    // Throws DatabaseUnavailable while the connection is down; once a second first tries to open
    // it again.
    void ensureAvailable();
    // Throws for a statement that failed: DatabaseUnavailable when the connection broke under it
    // or the statement ran past its bound.
    [[noreturn]] void failed(const char* what, const QSqlError& error);
    [[nodiscard]] bool connectionBroken() const;
    [[nodiscard]] bool pastBound(const QSqlError& error) const;
    // Throws DatabaseUnavailable when the work this connection runs was given up.
    void checkWork() const;
    // SQLite: waits for another connection's lock while the statement's bound lasts and the work
    // still waits for its answer.
    static int waitForLock(void* self, int attempt);
    void connectionLost(const QString& why);
    // PostgreSQL: whether transaction `xid`, whose commit lost its answer, went in; asks the
    // server once it answers again (false when it does not within a while).
    [[nodiscard]] bool committedAfterAll(qint64 xid);
    // Asks the server whether it accepts connections and opens the connection again if it does.
    void tryReopen();
    [[nodiscard]] bool reopenNow();
    // reopenNow(), noting whether the server refused at once.
    [[nodiscard]] bool reopenTimed();
    // PostgreSQL: the server ended the connection since its last statement.
    [[nodiscard]] bool closedWhileIdle() const;
    void forgetStatements();
    void prepareSession();
    // The connection options of every PostgreSQL connection: its time-outs and keepalives.
    [[nodiscard]] static QString connectOptions();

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
    // Runs `work` in one transaction; a throw rolls it back.
    template <class Work>
    auto inTransaction(Work work) -> decltype(work());
    [[nodiscard]] QList<Job> jobsFrom(QSqlQuery& query);
    // Ends the jobs `which` (an SQL condition on jobs, with its `values`) picks that can still
    // fail in "error", each with its charge given back; the jobs it ended.
    QList<Job> failAndRefund(const QString& which, const QVariantList& values, const QString& error);

    QString m_connection;
    QString m_address;
    Options m_options;
    bool m_postgres = false;
    bool m_unavailable = false;
    bool m_inTransaction = false;
    std::int64_t m_triedAtMs = 0; // while unavailable: when the server was last asked
    bool m_askAgainAtOnce = false; // it refused at once when last asked: the next call asks again
    WorkBound* m_work = nullptr;
    std::int64_t m_lockWaitFromMs = 0; // SQLite: when the statement began to wait for a lock
    QHash<QString, QSqlQuery> m_statements;
};
