#pragma once

#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <map>

// Tasks 0 … count-1 run side by side, at most `width` at once, and are taken back in order:
// take(i) starts every task up to i + width - 1 that has not started yet, then waits for task i;
// begin() starts the first ones early.
// A caller that stops early drains the rest before the state they use goes away.
template <class T>
class OrderedTasks {
public:
    using Starter = std::function<QCoro::Task<T>(qsizetype index)>;

    OrderedTasks(qsizetype count, qsizetype width, Starter start)
        : m_count(count), m_width(std::max<qsizetype>(1, width)), m_start(std::move(start))
    {
    }

    // Starts the first `width` tasks without waiting for any.
    void begin() { startUpTo(0); }

    [[nodiscard]] QCoro::Task<T> take(qsizetype index)
    {
        startUpTo(index);
        auto found = m_tasks.find(index);
        QCoro::Task<T> task = std::move(found->second);
        m_tasks.erase(found);
        co_return co_await std::move(task);
    }

    [[nodiscard]] QCoro::Task<void> drain()
    {
        while (!m_tasks.empty()) {
            QCoro::Task<T> task = std::move(m_tasks.begin()->second);
            m_tasks.erase(m_tasks.begin());
            co_await std::move(task);
        }
    }

private:
    void startUpTo(qsizetype index)
    {
        while (m_started < std::min(m_count, index + m_width)) {
            m_tasks.emplace(m_started, m_start(m_started));
            ++m_started;
        }
    }

    qsizetype m_count = 0;
    qsizetype m_width = 1;
    Starter m_start;
    qsizetype m_started = 0;
    std::map<qsizetype, QCoro::Task<T>> m_tasks;
};
