/*
 * Checks what the service client puts on the wire and how it reports what comes back. A request
 * test makes a FakeHttpServer, directs the client at it with ServiceAt and sets the answer before
 * it awaits the call. Values are compared directly, while failures go through failureText, so the
 * exact wording shown to a user is covered too. The address comes from ORELO_SERVICE_URL, which is
 * shared by the whole process, so tests that set it by hand are sensitive to the order of their
 * steps.
 */
#include "ServiceTestSupport.h"
#include "TestMain.h"

#include "service/APIClient.h"
#include "service/Constants.h"

#include "platform/HttpExchange.h"

#include <QTcpServer>

using namespace ServiceTest;

namespace {

// Index of the first header with that name, -1 when absent.
qsizetype headerIndex(const FakeHttpServer::Request& request, const QByteArray& name)
{
    // Names are compared without regard to case, as HTTP treats them. The position is what the
    // order checks below need.
    for (qsizetype i = 0; i < request.headers.size(); ++i) {
        if (request.headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

class TestAPIClient : public QObject {
    Q_OBJECT
private slots:
    void constantsUseTheCompiledHostUnlessOverridden()
    {
        // Cleared first, so a value from the shell that runs the tests cannot hide the compiled
        // host. Setting the variable further down must change the addresses at once, so they may
        // not be cached from the first call.
        qunsetenv("ORELO_SERVICE_URL");
        QCOMPARE(Constants::API::baseURL(), QStringLiteral("https://orelo.tessary.com/api/v1"));
        QCOMPARE(Constants::API::authURL(),
                 QStringLiteral("https://orelo.tessary.com/plugin-auth?callback=orelo-manager://callback"));
        QCOMPARE(Constants::API::billingURL(), QStringLiteral("https://orelo.tessary.com/billing"));

        qputenv("ORELO_SERVICE_URL", "http://127.0.0.1:4567");
        QCOMPARE(Constants::API::baseURL(), QStringLiteral("http://127.0.0.1:4567/api/v1"));
        QCOMPARE(Constants::API::authURL(),
                 QStringLiteral("http://127.0.0.1:4567/plugin-auth?callback=orelo-manager://callback"));
        qunsetenv("ORELO_SERVICE_URL");

        QCOMPARE(Constants::Paths::tokenFile(), QDir::homePath() + QStringLiteral("/.orelo/token.json"));
        // Only the end is compared, because the folder above it depends on the system.
        QVERIFY(Constants::Paths::pluginDirectory().endsWith(QStringLiteral("/Workflow Integration Plugins/com.tessary.orelo")));
        QCOMPARE(Constants::App::version, QStringLiteral("1.0.0"));
        QCOMPARE(Constants::App::pluginVersion, QStringLiteral("0.1.0-beta"));
        QCOMPARE(Constants::App::minResolveVersion, QStringLiteral("18"));
    }

    void userRequestCarriesHeadersInOrder()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        // The space in the token shows that it goes into the header as it is, neither encoded nor
        // cut.
        const auto user = CoroTest::await(APIClient::getMe(QStringLiteral("tok en")));
        QVERIFY(user);
        QCOMPARE(*user, (UserInfo{"user-7", "Ada Lovelace", "ada@example.com", 42, "Pro", std::nullopt}));

        QCOMPARE(server.requests().size(), 1);
        const auto& r = server.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/api/v1/me"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("User-Agent"), QByteArray("Orelo-Manager/1.0.0"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok en"));
        // A missing header would give -1 and could pass as "earlier", so the order means something
        // only after the value checks above have shown that all three are there.
        const qsizetype type = headerIndex(r, "Content-Type");
        const qsizetype agent = headerIndex(r, "User-Agent");
        const qsizetype auth = headerIndex(r, "Authorization");
        QVERIFY2(type < agent && agent < auth, "headers out of order");
        QVERIFY(r.body.isEmpty());
    }

    // A request with a token never follows a redirect to another host or port: the token would
    // go along.
    void tokenNeverLeavesItsOrigin()
    {
        FakeHttpServer server;
        FakeHttpServer elsewhere;
        ServiceAt at(server);
        // Both servers run on this machine and differ in their port, which is enough to make them
        // different origins.
        server.respond("GET", "/api/v1/me",
                       FakeHttpServer::Response{302, {{"Location", elsewhere.url(QStringLiteral("/api/v1/me")).toUtf8()}}, {}, 0});
        // The second server would give a valid answer. Were the redirect followed, the call would
        // succeed, and the check for a failure below would catch it.
        elsewhere.setDefault("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        QVERIFY(failureText(APIClient::getMe(QStringLiteral("secret"))) != QStringLiteral("<no failure>"));
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // An answer beyond the bound is stopped, whether its length is announced or not, and never
    // read whole.
    void oversizedAnswersAreRefused_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<bool>("announced");
        QTest::addRow("account, length announced") << false << true;
        QTest::addRow("sign-in check, length not announced") << true << false;
    }
    void oversizedAnswersAreRefused()
    {
        QFETCH(bool, signIn);
        QFETCH(bool, announced);
        // Valid JSON, so a refusal can come only from its size. The text around the padding adds
        // 10 bytes, which puts the body just past the bound: 16777226 against 16777216.
        const QByteArray huge = "{\"pad\":\"" + QByteArray(HttpExchange::maximumAnswerBytes, 'x') + "\"}";
        FakeHttpServer server;
        ServiceAt at(server);
        server.setDefault("GET", "/api/v1/me", FakeHttpServer::text(huge, 200, "application/json"));
        UnframedPeer unframed("Content-Type: application/json\r\n", huge);
        // Must come after ServiceAt, since it replaces the address the client was directed to. The
        // fake server is then left unused for this row.
        if (!announced)
            qputenv("ORELO_SERVICE_URL", unframed.baseUrl().toUtf8());
        // The sign-in check and the account request are separate calls, and both have to keep the
        // bound and report it in the same words.
        const QString failure = signIn ? failureText(APIClient::validateToken(QStringLiteral("tok")))
                                       : failureText(APIClient::getMe(QStringLiteral("tok")));
        QCOMPARE(failure, QStringLiteral("Network error: The answer is larger than 16777216 bytes"));
    }

    void versionRequestHasNoAuthorization()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/version",
                       FakeHttpServer::json(QJsonObject{{"version", "0.2.0"},
                                                        {"download_url", "https://example.com/p.zip"},
                                                        {"release_notes", "Faster"}}));
        const auto info = CoroTest::await(APIClient::getVersion());
        QVERIFY(info);
        QCOMPARE(*info, (VersionInfo{"0.2.0", QString("https://example.com/p.zip"), QString("Faster")}));
        const auto& r = server.requests().first();
        QCOMPARE(r.path, QStringLiteral("/api/v1/version"));
        // -1 means the header is absent altogether, which a comparison with an empty value could
        // not tell from a header sent empty.
        QCOMPARE(headerIndex(r, "Authorization"), qsizetype(-1));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("User-Agent"), QByteArray("Orelo-Manager/1.0.0"));
        QVERIFY(headerIndex(r, "Content-Type") < headerIndex(r, "User-Agent"));
    }

    void versionOptionalFields_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("notes");
        QTest::addRow("both missing") << QByteArray(R"({"version":"1"})") << "<absent>" << "<absent>";
        // A null is read like a missing key here, unlike the required credits field in errorTexts,
        // where both are errors.
        QTest::addRow("both null") << QByteArray(R"({"version":"1","download_url":null,"release_notes":null})")
                                   << "<absent>" << "<absent>";
        QTest::addRow("extra keys") << QByteArray(R"({"version":"1","download_url":"u","extra":[1]})") << "u"
                                    << "<absent>";
    }
    void versionOptionalFields()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, download);
        QFETCH(QString, notes);
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/version", FakeHttpServer::text(body, 200, "application/json"));
        const auto info = CoroTest::await(APIClient::getVersion());
        QVERIFY(info);
        // text() turns an optional without a value into "<absent>", so it cannot be mixed up with
        // an empty string.
        QCOMPARE(text(info->downloadURL), download);
        QCOMPARE(text(info->releaseNotes), notes);
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // a trailing "*" means "starts with"
        // The body is passed on as it came; the JSON in it is not taken apart for its message.
        QTest::addRow("401 with body") << 401 << QByteArray("{\"error\": \"token revoked\"}")
                                       << "Server error 401: {\"error\": \"token revoked\"}";
        QTest::addRow("500 empty") << 500 << QByteArray() << "Server error 500: ";
        // The byte 0xff cannot occur in UTF-8, so the body cannot be shown and a fixed text takes
        // its place.
        QTest::addRow("not UTF-8") << 502 << QByteArray("\xff\xfe\xfd") << "Server error 502: Unknown error";
        // 204 counts as success, so the empty body gets as far as the JSON parser and fails there.
        // The rest of the message is left open by the "*".
        QTest::addRow("204 empty") << 204 << QByteArray() << "Failed to parse response: *";
        // A fraction is refused, not rounded to 1 or 2.
        QTest::addRow("credits fractional")
            << 200 << QByteArray(R"({"id":"u","name":"n","email":"e","credits":1.5,"plan":"p"})")
            << "Failed to parse response: credits: expected an integer";
        QTest::addRow("credits missing") << 200 << QByteArray(R"({"id":"u","name":"n","email":"e","plan":"p"})")
                                         << "Failed to parse response: credits: missing";
        QTest::addRow("credits null")
            << 200 << QByteArray(R"({"id":"u","name":"n","email":"e","credits":null,"plan":"p"})")
            << "Failed to parse response: credits: null";
        QTest::addRow("id a number") << 200
                                     << QByteArray(R"({"id":7,"name":"n","email":"e","credits":1,"plan":"p"})")
                                     << "Failed to parse response: id: expected a string";
    }
    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::text(body, status));
        const QString failure = failureText(APIClient::getMe(QStringLiteral("t")));
        // The "*" is only a mark in the table, so it is cut off before the comparison.
        if (expected.endsWith(QLatin1Char('*')))
            QVERIFY2(failure.startsWith(expected.chopped(1)), qPrintable(failure));
        else
            QCOMPARE(failure, expected);
    }

    void noServiceIsANetworkError()
    {
        quint16 port = 0;
        {
            // The system picks a free port for the listener, which closes at the end of this
            // block. The number is kept, so the requests below go to a port where nothing listens
            // any more.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        qputenv("ORELO_SERVICE_URL", "http://127.0.0.1:" + QByteArray::number(port));
        QVERIFY(failureText(APIClient::getMe(QStringLiteral("t"))).startsWith(QStringLiteral("Network error: ")));
        QVERIFY(failureText(APIClient::getVersion()).startsWith(QStringLiteral("Network error: ")));
        qunsetenv("ORELO_SERVICE_URL");
    }

    // The endpoint is appended as it is: no slash is added, and an address the parser refuses
    // sends nothing.
    void endpointIsPlainlyAppended()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        // The base address ends in "/api/v1", so "me" without a slash gives "/api/v1me". The fake
        // server answers that exact path.
        server.respond("GET", "/api/v1me", FakeHttpServer::text("ok"));
        const auto body = CoroTest::await(APIClient::request(QStringLiteral("me")));
        QVERIFY(body);
        QCOMPARE(*body, QByteArray("ok"));
        QCOMPARE(failureText(APIClient::request(QStringLiteral("/a b"))), QStringLiteral("Invalid URL"));
        // Still the one request from above: the address with a space was refused before anything
        // was sent.
        QCOMPARE(server.requests().size(), 1);
    }

    void requestSendsMethodAndBodyUnchanged()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        // 202 with no body shows that request() takes success codes other than 200 and hands back
        // the raw bytes without parsing them; getMe() fails on an empty body.
        server.respond("POST", "/api/v1/process", FakeHttpServer::text("", 202));
        const auto body = CoroTest::await(
            APIClient::request(QStringLiteral("/process"), QString("t"), QStringLiteral("POST"), QByteArray("{\"a\":1}")));
        // The first check is for a result at all, the second for its content: an empty answer is a
        // success, not a failure.
        QVERIFY(body);
        QVERIFY(body->isEmpty());
        QCOMPARE(server.requests().first().body, QByteArray("{\"a\":1}"));
        QCOMPARE(server.requests().first().header("Content-Type"), QByteArray("application/json"));
    }
};

ORELO_TEST_MAIN(TestAPIClient)

#include "tst_apiclient.moc"
