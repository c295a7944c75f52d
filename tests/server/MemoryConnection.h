#pragma once

// HttpConnections driven without sockets: each one's stream is memory, its reads are handed to
// it one at a time as the test splits them, and what it writes is collected. Everything runs on the
// calling thread, in order, so a case replays exactly.

#include "HttpConnection.h"
#include "HttpPoller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <algorithm>

#include <cerrno>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

class MemoryStream final : public HttpStream {
public:
    // What the test sees and steers; it outlives the stream, which goes with its connection.
    struct Wire {
        std::deque<QByteArray> reads; // each taken by one receive, as far as its room allows
        bool clientDone = false;      // after the reads, the client sends nothing more
        QByteArray written;
        qint64 room = std::numeric_limits<qint64>::max(); // what the client takes before sending waits
        bool wantRead = false;
        bool wantWrite = false;
        bool shutDown = false;
        bool closed = false;
    };

    explicit MemoryStream(std::shared_ptr<Wire> wire)
        : m_wire(std::move(wire))
    {
    }

    ssize_t receive(char* into, std::size_t room) override
    {
        Wire& wire = *m_wire;
        if (wire.reads.empty()) {
            if (wire.clientDone)
                return 0;
            errno = EAGAIN;
            return -1;
        }
        QByteArray& next = wire.reads.front();
        const qsizetype taken = std::min(next.size(), qsizetype(room));
        std::memcpy(into, next.constData(), std::size_t(taken));
        next.remove(0, taken);
        if (next.isEmpty())
            wire.reads.pop_front();
        return taken;
    }

    ssize_t send(const iovec* parts, std::size_t count) override
    {
        Wire& wire = *m_wire;
        qint64 sent = 0;
        for (std::size_t i = 0; i < count && wire.room > 0; ++i) {
            const qint64 step = std::min<qint64>(wire.room, qint64(parts[i].iov_len));
            wire.written.append(static_cast<const char*>(parts[i].iov_base), qsizetype(step));
            wire.room -= step;
            sent += step;
        }
        if (sent == 0 && count > 0) {
            errno = EAGAIN;
            return -1;
        }
        return ssize_t(sent);
    }

    void shutdownWrite() override { m_wire->shutDown = true; }
    [[nodiscard]] qint64 unacknowledged() const override { return -1; }
    [[nodiscard]] bool watch(bool read, bool write) override
    {
        m_wire->wantRead = read;
        m_wire->wantWrite = write;
        return true;
    }
    void close() override
    {
        m_wire->closed = true;
        m_wire->wantRead = m_wire->wantWrite = false;
    }

private:
    std::shared_ptr<Wire> m_wire;
};

