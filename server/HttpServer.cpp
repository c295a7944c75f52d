#include "HttpServer.h"

#include "HttpConnection.h"
#include "HttpListener.h"
#include "HttpPoller.h"
#include "HttpRequestParser.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

using HttpKit::Reply;

namespace {

// Connections given a turn in one go before the event loop looks at sockets again.
constexpr std::size_t turnsPerRound = 128;

QHostAddress plainAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

} // namespace

HttpServer::HttpServer(HttpLimits limits, Admit admit, Handle handle, QObject* parent)
    : QObject(parent)
    , m_context(std::make_unique<HttpConnectionContext>())
    , m_listener(std::make_unique<HttpListener>([this](qintptr descriptor) { accept(descriptor); },
                                                [this] { stopAccepting(); }))
{
    HttpConnectionContext& context = *m_context;
    context.limits = std::move(limits);
    context.admit = std::move(admit);
    context.handle = std::move(handle);
    context.readBuffer = std::make_unique<char[]>(HttpConnection::readChunk);
    context.poller = HttpPoller::make(*this);
    context.queueTurn = [this](HttpConnection* connection) { queueTurn(connection); };
    context.closed = [this](HttpConnection* connection, const QHostAddress& capKey) { forget(connection, capKey); };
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
            context.limits.maxConnections = int(std::clamp<std::int64_t>(room, 16, context.limits.maxConnections));
        }
    }
    // Many clients may connect at once.
    m_listener->setListenBacklogSize(1024);
    context.clock.start();
    // One check of every connection's time-outs, often enough for the shortest of them.
    const HttpLimits& bounds = context.limits;
    const int shortest = std::min({bounds.headerTimeoutMs, bounds.bodyTimeoutMs, bounds.idleTimeoutMs, int(HttpConnection::lingerMs)});
    m_sweep.setInterval(std::clamp(shortest / 10, 20, 250));
    connect(&m_sweep, &QTimer::timeout, this, &HttpServer::sweep);
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(250);
    connect(&m_acceptRetry, &QTimer::timeout, this, &HttpServer::resumeAccepting);
}

HttpKit::Reply HttpServer::Admission::bodyTooLarge()
{
    // Built once: each admission starts with a copy, and most never use it.
    static const Reply reply = Reply::text(413, QStringLiteral("Request body too large"));
    return reply;
}

HttpServer::~HttpServer()
{
    m_listener->close();
    // The connections are children: they go with this object, and forget() must not run after.
    const std::vector<HttpConnection*> connections = m_connections;
    for (HttpConnection* connection : connections)
        delete connection;
}

quint16 HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_listener->listen(address, port))
        return 0;
    return m_listener->serverPort();
}

void HttpServer::accept(qintptr descriptor)
{
    const int fd = int(descriptor);
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    const QHostAddress peer = plainAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&address)));
    const HttpLimits& limits = m_context->limits;
    const bool capped = std::none_of(limits.uncappedAddresses.cbegin(), limits.uncappedAddresses.cend(),
                                     [&peer](const QPair<QHostAddress, int>& subnet) {
                                         return peer.isInSubnet(subnet.first, subnet.second);
                                     });
    // An IPv6 client counts by its /64: one machine is given that many addresses to use.
    QHostAddress key = peer;
    if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
        Q_IPV6ADDR bytes = peer.toIPv6Address();
        std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
        key = QHostAddress(bytes);
    }
    if (m_total >= limits.maxConnections || (capped && m_perAddress.value(key) >= limits.maxConnectionsPerAddress)) {
        // Reset, not closed: the client learns at once.
        const struct linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Each answer goes out in one write: nothing is gained by holding it back.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ++m_total;
    auto counted = m_perAddress.find(key);
    if (counted == m_perAddress.end())
        counted = m_perAddress.insert(key, 0);
    ++counted.value();
    // The address the table holds: connections from one address share it, so handing it to
    // each request touches one warm copy, not one per connection.
    auto* connection = new HttpConnection(*m_context, fd, key == peer ? counted.key() : peer, counted.key(), this);
    connection->m_index = m_connections.size();
    m_connections.push_back(connection);
    if (!m_sweep.isActive())
        m_sweep.start();
}

void HttpServer::stopAccepting()
{
    m_acceptStopped = true;
    m_acceptRetry.start();
}

void HttpServer::resumeAccepting()
{
    if (!m_acceptStopped)
        return;
    m_acceptStopped = false;
    m_acceptRetry.stop();
    m_listener->resume();
}

void HttpServer::queueTurn(HttpConnection* connection)
{
    if (connection->m_waitingTurn)
        return;
    connection->m_waitingTurn = true;
    m_turns.push_back(connection);
    if (!m_turnsPosted) {
        m_turnsPosted = true;
        QMetaObject::invokeMethod(this, &HttpServer::runTurns, Qt::QueuedConnection);
    }
}

void HttpServer::runTurns()
{
    m_turnsPosted = false;
    // A round at a time, so sockets (new clients among them) are looked at between rounds.
    for (std::size_t i = 0; i < turnsPerRound && !m_turns.empty(); ++i) {
        HttpConnection* next = m_turns.front();
        m_turns.pop_front();
        next->takeTurn();
    }
    if (!m_turns.empty() && !m_turnsPosted) {
        m_turnsPosted = true;
        QMetaObject::invokeMethod(this, &HttpServer::runTurns, Qt::QueuedConnection);
    }
}

void HttpServer::forget(HttpConnection* connection, const QHostAddress& peer)
{
    if (connection->m_waitingTurn) {
        const auto it = std::find(m_turns.begin(), m_turns.end(), connection);
        if (it != m_turns.end())
            m_turns.erase(it);
    }
    --m_total;
    // Out of the list by moving the last one into its place.
    const std::size_t index = connection->m_index;
    if (index < m_connections.size() && m_connections[index] == connection) {
        m_connections[index] = m_connections.back();
        m_connections[index]->m_index = index;
        m_connections.pop_back();
    }
    auto it = m_perAddress.find(peer);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
    // Its descriptor is free (closed before this is called).
    resumeAccepting();
}

void HttpServer::sweep()
{
    const qint64 at = m_context->now();
    // A connection that ends here goes later: the list holds still meanwhile.
    for (std::size_t i = 0; i < m_connections.size(); ++i)
        m_connections[i]->check(at);
    if (m_connections.empty())
        m_sweep.stop();
}
