#include "HttpServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTcpServer>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <fcntl.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/epoll.h>
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <deque>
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
// Connections given a turn in one go before the event loop looks at sockets again.
constexpr std::size_t turnsPerRound = 128;
// The least of a chunked body that can still end it: "0\r\n\r\n".
constexpr qsizetype minChunkedInput = 5;
// A chunk announced larger than this is no real client's: the request is malformed.
constexpr std::uint64_t largestRealChunk = std::uint64_t(1) << 40;

QByteArray toBytes(boost::beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Copies `text` into `to`, in the storage `to` already has when no one shares it.
void assign(QByteArray& to, boost::beast::string_view text)
{
    const auto size = qsizetype(text.size());
    to.resize(size);
    if (size > 0)
        std::memcpy(to.data(), text.data(), std::size_t(size));
}

// A request's head as it is parsed. Beast hands over a head's fields only once all of it is
// in, within one call, and the request is made from them at once; so one of these serves every
// connection of a server, and its storage, in use all the time, stays warm. A field still held
// by an earlier request is copied, not overwritten.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    int httpVersion = 11;
    HttpKit::Headers headers; // its first `fields` entries are this request's
    qsizetype fields = 0;
};

// One request's head and body, as Beast's parser finds them.
class RequestParser final : public http::basic_parser<true> {
public:
    explicit RequestParser(RequestHead& head)
        : m_head(head)
    {
    }

    // Takes each piece of the body; false stops the parser.
    std::function<bool(QByteArrayView)> onBody;
    // Takes each chunk's announced size before its bytes come; false stops the parser.
    std::function<bool(std::uint64_t)> onChunk;

private:
    void on_request_impl(http::verb, boost::beast::string_view methodText, boost::beast::string_view targetText,
                         int version, error_code&) override
    {
        // The first of a head's calls.
        m_head.fields = 0;
        m_head.httpVersion = version;
        assign(m_head.method, methodText);
        assign(m_head.target, targetText);
    }
    void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
    void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value, error_code&) override
    {
        HttpKit::Headers& headers = m_head.headers;
        if (m_head.fields < headers.size()) {
            auto& entry = headers[m_head.fields];
            assign(entry.first, name);
            assign(entry.second, value);
        } else {
            headers.append({toBytes(name), toBytes(value)});
        }
        ++m_head.fields;
    }
    void on_header_impl(error_code&) override
    {
        if (m_head.headers.size() > m_head.fields)
            m_head.headers.resize(m_head.fields); // what an earlier request had beyond these
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override
    {
        if (onBody && !onBody(QByteArrayView(body.data(), qsizetype(body.size()))))
            ec = http::error::body_limit;
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, error_code& ec) override
    {
        if (size > 0 && onChunk && !onChunk(size))
            ec = http::error::body_limit;
    }
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override
    {
        return on_body_impl(body, ec);
    }
    void on_finish_impl(error_code&) override {}

    RequestHead& m_head;
};

QHostAddress plainAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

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

struct HttpServer::Head {
    RequestHead head;
};

// Every connection's descriptor in one epoll set, which one notifier watches: a round of the
// event loop then costs what is ready, not what is open (the loop's own poll looks at each
// notifier's descriptor every round). Level-triggered, taken in bounded batches, so what is left
// of a batch waits for the next round and other work on the loop is not starved.
class HttpServer::Poller {
public:
#ifdef __linux__
    // None where the system cannot make one: each connection then has notifiers of its own.
    static std::unique_ptr<Poller> make(HttpServer& server)
    {
        const int fd = ::epoll_create1(EPOLL_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::unique_ptr<Poller>(new Poller(server, fd));
    }
    ~Poller() { ::close(m_fd); }

    // Watches `fd` for `read` and `write` (`watched`: whether it is in the set now); false when
    // the system refuses.
    bool watch(Connection* connection, int fd, bool watched, bool read, bool write)
    {
        // A descriptor watched for nothing leaves the set: a hang-up would be reported anyway.
        if (!read && !write)
            return !watched || ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr) == 0;
        epoll_event event{};
        event.events = (read ? std::uint32_t(EPOLLIN) : 0u) | (write ? std::uint32_t(EPOLLOUT) : 0u);
        event.data.ptr = connection;
        return ::epoll_ctl(m_fd, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // Before `fd` is closed: out of the set (a copy of it in a child process between fork and exec
    // would keep it there), and out of the batch being handed out.
    void forget(Connection* connection, int fd, bool watched)
    {
        if (watched)
            ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
        for (int i = m_next; i < m_ready; ++i) {
            if (m_events[std::size_t(i)].data.ptr == connection)
                m_events[std::size_t(i)].data.ptr = nullptr;
        }
    }

private:
    Poller(HttpServer& server, int fd)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &server, [this] { dispatch(); });
    }

