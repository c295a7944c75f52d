#pragma once

// One HttpConnection driven without a socket: its stream is memory, its reads are handed to it
// one at a time as the test splits them, and what it writes is collected. Everything runs on the
// calling thread, in order, so a case replays exactly.

#include "HttpConnection.h"
#include "HttpPoller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPointer>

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

// A connection on a MemoryStream with the context a server would give it.
class MemoryConnection {
public:
    explicit MemoryConnection(HttpServer::Admit admit, HttpServer::Handle handle, HttpLimits limits = {})
        : m_wire(std::make_shared<MemoryStream::Wire>())
    {
        m_context.limits = std::move(limits);
        m_context.admit = std::move(admit);
        m_context.handle = std::move(handle);
        m_context.clock.start();
        m_context.readBuffer = std::make_unique<char[]>(HttpConnection::readChunk);
        m_context.queueTurn = [this](HttpConnection* connection) { m_turns.push_back(connection); };
        m_context.closed = [this](HttpConnection*, const QHostAddress&) { ++m_closedCalls; };
        m_connection = new HttpConnection(m_context, std::make_unique<MemoryStream>(m_wire),
                                          QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
    }
    ~MemoryConnection() { delete m_connection.data(); }
    MemoryConnection(const MemoryConnection&) = delete;
    MemoryConnection& operator=(const MemoryConnection&) = delete;

    MemoryStream::Wire& wire() { return *m_wire; }
    HttpConnection* connection() { return m_connection; }
    qint64 heldOutput() const { return m_context.heldOutput; }

    // The client sends these reads, in order, and maybe nothing after them; the connection takes
    // them as it would from a socket, until it waits for more.
    void send(const QList<QByteArray>& reads, bool thenDone = false)
    {
        for (const QByteArray& read : reads) {
            if (!read.isEmpty())
                m_wire->reads.push_back(read);
        }
        m_wire->clientDone = m_wire->clientDone || thenDone;
        pump();
    }

    // The client takes up to `bytes` more of what is written.
    void take(qint64 bytes)
    {
        m_wire->room = bytes;
        pump();
    }

    void pump()
    {
        for (int rounds = 0; rounds < 1'000'000; ++rounds) {
            // What the connection posted to itself (an answer given later) runs first.
            QCoreApplication::sendPostedEvents();
            MemoryStream::Wire& wire = *m_wire;
            if (!m_connection || wire.closed)
                return;
            if (wire.wantWrite && wire.room > 0) {
                m_connection->onEvents(false, true);
            } else if (wire.wantRead && (!wire.reads.empty() || wire.clientDone)) {
                m_connection->onEvents(true, false);
            } else if (!m_turns.empty()) {
                HttpConnection* next = m_turns.front();
                m_turns.pop_front();
                next->takeTurn();
            } else {
                return;
            }
        }
        qFatal("a connection kept asking to be read or written with nothing to move");
    }

private:
    std::shared_ptr<MemoryStream::Wire> m_wire;
    HttpConnectionContext m_context;
    QPointer<HttpConnection> m_connection;
    std::deque<HttpConnection*> m_turns;
    int m_closedCalls = 0;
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
