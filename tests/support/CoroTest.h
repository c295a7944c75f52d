#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// Runs a coroutine to its end inside a local event loop, with a time limit so a hang fails the
// test instead of blocking CI. Returns nullopt (false for a task without a value) on time-out,
// after a warning that names the limit.
//
// The coroutine may still resume after a time-out (its reply or child arrives late). Everything
// it touches then lives in a shared state, never in the stack frame of await(), which is gone.
namespace CoroTest {

namespace Detail {

template <class T>
struct State {
    std::optional<T> out;
    bool done = false;
    QPointer<QEventLoop> loop; // null once await() has returned
};

template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State<T>> state)
{
    state->out.emplace(co_await std::move(task));
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

inline QCoro::Task<void> drive(QCoro::Task<void> task, std::shared_ptr<State<bool>> state)
{
    co_await std::move(task);
    state->out.emplace(true);
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

template <class T, class Task>
std::optional<T> run(Task&& task, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    auto state = std::make_shared<State<T>>();
    state->loop = &loop;
    drive(std::forward<Task>(task), state);
    if (!state->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done) {
        qWarning("CoroTest: the coroutine did not finish within %lld ms", static_cast<long long>(limit.count()));
        return std::nullopt;
    }
    return std::move(state->out);
}

} // namespace Detail

template <class T>
std::optional<T> await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return Detail::run<T>(std::move(task), limit);
}

inline bool await(QCoro::Task<void>&& task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return Detail::run<bool>(std::move(task), limit).has_value();
}

} // namespace CoroTest
