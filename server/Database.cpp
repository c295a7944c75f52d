#include "Database.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>

#include <algorithm>
#include <type_traits>
#include <vector>

Q_LOGGING_CATEGORY(lcDatabase, "orelo.service.database")

namespace {

QAtomicInteger<int> connectionCounter;

QString kindName(Database::TokenKind kind)
{
    return kind == Database::TokenKind::access ? QStringLiteral("access") : QStringLiteral("session");
}

QString tokenUserId(const QSqlQuery& query)
{
    return query.value(0).toString();
}

std::int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

const QString jobColumns = QStringLiteral(
    "id, user_id, status, progress, mode, file_name, file_path, result, error, charged, worker");
// A job is running (and may be held by a process) in these states.
const QString runningStates = QStringLiteral("('transcribing', 'analyzing')");
const QString userColumns = QStringLiteral("id, email, name, password_hash, credits, plan");
// The tallies counted per key in a time window.
const QString signInFailuresTable = QStringLiteral("sign_in_failures");
const QString accountsCreatedTable = QStringLiteral("accounts_created");

QtMessageHandler forwardMessages = nullptr;

void dropFreeStatementNoise(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!text.startsWith(QLatin1String("Unable to free statement")))
        forwardMessages(type, context, text);
}

} // namespace

Database::Database(const QString& address)
    : m_connection(QStringLiteral("orelo-service-") + QString::number(connectionCounter.fetchAndAddOrdered(1)))
    , m_address(address)
{
    QSqlDatabase db;
    if (address.startsWith(QLatin1String("sqlite:"))) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(address.mid(7));
    } else if (const auto postgres = postgresAddress(address)) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(postgres->host);
        if (postgres->port > 0)
            db.setPort(postgres->port);
        db.setUserName(postgres->user);
        db.setPassword(postgres->password);
        db.setDatabaseName(postgres->database);
        // Opening it again after a break happens on the service's thread: not for long.
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    } else {
        throw DatabaseError("unknown database address (use sqlite:<file> or postgresql://…)");
    }
    if (!db.isValid())
        throw DatabaseError("the Qt SQL driver for this database is not installed");
    if (!db.open())
        throw DatabaseError(("cannot open the database: " + db.lastError().text()).toStdString());
    m_postgres = db.driverName() == QLatin1String("QPSQL");
    prepareSession();
    createTables();
    if (m_postgres) {
        m_retry = std::make_unique<QTimer>();
        m_retry->setInterval(std::chrono::seconds(1));
        QObject::connect(m_retry.get(), &QTimer::timeout, m_retry.get(), [this] { probe(); });
    }
}

void Database::prepareSession()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (m_postgres) {
        // "already exists, skipping" and the like are no news.
        QSqlQuery quiet(db);
        quiet.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    } else {
        QSqlQuery pragma(db);
        for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                      "PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=5000"})
            pragma.exec(QString::fromLatin1(statement));
    }
}

void Database::ensureAvailable() const
{
    if (m_unavailable)
        throw DatabaseUnavailable("the database cannot be reached");
}