// Connections on MemoryStreams that share one context, as a server's connections do: what one
// leaves in it is there when the next one parses.
class MemoryServer {
public:
    explicit MemoryServer(HttpServer::Admit admit, HttpServer::Handle handle, HttpLimits limits = {})
    {
        m_context.limits = std::move(limits);
        m_context.admit = std::move(admit);
        m_context.handle = std::move(handle);
        m_context.clock.start();
        m_context.readBuffer = std::make_unique_for_overwrite<char[]>(HttpConnection::readChunk);
        m_context.queueTurn = [this](HttpConnection* connection) { m_turns.push_back(connection); };
        m_context.closed = [this](HttpConnection* connection, const QHostAddress&) {
            m_turns.erase(std::remove(m_turns.begin(), m_turns.end(), connection), m_turns.end());
        };
    }
    ~MemoryServer()
    {
        for (const Client& client : m_clients)
            delete client.connection.data();
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    // A new client's connection; its number for the calls below.
    int connect()
    {
        Client client{std::make_shared<MemoryStream::Wire>(), nullptr};
        client.connection = new HttpConnection(m_context, std::make_unique<MemoryStream>(client.wire),
                                               QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
        m_clients.push_back(std::move(client));
        return int(m_clients.size()) - 1;
    }

    MemoryStream::Wire& wire(int client) { return *m_clients[std::size_t(client)].wire; }
    HttpConnection* connection(int client) { return m_clients[std::size_t(client)].connection; }
    qint64 heldOutput() const { return m_context.heldOutput; }

    // The client sends these reads, in order, and maybe nothing after them; every connection
    // takes what it has as it would from a socket, until all wait for more.
    void send(int client, const QList<QByteArray>& reads, bool thenDone = false)
    {
        MemoryStream::Wire& to = wire(client);
        for (const QByteArray& read : reads) {
            if (!read.isEmpty())
                to.reads.push_back(read);
        }
        to.clientDone = to.clientDone || thenDone;
        pump();
    }

    // The client takes up to `bytes` more of what is written.
    void take(int client, qint64 bytes)
    {
        wire(client).room = bytes;
        pump();
    }

    void pump()
    {
        for (int rounds = 0; rounds < 1'000'000; ++rounds) {
            // What a connection posted to itself (an answer given later) runs first.
            QCoreApplication::sendPostedEvents();
            if (!step()) {
                QCoreApplication::sendPostedEvents();
                if (!step())
                    return;
            }
        }
        qFatal("a connection kept asking to be read or written with nothing to move");
    }

private:
    struct Client {
        std::shared_ptr<MemoryStream::Wire> wire;
        QPointer<HttpConnection> connection;
    };

    // One connection moved one step; false when none can move.
    bool step()
    {
        for (const Client& client : m_clients) {
            MemoryStream::Wire& wire = *client.wire;
            if (!client.connection || wire.closed)
                continue;
            if (wire.wantWrite && wire.room > 0) {
                client.connection->onEvents(false, true);
                return true;
            }
            if (wire.wantRead && (!wire.reads.empty() || wire.clientDone)) {
                client.connection->onEvents(true, false);
                return true;
            }
        }
        if (m_turns.empty())
            return false;
        HttpConnection* next = m_turns.front();
        m_turns.pop_front();
        next->takeTurn();
        return true;
    }

    HttpConnectionContext m_context;
    std::vector<Client> m_clients;
    std::deque<HttpConnection*> m_turns;
};

// One connection on a MemoryStream with the context a server would give it.
class MemoryConnection {
public:
    explicit MemoryConnection(HttpServer::Admit admit, HttpServer::Handle handle, HttpLimits limits = {})
        : m_server(std::move(admit), std::move(handle), std::move(limits))
    {
        m_server.connect();
    }

    MemoryStream::Wire& wire() { return m_server.wire(0); }
    HttpConnection* connection() { return m_server.connection(0); }
    qint64 heldOutput() const { return m_server.heldOutput(); }
    void send(const QList<QByteArray>& reads, bool thenDone = false) { m_server.send(0, reads, thenDone); }
    void take(qint64 bytes) { m_server.take(0, bytes); }
    void pump() { m_server.pump(); }

private:
    MemoryServer m_server;
};

// The answers in `bytes`, one after another: each one's status and body (a 100 Continue has
// none); what does not parse as an answer ends the list with status -1.
struct WrittenAnswer {
    int status = 0;
    QByteArray body;
    bool close = false; // "Connection: close"
};

inline QList<WrittenAnswer> writtenAnswers(QByteArray bytes)
{
    QList<WrittenAnswer> answers;
    while (!bytes.isEmpty()) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0) {
            answers.append({-1, bytes, true});
            break;
        }
        WrittenAnswer answer;
        answer.status = bytes.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : bytes.left(headEnd).split('\n')) {
            const QByteArray lower = line.trimmed().toLower();
            if (lower.startsWith("content-length:"))
                length = lower.mid(15).trimmed().toLongLong();
            if (lower == "connection: close")
                answer.close = true;
        }
        answer.body = bytes.mid(headEnd + 4, length);
        answers.append(answer);
        bytes.remove(0, headEnd + 4 + length);
    }
    return answers;
}
