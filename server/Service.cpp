#include "Service.h"

#include "Credentials.h"
#include "Database.h"
#include "JobRunner.h"
#include "Pages.h"
#include "PluginPackage.h"

#include "models/ModelEnums.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

Q_LOGGING_CATEGORY(lcService, "orelo.service")

using HttpKit::Reply;

namespace {

const QString callbackAddress = QStringLiteral("orelo-manager://callback");
const QByteArray sessionCookie = "orelo_session";
const QByteArray formCookie = "orelo_form";
constexpr qint64 sessionSeconds = 7 * 24 * 3600;
constexpr qint64 accessTokenSeconds = 90LL * 24 * 3600;
constexpr qint64 formSeconds = 3600;
constexpr qsizetype smallBodyLimit = 64 * 1024;
const QString planName = QStringLiteral("Free");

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

bool isValidId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

bool isPlausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s<>\"]+@[^@\\s<>\"]+\\.[^@\\s<>\"]+$"));
    return email.size() <= 320 && pattern.match(email).hasMatch();
}

bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString methodOf(const QHttpServerRequest& request)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    default:
        return QStringLiteral("OTHER");
    }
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

Reply methodNotAllowed(const QString& allowed)
{
    return Reply::text(405, QStringLiteral("Method not allowed")).header("Allow", allowed.toLatin1());
}

} // namespace

Service::Service(ServiceConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_limiter(m_config.signInAttempts, std::chrono::minutes(m_config.signInWindowMinutes))
    , m_formKey(randomBytes(32))
{
}

Service::~Service() = default;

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
    try {
        m_database = std::make_unique<Database>(address);
    } catch (const DatabaseError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    m_dummyPasswordHash = Credentials::hashPassword(QString::fromLatin1(randomBytes(16).toHex()), m_config.pbkdf2Iterations);

    QString packageError;
    m_packagePath = PluginPackage::build(m_config.pluginFiles, m_config.pluginVersion,
                                         QDir(m_config.dataDir).filePath(QStringLiteral("packages")), &packageError);
    if (m_packagePath.isEmpty()) {
        *error = QStringLiteral("cannot build the plugin package: ") + packageError;
        return false;
    }

    m_jobs = new JobRunner(*m_database, m_config.targetMinutes, this);
    try {
        m_jobs->resumeAfterRestart();
    } catch (const DatabaseError& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }

    m_server = std::make_unique<QHttpServer>();
    m_server->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        if (request.method() == QHttpServerRequest::Method::Post
            && request.url().path(QUrl::FullyEncoded) == QLatin1String("/plugin-auth")) {
            answerSignInSubmit(request, std::move(responder));
            return;
        }
        HttpKit::send(responder, handle(request));
    });
    m_port = m_server->listen(m_config.address, m_config.port);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(m_config.address.toString()).arg(m_config.port);
        return false;
    }
    m_publicUrl = m_config.effectivePublicUrl(m_port);
    return true;
}

Reply Service::handle(const QHttpServerRequest& request)
{
    try {
        return route(request);
    } catch (const DatabaseError& e) {
        qCWarning(lcService) << "database:" << e.what();
        return Reply::text(500, QStringLiteral("Service error; please try again"));
    } catch (const std::exception& e) {
        qCWarning(lcService) << "request failed:" << e.what();
        return Reply::text(500, QStringLiteral("Service error; please try again"));
    }
}

