#include "OffThread.h"

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <QCoro/QCoroFuture>

namespace OffThread {

QCoro::Task<void> run(std::function<void()> work)
{
    // Awaited through a future: it tells its end even when the thread is done before the wait
    // begins. (A wait on the thread's finished signal misses a thread that ends between the
    // wait's check and its connection, and then waits for ever.)
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> finished = done->future();
    QThread* worker = QThread::create([work = std::move(work), done] {
        work();
        done->finish();
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    co_await finished;
}

} // namespace OffThread