bool Database::connectionBroken() const
{
    if (!m_postgres)
        return false;
    const QVariant handle = QSqlDatabase::database(m_connection, false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return true;
    const auto* connection = *static_cast<PGconn* const*>(handle.constData());
    return !connection || PQstatus(connection) != CONNECTION_OK;
}

void Database::failed(const char* what, const QString& why)
{
    const std::string message = std::string(what) + ": " + why.toStdString();
    if (connectionBroken()) {
        connectionLost(why);
        throw DatabaseUnavailable(message);
    }
    throw DatabaseError(message);
}

void Database::connectionLost(const QString& why)
{
    if (m_unavailable)
        return;
    m_unavailable = true;
    const QString reason = why.simplified();
    qCWarning(lcDatabase).noquote()
        << QStringLiteral("lost the database connection (%1); requests are answered 503 until it is back")
               .arg(reason.isEmpty() ? QStringLiteral("it was closed") : reason);
    // Closed at once: the driver's notifier on its socket goes with it. The prepared statements
    // go at the reopen, when no caller can still hold one.
    QSqlDatabase::database(m_connection, false).close();
    m_retry->start();
    probe();
}

void Database::probe()
{
    if (m_probing || !m_unavailable)
        return;
    m_probing = true;
    const auto address = postgresAddress(m_address);
    // The timer lives as long as this object: the answer is taken only while it does.
    QPointer<QTimer> alive(m_retry.get());
    // PQping waits on the network (up to its connect time-out): never on the service's thread.
    QThreadPool::globalInstance()->start([this, address, alive] {
        QList<QByteArray> keys;
        QList<QByteArray> values;
        const auto add = [&](const char* key, const QString& value) {
            if (!value.isEmpty()) {
                keys.append(key);
                values.append(value.toUtf8());
            }
        };
        add("host", address->host);
        add("port", address->port > 0 ? QString::number(address->port) : QString());
        add("user", address->user);
        add("password", address->password);
        add("dbname", address->database);
        add("connect_timeout", QStringLiteral("5"));
        std::vector<const char*> keyTexts;
        std::vector<const char*> valueTexts;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            keyTexts.push_back(keys.at(i).constData());
            valueTexts.push_back(values.at(i).constData());
        }
        keyTexts.push_back(nullptr);
        valueTexts.push_back(nullptr);
        const bool accepts = PQpingParams(keyTexts.data(), valueTexts.data(), 0) == PQPING_OK;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, accepts] {
                if (!alive)
                    return;
                m_probing = false;
                if (accepts && m_unavailable)
                    reopen();
            },
            Qt::QueuedConnection);
    });
}

void Database::reopen()
{
    {
        // The statements died with the old connection on the server; the driver, freeing each
        // on the closed one, would say so once per statement.
        forwardMessages = qInstallMessageHandler(dropFreeStatementNoise);
        m_statements.clear();
        qInstallMessageHandler(forwardMessages);
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (!db.open()) {
        qCWarning(lcDatabase).noquote() << "cannot open the database again yet:" << db.lastError().text().simplified();
        return;
    }
    prepareSession();
    for (const QString& channel : std::as_const(m_channels))
        db.driver()->subscribeToNotification(channel);
    m_unavailable = false;
    m_retry->stop();
    qCInfo(lcDatabase) << "the database connection is back";
}

std::optional<Database::PostgresAddress> Database::postgresAddress(const QString& address)
{
    if (!address.startsWith(QLatin1String("postgresql://")) && !address.startsWith(QLatin1String("postgres://")))
        return std::nullopt;
    const QUrl url(address);
    if (!url.isValid() || url.path().size() < 2)
        throw DatabaseError("the PostgreSQL address needs a database name: postgresql://user@host:port/name");
    const QUrlQuery query(url);
    PostgresAddress out;
    // A socket folder may come as ?host=/path, as libpq's own addresses allow.
    out.host = query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host")) : url.host();
    out.port = url.port();
    out.user = url.userName(QUrl::FullyDecoded);
    out.password = url.password(QUrl::FullyDecoded);
    out.database = url.path(QUrl::FullyDecoded).mid(1);
    return out;
}

Database::~Database()
{
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString Database::driverName() const
{
    return QSqlDatabase::database(m_connection, false).driverName();
}

void Database::createTables()
{
    const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                       " id VARCHAR(64) PRIMARY KEY,"
                       " email VARCHAR(320) NOT NULL UNIQUE,"
                       " name VARCHAR(200) NOT NULL,"
                       " password_hash VARCHAR(200) NOT NULL,"
                       " credits BIGINT NOT NULL,"
                       " plan VARCHAR(40) NOT NULL,"
                       " created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tokens ("
                       " token_hash VARCHAR(64) PRIMARY KEY,"
                       " user_id VARCHAR(64) NOT NULL REFERENCES users(id),"
                       " kind VARCHAR(16) NOT NULL,"
                       " created_at BIGINT NOT NULL,"
                       " expires_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS jobs ("
                       " id VARCHAR(64) PRIMARY KEY,"
                       " user_id VARCHAR(64) NOT NULL REFERENCES users(id),"
                       " status VARCHAR(20) NOT NULL,"
                       " progress DOUBLE PRECISION NOT NULL,"
                       " mode VARCHAR(40) NOT NULL,"
                       " file_name VARCHAR(300) NOT NULL,"
                       " file_path TEXT NOT NULL,"
                       " result TEXT,"
                       " error TEXT,"
                       " charged BIGINT NOT NULL,"
                       " created_at BIGINT NOT NULL,"
                       " updated_at BIGINT NOT NULL,"
                       " worker VARCHAR(64),"
                       " lease_until BIGINT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_user ON jobs(user_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_status ON jobs(status, created_at)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sign_in_failures ("
                       " id VARCHAR(40) PRIMARY KEY,"
                       " limit_key VARCHAR(400) NOT NULL,"
                       " at_ms BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sign_in_failures_key ON sign_in_failures(limit_key, at_ms)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sign_in_failures_at ON sign_in_failures(at_ms)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS accounts_created ("
                       " id VARCHAR(40) PRIMARY KEY,"
                       " limit_key VARCHAR(400) NOT NULL,"
                       " at_ms BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS accounts_created_key ON accounts_created(limit_key, at_ms)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS accounts_created_at ON accounts_created(at_ms)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS workers ("
                       " id VARCHAR(64) PRIMARY KEY,"
                       " lease_until BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS secrets ("
                       " name VARCHAR(64) PRIMARY KEY,"
                       " value VARCHAR(200) NOT NULL)"),
    };
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Several processes may start at once on a fresh PostgreSQL database: one makes the tables
    // while the others wait.
    if (m_postgres && !query.exec(QStringLiteral("SELECT pg_advisory_lock(7311042)")))
        throw DatabaseError(("cannot create the tables: " + query.lastError().text()).toStdString());
    const auto unlock = [&] {
        if (m_postgres)
            query.exec(QStringLiteral("SELECT pg_advisory_unlock(7311042)"));
    };
    for (const QString& sql : statements) {
        if (!query.exec(sql)) {
            const QString why = query.lastError().text();
            unlock();
            throw DatabaseError(("cannot create the tables: " + why).toStdString());
        }
    }
    // Tables made by an earlier version lack the columns that hold a running job's process.
    const QSqlRecord jobs = db.record(QStringLiteral("jobs"));
    for (const char* column : {"worker VARCHAR(64)", "lease_until BIGINT"}) {
        const QString definition = QString::fromLatin1(column);
        if (jobs.indexOf(definition.section(QLatin1Char(' '), 0, 0)) >= 0)
            continue;
        if (!query.exec(QStringLiteral("ALTER TABLE jobs ADD COLUMN ") + definition)) {
            const QString why = query.lastError().text();
            unlock();
            throw DatabaseError(("cannot update the tables: " + why).toStdString());
        }
    }
    unlock();
}