Reply Service::route(const QHttpServerRequest& request)
{
    const QString method = methodOf(request);
    const QString path = request.url().path(QUrl::FullyEncoded);
    if (method != QLatin1String("POST") && request.body().size() > smallBodyLimit)
        return Reply::text(413, QStringLiteral("Request body too large"));

    if (path == QLatin1String("/") && method == QLatin1String("GET"))
        return Reply::redirect(QStringLiteral("/billing"));
    if (path == QLatin1String("/plugin-auth")) {
        if (method == QLatin1String("GET"))
            return signInPage(request);
        if (method == QLatin1String("POST")) {
            // Normally answered by answerSignInSubmit(); here the hash is made in line.
            auto prepared = prepareSignIn(request);
            if (auto* reply = std::get_if<Reply>(&prepared))
                return *reply;
            const auto& pending = std::get<PendingSignIn>(prepared);
            return finishSignIn(pending, hashFor(pending, m_config.pbkdf2Iterations));
        }
        return methodNotAllowed(QStringLiteral("GET, POST"));
    }
    if (path == QLatin1String("/billing")) {
        if (method != QLatin1String("GET"))
            return methodNotAllowed(QStringLiteral("GET"));
        return billingPage(request);
    }
    if (path == QLatin1String("/billing/sign-out") || path == QLatin1String("/billing/revoke-tokens")) {
        if (method != QLatin1String("POST"))
            return methodNotAllowed(QStringLiteral("POST"));
        return billingAction(request, path.mid(9));
    }
    if (path == QLatin1String("/downloads/") + PluginPackage::fileName(m_config.pluginVersion)) {
        if (method != QLatin1String("GET"))
            return methodNotAllowed(QStringLiteral("GET"));
        return package();
    }

    const QString api = QStringLiteral("/api/v1");
    if (!path.startsWith(api + QLatin1Char('/')))
        return Reply::text(404, QStringLiteral("Not found"));
    const QString endpoint = path.mid(api.size());
    if (method == QLatin1String("POST") && endpoint != QLatin1String("/upload") && request.body().size() > smallBodyLimit)
        return Reply::text(413, QStringLiteral("Request body too large"));
    if (endpoint == QLatin1String("/me"))
        return method == QLatin1String("GET") ? me(request) : methodNotAllowed(QStringLiteral("GET"));
    if (endpoint == QLatin1String("/version"))
        return method == QLatin1String("GET") ? version() : methodNotAllowed(QStringLiteral("GET"));
    if (endpoint == QLatin1String("/upload"))
        return method == QLatin1String("POST") ? upload(request) : methodNotAllowed(QStringLiteral("POST"));
    if (endpoint == QLatin1String("/process"))
        return method == QLatin1String("POST") ? process(request) : methodNotAllowed(QStringLiteral("POST"));
    const QString jobs = QStringLiteral("/jobs/");
    if (endpoint.startsWith(jobs)) {
        const QString segment = endpoint.mid(jobs.size());
        if (segment.contains(QLatin1Char('/')))
            return Reply::text(404, QStringLiteral("Not found"));
        if (method != QLatin1String("GET"))
            return methodNotAllowed(QStringLiteral("GET"));
        return jobStatus(request, QUrl::fromPercentEncoding(segment.toLatin1()));
    }
    return Reply::text(404, QStringLiteral("Not found"));
}

// ---- browser forms ----

