// The service's life and its routing: which part answers a request.
#include "Service.h"

#include "Credentials.h"
#include "Database.h"
#include "DatabasePool.h"
#include "JobRunner.h"
#include "PluginPackage.h"
#include "PostgresReader.h"
#include "ServiceInternals.h"
#include "VerifiedTokens.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcService, "orelo.service")

using HttpKit::Reply;

namespace ServiceInternals {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(out.data()), count / 4);
    return out;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Reply unavailable()
{
    return Reply::text(503, QStringLiteral("Service unavailable: the database cannot be reached; try again shortly"))
        .header("Retry-After", "5");
}

Reply failureReply(const std::exception& failure, const char* what)
{
    if (dynamic_cast<const DatabaseUnavailable*>(&failure))
        return unavailable();
    qCWarning(lcService) << what << failure.what();
    return Reply::text(500, QStringLiteral("Service error; please try again"));
}

} // namespace ServiceInternals

using namespace ServiceInternals;

namespace {

// Connections to the database, each on a thread of its own: a few requests' statements run side
// by side, and one that waits (on a lock, a stalled server) holds only its own.
constexpr int databaseConnections = 4;

// How long a verified token is answered from memory at most without being read again, even
// without a change heard: a bound on what a lost note could cost.
qint64 verifiedForMs()
{
    // Tests keep them far longer, to see that the notes alone bring a change.
    const qint64 set = qEnvironmentVariableIntValue("ORELO_SERVICE_TEST_VERIFIED_MS");
    return set > 0 ? set : 5000;
}

Reply notFound()
{
    return Reply::text(404, QStringLiteral("Not found"));
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An upload's body on its way to disk, which notes on the request how long its token check took:
// the upload's own database work has only the rest of the bound.
class CheckedUploadSink : public HttpKit::BodySink {
public:
    CheckedUploadSink(std::unique_ptr<HttpKit::BodySink> inner, qint64 spentMs)
        : m_inner(std::move(inner))
        , m_spentMs(spentMs)
    {
    }
    [[nodiscard]] bool write(QByteArrayView bytes, Reply* refusal) override { return m_inner->write(bytes, refusal); }
    [[nodiscard]] bool finish(HttpKit::Request& request, Reply* refusal) override
    {
        request.setDatabaseSpentMs(m_spentMs);
        return m_inner->finish(request, refusal);
    }

private:
    std::unique_ptr<HttpKit::BodySink> m_inner;
    qint64 m_spentMs;
};

} // namespace

Service::Service(ServiceConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_limiter(m_config.signInAttempts, m_config.signInAttemptsPerAddress, m_config.signInAttemptsPerAccount,
                std::chrono::minutes(m_config.signInWindowMinutes),
                m_config.accountsPerAddress, std::chrono::minutes(m_config.accountWindowMinutes))
    , m_formKey(randomBytes(32))
    , m_routes(routeTable())
{
}

Service::~Service()
{
    // The job runner signs off on the database, which goes before this object's children do;
    // the connections' threads end before anything their work uses.
    delete m_jobs;
    m_jobs = nullptr;
    m_pool.reset();
    for (const int lock : std::as_const(m_locks))
        ::close(lock);
}

bool Service::holdSqliteFolders(const QString& sqliteFile, QString* error)
{
    // A second process would take the first one's running job for one a crash left behind,
    // end it and remove its files.
    QStringList paths{QDir(m_config.dataDir).filePath(QStringLiteral("orelo-service.lock"))};
    const QString besideDatabase = QFileInfo(sqliteFile).absoluteFilePath() + QStringLiteral(".lock");
    if (QFileInfo(sqliteFile).absolutePath() != QDir(m_config.dataDir).absolutePath())
        paths.append(besideDatabase);
    for (const QString& path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            char holder[32] = {};
            const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
            ::close(fd);
            if (why != EWOULDBLOCK) {
                *error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(why)));
                return false;
            }
            const QByteArray pid = got > 0 ? QByteArray(holder, int(got)).trimmed() : QByteArray();
            *error = QStringLiteral("another orelo-service process (%1) uses the SQLite database in %2; SQLite serves "
                                    "one process: stop that one, or give the processes a PostgreSQL database "
                                    "(--database) to share")
                         .arg(pid.isEmpty() ? QStringLiteral("pid unknown") : QStringLiteral("pid ") + QString::fromLatin1(pid),
                              QFileInfo(path).absolutePath());
            return false;
        }
        // Held whether or not the pid can be written: it only names the holder in the message.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        [[maybe_unused]] const bool named =
            ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == pid.size();
        m_locks.append(fd);
    }
    return true;
}

