// Operations started without being awaited: whatever escapes them reaches the report.
#include "platform/StartedTask.h"

#include "CoroTest.h"
#include "TestMain.h"

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace {

// Throws `what` after a turn of the event loop, so the failure escapes a suspended coroutine.
QCoro::Task<void> failLater(std::optional<std::runtime_error> what)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (what)
        throw *what;
}

QCoro::Task<void> throwOther()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw 42;
}

} // namespace

class TestStartedTask : public QObject {
    Q_OBJECT

private slots:
    void escapingFailureIsReported_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("reported");
        QTest::addRow("ends normally") << false << QString();
        QTest::addRow("throws") << true << QStringLiteral("disk is full");
    }
    void escapingFailureIsReported()
    {
        QFETCH(bool, fails);
        QFETCH(QString, reported);
        QString seen;
        int reports = 0;
        const auto failure = fails ? std::optional(std::runtime_error("disk is full")) : std::nullopt;
        QVERIFY(CoroTest::await(StartedTask::reportingFailures(failLater(failure), [&](std::exception_ptr e) {
            ++reports;
            seen = StartedTask::text(e);
        })));
        QCOMPARE(reports, fails ? 1 : 0);
        QCOMPARE(seen, reported);
    }

    // Dropping the task, as a QML caller that ignores it does, still reports the failure.
    void droppedTaskStillReports()
    {
        QString seen;
        {
            [[maybe_unused]] auto dropped =
                StartedTask::reportingFailures(failLater(std::runtime_error("lost connection")),
                                               [&](std::exception_ptr e) { seen = StartedTask::text(e); });
        }
        QTRY_COMPARE(seen, QStringLiteral("lost connection"));
    }

    void failureWithoutTextHasOne()
    {
        QString seen;
        QVERIFY(CoroTest::await(StartedTask::reportingFailures(
            throwOther(), [&](std::exception_ptr e) { seen = StartedTask::text(e); })));
        QCOMPARE(seen, QStringLiteral("Unexpected error"));
    }
};

ORELO_TEST_MAIN(TestStartedTask)
#include "tst_startedtask.moc"
