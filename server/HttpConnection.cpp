#include "HttpConnection.h"

#include "HttpPoller.h"

#include <QPointer>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

namespace http = boost::beast::http;
using boost::beast::error_code;
using HttpKit::Reply;

namespace {

constexpr qint64 lingerBytes = 4 * 1024 * 1024;
// Answers a client has not taken, beyond which its next request waits.
constexpr qint64 maxPendingOutput = 64 * 1024;
// Copies of answers not yet taken that all connections together may hold before those that
// hold some read no further requests.
constexpr qint64 maxHeldOutput = 64 * 1024 * 1024;
// A body this large is sent from the answer's own storage, not copied.
constexpr qsizetype shareFrom = 64 * 1024;
// Requests of one connection handled in one turn: a client that pipelines many waits for the
// others' turns between its shares instead of holding the thread for all of them.
constexpr int requestsPerTurn = 8;
// The least of a chunked body that can still end it: "0\r\n\r\n".
constexpr qsizetype minChunkedInput = 5;
// A chunk announced larger than this is no real client's: the request is malformed.
constexpr std::uint64_t largestRealChunk = std::uint64_t(1) << 40;

void appendBytes(std::string& out, QByteArrayView bytes)
{
    out.append(bytes.data(), std::size_t(bytes.size()));
}

void appendHeaderLine(std::string& out, const QByteArray& name, const QByteArray& value)
{
    appendBytes(out, name);
    out += ": ";
    const std::size_t start = out.size();
    appendBytes(out, value);
    // A line break inside a value would start a header of its own.
    std::replace_if(out.begin() + std::ptrdiff_t(start), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    out += "\r\n";
}

void appendNumber(std::string& out, qint64 number)
{
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    out.append(digits.data(), end);
}

} // namespace

HttpConnection::HttpConnection(HttpConnectionContext& context, int descriptor, const QHostAddress& peer,
                               const QHostAddress& capKey, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_stream(std::make_unique<HttpSocket>(descriptor, context.poller.get(),
                                            [this](bool readable, bool writable) { onEvents(readable, writable); }))
    , m_peer(peer)
    , m_capKey(capKey)
{
    start();
}

HttpConnection::HttpConnection(HttpConnectionContext& context, std::unique_ptr<HttpStream> stream,
                               const QHostAddress& peer, const QHostAddress& capKey, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_stream(std::move(stream))
    , m_peer(peer)
    , m_capKey(capKey)
{
    start();
}

void HttpConnection::start()
{
    waitForHead(m_context.limits.headerTimeoutMs);
    watch(true, false);
}

HttpConnection::~HttpConnection()
{
    dropOutput();
    unregister();
    closeStream();
    m_context.closed(this, m_capKey);
}

void HttpConnection::takeTurn()
{
    m_waitingTurn = false;
    process();
}

void HttpConnection::onEvents(bool readable, bool writable)
{
    if (m_wantRead && readable)
        onReadable();
    if (m_wantWrite && writable)
        onWritable();
}

void HttpConnection::check(qint64 at)
{
    const HttpLimits& limits = m_context.limits;
    if (!m_answerEnds.empty()) {
        // Between writes the client may still be taking what the system holds for it (which
        // lets this side write again only once much of it is gone): that is progress too.
        if (const qint64 queued = m_closed ? -1 : m_stream->unacknowledged(); queued >= 0) {
            if (queued < m_lastKernelQueued)
                m_lastProgress = at;
            m_lastKernelQueued = queued;
        }
        if (at - m_lastProgress >= limits.bodyTimeoutMs)
            return end(); // the client has stopped taking its answers
    }
    switch (m_state) {
    case State::head:
        if (at < m_deadline)
            return;
        if (!m_headStarted && !m_firstRequest) {
            if (pendingOutput() > 0)
                return; // not idle: its answers are still going out
            return end(); // an idle kept-alive connection
        }
        return refuse(Reply::text(408, QStringLiteral("Request time-out")));
    case State::body:
        if (at - m_lastRead >= limits.bodyTimeoutMs
            || at >= m_bodyStart + limits.bodyTimeoutMs + m_bodyBytes * 1000 / std::max(1, limits.bodyMinRate))
            return refuse(Reply::text(408, QStringLiteral("Request time-out")));
        return;
    case State::closing:
        if (pendingOutput() == 0 && at >= m_deadline)
            return end();
        return;
    case State::admitting: // decided within the database's bound
    case State::handling:
    case State::ended:
        return;
    }
}

void HttpConnection::waitForHead(int timeoutMs)
{
    m_state = State::head;
    m_headStarted = false;
    m_parser.emplace(m_head);
    m_parser->header_limit(std::uint32_t(m_context.limits.maxHeaderBytes));
    // Bounded per request once its head is admitted. (Not boost::none: this Beast compares a
    // length with an empty limit as over it.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_deadline = now() + timeoutMs;
}

void HttpConnection::onReadable()
{
    if (m_closed)
        return;
    char* buffer = m_context.readBuffer.get();
    if (m_state == State::closing) {
        // Dropped unread, within bounds.
        const ssize_t got = m_stream->receive(buffer, readChunk);
        if (got > 0) {
            m_dropped += got;
            if (m_dropped > lingerBytes)
                end();
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_peerClosed = true;
            if (pendingOutput() == 0)
                end();
            else
                updateReading();
        }
        return;
    }
    const qsizetype room = readChunk - m_in.size();
    if (room <= 0)
        return updateReading();
    const ssize_t got = m_stream->receive(buffer, std::size_t(room));
    QByteArrayView fresh;
    if (got > 0) {
        fresh = QByteArrayView(buffer, qsizetype(got));
        m_lastRead = now();
    } else if (got == 0) {
        // The client has sent all it will: what it sent is still answered.
        m_peerClosed = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return;
    } else {
        return end(); // reset
    }
    process(fresh);
}

void HttpConnection::updateReading()
{
    const bool wanted = m_state != State::ended && !m_peerClosed
        && (m_state == State::closing || m_in.size() < readChunk);
    watch(wanted, m_wantWrite);
}

void HttpConnection::watch(bool read, bool write)
{
    if (m_closed || (read == m_wantRead && write == m_wantWrite))
        return;
    m_wantRead = read;
    m_wantWrite = write;
    if (!m_stream->watch(read, write)) {
        m_wantRead = m_wantWrite = false;
        end();
    }
}

void HttpConnection::process(QByteArrayView fresh)
{
    if (!fresh.isEmpty() && (m_processing || !m_in.isEmpty())) {
        m_in.append(fresh);
        fresh = {};
    }
    if (m_processing)
        return;
    m_processing = true;
    int handled = 0;
    while (m_state == State::head || m_state == State::body) {
        const QByteArrayView input = fresh.isEmpty() ? QByteArrayView(m_in) : fresh;
        if (m_state == State::head && handled >= requestsPerTurn && !input.isEmpty()) {
            m_context.queueTurn(this); // the rest after everyone else's turn
            break;
        }
        if (m_state == State::head) {
            // Answers the client has not taken hold back the next request; so do those of
            // everyone, past what all connections together may hold.
            if (pendingOutput() > maxPendingOutput
                || (pendingOutput() > 0 && m_context.heldOutput > maxHeldOutput))
                break;
            if (input.isEmpty()) {
                if (m_peerClosed)
                    linger(); // nothing more will come
                break;
            }
            if (!m_headStarted) {
                m_headStarted = true;
                if (!m_firstRequest) // the idle wait ends; the head has its own time
                    m_deadline = now() + m_context.limits.headerTimeoutMs;
            }
        } else if (input.isEmpty() || (m_parser->chunked() && input.size() < minChunkedInput)) {
            // Beast's chunk parser, once it has read a last chunk's line, takes it and
            // the empty line after it only together (its check, kept in debug builds,
            // fails on the line and part of the empty line). What is left of a chunked
            // body is never shorter than that, so a shorter rest waits for more.
            if (m_peerClosed)
                end(); // the body will never be complete
            break;
        }
        error_code ec;
        const std::size_t used = m_parser->put(boost::asio::const_buffer(input.data(), std::size_t(input.size())), ec);
        if (!fresh.isEmpty()) {
            // Kept before anything else runs: the server's buffer takes the next read.
            if (qsizetype(used) < fresh.size())
                m_in.append(fresh.sliced(qsizetype(used)));
            fresh = {};
        } else {
            m_in.remove(0, qsizetype(used));
            if (m_in.isEmpty())
                m_in = QByteArray(); // an idle connection holds no buffer
        }
        if (m_refusal) { // refused while the body was read
            refuse(*std::exchange(m_refusal, std::nullopt));
            break;
        }
        if (ec == http::error::need_more) {
            if (m_in.size() >= readChunk && used == 0) {
                refuse(Reply::text(431, QStringLiteral("Request header too large")));
                break;
            }
            if (m_peerClosed) {
                end(); // a request cut short
                break;
            }
            if (used == 0)
                break;
            continue;
        }
        if (ec) {
            if (ec == http::error::header_limit)
                refuse(Reply::text(431, QStringLiteral("Request header too large")));
            else
                refuse(Reply::text(400, QStringLiteral("Malformed request")));
            break;
        }
        if (m_state == State::head && m_parser->is_header_done()) {
            admit();
            if (m_state != State::body) // answered already (refused, or without a body)
                ++handled;
            continue;
        }
        if (m_state == State::body && m_parser->is_done()) {
            ++handled;
            complete();
            continue;
        }
        if (used == 0)
            break;
    }
    if (!fresh.isEmpty())
        m_in.append(fresh);
    m_processing = false;
    updateReading();
}

std::optional<HttpKit::Reply> HttpConnection::framingError() const
{
    int hosts = 0;
    QList<QByteArray> codings; // of every Transfer-Encoding header, in order
    for (const auto& [name, value] : std::as_const(m_head.headers)) {
        hosts += name.compare("Host", Qt::CaseInsensitive) == 0 ? 1 : 0;
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& coding : value.split(','))
                codings.append(coding.split(';').first().trimmed().toLower());
        }
    }
    // One Host, required from HTTP/1.1 on.
    if (hosts > 1 || (hosts == 0 && m_httpVersion >= 11))
        return Reply::text(400, QStringLiteral("Missing or repeated Host header"));
    if (codings.isEmpty())
        return std::nullopt;
    // A body coded in any other way than chunked last (and once) would end where the client
    // says, not where this server reads it: the rest would be taken as a request of its own.
    const auto unsupported = [](int status) { return Reply::text(status, QStringLiteral("Unsupported Transfer-Encoding")); };
    if (m_httpVersion < 11 || !m_parser->chunked() || codings.last() != "chunked" || codings.count("chunked") != 1)
        return unsupported(400);
    // Chunks this server can find, holding a coding it does not decode.
    if (codings.size() > 1)
        return unsupported(501);
    return std::nullopt;
}

void HttpConnection::admit()
{
    m_httpVersion = m_head.httpVersion;
    if (const auto refusal = framingError())
        return refuse(*refusal);
    // The one place a request gets its client's address: the peer's, as the socket says.
    m_request = HttpKit::Request(m_head.method, m_head.target, m_head.headers, m_peer);
    Admission admission = m_context.admit(m_request);
    if (admission.decideLater) {
        // Its body waits unread until the decision comes.
        m_state = State::admitting;
        const auto decideLater = std::move(admission.decideLater);
        decideLater([self = QPointer<HttpConnection>(this)](Admission decided) {
            if (self && self->m_state == State::admitting)
                self->admitted(std::move(decided));
        });
        return;
    }
    admitted(std::move(admission));
}

void HttpConnection::admitted(Admission admission)
{
    m_admission = std::move(admission);
    if (m_admission.refusal)
        return refuse(*m_admission.refusal);
    const auto length = m_parser->content_length();
    if (length && *length > std::uint64_t(m_admission.bodyLimit))
        return refuse(m_admission.tooLarge);
    m_state = State::body;
    m_bodyBytes = 0;
    m_body.clear();
    m_lastRead = now();
    m_bodyStart = m_lastRead;
    m_parser->eager(true);
    m_parser->onBody = [this](QByteArrayView bytes) { return takeBody(bytes); };
    m_parser->onChunk = [this](std::uint64_t size) { return takeChunk(size); };
    if (!m_parser->is_done() && m_httpVersion >= 11
        && HttpKit::header(m_request, "Expect").toLower().contains("100-continue"))
        send("HTTP/1.1 100 Continue\r\n\r\n");
    if (m_state == State::body && m_parser->is_done())
        complete();
    // Decided later: what arrived meanwhile is parsed now.
    if (!m_processing && m_state == State::body)
        process();
}

bool HttpConnection::takeChunk(std::uint64_t size)
{
    if (size > largestRealChunk) {
        m_refusal = Reply::text(400, QStringLiteral("Malformed request"));
        return false;
    }
    if (qint64(size) > m_admission.bodyLimit - m_bodyBytes) {
        m_refusal = m_admission.tooLarge;
        return false;
    }
    return true;
}

bool HttpConnection::takeBody(QByteArrayView bytes)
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

void HttpConnection::complete()
{
    m_state = State::handling;
    if (m_admission.sink) {
        Reply refusal;
        if (!m_admission.sink->finish(m_request, &refusal))
            return answer(refusal, false);
    } else {
        m_request.setBody(std::exchange(m_body, {}));
    }
    Awaiting& registry = awaiting();
    const quint64 ticket = ++registry.lastTicket;
    m_ticket = ticket;
    HttpConnection* const outer = registry.current;
    const quint64 outerTicket = registry.currentTicket;
    registry.current = this;
    registry.currentTicket = ticket;
    m_context.handle(m_request, [ticket](const Reply& reply) { answerTicket(ticket, reply); });
    registry.current = outer;
    registry.currentTicket = outerTicket;
    if (m_state == State::handling && m_ticket == ticket) { // answered later
        registry.later.insert(ticket, this);
        m_registered = true;
    }
}

HttpConnection::Awaiting& HttpConnection::awaiting()
{
    static thread_local Awaiting registry;
    return registry;
}

void HttpConnection::answerTicket(quint64 ticket, const Reply& reply)
{
    Awaiting& registry = awaiting();
    HttpConnection* connection = ticket == registry.currentTicket ? registry.current : registry.later.value(ticket);
    if (connection && connection->m_state == State::handling && connection->m_ticket == ticket)
        connection->answer(reply, false);
}

void HttpConnection::unregister()
{
    if (!m_registered)
        return;
    m_registered = false;
    awaiting().later.remove(m_ticket);
}

void HttpConnection::answer(const Reply& reply, bool close)
{
    if (m_state == State::closing || m_state == State::ended)
        return;
    unregister();
    const bool head = m_request.method() == "HEAD";
    const bool keepAlive = !close && m_parser && m_parser->is_done() && m_parser->keep_alive()
        && !(m_peerClosed && m_in.isEmpty());
    const auto status = http::int_to_status(unsigned(reply.status));
    // The head is assembled in the server's one buffer and goes out with the body in one
    // write; only what the client does not take at once is copied.
    std::string& out = m_context.answerHead;
    out.clear();
    out += "HTTP/1.1 ";
    appendNumber(out, reply.status);
    out += ' ';
    const auto reason = http::obsolete_reason(status);
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& [name, value] : reply.headers)
        appendHeaderLine(out, name, value);
    out += "X-Content-Type-Options: nosniff\r\nContent-Length: ";
    appendNumber(out, reply.body.size());
    out += "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    else if (m_httpVersion < 11)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    // The reply may be the admission's own, which goes below.
    const QByteArray body = head ? QByteArray() : reply.body;
    m_admission = {};
    m_request = {};
    m_body.clear();
    m_firstRequest = false;
    send(QByteArrayView(out.data(), qsizetype(out.size())), body);
    if (m_state == State::ended)
        return;
    if (keepAlive)
        waitForHead(m_context.limits.idleTimeoutMs);
    else
        linger();
    if (!m_processing && (!m_in.isEmpty() || m_peerClosed)) {
        // Answered later than its request: the next one may be waiting already.
        QMetaObject::invokeMethod(this, [this] { process(); }, Qt::QueuedConnection);
    }
}

