// The database pool's bound, seen from the pool itself: what a piece of work is answered when its
// bound passes in each state it can be in, and what becomes of work still queued when the pool
// stops. On a SQLite file, with a connection of the test's own holding the write lock where a
// case needs a lock held elsewhere.

#include "DatabasePool.h"
#include "TestMain.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds the work that waits on it until opened.
class Gate {
public:
    void wait()
    {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [this] { return m_open; });
    }
    void open()
    {
        {
            const std::lock_guard hold(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What a piece of work was answered.
struct Answer {
    bool given = false;
    std::optional<int> value;
    QString failure;

    // The answer the bound gives: the work's own outcome was not waited for.
    [[nodiscard]] bool fromBound() const { return failure.contains(QLatin1String("did not answer within")); }

    // The `then` of DatabasePool::run that keeps what it is handed.
    auto keep()
    {
        return [this](DatabaseOutcome<int> outcome) {
            given = true;
            try {
                value = outcome.take();
            } catch (const DatabaseError& e) {
                failure = QString::fromUtf8(e.what());
            }
        };
    }
};

Database::User someone(const QString& email)
{
    return Database::User{email, email, QStringLiteral("Someone"), QStringLiteral("unused"), 10, QStringLiteral("free")};
}

enum class Past { queued, running, committing, committed, finished };

} // namespace

class TestDatabasePool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    // A fresh SQLite file with the service's tables.
    QString freshDatabase()
    {
        const QString address = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("pool-%1.sqlite3").arg(++m_files));
        Database made(address);
        return address;
    }

    static bool hasUser(DatabasePool& pool, const QString& email)
    {
        return pool.runAndWait([email](Database& db) { return db.userByEmail(email).has_value(); });
    }

private slots:
    // Each row holds a piece of work in one state while its bound passes. Work not yet begun or
    // between statements is answered at the bound and then nothing more of it goes in; work in
    // or past a step that cannot be taken back (a write of its own, a commit) is answered with
    // its own outcome, and no lock is waited for once its bound has passed.
    void aPieceOfWorkPastItsBound_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("fromBound");
        QTest::addColumn<bool>("wentIn");
        QTest::newRow("queued") << int(Past::queued) << true << false;
        QTest::newRow("running") << int(Past::running) << true << false;
        QTest::newRow("committing, waiting for a lock") << int(Past::committing) << false << false;
        QTest::newRow("committed") << int(Past::committed) << false << true;
        QTest::newRow("finished, its answer on the way") << int(Past::finished) << false << true;
    }

    void aPieceOfWorkPastItsBound()
    {
        QFETCH(int, state);
        const auto past = Past(state);
        QFETCH(bool, fromBound);
        QFETCH(bool, wentIn);
        const QString address = freshDatabase();
        // Two connections, each statement bounded far beyond the piece's own bound: only the
        // piece's bound ends anything here.
        DatabasePool pool(address, 2, 60s);
        const QString email = QStringLiteral("piece@example.com");
        Gate gate;
        auto opened = qScopeGuard([&] { gate.open(); });
        std::atomic<bool> ran{false};
        std::atomic<bool> wrote{false};
        std::atomic<bool> ended{false};
        Answer answer;
        // A piece's bound where the test holds the state however long it takes (the gate, or an
        // event loop that does not run), and where the piece must first get there on its own.
        const auto shortBound = 200ms;
        const auto reachBound = 2000ms;

        switch (past) {
        case Past::queued: {
            // Both connections busy: the piece waits in the queue.
            Answer first, second;
            pool.run([&gate](Database&) { gate.wait(); return 0; }, first.keep());
            pool.run([&gate](Database&) { gate.wait(); return 0; }, second.keep());
            pool.run([&](Database& db) { ran = true; db.createUser(someone(email)); return 1; }, answer.keep(), shortBound);
            QTRY_VERIFY(answer.given);
            gate.open();
            QTRY_VERIFY(first.given && second.given);
            // Whatever was queued behind it has run by the time this has.
            QVERIFY(!hasUser(pool, email));
            QVERIFY(!ran);
            break;
        }
        case Past::running:
            pool.run(
                [&](Database& db) {
                    const auto end = qScopeGuard([&] { ended = true; });
                    ran = true;
                    gate.wait();
                    db.createUser(someone(email));
                    return 1;
                },
                answer.keep(), reachBound);
            // Answered while the work still holds at the gate.
            QTRY_VERIFY(answer.given);
            QVERIFY(ran);
            gate.open();
            QTRY_VERIFY(ended);
            break;
        case Past::committing: {
            // Another program holds the write lock: the piece's write waits for it.
            const QString name = QStringLiteral("lock-holder");
            auto removed = qScopeGuard([&] { QSqlDatabase::removeDatabase(name); });
            {
                QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                holder.setDatabaseName(address.mid(int(qstrlen("sqlite:"))));
                QVERIFY(holder.open());
                QSqlQuery lock(holder);
                QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
                pool.run([&](Database& db) { ran = true; db.createUser(someone(email)); return 1; }, answer.keep(),
                         reachBound);
                QTRY_VERIFY_WITH_TIMEOUT(answer.given, 30000);
                QVERIFY(ran);
                QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
                holder.close();
            }
            break;
        }
        case Past::committed: {
            pool.run(
                [&](Database& db) {
                    db.createUser(someone(email));
                    wrote = true;
                    gate.wait();
                    return 7;
                },
                answer.keep(), reachBound);
            // A second piece with the same bound, sent later, on the other connection: once it is
            // answered at its bound, the first one's bound has passed too.
            Answer witness;
            pool.run([&gate](Database&) { gate.wait(); return 0; }, witness.keep(), reachBound);
            QTRY_VERIFY_WITH_TIMEOUT(witness.given, 30000);
            QVERIFY(witness.fromBound());
            QVERIFY(wrote);
            QVERIFY2(!answer.given, qPrintable(answer.failure));
            gate.open();
            QTRY_VERIFY(answer.given);
            break;
        }
        case Past::finished: {
            const auto sent = std::chrono::steady_clock::now();
            pool.run(
                [&](Database& db) {
                    db.createUser(someone(email));
                    ended = true;
                    return 7;
                },
                answer.keep(), shortBound);
            // The event loop does not run until the work has ended and its bound has passed: the
            // bound then finds it finished, with its answer still to be handed over.
            while (!ended)
                std::this_thread::yield();
            std::this_thread::sleep_until(sent + shortBound + 100ms);
            QTRY_VERIFY(answer.given);
            break;
        }
        }

        QVERIFY(answer.given);
        QCOMPARE(answer.fromBound(), fromBound);
        if (past == Past::committed || past == Past::finished)
            QCOMPARE(answer.value, std::optional<int>(7));
        QCOMPARE(hasUser(pool, email), wentIn);
    }

    // The pool goes while work waits in its queue: that work still runs, whole, but no one is
    // handed its outcome.
    void queuedWorkRunsWhenThePoolStopsAndIsAnsweredToNoOne()
    {
        const QString address = freshDatabase();
        auto pool = std::make_unique<DatabasePool>(address, 1, 60s);
        Gate gate;
        Answer first;
        pool->run([&gate](Database&) { gate.wait(); return 0; }, first.keep());
        QList<Answer> queued(3);
        for (int i = 0; i < queued.size(); ++i) {
            pool->run(
                [i](Database& db) {
                    db.createUser(someone(QStringLiteral("queued%1@example.com").arg(i)));
                    return i;
                },
                queued[i].keep());
        }
        // The first piece goes on once the pool is being stopped.
        std::thread opener([&gate] { gate.open(); });
        pool.reset();
        opener.join();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!first.given);
        for (const Answer& answer : std::as_const(queued))
            QVERIFY(!answer.given);

        Database after(address);
        for (int i = 0; i < queued.size(); ++i)
            QVERIFY(after.userByEmail(QStringLiteral("queued%1@example.com").arg(i)).has_value());
    }

    // A connection that cannot be opened stops the ones that could, and says why.
    void aPoolWhoseConnectionCannotOpenThrows()
    {
        const QString address = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("no-such-folder/pool.sqlite3"));
        try {
            DatabasePool pool(address, 3, 60s);
            QFAIL("the pool opened");
        } catch (const DatabaseError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("cannot open")), e.what());
        }
    }
};

ORELO_TEST_MAIN(TestDatabasePool)
#include "tst_databasepool.moc"
