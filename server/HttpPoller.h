#pragma once

#include <QSocketNotifier>

#ifdef __linux__
#include <sys/epoll.h>
#endif

#include <array>
#include <cstdint>
#include <memory>

class HttpConnection;

// Every connection's descriptor in one epoll set, which one notifier watches: a round of the
// event loop then costs what is ready, not what is open (the loop's own poll looks at each
// notifier's descriptor every round). Level-triggered, taken in bounded batches, so what is left
// of a batch waits for the next round and other work on the loop is not starved.
class HttpPoller {
public:
#ifdef __linux__
    // None where the system cannot make one: each connection then has notifiers of its own.
    // It hands out what is ready on `owner`'s thread, while `owner` lives.
    static std::unique_ptr<HttpPoller> make(QObject& owner);
    ~HttpPoller();
    HttpPoller(const HttpPoller&) = delete;
    HttpPoller& operator=(const HttpPoller&) = delete;

    // Watches `fd` for `read` and `write` (`watched`: whether it is in the set now); false when
    // the system refuses.
    bool watch(HttpConnection* connection, int fd, bool watched, bool read, bool write);

    // Before `fd` is closed: out of the set (a copy of it in a child process between fork and exec
    // would keep it there), and out of the batch being handed out.
    void forget(HttpConnection* connection, int fd, bool watched);

private:
    HttpPoller(QObject& owner, int fd);

    void dispatch();

    int m_fd;
    QSocketNotifier m_notifier;
    std::array<epoll_event, 256> m_events{};
    int m_next = 0;  // the next of the batch to hand out
    int m_ready = 0; // how many the batch holds
#else
    static std::unique_ptr<HttpPoller> make(QObject&) { return nullptr; }
    bool watch(HttpConnection*, int, bool, bool, bool) { return false; }
    void forget(HttpConnection*, int, bool) {}
#endif
};