template <class Work>
auto Database::inTransaction(Work work) -> decltype(work())
{
    ensureAvailable();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        failed("cannot begin a transaction", db.lastError().text());
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            if (!db.commit())
                failed("cannot commit", db.lastError().text());
        } else {
            auto out = work();
            if (!db.commit())
                failed("cannot commit", db.lastError().text());
            return out;
        }
    } catch (...) {
        // Nothing to roll back on a connection that broke: the server did that.
        if (!m_unavailable)
            db.rollback();
        throw;
    }
}

QByteArray Database::sharedSecret(const QString& name, const QByteArray& madeIfMissing)
{
    const QString sql = m_postgres
        ? QStringLiteral("INSERT INTO secrets (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING")
        : QStringLiteral("INSERT OR IGNORE INTO secrets (name, value) VALUES (?, ?)");
    change(sql, {name, QString::fromLatin1(madeIfMissing.toBase64())});
    const auto value = first(QStringLiteral("SELECT value FROM secrets WHERE name = ?"), {name}, &tokenUserId);
    if (!value)
        throw DatabaseError("the shared secret is missing");
    return QByteArray::fromBase64(value->toLatin1());
}

QSqlQuery& Database::prepared(const QString& sql)
{
    ensureAvailable();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (!query.prepare(sql))
            failed("cannot prepare a statement", query.lastError().text());
        it = m_statements.insert(sql, query);
    }
    return *it;
}

QSqlQuery& Database::run(const QString& sql, const QVariantList& values)
{
    QSqlQuery& query = prepared(sql);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        const bool nullText = value.metaType() == QMetaType::fromType<QString>() && value.toString().isNull();
        query.bindValue(static_cast<int>(i), nullText ? QVariant(QStringLiteral("")) : value);
    }
    if (!query.exec())
        failed("statement failed", query.lastError().text());
    return query;
}

