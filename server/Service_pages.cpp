// The browser pages: sign-in (with the hash made on a worker thread) and billing, with their
// form tokens, cookies and same-origin checks.
#include "Service.h"

#include "ClientAddress.h"
#include "Credentials.h"
#include "Database.h"
#include "DatabasePool.h"
#include "Pages.h"
#include "ServiceInternals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

using HttpKit::Reply;
using namespace ServiceInternals;

namespace {

// The one return target accepted. Both the page request and the posted form are compared with it
// as a whole, and finishSignIn() redirects to this constant instead of to text from the request.
const QString callbackAddress = QStringLiteral("orelo-manager://callback");
const QByteArray sessionCookie = "orelo_session";
const QByteArray formCookie = "orelo_form";
constexpr qint64 sessionSeconds = 7 * 24 * 3600;
constexpr qint64 accessTokenSeconds = 90LL * 24 * 3600;
// Bounds only the cookie that holds the form secret. The token in the page carries no time of its
// own, so a form expires when the browser drops the cookie after an hour and the post arrives
// without its secret.
constexpr qint64 formSeconds = 3600;
// Written into the record of a new account, so a change here leaves existing accounts as they are.
const QString planName = QStringLiteral("Free");

bool isPlausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s<>\"]+@[^@\\s<>\"]+\\.[^@\\s<>\"]+$"));
    return email.size() <= 320 && pattern.match(email).hasMatch();
}

// The application's one-time value for a sign-in it started: returned beside the token, so it
// takes only the answer to its own sign-in.
bool isValidState(const QString& state)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{16,128}$"));
    return pattern.match(state).hasMatch();
}

Reply malformedState()
{
    return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                      QStringLiteral("This sign-in link is damaged. Start the sign-in from Orelo Manager "
                                                     "again.")),
                       400);
}

// Looks for the Unicode category Cc, which includes tabs and line breaks. Invisible formatting
// characters belong to another category and pass.
bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

