#include "PluginOperationGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <unordered_map>

namespace {

// The guards of the folders in use, by cleaned path.
std::unordered_map<QString, std::unique_ptr<PluginOperationGuard>>& guardsInUse()
{
    static std::unordered_map<QString, std::unique_ptr<PluginOperationGuard>> guards;
    return guards;
}

} // namespace

PluginOperationGuard::Acquire PluginOperationGuard::acquire(const QString& pluginPath)
{
    const QString key = QDir::cleanPath(pluginPath);
    auto& guards = guardsInUse();
    auto it = guards.find(key);
    if (it == guards.end())
        it = guards.emplace(key, std::make_unique<PluginOperationGuard>(key)).first;
    return Acquire(it->second.get());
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
        // Nobody waits: the folder is free and its guard goes (this object with it; the key is
        // copied first, as erasing ends the string too).
        const QString key = m_key;
        guardsInUse().erase(key);
        return;
    }
    // The folder passes straight to the next waiter (it stays busy). It resumes from the event
    // loop, not inside the coroutine that is letting go.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}
