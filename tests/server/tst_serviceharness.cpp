// The harness every service test starts its services through (ServiceProcess.h) fails the test
// that ran a service whose sanitizers spoke or that ended badly. A stand-in built with the same
// sanitizers takes the service's place, so each report here is the real thing.

#include "ServiceProcess.h"
#include "TestMain.h"

#include <QTest>

#include <csignal>
#include <memory>

class TestServiceHarness : public QObject {
    Q_OBJECT

private slots:
    void serviceThatEndsBadlyFailsItsTest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("whileRunning"); // the fault comes on SIGUSR1, before the test stops it
        QTest::addColumn<bool>("fails");        // the sanitizers report it (in a sanitized build)
        QTest::addRow("ends clean") << "clean" << false << false;
        QTest::addRow("leaks at exit") << "leak" << false << true;
        QTest::addRow("reads past a block while it runs") << "overflow" << true << true;
        QTest::addRow("undefined behaviour while it runs") << "undefined" << true << true;
    }
    void serviceThatEndsBadlyFailsItsTest()
    {
        QFETCH(QString, mode);
        QFETCH(bool, whileRunning);
        QFETCH(bool, fails);
#ifndef ORELO_SANITIZED
        if (fails)
            QSKIP("built without the sanitizers");
#endif
        const ServiceProcess::Form sqlite(false);
        auto service = std::make_unique<ServiceProcess>();
        service->setProgram(QStringLiteral(ORELO_SERVICE_STANDIN));
        START_SERVICE(*service, {{mode}, {}});
        if (whileRunning) {
            QVERIFY(::kill(static_cast<pid_t>(service->pid()), SIGUSR1) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(!service->isRunning(), 30000);
        }
        // The harness's own failure, when it comes, is this case's expected one; without it, the
        // expectation left standing fails the case.
        if (fails)
            QEXPECT_FAIL("", "the stand-in's end fails the test that ran it", Continue);
        service.reset(); // stopped and read as it goes
    }

    // A service the test kills is not at fault for its end, but what its sanitizers said before
    // still counts.
    void killedServiceIsReadToo_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("fails");
        QTest::addRow("killed while it runs") << "clean" << false;
        QTest::addRow("killed after a fault") << "overflow" << true;
    }
    void killedServiceIsReadToo()
    {
        QFETCH(QString, mode);
        QFETCH(bool, fails);
#ifndef ORELO_SANITIZED
        if (fails)
            QSKIP("built without the sanitizers");
#endif
        const ServiceProcess::Form sqlite(false);
        ServiceProcess service;
        service.setProgram(QStringLiteral(ORELO_SERVICE_STANDIN));
        START_SERVICE(service, {{mode}, {}});
        if (fails) {
            QVERIFY(::kill(static_cast<pid_t>(service.pid()), SIGUSR1) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(!service.isRunning(), 30000);
            QEXPECT_FAIL("", "the stand-in's report fails the test that ran it", Continue);
        }
        service.kill();
    }
};

ORELO_TEST_MAIN(TestServiceHarness)
#include "tst_serviceharness.moc"
