#pragma once

#include "HttpPoller.h"

#include <QtGlobal>

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

// What a connection reads from and writes to: a client's socket (HttpSocket), or bytes in
// memory where a test drives a connection without one. It tells its connection when it may be
// read or written through the function the connection gives it; it knows nothing else of it.
class HttpStream {
public:
    virtual ~HttpStream() = default;

    // As recv(2) and sendmsg(2) do: the bytes moved, 0 once the peer has sent all it will, or
    // -1 with errno set (EAGAIN: nothing now).
    virtual ssize_t receive(char* into, std::size_t room) = 0;
    virtual ssize_t send(const iovec* parts, std::size_t count) = 0;
    virtual void shutdownWrite() = 0;
    // Bytes sent that the peer has not acknowledged, or -1 where that is not known.
    [[nodiscard]] virtual qint64 unacknowledged() const = 0;
    // Which of reading and writing the connection is told of; false when the system refuses.
    [[nodiscard]] virtual bool watch(bool read, bool write) = 0;
    // Nothing more is read or written, nor told.
    virtual void close() = 0;
};

// A connected socket, watched through the server's epoll set, or through notifiers of its own
// where there is none.
class HttpSocket final : public HttpStream, public HttpPolled {
public:
    // What may be done now: read, write.
    using Tell = std::function<void(bool readable, bool writable)>;

    HttpSocket(int descriptor, HttpPoller* poller, Tell tell);
    ~HttpSocket() override;
    HttpSocket(const HttpSocket&) = delete;
    HttpSocket& operator=(const HttpSocket&) = delete;

    ssize_t receive(char* into, std::size_t room) override;
    ssize_t send(const iovec* parts, std::size_t count) override;
    void shutdownWrite() override;
    [[nodiscard]] qint64 unacknowledged() const override;
    [[nodiscard]] bool watch(bool read, bool write) override;
    void close() override;

    // From the poller: what the set says the socket has become (EPOLLIN, EPOLLOUT, ...). The
    // connection is told what it waits for and may do now.
    void handOut(std::uint32_t events) override;
    // From the poller: the round after the socket was left able to go on.
    void handOutAgain() override;

private:
    // Handed out again next round while the connection waits for what it may still do.
    void goOnLater();

    int m_fd;
    HttpPoller* m_poller;
    Tell m_tell;
    bool m_inSet = false;
    // Through the set: what the socket may do without waiting, as far as is known. Set by the
    // set's reports; a read that would wait, or a write that comes back short or would wait,
    // clears it.
    bool m_readable = false;
    bool m_writable = false;
    bool m_wantRead = false;
    bool m_wantWrite = false;
    bool m_again = false; // in the poller's list for the next round
    std::unique_ptr<QSocketNotifier> m_reading;
    std::unique_ptr<QSocketNotifier> m_writing;
};
