// The one HTTP exchange of the pipeline and the service client, against loopback peers: failure
// rules, headers that would split, answers beyond the bound, credentials and redirects.
#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "TestMain.h"

#include "platform/HttpExchange.h"
#include "platform/Numbers.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTimer>

// Each test that sends builds its own loopback peer and network manager on the spot and waits for
// the coroutine with CoroTest::await. The order of checks matters: first that an answer came back
// at all, then its fields, because a failed transport is also an answer, one with transportFailed
// set and the reason in transportError.
class TestHttpExchange : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addRow("success") << 200 << QByteArray("{\"ok\":true}") << true;
        // An error status is not a transport failure: status and body must come through unchanged,
        // and only isSuccess() turns false.
        QTest::addRow("error status keeps its body") << 529 << QByteArray("busy") << false;
        QTest::addRow("not found") << 404 << QByteArray() << false;
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        FakeHttpServer server;
        server.respond("POST", "/v1/x", FakeHttpServer::Response{status, {}, body, 0});
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(HttpExchange::send(
            &network, QNetworkRequest(QUrl(server.baseUrl() + "/v1/x")), "POST", QByteArray("sent")));
        QVERIFY(answer);
        QVERIFY(!answer->transportFailed);
        QVERIFY(answer->isHttp);
        QCOMPARE(answer->status, status);
        QCOMPARE(answer->body, body);
        QCOMPARE(answer->isSuccess(), success);
        // The peer must have received the request body in the error rows too, so the status cannot
        // affect what was sent.
        QCOMPARE(server.requests().at(0).body, QByteArray("sent"));
    }

    void bodyStreamedFromADevice()
    {
        FakeHttpServer server;
        server.setDefault("PUT", "/up", FakeHttpServer::text("ok", 200));
        // 307200 bytes whose first and last differ from the filling, so a lost beginning or end
        // shows up in the final comparison and not just a wrong length.
        QByteArray bytes(300 * 1024, 'x');
        bytes[0] = 'a';
        bytes[bytes.size() - 1] = 'z';
        // QBuffer reads straight from `bytes` without a copy, so the array must outlive the device
        // and stay unchanged until the exchange has ended.
        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(
            HttpExchange::send(&network, QNetworkRequest(QUrl(server.url("/up"))), "PUT", &device));
        QVERIFY(answer);
        QVERIFY(answer->isSuccess());
        QCOMPARE(server.requests().at(0).body, bytes);
    }

    void nobodyListening()
    {
        // Listening without a port lets the system choose a free one. The number has to be read
        // before close(), since a closed server reports port 0; after that nothing listens there
        // and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(HttpExchange::send(
            &network, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))), "GET", std::nullopt));
        QVERIFY(answer);
        QVERIFY(answer->transportFailed);
        QVERIFY(!answer->transportError.isEmpty());
        QVERIFY(!answer->isSuccess());
    }

    // A peer that goes quiet is named as such, not as a cancel the user never made; a cancel made
    // here still reads as one.
    void stallIsToldFromACancel_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("error");
        // The time in the message is the request's own transfer timeout: 200 ms reads as 0.2 s.
        QTest::addRow("stalled past the transfer timeout")
            << false << QStringLiteral("the connection stalled: nothing arrived for 0.2 s");
        QTest::addRow("cancelled here") << true << QStringLiteral("Operation canceled");
    }
    void stallIsToldFromACancel()
    {
        QFETCH(bool, cancelled);
        QFETCH(QString, error);
        FakeHttpServer server;
        FakeHttpServer::Response late = FakeHttpServer::text("late", 200);
        // Ten minutes, far beyond the 200 ms timeout, so the exchange can only end by the stall or
        // by the cancel.
        late.delayMs = 600000;
        server.setDefault("GET", "/slow", late);
        HttpExchange::Cancel cancel;
        // The cancel fires when the request has reached the peer, so it hits an exchange that is
        // under way. The timeout stays set in both rows; only the cause of the end differs.
        if (cancelled)
            connect(&server, &FakeHttpServer::requestReceived, &cancel, &HttpExchange::Cancel::cancel);
        QNetworkRequest request(QUrl(server.url("/slow")));
        request.setTransferTimeout(200);
        HttpExchange::Options options;
        // The options hold a mere pointer, so `cancel` has to live until send() is done.
        options.cancel = &cancel;
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(HttpExchange::send(&network, request, "GET", std::nullopt, options));
        QVERIFY(answer);
        QVERIFY(answer->transportFailed);
        QCOMPARE(answer->transportError, error);
    }

    void headerValuesThatWouldSplitAreNeverSent_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sent");
        QTest::addRow("plain") << QByteArray("sk-plain-key") << true;
        QTest::addRow("CR LF and a header") << QByteArray("key\r\nX-Injected: yes") << false;
        QTest::addRow("LF alone") << QByteArray("key\nX-Injected: yes") << false;
        // The length is given because a plain C string would end at the NUL: 3 + 1 + 4 = 8 bytes.
        // Without it the value would be just "key", which is harmless and would be sent.
        QTest::addRow("NUL") << QByteArray("key\0tail", 8) << false;
        QTest::addRow("DEL") << QByteArray("key\x7f") << false;
    }
    void headerValuesThatWouldSplitAreNeverSent()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        FakeHttpServer server;
        server.setDefault("POST", "/echo", FakeHttpServer::text("ok", 200));
        QNetworkRequest request(QUrl(server.url("/echo")));
        request.setRawHeader("x-api-key", value);
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(HttpExchange::send(&network, request, "POST", QByteArray("{}")));
        QVERIFY(answer);
        // A refused value is reported as a failed transport, and the peer must have seen no
        // request: the check comes before anything goes out, so a bad header is not merely dropped
        // from a request that is sent anyway.
        QCOMPARE(answer->transportFailed, !sent);
        QCOMPARE(server.requests().size(), sent ? 1 : 0);
        if (!sent)
            QCOMPARE(answer->transportError, QStringLiteral("A header value holds a line break or another control character"));
        // The public check must agree with what send() does. Latin-1 turns each byte into one
        // character, so NUL and DEL reach it intact.
        QCOMPARE(HttpExchange::isHeaderSafe(QString::fromLatin1(value)), sent);
    }

    // Bounded both when the length is announced and when the peer streams without one.
    void answerBeyondTheBoundIsCutOff_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("unannounced");
        QTest::addColumn<bool>("kept");
        // The bound is inclusive: with a limit of 4096 an answer of 4096 bytes is kept whole, and
        // 4097 is already too many.
        QTest::addRow("at the bound") << 4096 << false << true;
        QTest::addRow("one byte over") << 4097 << false << false;
        QTest::addRow("far over") << 4 * 1024 * 1024 << false << false;
        // Without an announced length the excess can only be noticed while bytes arrive, so this
        // row needs a count kept during reading, where the others could be refused by their
        // header.
        QTest::addRow("far over, length not announced") << 4 * 1024 * 1024 << true << false;
        QTest::addRow("at the bound, length not announced") << 4096 << true << true;
    }
    void answerBeyondTheBoundIsCutOff()
    {
        QFETCH(int, size);
        QFETCH(bool, unannounced);
        QFETCH(bool, kept);
        FakeHttpServer server;
        server.setDefault("POST", "/big", FakeHttpServer::text(QByteArray(size, 'a'), 200));
        // Created in each row but only addressed when `unannounced` is set; otherwise the URL
        // points at the fake server, with the same bytes to send.
        UnframedPeer unframed("", QByteArray(size, 'a'));
        const QUrl url(unannounced ? unframed.baseUrl() + "/big" : server.url("/big"));
        QNetworkAccessManager network;
        HttpExchange::Options options;
        options.answerLimit = 4096;
        const auto answer =
            CoroTest::await(HttpExchange::send(&network, QNetworkRequest(url), "POST", QByteArray("{}"), options));
        QVERIFY(answer);
        QCOMPARE(answer->transportFailed, !kept);
        QCOMPARE(answer->tooLarge, !kept);
        // An answer over the limit leaves an empty body, not its first 4096 bytes, so no caller
        // can take a cut-off answer for a full one.
        QCOMPARE(answer->body.size(), kept ? size : 0);
        if (!kept)
            QCOMPARE(answer->transportError, QStringLiteral("The answer is larger than 4096 bytes"));
    }

    void sinkTakesTheBodyAndCanStopIt()
    {
        FakeHttpServer server;
        server.setDefault("GET", "/file", FakeHttpServer::text(QByteArray(256 * 1024, 'b'), 200));
        QNetworkAccessManager network;
        QByteArray taken;
        HttpExchange::Options options;
        // The chunks may come in any number and size, so they are joined before comparing.
        // Returning true asks for more. `taken` is captured by reference and must outlive the
        // exchange.
        options.sink = [&taken](const QByteArray& chunk) {
            taken += chunk;
            return true;
        };
        auto answer = CoroTest::await(
            HttpExchange::send(&network, QNetworkRequest(QUrl(server.url("/file"))), "GET", std::nullopt, options));
        QVERIFY(answer);
        QVERIFY(answer->isSuccess());
        // Bytes given to the sink are not collected a second time in the answer.
        QVERIFY(answer->body.isEmpty());
        QCOMPARE(taken, QByteArray(256 * 1024, 'b'));

        // A sink that returns false ends the exchange as a transport failure, although the peer
        // answers with 200.
        options.sink = [](const QByteArray&) { return false; };
        answer = CoroTest::await(
            HttpExchange::send(&network, QNetworkRequest(QUrl(server.url("/file"))), "GET", std::nullopt, options));
        QVERIFY(answer);
        QVERIFY(answer->transportFailed);
    }

    // Credentials follow a redirect only within their own origin; a request without any may go on.
    void credentialsNeverLeaveTheirOrigin_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("followed");
        QTest::addRow("Bearer token") << QByteArray("Authorization") << false;
        QTest::addRow("API key") << QByteArray("x-api-key") << false;
        QTest::addRow("no credentials") << QByteArray() << true;
    }
    void credentialsNeverLeaveTheirOrigin()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, followed);
        FakeHttpServer server;
        // A second server on the same machine is enough for a foreign origin, because the port
        // belongs to the origin as well as scheme and host.
        FakeHttpServer elsewhere;
        server.respond("GET", "/a",
                       FakeHttpServer::Response{302, {{"Location", elsewhere.url(QStringLiteral("/b")).toUtf8()}}, {}, 0});
        elsewhere.setDefault("GET", "/b", FakeHttpServer::text("there", 200));
        QNetworkRequest request(QUrl(server.url("/a")));
        if (!header.isEmpty())
            request.setRawHeader(header, "secret");
        QNetworkAccessManager network;
        const auto answer = CoroTest::await(HttpExchange::send(&network, request, "GET", std::nullopt));
        QVERIFY(answer);
        // Counting requests at the target proves that nothing reached it, with or without the
        // header. A redirect that is not followed must not read as a success either.
        QCOMPARE(elsewhere.requests().size(), followed ? 1 : 0);
        QCOMPARE(answer->isSuccess(), followed);
    }

    void managerGoneMeanwhile()
    {
        FakeHttpServer server;
        server.setDefault("GET", "/slow", FakeHttpServer::Response{200, {}, "late", 2000});
        // On the heap because the timer deletes it after 50 ms, while the answer is still
        // outstanding. The manager takes its replies with it, so send() must notice that its reply
        // is gone and finish with a failure instead of waiting forever.
        auto* network = new QNetworkAccessManager;
        QTimer::singleShot(50, network, [network] { delete network; });
        const auto answer = CoroTest::await(
            HttpExchange::send(network, QNetworkRequest(QUrl(server.url("/slow"))), "GET", std::nullopt));
        QVERIFY(answer);
        QVERIFY(answer->transportFailed);
    }

    void statusBesideTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status"); // -1: none
        QTest::addColumn<QString>("expected");
        // With no text the status stands alone, without the brackets it gets behind a text.
        QTest::addRow("empty body") << "" << 529 << "HTTP 529";
        QTest::addRow("body text") << "overloaded" << 529 << "overloaded (HTTP 529)";
        QTest::addRow("no status") << "x" << -1 << "x";
    }
    void statusBesideTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, expected);
        HttpExchange::Answer answer;
        // The row's -1 becomes an answer that is not HTTP, for which withStatus() must return the
        // text as it is, without "(HTTP -1)".
        answer.isHttp = status >= 0;
        answer.status = status;
        QCOMPARE(HttpExchange::withStatus(text, answer), expected);
    }

    void strictUtf8()
    {
        QCOMPARE(Text::strictUtf8("caf\xc3\xa9"), std::optional<QString>(QStringLiteral("café")));
        // Empty input is valid and gives an empty string, which callers must tell from the missing
        // value that marks bad bytes.
        QCOMPARE(Text::strictUtf8(""), std::optional<QString>(QString()));
        // 0xE9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes, and here the
        // other two are absent.
        QVERIFY(!Text::strictUtf8("caf\xe9"));
        QVERIFY(!Text::strictUtf8("\xc3")); // cut inside a character
        // Bytes that are not UTF-8 give a fixed text instead of a message with replacement
        // characters in it.
        QCOMPARE(HttpExchange::bodyText("caf\xe9"), QStringLiteral("Unknown error"));
    }
};

ORELO_TEST_MAIN(TestHttpExchange)
#include "tst_httpexchange.moc"
