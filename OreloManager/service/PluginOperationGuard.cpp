#include "PluginOperationGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QTimer>

PluginOperationGuard& PluginOperationGuard::forPath(const QString& pluginPath)
{
    static QHash<QString, PluginOperationGuard*> guards;
    const QString key = QDir::cleanPath(pluginPath);
    auto it = guards.find(key);
    if (it == guards.end())
        it = guards.insert(key, new PluginOperationGuard);
    return **it;
}

bool PluginOperationGuard::Acquire::await_ready()
{
    if (m_guard->m_busy)
        return false;
    m_guard->m_busy = true;
    return true;
}

void PluginOperationGuard::Acquire::await_suspend(std::coroutine_handle<> waiter)
{
    m_guard->m_waiters.push_back(waiter);
}

void PluginOperationGuard::Lock::release()
{
    if (m_guard)
        std::exchange(m_guard, nullptr)->release();
}

void PluginOperationGuard::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The folder passes straight to the next waiter (it stays busy). It resumes from the event
    // loop, not inside the coroutine that is letting go.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}
