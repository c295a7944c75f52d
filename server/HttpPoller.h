#pragma once

#include <QSocketNotifier>

#ifdef __linux__
#include <sys/epoll.h>
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// What the poller hands a descriptor's events to (HttpSocket).
class HttpPolled {
public:
    // What the set says the descriptor has become (EPOLLIN, EPOLLOUT, ...).
    virtual void handOut(std::uint32_t events) = 0;
    // The round after the descriptor was left able to go on (HttpPoller::again()).
    virtual void handOutAgain() = 0;

protected:
    ~HttpPolled() = default;
};

// Every connection's descriptor in one epoll set, which one notifier watches: a round of the
// event loop then costs what is ready, not what is open (the loop's own poll looks at each
// notifier's descriptor every round). Edge-triggered: the kernel reports a socket once each time
// it becomes readable or writable, and the socket remembers it until a read or write says it
// would wait. (Level-triggered, the kernel would poll every socket it reported once more at the
// next wait, after the rest of the batch has pushed it out of the cache.) Handed out in bounded
// batches, so what is left waits for the next round and other work on the loop is not starved; a
// socket that stops short of waiting (a read as large as its room, a full buffer) is handed out
// again the next round.
class HttpPoller {
public:
#ifdef __linux__
    // None where the system cannot make one: each connection then has notifiers of its own.
    // It hands out what is ready on `owner`'s thread, while `owner` lives.
    static std::unique_ptr<HttpPoller> make(QObject& owner);
    ~HttpPoller();
    HttpPoller(const HttpPoller&) = delete;
    HttpPoller& operator=(const HttpPoller&) = delete;

    // Puts `fd` in the set for reading and writing for as long as it is open; false when the
    // system refuses.
    bool add(HttpPolled* socket, int fd);

    // `socket` may go on without waiting: it is handed out in the next round.
    void again(HttpPolled* socket);

    // Before `fd` is closed: out of the set (a copy of it in a child process between fork and exec
    // would keep it there), and out of what is being handed out.
    void forget(HttpPolled* socket, int fd);

private:
    HttpPoller(QObject& owner, int fd);

    void dispatch();
    void post();

    int m_fd;
    QSocketNotifier m_notifier;
    std::array<epoll_event, 256> m_events{};
    int m_next = 0;  // the next of the batch to hand out
    int m_ready = 0; // how many the batch holds
    std::vector<HttpPolled*> m_again;   // for the next round
    std::vector<HttpPolled*> m_handing; // this round's of those
    bool m_dispatching = false;
    bool m_posted = false;
#else
    static std::unique_ptr<HttpPoller> make(QObject&) { return nullptr; }
    bool add(HttpPolled*, int) { return false; }
    void again(HttpPolled*) {}
    void forget(HttpPolled*, int) {}
#endif
};
