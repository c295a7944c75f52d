#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <optional>
#include <stdexcept>

// Runs a coroutine to its end inside a local event loop, with a time limit so a hang fails the
// test instead of blocking CI. Returns nullopt on time-out.
namespace CoroTest {

template <class T>
std::optional<T> await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QEventLoop loop;
    std::optional<T> out;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<void> {
        out.emplace(co_await std::move(task));
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return out;
}

inline bool await(QCoro::Task<void>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QEventLoop loop;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return done;
}

} // namespace CoroTest
