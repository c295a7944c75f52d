#include "Database.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

namespace {

QAtomicInteger<int> connectionCounter;

const char* kindName(Database::TokenKind kind)
{
    return kind == Database::TokenKind::access ? "access" : "session";
}

// A null QString binds as SQL NULL; every text column here is NOT NULL.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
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

void Database::exec(QSqlQuery& query)
{
    if (!query.exec())
        throw DatabaseError(("statement failed: " + query.lastError().text()).toStdString());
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
    QSqlQuery& q = prepared(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE email = ?"));
    q.bindValue(0, text(email));
    exec(q);
    std::optional<User> out;
    if (q.next())
        out = userFrom(q);
    q.finish();
    return out;
}

std::optional<Database::User> Database::userById(const QString& id)
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE id = ?"));
    q.bindValue(0, text(id));
    exec(q);
    std::optional<User> out;
    if (q.next())
        out = userFrom(q);
    q.finish();
    return out;
}

void Database::createUser(const User& user)
{
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO users (id, email, name, password_hash, credits, plan, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.bindValue(0, text(user.id));
    q.bindValue(1, text(user.email));
    q.bindValue(2, text(user.name));
    q.bindValue(3, text(user.passwordHash));
    q.bindValue(4, qint64(user.credits));
    q.bindValue(5, text(user.plan));
    q.bindValue(6, qint64(nowSeconds()));
    exec(q);
    q.finish();
}

void Database::addCredits(const QString& userId, std::int64_t amount)
{
    QSqlQuery& q = prepared(QStringLiteral("UPDATE users SET credits = credits + ? WHERE id = ?"));
    q.bindValue(0, qint64(amount));
    q.bindValue(1, text(userId));
    exec(q);
    q.finish();
}

bool Database::chargeCredits(const QString& userId, std::int64_t amount)
{
    // One statement: two requests at once can never both spend the same credit.
    QSqlQuery& q = prepared(QStringLiteral("UPDATE users SET credits = credits - ? WHERE id = ? AND credits >= ?"));
    q.bindValue(0, qint64(amount));
    q.bindValue(1, text(userId));
    q.bindValue(2, qint64(amount));
    exec(q);
    const bool charged = q.numRowsAffected() == 1;
    q.finish();
    return charged;
}

void Database::storeToken(const QString& hash, const QString& userId, TokenKind kind, std::int64_t expiresAt)
{
    QSqlQuery& q = prepared(
        QStringLiteral("INSERT INTO tokens (token_hash, user_id, kind, created_at, expires_at) VALUES (?, ?, ?, ?, ?)"));
    q.bindValue(0, text(hash));
    q.bindValue(1, text(userId));
    q.bindValue(2, QString::fromLatin1(kindName(kind)));
    q.bindValue(3, qint64(nowSeconds()));
    q.bindValue(4, qint64(expiresAt));
    exec(q);
    q.finish();
}

std::optional<QString> Database::tokenUser(const QString& hash, TokenKind kind, std::int64_t now)
{
    QSqlQuery& q = prepared(
        QStringLiteral("SELECT user_id FROM tokens WHERE token_hash = ? AND kind = ? AND expires_at > ?"));
    q.bindValue(0, text(hash));
    q.bindValue(1, QString::fromLatin1(kindName(kind)));
    q.bindValue(2, qint64(now));
    exec(q);
    std::optional<QString> out;
    if (q.next())
        out = q.value(0).toString();
    q.finish();
    return out;
}

std::optional<Database::User> Database::tokenUserRecord(const QString& hash, TokenKind kind, std::int64_t now)
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT u.id, u.email, u.name, u.password_hash, u.credits, u.plan"
                                           " FROM tokens t JOIN users u ON u.id = t.user_id"
                                           " WHERE t.token_hash = ? AND t.kind = ? AND t.expires_at > ?"));
    q.bindValue(0, text(hash));
    q.bindValue(1, QString::fromLatin1(kindName(kind)));
    q.bindValue(2, qint64(now));
    exec(q);
    std::optional<User> out;
    if (q.next())
        out = userFrom(q);
    q.finish();
    return out;
}

