#include "AuthManager.h"

#include "SharedInstance.h"

#include "models/ModelVariant.h"

#include "Constants.h"
#include "platform/HttpExchange.h"
#include "ClientLog.h"

#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

TokenFile TokenFile::fromJson(const JsonReader& json)
{
    TokenFile f;
    f.token = json.string(QStringLiteral("token"));
    f.email = json.optString(QStringLiteral("email"));
    f.name = json.optString(QStringLiteral("name"));
    return f;
}

QByteArray TokenFile::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("token"), token);
    Json::putOptional(o, QStringLiteral("email"), email);
    Json::putOptional(o, QStringLiteral("name"), name);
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
    return m_signInPendingSince && now() - *m_signInPendingSince <= signInWindow;
}

void AuthManager::loadStoredToken()
{
    QFile file(tokenFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    // An unreadable or broken file is left as it is; the user simply starts signed out.
    const std::optional<TokenFile> stored = decodeJson<TokenFile>(file.readAll(), &TokenFile::fromJson);
    if (!stored)
        return;
    changeToken(stored->token);
    if (stored->name)
        setUserName(*stored->name);
    if (stored->email)
        setUserEmail(*stored->email);
    startRefreshUser();
}

void AuthManager::saveToken(const QString& token, const UserInfo& userInfo)
{
    const QString path = tokenFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Could not create the folder ") + folder);
    // The folder holds secrets: only its owner may look inside.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const TokenFile record{token, userInfo.email, userInfo.name};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = record.toJson();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw PlatformError(error);
    }
    if (!file.commit())
        throw PlatformError(file.errorString());
}

void AuthManager::clearStoredToken()
{
    QFile::remove(tokenFilePath());
}

void AuthManager::signIn()
{
    const QUrl url(Constants::API::authURL());
    if (!url.isValid())
        return;
    m_signInPendingSince = now();
    const UrlOpener::Function open = m_options.openUrl ? m_options.openUrl : UrlOpener::system();
    open(url);
}

bool AuthManager::signInWithCallbackToken(const QString& token)
{
    if (!isBrowserSignInPending()) {
        m_signInPendingSince.reset();
        qCInfo(lcClient) << "Ignored a sign-in callback: no browser sign-in is waiting for one";
        return false;
    }
    m_signInPendingSince.reset();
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
    const std::uint64_t ticket = ++m_signInSerial;
    ++m_signInsRunning;
    setLoading(true);
    setErrorMessage(std::nullopt);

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
                saveToken(trimmed, *user);
                changeToken(trimmed);
                m_signInPendingSince.reset();
                adoptUser(*user);
            } catch (const ServiceError& e) {
                failure = e.localizedDescription();
            }
        }
        if (failure)
            setErrorMessage(failure);
    }
    --m_signInsRunning;
    setLoading(m_signInsRunning > 0);
}

void AuthManager::signOut()
{
    ++m_signInSerial;
    m_signInPendingSince.reset();
    performSignOut();
}

void AuthManager::performSignOut()
{
    changeToken(std::nullopt);
    setUserName(QString());
    setUserEmail(QString());
    setCredits(0);
    setPlan(QStringLiteral("Free"));
    setSignedIn(false);
    clearStoredToken();
}

QCoro::Task<void> AuthManager::refreshUser()
{
    if (!m_token)
        co_return;
    const std::uint64_t generation = m_tokenGeneration;
    QPointer<AuthManager> self(this);
    std::optional<UserInfo> user;
    bool unauthorized = false;
    try {
        user = co_await APIClient::getMe(*m_token);
    } catch (const APIError& e) {
        unauthorized = e.kind() == APIError::Kind::httpError && e.statusCode() == 401;
    } catch (const ServiceError&) {
    }
    // The answer is about a token that is no longer the current one: drop it.
    if (!self || generation != m_tokenGeneration)
        co_return;
    if (user)
        adoptUser(*user);
    else if (unauthorized)
        performSignOut();
}

void AuthManager::adoptUser(const UserInfo& user)
{
    setUserName(user.name);
    setUserEmail(user.email);
    setCredits(user.credits);
    setPlan(user.plan);
    setSignedIn(true);
}

void AuthManager::changeToken(std::optional<QString> token)
{
    m_token = std::move(token);
    ++m_tokenGeneration;
}

QVariant AuthManager::errorMessageValue() const
{
    return ModelVariant::optional(m_errorMessage);
}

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
void AuthManager::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
