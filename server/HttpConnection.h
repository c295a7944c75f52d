#pragma once

#include "HttpRequestParser.h"
#include "HttpServer.h"
#include "HttpStream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

class HttpConnection;
class HttpPoller;

// What the connections of one server share, made by the server and handed to each connection
// as it is made: the server's limits and routes, its clock, the scratch space the connections
// take turns with on its thread, the epoll set, what all of them hold of answers not yet taken,
// and the server's side of a connection's life. It outlives the connections. Nothing of a
// request lives here: a head may arrive in pieces with other connections' heads parsed between
// them, so each connection parses into its own (HttpConnection::m_head).
struct HttpConnectionContext {
    HttpLimits limits;
    HttpServer::Admit admit;
    HttpServer::Handle handle;
    QElapsedTimer clock;                // every connection's deadlines are on it
    std::unique_ptr<char[]> readBuffer; // what one read takes, before it is kept
    std::string answerHead;             // an answer's head while it is assembled
    std::unique_ptr<HttpPoller> poller; // none: each connection watches its own descriptor
    qint64 heldOutput = 0;              // bytes of answers copied for clients that have not taken them yet
    // The connection has requests read that wait for a turn (HttpConnection::takeTurn()).
    std::function<void(HttpConnection*)> queueTurn;
    // The connection is going; it counted against `capKey` in the server's cap per address.
    std::function<void(HttpConnection*, const QHostAddress& capKey)> closed;

    [[nodiscard]] qint64 now() const { return clock.elapsed(); }
};

// One client connection of an HttpServer: its requests one after another, each head before its
// body, each answered before the next is read. (Not a QTcpSocket: that closes both ways once the
// client half-closes, dropping answers still owed, and copies every read and write through
// buffers of its own.)
class HttpConnection : public QObject {
public:
    using Admission = HttpServer::Admission;
    using Reply = HttpKit::Reply;

    // What one read takes at most, and what a connection keeps unparsed.
    static constexpr qint64 readChunk = 64 * 1024;
    // After a refusal the client may still be sending: what it sends is read and dropped for a
    // moment, so the answer reaches it before the connection is closed.
    static constexpr qint64 lingerMs = 2000;

    // On a connected socket's descriptor, which it closes.
    HttpConnection(HttpConnectionContext& context, int descriptor, const QHostAddress& peer, const QHostAddress& capKey,
                   QObject* parent);
    HttpConnection(HttpConnectionContext& context, std::unique_ptr<HttpStream> stream, const QHostAddress& peer,
                   const QHostAddress& capKey, QObject* parent);
    ~HttpConnection() override;

    std::size_t m_index = 0; // in the server's list
    bool m_waitingTurn = false; // in the server's queue of turns

    // A turn: the requests already read, a share of them.
    void takeTurn();

    // The stream may be read, or written (a hang-up or an error is both).
    void onEvents(bool readable, bool writable);

    // Ends what has waited too long; the server calls this now and then.
    void check(qint64 at);

private:
    enum class State { head, admitting, body, handling, closing, ended };

    qint64 now() const { return m_context.now(); }
    qint64 pendingOutput() const { return m_queued - m_taken; }

    void start();

    void waitForHead(int timeoutMs);

    void onReadable();

    // Reads while there is room for what the current state takes; a full buffer waits until the
    // requests in it are taken.
    void updateReading();

    // Says which of reading and writing the stream is watched for.
    void watch(bool read, bool write);

    // Moves the requests read so far along, as far as the current state allows. `fresh`: bytes
    // just read into the server's buffer, parsed from there when nothing read before waits
    // (most requests then are never copied); what the parser leaves of them is kept.
    void process(QByteArrayView fresh = {});

    // Why a head cannot be taken as it is, or nothing.
    std::optional<Reply> framingError() const;

    void admit();

    void admitted(Admission admission);

    // A chunk that would take the body past its bound is refused before its bytes are waited for.
    bool takeChunk(std::uint64_t size);

    bool takeBody(QByteArrayView bytes);

    void complete();

    // The requests handed to the handler and not answered yet, by ticket. An answer holds only
    // its ticket (no allocation, no guard on the connection to touch); one for a request already
    // answered or a connection gone finds nothing.
    struct Awaiting {
        quint64 lastTicket = 0;
        HttpConnection* current = nullptr; // the one being handed over now
        quint64 currentTicket = 0;
        QHash<quint64, HttpConnection*> later; // those still waiting once the handler returned
    };
    static Awaiting& awaiting();
    static void answerTicket(quint64 ticket, const Reply& reply);
    void unregister();

    // An answer before the body was read: the connection ends after it.
    void refuse(const Reply& reply) { answer(reply, true); }

    void answer(const Reply& reply, bool close);

    // Sends what it can at once; the rest goes out as the client takes it. A large body is
    // not copied for that: the connection keeps a reference to it, so a large answer that many
    // clients take slowly (the plugin package) is held once, however many take it.
    void send(QByteArrayView head, const QByteArray& body = {});

    // Appends a copy of `bytes` to what goes out, counted in what all connections hold.
    void queueCopy(QByteArrayView bytes);

    void hold(qint64 bytes);

    void onWritable();

    // Lets go of every answer not yet taken.
    void dropOutput();

    // Ends the connection once the answer is out; until then what the client still sends is
    // dropped, so closing with unread bytes does not reset the answer away.
    void linger();

    void shutdownWrite();

    void end();

    void closeStream();

    HttpConnectionContext& m_context;
    std::unique_ptr<HttpStream> m_stream;
    bool m_closed = false; // the stream is closed
    QHostAddress m_peer;
    QHostAddress m_capKey; // what it counts against in the server's cap per address
    bool m_wantRead = false;
    bool m_wantWrite = false;
    State m_state = State::head;
    int m_httpVersion = 11; // the current request's
    HttpRequestHead m_head; // the current request's, as far as it has come
    std::optional<HttpRequestParser> m_parser;
    QByteArray m_in; // read, not yet parsed
    // Answers not yet taken: copies, and large bodies shared with whoever made them.
    struct Output {
        QByteArray bytes;
        qsizetype at = 0; // taken so far
        bool copy = true; // made here, counted in what all connections hold
    };
    std::deque<Output> m_out;
    qint64 m_queued = 0; // bytes of answers queued in all
    qint64 m_taken = 0;  // of those, taken by the client
    qint64 m_held = 0;   // bytes of the copies in m_out
    std::deque<qint64> m_answerEnds; // where each answer not yet taken ends (in m_queued's count)
    qint64 m_lastProgress = 0; // when the client last took some of them
    qint64 m_lastKernelQueued = std::numeric_limits<qint64>::max(); // the stream's unacknowledged bytes when last looked at
    HttpKit::Request m_request;
    Admission m_admission;
    QByteArray m_body;
    std::optional<Reply> m_refusal;
    qint64 m_bodyBytes = 0;
    qint64 m_dropped = 0;
    quint64 m_ticket = 0; // the current request's, once handed to the handler
    bool m_registered = false; // in awaiting().later
    bool m_firstRequest = true;
    bool m_headStarted = false;
    bool m_shutDown = false;
    bool m_peerClosed = false;
    bool m_processing = false;
    qint64 m_deadline = 0;
    qint64 m_lastRead = 0;
    qint64 m_bodyStart = 0;
};