// Nothing is stored for a form: the token is an HMAC of "purpose:secret" under m_formKey and is
// computed again when the post arrives. The purpose keeps a token made for the sign-in form from
// matching on the billing form. The 32 bytes of the MAC become 43 characters of URL-safe Base64
// without padding.
QString Service::formToken(const QString& purpose, const QString& secret) const
{
    const QByteArray mac = QMessageAuthenticationCode::hash((purpose + QLatin1Char(':') + secret).toUtf8(), m_formKey,
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool Service::formTokenMatches(const QString& purpose, const QString& secret, const QString& given) const
{
    // formToken() gives a value for an empty secret too, so a request without the cookie has to be
    // turned away before the comparison.
    if (secret.isEmpty() || given.isEmpty())
        return false;
    // Compared in constant time, so the time taken does not tell how much of a guessed token was
    // right.
    return Credentials::constantTimeEquals(formToken(purpose, secret).toLatin1(), given.toLatin1());
}

// Two checks in turn: what the browser says of the request's source, then its Origin against the
// Host it was sent to. A header that is absent skips its own check only, and callers require a
// matching form token as well.
bool Service::isSameOrigin(const HttpKit::Request& request)
{
    const QByteArray fetchSite = HttpKit::header(request, "Sec-Fetch-Site").trimmed().toLower();
    // "none" stands for a request the user began directly, as from the address bar. "same-site" is
    // refused along with "cross-site", so a page on a sibling subdomain does not count as this
    // service.
    if (!fetchSite.isEmpty() && fetchSite != "same-origin" && fetchSite != "none")
        return false;
    const QByteArray origin = HttpKit::header(request, "Origin").trimmed();
    if (origin.isEmpty())
        return true; // older clients send none; the form token still has to match
    const QUrl originUrl(QString::fromLatin1(origin));
    const QByteArray host = HttpKit::header(request, "Host").trimmed();
    if (!originUrl.isValid() || host.isEmpty())
        return false;
    // An Origin leaves out its scheme's default port, so the port is filled in here: 443 for
    // https, else 80.
    const int port = originUrl.port(originUrl.scheme() == QLatin1String("https") ? 443 : 80);
    // QUrl::host() returns an IPv6 address without brackets while a Host header has them: "::1"
    // must become "[::1]" before the two can be equal.
    const QString originHost = (originUrl.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + originUrl.host() + QLatin1Char(']')
                                                                             : originUrl.host());
    const QString withPort = originHost + QLatin1Char(':') + QString::number(port);
    const QString hostText = QString::fromLatin1(host).toLower();
    // A Host header may or may not carry the port. For an https origin on "example.org", withPort
    // is "example.org:443", and a Host of plain "example.org" matches through the second
    // comparison.
    return hostText == withPort.toLower() || hostText == originHost.toLower();
}

// Builds a Set-Cookie value. Without a Domain attribute the cookie goes back to this host only,
// and HttpOnly keeps it from page scripts. A maxAgeSeconds of 0 makes the browser delete the
// cookie, which is how billingAction() signs out.
QByteArray Service::cookie(const QByteArray& name, const QString& value, const QByteArray& sameSite,
                           qint64 maxAgeSeconds) const
{
    QByteArray out = name + '=' + value.toLatin1() + "; Path=/; HttpOnly; SameSite=" + sameSite
        + "; Max-Age=" + QByteArray::number(maxAgeSeconds);
    // Decided by the public address, not by this connection: behind a proxy that ends TLS the
    // request itself arrives as plain HTTP. On an http address the attribute could make browsers
    // discard the cookie and no sign-in would last.
    if (m_publicUrl.startsWith(QLatin1String("https:")))
        out += "; Secure";
    return out;
}

std::optional<std::pair<QString, QString>> Service::browserSession(Database& db, const HttpKit::Request& request)
{
    const QString token = HttpKit::cookies(request).value(QString::fromLatin1(sessionCookie));
    if (!Credentials::possibleToken(token))
        return std::nullopt;
    const auto account = db.tokenAccount(Credentials::tokenHash(token), Database::TokenKind::session, nowSeconds());
    if (!account)
        return std::nullopt;
    // The raw token is returned beside the user because the billing form's token is derived from
    // it and sign-out needs it to find the stored hash.
    return std::pair{token, account->id};
}

// Serves the first visit and each refusal that lets the user try again; the e-mail address and
// name are filled in again, the password is not. A usable secret is kept, so sign-in pages open in
// several tabs share one cookie and all stay valid. Its hour is not renewed by showing the form
// again.
Reply Service::signInForm(const QString& formSecret, int status, const QString& callback, const QString& state,
                          const QString& email, const QString& name, const QString& error)
{
    // A fresh form secret whenever there is none: it lives in a strict same-site cookie, and the
    // page carries a value derived from it, which a page of another site cannot read or make.
    QString secret = formSecret;
    Reply reply;
    if (secret.isEmpty() || secret.size() > 200) {
        // 32 random bytes give 43 characters, well below the 200 above which a cookie's value is
        // replaced.
        secret = QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        reply.header("Set-Cookie", cookie(formCookie, secret, "Strict", formSeconds));
    }
    const Reply page = Reply::html(
        Pages::signIn({callback, state, formToken(QStringLiteral("sign-in"), secret), email, name, error}), status);
    reply.status = page.status;
    reply.body = page.body;
    // The page's own headers come first and the Set-Cookie header, if one was made, is added to
    // them; assigning page.headers alone would lose the new secret and the next post would be
    // refused.
    reply.headers = page.headers + reply.headers;
    return reply;
}

Reply Service::signInPage(const HttpKit::Request& request)
{
    const QUrlQuery query = request.query();
    const QString callback = query.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded);
    // A missing callback is fine and means a sign-in for the browser alone, which ends on the
    // billing page. One that is present must match exactly, so an empty value is refused too.
    // prepareSignIn() repeats this for the posted field, since a post need not come from the page
    // served here.
    if (query.hasQueryItem(QStringLiteral("callback")) && callback != callbackAddress)
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This sign-in page only returns to Orelo Manager.")),
                           400);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (query.hasQueryItem(QStringLiteral("state")) && !isValidState(state))
        return malformedState();
    return signInForm(HttpKit::cookies(request).value(QString::fromLatin1(formCookie)), 200, callback, state, {}, {}, {});
}

