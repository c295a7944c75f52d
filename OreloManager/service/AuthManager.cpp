/*
 * Holds one current token together with the service origin it belongs to, and keeps the sign-ins
 * of several services in one JSON file. On construction, the record for the current origin is
 * checked with "/me", or a local service at a new address is first asked who it is. New tokens
 * arrive through signInWithToken, directly or from a browser callback that matches the pending
 * one-time value. The coroutines compare m_tokenGeneration or m_signInSerial after waiting, so a
 * late answer cannot overwrite newer state. Properties change through setters that emit only on a
 * real change.
 */
#include "AuthManager.h"

#include "SharedInstance.h"

#include "models/ModelVariant.h"

#include "Constants.h"
#include "platform/HttpExchange.h"
#include "ClientLog.h"

#include "platform/Json.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJSEngine>
#include <QJsonArray>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QString otherServicesKey = QStringLiteral("otherServices");

// A service on this machine (the one the run command starts).
bool isLocalOrigin(const QString& origin)
{
    // QHostAddress parses literal addresses only, so a host name, even "localhost", gives a null
    // address and does not count as local here. An https origin does not count either.
    const QUrl url(origin);
    const QHostAddress host(url.host());
    return url.scheme() == QLatin1String("http") && !host.isNull() && host.isLoopback();
}

QString signInState()
{
    // 32 characters of 64: 192 bits, safe in an address as they stand.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString out;
    out.reserve(32);
    // bounded(64) gives 0 to 63, which covers the alphabet and never picks the string's closing
    // zero. The system generator is used because the value must not be predictable.
    for (int i = 0; i < 32; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(64)]));
    return out;
}

} // namespace

TokenFile TokenFile::fromJson(const JsonReader& json)
{
    TokenFile f;
    f.token = json.string(QStringLiteral("token"));
    f.email = json.optString(QStringLiteral("email"));
    f.name = json.optString(QStringLiteral("name"));
    f.service = json.optString(QStringLiteral("service"));
    f.serviceId = json.optString(QStringLiteral("service_id"));
    return f;
}

QJsonObject TokenFile::toJsonObject() const
{
    QJsonObject o;
    o.insert(QStringLiteral("token"), token);
    Json::putOptional(o, QStringLiteral("email"), email);
    Json::putOptional(o, QStringLiteral("name"), name);
    Json::putOptional(o, QStringLiteral("service"), service);
    Json::putOptional(o, QStringLiteral("service_id"), serviceId);
    return o;
}

QByteArray TokenFile::toJson() const
{
    return Json::compact(toJsonObject());
}

// The top-level object is itself the newest record. If it cannot be decoded the result is empty,
// whatever "otherServices" holds.
QList<TokenFile> TokenFile::listFromJson(const QByteArray& bytes)
{
    const std::optional<TokenFile> newest = decodeJson<TokenFile>(bytes, &TokenFile::fromJson);
    if (!newest)
        return {};
    QList<TokenFile> out{*newest};
    // The bytes are parsed a second time because TokenFile has no field for the other sign-ins. A
    // missing key, or one that is not an array, gives an empty array, so a file with a single
    // sign-in yields one record.
    const std::optional<QJsonObject> whole = Json::parseObject(bytes);
    const QJsonArray others = whole ? whole->value(otherServicesKey).toArray() : QJsonArray();
    for (const QJsonValue& value : others) {
        // The try is inside the loop so that one broken entry costs only itself and the rest are
        // still read.
        try {
            TokenFile record = TokenFile::fromJson(JsonReader(value.toObject()));
            // Only records that say where they belong are worth keeping beside the newest.
            if (record.service)
                out.append(std::move(record));
        } catch (const JsonError&) {
        }
    }
    return out;
}

// The reverse of listFromJson, so the order of the list matters: records A, B and C give A's
// fields at the top level and B and C inside "otherServices". With one record the key is left out.
QByteArray TokenFile::listToJson(const QList<TokenFile>& records)
{
    if (records.isEmpty())
        return {};
    QJsonObject o = records.first().toJsonObject();
    if (records.size() > 1) {
        QJsonArray others;
        for (qsizetype i = 1; i < records.size(); ++i)
            others.append(records.at(i).toJsonObject());
        o.insert(otherServicesKey, others);
    }
    return Json::compact(o);
}