QString Service::formToken(const QString& purpose, const QString& secret) const
{
    const QByteArray mac = QMessageAuthenticationCode::hash((purpose + QLatin1Char(':') + secret).toUtf8(), m_formKey,
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool Service::formTokenMatches(const QString& purpose, const QString& secret, const QString& given) const
{
    if (secret.isEmpty() || given.isEmpty())
        return false;
    return Credentials::constantTimeEquals(formToken(purpose, secret).toLatin1(), given.toLatin1());
}

bool Service::isSameOrigin(const QHttpServerRequest& request)
{
    const QByteArray fetchSite = HttpKit::header(request, "Sec-Fetch-Site").trimmed().toLower();
    if (!fetchSite.isEmpty() && fetchSite != "same-origin" && fetchSite != "none")
        return false;
    const QByteArray origin = HttpKit::header(request, "Origin").trimmed();
    if (origin.isEmpty())
        return true; // older clients send none; the form token still has to match
    const QUrl originUrl(QString::fromLatin1(origin));
    const QByteArray host = HttpKit::header(request, "Host").trimmed();
    if (!originUrl.isValid() || host.isEmpty())
        return false;
    const int port = originUrl.port(originUrl.scheme() == QLatin1String("https") ? 443 : 80);
    const QString originHost = (originUrl.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + originUrl.host() + QLatin1Char(']')
                                                                             : originUrl.host());
    const QString withPort = originHost + QLatin1Char(':') + QString::number(port);
    const QString hostText = QString::fromLatin1(host).toLower();
    return hostText == withPort.toLower() || hostText == originHost.toLower();
}

QByteArray Service::cookie(const QByteArray& name, const QString& value, const QByteArray& sameSite,
                           qint64 maxAgeSeconds) const
{
    QByteArray out = name + '=' + value.toLatin1() + "; Path=/; HttpOnly; SameSite=" + sameSite
        + "; Max-Age=" + QByteArray::number(maxAgeSeconds);
    if (m_publicUrl.startsWith(QLatin1String("https:")))
        out += "; Secure";
    return out;
}

std::optional<std::pair<QString, QString>> Service::browserSession(const QHttpServerRequest& request)
{
    const QString token = HttpKit::cookies(request).value(QString::fromLatin1(sessionCookie));
    if (token.isEmpty() || token.size() > 200)
        return std::nullopt;
    const auto user = m_database->tokenUser(Credentials::tokenHash(token), Database::TokenKind::session, nowSeconds());
    if (!user)
        return std::nullopt;
    return std::pair{token, *user};
}

Reply Service::signInForm(const QString& formSecret, int status, const QString& callback, const QString& email,
                          const QString& name, const QString& error)
{
    // A fresh form secret whenever there is none: it lives in a strict same-site cookie, and the
    // page carries a value derived from it, which a page of another site cannot read or make.
    QString secret = formSecret;
    Reply reply;
    if (secret.isEmpty() || secret.size() > 200) {
        secret = QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        reply.header("Set-Cookie", cookie(formCookie, secret, "Strict", formSeconds));
    }
    const Reply page = Reply::html(Pages::signIn({callback, formToken(QStringLiteral("sign-in"), secret), email, name, error}),
                                   status);
    reply.status = page.status;
    reply.body = page.body;
    reply.headers = page.headers + reply.headers;
    return reply;
}

Reply Service::signInPage(const QHttpServerRequest& request)
{
    const QUrlQuery query = request.query();
    const QString callback = query.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded);
    if (query.hasQueryItem(QStringLiteral("callback")) && callback != callbackAddress)
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This sign-in page only returns to Orelo Manager.")),
                           400);
    return signInForm(HttpKit::cookies(request).value(QString::fromLatin1(formCookie)), 200, callback, {}, {}, {});
}

void Service::answerSignInSubmit(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    std::variant<Reply, PendingSignIn> prepared;
    try {
        prepared = prepareSignIn(request);
    } catch (const std::exception& e) {
        qCWarning(lcService) << "sign-in failed:" << e.what();
        prepared = Reply::text(500, QStringLiteral("Service error; please try again"));
    }
    if (auto* reply = std::get_if<Reply>(&prepared)) {
        HttpKit::send(responder, *reply);
        return;
    }
    // The responder stays on this thread: only the hash is made on the worker, and the answer
    // is sent from here once it is back.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> socket = held->socket();
    QPointer<Service> self(this);
    const int iterations = m_config.pbkdf2Iterations;
    auto pending = std::make_shared<const PendingSignIn>(std::get<PendingSignIn>(std::move(prepared)));
    auto finish = [self, held, socket, pending](const HashOutcome& outcome) {
        if (!self)
            return;
        Reply reply;
        try {
            reply = self->finishSignIn(*pending, outcome);
        } catch (const std::exception& e) {
            qCWarning(lcService) << "sign-in failed:" << e.what();
            reply = Reply::text(500, QStringLiteral("Service error; please try again"));
        }
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            HttpKit::send(*held, reply);
    };
    QThreadPool::globalInstance()->start([pending, iterations, finish]() mutable {
        const HashOutcome outcome = hashFor(*pending, iterations);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [finish = std::move(finish), outcome]() mutable { finish(outcome); },
            Qt::QueuedConnection);
    });
}

Service::HashOutcome Service::hashFor(const PendingSignIn& pending, int iterations)
{
    HashOutcome outcome;
    if (pending.create)
        outcome.newHash = Credentials::hashPassword(pending.password, iterations);
    else
        outcome.matches = Credentials::verifyPassword(pending.password, pending.storedHash);
    return outcome;
}

