/*
 * Runs HTTP endpoints on threads of their own; each server is made, used and deleted there through
 * blocking calls to an anchor object. In the streaming server a listener gives each socket a
 * connection object that cycles through three states: gathering the head, draining the body,
 * waiting to answer. At the end of a request it takes a matching answer from a list the
 * benchmark's thread fills, shared under a mutex.
 */
#include "BenchServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace {

// Starts `thread` with an object living on it and runs `setUp` there before returning.
void startOn(QThread& thread, QObject*& anchor, const std::function<void()>& setUp)
{
    anchor = new QObject;
    // Moved before the thread starts, so calls aimed at the anchor run there. The blocking call
    // also makes the fields setUp writes visible to the caller; made from the same thread it would
    // deadlock.
    anchor->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(anchor, setUp, Qt::BlockingQueuedConnection);
}

} // namespace

BenchServer::BenchServer()
{
    startOn(m_thread, m_anchor, [this] {
        m_server = new FakeHttpServer;
        m_listening = m_server->isListening();
        m_baseUrl = m_server->baseUrl();
    });
}

BenchServer::~BenchServer()
{
    // Sockets and timers have to go on the thread they live on, so the deletion runs there while
    // its event loop still turns; quitting first would leave this call waiting for ever.
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            delete m_server;
            delete m_anchor;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void BenchServer::with(const std::function<void(FakeHttpServer&)>& work)
{
    QMetaObject::invokeMethod(
        m_anchor, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
}

namespace {

// What is kept of a body to choose its answer by: enough for a multipart form's fields and the
// file part's header.
constexpr qsizetype keptBodyBytes = 4096;
constexpr qsizetype maxHeadBytes = 64 * 1024;

// One client connection: head, body skipped as it comes, answer, and again on the same socket.
class StreamingConnection : public QObject {
public:
    StreamingConnection(QTcpSocket* socket, StreamingBenchServer* owner)
        : QObject(socket), m_socket(socket), m_owner(owner)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { readSome(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void readSome()
    {
        while (!m_answering) {
            if (m_remaining < 0) {
                // Still in the head.
                m_seen += m_socket->read(maxHeadBytes - m_seen.size());
                const qsizetype end = m_seen.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_seen.size() >= maxHeadBytes)
                        refuse("431 Request Header Fields Too Large");
                    return;
                }
                // Bytes past the head's end belong to the body; they are kept in m_seen.
                m_remaining = contentLength(m_seen.left(end));
                if (m_remaining < 0) {
                    refuse("411 Length Required");
                    return;
                }
                // Body bytes may have come with the head: with a Content-Length of 10000 and 1000
                // bytes already read, 9000 remain. The qMin keeps the count from falling below
                // zero, which would mean the head state again.
                m_remaining -= qMin<qint64>(m_remaining, m_seen.size() - (end + 4));
                m_owner->countBody(m_seen.size() - (end + 4));
            }
            if (m_remaining > 0) {
                const qint64 available = m_socket->bytesAvailable();
                if (available == 0)
                    return;
                // The start of the body is kept; the rest is dropped from the socket unread.
                const qint64 keep = qBound<qint64>(0, keptBodyBytes - m_seen.size(), qMin(available, m_remaining));
                // The limit counts the head too: with 300 bytes in m_seen at most 3796 more are
                // kept, and none once it holds 4096.
                if (keep > 0)
                    m_seen += m_socket->read(keep);
                const qint64 skipped = m_socket->skip(qMin(available - keep, m_remaining - keep));
                m_remaining -= keep + qMax<qint64>(0, skipped);
                m_owner->countBody(keep + qMax<qint64>(0, skipped));
                if (m_remaining > 0)
                    continue;
            }
            answer();
        }
    }

    // Gives the body's length, or -1 when it cannot be known, which readSome turns into a 411: a
    // transfer encoding met before any length, a negative or unreadable length, or no length with
    // a method other than GET, HEAD and DELETE.
    static qint64 contentLength(const QByteArray& head)
    {
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = trimmed.left(colon).trimmed().toLower();
            if (name == "transfer-encoding")
                return -1;
            if (name == "content-length") {
                bool ok = false;
                const qint64 length = trimmed.mid(colon + 1).trimmed().toLongLong(&ok);
                return ok && length >= 0 ? length : -1;
            }
        }
        // A request without a body (GET).
        return head.startsWith("GET ") || head.startsWith("HEAD ") || head.startsWith("DELETE ") ? 0 : -1;
    }

    void answer()
    {
        // Stops the loop in readSome until the reply is out. Even a delay of 0 goes through the
        // event loop, so that loop has ended before the state is reset.
        m_answering = true;
        const std::optional<StreamingBenchServer::Answer> found = m_owner->takeAnswer(m_seen);
        const int delay = found ? found->delayMs : 0;
        QByteArray reply;
        if (found) {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(found->json.size()) + "\r\n\r\n" + found->json;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found";
        }
        // With this as context the timer is dropped if the connection is deleted first, so the
        // lambda does not run on a dead object.
        QTimer::singleShot(delay, this, [this, reply] {
            m_socket->write(reply);
            m_owner->countAnswer();
            m_seen.clear();
            m_remaining = -1;
            m_answering = false;
            // The next request may already be waiting on the same connection.
            if (m_socket->bytesAvailable() > 0)
                readSome();
        });
    }

    void refuse(const QByteArray& status)
    {
        // Not reset afterwards, so nothing more is read from a connection being closed.
        m_answering = true;
        m_socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    StreamingBenchServer* m_owner;
    QByteArray m_seen;       // the head, then the kept start of the body
    qint64 m_remaining = -1; // body bytes still to come; -1 while in the head
    bool m_answering = false;
};

} // namespace

StreamingBenchServer::StreamingBenchServer()
{
    startOn(m_thread, m_anchor, [this] {
        auto* listener = new QTcpServer(m_anchor);
        QObject::connect(listener, &QTcpServer::newConnection, listener, [this, listener] {
            while (QTcpSocket* socket = listener->nextPendingConnection())
                new StreamingConnection(socket, this);
        });
        // Port 0 asks the system for a free one; m_port stays 0 when listening fails, which
        // isListening reports.
        if (listener->listen(QHostAddress::LocalHost, 0))
            m_port = listener->serverPort();
    });
}

StreamingBenchServer::~StreamingBenchServer()
{
    // Deleting the anchor takes the listener and, through it, the sockets and their connections.
    QMetaObject::invokeMethod(
        m_anchor, [this] { delete m_anchor; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString StreamingBenchServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StreamingBenchServer::answerWhen(const QByteArray& bodyPart, const Answer& answer)
{
    const QMutexLocker lock(&m_mutex);
    m_answers.append({bodyPart, answer});
}

std::optional<StreamingBenchServer::Answer> StreamingBenchServer::takeAnswer(const QByteArray& seen)
{
    const QMutexLocker lock(&m_mutex);
    // The first match in the order added wins and is removed, so two answers for the same text
    // serve two requests in turn.
    for (qsizetype i = 0; i < m_answers.size(); ++i) {
        if (seen.contains(m_answers.at(i).first))
            return m_answers.takeAt(i).second;
    }
    return std::nullopt;
}