void HttpConnection::send(QByteArrayView head, const QByteArray& body)
{
    qsizetype skip = 0;
    if (pendingOutput() == 0) {
        std::array<iovec, 2> parts{{{const_cast<char*>(head.data()), std::size_t(head.size())},
                                    {const_cast<char*>(body.constData()), std::size_t(body.size())}}};
        const ssize_t wrote = m_stream->send(parts.data(), body.isEmpty() ? 1 : 2);
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return end();
        skip = std::max<qsizetype>(0, wrote);
        m_queued += skip;
        m_taken += skip;
        if (skip == head.size() + body.size())
            return;
    }
    if (skip < head.size())
        queueCopy(head.sliced(skip));
    skip = std::max<qsizetype>(0, skip - head.size());
    if (skip < body.size()) {
        if (body.size() >= shareFrom) {
            m_out.push_back({body, skip, false});
            m_queued += body.size() - skip;
        } else {
            queueCopy(QByteArrayView(body).sliced(skip));
        }
    }
    if (m_answerEnds.empty())
        m_lastProgress = now();
    m_answerEnds.push_back(m_queued);
    watch(m_wantRead, true);
}

void HttpConnection::queueCopy(QByteArrayView bytes)
{
    if (m_out.empty() || !m_out.back().copy)
        m_out.push_back({QByteArray(), 0, true});
    Output& last = m_out.back();
    if (last.at > 0) { // what was taken goes, or a client that never quite catches up keeps it all
        hold(-last.at);
        last.bytes.remove(0, last.at);
        last.at = 0;
    }
    last.bytes.append(bytes);
    m_queued += bytes.size();
    hold(bytes.size());
}

