/*
 * Sends real HTTP requests with Qt's network client to a FakeHttpServer on the loopback address
 * and checks both ends: what the client receives and what the server recorded. Most slots register
 * answers by method and path, then await send, which copies the finished reply into an Answer. The
 * two slots about delayed answers use QNetworkReply directly, because they need control while a
 * request is still open. Each slot has its own server, so recorded requests and queued answers
 * never mix.
 */
#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "TestMain.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

namespace {

// Copy of what a test needs from a reply, valid after the reply is deleted. The status is 0 if no
// HTTP status arrived.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The text arguments are taken by value because the coroutine's frame must keep them across the
// wait; nam is only referenced and has to outlive the task.
QCoro::Task<Answer> send(QNetworkAccessManager& nam, QByteArray method, QString url, QByteArray body = {},
                         QList<QPair<QByteArray, QByteArray>> headers = {})
{
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // The frame owns the reply and deletes it when the coroutine ends. sendCustomRequest takes the
    // verb as data, so one helper serves GET, POST and DELETE.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, body));
    co_await qCoro(reply.get()).waitForFinished();
    Answer a;
    // An HTTP error status such as 500 also finishes the reply, so status and body are read
    // without looking at the error first.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.contentType = reply->rawHeader("Content-Type");
    a.error = reply->error();
    co_return a;
}

} // namespace

class TestFakeHttp : public QObject {
    Q_OBJECT
private slots:
    void roundTripRecordsEverything()
    {
        FakeHttpServer server;
        QVERIFY(server.isListening());
        QVERIFY(server.baseUrl().startsWith("http://127.0.0.1:"));
        // The braces hold status, headers, body and a delay, here none.
        server.respond(
            "POST", "/v1/messages",
            {201, {{"Content-Type", "application/json"}, {"X-Request-Id", "req-7"}}, R"({"ok":true})", 0});

        QNetworkAccessManager nam;
        // Raw bytes travel unchanged, including non-ASCII text and escaped quotes.
        const QByteArray body = "{\"model\":\"m\",\"text\":\"caf\xc3\xa9 \\\"quoted\\\"\"}";
        const auto answer = CoroTest::await(send(nam, "POST", server.url("/v1/messages?beta=1&x=a%20b"), body,
                                                 {{"Content-Type", "application/json"},
                                                  {"x-api-key", "sk-test"},
                                                  {"anthropic-version", "2023-06-01"}}));
        QVERIFY(answer);
        QCOMPARE(answer->status, 201);
        QCOMPARE(answer->body, R"({"ok":true})");
        QCOMPARE(answer->contentType, "application/json");

        QCOMPARE(server.requests().size(), 1);
        const auto& r = server.requests().first();
        QCOMPARE(r.method, "POST");
        QCOMPARE(r.path, "/v1/messages");
        QCOMPARE(r.query.queryItemValue("beta"), "1");
        // The parsed query decodes %20 to a space when asked to, while rawQuery below keeps the
        // text as it was sent.
        QCOMPARE(r.query.queryItemValue("x", QUrl::FullyDecoded), "a b");
        QCOMPARE(r.rawQuery, "beta=1&x=a%20b");
        QCOMPARE(r.body, body);
        QCOMPARE(r.json().object().value("model").toString(), "m");
        // Looked up in another case than it was sent in, since HTTP header names are
        // case-insensitive.
        QCOMPARE(r.header("X-API-KEY"), "sk-test");
        QCOMPARE(r.header("anthropic-version"), "2023-06-01");
        // Headers keep the order the client sent them in.
        qsizetype key = -1, version = -1;
        // The client adds headers of its own, so only the relative order is checked. A missing
        // header leaves -1 and fails the check after the loop.
        for (qsizetype i = 0; i < r.headers.size(); ++i) {
            if (r.headers[i].first.compare("x-api-key", Qt::CaseInsensitive) == 0)
                key = i;
            if (r.headers[i].first.compare("anthropic-version", Qt::CaseInsensitive) == 0)
                version = i;
        }
        QVERIFY(key >= 0 && version > key);
    }

