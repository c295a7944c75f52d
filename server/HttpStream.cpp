#include "HttpStream.h"

#include "HttpConnection.h"
#include "HttpPoller.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/epoll.h>
#endif
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

HttpSocket::HttpSocket(int descriptor, HttpPoller* poller, HttpConnection& connection)
    : m_fd(descriptor)
    , m_poller(poller)
    , m_connection(connection)
{
}

HttpSocket::~HttpSocket()
{
    close();
}

ssize_t HttpSocket::receive(char* into, std::size_t room)
{
    const ssize_t got = ::recv(m_fd, into, room, 0);
    // A read that would wait, or comes back short, has taken all there was: the set reports the
    // next bytes. (Not a short read once the peer is done: its end is still to be read.)
    if (got < 0 ? errno == EAGAIN || errno == EWOULDBLOCK : got > 0 && std::size_t(got) < room && !m_peerDone)
        m_readable = false;
    return got;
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
            QObject::connect(slot.get(), &QSocketNotifier::activated, &m_connection,
                             [this, readable] { m_connection.onEvents(readable, !readable); });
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
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        m_peerDone = true;
#endif
    const bool read = m_wantRead && m_readable;
    const bool write = m_wantWrite && m_writable;
    if (!read && !write)
        return;
    m_connection.onEvents(read, write);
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
