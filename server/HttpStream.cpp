#include "HttpStream.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/epoll.h>
#endif
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

HttpSocket::HttpSocket(int descriptor, HttpPoller* poller, Tell tell)
    : m_fd(descriptor)
    , m_poller(poller)
    , m_tell(std::move(tell))
{
}

HttpSocket::~HttpSocket()
{
    close();
}

ssize_t HttpSocket::receive(char* into, std::size_t room)
{
    // Only a read that would wait has taken all there was: a short one may have stopped at TCP
    // urgent data with more behind it, and the set reports no new edge for bytes already there.
    // So a short read is followed by another until the socket says so, or the room is full.
    std::size_t got = 0;
    while (got < room) {
        const ssize_t n = ::recv(m_fd, into + got, room - got, 0);
        if (n > 0) {
            got += std::size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            m_readable = false;
        if (got == 0)
            return n; // the peer's end, or the error, as it is
        // Its end or error is read again next time, after what came before it.
        break;
    }
    return ssize_t(got);
}

ssize_t HttpSocket::send(const iovec* parts, std::size_t count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
    std::size_t offered = 0;
    for (std::size_t i = 0; i < count; ++i)
        offered += parts[i].iov_len;
    // Short, or would wait: the socket's buffer is full, and the set reports when it has room.
    if (sent < 0 ? errno == EAGAIN || errno == EWOULDBLOCK : std::size_t(sent) < offered)
        m_writable = false;
    return sent;
}

void HttpSocket::shutdownWrite()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

qint64 HttpSocket::unacknowledged() const
{
#ifdef __linux__
    int queued = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, SIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return -1;
}

bool HttpSocket::watch(bool read, bool write)
{
    if (m_fd < 0)
        return false;
    if (m_poller) {
        if (!m_inSet) {
            if (!m_poller->add(this, m_fd))
                return false;
            m_inSet = true;
        }
        m_wantRead = read;
        m_wantWrite = write;
        // What the set said before it was wanted is not said again.
        if ((read && m_readable) || (write && m_writable))
            goOnLater();
        return true;
    }
    const auto notifier = [this](std::unique_ptr<QSocketNotifier>& slot, QSocketNotifier::Type type, bool on,
                                 bool readable) {
        if (!slot && on) {
            slot = std::make_unique<QSocketNotifier>(m_fd, type);
            QObject::connect(slot.get(), &QSocketNotifier::activated, slot.get(),
                             [this, readable] { m_tell(readable, !readable); });
        } else if (slot && slot->isEnabled() != on) {
            slot->setEnabled(on);
        }
    };
    notifier(m_reading, QSocketNotifier::Read, read, true);
    notifier(m_writing, QSocketNotifier::Write, write, false);
    return true;
}

void HttpSocket::handOut(std::uint32_t events)
{
#ifdef __linux__
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        m_readable = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
        m_writable = true;
#endif
    const bool read = m_wantRead && m_readable;
    const bool write = m_wantWrite && m_writable;
    if (!read && !write)
        return;
    m_tell(read, write);
    // Stopped short of waiting (a read as large as its room, or its buffer full): the set will
    // not say so again.
    if (m_fd >= 0 && ((m_wantRead && m_readable) || (m_wantWrite && m_writable)))
        goOnLater();
}

void HttpSocket::handOutAgain()
{
    m_again = false;
    handOut(0);
}

void HttpSocket::goOnLater()
{
    if (m_again)
        return;
    m_again = true;
    m_poller->again(this);
}

void HttpSocket::close()
{
    if (m_fd < 0)
        return;
    if (m_poller && m_inSet)
        m_poller->forget(this, m_fd);
    m_inSet = false;
    m_again = false;
    m_reading.reset();
    m_writing.reset();
    ::close(m_fd);
    m_fd = -1;
}
