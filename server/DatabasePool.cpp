#include "DatabasePool.h"

#include <QThread>

#include <algorithm>
#include <iterator>

DatabasePool::DatabasePool(const QString& address, int connections, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent)
    , m_bound(bound)
    , m_shared(std::make_shared<Shared>())
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &DatabasePool::expireDue);
    Database::Options options;
    options.statementTimeoutMs = int(bound.count());
    options.makeTables = false;
    // Each connection is opened on its own thread (a connection serves the thread that opened
    // it); the pool is ready once every one has said whether it opened.
    struct Opening {
        std::mutex lock;
        std::condition_variable done;
        int answered = 0;
        QString error;
    };
    auto opening = std::make_shared<Opening>();
    const int count = std::max(1, connections);
    for (int i = 0; i < count; ++i) {
        QThread* thread = QThread::create([address, options, opening, shared = m_shared, pool = this] {
            std::unique_ptr<Database> database;
            QString error;
            try {
                database = std::make_unique<Database>(address, options);
            } catch (const DatabaseError& e) {
                error = QString::fromUtf8(e.what());
            }
            {
                const std::lock_guard hold(opening->lock);
                if (!error.isEmpty() && opening->error.isEmpty())
                    opening->error = error;
                ++opening->answered;
                opening->done.notify_all();
            }
            if (database)
                serve(shared, *database, pool);
        });
        thread->setObjectName(QStringLiteral("database-%1").arg(i));
        m_threads.push_back(thread);
        thread->start();
    }
    std::unique_lock hold(opening->lock);
    opening->done.wait(hold, [&] { return opening->answered == count; });
    if (!opening->error.isEmpty()) {
        hold.unlock();
        const std::string error = opening->error.toStdString();
        stop();
        throw DatabaseError(error);
    }
}

DatabasePool::~DatabasePool()
{
    stop();
}

void DatabasePool::stop()
{
    {
        const std::lock_guard hold(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->ready.notify_all();
    // A connection still waiting on a stalled server ends its statement at the bound (or when
    // the keepalives give the server up).
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
    m_threads.clear();
}

qint64 DatabasePool::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DatabasePool::submit(std::shared_ptr<Task> task, bool watched, std::chrono::milliseconds bound)
{
    task->deadlineMs = nowMs() + bound.count();
    if (watched) {
        // Mostly in order already: a piece with less time than the pool's goes before others.
        auto at = m_watched.end();
        while (at != m_watched.begin() && std::prev(at)->first > task->deadlineMs)
            --at;
        const bool first = at == m_watched.begin();
        m_watched.insert(at, {task->deadlineMs, task});
        if (!m_expiry.isActive() || first)
            armExpiry();
    }
    {
        const std::lock_guard hold(m_shared->lock);
        m_shared->queue.push_back(std::move(task));
    }
    m_shared->ready.notify_one();
}

void DatabasePool::serve(const std::shared_ptr<Shared>& shared, Database& database, DatabasePool* pool)
{
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock hold(shared->lock);
            shared->ready.wait(hold, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->queue.empty())
                return; // stopping, with nothing left
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        int state = Task::queued;
        if (!task->state.compare_exchange_strong(state, Task::running))
            continue; // answered already: its bound passed while it waited
        database.setWork(task.get());
        task->work(database);
        database.setWork(nullptr);
        state = Task::running;
        const bool ended = task->state.compare_exchange_strong(state, Task::finished)
            || (state == Task::committed && task->state.compare_exchange_strong(state, Task::finished));
        if (!ended || !task->hand)
            continue; // answered at its bound while it ran, or waited for
        QMetaObject::invokeMethod(
            pool,
            [task, pool] {
                if (auto hand = std::exchange(task->hand, {}))
                    hand(false);
                pool->forgetEnded();
            },
            Qt::QueuedConnection);
    }
}

void DatabasePool::forgetEnded()
{
    // Work mostly ends in the order it came: what has ended is let go of as it does.
    while (!m_watched.empty()) {
        const std::shared_ptr<Task> front = m_watched.front().second.lock();
        if (front && front->state.load() != Task::finished)
            return;
        m_watched.pop_front();
    }
    m_expiry.stop();
}

void DatabasePool::armExpiry()
{
    while (!m_watched.empty()) {
        const std::shared_ptr<Task> front = m_watched.front().second.lock();
        if (!front || front->state.load() == Task::finished) {
            m_watched.pop_front();
            continue;
        }
        m_expiry.start(int(std::max<qint64>(0, m_watched.front().first - nowMs()) + 1));
        return;
    }
    m_expiry.stop();
}

void DatabasePool::expireDue()
{
    const qint64 now = nowMs();
    while (!m_watched.empty()) {
        if (m_watched.front().first > now)
            break;
        const std::shared_ptr<Task> task = m_watched.front().second.lock();
        m_watched.pop_front();
        if (!task)
            continue;
        int state = Task::queued;
        bool expired = task->state.compare_exchange_strong(state, Task::expired);
        if (!expired && state == Task::running)
            expired = task->state.compare_exchange_strong(state, Task::expired);
        if (!expired) {
            // A commit or a write under way cannot be called back: its outcome is the answer,
            // and it waits for no lock any longer. Finished work's outcome is on its way.
            if (state == Task::committing || state == Task::committed)
                task->overdue = true;
            continue;
        }
        if (state == Task::queued)
            task->work = {}; // never runs: what it holds goes now
        if (auto hand = std::exchange(task->hand, {}))
            hand(true);
    }
    armExpiry();
}