    void dispatch();

    int m_fd;
    QSocketNotifier m_notifier;
    std::array<epoll_event, 256> m_events{};
    int m_next = 0;  // the next of the batch to hand out
    int m_ready = 0; // how many the batch holds
#else
    static std::unique_ptr<Poller> make(HttpServer&) { return nullptr; }
    bool watch(Connection*, int, bool, bool, bool) { return false; }
    void forget(Connection*, int, bool) {}
#endif
};

// One client connection on its own descriptor: its requests one after another, each head
// before its body, each answered before the next is read. (Not a QTcpSocket: that closes both
// ways once the client half-closes, dropping answers still owed, and copies every read and
// write through buffers of its own.)
class HttpServer::Connection : public QObject {
public:
    Connection(HttpServer& server, int descriptor, const QHostAddress& peer, const QHostAddress& capKey)
        : QObject(&server)
        , m_server(server)
        , m_fd(descriptor)
        , m_peer(peer)
        , m_capKey(capKey)
    {
        m_index = m_server.m_connections.size();
        m_server.m_connections.push_back(this);
        waitForHead(m_server.m_limits.headerTimeoutMs);
        watch(true, false);
    }
    ~Connection() override
    {
        dropOutput();
        unregister();
        closeDescriptor();
        m_server.forget(this, m_capKey);
    }

    std::size_t m_index = 0; // in the server's list
    bool m_waitingTurn = false; // in the server's queue of turns

    // A turn: the requests already read, a share of them.
    void takeTurn()
    {
        m_waitingTurn = false;
        process();
    }