std::variant<Reply, Service::PendingSignIn> Service::prepareSignIn(const QHttpServerRequest& request)
{
    if (request.body().size() > smallBodyLimit)
        return Reply::text(413, QStringLiteral("Request body too large"));
    const QHash<QString, QString> form = HttpKit::parseForm(request.body());
    const QString callback = form.value(QStringLiteral("callback"));
    if (form.contains(QStringLiteral("callback")) && callback != callbackAddress)
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This sign-in page only returns to Orelo Manager.")),
                           400);
    const QString secret = HttpKit::cookies(request).value(QString::fromLatin1(formCookie));
    if (!isSameOrigin(request) || !formTokenMatches(QStringLiteral("sign-in"), secret, form.value(QStringLiteral("csrf"))))
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This form was sent from another site or has expired. "
                                                         "Open the sign-in page again.")),
                           403);

    PendingSignIn pending;
    pending.callback = callback;
    pending.formSecret = secret;
    pending.email = form.value(QStringLiteral("email")).trimmed().toLower();
    pending.password = form.value(QStringLiteral("password"));
    pending.name = form.value(QStringLiteral("name")).trimmed();
    const QString action = form.value(QStringLiteral("action"), QStringLiteral("sign-in"));
    const auto again = [&](int status, const QString& error) {
        return signInForm(secret, status, callback, pending.email, pending.name, error);
    };
    if (!isPlausibleEmail(pending.email))
        return again(400, QStringLiteral("Enter a valid e-mail address."));
    if (pending.password.isEmpty() || pending.password.size() > 1024)
        return again(400, QStringLiteral("Enter your password."));

    if (action == QLatin1String("create")) {
        if (pending.password.size() < 8)
            return again(400, QStringLiteral("Choose a password of at least 8 characters."));
        if (pending.name.size() > 200 || hasControlCharacters(pending.name))
            return again(400, QStringLiteral("Enter a shorter name without control characters."));
        if (m_database->userByEmail(pending.email))
            return again(409, QStringLiteral("An account with this e-mail address already exists. Sign in instead."));
        pending.create = true;
        return pending;
    }
    if (action != QLatin1String("sign-in"))
        return again(400, QStringLiteral("Unknown action."));

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    pending.emailKey = QStringLiteral("email:") + pending.email;
    pending.clientKey = QStringLiteral("client:") + request.remoteAddress().toString();
    if (m_limiter.isBlocked(pending.emailKey, nowMs) || m_limiter.isBlocked(pending.clientKey, nowMs)) {
        const int minutes = std::max(m_limiter.minutesUntilFree(pending.emailKey, nowMs),
                                     m_limiter.minutesUntilFree(pending.clientKey, nowMs));
        return again(429, QStringLiteral("Too many failed sign-ins. Try again in %1 minute%2.")
                              .arg(minutes)
                              .arg(minutes == 1 ? QString() : QStringLiteral("s")))
            .header("Retry-After", QByteArray::number(minutes * 60));
    }
    // Counted before the hash is made, so attempts sent side by side cannot slip past the limit;
    // a success takes its count back.
    m_limiter.recordFailure(pending.emailKey, nowMs);
    m_limiter.recordFailure(pending.clientKey, nowMs);
    // An unknown address is checked against a dummy hash: both take as long.
    const auto user = m_database->userByEmail(pending.email);
    if (user) {
        pending.userId = user->id;
        pending.storedHash = user->passwordHash;
    } else {
        pending.storedHash = m_dummyPasswordHash;
    }
    return pending;
}

Reply Service::finishSignIn(const PendingSignIn& pending, const HashOutcome& outcome)
{
    QString userId;
    if (pending.create) {
        // Another request may have taken the address while the hash was made.
        if (m_database->userByEmail(pending.email))
            return signInForm(pending.formSecret, 409, pending.callback, pending.email, pending.name,
                              QStringLiteral("An account with this e-mail address already exists. Sign in instead."));
        Database::User created;
        created.id = newId();
        created.email = pending.email;
        created.name = pending.name.isEmpty() ? pending.email.section(QLatin1Char('@'), 0, 0) : pending.name;
        created.passwordHash = outcome.newHash;
        created.credits = m_config.initialCredits;
        created.plan = planName;
        m_database->createUser(created);
        userId = created.id;
    } else {
        if (!pending.userId || !outcome.matches) {
            return signInForm(pending.formSecret, 401, pending.callback, pending.email, pending.name,
                              QStringLiteral("Wrong e-mail address or password."));
        }
        m_limiter.clear(pending.emailKey);
        m_limiter.forgetOne(pending.clientKey);
        userId = *pending.userId;
    }

    const QString session = Credentials::newToken();
    m_database->storeToken(Credentials::tokenHash(session), userId, Database::TokenKind::session,
                           nowSeconds() + sessionSeconds);
    Reply reply;
    if (pending.callback == callbackAddress) {
        const QString token = Credentials::newToken();
        m_database->storeToken(Credentials::tokenHash(token), userId, Database::TokenKind::access,
                               nowSeconds() + accessTokenSeconds);
        reply = Reply::redirect(callbackAddress + QStringLiteral("?token=") + token);
    } else {
        reply = Reply::redirect(QStringLiteral("/billing"));
    }
    reply.header("Set-Cookie", cookie(sessionCookie, session, "Lax", sessionSeconds));
    return reply;
}