void HttpConnection::hold(qint64 bytes)
{
    m_held += bytes;
    m_context.heldOutput += bytes;
}

void HttpConnection::onWritable()
{
    if (m_closed)
        return;
    std::array<iovec, 8> parts{};
    std::size_t count = 0;
    for (auto it = m_out.cbegin(); it != m_out.cend() && count < parts.size(); ++it, ++count)
        parts[count] = {const_cast<char*>(it->bytes.constData() + it->at), std::size_t(it->bytes.size() - it->at)};
    const ssize_t wrote = m_stream->send(parts.data(), count);
    if (wrote < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            end();
        return;
    }
    for (qsizetype left = wrote; left > 0;) {
        Output& first = m_out.front();
        const qsizetype step = std::min(left, first.bytes.size() - first.at);
        first.at += step;
        left -= step;
        if (first.at == first.bytes.size()) {
            if (first.copy)
                hold(-first.bytes.size());
            m_out.pop_front();
        }
    }
    m_taken += wrote;
    // Time runs against the client only while it takes nothing: a slow but steady download
    // goes on.
    if (wrote > 0) {
        m_lastProgress = now();
        m_lastKernelQueued = std::numeric_limits<qint64>::max(); // grown by this write
    }
    while (!m_answerEnds.empty() && m_answerEnds.front() <= m_taken)
        m_answerEnds.pop_front();
    if (pendingOutput() > 0)
        return;
    watch(m_wantRead, false);
    if (m_state == State::closing)
        return shutdownWrite();
    if (m_state == State::head) {
        if (!m_headStarted)
            m_deadline = now() + m_context.limits.idleTimeoutMs; // idle from here
        process(); // requests held back by the answers may go on
    }
}

void HttpConnection::dropOutput()
{
    hold(-m_held);
    m_out.clear();
    m_taken = m_queued;
    m_answerEnds.clear();
}

void HttpConnection::linger()
{
    m_state = State::closing;
    m_parser.reset();
    m_in = QByteArray();
    m_deadline = now() + lingerMs;
    if (pendingOutput() == 0)
        shutdownWrite();
    updateReading();
}

void HttpConnection::shutdownWrite()
{
    if (m_peerClosed)
        return end(); // both sides are done
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_deadline = now() + lingerMs;
    m_stream->shutdownWrite();
}

void HttpConnection::end()
{
    if (m_state == State::ended)
        return;
    m_state = State::ended;
    unregister();
    m_admission = {};
    m_parser.reset();
    m_in = QByteArray();
    dropOutput();
    closeStream();
    deleteLater();
}

void HttpConnection::closeStream()
{
    if (m_closed)
        return;
    m_closed = true;
    m_wantRead = m_wantWrite = false;
    m_stream->close();
}
