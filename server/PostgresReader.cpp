#include "PostgresReader.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcReader, "orelo.service.database")

namespace {

// Database::tokenAccountSql, prepared under this name.
const char* const tokenUserStatement = "token_user";

// How long a new connection may take before the reads waiting for it are answered as failed.
constexpr int connectTimeoutMs = 5000;

// The connection sends a note to itself this often; while the newest it heard back was sent
// within the second, every change noted before that is known to have been heard (notes come in
// the order their transactions committed). A connection that stalls without closing is thus
// known deaf within a second, long before its reads' bound gives it up.
constexpr int probeEveryMs = 250;
constexpr qint64 heardWithinMs = 1000;
// Probes sent and not heard back are remembered up to this many.
constexpr std::size_t probesKept = 64;
const char* const probeStatement = "heard_probe";
const char* const probeSql = "SELECT pg_notify('orelo_heard', $1)";

// The notes listened for: what the database's triggers note when an account or one of its
// tokens changes (Database), and what a process notes when it queued a job. LISTEN takes no
// parameters: the names are these constants, never outside input.
enum Channel { accountsChannel, jobsChannel, heardChannel };
struct Notes {
    const char* name;
    const char* statement;
    const char* failure;
};
const Notes channels[] = {
    {"orelo_accounts_changed", "LISTEN orelo_accounts_changed", "cannot listen for changed accounts:"},
    {"orelo_jobs_queued", "LISTEN orelo_jobs_queued", "cannot listen for queued jobs:"},
    {"orelo_heard", "LISTEN orelo_heard", "cannot listen for its own notes:"},
};

QString errorOf(const pg_conn* connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

} // namespace

PostgresReader::PostgresReader(QString address, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_boundMs(bound.count())
    // Tests hold each read back for this long, to see requests answered whatever their reads take.
    , m_testDelayMs(qEnvironmentVariableIntValue("ORELO_SERVICE_TEST_READ_DELAY_MS"))
{
    m_clock.start();
    m_probeTimer.setInterval(probeEveryMs);
    connect(&m_probeTimer, &QTimer::timeout, this, &PostgresReader::probe);
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &PostgresReader::expire);
    const int connectMs = int(std::min<qint64>(connectTimeoutMs, m_boundMs));
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(connectMs);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this, connectMs] { connectFailed(QStringLiteral("the database did not answer within %1 ms").arg(connectMs)); });
    // The first connection is made before the service listens: nothing waits for it meanwhile.
    const Parameters parameters(m_address, m_boundMs);
    // Every value is taken as it is: none is read as a connection string.
    pg_conn* connection = PQconnectdbParams(parameters.keys.data(), parameters.values.data(), 0);
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString why = errorOf(connection);
        PQfinish(connection);
        throw DatabaseError(("cannot open the database: " + why).toStdString());
    }
    const QString why = setUp(connection);
    if (!why.isEmpty())
        throw DatabaseError(why.toStdString());
}

PostgresReader::~PostgresReader()
{
    delete m_readable;
    delete m_writable;
    delete m_connectNotifier;
    if (m_connecting)
        PQfinish(m_connecting);
    for (Pending& pending : m_pending)
        PQclear(pending.result);
    if (m_connection)
        PQfinish(m_connection);
}

int PostgresReader::pending() const
{
    int reads = 0;
    for (const Pending& pending : m_pending)
        reads += pending.done && !pending.sync ? 1 : 0;
    return reads;
}

