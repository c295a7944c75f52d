#include "HttpKit.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QStringDecoder>

namespace HttpKit {

Reply Reply::text(int status, const QString& message)
{
    return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, message.toUtf8()};
}

Reply Reply::json(const QJsonObject& object, int status)
{
    return Reply{status, {{"Content-Type", "application/json"}}, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

Reply Reply::html(const QString& page, int status)
{
    return Reply{status,
                 {{"Content-Type", "text/html; charset=utf-8"},
                  // The pages load nothing from elsewhere and may not be framed.
                  {"Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' orelo-manager:; "
                   "frame-ancestors 'none'"},
                  {"X-Frame-Options", "DENY"},
                  {"Cache-Control", "no-store"},
                  // "no-referrer" would make browsers send "Origin: null" with the forms, and that is refused.
                  {"Referrer-Policy", "same-origin"}},
                 page.toUtf8()};
}

Reply Reply::redirect(const QString& location)
{
    return Reply{303, {{"Location", location.toUtf8()}, {"Cache-Control", "no-store"}}, {}};
}

Reply& Reply::header(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

void send(QHttpServerResponder& responder, const Reply& reply)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

QByteArray header(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString bearerToken(const QHttpServerRequest& request)
{
    const QByteArray value = header(request, "Authorization").trimmed();
    if (value.size() <= 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

QHash<QString, QString> parseForm(const QByteArray& body)
{
    QHash<QString, QString> out;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(key));
        if (!out.contains(name)) // the first of a repeated field counts
            out.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

QHash<QString, QString> cookies(const QHttpServerRequest& request)
{
    QHash<QString, QString> out;
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : value.split(';')) {
            const qsizetype eq = item.indexOf('=');
            if (eq <= 0)
                continue;
            const QString name = QString::fromLatin1(item.left(eq).trimmed());
            if (!out.contains(name))
                out.insert(name, QString::fromLatin1(item.mid(eq + 1).trimmed()));
        }
    }
    return out;
}

namespace {

// The value of `name` in a header's parameters ('; name="value"' or '; name=value').
std::optional<QByteArray> parameter(const QByteArray& headerValue, const QByteArray& name)
{
    qsizetype at = 0;
    while (at < headerValue.size()) {
        const qsizetype semi = headerValue.indexOf(';', at);
        if (semi < 0)
            return std::nullopt;
        qsizetype p = semi + 1;
        while (p < headerValue.size() && headerValue.at(p) == ' ')
            ++p;
        const qsizetype eq = headerValue.indexOf('=', p);
        if (eq < 0)
            return std::nullopt;
        const QByteArray key = headerValue.mid(p, eq - p).trimmed();
        qsizetype v = eq + 1;
        QByteArray value;
        if (v < headerValue.size() && headerValue.at(v) == '"') {
            ++v;
            while (v < headerValue.size() && headerValue.at(v) != '"') {
                if (headerValue.at(v) == '\\' && v + 1 < headerValue.size())
                    ++v;
                value.append(headerValue.at(v));
                ++v;
            }
            if (v >= headerValue.size())
                return std::nullopt; // unterminated quote
            ++v;
        } else {
            const qsizetype end = headerValue.indexOf(';', v);
            value = headerValue.mid(v, end < 0 ? -1 : end - v).trimmed();
            v = end < 0 ? headerValue.size() : end;
        }
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
        at = v;
    }
    return std::nullopt;
}

} // namespace

std::optional<QList<Part>> parseMultipart(const QByteArray& contentType, const QByteArray& body, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<QList<Part>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return fail(QStringLiteral("Expected a multipart/form-data body"));
    const std::optional<QByteArray> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > 200)
        return fail(QStringLiteral("Missing multipart boundary"));

    const QByteArray delimiter = "--" + *boundary;
    qsizetype at = body.indexOf(delimiter);
    if (at < 0)
        return fail(QStringLiteral("Malformed multipart body"));
    QList<Part> parts;
    while (true) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            return parts; // closing delimiter
        if (body.mid(at, 2) != "\r\n")
            return fail(QStringLiteral("Malformed multipart body"));
        at += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", at);
        if (headersEnd < 0)
            return fail(QStringLiteral("Malformed multipart body"));
        Part part;
        bool disposed = false;
        for (const QByteArray& line : body.mid(at, headersEnd - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                if (!value.toLower().startsWith("form-data"))
                    return fail(QStringLiteral("Malformed multipart body"));
                const auto fieldName = parameter(value, "name");
                if (!fieldName)
                    return fail(QStringLiteral("Malformed multipart body"));
                part.name = QString::fromUtf8(*fieldName);
                if (const auto file = parameter(value, "filename"))
                    part.fileName = QString::fromUtf8(*file);
                disposed = true;
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        if (!disposed)
            return fail(QStringLiteral("Malformed multipart body"));
        const qsizetype dataStart = headersEnd + 4;
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return fail(QStringLiteral("Malformed multipart body"));
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(part);
        at = next + 2;
    }
}

} // namespace HttpKit
