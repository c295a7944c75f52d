#pragma once

// A loopback HTTP peer for tests: stands in for OpenAI, Anthropic and the maker's service.
//
//   FakeHttpServer server;                       // listens on 127.0.0.1, free port
//   QVERIFY(server.isListening());
//   qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());
//   server.respond("POST", "/v1/audio/transcriptions", FakeHttpServer::json(QJsonObject{{"text", "hi"}}));
//   server.respond("POST", "/v1/messages", FakeHttpServer::Response{529, {}, "busy"});   // queued: 1st call
//   server.respond("POST", "/v1/messages", FakeHttpServer::json(answer));               // 2nd call
//   server.setDefault("GET", "/api/me", FakeHttpServer::json(me));  // every call once the queue is empty
//   ... run the code under test (e.g. inside CoroTest::await) ...
//   QCOMPARE(server.requests().size(), 2);
//   QCOMPARE(server.requests().at(0).header("x-api-key"), "sk-...");
//   QCOMPARE(server.requests().at(0).json()["model"], "...");
//
// Answers are chosen by method + path (the path without the query): first the route's answers kept
// for a body content (respondWhen: the first whose text the body holds, each used once, so requests
// sent side by side are answered by what they carry rather than by when they arrived), then the
// route's queue (one answer per request, in arrival order), then the route's default, then the
// server's fallback (404 with a short text body unless setFallback changed it). A Response may
// carry a delay in milliseconds; the server keeps serving other requests meanwhile. Everything runs
// on the thread that owns the server, so it answers while the code under test awaits inside
// CoroTest::await's event loop.

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>

class QHttpServer;
class QTcpServer;

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response {
        int status = 200;
        Headers headers; // Content-Length is added when absent
        QByteArray body;
        int delayMs = 0; // answer this much later
    };

    struct Request {
        QByteArray method; // "GET", "POST", ...
        QString path;      // decoded path, no query
        QString rawPath;   // the path as sent, percent-encoding kept (shows how a segment was escaped)
        QUrlQuery query;
        QByteArray rawQuery; // the query as sent, without '?'
        Headers headers;     // in the order received
        QByteArray body;     // raw bytes

        // First header of that name (case-insensitive), or empty.
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        // The body parsed as JSON (null document when it is not JSON).
        [[nodiscard]] QJsonDocument json() const;
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    [[nodiscard]] bool isListening() const { return m_port != 0; }
    [[nodiscard]] quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    [[nodiscard]] QString baseUrl() const;
    // baseUrl() + path
    [[nodiscard]] QString url(const QString& pathAndQuery) const;

    // Queue one answer for the next request to method + path.
    void respond(const QByteArray& method, const QString& path, const Response& response);
    // Keep one answer for the next request to method + path whose body contains `bodyPart` (a
    // chunk's file name in a multipart body, say).
    void respondWhen(const QByteArray& method, const QString& path, const QByteArray& bodyPart,
                     const Response& response);
    // The answer for method + path once its queue is empty.
    void setDefault(const QByteArray& method, const QString& path, const Response& response);
    // The answer for requests no route knows.
    void setFallback(const Response& response);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // The requests to one route, in order.
    [[nodiscard]] QList<Request> requestsTo(const QByteArray& method, const QString& path) const;
    void clearRequests() { m_requests.clear(); }

    // Ready-made answers.
    [[nodiscard]] static Response json(const QJsonValue& value, int status = 200);
    [[nodiscard]] static Response text(const QByteArray& body, int status = 200,
                                       const QByteArray& contentType = "text/plain; charset=utf-8");

signals:
    // Emitted when a request arrives (before it is answered); index into requests().
    void requestReceived(int index);
    // Emitted once the answer went out (delivered) or was dropped because the client had gone.
    void requestAnswered(int index, bool delivered);

private:
    struct Route {
        QList<QPair<QByteArray, Response>> byContent;
        QQueue<Response> queue;
        std::optional<Response> fallback;
    };
    [[nodiscard]] Response answerFor(const Request& request);

    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    QHash<QString, Route> m_routes; // key: "METHOD path"
    Response m_fallback;
    QList<Request> m_requests;
};

// A bare peer for an answer the server above cannot give: every request gets a 200 with
// `headers` and then `body` with no length announced; the body ends where the connection does.
class UnframedPeer {
public:
    UnframedPeer(QByteArray headers, QByteArray body);
    ~UnframedPeer();
    UnframedPeer(const UnframedPeer&) = delete;
    UnframedPeer& operator=(const UnframedPeer&) = delete;

    // "http://127.0.0.1:PORT"
    [[nodiscard]] QString baseUrl() const;

private:
    std::unique_ptr<QTcpServer> m_server;
};