PostgresReader::Parameters::Parameters(const QString& address, qint64 boundMs)
{
    const auto parts = Database::postgresAddress(address);
    if (!parts)
        throw DatabaseError("not a PostgreSQL address");
    // The same bounds as the Database connections': the statement's on the server, keepalives
    // for a server gone from the network.
    texts = {parts->host.toUtf8(), parts->port > 0 ? QByteArray::number(parts->port) : QByteArray(), parts->user.toUtf8(),
             parts->password.toUtf8(), parts->database.toUtf8(), QByteArrayLiteral("UTF8"), QByteArrayLiteral("5"),
             "-c statement_timeout=" + QByteArray::number(boundMs), QByteArrayLiteral("1"), QByteArrayLiteral("5"),
             QByteArrayLiteral("2"), QByteArrayLiteral("3"), QByteArrayLiteral("10000")};
    const char* const names[] = {"host",     "port",           "user",           "password",
                                 "dbname",   "client_encoding", "connect_timeout", "options",
                                 "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                 "tcp_user_timeout"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].isEmpty()) {
            keys.push_back(names[i]);
            values.push_back(texts[i].constData());
        }
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
}

QString PostgresReader::setUp(pg_conn* connection)
{
    if (PQsetnonblocking(connection, 1) != 0 || PQenterPipelineMode(connection) != 1) {
        const QString why = errorOf(connection);
        PQfinish(connection);
        return QStringLiteral("cannot read from the database in pipeline mode: ") + why;
    }
    m_connection = connection;
    m_readable = new QSocketNotifier(PQsocket(connection), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &PostgresReader::readable);
    m_writable = new QSocketNotifier(PQsocket(connection), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &PostgresReader::flush);

    // Prepared once: each read then sends only its values.
    if (PQsendPrepare(connection, tokenUserStatement, Database::tokenAccountSql, 3, nullptr) != 1
        || PQsendPrepare(connection, probeStatement, probeSql, 1, nullptr) != 1 || PQpipelineSync(connection) != 1) {
        const QString why = errorOf(connection);
        drop(why);
        return QStringLiteral("cannot prepare a statement: ") + why;
    }
    for (int prepared = 0; prepared < 2; ++prepared)
        m_pending.push_back({[](const pg_result*, const QString& error) {
                                 if (!error.isEmpty())
                                     qCWarning(lcReader) << "cannot prepare a statement:" << error;
                             },
                             nullptr, false, m_clock.elapsed() + m_boundMs});
    m_pending.push_back({{}, nullptr, true, 0});
    // Nothing more is set up on a connection that broke meanwhile.
    if (!listen(heardChannel) || !listen(accountsChannel) || (m_onQueued && !listen(jobsChannel)))
        return QStringLiteral("the reading connection broke while it was set up");
    flush();
    if (!m_connection)
        return QStringLiteral("the reading connection broke while it was set up");
    armExpiry();
    // The memory is trusted once the first note comes back: sent on its own, ahead of the reads
    // that waited for this connection, so that it is heard before their answers come.
    probe();
    sync();
    m_probeTimer.start();
    return {};
}

void PostgresReader::listenForQueuedJobs(std::function<void()> onQueued)
{
    m_onQueued = std::move(onQueued);
    if (!m_connection)
        keepListening();
    else if (listen(jobsChannel))
        flush();
}

bool PostgresReader::listen(int channel)
{
    const Notes& notes = channels[channel];
    if (PQsendQueryParams(m_connection, notes.statement, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1
        || PQpipelineSync(m_connection) != 1) {
        drop(errorOf(m_connection));
        return false;
    }
    // The changes are heard from the moment the answer comes: a read sent after it covers every
    // later one.
    m_pending.push_back({[this, channel](const pg_result*, const QString& error) {
                             if (!error.isEmpty())
                                 qCWarning(lcReader) << channels[channel].failure << error;
                             if (channel == accountsChannel)
                                 m_hearingChanges = error.isEmpty();
                             else if (channel == heardChannel && !error.isEmpty() && m_connection)
                                 cannotHear(error);
                         },
                         nullptr, false, m_clock.elapsed() + m_boundMs});
    m_pending.push_back({{}, nullptr, true, 0});
    return true;
}

void PostgresReader::takeNotes()
{
    if (!m_connection)
        return;
    bool queued = false;
    while (PGnotify* note = PQnotifies(m_connection)) {
        if (qstrcmp(note->relname, channels[accountsChannel].name) == 0)
            emit accountChanged(QString::fromUtf8(note->extra));
        else if (qstrcmp(note->relname, channels[heardChannel].name) == 0)
            heard(note->be_pid, QByteArray(note->extra));
        else
            queued = true;
        PQfreemem(note);
    }
    if (queued && m_onQueued)
        m_onQueued();
}

bool PostgresReader::hearingChanges() const
{
    return listening() && m_heardSentAt && m_clock.elapsed() - *m_heardSentAt <= heardWithinMs;
}

void PostgresReader::probe()
{
    if (!m_connection)
        return;
    const quint64 number = ++m_probeNumber;
    m_probes.push_back({number, m_clock.elapsed()});
    if (m_probes.size() > probesKept)
        m_probes.pop_front();
    // A probe that fails or is not answered says nothing the connection does not say itself:
    // its bound gives the connection up like a read's.
    send(probeStatement, {QByteArray::number(number)}, [this](const pg_result*, const QString& error) {
        // Not heard for want of a connection, the connection says so itself.
        if (!error.isEmpty() && m_connection && !m_heardSentAt && !m_deaf)
            cannotHear(error);
    });
}

void PostgresReader::sendWaiting()
{
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting& read : waiting)
        send(read.statement, read.values, std::move(read.done));
}