Reply Service::billingPage(const QHttpServerRequest& request, const QString& notice)
{
    const auto session = browserSession(request);
    Pages::Billing page;
    page.creditsPerJob = m_config.creditsPerJob;
    if (session) {
        if (const auto user = m_database->userById(session->second)) {
            page.signedIn = true;
            page.name = user->name;
            page.email = user->email;
            page.plan = user->plan;
            page.credits = user->credits;
            page.formToken = formToken(QStringLiteral("billing"), session->first);
            page.notice = notice;
        }
    }
    return Reply::html(Pages::billing(page));
}

Reply Service::billingAction(const QHttpServerRequest& request, const QString& action)
{
    const auto session = browserSession(request);
    const QHash<QString, QString> form = HttpKit::parseForm(request.body());
    if (!isSameOrigin(request) || !session
        || !formTokenMatches(QStringLiteral("billing"), session->first, form.value(QStringLiteral("csrf"))))
        return Reply::html(Pages::message(QStringLiteral("Request refused"),
                                          QStringLiteral("This form was sent from another site or your session has "
                                                         "ended. Open the billing page again.")),
                           403);
    if (action == QLatin1String("sign-out")) {
        m_database->deleteToken(Credentials::tokenHash(session->first));
        return Reply::redirect(QStringLiteral("/billing")).header("Set-Cookie", cookie(sessionCookie, QString(), "Lax", 0));
    }
    m_database->deleteTokensOf(session->second, Database::TokenKind::access);
    return billingPage(request, QStringLiteral("Orelo Manager is signed out everywhere. Sign in again in the app."));
}

// ---- API ----

std::optional<QString> Service::apiUser(const QHttpServerRequest& request)
{
    const QString token = HttpKit::bearerToken(request);
    if (token.isEmpty() || token.size() > 200)
        return std::nullopt;
    return m_database->tokenUser(Credentials::tokenHash(token), Database::TokenKind::access, nowSeconds());
}

namespace {
Reply unauthorized()
{
    return Reply::text(401, QStringLiteral("Invalid or expired token")).header("WWW-Authenticate", "Bearer");
}
} // namespace

Reply Service::me(const QHttpServerRequest& request)
{
    const QString token = HttpKit::bearerToken(request);
    const auto user = token.isEmpty() || token.size() > 200
        ? std::nullopt
        : m_database->tokenUserRecord(Credentials::tokenHash(token), Database::TokenKind::access, nowSeconds());
    if (!user)
        return unauthorized();
    return Reply::json({{QStringLiteral("id"), user->id},
                        {QStringLiteral("name"), user->name},
                        {QStringLiteral("email"), user->email},
                        {QStringLiteral("credits"), qint64(user->credits)},
                        {QStringLiteral("plan"), user->plan}});
}

Reply Service::version()
{
    QJsonObject record{{QStringLiteral("version"), m_config.pluginVersion},
                       {QStringLiteral("download_url"),
                        m_publicUrl + QStringLiteral("/downloads/") + PluginPackage::fileName(m_config.pluginVersion)}};
    if (!m_config.releaseNotes.isEmpty())
        record.insert(QStringLiteral("release_notes"), m_config.releaseNotes);
    return Reply::json(record);
}

Reply Service::package()
{
    QFile file(m_packagePath);
    if (!file.open(QIODevice::ReadOnly))
        return Reply::text(404, QStringLiteral("Not found"));
    return Reply{200,
                 {{"Content-Type", "application/zip"},
                  {"Content-Disposition", "attachment; filename=\"" + PluginPackage::fileName(m_config.pluginVersion).toLatin1() + '"'}},
                 file.readAll()};
}

