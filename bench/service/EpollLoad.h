#pragma once

// Keep-alive load for the connection runs: loopback clients on threads of their own, each thread
// with one epoll set, so the load side's cost does not grow with its connections the way an
// event loop's does and does not hide the service's. The threads sleep on their sockets until an
// answer comes, as a real client does (and as wrk and h2load do): a load side that polls without
// sleeping keeps its cores busy whatever the service does, and on a busy machine takes them from
// the server being measured, nginx and the service alike, so the figures say as much about how
// busy the host is as about the server. Each answer's wake-up is the load side's own cost; the
// runs print the processor time each side spent per answer beside the rates.
// Clients bind to 127.0.3.1 and on, 50 to an address, so the service's cap per address is not
// what is measured.
#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

namespace EpollLoad {

using Clock = std::chrono::steady_clock;

struct Result {
    std::vector<qint64> latenciesUs; // sorted; a request still unanswered at the end counts with its wait so far
    qint64 answered = 0;
    qint64 errors = 0;
    double seconds = 0;
    // Each load thread's processor time while the clients ran, in seconds: a thread near
    // `seconds` was the ceiling, not the server.
    std::vector<double> threadCpuSeconds;
    // How often the load threads went to sleep waiting for answers while the clients ran: each
    // costs the server's send a wake-up on loopback.
    qint64 sleeps = 0;

    [[nodiscard]] double perSecond() const { return seconds > 0 ? double(answered) / seconds : 0; }
    [[nodiscard]] double percentileMs(double p) const
    {
        if (latenciesUs.empty())
            return 0;
        return double(latenciesUs[std::min(latenciesUs.size() - 1, std::size_t(p * double(latenciesUs.size())))]) / 1000.0;
    }
    [[nodiscard]] double maxMs() const { return latenciesUs.empty() ? 0 : double(latenciesUs.back()) / 1000.0; }
};

namespace detail {

inline qint64 threadSleeps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_nvcsw);
}

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline int connectFrom(int index, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const unsigned address = unsigned(index / 50);
    from.sin_addr.s_addr = htonl((127u << 24) | ((3u + address / 250) << 8) | (1u + address % 250));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The length of the first complete answer in `in`, 0 while it is incomplete; `ok` says 200.
inline std::size_t answerLength(const std::string& in, bool* ok)
{
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::size_t length = 0;
    for (std::size_t at = in.find("\r\n"); at < end; at = in.find("\r\n", at + 2)) {
        if (strncasecmp(in.c_str() + at + 2, "content-length:", 15) == 0)
            length = std::size_t(std::strtoull(in.c_str() + at + 17, nullptr, 10));
    }
    if (in.size() < end + 4 + length)
        return 0;
    *ok = in.compare(9, 3, "200") == 0;
    return end + 4 + length;
}

} // namespace detail