void PostgresReader::cannotHear(const QString& why)
{
    qCWarning(lcReader) << "cannot hear its own notes; tokens are read each time:" << why;
    m_deaf = true;
    sendWaiting();
}

void PostgresReader::heard(int backend, const QByteArray& payload)
{
    // Other processes' probes come on the same channel: only this connection's own count.
    if (!m_connection || backend != PQbackendPID(m_connection))
        return;
    bool isNumber = false;
    const quint64 number = payload.toULongLong(&isNumber);
    if (!isNumber)
        return;
    const bool first = !m_heardSentAt;
    while (!m_probes.empty() && m_probes.front().number <= number) {
        if (m_probes.front().number == number)
            m_heardSentAt = std::max(m_heardSentAt.value_or(m_probes.front().sentAt), m_probes.front().sentAt);
        m_probes.pop_front();
    }
    if (first && m_heardSentAt)
        sendWaiting();
}

void PostgresReader::keepListening()
{
    // While notes are wanted, a connection that broke is made again soon even without reads.
    if (!m_onQueued)
        return;
    QTimer::singleShot(1000, this, [this] {
        if (!m_connection && !m_connecting)
            reconnect();
    });
}

void PostgresReader::armExpiry()
{
    for (const Pending& pending : m_pending) {
        if (pending.sync || !pending.done)
            continue;
        m_expiry.start(int(std::max<qint64>(0, pending.deadline - m_clock.elapsed()) + 1));
        return;
    }
    m_expiry.stop();
}

void PostgresReader::expire()
{
    const qint64 now = m_clock.elapsed();
    for (const Pending& pending : m_pending) {
        if (pending.sync || !pending.done)
            continue;
        if (pending.deadline <= now) {
            // The server holds the answers back (stalled, or gone without a word): the
            // connection is given up, and the next read starts a new one.
            drop(QStringLiteral("the database did not answer within %1 ms").arg(m_boundMs));
            return;
        }
        break;
    }
    armExpiry();
}

void PostgresReader::reconnect()
{
    if (m_connecting)
        return;
    try {
        const Parameters parameters(m_address, m_boundMs);
        // Every value is taken as it is: none is read as a connection string.
        m_connecting = PQconnectStartParams(parameters.keys.data(), parameters.values.data(), 0);
    } catch (const DatabaseError& e) {
        return connectFailed(QString::fromUtf8(e.what()));
    }
    if (!m_connecting)
        return connectFailed(QStringLiteral("out of memory"));
    if (PQstatus(m_connecting) == CONNECTION_BAD)
        return connectFailed(errorOf(m_connecting));
    m_connectTimer.start();
    // Until libpq asks otherwise, it waits for its connection to be made.
    watchConnecting(PGRES_POLLING_WRITING);
}

