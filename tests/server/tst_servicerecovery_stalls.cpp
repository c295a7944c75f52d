// The database stalls with requests waiting on it: the routes that need it are held only to
// their bound, a stop is bound too, and every answer says what happened.

#include "ServiceRecoveryFixture.h"

#include "DatabaseForms.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <memory>
#include <vector>

using namespace ServiceAccounts;

class TestServiceRecoveryStalls : public ServiceRecoveryFixture {
    Q_OBJECT

private slots:
    void aStalledDatabaseHoldsOnlyTheRoutesThatNeedIt_data() { DatabaseForms::addRows(); }
    // The database stalls: PostgreSQL stopped where it stands (what a network that drops
    // everything looks like), or another program holding SQLite's write lock. Routes that need no
    // database answer as ever while those that do wait; past the bound those are answered 503
    // with Retry-After, and once the database goes on they answer again, a job charged once.
    void aStalledDatabaseHoldsOnlyTheRoutesThatNeedIt()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "3"}, {}});
        const QString token = createAccount(service, "ros@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, service, token, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        const QByteArray startBody = QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson();
        const HttpClient::Headers json = bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}};

        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        const auto goOn = [&] {
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        };
        // Whatever happens here: the next tests need the server.
        auto release = qScopeGuard(goOn);
        std::vector<std::unique_ptr<PendingRequest>> waiting;
        waiting.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/process", json, startBody));
        if (ServiceProcess::usesPostgres()) {
            // Every read waits too: the account (libpq's own calls), a job (the connections'
            // threads), an upload's token before its body is taken.
            waiting.push_back(std::make_unique<PendingRequest>(service.url(), "GET", "/api/v1/me", bearer(token)));
            waiting.push_back(
                std::make_unique<PendingRequest>(service.url(), "GET", "/api/v1/jobs/" + jobId.toLatin1(), bearer(token)));
            const auto [type, body] = multipart("file", "take.wav", m_speech);
            waiting.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/upload",
                                                               bearer(token) + HttpClient::Headers{{"Content-Type", type}},
                                                               body));
        }
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);
        QCOMPARE(api.get(service.url(callbackPage)).status, 200);
        for (const auto& request : waiting)
            QVERIFY(!request->answered());
        for (const auto& request : waiting) {
            const QByteArray head = request->head();
            QVERIFY2(head.startsWith("HTTP/1.1 503 "), head.constData());
            QVERIFY2(head.contains("\r\nRetry-After: 5\r\n"), head.constData());
        }
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);

        release.dismiss();
        goOn();
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 30000);
        // The spend answered 503 did not happen; tried again it goes in, once.
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), "uploaded");
        const auto again = api.send("POST", service.url("/api/v1/process"), startBody, json);
        QCOMPARE(again.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(again).value("jobId").toString(), jobId);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);
        QVERIFY(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString() != "uploaded");
        service.stop();
    }

    void aStopIsBoundWhileTheDatabaseStalls_data() { DatabaseForms::addRows(); }
    // Asked to stop while the database stalls with a request waiting on it (PostgreSQL stopped
    // where it stands, or SQLite's write lock held elsewhere), the service ends all the same, and
    // says so when it could not wait for the database.
    void aStopIsBoundWhileTheDatabaseStalls()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "2"}, {}});
        const QString token = createAccount(service, "stop@example.com");
        QVERIFY(!token.isEmpty());
        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        const auto release = qScopeGuard([&] {
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        });
        PendingRequest waiting(service.url(), "POST", "/api/v1/process",
                               bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}},
                               R"({"jobId":"none","mode":"Story Mine"})");
        QTRY_VERIFY(waiting.sent());
        // Well past the database's bound and the few seconds the stop gives it, well short of never.
        QVERIFY2(service.terminate(45000), "the service still runs 45 s after it was asked to stop");
        const QString log = service.stop();
        if (ServiceProcess::usesPostgres())
            QVERIFY2(log.contains("the database did not answer within 7 s of the request to stop"), qPrintable(log));
    }

    void spendsAnsweredAtTheBoundDidNotHappen_data() { DatabaseForms::addRows(); }
    // One user starts eight jobs while the database stalls: PostgreSQL stopped where it stands,
    // or another program holding SQLite's write lock, let go just after the first answer. Every
    // answer says what happened: a start answered 503 was not charged and its job is still
    // uploaded, once the database goes on too. Each start tried again answers 200 with its job
    // and is charged once, and a third try charges nothing more.
    void spendsAnsweredAtTheBoundDidNotHappen()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        // Jobs that started stay running: their credits stay spent.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "2"}, {}});
        const QString token = createAccount(service, "ida@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        QStringList jobs;
        for (int i = 0; i < 8; ++i) {
            const auto uploaded = upload(api, service, token, m_speech);
            QCOMPARE(uploaded.status, 200);
            jobs.append(ServiceJobs::jsonOf(uploaded).value("jobId").toString());
        }
        const HttpClient::Headers json = bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}};
        const auto startBody = [](const QString& jobId) {
            return QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson();
        };

        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        bool stalled = true;
        const auto goOn = [&] {
            if (!std::exchange(stalled, false))
                return;
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        };
        auto release = qScopeGuard(goOn);
        std::vector<std::unique_ptr<PendingRequest>> starts;
        for (const QString& jobId : std::as_const(jobs))
            starts.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/process", json, startBody(jobId)));
        QTRY_VERIFY(std::all_of(starts.cbegin(), starts.cend(), [](const auto& start) { return start->sent(); }));
        QList<int> answered;
        for (const auto& start : starts) {
            const QByteArray head = start->head();
            QVERIFY2(head.startsWith("HTTP/1.1 "), head.constData());
            answered.append(head.mid(9, 3).toInt());
            // SQLite: the lock ends while the later statements may still wait for it.
            if (!ServiceProcess::usesPostgres())
                goOn();
        }
        if (ServiceProcess::usesPostgres())
            QCOMPARE(answered, QList<int>(8, 503));
        goOn();
        release.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 30000);

        qint64 credits = 10;
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            QVERIFY2(answered.at(i) == 200 || answered.at(i) == 503, qPrintable(QString::number(answered.at(i))));
            const QString status = ServiceJobs::status(api, service.url(), token, jobs.at(i)).value("status").toString();
            QVERIFY2((status == "uploaded") == (answered.at(i) == 503), qPrintable(status));
            if (answered.at(i) == 200)
                --credits;
        }
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), credits);

        for (int round = 0; round < 2; ++round) {
            for (const QString& jobId : std::as_const(jobs)) {
                const auto again = api.send("POST", service.url("/api/v1/process"), startBody(jobId), json);
                QCOMPARE(again.status, 200);
                QCOMPARE(ServiceJobs::jsonOf(again).value("jobId").toString(), jobId);
                QVERIFY(ServiceJobs::jsonOf(again).value("status").toString() != "uploaded");
            }
            QCOMPARE(ServiceJobs::credits(api, service.url(), token), 2);
        }
        service.stop();
    }

    void anUploadsDatabaseWorkSharesOneBound_data() { DatabaseForms::addRows(); }
    // An upload's token check waits on a lock for half the bound, and its job's write then waits
    // on another: the write gets what is left of the bound, so the upload is answered 503 within
    // one bound of database time, not one for each step, while the write still waits.
    void anUploadsDatabaseWorkSharesOneBound()
    {
        DATABASE_FORM();
        if (!ServiceProcess::usesPostgres())
            QSKIP("the waits are seen on PostgreSQL");
        ServiceProcess service;
        START_SERVICE(service, {{"--database-timeout", "4"}, {}});
        const QString token = createAccount(service, "una@example.com");
        QVERIFY(!token.isEmpty());
        // A new job's row waits for a lock the test holds; so does reading a token, until let go.
        SideConnection lock(service);
        QString why = lock.exec({"CREATE FUNCTION hold_new_jobs() RETURNS trigger AS $$ BEGIN "
                                 "PERFORM pg_advisory_xact_lock(6161); RETURN NEW; END $$ LANGUAGE plpgsql",
                                 "CREATE TRIGGER hold_new_jobs BEFORE INSERT ON jobs FOR EACH ROW "
                                 "EXECUTE FUNCTION hold_new_jobs()",
                                 "SELECT pg_advisory_lock(6161)", "BEGIN", "LOCK TABLE tokens IN ACCESS EXCLUSIVE MODE"});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        auto release = qScopeGuard([&] { lock.exec({"ROLLBACK", "SELECT pg_advisory_unlock_all()"}); });
        const auto [type, body] = multipart("file", "upload-past-the-bound.wav", m_speech);
        PendingRequest uploading(service.url(), "POST", "/api/v1/upload",
                                 bearer(token) + HttpClient::Headers{{"Content-Type", type}}, body);
        const SideConnection watch(service);
        const auto waitingOver = [&watch](const char* since) {
            return watch.number(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                               " AND wait_event_type = 'Lock' AND query_start < now() - interval '%1'")
                                    .arg(QLatin1String(since)));
        };
        QTRY_COMPARE_WITH_TIMEOUT(waitingOver("2 seconds"), 1, 10000);
        why = lock.exec({"COMMIT"});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QByteArray head = uploading.head();
        QVERIFY2(head.startsWith("HTTP/1.1 503 "), head.constData());
        // Answered at the request's bound, not at the end of its write: the write still waits (its
        // statement's own bound runs half a bound longer).
        QCOMPARE(watch.number("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                              " AND wait_event_type = 'Lock' AND query LIKE '%upload-past-the-bound.wav%'"),
                 1);
    }
};

ORELO_TEST_MAIN(TestServiceRecoveryStalls)
#include "tst_servicerecovery_stalls.moc"