void Database::deleteToken(const QString& hash)
{
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"));
    q.bindValue(0, text(hash));
    exec(q);
    q.finish();
}

void Database::deleteTokensOf(const QString& userId, TokenKind kind)
{
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND kind = ?"));
    q.bindValue(0, text(userId));
    q.bindValue(1, QString::fromLatin1(kindName(kind)));
    exec(q);
    q.finish();
}

void Database::createJob(const Job& job)
{
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO jobs (id, user_id, status, progress, mode, file_name, file_path, result, error, charged,"
        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?)"));
    const qint64 now = nowSeconds();
    q.bindValue(0, text(job.id));
    q.bindValue(1, text(job.userId));
    q.bindValue(2, text(job.status));
    q.bindValue(3, job.progress);
    q.bindValue(4, text(job.mode));
    q.bindValue(5, text(job.fileName));
    q.bindValue(6, text(job.filePath));
    q.bindValue(7, qint64(job.charged));
    q.bindValue(8, now);
    q.bindValue(9, now);
    exec(q);
    q.finish();
}

std::optional<Database::Job> Database::jobOf(const QString& jobId, const QString& userId)
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ? AND user_id = ?"));
    q.bindValue(0, text(jobId));
    q.bindValue(1, text(userId));
    exec(q);
    std::optional<Job> out;
    if (q.next())
        out = jobFrom(q);
    q.finish();
    return out;
}

std::optional<Database::Job> Database::job(const QString& jobId)
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT ") + jobColumns + QStringLiteral(" FROM jobs WHERE id = ?"));
    q.bindValue(0, text(jobId));
    exec(q);
    std::optional<Job> out;
    if (q.next())
        out = jobFrom(q);
    q.finish();
    return out;
}

bool Database::queueJob(const QString& jobId, const QString& mode, std::int64_t charged)
{
    QSqlQuery& q = prepared(QStringLiteral(
        "UPDATE jobs SET status = 'queued', mode = ?, charged = ?, updated_at = ? WHERE id = ? AND status = 'uploaded'"));
    q.bindValue(0, text(mode));
    q.bindValue(1, qint64(charged));
    q.bindValue(2, qint64(nowSeconds()));
    q.bindValue(3, text(jobId));
    exec(q);
    const bool queued = q.numRowsAffected() == 1;
    q.finish();
    return queued;
}

void Database::setJobStatus(const QString& jobId, const QString& status, double progress)
{
    QSqlQuery& q = prepared(QStringLiteral("UPDATE jobs SET status = ?, progress = ?, updated_at = ? WHERE id = ?"));
    q.bindValue(0, text(status));
    q.bindValue(1, progress);
    q.bindValue(2, qint64(nowSeconds()));
    q.bindValue(3, text(jobId));
    exec(q);
    q.finish();
}

void Database::completeJob(const QString& jobId, const QByteArray& result)
{
    QSqlQuery& q = prepared(QStringLiteral(
        "UPDATE jobs SET status = 'complete', progress = 1.0, result = ?, updated_at = ? WHERE id = ?"));
    q.bindValue(0, QString::fromUtf8(result));
    q.bindValue(1, qint64(nowSeconds()));
    q.bindValue(2, text(jobId));
    exec(q);
    q.finish();
}

void Database::failJob(const QString& jobId, const QString& error)
{
    QSqlQuery& q = prepared(QStringLiteral("UPDATE jobs SET status = 'error', error = ?, updated_at = ? WHERE id = ?"));
    q.bindValue(0, text(error));
    q.bindValue(1, qint64(nowSeconds()));
    q.bindValue(2, text(jobId));
    exec(q);
    q.finish();
}

QList<Database::Job> Database::unfinishedJobs()
{
    QSqlQuery& q = prepared(QStringLiteral("SELECT ") + jobColumns
                            + QStringLiteral(" FROM jobs WHERE status IN ('queued', 'transcribing', 'analyzing')"
                                             " ORDER BY created_at"));
    exec(q);
    QList<Job> out;
    while (q.next())
        out.append(jobFrom(q));
    q.finish();
    return out;
}
