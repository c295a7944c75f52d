#include "Database.h"
#include "DatabaseInternals.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcDatabase, "orelo.service.database")

using DatabaseInternals::firstText;

namespace {

QAtomicInteger<int> connectionCounter;

QtMessageHandler forwardMessages = nullptr;
QMutex noiseLock; // the message handler is the process's: one connection swaps it at a time
// Connections found broken and not open again: the first to break and the last to come back
// say so, not each of the service's connections.
std::atomic<int> connectionsDown{0};

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A statement that only reads: anything else outside a transaction goes in as it ends.
bool onlyReads(const QString& sql)
{
    return sql.startsWith(QLatin1String("SELECT ")) && !sql.startsWith(QLatin1String("SELECT pg_"));
}

void dropFreeStatementNoise(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!text.startsWith(QLatin1String("Unable to free statement")))
        forwardMessages(type, context, text);
}

} // namespace

Database::Database(const QString& address, Options options)
    : m_connection(QStringLiteral("orelo-service-") + QString::number(connectionCounter.fetchAndAddOrdered(1)))
    , m_address(address)
    , m_options(options)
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
        db.setConnectOptions(connectOptions());
    } else {
        throw DatabaseError("unknown database address (use sqlite:<file> or postgresql://…)");
    }
    if (!db.isValid())
        throw DatabaseError("the Qt SQL driver for this database is not installed");
    if (!db.open())
        throw DatabaseError(("cannot open the database: " + db.lastError().text()).toStdString());
    m_postgres = db.driverName() == QLatin1String("QPSQL");
    prepareSession();
    if (m_options.makeTables)
        createTables();
}

QString Database::connectOptions()
{
    // Opening waits a few seconds at most; a server gone from the network is noticed by the
    // keepalives within about ten seconds, and data it never acknowledges within as long.
    return QStringLiteral("connect_timeout=5;keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
                          "tcp_user_timeout=10000");
}

void Database::prepareSession()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString bound = QString::number(std::max(1, m_options.statementTimeoutMs));
    QSqlQuery session(db);
    if (m_postgres) {
        // "already exists, skipping" and the like are no news.
        session.exec(QStringLiteral("SET client_min_messages TO WARNING"));
        session.exec(QStringLiteral("SET statement_timeout = ") + bound);
    } else {
        for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
            session.exec(QString::fromLatin1(statement));
        // A lock another program holds is waited for here, not by SQLite's own time-out: the
        // wait also ends as soon as the work it belongs to has been answered.
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            if (sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData()))
                sqlite3_busy_handler(connection, &Database::waitForLock, this);
        } else {
            session.exec(QStringLiteral("PRAGMA busy_timeout=") + bound);
        }
    }
}

void Database::ensureAvailable()
{
    if (!m_unavailable) {
        if (!m_postgres || m_inTransaction || !closedWhileIdle())
            return;
        // The server ended the connection while nothing ran on it (it restarted): opened again
        // at once when the server takes it, and the request goes on as if nothing happened.
        forgetStatements();
        QSqlDatabase::database(m_connection, false).close();
        if (reopenTimed())
            return;
        connectionLost(QStringLiteral("the server closed the connection"));
    } else if (m_askAgainAtOnce || QDateTime::currentMSecsSinceEpoch() - m_triedAtMs >= 1000) {
        tryReopen();
    }
    if (m_unavailable)
        throw DatabaseUnavailable("the database cannot be reached");
}

bool Database::closedWhileIdle() const
{
    const QVariant handle = QSqlDatabase::database(m_connection, false).driver()->handle();
    if (!handle.isValid() || !handle.constData())
        return true;
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return true;
    pollfd watched{PQsocket(connection), POLLIN, 0};
    if (watched.fd < 0)
        return true;
    if (::poll(&watched, 1, 0) <= 0)
        return false; // nothing arrived since the last statement: open as far as can be told
    // Something came while no statement ran: almost always the server's goodbye (the error that
    // ends the session), whose end of stream libpq sees only on a later read, perhaps after the
    // next statement went out. Taken as the end: at worst a connection is opened again for a
    // notice.
    return true;
}

void Database::forgetStatements()
{
    // The statements died with the old connection on the server; the driver, freeing each on
    // the closed one, would say so once per statement.
    const QMutexLocker quiet(&noiseLock);
    forwardMessages = qInstallMessageHandler(dropFreeStatementNoise);
    m_statements.clear();
    qInstallMessageHandler(forwardMessages);
}

