#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <limits>

// A coroutine's wait for an object's signal that also ends when the object is destroyed. A plain
// QCoro signal wait is resumed through its sender, so a wait outstanding when the sender goes is
// never resumed: its coroutine stays suspended and its frame is never freed. Here the signal, or
// the sender's end, settles a timer of the waiting frame and the wait returns from the event loop,
// after which the caller finds its object gone (through its own QPointer or guard).
namespace SignalWait {

// Returns once `sender` (alive at the call) has emitted `signal` or has been destroyed.
template <class Sender, class Signal>
[[nodiscard]] QCoro::Task<void> emittedOrGone(Sender* sender, Signal signal)
{
    QTimer settled;
    settled.setSingleShot(true);
    bool ended = false;
    const auto settle = [&settled, &ended] {
        ended = true;
        settled.start(0);
    };
    QObject::connect(sender, signal, &settled, settle);
    QObject::connect(sender, &QObject::destroyed, &settled, settle);
    while (!ended || settled.isActive()) {
        // (The long interval only keeps the timer running while nothing has happened yet.)
        if (!settled.isActive())
            settled.start(std::numeric_limits<int>::max());
        co_await &settled;
    }
}

} // namespace SignalWait
