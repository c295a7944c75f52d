// Tokens kept in memory: read again when their account changes or while the database's notes
// are not heard, and refused once they are revoked or their table emptied.

#include "ServiceRecoveryFixture.h"

#include "DatabaseForms.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "TestMain.h"

#include <memory>
#include <vector>

using namespace ServiceAccounts;

class TestServiceRecoveryTokens : public ServiceRecoveryFixture {
    Q_OBJECT

private slots:
    // One account changes (its tokens revoked everywhere, a job charged): the process that made
    // the change reads that account's token again at once, and still answers another account's
    // token from memory. The relay counts the reads of a token's account.
    void oneAccountsChangeLeavesOthersInMemory_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<QString>("change");
        DatabaseForms::row(true, "tokens revoked") << "revoke";
        DatabaseForms::row(true, "a job started") << "job";
    }
    void oneAccountsChangeLeavesOthersInMemory()
    {
        DATABASE_FORM();
        QFETCH(QString, change);
        FakeHttpServer models;
        // A started job transcribes for as long as the test runs: its charge stays.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        RelayedService relayed;
        // Kept an hour: only a change makes a token be read again.
        START_BEHIND_RELAY(
            relayed, {serviceArguments(models), {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString password = QStringLiteral("correct horse battery");
        const QString changing = createAccount(relayed.service, "kim@example.com", password);
        const QString other = createAccount(relayed.service, "lou@example.com", password);
        QVERIFY(!changing.isEmpty() && !other.isEmpty());
        HttpClient api;
        for (const QString& token : {changing, other})
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        for (const QString& token : {changing, other})
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        if (change == QLatin1String("revoke")) {
            HttpClient browser;
            QCOMPARE(
                submit(browser, relayed.service, "sign-in", "kim@example.com", password, {}, "/plugin-auth")
                    .answer.status,
                303);
            QCOMPARE(revokeAccessTokens(browser, relayed.service), 200);
        } else {
            QVERIFY(!ServiceJobs::start(api, relayed.service.url(), changing, m_speech).isEmpty());
        }
        const auto otherMe = api.get(relayed.service.url("/api/v1/me"), bearer(other));
        QCOMPARE(otherMe.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(otherMe).value("email").toString(), QStringLiteral("lou@example.com"));
        QCOMPARE(relayed.relay.count("token_user"), reads);

        const auto changedMe = api.get(relayed.service.url("/api/v1/me"), bearer(changing));
        QCOMPARE(relayed.relay.count("token_user"), reads + 1);
        if (change == QLatin1String("revoke")) {
            QCOMPARE(changedMe.status, 401);
        } else {
            QCOMPARE(changedMe.status, 200);
            QCOMPARE(ServiceJobs::jsonOf(changedMe).value("credits").toInt(), 9);
        }
    }

    void tokensAreReadAgainUntilNotesAreHeard_data() { DatabaseForms::addRows(); }
    // The connection that hears the database's notes breaks, and a new one is slow to come: the
    // tokens verified before are not answered from memory, each request waits for the new
    // connection and reads its token there; once it listens, the memory answers again.
    void tokensAreReadAgainUntilNotesAreHeard()
    {
        DATABASE_FORM();
        RelayedService relayed;
        START_BEHIND_RELAY(relayed, {{}, {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QStringList tokens{createAccount(relayed.service, "ada@example.com"),
                                 createAccount(relayed.service, "bo@example.com")};
        QVERIFY(!tokens[0].isEmpty() && !tokens[1].isEmpty());
        HttpClient api;
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        relayed.relay.setHolding(true);
        // The reading connection is the one that prepared its statement; it also hears the notes.
        relayed.relay.cut("token_user");
        QTRY_VERIFY_WITH_TIMEOUT(relayed.service.errorsSoFar().contains("the reading connection broke"),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(relayed.relay.held() > 0, 20000);
        std::vector<std::unique_ptr<PendingRequest>> asked;
        for (const QString& token : tokens)
            asked.push_back(
                std::make_unique<PendingRequest>(relayed.service.url(), "GET", "/api/v1/me", bearer(token)));
        QTRY_VERIFY(std::all_of(asked.cbegin(), asked.cend(), [](const auto& request) { return request->sent(); }));
        relayed.relay.setHolding(false);
        for (const auto& request : asked) {
            const QByteArray head = request->head();
            QVERIFY2(head.startsWith("HTTP/1.1 200 "), head.constData());
        }
        // The new connection's statement, and one read for each token.
        QCOMPARE(relayed.relay.count("token_user"), reads + 3);
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads + 3);
    }

    void aRevokedTokenIsRefusedOnceTheNotesStall_data() { DatabaseForms::addRows(); }
    // The connection that hears the database's notes stalls without closing (its server process
    // stopped where it stands): a token revoked elsewhere meanwhile is not answered from memory
    // for long. The service learns within a second that it hears nothing, reads the token, and
    // once its reads are given up on the stalled connection, a new one refuses it.
    void aRevokedTokenIsRefusedOnceTheNotesStall()
    {
        DATABASE_FORM();
        RelayedService relayed;
        // Kept an hour: only a note makes a token be read again.
        START_BEHIND_RELAY(relayed, {{QStringLiteral("--database-timeout"), QStringLiteral("3")},
                                     {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString token = createAccount(relayed.service, "mae@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString me = relayed.service.url("/api/v1/me");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        // The reading connection is the one that prepared its statement; it also hears the notes.
        relayed.relay.stall("token_user");
        SideConnection elsewhere(relayed.address);
        QCOMPARE(elsewhere.exec({QStringLiteral("DELETE FROM tokens WHERE kind = 'access'")}), QString());
        // 503 while the read waits on the stalled connection, then 401; never 200 for an hour.
        QTRY_COMPARE_WITH_TIMEOUT(api.get(me, bearer(token)).status, 401, 30000);
    }

    // A tokens table emptied at once (TRUNCATE, which fires no row's trigger; on users it takes
    // the tokens with it) is heard as every account changed: a token held in memory is refused.
    void anEmptiedTableIsHeard_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<QString>("statement");
        DatabaseForms::row(true, "tokens") << "TRUNCATE tokens";
        DatabaseForms::row(true, "users") << "TRUNCATE users CASCADE";
    }
    void anEmptiedTableIsHeard()
    {
        DATABASE_FORM();
        QFETCH(QString, statement);
        ServiceProcess service;
        // Kept an hour: only a note makes a token be read again.
        START_SERVICE(service, {{}, {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString token = createAccount(service, "nia@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString me = service.url("/api/v1/me");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        SideConnection elsewhere(service);
        QCOMPARE(elsewhere.exec({statement}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(api.get(me, bearer(token)).status, 401, 30000);
    }
};

ORELO_TEST_MAIN(TestServiceRecoveryTokens)
#include "tst_servicerecovery_tokens.moc"
