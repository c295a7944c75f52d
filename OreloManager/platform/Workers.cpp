/*
 * Estimates how many threads are worth using at the moment and spreads numbered pieces of work
 * over threads. now() asks the replaceable idle count or the system; forEach() takes its thread
 * number from the caller and does not consult now() itself. The calling thread works alongside the
 * helpers, so the work gets done even when no helper can be started.
 */
#include "Workers.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<qint64> helpers{0};

std::function<int()>& idleCount()
{
    static std::function<int()> count;
    return count;
}

// Processors with nothing to run: those beyond the threads the system has running now (the
// asking one among them), or beyond the last minute's load where that count is not to be had.
int systemIdle()
{
    const int processors = Workers::processors();
    QFile stat(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        static const QByteArray key = QByteArrayLiteral("procs_running ");
        const QByteArray text = stat.readAll();
        // The leading newline makes the key match only at the start of a line.
        const qsizetype at = text.indexOf("\n" + key);
        if (at >= 0) {
            bool ok = false;
            const qsizetype from = at + 1 + key.size();
            // With 8 processors and 3 running threads, one of them the asker, 8 - (3 - 1) leaves 6
            // idle.
            const int running = text.mid(from, text.indexOf('\n', from) - from).trimmed().toInt(&ok);
            if (ok)
                return std::clamp(processors - (running - 1), 0, processors);
        }
    }
    double load = 0;
    // Rounded up, so a load of 2.3 on 8 processors leaves 5.
    if (getloadavg(&load, 1) == 1)
        return std::clamp(processors - static_cast<int>(std::ceil(load)), 0, processors);
    return processors;
}

} // namespace

namespace Workers {

int processors()
{
    return std::max(1, QThread::idealThreadCount());
}

int now(int cap)
{
    const int idle = idleCount() ? idleCount()() : systemIdle();
    return std::clamp(idle, 1, std::max(1, cap));
}

// An empty function brings the system's count back. There is no lock here, so no other thread may
// be in now() meanwhile.
void setIdleCount(std::function<int()> count)
{
    idleCount() = std::move(count);
}

void forEach(qsizetype count, int threads, const std::function<void(qsizetype)>& work)
{
    std::atomic<qsizetype> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto take = [&] {
        // The atomic increment gives each index to one thread only, in whatever order the threads
        // come.
        for (qsizetype i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failing);
                if (!failure)
                    failure = std::current_exception();
                // Stops further indexes being handed out; pieces already begun still finish, and
                // only the first failure is kept.
                next = count;
            }
        }
    };
    // The caller counts as one thread: 5 pieces with 8 threads allowed start 4 helpers, and a
    // count of 0 starts none.
    const qsizetype beside = std::clamp<qsizetype>(count, 1, std::max(1, threads)) - 1;
    std::vector<std::thread> started;
    started.reserve(static_cast<std::size_t>(beside));
    for (qsizetype k = 0; k < beside; ++k) {
        // A thread the system will not start leaves its share to the others.
        try {
            started.emplace_back(take);
        } catch (const std::system_error&) {
            break;
        }
        ++helpers;
    }
    take();
    // The helpers use this call's local variables, so they must all end before it returns or
    // throws; after that, failure can be read without the lock.
    for (std::thread& thread : started)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

qint64 helpersStarted()
{
    return helpers.load();
}

} // namespace Workers
