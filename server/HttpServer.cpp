#include "HttpServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTimer>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

namespace http = boost::beast::http;
using boost::beast::error_code;
using HttpKit::Reply;

namespace {

constexpr qint64 readChunk = 64 * 1024;
// After a refusal the client may still be sending: what it sends is read and dropped for a
// moment, so the answer reaches it before the connection is closed.
constexpr qint64 lingerMs = 2000;
constexpr qint64 lingerBytes = 4 * 1024 * 1024;

QByteArray toBytes(boost::beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One request's head and body, as Beast's parser finds them.
class RequestParser final : public http::basic_parser<true> {
public:
    QByteArray method;
    QByteArray target;
    int httpVersion = 11;
    HttpKit::Headers headers;
    // Takes each piece of the body; false stops the parser.
    std::function<bool(QByteArrayView)> onBody;

private:
    void on_request_impl(http::verb, boost::beast::string_view methodText, boost::beast::string_view targetText,
                         int version, error_code&) override
    {
        httpVersion = version;
        method = toBytes(methodText);
        target = toBytes(targetText);
    }
    void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
    void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value, error_code&) override
    {
        headers.append({toBytes(name), toBytes(value)});
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override
    {
        if (onBody && !onBody(QByteArrayView(body.data(), qsizetype(body.size()))))
            ec = http::error::body_limit;
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override
    {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(error_code&) override {}
};

QHostAddress plainAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QByteArray headerLine(const QByteArray& name, const QByteArray& value)
{
    // A line break inside a value would start a header of its own.
    QByteArray clean = value;
    clean.replace('\r', ' ').replace('\n', ' ');
    return name + ": " + clean + "\r\n";
}

} // namespace

// One client connection: its requests one after another, each head before its body.
class HttpServer::Connection : public QObject {
public:
    Connection(HttpServer& server, QTcpSocket* socket, const QHostAddress& peer)
        : QObject(&server)
        , m_server(server)
        , m_socket(socket)
        , m_peer(peer)
    {
        m_socket->setParent(this);
        // Qt reads no further ahead of the parser than this.
        m_socket->setReadBufferSize(readChunk);
        m_clock.start();
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { onTimer(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { process(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onWritten(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { end(); });
        // A client that closes or resets its end is gone: no answer can reach it.
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { end(); });
        waitForHead(m_server.m_limits.headerTimeoutMs);
        process();
    }
    ~Connection() override { m_server.forget(m_peer); }

private:
    enum class State { head, body, handling, closing, ended };

    qint64 now() const { return m_clock.elapsed(); }

    void waitForHead(int timeoutMs)
    {
        m_state = State::head;
        m_headStarted = false;
        m_parser = std::make_unique<RequestParser>();
        m_parser->header_limit(std::uint32_t(m_server.m_limits.maxHeaderBytes));
        // Bounded per request once its head is admitted. (Not boost::none: this Beast compares a
        // length with an empty limit as over it.)
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_deadline = now() + timeoutMs;
        rearm();
    }

    // Reads what the current state wants and moves the request along.
    void process()
    {
        while (m_state == State::head || m_state == State::body || m_state == State::closing) {
            if (m_state == State::closing) {
                // Dropped unread, within bounds.
                const QByteArray dropped = m_socket->read(readChunk);
                m_dropped += dropped.size();
                if (m_dropped > lingerBytes)
                    return end();
                if (dropped.isEmpty())
                    return;
                continue;
            }
            if (m_in.size() < readChunk && m_socket->bytesAvailable() > 0) {
                m_in += m_socket->read(readChunk - m_in.size());
                m_lastRead = now();
            }
            if (m_in.isEmpty())
                return;
            if (m_state == State::head && !m_headStarted) {
                m_headStarted = true;
                if (!m_firstRequest) { // the idle wait ends; the head has its own time
                    m_deadline = now() + m_server.m_limits.headerTimeoutMs;
                    rearm();
                }
            }
            error_code ec;
            const std::size_t used = m_parser->put(boost::asio::const_buffer(m_in.constData(), std::size_t(m_in.size())), ec);
            m_in.remove(0, qsizetype(used));
            if (m_refusal) // refused while the body was read
                return refuse(*std::exchange(m_refusal, std::nullopt));
            if (ec == http::error::need_more) {
                if (m_socket->bytesAvailable() > 0 && m_in.size() < readChunk)
                    continue;
                if (m_in.size() >= readChunk && used == 0)
                    return refuse(Reply::text(431, QStringLiteral("Request header too large")));
                return;
            }
            if (ec) {
                if (ec == http::error::header_limit)
                    return refuse(Reply::text(431, QStringLiteral("Request header too large")));
                return refuse(Reply::text(400, QStringLiteral("Malformed request")));
            }
            if (m_state == State::head && m_parser->is_header_done()) {
                admit();
                continue;
            }
            if (m_state == State::body && m_parser->is_done())
                return complete();
            if (used == 0 && m_socket->bytesAvailable() == 0)
                return;
        }
    }

    void admit()
    {
        // The one place a request gets its client's address: the peer's, as the socket says.
        m_request = HttpKit::Request(m_parser->method, m_parser->target, m_parser->headers, m_peer);
        m_admission = m_server.m_admit(m_request);
        if (m_admission.refusal)
            return refuse(*m_admission.refusal);
        const auto length = m_parser->content_length();
        if (length && *length > std::uint64_t(m_admission.bodyLimit))
            return refuse(m_admission.tooLarge);
        m_state = State::body;
        m_bodyBytes = 0;
        m_body.clear();
        m_lastRead = now();
        m_parser->eager(true);
        m_parser->onBody = [this](QByteArrayView bytes) { return takeBody(bytes); };
        if (!m_parser->is_done() && HttpKit::header(m_request, "Expect").toLower().contains("100-continue"))
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        rearm();
        if (m_parser->is_done())
            complete();
    }

    bool takeBody(QByteArrayView bytes)
    {
        // Called from inside the parser: a refusal is answered once it has returned.
        m_bodyBytes += bytes.size();
        if (m_bodyBytes > m_admission.bodyLimit) {
            m_refusal = m_admission.tooLarge;
            return false;
        }
        if (m_admission.sink) {
            Reply refusal;
            if (!m_admission.sink->write(bytes, &refusal)) {
                m_refusal = refusal;
                return false;
            }
            return true;
        }
        m_body.append(bytes.data(), bytes.size());
        return true;
    }

    void complete()
    {
        m_state = State::handling;
        m_timer.stop();
        if (m_admission.sink) {
            Reply refusal;
            if (!m_admission.sink->finish(m_request, &refusal))
                return answer(refusal, false);
        } else {
            m_request.setBody(std::exchange(m_body, {}));
        }
        const quint64 serial = ++m_serial;
        QPointer<Connection> self(this);
        m_server.m_handle(m_request, [self, serial](const Reply& reply) {
            if (self && self->m_state == State::handling && self->m_serial == serial)
                self->answer(reply, false);
        });
    }

    // An answer before the body was read: the connection ends after it.
    void refuse(const Reply& reply) { answer(reply, true); }

    void answer(const Reply& reply, bool close)
    {
        if (m_state == State::closing || m_state == State::ended)
            return;
        const bool head = m_request.method() == "HEAD";
        const bool keepAlive = !close && m_parser && m_parser->is_done() && m_parser->keep_alive();
        const auto status = http::int_to_status(unsigned(reply.status));
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
            + toBytes(http::obsolete_reason(status)) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += headerLine(name, value);
        out += "X-Content-Type-Options: nosniff\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (!keepAlive)
            out += "Connection: close\r\n";
        else if (m_parser->httpVersion < 11)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        if (!head)
            out += reply.body;
        m_socket->write(out);
        m_lastWrite = now();
        m_admission = {};
        m_request = {};
        m_body.clear();
        m_firstRequest = false;
        if (keepAlive)
            waitForHead(m_server.m_limits.idleTimeoutMs);
        else
            linger();
        // The next request (or what is dropped) may already be here.
        QTimer::singleShot(0, this, [self = QPointer<Connection>(this)] {
            if (self)
                self->process();
        });
    }

    // Ends the connection once the answer is out; until then what the client still sends is
    // dropped, so closing with unread bytes does not reset the answer away.
    void linger()
    {
        m_state = State::closing;
        m_parser.reset();
        m_in.clear();
        m_deadline = now() + lingerMs;
        rearm();
        if (m_socket->bytesToWrite() == 0)
            shutdownWrite();
    }

    void shutdownWrite()
    {
        if (m_shutDown)
            return;
        m_shutDown = true;
        m_socket->flush();
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }

    void onWritten()
    {
        m_lastWrite = now();
        if (m_state == State::closing && m_socket->bytesToWrite() == 0)
            shutdownWrite();
    }

    void onTimer()
    {
        const qint64 at = now();
        const HttpLimits& limits = m_server.m_limits;
        if (m_socket->bytesToWrite() > 0 && at - m_lastWrite >= limits.bodyTimeoutMs)
            return end(); // the client takes no answer
        switch (m_state) {
        case State::head:
            if (at >= m_deadline) {
                if (!m_headStarted && !m_firstRequest)
                    return end(); // an idle kept-alive connection
                return refuse(Reply::text(408, QStringLiteral("Request time-out")));
            }
            break;
        case State::body:
            if (at - m_lastRead >= limits.bodyTimeoutMs)
                return refuse(Reply::text(408, QStringLiteral("Request time-out")));
            break;
        case State::closing:
            if (at >= m_deadline)
                return end();
            break;
        case State::handling:
        case State::ended:
            break;
        }
        rearm();
    }

    void rearm()
    {
        const HttpLimits& limits = m_server.m_limits;
        qint64 next = std::numeric_limits<qint64>::max();
        if (m_state == State::head || m_state == State::closing)
            next = m_deadline;
        else if (m_state == State::body)
            next = m_lastRead + limits.bodyTimeoutMs;
        if (m_state != State::ended && m_socket->bytesToWrite() > 0)
            next = std::min(next, m_lastWrite + limits.bodyTimeoutMs);
        if (next == std::numeric_limits<qint64>::max()) {
            m_timer.stop();
            return;
        }
        m_timer.start(int(std::clamp<qint64>(next - now(), 0, std::numeric_limits<int>::max())));
    }

    void end()
    {
        if (m_state == State::ended)
            return;
        m_state = State::ended;
        m_timer.stop();
        m_admission = {};
        m_socket->abort();
        deleteLater();
    }

    HttpServer& m_server;
    QTcpSocket* m_socket;
    QHostAddress m_peer;
    State m_state = State::head;
    std::unique_ptr<RequestParser> m_parser;
    QByteArray m_in; // read, not yet parsed
    HttpKit::Request m_request;
    Admission m_admission;
    QByteArray m_body;
    std::optional<Reply> m_refusal;
    qint64 m_bodyBytes = 0;
    qint64 m_dropped = 0;
    quint64 m_serial = 0;
    bool m_firstRequest = true;
    bool m_headStarted = false;
    bool m_shutDown = false;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_deadline = 0;
    qint64 m_lastRead = 0;
    qint64 m_lastWrite = 0;
};

HttpServer::HttpServer(HttpLimits limits, Admit admit, Handle handle, QObject* parent)
    : QObject(parent)
    , m_limits(std::move(limits))
    , m_admit(std::move(admit))
    , m_handle(std::move(handle))
{
    // Every connection holds an open file: the cap stays below what the process may open, with
    // room for the database, uploads and the pipeline's files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY) {
            const auto room = static_cast<std::int64_t>(files.rlim_cur) - 128;
            m_limits.maxConnections = int(std::clamp<std::int64_t>(room, 16, m_limits.maxConnections));
        }
    }
    m_listener.setMaxPendingConnections(256);
    connect(&m_listener, &QTcpServer::newConnection, this, &HttpServer::accept);
}

HttpServer::~HttpServer()
{
    m_listener.close();
    // The connections are children: they go with this object, and forget() must not run after.
    const auto connections = findChildren<Connection*>(Qt::FindDirectChildrenOnly);
    for (Connection* connection : connections)
        delete connection;
}

quint16 HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_listener.listen(address, port))
        return 0;
    return m_listener.serverPort();
}

void HttpServer::accept()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        const bool capped = std::none_of(m_limits.uncappedAddresses.cbegin(), m_limits.uncappedAddresses.cend(),
                                         [&peer](const QPair<QHostAddress, int>& subnet) {
                                             return peer.isInSubnet(subnet.first, subnet.second);
                                         });
        if (m_total >= m_limits.maxConnections || (capped && m_perAddress.value(peer) >= m_limits.maxConnectionsPerAddress)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_total;
        ++m_perAddress[peer];
        new Connection(*this, socket, peer);
    }
}

void HttpServer::forget(const QHostAddress& peer)
{
    --m_total;
    auto it = m_perAddress.find(peer);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
}

QList<QCommandLineOption> HttpLimits::options()
{
    return {
        {{QStringLiteral("header-timeout")},
         QStringLiteral("Seconds a client has to send a request's head [ORELO_SERVICE_HEADER_TIMEOUT, default 10]."),
         QStringLiteral("s")},
        {{QStringLiteral("body-timeout")},
         QStringLiteral("Longest pause in seconds while a body arrives or an answer is taken "
                        "[ORELO_SERVICE_BODY_TIMEOUT, default 30]."),
         QStringLiteral("s")},
        {{QStringLiteral("idle-timeout")},
         QStringLiteral("Seconds a kept-alive connection may wait for its next request "
                        "[ORELO_SERVICE_IDLE_TIMEOUT, default 15]."),
         QStringLiteral("s")},
        {{QStringLiteral("max-connections")},
         QStringLiteral("Open connections in all [ORELO_SERVICE_MAX_CONNECTIONS, default 4000, at most what the "
                        "open-file limit allows]."),
         QStringLiteral("n")},
        {{QStringLiteral("max-connections-per-address")},
         QStringLiteral("Open connections per client address [ORELO_SERVICE_MAX_CONNECTIONS_PER_ADDRESS, default 64]."),
         QStringLiteral("n")},
    };
}

QString HttpLimits::readFrom(const QCommandLineParser& parser)
{
    const auto text = [&parser](const char* option, const char* variable) {
        const QString name = QString::fromLatin1(option);
        return parser.isSet(name) ? parser.value(name)
                                  : QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(variable));
    };
    const auto seconds = [&](const char* option, const char* variable, int* outMs) {
        const QString value = text(option, variable);
        if (value.isEmpty())
            return true;
        bool ok = false;
        const double s = value.toDouble(&ok);
        if (!ok || s < 0.05 || s > 86400)
            return false;
        *outMs = int(s * 1000);
        return true;
    };
    const auto count = [&](const char* option, const char* variable, int* out) {
        const QString value = text(option, variable);
        if (value.isEmpty())
            return true;
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1)
            return false;
        *out = n;
        return true;
    };
    if (!seconds("header-timeout", "ORELO_SERVICE_HEADER_TIMEOUT", &headerTimeoutMs)
        || !seconds("body-timeout", "ORELO_SERVICE_BODY_TIMEOUT", &bodyTimeoutMs)
        || !seconds("idle-timeout", "ORELO_SERVICE_IDLE_TIMEOUT", &idleTimeoutMs))
        return QStringLiteral("the time-outs want seconds, from 0.05 to 86400");
    if (!count("max-connections", "ORELO_SERVICE_MAX_CONNECTIONS", &maxConnections)
        || !count("max-connections-per-address", "ORELO_SERVICE_MAX_CONNECTIONS_PER_ADDRESS", &maxConnectionsPerAddress))
        return QStringLiteral("the connection limits want a whole number, at least 1");
    return {};
}