Reply Service::upload(const QHttpServerRequest& request)
{
    const auto userId = apiUser(request);
    if (!userId)
        return unauthorized();
    if (request.body().size() > m_config.maxUploadBytes)
        return Reply::text(413, QStringLiteral("Upload too large: the limit is %1 MiB").arg(m_config.maxUploadBytes / (1024 * 1024)));
    QString why;
    const auto parts = HttpKit::parseMultipart(HttpKit::header(request, "Content-Type"), request.body(), &why);
    if (!parts)
        return Reply::text(400, why);
    const HttpKit::Part* file = nullptr;
    for (const HttpKit::Part& part : *parts) {
        if (part.name == QLatin1String("file")) {
            file = &part;
            break;
        }
    }
    if (!file)
        return Reply::text(400, QStringLiteral("The form has no \"file\" field"));
    if (file->data.isEmpty())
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
    QSaveFile out(job.filePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(file->data) != file->data.size() || !out.commit()) {
        QDir(folder).removeRecursively();
        return Reply::text(500, QStringLiteral("Service error; please try again"));
    }
    m_database->createJob(job);
    return Reply::json({{QStringLiteral("jobId"), job.id}});
}

Reply Service::process(const QHttpServerRequest& request)
{
    const auto userId = apiUser(request);
    if (!userId)
        return unauthorized();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Reply::text(400, QStringLiteral("Malformed JSON: expected an object with \"jobId\" and \"mode\""));
    const QJsonObject body = document.object();
    if (!body.value(QStringLiteral("jobId")).isString() || !body.value(QStringLiteral("mode")).isString())
        return Reply::text(400, QStringLiteral("Malformed JSON: \"jobId\" and \"mode\" must be texts"));
    const QString jobId = body.value(QStringLiteral("jobId")).toString();
    const QString mode = body.value(QStringLiteral("mode")).toString();
    if (!miningModeFromRawValue(mode))
        return Reply::text(400, QStringLiteral("Unknown mode: use \"Full Mine\", \"Story Mine\", \"Structure\" or \"Audit Mine\""));
    const auto job = isValidId(jobId) ? m_database->jobOf(jobId, *userId) : std::nullopt;
    if (!job)
        return Reply::text(404, QStringLiteral("No such job"));
    if (job->status != QLatin1String("uploaded"))
        return Reply::text(409, QStringLiteral("This job has already been started"));
    const std::int64_t cost = m_config.creditsPerJob;
    if (cost > 0 && !m_database->chargeCredits(*userId, cost)) {
        const auto user = m_database->userById(*userId);
        return Reply::text(402, QStringLiteral("Not enough credits: a cloud job costs %1 and this account has %2. "
                                               "Buy credits on the billing page.")
                                    .arg(cost)
                                    .arg(user ? user->credits : 0));
    }
    if (!m_database->queueJob(jobId, mode, cost)) {
        if (cost > 0)
            m_database->addCredits(*userId, cost);
        return Reply::text(409, QStringLiteral("This job has already been started"));
    }
    m_jobs->enqueue(jobId);
    return Reply::json({{QStringLiteral("jobId"), jobId}, {QStringLiteral("status"), QStringLiteral("queued")}});
}

Reply Service::jobStatus(const QHttpServerRequest& request, const QString& jobId)
{
    const auto userId = apiUser(request);
    if (!userId)
        return unauthorized();
    // Someone else's job answers exactly like one that does not exist.
    const auto job = isValidId(jobId) ? m_database->jobOf(jobId, *userId) : std::nullopt;
    if (!job)
        return Reply::text(404, QStringLiteral("No such job"));
    QJsonObject status{{QStringLiteral("status"), job->status}, {QStringLiteral("progress"), job->progress}};
    if (job->result) {
        const QJsonDocument result = QJsonDocument::fromJson(*job->result);
        if (result.isObject())
            status.insert(QStringLiteral("result"), result.object());
    }
    if (!job->error.isEmpty())
        status.insert(QStringLiteral("error"), job->error);
    return Reply::json(status);
}