    void queueThenDefaultThenFallback()
    {
        FakeHttpServer server;
        // Queued answers are used up in the order they were added; from the third request on, the
        // default answers.
        server.respond("GET", "/api/me", FakeHttpServer::text("first", 500));
        server.respond("GET", "/api/me", FakeHttpServer::text("second", 200));
        server.setDefault("GET", "/api/me", FakeHttpServer::json(QJsonObject{{"name", "Ada"}}));

        QNetworkAccessManager nam;
        QList<Answer> answers;
        // Each request is awaited before the next is sent; in parallel, their order of arrival
        // would not be certain.
        for (int i = 0; i < 4; ++i)
            answers.append(*CoroTest::await(send(nam, "GET", server.url("/api/me"))));
        const auto other = CoroTest::await(send(nam, "POST", server.url("/api/me")));
        const auto unknown = CoroTest::await(send(nam, "GET", server.url("/nowhere")));

        QCOMPARE(answers[0].status, 500);
        QCOMPARE(answers[0].body, "first");
        QCOMPARE(answers[1].body, "second");
        QCOMPARE(answers[2].body, R"({"name":"Ada"})");
        QCOMPARE(answers[3].body, R"({"name":"Ada"})");
        QCOMPARE(other->status, 404); // routes are per method
        QCOMPARE(unknown->status, 404);
        // Counts the four GETs only. The total of 6 adds the POST and the unknown path, so
        // requests answered with 404 are recorded too.
        QCOMPARE(server.requestsTo("GET", "/api/me").size(), 4);
        QCOMPARE(server.requests().size(), 6);
    }

    void largeBody()
    {
        FakeHttpServer server;
        server.respond("POST", "/upload", FakeHttpServer::text("ok"));
        QByteArray big(3 * 1024 * 1024, 'a');
        // Breaks up the uniform filling so that a lost or misplaced chunk shows. Byte 0 becomes 0,
        // byte 997 becomes 244 (997 - 3 * 251), so the body also holds zero and non-ASCII bytes.
        for (qsizetype i = 0; i < big.size(); i += 997)
            big[i] = char(i % 251);
        QNetworkAccessManager nam;
        const auto answer = CoroTest::await(
            send(nam, "POST", server.url("/upload"), big, {{"Content-Type", "application/octet-stream"}}));
        QCOMPARE(answer->body, "ok");
        QCOMPARE(server.requests().first().body, big);
    }

    void unusualStatusAndEmptyBody()
    {
        FakeHttpServer server;
        // 529 is not a registered status code; number and body must still arrive as given.
        server.respond("POST", "/busy", FakeHttpServer::text("overloaded", 529));
        // A 204 answer has no body by definition, so the client must finish without waiting for
        // one.
        server.respond("DELETE", "/gone", {204, {}, {}, 0});
        QNetworkAccessManager nam;
        const auto busy = CoroTest::await(send(nam, "POST", server.url("/busy"), "x"));
        QCOMPARE(busy->status, 529);
        QCOMPARE(busy->body, "overloaded");
        const auto gone = CoroTest::await(send(nam, "DELETE", server.url("/gone")));
        QCOMPARE(gone->status, 204);
        QVERIFY(gone->body.isEmpty());
    }

    void delayedAnswerDoesNotBlockOthers()
    {
        FakeHttpServer server;
        server.respond("GET", "/slow", {200, {}, "slow", 300});
        server.respond("GET", "/fast", FakeHttpServer::text("fast"));
        QNetworkAccessManager nam;
        QStringList order;
        // Created before the request is sent, so the signal cannot be missed.
        QSignalSpy received(&server, &FakeHttpServer::requestReceived);
        const auto track = [&](QNetworkReply* reply) {
            // The reply is also the context object, so the connection ends with it. deleteLater is
            // needed because the reply is still emitting its signal here.
            connect(reply, &QNetworkReply::finished, reply, [&order, reply] {
                order.append(QString::fromUtf8(reply->readAll()));
                reply->deleteLater();
            });
        };
        track(nam.get(QNetworkRequest(QUrl(server.url("/slow")))));
        // The slow request is in before the fast one is sent.
        QVERIFY(received.wait(10000));
        track(nam.get(QNetworkRequest(QUrl(server.url("/fast")))));
        // Keeps the event loop running until both replies are in; the order list is complete only
        // then.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
        QCOMPARE(order, (QStringList{"fast", "slow"}));
    }

    void clientGoneBeforeDelayedAnswer()
    {
        FakeHttpServer server;
        server.respond("GET", "/slow", {200, {}, "slow", 200});
        QSignalSpy received(&server, &FakeHttpServer::requestReceived);
        QSignalSpy answered(&server, &FakeHttpServer::requestAnswered);
        {
            // The manager lives in this inner block so that the client is gone entirely before the
            // delayed answer is due.
            QNetworkAccessManager nam;
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.url("/slow"))));
            QVERIFY(received.wait(10000));
            reply->abort();
            delete reply;
        }
        // The answer is dropped on the closed socket; the server goes on serving.
        QVERIFY(answered.wait(10000));
        // The second signal argument tells whether the answer was delivered; here there was no
        // client left to take it.
        QCOMPARE(answered.first().at(1).toBool(), false);
        QNetworkAccessManager nam;
        // No route is registered for this path, so a 404 is the sign that the server still
        // answers.
        const auto after = CoroTest::await(send(nam, "GET", server.url("/other")));
        QCOMPARE(after->status, 404);
    }
};

ORELO_TEST_MAIN(TestFakeHttp)
#include "tst_fakehttp.moc"
