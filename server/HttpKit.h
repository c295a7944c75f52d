#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QHttpServerRequest;
class QHttpServerResponder;

// Small pieces of HTTP the service needs beyond what QHttpServer offers: answers with any
// headers, form and cookie parsing, and multipart/form-data.
namespace HttpKit {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Reply {
    int status = 200;
    Headers headers;
    QByteArray body;

    [[nodiscard]] static Reply text(int status, const QString& message);
    [[nodiscard]] static Reply json(const QJsonObject& object, int status = 200);
    [[nodiscard]] static Reply html(const QString& page, int status = 200);
    [[nodiscard]] static Reply redirect(const QString& location); // 303 See Other
    Reply& header(const QByteArray& name, const QByteArray& value);
};

void send(QHttpServerResponder& responder, const Reply& reply);

// First header of that name (case-insensitive), or empty.
[[nodiscard]] QByteArray header(const QHttpServerRequest& request, const QByteArray& name);

// The bearer token of an "Authorization" header, or empty.
[[nodiscard]] QString bearerToken(const QHttpServerRequest& request);

// application/x-www-form-urlencoded: '+' is a space, then percent-decoding, UTF-8.
[[nodiscard]] QHash<QString, QString> parseForm(const QByteArray& body);
// The cookies of the "Cookie" header.
[[nodiscard]] QHash<QString, QString> cookies(const QHttpServerRequest& request);

struct Part {
    QString name;
    std::optional<QString> fileName;
    QByteArray contentType;
    QByteArray data;
};
// The parts of a multipart/form-data body; nullopt (with `error` set) when the body or the
// content type is malformed.
[[nodiscard]] std::optional<QList<Part>> parseMultipart(const QByteArray& contentType, const QByteArray& body,
                                                        QString* error);

} // namespace HttpKit
