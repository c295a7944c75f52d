#include "HttpListener.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace {

// Clients taken in one round; the rest wait for the next, so other work on the loop goes on.
constexpr int acceptsPerRound = 128;

} // namespace

HttpListener::HttpListener(std::function<void(qintptr descriptor)> accept, std::function<void()> stopped)
    : m_accept(std::move(accept))
    , m_stopped(std::move(stopped))
{
}

HttpListener::~HttpListener() = default;

bool HttpListener::listen(const QHostAddress& address, quint16 port)
{
    m_notifier.reset();
    if (!QTcpServer::listen(address, port))
        return false;
    // Accepted here, where a failure can be told apart from no one waiting.
    pauseAccepting();
    m_notifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
    return true;
}

void HttpListener::close()
{
    m_notifier.reset(); // before its descriptor goes
    QTcpServer::close();
}

void HttpListener::resume()
{
    if (m_notifier && isListening())
        m_notifier->setEnabled(true);
}

void HttpListener::acceptWaiting()
{
    for (int round = 0; round < acceptsPerRound && isListening(); ++round) {
#ifdef __linux__
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
#else
        const int fd = ::accept(int(socketDescriptor()), nullptr, nullptr);
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        if (fd >= 0) {
            m_accept(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // that client is gone, or its network failed: others may wait
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
#ifdef ENONET
        case ENONET:
#endif
        case ENOPROTOOPT:
        case EOPNOTSUPP:
            continue;
        default:
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        m_notifier->setEnabled(false);
        m_stopped();
        return;
    }
}