void Service::answerSignInSubmit(const HttpKit::Request& request, HttpServer::Respond respond)
{
    // Three steps, none on this thread: what needs the database before the hash, on one of its
    // connections; the hash, on a worker thread; the rest, on a connection again. The answer is
    // sent from this thread; a client gone in the meantime gets nothing (respond knows).
    QPointer<Service> self(this);
    m_pool->run([this, request](Database& db) { return prepareSignIn(db, request); },
                [self, respond](DatabaseOutcome<std::variant<Reply, PendingSignIn>> outcome) {
                    std::variant<Reply, PendingSignIn> prepared;
                    try {
                        // take() hands over the result or throws what went wrong on the database's
                        // thread, so a failure there becomes an ordinary error reply here.
                        prepared = outcome.take();
                    } catch (const std::exception& e) {
                        prepared = failureReply(e, "sign-in failed:");
                    }
                    if (auto* reply = std::get_if<Reply>(&prepared))
                        return respond(*reply);
                    // Tested after the finished replies: those need nothing of the service and can
                    // go out without it, while the hash step needs its configuration.
                    if (!self)
                        return;
                    // Copied out here so that the worker thread reads nothing of the service,
                    // which could be destroyed while the hash is being made.
                    const int iterations = self->m_config.pbkdf2Iterations;
                    // Held once and shared as const by the steps that follow, so the password and
                    // the other fields are not copied from lambda to lambda.
                    auto pending = std::make_shared<const PendingSignIn>(std::get<PendingSignIn>(std::move(prepared)));
                    QThreadPool::globalInstance()->start([self, respond, pending, iterations] {
                        const HashOutcome hashed = hashFor(*pending, iterations);
                        // Posted to the application object instead of to the service, because the
                        // worker cannot tell whether the service still exists. The pointer is
                        // tested only once the call runs on the application's thread.
                        QMetaObject::invokeMethod(
                            QCoreApplication::instance(),
                            [self, respond, pending, hashed] {
                                if (!self)
                                    return;
                                Service* service = self.data();
                                service->answerFromDatabase(respond, [service, pending, hashed](Database& db) {
                                    return service->finishSignIn(db, *pending, hashed);
                                });
                            },
                            Qt::QueuedConnection);
                    });
                });
}

// Static, and given all it needs, so it can run on a worker thread without the service. The
// iteration count shapes new hashes only; a check against a stored hash is not passed one.
Service::HashOutcome Service::hashFor(const PendingSignIn& pending, int iterations)
{
    HashOutcome outcome;
    if (pending.create)
        outcome.newHash = Credentials::hashPassword(pending.password, iterations);
    else
        outcome.matches = Credentials::verifyPassword(pending.password, pending.storedHash);
    return outcome;
}

