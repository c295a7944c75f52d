/*
 * Builds the bytes of an upload form and the header value that goes with them. The same boundary
 * must be given to contentType and transcriptionBody, because the receiver splits the body at the
 * text the header names. Each part is a delimiter line, its headers, a blank line and the value,
 * with CRLF line ends; the file part is written out by hand, as it also needs a file name and a
 * type.
 */
#include "Multipart.h"

#include <QUuid>

namespace Multipart {

namespace {
const QByteArray crlf = QByteArrayLiteral("\r\n");

// The name and value are written as they are, so the name must hold no quote or line break.
void appendField(QByteArray& body, const QByteArray& boundary, const QByteArray& name, const QByteArray& value)
{
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"" + name + "\"" + crlf;
    body += crlf;
    body += value + crlf;
}
} // namespace

QString newBoundary()
{
    // Gives 36 hex digits and hyphens, within the 70 characters a boundary may have, and needs no
    // quoting in the header.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray contentType(const QString& boundary)
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toUtf8();
}

QString escapedFileName(const QString& fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        // So a"b.wav becomes a\"b.wav.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QByteArray transcriptionBody(const QString& boundary, const QString& granularity, const QString& language,
                             const QString& fileName, const QByteArray& fileBytes)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray body;
    // The extra 1024 bytes leave room for the text fields and headers, so adding the audio need
    // not move the buffer.
    body.reserve(fileBytes.size() + 1024);
    appendField(body, b, "model", "whisper-1");
    appendField(body, b, "response_format", "verbose_json");
    appendField(body, b, "timestamp_granularities[]", granularity.toUtf8());
    if (language != QLatin1String("auto"))
        appendField(body, b, "language", language.toUtf8());
    body += "--" + b + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + escapedFileName(fileName).toUtf8() + "\""
            + crlf;
    body += "Content-Type: audio/wav" + crlf;
    body += crlf;
    body += fileBytes;
    // The leading CRLF belongs to the delimiter, not to the audio; the two hyphens after the
    // boundary close the whole form.
    body += crlf + "--" + b + "--" + crlf;
    return body;
}

} // namespace Multipart
