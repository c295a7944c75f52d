#include "HttpStream.h"

#include "HttpConnection.h"
#include "HttpPoller.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <linux/sockios.h>
#endif
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    return ::recv(m_fd, into, room, 0);
}

ssize_t HttpSocket::send(const iovec* parts, std::size_t count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    return ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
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
        const bool done = m_poller->watch(&m_connection, m_fd, m_watched, read, write);
        m_watched = done && (read || write);
        return done;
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

void HttpSocket::close()
{
    if (m_fd < 0)
        return;
    if (m_poller)
        m_poller->forget(&m_connection, m_fd, m_watched);
    m_watched = false;
    m_reading.reset();
    m_writing.reset();
    ::close(m_fd);
    m_fd = -1;
}
