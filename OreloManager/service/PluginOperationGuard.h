#pragma once

#include <QString>

#include <coroutine>
#include <deque>
#include <memory>

// One change at a time in a plugin folder: install, uninstall and update of the same folder wait
// for each other instead of overlapping (an update removing the folder another one is copying).
//
// `co_await PluginOperationGuard::acquire(path)` suspends until the folder is free and hands back a
// Lock; the next waiter resumes when the Lock is destroyed. A folder's guard exists only while the
// folder is in use or waited for, so the folders a long session touched do not pile up.
class PluginOperationGuard {
public:
    class Lock {
    public:
        Lock() = default;
        explicit Lock(PluginOperationGuard* guard)
            : m_guard(guard)
        {
        }
        Lock(Lock&& other) noexcept
            : m_guard(std::exchange(other.m_guard, nullptr))
        {
        }
        Lock& operator=(Lock&& other) noexcept
        {
            if (this != &other) {
                release();
                m_guard = std::exchange(other.m_guard, nullptr);
            }
            return *this;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() { release(); }

    private:
        void release();
        PluginOperationGuard* m_guard = nullptr;
    };

    class Acquire {
    public:
        explicit Acquire(PluginOperationGuard* guard)
            : m_guard(guard)
        {
        }
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        Lock await_resume() { return Lock(m_guard); }

    private:
        PluginOperationGuard* m_guard;
    };

    // Waits for the plugin folder `pluginPath`.
    [[nodiscard]] static Acquire acquire(const QString& pluginPath);

    explicit PluginOperationGuard(QString key)
        : m_key(std::move(key))
    {
    }

private:
    void release();

    QString m_key;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
