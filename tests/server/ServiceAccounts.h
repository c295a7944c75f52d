#pragma once
// Accounts made the way a person makes them: through the sign-in page's form.

#include "HttpClient.h"
#include "ServiceProcess.h"

#include <QUrlQuery>

namespace ServiceAccounts {

inline const QString callbackPage = QStringLiteral("/plugin-auth?callback=orelo-manager://callback");

struct SignIn {
    HttpClient::Answer answer;
    QString token; // from the callback address, empty when there was none
    QString state; // from the callback address, empty when there was none
};

// Opens the sign-in page in `browser` and posts its form with `action` ("create" or "sign-in").
inline SignIn submit(HttpClient& browser, const ServiceProcess& service, const QString& action, const QString& email,
                     const QString& password, const QString& name = {}, const QString& page = callbackPage,
                     const HttpClient::Headers& extraHeaders = {})
{
    const HttpClient::Answer form = browser.get(service.url(page));
    QList<QPair<QString, QString>> fields{{QStringLiteral("csrf"), HttpClient::hiddenField(form.body, QStringLiteral("csrf"))},
                                          {QStringLiteral("email"), email},
                                          {QStringLiteral("password"), password},
                                          {QStringLiteral("name"), name},
                                          {QStringLiteral("action"), action}};
    const QString callback = HttpClient::hiddenField(form.body, QStringLiteral("callback"));
    if (!callback.isEmpty())
        fields.prepend({QStringLiteral("callback"), callback});
    const QString state = HttpClient::hiddenField(form.body, QStringLiteral("state"));
    if (!state.isEmpty())
        fields.prepend({QStringLiteral("state"), state});
    SignIn out;
    out.answer = browser.postForm(service.url(QStringLiteral("/plugin-auth")), fields,
                                  HttpClient::Headers{{"Origin", service.url().toLatin1()}} + extraHeaders);
    const QUrl location(QString::fromLatin1(out.answer.header("Location")));
    if (location.scheme() == QLatin1String("orelo-manager")) {
        out.token = QUrlQuery(location).queryItemValue(QStringLiteral("token"));
        out.state = QUrlQuery(location).queryItemValue(QStringLiteral("state"));
    }
    return out;
}

// A new account's access token (empty when the form did not give one).
inline QString createAccount(const ServiceProcess& service, const QString& email,
                             const QString& password = QStringLiteral("correct horse battery"),
                             const QString& name = QStringLiteral("Test Editor"))
{
    HttpClient browser;
    return submit(browser, service, QStringLiteral("create"), email, password, name).token;
}

// Signs the account of `browser`'s session out everywhere, from its billing page: the status of
// the form's answer (200 once done), or the page's when it could not be opened.
inline int revokeAccessTokens(HttpClient& browser, const ServiceProcess& service)
{
    const HttpClient::Answer page = browser.get(service.url(QStringLiteral("/billing")));
    if (page.status != 200)
        return page.status;
    return browser
        .postForm(service.url(QStringLiteral("/billing/revoke-tokens")),
                  {{QStringLiteral("csrf"), HttpClient::hiddenField(page.body, QStringLiteral("csrf"))}},
                  {{"Origin", service.url().toLatin1()}})
        .status;
}

inline HttpClient::Headers bearer(const QString& token)
{
    return {{"Authorization", "Bearer " + token.toLatin1()}};
}

// A multipart/form-data body with one part.
inline QPair<QByteArray, QByteArray> multipart(const QByteArray& field, const QByteArray& fileName, const QByteArray& data)
{
    const QByteArray boundary = "B0UNDARY-7d3f";
    QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\""
        + fileName + "\"\r\nContent-Type: audio/wav\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, body};
}

inline HttpClient::Answer upload(HttpClient& client, const ServiceProcess& service, const QString& token,
                                 const QByteArray& data, const QByteArray& fileName = "take.wav")
{
    const auto [type, body] = multipart("file", fileName, data);
    return client.send("POST", service.url(QStringLiteral("/api/v1/upload")), body,
                       bearer(token) + HttpClient::Headers{{"Content-Type", type}});
}

} // namespace ServiceAccounts