// Returns a Reply when the request ends here, else what the hash step and finishSignIn() need. The
// order matters: form and origin first, then the plain field checks, and the limiter last, so a
// mistyped address or a short password uses up no attempt.
std::variant<Reply, Service::PendingSignIn> Service::prepareSignIn(Database& db, const HttpKit::Request& request)
{
    if (request.body().size() > smallBodyLimit)
        return Reply::text(413, QStringLiteral("Request body too large"));
    const QHash<QString, QString> form = HttpKit::parseForm(request.body());
    const QString callback = form.value(QStringLiteral("callback"));
    if (form.contains(QStringLiteral("callback")) && callback != callbackAddress)
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This sign-in page only returns to Orelo Manager.")),
                           400);
    const QString state = form.value(QStringLiteral("state"));
    if (form.contains(QStringLiteral("state")) && !isValidState(state))
        return malformedState();
    const QString secret = HttpKit::cookies(request).value(QString::fromLatin1(formCookie));
    if (!isSameOrigin(request) || !formTokenMatches(QStringLiteral("sign-in"), secret, form.value(QStringLiteral("csrf"))))
        return Reply::html(Pages::message(QStringLiteral("Sign-in refused"),
                                          QStringLiteral("This form was sent from another site or has expired. "
                                                         "Open the sign-in page again.")),
                           403);

    PendingSignIn pending;
    pending.callback = callback;
    // A state is of use only to the application waiting at the callback, so it is dropped when
    // there is none.
    pending.state = callback.isEmpty() ? QString() : state;
    pending.formSecret = secret;
    // Normalised once, before the lookups, the limiter and the new account use it, so different
    // capitals or stray spaces do not make a second account or a separate count. The password is
    // left exactly as typed.
    pending.email = form.value(QStringLiteral("email")).trimmed().toLower();
    pending.password = form.value(QStringLiteral("password"));
    pending.name = form.value(QStringLiteral("name")).trimmed();
    QString action = form.value(QStringLiteral("action"), QStringLiteral("sign-in"));
    // Enter in the form: a filled Name field is someone making an account.
    if (action == QLatin1String("enter"))
        action = pending.name.isEmpty() ? QStringLiteral("sign-in") : QStringLiteral("create");
    // The address the limiter counts by. The connection's peer alone would put everyone behind one
    // proxy into the same count.
    const QHostAddress client = ClientAddress::of(request.remoteAddress(), HttpKit::header(request, "X-Forwarded-For"),
                                                  m_config.trustedProxies);
    // Shows the form again with what was typed. It reads pending by reference, so it reflects the
    // fields as they stand when it is called.
    const auto again = [&](int status, const QString& error) {
        return signInForm(secret, status, callback, pending.state, pending.email, pending.name, error);
    };
    const auto inMinutes = [](int minutes) {
        return QStringLiteral("Try again in %1 minute%2.").arg(minutes).arg(minutes == 1 ? QString() : QStringLiteral("s"));
    };
    if (!isPlausibleEmail(pending.email))
        return again(400, QStringLiteral("Enter a valid e-mail address."));
    // The upper bound limits what goes into the slow hash. The minimum length is asked only when
    // an account is made, below.
    if (pending.password.isEmpty() || pending.password.size() > 1024)
        return again(400, QStringLiteral("Enter your password."));

    if (action == QLatin1String("create")) {
        if (pending.password.size() < 8)
            return again(400, QStringLiteral("Choose a password of at least 8 characters."));
        if (pending.name.size() > 200 || hasControlCharacters(pending.name))
            return again(400, QStringLiteral("Enter a shorter name without control characters."));
        // Looked up before the limiter is asked, so trying an address that is already taken does
        // not count as a creation. finishSignIn() looks again, because the hash takes time.
        if (db.userByEmail(pending.email))
            return again(409, QStringLiteral("An account with this e-mail address already exists. Sign in instead."));
        // Each account comes with free credits: counted per client address before the hash is
        // made, like sign-ins, and taken back should the account not be made after all.
        pending.attempt = m_limiter.accountCreation(db, pending.email, client, QDateTime::currentMSecsSinceEpoch());
        // Zero means the attempt may go on. Retry-After is in seconds: a wait of 15 minutes is
        // sent as 900.
        if (const int minutes = pending.attempt.refusedMinutes; minutes > 0)
            return again(429, QStringLiteral("Too many accounts were created from this address. ") + inMinutes(minutes))
                .header("Retry-After", QByteArray::number(minutes * 60));
        pending.create = true;
        return pending;
    }
    if (action != QLatin1String("sign-in"))
        return again(400, QStringLiteral("Unknown action."));

    // Counted before the hash is made, so attempts sent side by side cannot slip past the limit;
    // a success takes its count back.
    pending.attempt = m_limiter.attempt(db, pending.email, client, QDateTime::currentMSecsSinceEpoch());
    if (const int minutes = pending.attempt.refusedMinutes; minutes > 0)
        return again(429, QStringLiteral("Too many failed sign-ins. ") + inMinutes(minutes))
            .header("Retry-After", QByteArray::number(minutes * 60));
    // An unknown address is checked against a dummy hash: both take as long.
    const auto user = db.userByEmail(pending.email);
    if (user) {
        pending.userId = user->id;
        pending.storedHash = user->passwordHash;
    } else {
        // userId stays empty, which makes finishSignIn() refuse whatever the hash check says, with
        // the same status and text as for a wrong password.
        pending.storedHash = m_dummyPasswordHash;
    }
    return pending;
}

