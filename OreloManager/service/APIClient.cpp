/*
 * Sends requests to the web service and turns its JSON answers into typed records. The calls for
 * the user, the service's identity and the version all go through request(), which checks the
 * address and token before anything is sent and then sorts the outcome into a body or one kind of
 * APIError. decodeOrThrow reads that body into a record, so an unreadable answer also leaves as an
 * APIError. Nothing is kept between calls.
 */
#include "APIClient.h"

#include "Constants.h"
#include "platform/HttpExchange.h"

#include "platform/Json.h"

#include <QNetworkRequest>
#include <QUrl>

// A JsonError thrown while reading is not caught here; decodeOrThrow turns it into a
// decodingError.
UserInfo UserInfo::fromJson(const JsonReader& json)
{
    UserInfo u;
    u.id = json.string(QStringLiteral("id"));
    u.name = json.string(QStringLiteral("name"));
    u.email = json.string(QStringLiteral("email"));
    u.credits = json.integer(QStringLiteral("credits"));
    u.plan = json.string(QStringLiteral("plan"));
    u.serviceId = json.optString(QStringLiteral("service_id"));
    return u;
}

VersionInfo VersionInfo::fromJson(const JsonReader& json)
{
    VersionInfo v;
    v.version = json.string(QStringLiteral("version"));
    v.downloadURL = json.optString(QStringLiteral("download_url"));
    v.releaseNotes = json.optString(QStringLiteral("release_notes"));
    return v;
}

TokenValidation TokenValidation::fromJson(const JsonReader& json)
{
    TokenValidation t;
    t.valid = json.boolean(QStringLiteral("valid"));
    t.token = json.optString(QStringLiteral("token"));
    return t;
}

// Private, so an error is made through the named functions below. They keep one rule: the status
// code is 0 for every kind but httpError.
APIError::APIError(Kind kind, int statusCode, QString detail)
    : m_kind(kind)
    , m_statusCode(statusCode)
    , m_detail(std::move(detail))
{
}

APIError APIError::httpError(int statusCode, QString message)
{
    return APIError(Kind::httpError, statusCode, std::move(message));
}
APIError APIError::decodingError(QString failure)
{
    return APIError(Kind::decodingError, 0, std::move(failure));
}
APIError APIError::networkError(QString failure)
{
    return APIError(Kind::networkError, 0, std::move(failure));
}
APIError APIError::invalidURL()
{
    return APIError(Kind::invalidURL, 0, {});
}
APIError APIError::invalidResponse()
{
    return APIError(Kind::invalidResponse, 0, {});
}

QString APIError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::httpError:
        // For example, status 404 with the body "Not found" reads "Server error 404: Not found".
        return QStringLiteral("Server error ") + QString::number(m_statusCode) + QStringLiteral(": ") + m_detail;
    case Kind::decodingError:
        return QStringLiteral("Failed to parse response: ") + m_detail;
    case Kind::networkError:
        return QStringLiteral("Network error: ") + m_detail;
    case Kind::invalidURL:
        return QStringLiteral("Invalid URL");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid server response");
    }
    // Reached only if m_kind holds a value outside the enum. The switch has no default, so a
    // compiler can warn when a new kind is not handled.
    return {};
}

QString APIError::debugDescription() const
{
    switch (m_kind) {
    case Kind::httpError:
        // The detail is filled in last because it is text from outside: a "%1" or "%2" inside it
        // is then not taken for a placeholder.
        return QStringLiteral("APIError.httpError(%1, %2)").arg(m_statusCode).arg(QString::fromUtf8(Json::quoted(m_detail)));
    case Kind::decodingError:
        return QStringLiteral("APIError.decodingError(%1)").arg(QString::fromUtf8(Json::quoted(m_detail)));
    case Kind::networkError:
        return QStringLiteral("APIError.networkError(%1)").arg(QString::fromUtf8(Json::quoted(m_detail)));
    case Kind::invalidURL:
        return QStringLiteral("APIError.invalidURL");
    case Kind::invalidResponse:
        return QStringLiteral("APIError.invalidResponse");
    }
    return {};
}

namespace APIClient {

QString baseURL()
{
    return Constants::API::baseURL();
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// to a caller's temporaries could dangle after the first wait.
QCoro::Task<QByteArray> request(QString endpoint, std::optional<QString> token, QString method,
                                std::optional<QByteArray> body, QPointer<const HttpExchange::Cancel> cancel)
{
    // StrictMode rejects a malformed address instead of repairing it. QUrl calls a bare path such
    // as "/me" valid, so with an empty base only the scheme and host checks would stop it.
    const QUrl url(baseURL() + endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw APIError::invalidURL();
    // Checked before the request is built, so a refused token never reaches a header.
    if (token && !HttpExchange::isHeaderSafe(*token))
        throw APIError::networkError(QStringLiteral("The token holds characters that cannot be sent"));

    QNetworkRequest req(url);
    // In milliseconds: Qt aborts the transfer when no bytes have moved for 60 seconds.
    req.setTransferTimeout(60 * 1000);
    // Set in this order, as the service documents them.
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("User-Agent", "Orelo-Manager/" + Constants::App::version.toUtf8());
    if (token)
        req.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    HttpExchange::Options options;
    options.cancel = cancel.data();
    const HttpExchange::Answer answer
        = co_await HttpExchange::send(HttpExchange::sharedNetwork(), req, method.toUtf8(), body, options);
    // The order matters: the status means something only once the transfer worked and the answer
    // is HTTP.
    if (answer.transportFailed)
        throw APIError::networkError(answer.transportError);
    if (!answer.isHttp)
        throw APIError::invalidResponse();
    // The status travels with the error because callers choose by it: AuthManager::refreshUser
    // signs out on 401 only.
    if (!answer.isSuccess())
        throw APIError::httpError(answer.status, HttpExchange::bodyText(answer.body));
    co_return answer.body;
}

namespace {

// T needs a static fromJson(const JsonReader&). Only JsonError is translated; anything else passes
// through unchanged.
template <class T>
T decodeOrThrow(const QByteArray& bytes)
{
    try {
        return T::fromJson(JsonReader::fromBytes(bytes));
    } catch (const JsonError& e) {
        throw APIError::decodingError(e.message());
    }
}

} // namespace

QCoro::Task<UserInfo> getMe(QString token)
{
    const QByteArray bytes = co_await request(QStringLiteral("/me"), token, QStringLiteral("GET"));
    co_return decodeOrThrow<UserInfo>(bytes);
}

QCoro::Task<UserInfo> validateToken(QString token)
{
    co_return co_await getMe(std::move(token));
}

QCoro::Task<QString> getServiceId()
{
    const QByteArray bytes = co_await request(QStringLiteral("/service"), std::nullopt, QStringLiteral("GET"));
    // A local record with just the id, shaped so that decodeOrThrow can read it like the public
    // ones.
    struct Identity {
        QString id;
        static Identity fromJson(const JsonReader& json) { return {json.string(QStringLiteral("id"))}; }
    };
    co_return decodeOrThrow<Identity>(bytes).id;
}

QCoro::Task<VersionInfo> getVersion(QPointer<const HttpExchange::Cancel> cancel)
{
    const QByteArray bytes
        = co_await request(QStringLiteral("/version"), std::nullopt, QStringLiteral("GET"), std::nullopt, cancel);
    co_return decodeOrThrow<VersionInfo>(bytes);
}

} // namespace APIClient
