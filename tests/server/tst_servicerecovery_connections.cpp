// The database's connections lost under a running service: the server restarted, idle
// connections ended, a new connection slow to come, a commit whose answer never came.

#include "ServiceRecoveryFixture.h"

#include "DatabaseForms.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace ServiceAccounts;

class TestServiceRecoveryConnections : public ServiceRecoveryFixture {
    Q_OBJECT

private slots:
    void everyRouteAnswersAgainAfterTheDatabaseRestarts_data() { DatabaseForms::addRows(); }
    // The database server restarts under a running service: while it is down every route that
    // needs it is answered 503 at once, the others as ever; once it is back every route answers
    // again within seconds, without the service being restarted, and the runner takes jobs again.
    void everyRouteAnswersAgainAfterTheDatabaseRestarts()
    {
        DATABASE_FORM();
        if (!ServiceProcess::usesPostgres())
            QSKIP("SQLite has no server to restart");
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models), {}});
        const QString password = QStringLiteral("correct horse battery");
        const QString token = createAccount(service, "pat@example.com", password);
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto startJob = [&](const QString& jobId) {
            return api.send("POST", service.url("/api/v1/process"),
                            QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                            bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        };
        const QString someJob = QStringLiteral("00000000-0000-4000-8000-000000000000");

        QString why;
        QVERIFY2(PostgresServer::shared().stopServer(&why), qPrintable(why));
        // Started again whatever happens here: the next tests need it.
        auto restart = qScopeGuard([] {
            QString ignored;
            PostgresServer::shared().startServer(&ignored);
        });
        const auto refusedUpload = upload(api, service, token, m_speech);
        QCOMPARE(refusedUpload.status, 503);
        QCOMPARE(refusedUpload.header("Retry-After"), QByteArray("5"));
        QCOMPARE(startJob(someJob).status, 503);
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 503);
        QCOMPARE(api.get(service.url("/api/v1/jobs/") + someJob, bearer(token)).status, 503);
        HttpClient browser;
        QCOMPARE(submit(browser, service, "create", "quinn@example.com", password).answer.status, 503);
        QCOMPARE(submit(browser, service, "sign-in", "pat@example.com", password).answer.status, 503);
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);

        restart.dismiss();
        QVERIFY2(PostgresServer::shared().startServer(&why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 15000);
        // Each of the pool's connections looks again at most once a second, so a request may
        // still be told to retry in the moment after the server is back, never for long.
        HttpClient::Answer uploaded;
        QTRY_VERIFY_WITH_TIMEOUT((uploaded = upload(api, service, token, m_speech)).status == 200, 15000);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        QCOMPARE(startJob(jobId).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("complete"), 60000);
        HttpClient again;
        QCOMPARE(submit(again, service, "create", "quinn@example.com", password).answer.status, 303);
        QCOMPARE(submit(again, service, "sign-in", "pat@example.com", password).answer.status, 303);
        const QString log = service.stop();
        // Said once, not by every request or every look for a job while it was down.
        QCOMPARE(log.count("lost the database connection"), 1);
        QVERIFY2(!log.contains("cannot take a job"), qPrintable(log));
    }

    void idleConnectionsEndedAreOpenedAgainUnseen_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<bool>("restart");
        DatabaseForms::row(true, "the server restarts") << true;
        DatabaseForms::row(true, "the server ends the idle connections") << false;
    }
    // The database server ends every connection of an idle service (a restart, an administrator's
    // pg_terminate_backend) and takes new ones again: the requests that come next, many at once
    // on every route that needs the database, are answered as before, none told to retry.
    void idleConnectionsEndedAreOpenedAgainUnseen()
    {
        DATABASE_FORM();
        QFETCH(bool, restart);
        ServiceProcess service;
        START_SERVICE(service, {});
        const QString token = createAccount(service, "ivy@example.com");
        QVERIFY(!token.isEmpty());
        const QByteArray someJob = "/api/v1/jobs/00000000-0000-4000-8000-000000000000";
        HttpClient api;
        const int jobStatus = api.get(service.url(QString::fromLatin1(someJob)), bearer(token)).status;
        QCOMPARE(jobStatus, 404);
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 200);

        SideConnection side(service);
        if (restart) {
            QString why;
            auto started = qScopeGuard([] {
                QString ignored;
                PostgresServer::shared().startServer(&ignored);
            });
            QVERIFY2(PostgresServer::shared().stopServer(&why), qPrintable(why));
            started.dismiss();
            QVERIFY2(PostgresServer::shared().startServer(&why), qPrintable(why));
        } else {
            // The service's connections as they are now (it may open new ones meanwhile).
            const qint64 now =
                side.number(QStringLiteral("SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint"));
            QVERIFY(now > 0);
            const QString before = QStringLiteral(" FROM pg_stat_activity WHERE datname = current_database()"
                                                  " AND pid <> pg_backend_pid()"
                                                  " AND backend_start < to_timestamp(%1 / 1000000.0)")
                                       .arg(now);
            QVERIFY(side.number(QStringLiteral("SELECT count(*)") + before) > 0);
            QCOMPARE(side.exec({QStringLiteral("SELECT pg_terminate_backend(pid)") + before}), QString());
            QTRY_COMPARE_WITH_TIMEOUT(side.number(QStringLiteral("SELECT count(*)") + before), 0, 20000);
        }

        std::vector<std::unique_ptr<PendingRequest>> asked;
        for (int i = 0; i < 12; ++i) {
            const QByteArray path = i % 3 == 0 ? QByteArray("/api/v1/me") : someJob;
            asked.push_back(std::make_unique<PendingRequest>(service.url(), "GET", path, bearer(token)));
        }
        for (int i = 0; i < 12; ++i) {
            const QByteArray head = asked[std::size_t(i)]->head();
            const QByteArray expected = i % 3 == 0 ? "HTTP/1.1 200 " : "HTTP/1.1 404 ";
            QVERIFY2(head.startsWith(expected), qPrintable(QString::number(i) + QLatin1Char(' ') + QString::fromUtf8(head)
                                                           + service.errorsSoFar()));
        }
    }

    void newReadingConnectionHoldsNoOtherRequest_data() { DatabaseForms::addRows(); }
    // The connection that reads /me breaks, and the database is slow to take a new one: requests
    // that need no database are answered meanwhile, and the read that waits is answered once the
    // new connection is made.
    void newReadingConnectionHoldsNoOtherRequest()
    {
        DATABASE_FORM();
        RelayedService relayed;
        START_BEHIND_RELAY(relayed);
        const QString token =
            createAccount(relayed.service, "pat@example.com", QStringLiteral("correct horse battery"));
        QVERIFY(!token.isEmpty());
        HttpClient api;
        QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);

        relayed.relay.setHolding(true);
        // The reading connection is the one that prepared its statement.
        relayed.relay.cut("token_user");
        const QUrl base(relayed.service.url());
        const QByteArray meRequest = "GET /api/v1/me HTTP/1.1\r\nHost: " + base.authority().toLatin1()
            + "\r\nAuthorization: Bearer " + token.toLatin1() + "\r\nConnection: close\r\n\r\n";
        // A read may meet the broken connection first (answered 503): then the next one asks for a
        // new connection.
        std::unique_ptr<QTcpSocket> waiting;
        const auto newConnectionAskedFor = [&] {
            if (relayed.relay.held() > 0)
                return true;
            if (!waiting || waiting->bytesAvailable() > 0 || waiting->state() == QAbstractSocket::UnconnectedState) {
                waiting = std::make_unique<QTcpSocket>();
                waiting->connectToHost(base.host(), quint16(base.port()));
                waiting->write(meRequest);
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(newConnectionAskedFor(), 20000);

        HttpClient other;
        QCOMPARE(other.get(relayed.service.url("/api/v1/version")).status, 200);
        waiting->waitForReadyRead(0);
        QVERIFY2(waiting->bytesAvailable() == 0, waiting->readAll().constData());

        relayed.relay.setHolding(false);
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += waiting->readAll()).contains("\r\n\r\n"), 20000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
        QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
    }

    void aSpendWhoseCommitLostItsAnswer_data() { DatabaseForms::addRows(); }
    // The connection breaks while a spend's commit is on its way, and the commit went in: the
    // start is answered with what happened (200, charged once), asked of the server anew.
    void aSpendWhoseCommitLostItsAnswer()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        RelayedService relayed;
        START_BEHIND_RELAY(relayed, {serviceArguments(models), {}});
        const QString token = createAccount(relayed.service, "lev@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, relayed.service, token, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();

        relayed.relay.cutAfter("COMMIT");
        const auto started =
            api.send("POST", relayed.service.url("/api/v1/process"),
                     QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                     bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        QCOMPARE(relayed.relay.cutsAfter(), 1);
        QCOMPARE(started.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(started).value("jobId").toString(), jobId);
        QCOMPARE(ServiceJobs::credits(api, relayed.service.url(), token), 9);
        QVERIFY(ServiceJobs::status(api, relayed.service.url(), token, jobId).value("status").toString() !=
                "uploaded");
    }
};

ORELO_TEST_MAIN(TestServiceRecoveryConnections)
#include "tst_servicerecovery_connections.moc"