int Database::change(const QString& sql, const QVariantList& values)
{
    QSqlQuery& query = run(sql, values);
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

template <class Record>
std::optional<Record> Database::first(const QString& sql, const QVariantList& values, Record (*from)(const QSqlQuery&))
{
    QSqlQuery& query = run(sql, values);
    std::optional<Record> out;
    if (query.next())
        out = from(query);
    query.finish();
    return out;
}

Database::User Database::userFrom(const QSqlQuery& q)
{
    return User{q.value(0).toString(), q.value(1).toString(),      q.value(2).toString(),
                q.value(3).toString(), q.value(4).toLongLong(), q.value(5).toString()};
}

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

std::optional<Database::User> Database::userByEmail(const QString& email)
{
    return first(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE email = ?"), {email},
                 &userFrom);
}

std::optional<Database::User> Database::userById(const QString& id)
{
    return first(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE id = ?"), {id}, &userFrom);
}

void Database::createUser(const User& user)
{
    change(QStringLiteral(
               "INSERT INTO users (id, email, name, password_hash, credits, plan, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
           {user.id, user.email, user.name, user.passwordHash, qint64(user.credits), user.plan, qint64(nowSeconds())});
}

void Database::addCredits(const QString& userId, std::int64_t amount)
{
    change(QStringLiteral("UPDATE users SET credits = credits + ? WHERE id = ?"), {qint64(amount), userId});
}

bool Database::chargeCredits(const QString& userId, std::int64_t amount)
{
    // One statement: two requests at once can never both spend the same credit.
    return change(QStringLiteral("UPDATE users SET credits = credits - ? WHERE id = ? AND credits >= ?"),
                  {qint64(amount), userId, qint64(amount)})
        == 1;
}

void Database::storeToken(const QString& hash, const QString& userId, TokenKind kind, std::int64_t expiresAt)
{
    change(QStringLiteral("INSERT INTO tokens (token_hash, user_id, kind, created_at, expires_at) VALUES (?, ?, ?, ?, ?)"),
           {hash, userId, kindName(kind), qint64(nowSeconds()), qint64(expiresAt)});
}

std::optional<QString> Database::tokenUser(const QString& hash, TokenKind kind, std::int64_t now)
{
    return first(QStringLiteral("SELECT user_id FROM tokens WHERE token_hash = ? AND kind = ? AND expires_at > ?"),
                 {hash, kindName(kind), qint64(now)}, &tokenUserId);
}

std::optional<Database::User> Database::tokenUserRecord(const QString& hash, TokenKind kind, std::int64_t now)
{
    return first(QStringLiteral("SELECT u.id, u.email, u.name, u.password_hash, u.credits, u.plan"
                                " FROM tokens t JOIN users u ON u.id = t.user_id"
                                " WHERE t.token_hash = ? AND t.kind = ? AND t.expires_at > ?"),
                 {hash, kindName(kind), qint64(now)}, &userFrom);
}

void Database::deleteToken(const QString& hash)
{
    change(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"), {hash});
}

void Database::deleteTokensOf(const QString& userId, TokenKind kind)
{
    change(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND kind = ?"), {userId, kindName(kind)});
}

void Database::createJob(const Job& job)
{
    const qint64 now = nowSeconds();
    change(QStringLiteral("INSERT INTO jobs (id, user_id, status, progress, mode, file_name, file_path, result, error,"
                          " charged, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?)"),
           {job.id, job.userId, job.status, job.progress, job.mode, job.fileName, job.filePath, qint64(job.charged), now,
            now});
}

std::optional<Database::Job> Database::jobOf(const QString& jobId, const QString& userId)
{
    return first(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ? AND user_id = ?"),
                 {jobId, userId}, &jobFrom);
}

std::optional<Database::Job> Database::job(const QString& jobId)
{
    return first(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ?"), {jobId}, &jobFrom);
}

bool Database::queueJob(const QString& jobId, const QString& mode, std::int64_t charged)
{
    return change(QStringLiteral("UPDATE jobs SET status = 'queued', mode = ?, charged = ?, updated_at = ?"
                                 " WHERE id = ? AND status = 'uploaded'"),
                  {mode, qint64(charged), qint64(nowSeconds()), jobId})
        == 1;
}

std::optional<Database::Job> Database::claimJob(const QString& worker, std::int64_t leaseUntil)
{
    // SQLite serves one process, and its writes are serialised anyway; PostgreSQL skips rows
    // that another process has locked for its own claim.
    const QString pick = m_postgres
        ? QStringLiteral("SELECT id FROM jobs WHERE status = 'queued' ORDER BY created_at, id LIMIT 1 FOR UPDATE SKIP LOCKED")
        : QStringLiteral("SELECT id FROM jobs WHERE status = 'queued' ORDER BY created_at, id LIMIT 1");
    return first(QStringLiteral("UPDATE jobs SET status = 'transcribing', progress = 0.05, worker = ?, lease_until = ?,"
                                " updated_at = ? WHERE id = (")
                     + pick + QStringLiteral(") AND status = 'queued' RETURNING ") + jobColumns,
                 {worker, qint64(leaseUntil), qint64(nowSeconds())}, &jobFrom);
}

void Database::announceJobQueued()
{
    if (m_postgres)
        change(QStringLiteral("SELECT pg_notify('orelo_jobs_queued', '')"), {});
}

void Database::watchJobsQueued(QObject* receiver, std::function<void()> onQueued)
{
    if (!m_postgres)
        return;
    QSqlDriver* driver = QSqlDatabase::database(m_connection, false).driver();
    if (!driver->subscribeToNotification(QStringLiteral("orelo_jobs_queued")))
        return; // the regular look finds the jobs all the same
    // The driver stays the same across a reopen: only the subscription is made again.
    m_channels.append(QStringLiteral("orelo_jobs_queued"));
    QObject::connect(driver, &QSqlDriver::notification, receiver,
                     [onQueued = std::move(onQueued)](const QString& name, QSqlDriver::NotificationSource, const QVariant&) {
                         if (name == QLatin1String("orelo_jobs_queued"))
                             onQueued();
                     });
}

void Database::renewLeases(const QString& worker, std::int64_t leaseUntil)
{
    change(QStringLiteral("UPDATE jobs SET lease_until = ? WHERE worker = ? AND status IN ") + runningStates,
           {qint64(leaseUntil), worker});
}

void Database::setJobStatus(const QString& jobId, const QString& status, double progress)
{
    change(QStringLiteral("UPDATE jobs SET status = ?, progress = ?, updated_at = ? WHERE id = ? AND status IN ")
               + runningStates,
           {status, progress, qint64(nowSeconds()), jobId});
}

void Database::completeJob(const QString& jobId, const QByteArray& result)
{
    change(QStringLiteral("UPDATE jobs SET status = 'complete', progress = 1.0, result = ?, updated_at = ?,"
                          " lease_until = NULL WHERE id = ? AND status IN ")
               + runningStates,
           {result.isNull() ? QVariant() : QVariant(QString::fromUtf8(result)), qint64(nowSeconds()), jobId});
}

std::optional<Database::Job> Database::failAndRefund(const QString& sql, const QVariantList& values)
{
    QSqlQuery& query = run(sql, values);
    QList<Job> ended = jobsFrom(query);
    for (const Job& job : ended) {
        if (job.charged > 0)
            addCredits(job.userId, job.charged);
    }
    if (ended.isEmpty())
        return std::nullopt;
    return ended.first();
}

std::optional<Database::Job> Database::failJob(const QString& jobId, const QString& error)
{
    return inTransaction([&] {
        return failAndRefund(QStringLiteral("UPDATE jobs SET status = 'error', error = ?, updated_at = ?, lease_until = NULL"
                                            " WHERE id = ? AND status IN ('queued', 'transcribing', 'analyzing')"
                                            " RETURNING ")
                                 + jobColumns,
                             {error, qint64(nowSeconds()), jobId});
    });
}

QList<Database::Job> Database::failAbandonedJobs(std::int64_t now, const QString& error)
{
    const QString pick = QStringLiteral("SELECT id FROM jobs WHERE status IN ") + runningStates
        + QStringLiteral(" AND (lease_until IS NULL OR lease_until < ?)")
        + (m_postgres ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString());
    return inTransaction([&] {
        QSqlQuery& query = run(QStringLiteral("UPDATE jobs SET status = 'error', error = ?, updated_at = ?, lease_until = NULL"
                                              " WHERE id IN (")
                                   + pick + QStringLiteral(") AND status IN ") + runningStates
                                   + QStringLiteral(" RETURNING ") + jobColumns,
                               {error, qint64(nowSeconds()), qint64(now)});
        const QList<Job> ended = jobsFrom(query);
        for (const Job& job : ended) {
            if (job.charged > 0)
                addCredits(job.userId, job.charged);
        }
        return ended;
    });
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
    change(QStringLiteral("DELETE FROM workers WHERE lease_until < ?"), {qint64(now)});
    QSqlQuery& query = run(QStringLiteral("SELECT id FROM workers"), {});
    QStringList out;
    while (query.next())
        out.append(query.value(0).toString());
    query.finish();
    return out;
}

Database::Counted Database::countIn(const QString& table, const QList<LimitKey>& keys, std::int64_t nowMs,
                                    std::int64_t windowMs)
{
    QList<LimitKey> ordered = keys;
    std::sort(ordered.begin(), ordered.end(), [](const LimitKey& a, const LimitKey& b) { return a.key < b.key; });
    return inTransaction([&] {
        Counted out;
        // Attempts on the same key from several processes wait for each other here, so none
        // slips past the limit; keys are locked in one order, so two attempts cannot deadlock.
        if (m_postgres) {
            for (const LimitKey& k : ordered) {
                QSqlQuery& lock = run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"), {k.key});
                lock.finish();
            }
        }
        for (const LimitKey& k : ordered) {
            if (k.limit <= 0)
                continue;
            // The limit-th newest entry in the window: while there is one, the key is refused
            // until it leaves the window.
            QSqlQuery& q = run(QStringLiteral("SELECT at_ms FROM ") + table
                                   + QStringLiteral(" WHERE limit_key = ? AND at_ms > ? ORDER BY at_ms DESC LIMIT 1 OFFSET ?"),
                               {k.key, qint64(nowMs - windowMs), k.limit - 1});
            if (q.next())
                out.blockedForMs = std::max<std::int64_t>(out.blockedForMs,
                                                          std::max<std::int64_t>(1, q.value(0).toLongLong() + windowMs - nowMs));
            q.finish();
        }
        if (out.blockedForMs > 0)
            return out;
        for (const LimitKey& k : ordered) {
            const QString row = QUuid::createUuid().toString(QUuid::WithoutBraces);
            change(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (id, limit_key, at_ms) VALUES (?, ?, ?)"),
                   {row, k.key, qint64(nowMs)});
            out.rows.append(row);
        }
        return out;
    });
}

void Database::forgetIn(const QString& table, const QStringList& rows)
{
    for (const QString& row : rows)
        change(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE id = ?"), {row});
}

Database::Counted Database::countSignInFailure(const QList<LimitKey>& keys, std::int64_t nowMs, std::int64_t windowMs)
{
    return countIn(signInFailuresTable, keys, nowMs, windowMs);
}

void Database::forgetSignInFailures(const QStringList& rows)
{
    forgetIn(signInFailuresTable, rows);
}

void Database::clearSignInFailures(const QString& key)
{
    change(QStringLiteral("DELETE FROM sign_in_failures WHERE limit_key = ?"), {key});
}

void Database::pruneSignInFailures(std::int64_t beforeMs)
{
    change(QStringLiteral("DELETE FROM sign_in_failures WHERE at_ms <= ?"), {qint64(beforeMs)});
}

Database::Counted Database::countAccountCreation(const LimitKey& key, std::int64_t nowMs, std::int64_t windowMs)
{
    return countIn(accountsCreatedTable, {key}, nowMs, windowMs);
}

void Database::forgetAccountCreations(const QStringList& rows)
{
    forgetIn(accountsCreatedTable, rows);
}

void Database::pruneAccountCreations(std::int64_t beforeMs)
{
    change(QStringLiteral("DELETE FROM accounts_created WHERE at_ms <= ?"), {qint64(beforeMs)});
}
