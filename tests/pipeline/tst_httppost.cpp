// The pipeline's one HTTP helper against a loopback server: headers that would split, answers
// beyond the bound, and the status beside an error text.
#include "pipeline/HttpPost.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "TestMain.h"

#include <QNetworkAccessManager>
#include <QTest>

class TestHttpPost : public QObject {
    Q_OBJECT

private slots:
    void headerValuesThatWouldSplitAreNeverSent_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sent");
        QTest::addRow("plain") << QByteArray("sk-plain-key") << true;
        QTest::addRow("CR LF and a header") << QByteArray("key\r\nX-Injected: yes") << false;
        QTest::addRow("LF alone") << QByteArray("key\nX-Injected: yes") << false;
        // The length of 8 is needed: without it the literal would end at its NUL, leaving "key", a
        // value that may be sent.
        QTest::addRow("NUL") << QByteArray("key\0tail", 8) << false;
        // DEL is 0x7F, above the printable characters, so a check for codes below 0x20 alone would
        // let it through.
        QTest::addRow("DEL") << QByteArray("key\x7f") << false;
    }
    void headerValuesThatWouldSplitAreNeverSent()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        // A new server for each row, so its request list starts empty and can be counted below.
        FakeHttpServer server;
        server.setDefault("POST", "/echo", FakeHttpServer::text("ok", 200));
        QNetworkRequest request(QUrl(server.url("/echo")));
        request.setRawHeader("x-api-key", value);
        const auto answer = CoroTest::await(httpPost(std::make_shared<QNetworkAccessManager>(), request, "{}"));
        QVERIFY(answer);
        QCOMPARE(answer->failed, !sent);
        // Counting at the server shows that a refused value never left the program; the failed
        // flag alone would also fit a request that was sent and then went wrong.
        QCOMPARE(server.requests().size(), sent ? 1 : 0);
        if (!sent)
            QCOMPARE(answer->errorString, QStringLiteral("A header value holds a line break or another control character"));
    }

    void answerBeyondTheBoundIsCutOff_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("kept");
        // The bound is inclusive: 4096 bytes pass and 4097 do not. The last row sends 4194304
        // bytes, far more than the bound.
        QTest::addRow("at the bound") << 4096 << true;
        QTest::addRow("one byte over") << 4097 << false;
        QTest::addRow("far over") << 4 * 1024 * 1024 << false;
    }
    void answerBeyondTheBoundIsCutOff()
    {
        QFETCH(int, size);
        QFETCH(bool, kept);
        FakeHttpServer server;
        server.setDefault("POST", "/big", FakeHttpServer::text(QByteArray(size, 'a'), 200));
        QNetworkRequest request(QUrl(server.url("/big")));
        // The last argument is the bound in bytes for this call; the header test leaves it at its
        // default.
        const auto answer =
            CoroTest::await(httpPost(std::make_shared<QNetworkAccessManager>(), request, "{}", 4096));
        QVERIFY(answer);
        // An answer over the bound counts as a transport failure even though the server replied
        // with status 200.
        QCOMPARE(answer->transportFailed(), !kept);
        // The body is dropped, not shortened: for 4097 bytes it is empty and does not hold the
        // first 4096, so part of an answer cannot be taken for all of it.
        QCOMPARE(answer->body.size(), kept ? size : 0);
        if (!kept)
            QCOMPARE(answer->errorString, QStringLiteral("The answer is larger than 4096 bytes"));
    }

    void statusBesideTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status"); // -1: none
        QTest::addColumn<QString>("expected");
        // With no text the status stands alone, without brackets; with text it follows in
        // brackets.
        QTest::addRow("empty body") << "" << 529 << "HTTP 529";
        QTest::addRow("body text") << "overloaded" << 529 << "overloaded (HTTP 529)";
        QTest::addRow("no status") << "x" << -1 << "x";
    }
    void statusBesideTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, expected);
        HttpAnswer answer;
        // For -1 the status stays unset, as in an answer that never got one, and the text must
        // come back unchanged.
        if (status >= 0)
            answer.status = status;
        QCOMPARE(withStatus(text, answer), expected);
    }
};

ORELO_TEST_MAIN(TestHttpPost)
#include "tst_httppost.moc"
