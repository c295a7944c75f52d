#pragma once

#include "platform/HttpExchange.h"
#include "ServiceError.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

class JsonReader;

// The service's user record.
struct UserInfo {
    QString id;
    QString name;
    QString email;
    std::int64_t credits = 0;
    QString plan;
    // Who the answering service is ("service_id"), the same at any address it moves to.
    std::optional<QString> serviceId;

    [[nodiscard]] static UserInfo fromJson(const JsonReader& json);
    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// The service's record of the newest plugin version.
struct VersionInfo {
    QString version;
    std::optional<QString> downloadURL;  // "download_url"
    std::optional<QString> releaseNotes; // "release_notes"

    [[nodiscard]] static VersionInfo fromJson(const JsonReader& json);
    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// Answer of a token check (nothing in the application exchanges it yet).
struct TokenValidation {
    bool valid = false;
    std::optional<QString> token;

    [[nodiscard]] static TokenValidation fromJson(const JsonReader& json);
    friend bool operator==(const TokenValidation&, const TokenValidation&) = default;
};

class APIError : public ServiceError {
public:
    enum class Kind { httpError, decodingError, networkError, invalidURL, invalidResponse };

    [[nodiscard]] static APIError httpError(int statusCode, QString message);
    [[nodiscard]] static APIError decodingError(QString failure);
    [[nodiscard]] static APIError networkError(QString failure);
    [[nodiscard]] static APIError invalidURL();
    [[nodiscard]] static APIError invalidResponse();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int statusCode() const { return m_statusCode; }
    // The status message, or the description of the decoding or transport failure.
    [[nodiscard]] const QString& detail() const { return m_detail; }

    [[nodiscard]] QString localizedDescription() const override;
    [[nodiscard]] QString debugDescription() const override;

private:
    APIError(Kind kind, int statusCode, QString detail);
    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

// Stateless client of the maker's web service. Every call throws APIError on failure.
namespace APIClient {

// The API root every request address starts with (Constants::API::baseURL()).
[[nodiscard]] QString baseURL();

// Sends `method` to baseURL() + endpoint (plain concatenation) with the JSON content type, the
// application's user agent and, when a token is given, "Authorization: Bearer <token>". A status
// from 200 to 299 gives the body (possibly empty); any other status fails with httpError carrying
// the body as text.
[[nodiscard]] QCoro::Task<QByteArray> request(QString endpoint, std::optional<QString> token = std::nullopt,
                                              QString method = QStringLiteral("GET"),
                                              std::optional<QByteArray> body = std::nullopt,
                                              QPointer<const HttpExchange::Cancel> cancel = nullptr);

[[nodiscard]] QCoro::Task<UserInfo> getMe(QString token);
// getMe under the name the sign-in uses.
[[nodiscard]] QCoro::Task<UserInfo> validateToken(QString token);
// The version record; sent without a token. A cancel through `cancel` fails it as a network error.
// Who the service at the configured address says it is ("/service", no token sent).
[[nodiscard]] QCoro::Task<QString> getServiceId();
[[nodiscard]] QCoro::Task<VersionInfo> getVersion(QPointer<const HttpExchange::Cancel> cancel = nullptr);

} // namespace APIClient
