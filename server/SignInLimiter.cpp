#include "SignInLimiter.h"

SignInLimiter::SignInLimiter(int limit, std::chrono::minutes window)
    : m_limit(limit)
    , m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
{
}

void SignInLimiter::prune(const QString& key, qint64 nowMs)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return;
    while (!it->isEmpty() && it->first() <= nowMs - m_windowMs)
        it->removeFirst();
    if (it->isEmpty())
        m_failures.erase(it);
}

bool SignInLimiter::isBlocked(const QString& key, qint64 nowMs)
{
    prune(key, nowMs);
    return m_failures.value(key).size() >= m_limit;
}

int SignInLimiter::minutesUntilFree(const QString& key, qint64 nowMs)
{
    prune(key, nowMs);
    const QList<qint64> times = m_failures.value(key);
    if (times.isEmpty())
        return 1;
    const qint64 waitMs = times.first() + m_windowMs - nowMs;
    return int(std::max<qint64>(1, (waitMs + 59999) / 60000));
}

void SignInLimiter::recordFailure(const QString& key, qint64 nowMs)
{
    prune(key, nowMs);
    QList<qint64>& times = m_failures[key];
    times.append(nowMs);
    // Only the newest failures matter; a flood must not grow the list without end.
    while (times.size() > m_limit)
        times.removeFirst();
}

void SignInLimiter::clear(const QString& key)
{
    m_failures.remove(key);
}

void SignInLimiter::forgetOne(const QString& key)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return;
    if (!it->isEmpty())
        it->removeLast();
    if (it->isEmpty())
        m_failures.erase(it);
}
