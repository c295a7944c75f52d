#pragma once

#include "Database.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class QThread;

// What a piece of database work returned, or what it threw.
template <class Result>
struct DatabaseOutcome {
    std::optional<Result> value;
    std::exception_ptr failure;

    // The value, or the work's error thrown again.
    Result take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

// A few database connections, each on a thread of its own, so that no statement ever waits on
// the thread that serves the connections: work is queued, taken by the first free connection,
// and its outcome handed back on this object's thread. Work that has not ended within the bound
// is answered with DatabaseUnavailable at once (what a stalled server or a lock held elsewhere
// looks like), and then nothing more of it goes in: work still queued never runs, and running
// work begins no further statement, commit or write (a transaction is rolled back; a wait for
// SQLite's lock ends). Only a step already under way that cannot be taken back (a commit, a
// write outside a transaction) is waited for: such work is answered with its own outcome. A
// piece of work runs on one connection from start to end: a transaction stays whole.
class DatabasePool : public QObject {
    Q_OBJECT
public:
    // Opens `connections` connections to `address` (the tables made already), each statement on
    // them bounded by `bound`, which also bounds each piece of work. Throws DatabaseError when
    // one cannot be opened.
    DatabasePool(const QString& address, int connections, std::chrono::milliseconds bound, QObject* parent = nullptr);
    // Waits for the connections' threads. Work still queued then runs to its end first (a spend
    // asked for goes in whole, each statement within the bound), but its outcome is handed to no
    // one: `then` is not called.
    ~DatabasePool() override;
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    [[nodiscard]] std::chrono::milliseconds bound() const { return m_bound; }

    // Runs `work(Database&)` on a connection's thread; `then(DatabaseOutcome<R>)` runs on this
    // object's thread with what it returned (std::monostate for void) or threw, once. `bound`
    // replaces the pool's bound for this piece (what is left of a request's when it has spent
    // some already).
    template <class Work, class Then>
    void run(Work work, Then then, std::optional<std::chrono::milliseconds> bound = std::nullopt);

    // Runs `work` and waits for it: only where nothing else is served yet (start, stop). Throws
    // what the work threw, or DatabaseUnavailable once the bound has passed.
    template <class Work>
    auto runAndWait(Work work);

private:
    struct Task : WorkBound {
        std::function<void(Database&)> work; // keeps its outcome
        std::function<void(bool expired)> hand; // on this object's thread
    };
    struct Shared {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::shared_ptr<Task>> queue;
        bool stopping = false;
    };

    // Lets each connection finish what is queued and waits for their threads to end.
    void stop();
    void submit(std::shared_ptr<Task> task, bool watched, std::chrono::milliseconds bound);
    void expireDue();
    void armExpiry();
    void forgetEnded();
    static void serve(const std::shared_ptr<Shared>& shared, Database& database, DatabasePool* pool);
    [[nodiscard]] static qint64 nowMs();

    std::chrono::milliseconds m_bound;
    std::shared_ptr<Shared> m_shared;
    std::vector<QThread*> m_threads;
    // The work handed out from this thread, by deadline: what has not ended by then is answered
    // then.
    std::deque<std::pair<qint64, std::weak_ptr<Task>>> m_watched;
    QTimer m_expiry;
};

template <class Work, class Then>
void DatabasePool::run(Work work, Then then, std::optional<std::chrono::milliseconds> bound)
{
    using Returned = std::invoke_result_t<Work&, Database&>;
    using Result = std::conditional_t<std::is_void_v<Returned>, std::monostate, Returned>;
    auto outcome = std::make_shared<DatabaseOutcome<Result>>();
    std::shared_ptr<Task> task(new Task);
    task->work = [work = std::move(work), outcome](Database& database) mutable {
        try {
            if constexpr (std::is_void_v<Returned>) {
                work(database);
                outcome->value.emplace();
            } else {
                outcome->value.emplace(work(database));
            }
        } catch (...) {
            outcome->failure = std::current_exception();
        }
    };
    const std::chrono::milliseconds given = std::max(std::chrono::milliseconds(0), bound.value_or(m_bound));
    task->hand = [then = std::move(then), outcome, given](bool expired) mutable {
        if (expired) {
            DatabaseOutcome<Result> late;
            late.failure = std::make_exception_ptr(DatabaseUnavailable(
                "the database did not answer within " + std::to_string(given.count()) + " ms"));
            then(std::move(late));
        } else {
            then(std::move(*outcome));
        }
    };
    submit(std::move(task), true, given);
}

template <class Work>
auto DatabasePool::runAndWait(Work work)
{
    using Returned = std::invoke_result_t<Work&, Database&>;
    using Result = std::conditional_t<std::is_void_v<Returned>, std::monostate, Returned>;
    struct Waited {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        DatabaseOutcome<Result> outcome;
    };
    auto waited = std::make_shared<Waited>();
    std::shared_ptr<Task> task(new Task);
    task->work = [work = std::move(work), waited](Database& database) mutable {
        DatabaseOutcome<Result> outcome;
        try {
            if constexpr (std::is_void_v<Returned>) {
                work(database);
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work(database));
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        const std::lock_guard hold(waited->lock);
        waited->outcome = std::move(outcome);
        waited->done = true;
        waited->ended.notify_all();
    };
    submit(task, false, m_bound);
    std::unique_lock hold(waited->lock);
    if (!waited->ended.wait_for(hold, m_bound, [&] { return waited->done; })) {
        int state = Task::queued;
        if (!task->state.compare_exchange_strong(state, Task::expired) && state == Task::running)
            task->state.compare_exchange_strong(state, Task::expired);
        // A commit under way is given one more bound to say how it ended.
        task->overdue = true;
        if (task->state.load() == Task::expired || !waited->ended.wait_for(hold, m_bound, [&] { return waited->done; }))
            throw DatabaseUnavailable("the database did not answer within " + std::to_string(m_bound.count()) + " ms");
    }
    if constexpr (std::is_void_v<Returned>)
        waited->outcome.take();
    else
        return waited->outcome.take();
}