bool Database::connectionBroken() const
{
    if (!m_postgres)
        return false;
    const QVariant handle = QSqlDatabase::database(m_connection, false).driver()->handle();
    // The driver names the handle's type by the struct, not its typedef.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return true;
    const auto* connection = *static_cast<PGconn* const*>(handle.constData());
    return !connection || PQstatus(connection) != CONNECTION_OK;
}

bool Database::pastBound(const QSqlError& error) const
{
    const QString code = error.nativeErrorCode();
    if (m_postgres) // query_canceled (statement_timeout), lock_not_available
        return code == QLatin1String("57014") || code == QLatin1String("55P03");
    // SQLITE_BUSY, SQLITE_LOCKED (or one of their extended codes): another connection or
    // program held its lock past the bound.
    bool isNumber = false;
    const int primary = code.toInt(&isNumber) & 0xff;
    return isNumber && (primary == 5 || primary == 6);
}

int Database::waitForLock(void* self, int attempt)
{
    auto* database = static_cast<Database*>(self);
    const std::int64_t now = steadyMs();
    if (attempt == 0)
        database->m_lockWaitFromMs = now;
    if (const WorkBound* work = database->m_work; work && (work->givenUp() || (work->overdue.load() && !work->wentIn())))
        return 0;
    const std::int64_t left = database->m_options.statementTimeoutMs - (now - database->m_lockWaitFromMs);
    if (left <= 0)
        return 0;
    // Short naps: a wait whose work was answered ends within a few milliseconds.
    static constexpr int naps[] = {1, 2, 5, 10};
    const int nap = attempt < int(std::size(naps)) ? naps[attempt] : 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(nap, left)));
    return 1;
}

void Database::checkWork() const
{
    if (m_work && m_work->givenUp())
        throw DatabaseUnavailable("the work was given up at its bound");
}

void Database::failed(const char* what, const QSqlError& error)
{
    const QString why = error.text();
    const std::string message = std::string(what) + ": " + why.toStdString();
    if (connectionBroken()) {
        connectionLost(why);
        throw DatabaseUnavailable(message);
    }
    if (pastBound(error)) {
        qCWarning(lcDatabase).noquote() << "a statement ran past its bound:" << why.simplified();
        throw DatabaseUnavailable(message);
    }
    throw DatabaseError(message);
}

void Database::connectionLost(const QString& why)
{
    if (m_unavailable)
        return;
    m_unavailable = true;
    m_triedAtMs = QDateTime::currentMSecsSinceEpoch();
    const QString reason = why.simplified();
    if (connectionsDown.fetch_add(1) == 0)
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("lost the database connection (%1); requests are answered 503 until it is back")
                   .arg(reason.isEmpty() ? QStringLiteral("it was closed") : reason);
    forgetStatements();
    QSqlDatabase::database(m_connection, false).close();
}

void Database::tryReopen()
{
    m_triedAtMs = QDateTime::currentMSecsSinceEpoch();
    if (!reopenTimed())
        return;
    m_unavailable = false;
    if (connectionsDown.fetch_sub(1) == 1)
        qCInfo(lcDatabase) << "the database connection is back";
}

bool Database::reopenTimed()
{
    const std::int64_t started = steadyMs();
    const bool opened = reopenNow();
    // A server that refused at once (down, or still starting) costs the next statement little to
    // ask again, and is then answered as soon as it is back; one that kept the question waiting
    // (gone from the network) is asked a second later at the soonest.
    m_askAgainAtOnce = !opened && steadyMs() - started < 100;
    return opened;
}