void PostgresReader::watchConnecting(int polling)
{
    const int socket = PQsocket(m_connecting);
    if (socket < 0)
        return connectFailed(errorOf(m_connecting));
    const QSocketNotifier::Type type = polling == PGRES_POLLING_READING ? QSocketNotifier::Read : QSocketNotifier::Write;
    // libpq may move on to another address, on another socket.
    if (m_connectNotifier && (m_connectNotifier->socket() != socket || m_connectNotifier->type() != type)) {
        delete m_connectNotifier;
        m_connectNotifier = nullptr;
    }
    if (!m_connectNotifier) {
        m_connectNotifier = new QSocketNotifier(socket, type, this);
        connect(m_connectNotifier, &QSocketNotifier::activated, this, &PostgresReader::connectStep);
    }
}

void PostgresReader::connectStep()
{
    if (!m_connecting)
        return;
    const PostgresPollingStatusType polling = PQconnectPoll(m_connecting);
    switch (polling) {
    case PGRES_POLLING_READING:
    case PGRES_POLLING_WRITING:
        return watchConnecting(polling);
    case PGRES_POLLING_OK: {
        m_connectTimer.stop();
        delete m_connectNotifier;
        m_connectNotifier = nullptr;
        const QString why = setUp(std::exchange(m_connecting, nullptr));
        if (!why.isEmpty())
            return connectFailed(why);
        qCInfo(lcReader) << "the reading connection is back";
        // A note sent while it was down is missed: the job runner's regular look finds its job.
        // The reads that waited go out once it hears its own note (heard()).
        return;
    }
    default:
        return connectFailed(errorOf(m_connecting));
    }
}

void PostgresReader::connectFailed(const QString& why)
{
    m_connectTimer.stop();
    delete m_connectNotifier;
    m_connectNotifier = nullptr;
    if (m_connecting)
        PQfinish(std::exchange(m_connecting, nullptr));
    const QString reason = QStringLiteral("cannot open the database: ") + why;
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting& read : waiting)
        read.done(nullptr, reason);
    keepListening();
}

void PostgresReader::accessTokenAccount(const QString& hash, std::int64_t now, AccountAnswer answer)
{
    if (m_testDelayMs > 0) {
        QTimer::singleShot(m_testDelayMs, this, [this, hash, now, answer = std::move(answer)]() mutable {
            const int delay = std::exchange(m_testDelayMs, 0);
            accessTokenAccount(hash, now, std::move(answer));
            m_testDelayMs = delay;
        });
        return;
    }
    send(tokenUserStatement,
         {hash.toUtf8(), Database::tokenKindName(Database::TokenKind::access).toUtf8(), QByteArray::number(qint64(now))},
         [answer = std::move(answer)](const pg_result* rows, const QString& error) {
             if (!error.isEmpty()) {
                 qCWarning(lcReader) << "database:" << error;
                 answer(std::nullopt, 0, true);
                 return;
             }
             if (PQntuples(rows) == 0) {
                 answer(std::nullopt, 0, false);
                 return;
             }
             const auto text = [rows](int column) { return QString::fromUtf8(PQgetvalue(rows, 0, column)); };
             answer(Database::accountFrom(text), text(Database::tokenExpiryColumn).toLongLong(), false);
         });
}

void PostgresReader::send(const char* statement, const QList<QByteArray>& values, Done done)
{
    if (!m_connection) {
        // The connection broke earlier: the read waits for a new one, made without blocking
        // the thread.
        m_waiting.push_back({statement, values, std::move(done)});
        reconnect();
        return;
    }
    // A new connection takes reads once it has heard its own note: their answers can then be
    // kept and answered from memory at once.
    if (!m_heardSentAt && !m_deaf && statement != probeStatement) {
        m_waiting.push_back({statement, values, std::move(done)});
        return;
    }
    std::vector<const char*> texts;
    texts.reserve(std::size_t(values.size()));
    for (const QByteArray& value : values)
        texts.push_back(value.constData());
    if (PQsendQueryPrepared(m_connection, statement, int(texts.size()), texts.data(), nullptr, nullptr, 0) != 1) {
        const QString why = errorOf(m_connection);
        drop(why);
        done(nullptr, why);
        return;
    }
    m_pending.push_back({std::move(done), nullptr, false, m_clock.elapsed() + m_boundMs});
    if (!m_expiry.isActive())
        armExpiry();
    // The reads sent while the event loop handles this round of requests go out together, with
    // one sync point after them, once the round is over.
    if (!m_syncQueued) {
        m_syncQueued = true;
        QMetaObject::invokeMethod(this, &PostgresReader::sync, Qt::QueuedConnection);
    }
}

