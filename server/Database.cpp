#include "Database.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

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
    "id, user_id, status, progress, mode, file_name, file_path, result, error, charged");
const QString userColumns = QStringLiteral("id, email, name, password_hash, credits, plan");

} // namespace

Database::Database(const QString& address)
    : m_connection(QStringLiteral("orelo-service-") + QString::number(connectionCounter.fetchAndAddOrdered(1)))
{
    QSqlDatabase db;
    if (address.startsWith(QLatin1String("sqlite:"))) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(address.mid(7));
    } else if (address.startsWith(QLatin1String("postgresql://")) || address.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(address);
        if (!url.isValid() || url.path().size() < 2)
            throw DatabaseError("the PostgreSQL address needs a database name: postgresql://user@host:port/name");
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        const QUrlQuery query(url);
        // A socket folder may come as ?host=/path, as libpq's own addresses allow.
        db.setHostName(query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host"))
                                                                  : url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    } else {
        throw DatabaseError("unknown database address (use sqlite:<file> or postgresql://…)");
    }
    if (!db.isValid())
        throw DatabaseError("the Qt SQL driver for this database is not installed");
    if (!db.open())
        throw DatabaseError(("cannot open the database: " + db.lastError().text()).toStdString());
    if (db.driverName() == QLatin1String("QSQLITE")) {
        QSqlQuery pragma(db);
        for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                      "PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=5000"})
            pragma.exec(QString::fromLatin1(statement));
    }
    createTables();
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
                       " updated_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS jobs_user ON jobs(user_id)"),
    };
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    for (const QString& sql : statements) {
        if (!query.exec(sql))
            throw DatabaseError(("cannot create the tables: " + query.lastError().text()).toStdString());
    }
}

QSqlQuery& Database::prepared(const QString& sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (!query.prepare(sql))
            throw DatabaseError(("cannot prepare a statement: " + query.lastError().text()).toStdString());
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
        throw DatabaseError(("statement failed: " + query.lastError().text()).toStdString());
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
    return job;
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

void Database::setJobStatus(const QString& jobId, const QString& status, double progress)
{
    change(QStringLiteral("UPDATE jobs SET status = ?, progress = ?, updated_at = ? WHERE id = ?"),
           {status, progress, qint64(nowSeconds()), jobId});
}

void Database::completeJob(const QString& jobId, const QByteArray& result)
{
    change(QStringLiteral("UPDATE jobs SET status = 'complete', progress = 1.0, result = ?, updated_at = ? WHERE id = ?"),
           {result.isNull() ? QVariant() : QVariant(QString::fromUtf8(result)), qint64(nowSeconds()), jobId});
}

void Database::failJob(const QString& jobId, const QString& error)
{
    change(QStringLiteral("UPDATE jobs SET status = 'error', error = ?, updated_at = ? WHERE id = ?"),
           {error, qint64(nowSeconds()), jobId});
}

QList<Database::Job> Database::unfinishedJobs()
{
    QSqlQuery& q = run(QStringLiteral("SELECT ") + jobColumns
                           + QStringLiteral(" FROM jobs WHERE status IN ('queued', 'transcribing', 'analyzing')"
                                            " ORDER BY created_at"),
                       {});
    QList<Job> out;
    while (q.next())
        out.append(jobFrom(q));
    q.finish();
    return out;
}