AuthManager& AuthManager::shared()
{
    return SharedInstance::of<AuthManager>();
}

AuthManager* AuthManager::create(QQmlEngine*, QJSEngine*)
{
    return SharedInstance::forQml(shared());
}

AuthManager::AuthManager(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Needs m_options, which gives the file's path. Nothing outside can be connected yet, so
    // signals emitted synchronously here reach no listener; views read the resulting properties
    // instead.
    loadStoredToken();
}

AuthManager::~AuthManager() = default;

QString AuthManager::tokenFilePath() const
{
    return m_options.tokenFile.isEmpty() ? Constants::Paths::tokenFile() : m_options.tokenFile;
}

std::chrono::steady_clock::time_point AuthManager::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

bool AuthManager::isBrowserSignInPending() const
{
    // The limit is inclusive: exactly ten minutes still counts, anything longer does not. The
    // default steady clock keeps changes of the system time from stretching or cutting the window.
    return m_signInPendingSince && now() - *m_signInPendingSince <= signInWindow;
}

std::optional<QString> AuthManager::getToken() const
{
    // The origin is compared on each call, so a held token is withheld as soon as the configured
    // service differs from the one it was issued by.
    if (!m_token || m_tokenService != Constants::API::serviceOrigin())
        return std::nullopt;
    return m_token;
}