bool Database::reopenNow()
{
    const auto address = postgresAddress(m_address);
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
    // Asked before opening: a server that is still starting refuses at once, without a warning.
    if (PQpingParams(keyTexts.data(), valueTexts.data(), 0) != PQPING_OK)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (!db.open()) {
        qCWarning(lcDatabase).noquote() << "cannot open the database again yet:" << db.lastError().text().simplified();
        return false;
    }
    prepareSession();
    return true;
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
    if (m_unavailable)
        connectionsDown.fetch_sub(1);
    forgetStatements();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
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
        QStringLiteral("CREATE TABLE IF NOT EXISTS known_sign_ins ("
                       " limit_key VARCHAR(400) PRIMARY KEY,"
                       " at_ms BIGINT NOT NULL)"),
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
    // Every process that keeps verified tokens in memory hears when an account or a token
    // changes, whoever changes it (another process, a job's refund, a hand in the database).
    if (m_postgres) {
        const QStringList noting{
            QStringLiteral("CREATE OR REPLACE FUNCTION orelo_account_changed() RETURNS trigger LANGUAGE plpgsql AS $$"
                           " BEGIN"
                           " IF TG_TABLE_NAME = 'users' THEN PERFORM pg_notify('orelo_accounts_changed', OLD.id);"
                           " ELSE PERFORM pg_notify('orelo_accounts_changed', OLD.user_id);"
                           " END IF;"
                           " RETURN NULL;"
                           " END $$"),
            QStringLiteral("CREATE OR REPLACE TRIGGER orelo_users_changed AFTER UPDATE OR DELETE ON users"
                           " FOR EACH ROW EXECUTE FUNCTION orelo_account_changed()"),
            QStringLiteral("CREATE OR REPLACE TRIGGER orelo_tokens_changed AFTER UPDATE OR DELETE ON tokens"
                           " FOR EACH ROW EXECUTE FUNCTION orelo_account_changed()"),
            // TRUNCATE fires no row's trigger: it notes every account at once (an empty note).
            QStringLiteral("CREATE OR REPLACE FUNCTION orelo_accounts_emptied() RETURNS trigger LANGUAGE plpgsql AS $$"
                           " BEGIN PERFORM pg_notify('orelo_accounts_changed', ''); RETURN NULL; END $$"),
            QStringLiteral("CREATE OR REPLACE TRIGGER orelo_users_emptied AFTER TRUNCATE ON users"
                           " FOR EACH STATEMENT EXECUTE FUNCTION orelo_accounts_emptied()"),
            QStringLiteral("CREATE OR REPLACE TRIGGER orelo_tokens_emptied AFTER TRUNCATE ON tokens"
                           " FOR EACH STATEMENT EXECUTE FUNCTION orelo_accounts_emptied()"),
        };
        for (const QString& sql : noting) {
            if (!query.exec(sql)) {
                const QString why = query.lastError().text();
                unlock();
                throw DatabaseError(("cannot create the tables: " + why).toStdString());
            }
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

bool Database::committedAfterAll(qint64 xid)
{
    // As long as a client waits at most; the server may be restarting.
    const std::int64_t until = steadyMs() + 30000;
    for (;;) {
        if (m_unavailable && QDateTime::currentMSecsSinceEpoch() - m_triedAtMs >= 1000)
            tryReopen();
        if (!m_unavailable) {
            QSqlQuery query(QSqlDatabase::database(m_connection, false));
            query.prepare(QStringLiteral("SELECT txid_status(?)"));
            query.bindValue(0, xid);
            if (query.exec() && query.next()) {
                // Still in progress: the old connection's server process has not ended it yet.
                const QString status = query.value(0).toString();
                if (status != QLatin1String("in progress"))
                    return status == QLatin1String("committed");
            } else if (connectionBroken()) {
                connectionLost(query.lastError().text());
            }
        }
        if (steadyMs() >= until) {
            qCWarning(lcDatabase) << "whether a transaction went in is not known: the database did not answer again";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

QByteArray Database::sharedSecret(const QString& name, const QByteArray& madeIfMissing)
{
    const QString sql = m_postgres
        ? QStringLiteral("INSERT INTO secrets (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING")
        : QStringLiteral("INSERT OR IGNORE INTO secrets (name, value) VALUES (?, ?)");
    change(sql, {name, QString::fromLatin1(madeIfMissing.toBase64())});
    const auto value = first(QStringLiteral("SELECT value FROM secrets WHERE name = ?"), {name}, &firstText);
    if (!value)
        throw DatabaseError("the shared secret is missing");
    return QByteArray::fromBase64(value->toLatin1());
}

QSqlQuery& Database::prepared(const QString& sql)
{
    checkWork();
    ensureAvailable();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (!query.prepare(sql))
            failed("cannot prepare a statement", query.lastError());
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
    // A write outside a transaction goes in as it ends: not begun once the work was answered,
    // and the answer waits for it once begun.
    const bool final = m_work && !m_inTransaction && !onlyReads(sql);
    if (final && !m_work->enterFinal())
        throw DatabaseUnavailable("the work was given up at its bound");
    const bool ran = query.exec();
    if (final)
        m_work->leaveFinal(ran);
    if (!ran)
        failed("statement failed", query.lastError());
    return query;
}

int Database::change(const QString& sql, const QVariantList& values)
{
    QSqlQuery& query = run(sql, values);
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}