bool Service::start(QString* error)
{
    if (!QDir().mkpath(m_config.dataDir)) {
        *error = QStringLiteral("cannot create the data folder ") + m_config.dataDir;
        return false;
    }
    QFile::setPermissions(m_config.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString address = m_config.database.isEmpty()
        ? QStringLiteral("sqlite:") + QDir(m_config.dataDir).filePath(QStringLiteral("orelo-service.sqlite3"))
        : m_config.database;
    if (address.startsWith(QLatin1String("sqlite:")) && !holdSqliteFolders(address.mid(7), error))
        return false;
    const auto bound = std::chrono::milliseconds(m_config.databaseTimeoutMs);
    try {
        // Made (and its tables with it) before anything else opens the database.
        Database::Options setup;
        setup.statementTimeoutMs = m_config.databaseTimeoutMs;
        Database database(address, setup);
        // Every process on the database signs the pages' forms alike: a page one served may be
        // posted to another.
        m_formKey = database.sharedSecret(QStringLiteral("form-key"), m_formKey);
        m_identity = QString::fromLatin1(database.sharedSecret(QStringLiteral("identity"), randomBytes(16)).toHex());
    } catch (const DatabaseError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    m_dummyPasswordHash = Credentials::unmatchableHash(m_config.pbkdf2Iterations);

    QString packageError;
    m_packagePath = PluginPackage::build(m_config.pluginFiles, m_config.pluginVersion,
                                         QDir(m_config.dataDir).filePath(QStringLiteral("packages")), &packageError);
    if (m_packagePath.isEmpty()) {
        *error = QStringLiteral("cannot build the plugin package: ") + packageError;
        return false;
    }

    const bool postgres = Database::postgresAddress(address).has_value();
    try {
        m_pool = std::make_unique<DatabasePool>(address, databaseConnections, bound);
        if (postgres) {
            // /me, the most frequent request, reads through libpq's asynchronous calls instead:
            // many reads share one round trip.
            m_reader = std::make_unique<PostgresReader>(address, bound);
            m_verified = std::make_unique<VerifiedTokens>(verifiedForMs());
            connect(m_reader.get(), &PostgresReader::accountChanged, this,
                    [this](const QString& account) {
                        if (account.isEmpty())
                            m_verified->forgetAll();
                        else
                            m_verified->forget(account);
                    });
            connect(m_reader.get(), &PostgresReader::changesMissed, this, [this] { m_verified->forgetAll(); });
        }
    } catch (const DatabaseError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    JobRunner::Options jobs;
    jobs.targetMinutes = m_config.targetMinutes;
    jobs.workFolder = QDir(m_config.dataDir).filePath(QStringLiteral("work"));
    jobs.stagingFolder = QDir(m_config.dataDir).filePath(QStringLiteral("incoming"));
    jobs.lease = std::chrono::seconds(m_config.jobLeaseSeconds);
    jobs.onlyProcess = !postgres;
    m_jobs = new JobRunner(*m_pool, jobs, this);
    if (m_reader)
        m_reader->listenForQueuedJobs([jobs = QPointer<JobRunner>(m_jobs)] {
            if (jobs)
                jobs->lookForJobs();
        });
    try {
        m_jobs->start();
    } catch (const DatabaseError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }

    m_server = std::make_unique<HttpServer>(
        m_config.http, [this](const HttpKit::Request& head) { return admit(head); },
        [this](HttpKit::Request& request, HttpServer::Respond respond) { handle(request, std::move(respond)); });
    m_port = m_server->listen(m_config.address, m_config.port);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(m_config.address.toString()).arg(m_config.port);
        return false;
    }
    m_publicUrl = m_config.effectivePublicUrl(m_port);
    return true;
}

QList<Service::Route> Service::routeTable()
{
    using HttpKit::Request;
    using Respond = HttpServer::Respond;
    return {
        {"GET", QStringLiteral("/"), Head::plain,
         [](const Request&, const QString&, const Respond& respond) { respond(Reply::redirect(QStringLiteral("/billing"))); }},

        {"GET", QStringLiteral("/plugin-auth"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) { respond(signInPage(request)); }},
        // The password hash is made on a worker thread; the answer follows once it is.
        {"POST", QStringLiteral("/plugin-auth"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) { answerSignInSubmit(request, respond); }},
        {"GET", QStringLiteral("/billing"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) {
             answerFromDatabase(respond, [this, request](Database& db) { return billingPage(db, request); });
         }},
        {"POST", QStringLiteral("/billing/sign-out"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) {
             answerFromDatabase(respond, [this, request](Database& db) {
                 return billingAction(db, request, QStringLiteral("sign-out"));
             });
         }},
        {"POST", QStringLiteral("/billing/token"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) {
             answerFromDatabase(respond, [this, request](Database& db) {
                 return billingAction(db, request, QStringLiteral("token"));
             });
         }},
        {"POST", QStringLiteral("/billing/revoke-tokens"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) {
             answerChangingAccount(respond, [this, request](Database& db) {
                 AccountChange out;
                 out.reply = billingAction(db, request, QStringLiteral("revoke-tokens"), &out.account);
                 return out;
             });
         }},
        {"GET", QStringLiteral("/downloads/") + PluginPackage::fileName(m_config.pluginVersion), Head::plain,
         [this](const Request&, const QString&, const Respond& respond) { respond(package()); }},

        // Read without waiting for the database; the answer follows once the rows are in.
        {"GET", QStringLiteral("/api/v1/me"), Head::plain,
         [this](const Request& request, const QString&, const Respond& respond) { me(request, respond); }},
        {"GET", QStringLiteral("/api/v1/version"), Head::plain,
         [this](const Request&, const QString&, const Respond& respond) { respond(version()); }},
        {"GET", QStringLiteral("/api/v1/service"), Head::plain,
         [this](const Request&, const QString&, const Respond& respond) { respond(identityReply()); }},
        {"POST", QStringLiteral("/api/v1/upload"), Head::upload,
         [this](const Request& request, const QString&, const Respond& respond) {
             answerFromDatabase(
                 respond, [this, request](Database& db) { return upload(db, request); }, request.databaseSpentMs());
         }},
        {"POST", QStringLiteral("/api/v1/process"), Head::token,
         [this](const Request& request, const QString&, const Respond& respond) {
             // A queued job is taken from this thread once the transaction that queued it is in.
             answerChangingAccount(
                 respond,
                 [this, request](Database& db) {
                     AccountChange out;
                     out.reply = process(db, request, &out.account);
                     return out;
                 },
                 [this] {
                     if (m_jobs)
                         m_jobs->enqueue();
                 });
         }},
        {"GET", QStringLiteral("/api/v1/jobs/*"), Head::plain,
         [this](const Request& request, const QString& segment, const Respond& respond) {
             answerFromDatabase(respond, [this, request, jobId = QUrl::fromPercentEncoding(segment.toLatin1())](Database& db) {
                 return jobStatus(db, request, jobId);
             });
         }},
    };
}

void Service::answerChangingAccount(const HttpServer::Respond& respond, std::function<AccountChange(Database&)> work,
                                    std::function<void()> afterChange)
{
    m_pool->run(std::move(work), [self = QPointer<Service>(this), respond,
                                  afterChange = std::move(afterChange)](DatabaseOutcome<AccountChange> outcome) {
        try {
            const AccountChange out = outcome.take();
            if (self && !out.account.isEmpty()) {
                // Only that account's tokens: every other one is still answered from memory.
                if (self->m_verified)
                    self->m_verified->forget(out.account);
                if (afterChange)
                    afterChange();
            }
            respond(out.reply);
        } catch (const std::exception& e) {
            respond(failureReply(e, "request failed:"));
        }
    });
}

Service::Match Service::match(const HttpKit::Request& request) const
{
    const QString path = request.url().path(QUrl::FullyEncoded);
    Match found;
    for (const Route& route : m_routes) {
        QString segment;
        if (!route.path.isEmpty() && route.path.back() == QLatin1Char('*')) { // every request looks at every route
            const QStringView stem = QStringView(route.path).chopped(1);
            if (!path.startsWith(stem))
                continue;
            segment = path.mid(stem.size());
            if (segment.contains(QLatin1Char('/')))
                continue;
        } else if (path != route.path) {
            continue;
        }
        // HEAD is answered as GET, without the body.
        const bool head = request.method() == "HEAD" && route.method == "GET";
        if (route.method == request.method() || head) {
            found.route = &route;
            found.segment = segment;
            return found;
        }
        found.allowed.append(route.method);
        if (route.method == "GET")
            found.allowed.append("HEAD");
    }
    return found;
}

HttpServer::Admission Service::admit(const HttpKit::Request& head)
{
    HttpServer::Admission admission;
    admission.bodyLimit = smallBodyLimit;
    const Match found = match(head);
    if (!found.route || found.route->head == Head::plain)
        return admission;
    // Without a token of a possible form the request is refused at once; whether it is valid is
    // the route's to find (a small body) or the database's before an upload's body is taken.
    const QString token = HttpKit::bearerToken(head);
    if (!Credentials::possibleToken(token)) {
        admission.refusal = unauthorized();
        return admission;
    }
    if (found.route->head == Head::upload) {
        admission.decideLater = [this, head](std::function<void(HttpServer::Admission)> decide) {
            admitUpload(head, std::move(decide));
        };
    }
    return admission;
}

void Service::admitUpload(const HttpKit::Request& head, std::function<void(HttpServer::Admission)> decide)
{
    m_pool->run([head](Database& db) { return apiUser(db, head).has_value(); },
                [self = QPointer<Service>(this), head, decide = std::move(decide),
                 asked = steadyMs()](DatabaseOutcome<bool> outcome) {
                    HttpServer::Admission admission;
                    try {
                        if (!outcome.take() || !self) {
                            admission.refusal = unauthorized();
                            return decide(std::move(admission));
                        }
                    } catch (const std::exception& e) {
                        admission.refusal = failureReply(e, "request failed:");
                        return decide(std::move(admission));
                    }
                    admission.bodyLimit = self->m_config.maxUploadBytes;
                    admission.tooLarge = Reply::text(413, QStringLiteral("Upload too large: the limit is %1 MiB")
                                                              .arg(self->m_config.maxUploadBytes / (1024 * 1024)));
                    // The file goes to disk as it arrives, in a folder of its own that goes with
                    // the request (within this process's staging folder, which goes with the
                    // process should it stop); upload() moves it into its job's folder.
                    Reply refusal;
                    auto sink = HttpKit::MultipartSink::create(HttpKit::header(head, "Content-Type"),
                                                               self->m_jobs->stagingFolder(), {QStringLiteral("file")}, {},
                                                               &refusal);
                    if (sink)
                        admission.sink = std::make_unique<CheckedUploadSink>(std::move(sink), steadyMs() - asked);
                    else
                        admission.refusal = refusal;
                    decide(std::move(admission));
                });
}

void Service::answerFromDatabase(const HttpServer::Respond& respond, std::function<Reply(Database&)> work,
                                 qint64 spentMs)
{
    m_pool->run(
        std::move(work),
        [respond](DatabaseOutcome<Reply> outcome) {
            try {
                respond(outcome.take());
            } catch (const std::exception& e) {
                respond(failureReply(e, "request failed:"));
            }
        },
        m_pool->bound() - std::chrono::milliseconds(spentMs));
}

void Service::handle(const HttpKit::Request& request, HttpServer::Respond respond)
{
    const Match found = match(request);
    if (!found.route) {
        if (found.allowed.isEmpty())
            respond(notFound());
        else
            respond(Reply::text(405, QStringLiteral("Method not allowed")).header("Allow", found.allowed.join(", ")));
        return;
    }
    // An answer that throws has not responded yet.
    try {
        found.route->answer(request, found.segment, respond);
    } catch (const DatabaseError& e) {
        respond(failureReply(e, "database:"));
    } catch (const std::exception& e) {
        respond(failureReply(e, "request failed:"));
    }
}
