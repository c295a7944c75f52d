// How many workers a piece of work may take, and work shared among threads.
#include "platform/Workers.h"

#include "TestMain.h"

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

class TestWorkers : public QObject {
    Q_OBJECT

private slots:
    // The idle processors, never fewer than one (the caller's own thread) nor more than the cap.
    void nowFollowsTheIdleCount_data()
    {
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("workers");
        QTest::addRow("none idle") << 0 << 4 << 1;
        QTest::addRow("fewer than the cap") << 3 << 4 << 3;
        QTest::addRow("more than the cap") << 16 << 4 << 4;
        QTest::addRow("no cap") << 16 << std::numeric_limits<int>::max() << 16;
        QTest::addRow("a cap below one") << 16 << 0 << 1;
    }
    void nowFollowsTheIdleCount()
    {
        QFETCH(int, idle);
        QFETCH(int, cap);
        QFETCH(int, workers);
        Workers::setIdleCount([idle] { return idle; });
        const auto restore = qScopeGuard([] { Workers::setIdleCount({}); });
        QCOMPARE(Workers::now(cap), workers);
    }

    void systemCountIsWithinTheProcessors()
    {
        const int workers = Workers::now();
        QVERIFY(workers >= 1);
        QVERIFY(workers <= Workers::processors());
    }

    // Every index runs once, on no more threads than asked for and than there are indices, the
    // caller's among them.
    void eachIndexRunsOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        QTest::addRow("nothing to do") << 0 << 4;
        QTest::addRow("one thread: the caller's") << 9 << 1;
        QTest::addRow("none asked: the caller's") << 9 << 0;
        QTest::addRow("fewer indices than threads") << 2 << 8;
        QTest::addRow("more indices than threads") << 200 << 3;
    }
    void eachIndexRunsOnce()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::mutex seenLock;
        std::set<std::thread::id> seen;
        const qint64 before = Workers::helpersStarted();
        Workers::forEach(count, threads, [&](qsizetype i) {
            ++runs[static_cast<std::size_t>(i)];
            const std::lock_guard lock(seenLock);
            seen.insert(std::this_thread::get_id());
        });
        for (const std::atomic<int>& run : runs)
            QCOMPARE(run.load(), 1);
        const int most = std::min(count, std::max(threads, 1));
        QCOMPARE(Workers::helpersStarted() - before, qint64(std::max(most - 1, 0)));
        QVERIFY(int(seen.size()) <= most);
        if (most == 1)
            QCOMPARE(seen, std::set<std::thread::id>{std::this_thread::get_id()});
    }

    // A failure stops the handing out of indices and reaches the caller.
    void failureStopsTheRest()
    {
        std::vector<qsizetype> ran;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Workers::forEach(10, 1, [&](qsizetype i) {
                                     ran.push_back(i);
                                     if (i == 3)
                                         throw std::runtime_error("disk is full");
                                 }));
        QCOMPARE(ran, (std::vector<qsizetype>{0, 1, 2, 3}));
    }

    // A helper's failure is thrown on the caller's thread, once the caller's own work, still
    // running when the helper failed, has ended.
    void helperFailureWaitsForTheCaller()
    {
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex lock;
        std::condition_variable changed;
        bool callerBusy = false;
        bool helperFailed = false;
        bool callerDone = false;
        // Each side holds its index until the other has taken one. (The bound only keeps a broken
        // build from hanging.)
        const auto waitFor = [&](const bool& flag) {
            std::unique_lock held(lock);
            changed.wait_for(held, std::chrono::minutes(1), [&flag] { return flag; });
        };
        const auto set = [&](bool& flag) {
            {
                const std::lock_guard held(lock);
                flag = true;
            }
            changed.notify_all();
        };
        QString thrown;
        try {
            Workers::forEach(2, 2, [&](qsizetype) {
                if (std::this_thread::get_id() != caller) {
                    waitFor(callerBusy);
                    set(helperFailed);
                    throw std::runtime_error("no space left");
                }
                set(callerBusy);
                waitFor(helperFailed);
                const std::lock_guard held(lock);
                callerDone = true;
            });
        } catch (const std::runtime_error& e) {
            thrown = QString::fromUtf8(e.what());
        }
        QCOMPARE(thrown, QStringLiteral("no space left"));
        QVERIFY(callerDone);
    }
};

ORELO_TEST_MAIN(TestWorkers)
#include "tst_workers.moc"
