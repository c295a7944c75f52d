#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

class QFile;
class QTemporaryDir;

// The service's pieces of HTTP: requests and answers, form and cookie parsing, and
// multipart/form-data read as it arrives.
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

// One field of a multipart/form-data body. A file field's contents lie on disk (`filePath`,
// `size`); other fields are held in `data`.
struct Part {
    QString name;
    std::optional<QString> fileName;
    QByteArray contentType;
    QByteArray data;
    QString filePath;
    qint64 size = 0;
};

// A request as the handlers see it. Its head is complete before any of its body is read.
class Request {
public:
    Request() = default;
    Request(QByteArray method, const QByteArray& target, Headers headers, const QHostAddress& peer);

    [[nodiscard]] const QByteArray& method() const { return m_method; } // "GET", "POST", …
    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] QUrlQuery query() const { return QUrlQuery(m_url); }
    [[nodiscard]] const Headers& headers() const { return m_headers; }
    [[nodiscard]] const QByteArray& body() const { return m_body; }
    // The other end of the connection: the client itself, or a proxy in front of the service.
    [[nodiscard]] const QHostAddress& peerAddress() const { return m_peer ? *m_peer : noAddress(); }
    // The client's address: the peer's, unless it was set from what a trusted proxy passed on.
    [[nodiscard]] const QHostAddress& remoteAddress() const { return m_client ? *m_client : peerAddress(); }
    void setRemoteAddress(const QHostAddress& client) { m_client = client; }
    // The fields of a multipart body read as it arrived (uploads); their files live until the
    // request has been answered.
    [[nodiscard]] const QList<Part>& parts() const { return m_parts; }

    // How long the database work for this request took before its body was read (an upload's
    // token check): its later work gets what is left of the bound.
    [[nodiscard]] qint64 databaseSpentMs() const { return m_databaseSpentMs; }
    void setDatabaseSpentMs(qint64 ms) { m_databaseSpentMs = ms; }

    void setBody(QByteArray body) { m_body = std::move(body); }
    void setParts(QList<Part> parts) { m_parts = std::move(parts); }

private:
    QByteArray m_method;
    QUrl m_url;
    Headers m_headers;
    QByteArray m_body;
    [[nodiscard]] static const QHostAddress& noAddress();

    // Optional: an empty QHostAddress costs an allocation, and a request is made and dropped
    // for every one a connection takes.
    std::optional<QHostAddress> m_peer;
    std::optional<QHostAddress> m_client;
    QList<Part> m_parts;
    qint64 m_databaseSpentMs = 0;
};

// First header of that name (case-insensitive), or empty.
[[nodiscard]] QByteArray header(const Request& request, const QByteArray& name);

// The bearer token of an "Authorization" header, or empty.
[[nodiscard]] QString bearerToken(const Request& request);

// application/x-www-form-urlencoded: '+' is a space, then percent-decoding, UTF-8.
[[nodiscard]] QHash<QString, QString> parseForm(const QByteArray& body);
// The cookies of the "Cookie" header.
[[nodiscard]] QHash<QString, QString> cookies(const Request& request);

// Where the body of an admitted request goes while it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The next bytes of the body; false with `refusal` set ends the request there.
    [[nodiscard]] virtual bool write(QByteArrayView bytes, Reply* refusal) = 0;
    // The whole body is in: hands it to the request, or refuses it.
    [[nodiscard]] virtual bool finish(Request& request, Reply* refusal) = 0;
};

// multipart/form-data parsed as it arrives, in bounded memory: the fields named in `fileFields`
// are written to files in a folder of their own below `stagingParent` (removed with the sink),
// the others are kept in memory up to `maxFieldBytes` in all. More than `maxParts` parts, or a
// part head over 8 KiB, refuse the body.
class MultipartSink : public BodySink {
public:
    struct Bounds {
        int maxParts = 16;
        qsizetype maxFieldBytes = 64 * 1024;
    };
    // Null (with `refusal` set) when the content type is not multipart/form-data with a boundary.
    [[nodiscard]] static std::unique_ptr<MultipartSink> create(const QByteArray& contentType, const QString& stagingParent,
                                                             QStringList fileFields, Bounds bounds, Reply* refusal);
    ~MultipartSink() override;

    [[nodiscard]] bool write(QByteArrayView bytes, Reply* refusal) override;
    [[nodiscard]] bool finish(Request& request, Reply* refusal) override;

private:
    enum class State { preamble, afterDelimiter, partHead, partData, done, failed };
    MultipartSink(QByteArray boundary, const QString& stagingParent, QStringList fileFields, Bounds bounds);
    [[nodiscard]] bool fail(Reply* refusal, int status, const QString& why);
    [[nodiscard]] bool beginPart(QByteArrayView head, Reply* refusal);
    [[nodiscard]] bool partData(QByteArrayView bytes, Reply* refusal);
    [[nodiscard]] bool endPart(Reply* refusal);

    QByteArray m_delimiter; // "\r\n--" + boundary
    QStringList m_fileFields;
    Bounds m_bounds;
    std::unique_ptr<QTemporaryDir> m_staging;
    State m_state = State::preamble;
    QByteArray m_pending;   // bytes not yet taken by the state machine
    QList<Part> m_parts;
    std::unique_ptr<QFile> m_file;
    qsizetype m_fieldBytes = 0;
};

} // namespace HttpKit
