// The application's API: the account, the plugin version and package, and the cloud jobs.
#include "Service.h"

#include "Credentials.h"
#include "Database.h"
#include "DatabasePool.h"
#include "JobRunner.h"
#include "PluginPackage.h"
#include "PostgresReader.h"
#include "ServiceInternals.h"
#include "VerifiedTokens.h"

#include "models/ModelEnums.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>

using HttpKit::Reply;
using namespace ServiceInternals;

namespace {

bool isValidId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

// The uploaded file's name, safe as a file name: its last component, no separators or controls.
QString storedFileName(const std::optional<QString>& given)
{
    QString name = given ? *given : QString();
    name = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    name = safeFolderName(name.left(200));
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        name.prepend(QLatin1Char('_'));
    return name == QLatin1String("Untitled") ? QStringLiteral("audio.wav") : name;
}

} // namespace

namespace ServiceInternals {

Reply unauthorized()
{
    return Reply::text(401, QStringLiteral("Invalid or expired token")).header("WWW-Authenticate", "Bearer");
}

} // namespace ServiceInternals

namespace {

// `service` names this service's data (see Service::identity()), so a client knows the issuer
// of its token again at another address.
Reply meReply(const std::optional<Database::Account>& account, const QString& service)
{
    if (!account)
        return ServiceInternals::unauthorized();
    return Reply::json({{QStringLiteral("id"), account->id},
                        {QStringLiteral("name"), account->name},
                        {QStringLiteral("email"), account->email},
                        {QStringLiteral("credits"), qint64(account->credits)},
                        {QStringLiteral("plan"), account->plan},
                        {QStringLiteral("service_id"), service}});
}

} // namespace

std::optional<QString> Service::apiUser(Database& db, const HttpKit::Request& request)
{
    const QString token = HttpKit::bearerToken(request);
    if (!Credentials::possibleToken(token))
        return std::nullopt;
    const auto account = db.tokenAccount(Credentials::tokenHash(token), Database::TokenKind::access, nowSeconds());
    if (!account)
        return std::nullopt;
    return account->id;
}

void Service::me(const HttpKit::Request& request, HttpServer::Respond respond)
{
    const QString token = HttpKit::bearerToken(request);
    if (!Credentials::possibleToken(token)) {
        respond(unauthorized());
        return;
    }
    const QString hash = Credentials::tokenHash(token);
    const std::int64_t now = nowSeconds();
    if (!m_reader) {
        // SQLite: read on one of the database's threads.
        answerFromDatabase(respond, [hash, now, service = m_identity](Database& db) {
            return meReply(db.tokenAccount(hash, Database::TokenKind::access, now), service);
        });
        return;
    }
    // The memory is trusted only while every change to an account is sure to be heard.
    if (m_reader->hearingChanges()) {
        if (const Reply* kept = m_verified->find(hash, now)) {
            respond(*kept);
            return;
        }
    }
    // A read that did not run (a broken connection, no answer within the bound) is answered like
    // any request while the database is down.
    m_reader->accessTokenAccount(
        hash, now,
        [self = QPointer<Service>(this), respond = std::move(respond), hash, mark = m_verified->mark()](
            std::optional<Database::Account> account, std::int64_t expiresAt, bool failed) {
            if (failed) {
                respond(unavailable());
                return;
            }
            if (!account || !self) {
                respond(unauthorized());
                return;
            }
            const Reply reply = meReply(account, self->m_identity);
            if (self->m_reader->listening())
                self->m_verified->keep(mark, hash, account->id, expiresAt, reply);
            respond(reply);
        });
}

Reply Service::identityReply() const
{
    return Reply::json({{QStringLiteral("id"), m_identity}});
}

Reply Service::version()
{
    // The same answer every time: built once.
    if (m_versionReply)
        return *m_versionReply;
    QJsonObject record{{QStringLiteral("version"), m_config.pluginVersion},
                       {QStringLiteral("download_url"),
                        m_publicUrl + QStringLiteral("/downloads/") + PluginPackage::fileName(m_config.pluginVersion)}};
    if (!m_config.releaseNotes.isEmpty())
        record.insert(QStringLiteral("release_notes"), m_config.releaseNotes);
    m_versionReply = Reply::json(record);
    return *m_versionReply;
}

Reply Service::package()
{
    // Read once: every download refers to this one copy while its client takes it.
    if (m_packageReply)
        return *m_packageReply;
    QFile file(m_packagePath);
    if (!file.open(QIODevice::ReadOnly))
        return Reply::text(404, QStringLiteral("Not found"));
    m_packageReply = Reply{200,
                           {{"Content-Type", "application/zip"},
                            {"Content-Disposition",
                             "attachment; filename=\"" + PluginPackage::fileName(m_config.pluginVersion).toLatin1() + '"'}},
                           file.readAll()};
    return *m_packageReply;
}