void PostgresReader::sync()
{
    m_syncQueued = false;
    if (!m_connection || m_pending.empty() || m_pending.back().sync)
        return;
    if (PQpipelineSync(m_connection) != 1) {
        drop(errorOf(m_connection));
        return;
    }
    m_pending.push_back({{}, nullptr, true, 0});
    flush();
}

void PostgresReader::flush()
{
    if (!m_connection)
        return;
    const int left = PQflush(m_connection);
    if (left < 0) {
        drop(errorOf(m_connection));
        return;
    }
    m_writable->setEnabled(left == 1);
    // While it wrote, libpq may have taken in answers the socket will not announce again.
    process();
}

void PostgresReader::readable()
{
    if (!m_connection)
        return;
    if (PQconsumeInput(m_connection) != 1 || PQstatus(m_connection) != CONNECTION_OK) {
        drop(errorOf(m_connection));
        return;
    }
    process();
    takeNotes();
}

void PostgresReader::process()
{
    // An answer handed on may send the next read; the loop below takes its rows too.
    if (m_processing)
        return;
    m_processing = true;
    while (m_connection && !m_pending.empty() && PQisBusy(m_connection) == 0) {
        pg_result* result = PQgetResult(m_connection);
        Pending& front = m_pending.front();
        if (front.sync) {
            if (!result)
                break; // the sync point's result has not come in yet
            PQclear(result);
            m_pending.pop_front();
            continue;
        }
        if (result) {
            // A statement's result, then a null that ends it.
            if (front.result)
                PQclear(front.result);
            front.result = result;
            continue;
        }
        Done done = std::move(front.done);
        pg_result* rows = front.result;
        m_pending.pop_front();
        if (!done) { // answered already, at its bound
            PQclear(rows);
            continue;
        }
        // Notes that came before this answer are taken first: what it is checked against is
        // what was heard up to it.
        takeNotes();
        QString error;
        if (!rows) {
            error = QStringLiteral("no answer to a statement");
        } else if (PQresultStatus(rows) == PGRES_PIPELINE_ABORTED) {
            error = QStringLiteral("skipped: a statement sent with it failed");
        } else if (PQresultStatus(rows) != PGRES_TUPLES_OK && PQresultStatus(rows) != PGRES_COMMAND_OK) {
            error = QString::fromUtf8(PQresultErrorMessage(rows)).trimmed();
            if (error.isEmpty())
                error = QStringLiteral("the statement failed");
        }
        done(rows, error);
        PQclear(rows);
    }
    m_processing = false;
    armExpiry();
}

void PostgresReader::drop(const QString& why)
{
    qCWarning(lcReader) << "the reading connection broke:" << why;
    m_hearingChanges = false;
    m_probeTimer.stop();
    m_probes.clear();
    m_heardSentAt.reset();
    m_deaf = false;
    delete m_readable;
    m_readable = nullptr;
    delete m_writable;
    m_writable = nullptr;
    if (m_connection)
        PQfinish(m_connection);
    m_connection = nullptr;
    std::deque<Pending> unanswered;
    unanswered.swap(m_pending);
    for (Pending& pending : unanswered) {
        PQclear(pending.result);
        if (pending.done)
            pending.done(nullptr, why);
    }
    // Reads that waited for it to hear its own note fail with it, as those sent on it do.
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting& read : waiting)
        read.done(nullptr, why);
    m_expiry.stop();
    // Notes sent while no connection hears them are lost.
    emit changesMissed();
    keepListening();
}