    // What the server's epoll set found ready on this descriptor.
    void onEvents(std::uint32_t events)
    {
#ifdef __linux__
        if (m_wantRead && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
            onReadable();
        if (m_wantWrite && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0)
            onWritable();
#else
        Q_UNUSED(events);
#endif
    }

    // Ends what has waited too long; the server calls this now and then.
    void check(qint64 at)
    {
        const HttpLimits& limits = m_server.m_limits;
        if (!m_answerEnds.empty()) {
            // Between writes the client may still be taking what the system holds for it (which
            // lets this side write again only once much of it is gone): that is progress too.
            if (const qint64 queued = kernelQueued(); queued >= 0) {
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

private:
    enum class State { head, admitting, body, handling, closing, ended };

    qint64 now() const { return m_server.now(); }
    qint64 pendingOutput() const { return m_queued - m_taken; }

    // Bytes written that the client's side has not acknowledged, or -1 where that is not known.
    qint64 kernelQueued() const
    {
#ifdef __linux__
        int queued = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, SIOCOUTQ, &queued) == 0)
            return queued;
#endif
        return -1;
    }

    void waitForHead(int timeoutMs)
    {
        m_state = State::head;
        m_headStarted = false;
        m_parser.emplace(m_server.m_head->head);
        m_parser->header_limit(std::uint32_t(m_server.m_limits.maxHeaderBytes));
        // Bounded per request once its head is admitted. (Not boost::none: this Beast compares a
        // length with an empty limit as over it.)
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_deadline = now() + timeoutMs;
    }

    void onReadable()
    {
        if (m_fd < 0)
            return;
        char* buffer = m_server.m_readBuffer.get();
        if (m_state == State::closing) {
            // Dropped unread, within bounds.
            const ssize_t got = ::recv(m_fd, buffer, readChunk, 0);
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
        const ssize_t got = ::recv(m_fd, buffer, std::size_t(room), 0);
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

    // Reads while there is room for what the current state takes; a full buffer waits until the
    // requests in it are taken.
    void updateReading()
    {
        const bool wanted = m_state != State::ended && !m_peerClosed
            && (m_state == State::closing || m_in.size() < readChunk);
        watch(wanted, m_wantWrite);
    }

    // Says which of reading and writing the descriptor is watched for.
    void watch(bool read, bool write)
    {
        if (m_fd < 0 || (read == m_wantRead && write == m_wantWrite))
            return;
        const bool watched = m_wantRead || m_wantWrite;
        m_wantRead = read;
        m_wantWrite = write;
        if (m_server.m_poller) {
            if (!m_server.m_poller->watch(this, m_fd, watched, read, write)) {
                m_wantRead = m_wantWrite = false;
                end();
            }
            return;
        }
        const auto notifier = [this](std::unique_ptr<QSocketNotifier>& slot, QSocketNotifier::Type type, bool on,
                                     void (Connection::*ready)()) {
            if (!slot && on) {
                slot = std::make_unique<QSocketNotifier>(m_fd, type);
                connect(slot.get(), &QSocketNotifier::activated, this, ready);
            } else if (slot && slot->isEnabled() != on) {
                slot->setEnabled(on);
            }
        };
        notifier(m_reading, QSocketNotifier::Read, read, &Connection::onReadable);
        notifier(m_writing, QSocketNotifier::Write, write, &Connection::onWritable);
    }

    // Moves the requests read so far along, as far as the current state allows. `fresh`: bytes
    // just read into the server's buffer, parsed from there when nothing read before waits
    // (most requests then are never copied); what the parser leaves of them is kept.
    void process(QByteArrayView fresh = {})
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
                m_server.queueTurn(this); // the rest after everyone else's turn
                break;
            }
            if (m_state == State::head) {
                // Answers the client has not taken hold back the next request; so do those of
                // everyone, past what all connections together may hold.
                if (pendingOutput() > maxPendingOutput
                    || (pendingOutput() > 0 && m_server.m_heldOutput > maxHeldOutput))
                    break;
                if (input.isEmpty()) {
                    if (m_peerClosed)
                        linger(); // nothing more will come
                    break;
                }
                if (!m_headStarted) {
                    m_headStarted = true;
                    if (!m_firstRequest) // the idle wait ends; the head has its own time
                        m_deadline = now() + m_server.m_limits.headerTimeoutMs;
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

    // Why a head cannot be taken as it is, or nothing.
    std::optional<Reply> framingError() const
    {
        int hosts = 0;
        QList<QByteArray> codings; // of every Transfer-Encoding header, in order
        for (const auto& [name, value] : std::as_const(m_server.m_head->head.headers)) {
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

    void admit()
    {
        m_httpVersion = m_server.m_head->head.httpVersion;
        if (const auto refusal = framingError())
            return refuse(*refusal);
        // The one place a request gets its client's address: the peer's, as the socket says.
        const RequestHead& parsed = m_server.m_head->head;
        m_request = HttpKit::Request(parsed.method, parsed.target, parsed.headers, m_peer);
        Admission admission = m_server.m_admit(m_request);
        if (admission.decideLater) {
            // Its body waits unread until the decision comes.
            m_state = State::admitting;
            const auto decideLater = std::move(admission.decideLater);
            decideLater([self = QPointer<Connection>(this)](Admission decided) {
                if (self && self->m_state == State::admitting)
                    self->admitted(std::move(decided));
            });
            return;
        }
        admitted(std::move(admission));
    }

    void admitted(Admission admission)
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

    // A chunk that would take the body past its bound is refused before its bytes are waited for.
    bool takeChunk(std::uint64_t size)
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
        Connection* const outer = registry.current;
        const quint64 outerTicket = registry.currentTicket;
        registry.current = this;
        registry.currentTicket = ticket;
        m_server.m_handle(m_request, [ticket](const Reply& reply) { answerTicket(ticket, reply); });
        registry.current = outer;
        registry.currentTicket = outerTicket;
        if (m_state == State::handling && m_ticket == ticket) { // answered later
            registry.later.insert(ticket, this);
            m_registered = true;
        }
    }

    // The requests handed to the handler and not answered yet, by ticket. An answer holds only
    // its ticket (no allocation, no guard on the connection to touch); one for a request already
    // answered or a connection gone finds nothing.
    struct Awaiting {
        quint64 lastTicket = 0;
        Connection* current = nullptr; // the one being handed over now
        quint64 currentTicket = 0;
        QHash<quint64, Connection*> later; // those still waiting once the handler returned
    };
    static Awaiting& awaiting()
    {
        static thread_local Awaiting registry;
        return registry;
    }
    static void answerTicket(quint64 ticket, const Reply& reply)
    {
        Awaiting& registry = awaiting();
        Connection* connection = ticket == registry.currentTicket ? registry.current : registry.later.value(ticket);
        if (connection && connection->m_state == State::handling && connection->m_ticket == ticket)
            connection->answer(reply, false);
    }
    void unregister()
    {
        if (!m_registered)
            return;
        m_registered = false;
        awaiting().later.remove(m_ticket);
    }

    // An answer before the body was read: the connection ends after it.
    void refuse(const Reply& reply) { answer(reply, true); }

    void answer(const Reply& reply, bool close)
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
        std::string& out = m_server.m_answerHead;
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
            waitForHead(m_server.m_limits.idleTimeoutMs);
        else
            linger();
        if (!m_processing && (!m_in.isEmpty() || m_peerClosed)) {
            // Answered later than its request: the next one may be waiting already.
            QMetaObject::invokeMethod(this, [this] { process(); }, Qt::QueuedConnection);
        }
    }

    // Sends what it can at once; the rest goes out as the client takes it. A large body is
    // not copied for that: the connection keeps a reference to it, so a large answer that many
    // clients take slowly (the plugin package) is held once, however many take it.
    void send(QByteArrayView head, const QByteArray& body = {})
    {
        qsizetype skip = 0;
        if (pendingOutput() == 0) {
            std::array<iovec, 2> parts{{{const_cast<char*>(head.data()), std::size_t(head.size())},
                                        {const_cast<char*>(body.constData()), std::size_t(body.size())}}};
            msghdr message{};
            message.msg_iov = parts.data();
            message.msg_iovlen = body.isEmpty() ? 1 : 2;
            const ssize_t wrote = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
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

    // Appends a copy of `bytes` to what goes out, counted in what all connections hold.
    void queueCopy(QByteArrayView bytes)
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

    void hold(qint64 bytes)
    {
        m_held += bytes;
        m_server.m_heldOutput += bytes;
    }

    void onWritable()
    {
        if (m_fd < 0)
            return;
        std::array<iovec, 8> parts{};
        std::size_t count = 0;
        for (auto it = m_out.cbegin(); it != m_out.cend() && count < parts.size(); ++it, ++count)
            parts[count] = {const_cast<char*>(it->bytes.constData() + it->at), std::size_t(it->bytes.size() - it->at)};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        const ssize_t wrote = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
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
                m_deadline = now() + m_server.m_limits.idleTimeoutMs; // idle from here
            process(); // requests held back by the answers may go on
        }
    }

    // Lets go of every answer not yet taken.
    void dropOutput()
    {
        hold(-m_held);
        m_out.clear();
        m_taken = m_queued;
        m_answerEnds.clear();
    }

    // Ends the connection once the answer is out; until then what the client still sends is
    // dropped, so closing with unread bytes does not reset the answer away.
    void linger()
    {
        m_state = State::closing;
        m_parser.reset();
        m_in = QByteArray();
        m_deadline = now() + lingerMs;
        if (pendingOutput() == 0)
            shutdownWrite();
        updateReading();
    }

    void shutdownWrite()
    {
        if (m_peerClosed)
            return end(); // both sides are done
        if (m_shutDown)
            return;
        m_shutDown = true;
        m_deadline = now() + lingerMs;
        ::shutdown(m_fd, SHUT_WR);
    }

    void end()
    {
        if (m_state == State::ended)
            return;
        m_state = State::ended;
        unregister();
        m_admission = {};
        m_parser.reset();
        m_in = QByteArray();
        dropOutput();
        closeDescriptor();
        deleteLater();
    }

    void closeDescriptor()
    {
        if (m_fd < 0)
            return;
        if (m_server.m_poller)
            m_server.m_poller->forget(this, m_fd, m_wantRead || m_wantWrite);
        m_wantRead = m_wantWrite = false;
        m_reading.reset();
        m_writing.reset();
        ::close(m_fd);
        m_fd = -1;
    }

    HttpServer& m_server;
    int m_fd;
    QHostAddress m_peer;
    QHostAddress m_capKey; // what it counts against in the server's cap per address
    // Without the server's epoll set: a notifier of its own for each way, made when first wanted.
    std::unique_ptr<QSocketNotifier> m_reading;
    std::unique_ptr<QSocketNotifier> m_writing;
    bool m_wantRead = false;
    bool m_wantWrite = false;
    State m_state = State::head;
    int m_httpVersion = 11; // the current request's
    std::optional<RequestParser> m_parser;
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
    qint64 m_lastKernelQueued = std::numeric_limits<qint64>::max(); // kernelQueued() when last looked at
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

#ifdef __linux__
void HttpServer::Poller::dispatch()
{
    const int ready = ::epoll_wait(m_fd, m_events.data(), int(m_events.size()), 0);
    if (ready <= 0)
        return;
    // Not again from within: a nested event loop would take the batch being handed out.
    m_notifier.setEnabled(false);
    m_ready = ready;
    for (m_next = 0; m_next < m_ready;) {
        const epoll_event& event = m_events[std::size_t(m_next++)];
        if (auto* connection = static_cast<Connection*>(event.data.ptr))
            connection->onEvents(event.events);
    }
    m_next = m_ready = 0;
    m_notifier.setEnabled(true);
}
#endif

// Hands each accepted descriptor to the server as it is.
class HttpServer::Listener : public QTcpServer {
public:
    explicit Listener(HttpServer& server)
        : m_server(server)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_server.accept(descriptor); }

private:
    HttpServer& m_server;
};

HttpServer::HttpServer(HttpLimits limits, Admit admit, Handle handle, QObject* parent)
    : QObject(parent)
    , m_limits(std::move(limits))
    , m_admit(std::move(admit))
    , m_handle(std::move(handle))
    , m_listener(std::make_unique<Listener>(*this))
    , m_readBuffer(std::make_unique<char[]>(readChunk))
    , m_head(std::make_unique<Head>())
    , m_poller(Poller::make(*this))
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
    // Many clients may connect at once.
    m_listener->setListenBacklogSize(1024);
    m_clock.start();
    // One check of every connection's time-outs, often enough for the shortest of them.
    const int shortest = std::min({m_limits.headerTimeoutMs, m_limits.bodyTimeoutMs, m_limits.idleTimeoutMs, int(lingerMs)});
    m_sweep.setInterval(std::clamp(shortest / 10, 20, 250));
    connect(&m_sweep, &QTimer::timeout, this, &HttpServer::sweep);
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
    const std::vector<Connection*> connections = m_connections;
    for (Connection* connection : connections)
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
    const bool capped = std::none_of(m_limits.uncappedAddresses.cbegin(), m_limits.uncappedAddresses.cend(),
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
    if (m_total >= m_limits.maxConnections || (capped && m_perAddress.value(key) >= m_limits.maxConnectionsPerAddress)) {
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
    new Connection(*this, fd, key == peer ? counted.key() : peer, counted.key());
    if (!m_sweep.isActive())
        m_sweep.start();
}

void HttpServer::queueTurn(Connection* connection)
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
        Connection* next = m_turns.front();
        m_turns.pop_front();
        next->takeTurn();
    }
    if (!m_turns.empty() && !m_turnsPosted) {
        m_turnsPosted = true;
        QMetaObject::invokeMethod(this, &HttpServer::runTurns, Qt::QueuedConnection);
    }
}

void HttpServer::forget(Connection* connection, const QHostAddress& peer)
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
}

void HttpServer::sweep()
{
    const qint64 at = now();
    // A connection that ends here goes later: the list holds still meanwhile.
    for (std::size_t i = 0; i < m_connections.size(); ++i)
        m_connections[i]->check(at);
    if (m_connections.empty())
        m_sweep.stop();
}

QList<QCommandLineOption> HttpLimits::options()
{
    return {
        {{QStringLiteral("header-timeout")},
         QStringLiteral("Seconds a client has to send a request's head [ORELO_SERVICE_HEADER_TIMEOUT, default 10]."),
         QStringLiteral("s")},
        {{QStringLiteral("body-timeout")},
         QStringLiteral("Longest time in seconds without progress while a body arrives or an answer is taken: "
                        "a slow but steady download is not cut off [ORELO_SERVICE_BODY_TIMEOUT, default 30]."),
         QStringLiteral("s")},
        {{QStringLiteral("body-min-rate")},
         QStringLiteral("Bytes per second a request body must average: it may take the body time-out plus a "
                        "second for each this many bytes [ORELO_SERVICE_BODY_MIN_RATE, default 500]."),
         QStringLiteral("bytes")},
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
    if (!count("body-min-rate", "ORELO_SERVICE_BODY_MIN_RATE", &bodyMinRate))
        return QStringLiteral("the body's least rate wants a whole number of bytes per second, at least 1");
    if (!count("max-connections", "ORELO_SERVICE_MAX_CONNECTIONS", &maxConnections)
        || !count("max-connections-per-address", "ORELO_SERVICE_MAX_CONNECTIONS_PER_ADDRESS", &maxConnectionsPerAddress))
        return QStringLiteral("the connection limits want a whole number, at least 1");
    return {};
}