// The last step, run with the hash already made. It settles the attempt counted in
// prepareSignIn(), then stores the tokens and builds the redirect that carries them.
Reply Service::finishSignIn(Database& db, const PendingSignIn& pending, const HashOutcome& outcome)
{
    QString userId;
    if (pending.create) {
        // Another request may have taken the address while the hash was made.
        if (db.userByEmail(pending.email)) {
            // No account came of this attempt, so its count is given back; otherwise losing the
            // race would use up one of the client's creations.
            m_limiter.accountNotCreated(db, pending.attempt);
            return signInForm(pending.formSecret, 409, pending.callback, pending.state, pending.email, pending.name,
                              QStringLiteral("An account with this e-mail address already exists. Sign in instead."));
        }
        Database::User created;
        created.id = newId();
        created.email = pending.email;
        // The name is optional: without one the account is called by the part of its e-mail
        // address before the @.
        created.name = pending.name.isEmpty() ? pending.email.section(QLatin1Char('@'), 0, 0) : pending.name;
        created.passwordHash = outcome.newHash;
        created.credits = m_config.initialCredits;
        created.plan = planName;
        db.createUser(created);
        m_limiter.accountCreated(db, pending.attempt);
        userId = created.id;
    } else {
        // The limiter is not told of a failure: the attempt was counted beforehand and that count
        // simply stands. Only the success below takes it back.
        if (!pending.userId || !outcome.matches) {
            return signInForm(pending.formSecret, 401, pending.callback, pending.state, pending.email, pending.name,
                              QStringLiteral("Wrong e-mail address or password."));
        }
        m_limiter.succeeded(db, pending.attempt);
        userId = *pending.userId;
    }

    const QString session = Credentials::newToken();
    // Only the hash is stored; the token itself leaves in the cookie. Storing comes first, so no
    // cookie is sent for a session the database does not know.
    db.storeToken(Credentials::tokenHash(session), userId, Database::TokenKind::session,
                           nowSeconds() + sessionSeconds);
    Reply reply;
    // The application gets an access token of its own, valid for 90 days, beside the browser's
    // session of 7. The two are separate records, so signing out in the browser leaves the
    // application signed in.
    if (pending.callback == callbackAddress) {
        const QString token = Credentials::newToken();
        db.storeToken(Credentials::tokenHash(token), userId, Database::TokenKind::access,
                               nowSeconds() + accessTokenSeconds);
        QString location = callbackAddress + QStringLiteral("?token=") + token;
        if (!pending.state.isEmpty())
            location += QStringLiteral("&state=") + pending.state;
        reply = Reply::redirect(location);
    } else {
        reply = Reply::redirect(QStringLiteral("/billing"));
    }
    // Set on both paths, so a sign-in begun by the application also opens the billing page in this
    // browser. Lax lets the cookie travel when the user follows a link here from another site,
    // which Strict would prevent.
    reply.header("Set-Cookie", cookie(sessionCookie, session, "Lax", sessionSeconds));
    return reply;
}

// Also the answer to billing actions, which pass a notice or a new token. Without a session, or
// when its user no longer exists, the page is filled with the job price alone, and neither notice
// nor token is shown.
Reply Service::billingPage(Database& db, const HttpKit::Request& request, const QString& notice,
                           const QString& accessToken)
{
    const auto session = browserSession(db, request);
    Pages::Billing page;
    page.creditsPerJob = m_config.creditsPerJob;
    if (session) {
        if (const auto user = db.userById(session->second)) {
            page.signedIn = true;
            page.name = user->name;
            page.email = user->email;
            page.plan = user->plan;
            page.credits = user->credits;
            // Derived from the session's token, so a billing page left open from an earlier
            // session cannot post under a new one.
            page.formToken = formToken(QStringLiteral("billing"), session->first);
            page.notice = notice;
            page.accessToken = accessToken;
        }
    }
    return Reply::html(Pages::billing(page));
}

Reply Service::billingAction(Database& db, const HttpKit::Request& request, const QString& action, QString* changed)
{
    const auto session = browserSession(db, request);
    const QHash<QString, QString> form = HttpKit::parseForm(request.body());
    // The session is tested before its token is used: the order of these conditions keeps an empty
    // optional from being read.
    if (!isSameOrigin(request) || !session
        || !formTokenMatches(QStringLiteral("billing"), session->first, form.value(QStringLiteral("csrf"))))
        return Reply::html(Pages::message(QStringLiteral("Request refused"),
                                          QStringLiteral("This form was sent from another site or your session has "
                                                         "ended. Open the billing page again.")),
                           403);
    if (action == QLatin1String("sign-out")) {
        // Ends this browser's session only. Access tokens stay, so `changed` is not set.
        db.deleteToken(Credentials::tokenHash(session->first));
        return Reply::redirect(QStringLiteral("/billing")).header("Set-Cookie", cookie(sessionCookie, QString(), "Lax", 0));
    }
    if (action == QLatin1String("token")) {
        // Kept only as its hash, like every token: this page is the one time it is seen.
        const QString token = Credentials::newToken();
        db.storeToken(Credentials::tokenHash(token), session->second, Database::TokenKind::access,
                      nowSeconds() + accessTokenSeconds);
        // Adds a token beside the existing ones and revokes none, so here too `changed` stays
        // untouched.
        return billingPage(db, request, {}, token);
    }
    // Whatever action was not handled above ends here, so a new one needs its own branch before
    // this line. Only access tokens are deleted: the browser's session remains and the page below
    // still shows the account.
    db.deleteTokensOf(session->second, Database::TokenKind::access);
    if (changed)
        *changed = session->second;
    return billingPage(db, request, QStringLiteral("Orelo Manager is signed out everywhere. Sign in again in the app."));
}