QList<TokenFile> AuthManager::readTokenFile() const
{
    QFile file(tokenFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    return TokenFile::listFromJson(file.readAll());
}

void AuthManager::loadStoredToken()
{
    // An unreadable or broken file is left as it is; the user simply starts signed out.
    const QList<TokenFile> records = readTokenFile();
    if (records.isEmpty())
        return;
    // Only the sign-in that this service issued is sent to it; one of another service stays
    // stored for that service and is never shown to this one.
    const QString here = Constants::API::serviceOrigin();
    for (const TokenFile& stored : records) {
        // A record without a service never equals the origin, so its token is not picked up.
        // Records run newest first, and the first match wins.
        if (stored.service != here)
            continue;
        // Must come before the refresh, which gets its token from getToken(). The stored name and
        // address are shown at once, but isSignedIn stays false until "/me" answers.
        changeToken(stored.token, here);
        if (stored.name)
            setUserName(*stored.name);
        if (stored.email)
            setUserEmail(*stored.email);
        // Set before the task starts: a QCoro task runs at once up to its first wait, and
        // refreshUser may clear this flag within that stretch.
        setCheckingStoredSignIn(true);
        startRefreshUser();
        return;
    }
    const TokenFile& newest = records.first();
    const QString reason = newest.service
        ? QStringLiteral("You are signed in to ") + *newest.service + QStringLiteral(", not to ") + here
            + QStringLiteral(". Sign in here to use this service.")
        : QStringLiteral("Your stored sign-in does not say which service it belongs to. Sign in again to use ") + here
            + QLatin1Char('.');
    // A service on this machine that had to take another port is asked who it is before its
    // sign-in is used; nothing is sent to it meanwhile.
    for (const TokenFile& stored : records) {
        // followMovedService relies on these checks, as it reads serviceId and service without
        // testing them. Only the first record that qualifies is asked about, because the loop
        // returns.
        if (stored.serviceId && stored.service && isLocalOrigin(*stored.service) && isLocalOrigin(here)) {
            setCheckingStoredSignIn(true);
            [[maybe_unused]] const QCoro::QmlTask started = StartedTask::reportingFailures(
                followMovedService(stored, reason), publishFailure(this, &AuthManager::setErrorMessage));
            return;
        }
    }
    setSignInReason(reason);
}

QCoro::Task<void> AuthManager::followMovedService(TokenFile stored, QString otherServiceReason)
{
    // Both counters are noted before the wait. The generation moves when the token changes; the
    // serial already moves when a sign-in starts, before it has any token to set.
    const std::uint64_t generation = m_tokenGeneration;
    const std::uint64_t serial = m_signInSerial;
    QPointer<AuthManager> self(this);
    std::optional<QString> id;
    try {
        // Sent without a token. A failure leaves the id empty, which is handled below like a
        // different service.
        id = co_await APIClient::getServiceId();
    } catch (const ServiceError&) {
    }
    // A sign-in or sign-out of the user's own came first.
    if (!self || generation != m_tokenGeneration || serial != m_signInSerial)
        co_return;
    const QString here = Constants::API::serviceOrigin();
    if (!id || *id != *stored.serviceId) {
        setSignInReason(otherServiceReason);
        setCheckingStoredSignIn(false);
        co_return;
    }
    // The same service: its sign-in is kept for the address it answers at now.
    QList<TokenFile> records{stored};
    // Only the copy in the list gets the new address. The filter and the note below still need the
    // old one from stored.service.
    records.first().service = here;
    // Leaves out the record under the old address, so this service is not listed twice.
    for (const TokenFile& other : readTokenFile()) {
        if (other.service && *other.service != here && other.service != stored.service)
            records.append(other);
    }
    try {
        writeTokenFile(records);
    } catch (const ServiceError&) {
        // Still signed in for this start; the next one asks again.
    }
    // Which of the two is its usual port is not known here: a start on a lent port and the next
    // start, back on the usual one, both come this way.
    setServiceNote(QStringLiteral("The local service answers at ") + here + QStringLiteral(" now; it answered at ")
                   + *stored.service
                   + QStringLiteral(" when you last used it (a start takes another port while another program "
                                    "holds the usual one). It is the same service, and you are still signed in "
                                    "to it."));
    // Filing the token under the present origin makes getToken() give it out. It still does not
    // sign the user in: refreshUser checks it with "/me" and clears the checking flag.
    changeToken(stored.token, here);
    if (stored.name)
        setUserName(*stored.name);
    if (stored.email)
        setUserEmail(*stored.email);
    co_await refreshUser();
}

// Replaces the whole file, so callers must pass every record they want kept, with the newest
// first.
void AuthManager::writeTokenFile(const QList<TokenFile>& records)
{
    const QString path = tokenFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists. On failure this throws before the file
    // is touched.
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Could not create the folder ") + folder);
    // The folder holds secrets: only its owner may look inside.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const Failable<> written = WholeFile::write(path, TokenFile::listToJson(records), WholeFile::Access::Private);
    if (!written)
        throw PlatformError(written.reason());
}

// The file is read again so that sign-ins at other services survive. If it holds A for this
// service and B for another, the new list is the new record, then B. Records that name no service
// are dropped.
void AuthManager::saveToken(const QString& token, const UserInfo& userInfo)
{
    const QString here = Constants::API::serviceOrigin();
    QList<TokenFile> records{TokenFile{token, userInfo.email, userInfo.name, here, userInfo.serviceId}};
    for (const TokenFile& other : readTokenFile()) {
        if (other.service && *other.service != here)
            records.append(other);
    }
    writeTokenFile(records);
}

void AuthManager::clearStoredToken(const QString& service)
{
    QList<TokenFile> records = readTokenFile();
    const qsizetype before = records.size();
    // A record without a service does not match and stays in the file.
    records.removeIf([&service](const TokenFile& record) { return record.service == service; });
    // Nothing matched, so the file is not rewritten.
    if (records.size() == before)
        return;
    // An empty list would be written as an empty file, so the file is removed instead. When others
    // remain, the next one moves to the top level.
    if (records.isEmpty()) {
        QFile::remove(tokenFilePath());
        return;
    }
    try {
        writeTokenFile(records);
    } catch (const ServiceError&) {
        // The file could not be written again: better signed out of every service than kept in.
        QFile::remove(tokenFilePath());
    }
}

void AuthManager::signIn()
{
    const QString state = signInState();
    const QUrl url(Constants::API::authURL(state));
    // Returns before any state changes, so a sign-in that is already waiting keeps its value and
    // its time.
    if (!url.isValid())
        return;
    // Stored before the browser opens, so that even a very quick callback finds them. A second
    // signIn() replaces the value, and the first page's callback is then refused.
    m_signInState = state;
    m_signInPendingSince = now();
    const UrlOpener::Function open = m_options.openUrl ? m_options.openUrl : UrlOpener::system();
    open(url);
}

void AuthManager::cancelSignIn()
{
    m_signInPendingSince.reset();
    m_signInState.clear();
}

bool AuthManager::signInWithCallbackToken(const QString& token, const std::optional<QString>& state)
{
    // An expired sign-in is cleared here as well, since nothing else watches the ten minutes run
    // out.
    if (!isBrowserSignInPending()) {
        m_signInPendingSince.reset();
        m_signInState.clear();
        qCInfo(lcClient) << "Ignored a sign-in callback: no browser sign-in is waiting for one";
        return false;
    }
    // A callback is taken only for the sign-in started here: a link made for another sign-in
    // (someone else's account) would sign the user in as someone else.
    if (!state || m_signInState.isEmpty() || *state != m_signInState) {
        qCWarning(lcClient) << "Refused a sign-in callback: it does not belong to the sign-in started here";
        return false;
    }
    // Cleared before the token is tried, so each value works once and a repeated callback finds
    // nothing pending. The true returned below means the callback was taken, not that the token
    // proved valid.
    m_signInPendingSince.reset();
    m_signInState.clear();
    startSignInWithToken(token);
    return true;
}

QCoro::QmlTask AuthManager::startSignInWithToken(const QString& token)
{
    return StartedTask::reportingFailures(signInWithToken(token), publishFailure(this, &AuthManager::setErrorMessage));
}

QCoro::QmlTask AuthManager::startRefreshUser()
{
    return StartedTask::reportingFailures(refreshUser(), publishFailure(this, &AuthManager::setErrorMessage));
}

QCoro::Task<void> AuthManager::signInWithToken(QString token)
{
    const QString trimmed = token.trimmed();
    // A line break inside the token would smuggle extra headers into the request.
    if (trimmed.isEmpty() || !HttpExchange::isHeaderSafe(trimmed)) {
        setErrorMessage(QStringLiteral("Please enter a valid token"));
        co_return;
    }
    // Taken after the check above, so empty or unusable input does not overtake a sign-in that is
    // still running.
    const std::uint64_t ticket = ++m_signInSerial;
    // Sign-ins can overlap, so they are counted: with two running, the first to end leaves 1 and
    // isLoading stays true until the second brings it to 0.
    ++m_signInsRunning;
    setLoading(true);
    setErrorMessage(std::nullopt);

    // The manager may be destroyed during the wait; without this check the resumed coroutine would
    // touch freed members.
    QPointer<AuthManager> self(this);
    std::optional<UserInfo> user;
    std::optional<QString> failure;
    try {
        user = co_await APIClient::validateToken(trimmed);
    } catch (const ServiceError& e) {
        failure = e.localizedDescription();
    }
    if (!self)
        co_return;

    // A newer sign-in, or a sign-out, overtook this one: its answer no longer applies.
    if (ticket == m_signInSerial) {
        if (user) {
            try {
                // Saved before anything in memory changes: if the write throws, the previous token
                // and account stay in place and the failure is shown.
                saveToken(trimmed, *user);
                changeToken(trimmed, Constants::API::serviceOrigin());
                // A browser sign-in still waiting is dropped, so its later callback cannot replace
                // the account just signed in.
                m_signInPendingSince.reset();
                m_signInState.clear();
                adoptUser(*user);
            } catch (const ServiceError& e) {
                failure = e.localizedDescription();
            }
        }
        if (failure)
            setErrorMessage(failure);
    }
    // Done for an overtaken sign-in too, or isLoading would never return to false.
    --m_signInsRunning;
    setLoading(m_signInsRunning > 0);
}

void AuthManager::signOut()
{
    // Makes the ticket of a running sign-in stale, so its answer cannot sign the user in again
    // after this.
    ++m_signInSerial;
    m_signInPendingSince.reset();
    m_signInState.clear();
    // Cleared here and not in performSignOut, because refreshUser sets a reason just before
    // calling that and it has to stay visible.
    setSignInReason(QString());
    performSignOut();
}

void AuthManager::performSignOut()
{
    // Copied first because changeToken(nullopt) empties m_tokenService. Without a held token, the
    // stored sign-in for the present service is the one to forget.
    const QString service = m_token ? m_tokenService : Constants::API::serviceOrigin();
    changeToken(std::nullopt);
    setUserName(QString());
    setUserEmail(QString());
    setCredits(0);
    setPlan(QStringLiteral("Free"));
    setSignedIn(false);
    setCheckingStoredSignIn(false);
    setServiceNote(QString());
    clearStoredToken(service);
}

QCoro::Task<void> AuthManager::refreshUser()
{
    // A token goes to the service that issued it, and to no other.
    const std::optional<QString> token = getToken();
    if (!token) {
        setCheckingStoredSignIn(false);
        co_return;
    }
    // If a refresh starts at generation 4 and the user signs out meanwhile, the generation is 5
    // when the answer comes and the answer is dropped.
    const std::uint64_t generation = m_tokenGeneration;
    QPointer<AuthManager> self(this);
    std::optional<UserInfo> user;
    bool unauthorized = false;
    QString failure;
    try {
        user = co_await APIClient::getMe(*token);
    } catch (const APIError& e) {
        // APIError derives from ServiceError, so its handler has to stand first; the other would
        // catch it and the 401 would go unnoticed.
        unauthorized = e.kind() == APIError::Kind::httpError && e.statusCode() == 401;
        failure = e.localizedDescription();
    } catch (const ServiceError& e) {
        failure = e.localizedDescription();
    }
    // The answer is about a token that is no longer the current one: drop it.
    if (!self || generation != m_tokenGeneration)
        co_return;
    if (user) {
        adoptUser(*user);
    } else if (unauthorized) {
        // Built before performSignOut, which empties m_tokenService.
        setSignInReason(QStringLiteral("Your sign-in has ended: ") + m_tokenService
                        + QStringLiteral(" no longer accepts it (it was signed out or revoked). Sign in again."));
        performSignOut();
    } else if (!m_isSignedIn) {
        // Any other failure keeps the token, so a later refresh can try again. A user already
        // signed in stays so and sees no reason.
        setSignInReason(QStringLiteral("Your sign-in could not be checked: ") + failure);
    }
    setCheckingStoredSignIn(false);
}

void AuthManager::adoptUser(const UserInfo& user)
{
    setSignInReason(QString());
    setUserName(user.name);
    setUserEmail(user.email);
    setCredits(user.credits);
    setPlan(user.plan);
    // Comes last, so a listener to isSignedInChanged already finds the new account's name, credits
    // and plan.
    setSignedIn(true);
}

// The generation moves even when the same token is set again. The service is kept only beside a
// token, so without one it is empty.
void AuthManager::changeToken(std::optional<QString> token, QString service)
{
    m_token = std::move(token);
    m_tokenService = m_token ? std::move(service) : QString();
    ++m_tokenGeneration;
}

QVariant AuthManager::errorMessageValue() const
{
    return ModelVariant::optional(m_errorMessage);
}

// This setter and those below store the value before emitting, so a listener that reads the
// property gets the new one; an equal value emits nothing.
void AuthManager::setSignedIn(bool value)
{
    if (m_isSignedIn == value)
        return;
    m_isSignedIn = value;
    emit isSignedInChanged();
}
void AuthManager::setUserName(const QString& value)
{
    if (m_userName == value)
        return;
    m_userName = value;
    emit userNameChanged();
}
void AuthManager::setUserEmail(const QString& value)
{
    if (m_userEmail == value)
        return;
    m_userEmail = value;
    emit userEmailChanged();
}
void AuthManager::setCredits(std::int64_t value)
{
    if (m_credits == value)
        return;
    m_credits = value;
    emit creditsChanged();
}
void AuthManager::setPlan(const QString& value)
{
    if (m_plan == value)
        return;
    m_plan = value;
    emit planChanged();
}
void AuthManager::setLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}
void AuthManager::setSignInReason(const QString& value)
{
    if (m_signInReason == value)
        return;
    m_signInReason = value;
    emit signInReasonChanged();
}
void AuthManager::setServiceNote(const QString& value)
{
    if (m_serviceNote == value)
        return;
    m_serviceNote = value;
    emit serviceNoteChanged();
}
void AuthManager::setCheckingStoredSignIn(bool value)
{
    if (m_isCheckingStoredSignIn == value)
        return;
    m_isCheckingStoredSignIn = value;
    emit isCheckingStoredSignInChanged();
}
void AuthManager::setErrorMessage(std::optional<QString> value)
{
    // Absent and an empty string are different values here, so going from one to the other does
    // emit.
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
