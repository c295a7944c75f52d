#include "HttpPoller.h"

#include "HttpConnection.h"

#ifdef __linux__
#include <unistd.h>

std::unique_ptr<HttpPoller> HttpPoller::make(QObject& owner)
{
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<HttpPoller>(new HttpPoller(owner, fd));
}

HttpPoller::HttpPoller(QObject& owner, int fd)
    : m_fd(fd)
    , m_notifier(fd, QSocketNotifier::Read)
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, &owner, [this] { dispatch(); });
}

HttpPoller::~HttpPoller()
{
    ::close(m_fd);
}

bool HttpPoller::watch(HttpConnection* connection, int fd, bool watched, bool read, bool write)
{
    // A descriptor watched for nothing leaves the set: a hang-up would be reported anyway.
    if (!read && !write)
        return !watched || ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr) == 0;
    epoll_event event{};
    event.events = (read ? std::uint32_t(EPOLLIN) : 0u) | (write ? std::uint32_t(EPOLLOUT) : 0u);
    event.data.ptr = connection;
    return ::epoll_ctl(m_fd, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void HttpPoller::forget(HttpConnection* connection, int fd, bool watched)
{
    if (watched)
        ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
    for (int i = m_next; i < m_ready; ++i) {
        if (m_events[std::size_t(i)].data.ptr == connection)
            m_events[std::size_t(i)].data.ptr = nullptr;
    }
}

void HttpPoller::dispatch()
{
    const int ready = ::epoll_wait(m_fd, m_events.data(), int(m_events.size()), 0);
    if (ready <= 0)
        return;
    // Not again from within: a nested event loop would take the batch being handed out.
    m_notifier.setEnabled(false);
    m_ready = ready;
    for (m_next = 0; m_next < m_ready;) {
        const epoll_event& event = m_events[std::size_t(m_next++)];
        if (auto* connection = static_cast<HttpConnection*>(event.data.ptr))
            connection->onEvents((event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                                 (event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0);
    }
    m_next = m_ready = 0;
    m_notifier.setEnabled(true);
}
#endif
