/*
 * Collects the readiness of many descriptors in one epoll set and passes it to their HttpPolled
 * sockets in rounds. A round starts from the notifier on the set or from a call queued by post();
 * both run dispatch(). Sockets named through again() go before fresh events, and forget() blanks a
 * socket wherever a round still holds it.
 */
#include "HttpPoller.h"

#ifdef __linux__
#include <unistd.h>

#include <algorithm>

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

bool HttpPoller::add(HttpPolled* socket, int fd)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = socket;
    return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void HttpPoller::again(HttpPolled* socket)
{
    m_again.push_back(socket);
    post();
}

void HttpPoller::post()
{
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(&m_notifier, [this] {
        // Cleared first: the post() that ends dispatch() would otherwise queue nothing.
        m_posted = false;
        dispatch();
    }, Qt::QueuedConnection);
}

void HttpPoller::forget(HttpPolled* socket, int fd)
{
    ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
    // Slots before m_next are already handed out: with m_next 3 and m_ready 5, only 3 and 4 are
    // searched.
    for (int i = m_next; i < m_ready; ++i) {
        if (m_events[std::size_t(i)].data.ptr == socket)
            m_events[std::size_t(i)].data.ptr = nullptr;
    }
    // Blanked, not erased, because dispatch() may be walking m_handing by index.
    std::replace(m_again.begin(), m_again.end(), socket, static_cast<HttpPolled*>(nullptr));
    std::replace(m_handing.begin(), m_handing.end(), socket, static_cast<HttpPolled*>(nullptr));
}

void HttpPoller::dispatch()
{
    // Not again from within: a nested event loop would take the round being handed out (the
    // outer round posts what is left).
    if (m_dispatching)
        return;
    m_dispatching = true;
    m_notifier.setEnabled(false);
    // Those left able to go on last round first, then what the set says now.
    m_handing.swap(m_again);
    // A socket that calls again() from here lands in the other list, so this loop ends.
    for (std::size_t i = 0; i < m_handing.size(); ++i) {
        if (HttpPolled* socket = m_handing[i])
            socket->handOutAgain();
    }
    m_handing.clear();
    // A zero timeout never blocks the event loop; a failure's -1 counts as an empty batch.
    const int ready = ::epoll_wait(m_fd, m_events.data(), int(m_events.size()), 0);
    m_ready = std::max(0, ready);
    for (m_next = 0; m_next < m_ready;) {
        const epoll_event& event = m_events[std::size_t(m_next++)];
        if (auto* socket = static_cast<HttpPolled*>(event.data.ptr))
            socket->handOut(event.events);
    }
    m_next = m_ready = 0;
    m_notifier.setEnabled(true);
    m_dispatching = false;
    if (!m_again.empty())
        post();
}
#endif