// `clients` connections, each sending `request` again as soon as its answer is in, for `seconds`
// once all are connected. With `once`, each sends one request and closes after its answer.
// Clients bind to 127.0.3.1 and on, 50 to an address.
// `firstClient` numbers the first connection (its address): runs close together use different
// addresses, so connections of the last run the service has not yet seen closed do not count.
// `ports`: client i connects to ports[i % ports.size()], as a front spreading connections over
// several processes would.
// `poll`: the threads look for answers without sleeping. Only for threads on processors of their
// own: a sleeping thread's wake-up is paid by the server's send on loopback, and how often a
// thread sleeps depends on how fast the server answers, so a ratio of two runs would measure it.
inline Result run(const std::vector<quint16>& ports, const QByteArray& request, int clients, double seconds,
                  bool once = false, int firstClient = 0, int threads = 2, bool poll = false)
{
    struct Conn {
        int fd = -1;
        std::string in;
        Clock::time_point sent;
        bool waiting = false;
    };
    Result result;
    std::mutex merge;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start;
    Clock::time_point deadline;
    const auto worker = [&](int first, int count) {
        std::vector<Conn> conns(static_cast<std::size_t>(count));
        std::vector<qint64> latencies;
        qint64 answered = 0;
        qint64 errors = 0;
        const int set = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            conns[std::size_t(i)].fd
                = detail::connectFrom(firstClient + first + i, ports[std::size_t(first + i) % ports.size()]);
            if (conns[std::size_t(i)].fd < 0) {
                ++errors;
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = std::uint64_t(i);
            ::epoll_ctl(set, EPOLL_CTL_ADD, conns[std::size_t(i)].fd, &event);
        }
        ++ready;
        while (!go.load())
            std::this_thread::yield();
        const double cpuAtStart = detail::threadCpuSeconds();
        const qint64 sleepsAtStart = detail::threadSleeps();
        const auto send = [&](Conn& conn) {
            conn.sent = Clock::now();
            conn.waiting = true;
            if (::send(conn.fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size())
                ++errors;
        };
        const auto drop = [&](Conn& conn) {
            ::epoll_ctl(set, EPOLL_CTL_DEL, conn.fd, nullptr);
            ::close(conn.fd);
            conn.fd = -1;
            conn.waiting = false;
        };
        int open = 0;
        for (Conn& conn : conns) {
            if (conn.fd >= 0) {
                send(conn);
                ++open;
            }
        }
        std::vector<epoll_event> events(256);
        char buffer[16384];
        while (open > 0 && (once || Clock::now() < deadline)) {
            // Asleep until an answer comes (the timeout only lets the deadline be seen), unless polling.
            const int n = ::epoll_wait(set, events.data(), int(events.size()), poll ? 0 : 20);
            for (int e = 0; e < n; ++e) {
                Conn& conn = conns[events[std::size_t(e)].data.u64];
                if (conn.fd < 0)
                    continue;
                const ssize_t got = ::recv(conn.fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    if (got < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    ++errors; // cut off
                    drop(conn);
                    --open;
                    continue;
                }
                conn.in.append(buffer, std::size_t(got));
                bool ok = false;
                while (const std::size_t length = detail::answerLength(conn.in, &ok)) {
                    conn.in.erase(0, length);
                    const auto now = Clock::now();
                    latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - conn.sent).count());
                    ++answered;
                    errors += ok ? 0 : 1;
                    conn.waiting = false;
                    if (once) {
                        drop(conn);
                        --open;
                        break;
                    }
                    if (now < deadline)
                        send(conn);
                }
            }
        }
        const auto end = Clock::now();
        const double cpu = detail::threadCpuSeconds() - cpuAtStart;
        const qint64 sleeps = detail::threadSleeps() - sleepsAtStart;
        for (Conn& conn : conns) {
            if (conn.waiting) // never answered within the run: it waited at least this long
                latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - conn.sent).count());
            if (conn.fd >= 0)
                ::close(conn.fd);
        }
        ::close(set);
        const std::lock_guard<std::mutex> lock(merge);
        result.latenciesUs.insert(result.latenciesUs.end(), latencies.begin(), latencies.end());
        result.answered += answered;
        result.errors += errors;
        result.threadCpuSeconds.push_back(cpu);
        result.sleeps += sleeps;
    };
    std::vector<std::thread> workers;
    const int perThread = (clients + threads - 1) / threads;
    for (int first = 0; first < clients; first += perThread)
        workers.emplace_back(worker, first, std::min(perThread, clients - first));
    while (ready.load() < int(workers.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = Clock::now();
    deadline = start + std::chrono::microseconds(qint64(seconds * 1e6));
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    result.seconds = once ? std::chrono::duration<double>(Clock::now() - start).count() : seconds;
    std::sort(result.latenciesUs.begin(), result.latenciesUs.end());
    return result;
}

inline Result run(quint16 port, const QByteArray& request, int clients, double seconds, bool once = false,
                  int firstClient = 0, int threads = 2)
{
    return run(std::vector<quint16>{port}, request, clients, seconds, once, firstClient, threads);
}

} // namespace EpollLoad