Reply Service::upload(Database& db, const HttpKit::Request& request)
{
    const auto userId = apiUser(db, request);
    if (!userId)
        return unauthorized();
    // The body was read as it arrived (bounded, the file already on disk): see admit().
    const HttpKit::Part* file = nullptr;
    for (const HttpKit::Part& part : request.parts()) {
        if (part.name == QLatin1String("file")) {
            file = &part;
            break;
        }
    }
    if (!file || file->filePath.isEmpty())
        return Reply::text(400, QStringLiteral("The form has no \"file\" field"));
    if (file->size == 0)
        return Reply::text(400, QStringLiteral("The uploaded file is empty"));

    Database::Job job;
    job.id = newId();
    job.userId = *userId;
    job.status = QStringLiteral("uploaded");
    job.fileName = storedFileName(file->fileName);
    // Each user's uploads in a folder of their own, each job in its own folder below it.
    const QString folder = QDir(m_config.dataDir).filePath(QStringLiteral("uploads/") + *userId + QLatin1Char('/') + job.id);
    if (!QDir().mkpath(folder))
        return Reply::text(500, QStringLiteral("Service error; please try again"));
    job.filePath = QDir(folder).filePath(job.fileName);
    if (!QFile::rename(file->filePath, job.filePath)) {
        QDir(folder).removeRecursively();
        return Reply::text(500, QStringLiteral("Service error; please try again"));
    }
    db.createJob(job);
    return Reply::json({{QStringLiteral("jobId"), job.id}});
}

Reply Service::process(Database& db, const HttpKit::Request& request, QString* charged)
{
    const auto userId = apiUser(db, request);
    if (!userId)
        return unauthorized();
    const auto document = Json::parseObject(request.body());
    if (!document)
        return Reply::text(400, QStringLiteral("Malformed JSON: expected an object with \"jobId\" and \"mode\""));
    const QJsonObject& body = *document;
    if (!body.value(QStringLiteral("jobId")).isString() || !body.value(QStringLiteral("mode")).isString())
        return Reply::text(400, QStringLiteral("Malformed JSON: \"jobId\" and \"mode\" must be texts"));
    const QString jobId = body.value(QStringLiteral("jobId")).toString();
    const QString mode = body.value(QStringLiteral("mode")).toString();
    if (!miningModeFromRawValue(mode))
        return Reply::text(400, QStringLiteral("Unknown mode: use \"Full Mine\", \"Story Mine\", \"Structure\" or \"Audit Mine\""));
    if (!isValidId(jobId))
        return Reply::text(404, QStringLiteral("No such job"));
    // Charged and queued in one transaction: a failure between the two keeps the credits.
    const std::int64_t cost = m_config.creditsPerJob;
    const Database::Started started = db.startJob(jobId, *userId, mode, cost);
    switch (started.outcome) {
    case Database::Started::Outcome::noSuchJob:
        return Reply::text(404, QStringLiteral("No such job"));
    case Database::Started::Outcome::alreadyStarted:
        // The owner asks again (an answer it never got, or one that said to try again): the job
        // it started, charged once.
        return Reply::json({{QStringLiteral("jobId"), jobId}, {QStringLiteral("status"), started.status}});
    case Database::Started::Outcome::notEnoughCredits:
        return Reply::text(402, QStringLiteral("Not enough credits: a cloud job costs %1 and this account has %2. "
                                               "Buy credits on the billing page.")
                                    .arg(cost)
                                    .arg(started.credits));
    case Database::Started::Outcome::queued:
        break;
    }
    *charged = *userId;
    return Reply::json({{QStringLiteral("jobId"), jobId}, {QStringLiteral("status"), QStringLiteral("queued")}});
}

Reply Service::jobStatus(Database& db, const HttpKit::Request& request, const QString& jobId)
{
    const auto userId = apiUser(db, request);
    if (!userId)
        return unauthorized();
    // Someone else's job answers exactly like one that does not exist.
    const auto job = isValidId(jobId) ? db.jobOf(jobId, *userId) : std::nullopt;
    if (!job)
        return Reply::text(404, QStringLiteral("No such job"));
    QJsonObject status{{QStringLiteral("status"), job->status}, {QStringLiteral("progress"), job->progress}};
    if (job->result) {
        if (const auto result = Json::parseObject(*job->result))
            status.insert(QStringLiteral("result"), *result);
    }
    if (!job->error.isEmpty())
        status.insert(QStringLiteral("error"), job->error);
    return Reply::json(status);
}
