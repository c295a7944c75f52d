/*
 * Registers no routes with QHttpServer and takes requests in the missing handler, where each is
 * copied into m_requests, announced, matched against the scripted routes and answered, at once or
 * from a timer. The lookup happens on arrival, so a test may add answers while requests are
 * already running. The system picks the port in the constructor, so callers get their address from
 * baseUrl() or url(). The second peer writes its reply by hand on a plain TCP socket, since send()
 * always puts a Content-Length in its answers.
 */
#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    // Other values still get a name, so such a request is recorded and answered like the rest.
    default:
        return "UNKNOWN";
    }
}

QString routeKey(const QByteArray& method, const QString& path)
{
    // Upper-casing lets respond("post", "/v1/x") and an incoming POST meet at the key "POST
    // /v1/x". The path is taken as it is, so its case and a trailing slash count.
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

void send(QHttpServerResponder& responder, const FakeHttpServer::Response& response)
{
    // The 6.4 responder only takes fixed header lists in write(); build the answer piece by piece.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    // A length set by the script wins, even one that differs from the body's size, and is not sent
    // twice.
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            hasLength = true;
        responder.writeHeader(name, value);
    }
    if (!hasLength)
        responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

} // namespace

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    // When a name is repeated the earliest value is returned. An absent header and one with an
    // empty value look alike to a caller that tests isEmpty().
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonDocument FakeHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body);
}

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
    , m_fallback(text("no scripted answer for this request\n", 404))
{
    m_server->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        Request recorded;
        recorded.method = methodName(request.method());
        const QUrl url = request.url();
        recorded.path = url.path();
        recorded.rawPath = url.path(QUrl::FullyEncoded);
        recorded.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
        recorded.query = request.query();
        recorded.headers = request.headers();
        recorded.body = request.body();
        // Stored before the signal, so a slot can already read requests().at(index). An index
        // holds only until clearRequests(), after which numbering restarts at 0.
        m_requests.append(recorded);
        const int index = int(m_requests.size() - 1);
        emit requestReceived(index);

        // Chosen after requestReceived, so a directly connected slot can still script the answer
        // to this very request.
        const Response response = answerFor(recorded);
        if (response.delayMs <= 0) {
            send(responder, response);
            emit requestAnswered(index, true);
            return;
        }
        // Keep the responder alive until the timer fires; the client may have gone by then.
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        // The QPointer turns null if the socket is deleted during the delay, so the check in the
        // timer never touches a dead object.
        QPointer<QTcpSocket> socket = held->socket();
        // With `this` as context the call is dropped if the server is destroyed first;
        // requestAnswered is then not emitted.
        QTimer::singleShot(response.delayMs, this, [this, held, socket, response, index] {
            const bool connected = socket && socket->state() == QAbstractSocket::ConnectedState;
            if (connected)
                send(*held, response);
            emit requestAnswered(index, connected);
        });
    });
    // Port 0 asks the system for a free one. listen() returns the port it got, or 0 on failure,
    // which is what isListening() tests.
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
}

// Defaulted here because the header only forward-declares QHttpServer, and unique_ptr needs the
// complete type to delete it.
FakeHttpServer::~FakeHttpServer() = default;

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QString FakeHttpServer::url(const QString& pathAndQuery) const
{
    return baseUrl() + pathAndQuery;
}

void FakeHttpServer::respond(const QByteArray& method, const QString& path, const Response& response)
{
    m_routes[routeKey(method, path)].queue.enqueue(response);
}

void FakeHttpServer::respondWhen(const QByteArray& method, const QString& path, const QByteArray& bodyPart,
                                 const Response& response)
{
    m_routes[routeKey(method, path)].byContent.append({bodyPart, response});
}

void FakeHttpServer::setDefault(const QByteArray& method, const QString& path, const Response& response)
{
    m_routes[routeKey(method, path)].fallback = response;
}

void FakeHttpServer::setFallback(const Response& response)
{
    m_fallback = response;
}

QList<FakeHttpServer::Request> FakeHttpServer::requestsTo(const QByteArray& method, const QString& path) const
{
    QList<Request> out;
    for (const Request& r : m_requests) {
        if (r.method == method.toUpper() && r.path == path)
            out.append(r);
    }
    return out;
}

FakeHttpServer::Response FakeHttpServer::answerFor(const Request& request)
{
    // find() rather than operator[], so a request to an unknown path leaves no empty route behind.
    const auto it = m_routes.find(routeKey(request.method, request.path));
    if (it == m_routes.end())
        return m_fallback;
    // Entries are tried in the order they were added, and the match is a plain substring: if
    // "part1" was added before "part10", a body holding "part10" takes the "part1" answer. Put the
    // more specific text first.
    for (qsizetype i = 0; i < it->byContent.size(); ++i) {
        if (request.body.contains(it->byContent.at(i).first))
            return it->byContent.takeAt(i).second;
    }
    if (!it->queue.isEmpty())
        return it->queue.dequeue();
    // A known route that has run out of answers and has no default ends at the same fallback as an
    // unknown one.
    return it->fallback.value_or(m_fallback);
}

FakeHttpServer::Response FakeHttpServer::json(const QJsonValue& value, int status)
{
    // QJsonDocument holds only an object or an array, so a scalar is wrapped in an array and the
    // brackets are cut off: "hi" becomes ["hi"], chopped(1) drops the last bracket, mid(1) the
    // first, which leaves "hi" with its quotes.
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    return Response{status, {{"Content-Type", "application/json"}}, body, 0};
}

FakeHttpServer::Response FakeHttpServer::text(const QByteArray& body, int status,
                                              const QByteArray& contentType)
{
    return Response{status, {{"Content-Type", contentType}}, body, 0};
}

UnframedPeer::UnframedPeer(QByteArray headers, QByteArray body)
    : m_server(std::make_unique<QTcpServer>())
{
    QTcpServer* server = m_server.get();
    QObject::connect(server, &QTcpServer::newConnection, server, [server, headers, body] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, headers, body] {
                socket->readAll();
                // A request can arrive in several pieces, each raising readyRead. The reply goes
                // out on the first piece, and the flag keeps later ones from sending it again.
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // `headers` is pasted in directly before the Connection line, so every header in
                // it must end with its own \r\n.
                socket->write("HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n" + body);
                // Closes only after the pending bytes are written; the close is what tells the
                // client that the body is complete.
                socket->disconnectFromHost();
            });
        }
    });
    server->listen(QHostAddress::LocalHost, 0);
}

UnframedPeer::~UnframedPeer() = default;

QString UnframedPeer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_server->serverPort());
}
