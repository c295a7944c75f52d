// The service's contract and its security, over real HTTP against the real program.

#include "HttpClient.h"
#include "ServiceAccounts.h"
#include "ServiceProcess.h"
#include "TestMain.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace ServiceAccounts;

namespace {

// A body that is not a JSON object gives an empty object here, so a later value() lookup is
// undefined and the caller's comparison fails, with no crash on a bad answer.
QJsonObject jsonOf(const HttpClient::Answer& answer)
{
    return QJsonDocument::fromJson(answer.body).object();
}

// Used as the failure message of a check. The status is filled in first and the body last, so a
// percent marker inside the body is not taken for a placeholder; the cut at 300 characters keeps a
// whole HTML page out of the test log.
QString describe(const HttpClient::Answer& answer)
{
    return QStringLiteral("%1 %2").arg(answer.status).arg(answer.text().left(300));
}

// A connection of the test's own (named `name`) to the database the service uses.
QSqlDatabase serviceDatabase(const ServiceProcess& service, const QString& name)
{
    // An address means the service runs on PostgreSQL, no address means SQLite. The connection is
    // returned unopened: the caller opens it, closes it and removes it by name once its
    // QSqlDatabase and QSqlQuery objects are gone.
    if (const auto address = service.databaseAddress()) {
        const QUrl url(*address);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        // The URL's path starts with a slash, which is not part of the database name: "/test"
        // becomes "test".
        db.setDatabaseName(url.path().mid(1));
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(service.sqliteFile());
    return db;
}

} // namespace

// Each test plays a browser or the application with HttpClient objects, each with cookies of its
// own, and judges the service by status, headers, body and what it left on disk. Tests that need
// no special options share m_service, started once and stopped at the end; those that set limits,
// restart or break the service start one of their own. Accounts on m_service outlive the test that
// made them, so a new test there needs an e-mail address no other test uses, or must accept that
// the account exists.
class TestServiceContract : public QObject {
    Q_OBJECT

    ServiceProcess m_service;
    // Several tests create an account without naming a password and then sign in with this one, so
    // it has to stay equal to the default that createAccount uses.
    const QString m_password = QStringLiteral("correct horse battery");

private slots:
    void initTestCase()
    {
        // Most tests make an account of their own on this one process, all from this address.
        START_SERVICE(m_service, {{QStringLiteral("--plugin-version"), QStringLiteral("0.2.0"),
                                   QStringLiteral("--release-notes"), QStringLiteral("Faster sign-in"),
                                   QStringLiteral("--accounts-per-address"), QStringLiteral("1000")},
                                  {}});
    }

    void signInPageTakesOnlyTheAppCallback_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addRow("the application's callback") << "?callback=orelo-manager://callback" << 200;
        // Decodes to the same text as the row before, so the comparison must be made on the
        // decoded value.
        QTest::addRow("the callback, percent-encoded") << "?callback=orelo-manager%3A%2F%2Fcallback" << 200;
        QTest::addRow("no callback: plain browser sign-in") << "" << 200;
        QTest::addRow("another site") << "?callback=https://evil.example/steal" << 400;
        QTest::addRow("another scheme's callback") << "?callback=javascript:alert(1)" << 400;
        QTest::addRow("the callback with a path") << "?callback=orelo-manager://callback/extra" << 400;
        // One letter more than the real callback: a check of the beginning alone would let this
        // through.
        QTest::addRow("a longer host") << "?callback=orelo-manager://callbackx" << 400;
        // An empty callback is not the same as none: leaving it out means a plain browser sign-in
        // and gives 200, sending it empty gives 400.
        QTest::addRow("empty callback") << "?callback=" << 400;
    }
    void signInPageTakesOnlyTheAppCallback()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        HttpClient browser;
        const auto page = browser.get(m_service.url(QStringLiteral("/plugin-auth") + query));
        QCOMPARE(page.status, status);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        // Ties the form to the status in both directions: a page answered with 200 must have one,
        // a refusal must not offer a form that could still be filled in.
        QCOMPARE(page.body.contains("<form"), status == 200);
        // The refused callback must not be repeated on the error page. The other rows do not
        // contain this text, so the check has force in the "another site" row.
        QVERIFY(!page.body.contains("evil.example"));
    }

    // The application's one-time value for the sign-in it started comes back beside the token;
    // a damaged one is refused, and a sign-in without one (older programs) goes on as before.
    void signInReturnsTheApplicationsState_data()
    {
        // The accepted length runs from 16 to 128 characters; the rows test both ends and one step
        // past each, 15 and 129. The column "returned" is what must come back, empty where nothing
        // was sent or the page is refused.
        QTest::addColumn<QString>("stateQuery");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("returned");
        // Twenty characters, well inside the length limits, with a letter of each case, a digit, a
        // dash and an underscore.
        const QString state = QStringLiteral("Xq7_p-2LmN9rTz4wYb8K");
        QTest::addRow("no state") << QString() << 200 << QString();
        QTest::addRow("a state") << "&state=" + state << 200 << state;
        QTest::addRow("the shortest") << "&state=" + QString(16, 'a') << 200 << QString(16, 'a');
        QTest::addRow("the longest") << "&state=" + QString(128, '_') << 200 << QString(128, '_');
        QTest::addRow("too short") << "&state=" + QString(15, 'a') << 400 << QString();
        QTest::addRow("too long") << "&state=" + QString(129, 'a') << 400 << QString();
        QTest::addRow("empty") << QStringLiteral("&state=") << 400 << QString();
        // Decodes to sixteen letters followed by "&token=x". The length is fine, so it is the
        // characters that get it refused; put into the callback as it stands, it would add a
        // second token parameter.
        QTest::addRow("a character outside its set") << QStringLiteral("&state=abcdefghijklmnop%26token%3Dx") << 400
                                                    << QString();
        // Seventeen characters once decoded, so the length is in range and the blank alone is the
        // reason for the refusal.
        QTest::addRow("a blank") << QStringLiteral("&state=abcdefgh%20ijklmnop") << 400 << QString();
    }
    void signInReturnsTheApplicationsState()
    {
        QFETCH(QString, stateQuery);
        QFETCH(int, status);
        QFETCH(QString, returned);
        const QString email = QStringLiteral("state%1@example.com").arg(QTest::currentDataTag()).remove(' ');
        QVERIFY(!createAccount(m_service, email).isEmpty());
        HttpClient browser;
        const QString page = callbackPage + stateQuery;
        // The page itself refuses a damaged state, so for the rows that expect 400 the test ends
        // here and no form is ever posted.
        QCOMPARE(browser.get(m_service.url(page)).status, status);
        if (status != 200)
            return;
        // A failed attempt keeps the state in the form; the next one returns it.
        const auto wrong = submit(browser, m_service, "sign-in", email, "not the password", {}, page);
        QCOMPARE(wrong.answer.status, 401);
        // In the row without a state "returned" is empty, so the same line then demands that the
        // form carries no value.
        QCOMPARE(HttpClient::hiddenField(wrong.answer.body, "state"), returned);
        const auto signedIn = submit(browser, m_service, "sign-in", email, m_password, {}, page);
        QCOMPARE(signedIn.answer.status, 303);
        QVERIFY(!signedIn.token.isEmpty());
        QCOMPARE(signedIn.state, returned);
        const QByteArray location = signedIn.answer.header("Location");
        // A program that sent no state gets a Location without the parameter at all, not one with
        // an empty value.
        QCOMPARE(location.contains("state="), !returned.isEmpty());
    }

    // The page is opened properly and the form then posted by hand with a different state. The
    // form token, cookie, password and Origin are all good and the account exists, so the state is
    // the one thing left to refuse: a check made when the page is shown is not enough, since the
    // posted field can hold anything.
    void postedStateIsCheckedToo()
    {
        QVERIFY(!createAccount(m_service, "posted-state@example.com").isEmpty());
        HttpClient browser;
        // Fetched for two things the post needs: the form's cookie, kept by the browser object,
        // and the matching hidden token in the page.
        const auto form = browser.get(m_service.url(callbackPage));
        const auto answer = browser.postForm(m_service.url(QStringLiteral("/plugin-auth")),
                                             {{"callback", "orelo-manager://callback"},
                                              {"state", "short&token=x"},
                                              {"csrf", HttpClient::hiddenField(form.body, "csrf")},
                                              {"email", "posted-state@example.com"},
                                              {"password", m_password},
                                              {"action", "sign-in"}},
                                             {{"Origin", m_service.url().toLatin1()}});
        QCOMPARE(answer.status, 400);
        // Without a Location the browser is not sent on to the application, so no token leaves
        // with the refused state.
        QVERIFY(answer.header("Location").isEmpty());
    }

    // Enter in the form presses its first button, which the service reads by the Name field:
    // filled, a new account; empty, a sign-in. The buttons themselves say what they do.
    void enterInTheSignInForm_data()
    {
        // The account "enter-old" exists before each row and "enter-new" does not. "created" tells
        // whose name to expect afterwards: the one typed into the form, or the one the old account
        // already had.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("created");
        QTest::addRow("Enter with a name: a new account") << "enter" << "enter-new@example.com" << "Nia Oduya" << 303 << true;
        QTest::addRow("Enter without a name: a sign-in") << "enter" << "enter-old@example.com" << "" << 303 << false;
        QTest::addRow("Enter with a name, address taken") << "enter" << "enter-old@example.com" << "Nia" << 409 << false;
        // The pressed button wins over the Name field: this is a sign-in, and the typed "Nia" must
        // not replace the stored name.
        QTest::addRow("Sign In with a name: a sign-in") << "sign-in" << "enter-old@example.com" << "Nia" << 303 << false;
    }
    void enterInTheSignInForm()
    {
        QFETCH(QString, action);
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(bool, created);
        // A process for each row, because the rows reuse the same two addresses: on a shared one
        // the second row could not create "enter-old" again.
        ServiceProcess service;
        START_SERVICE(service);
        QVERIFY(!createAccount(service, "enter-old@example.com", m_password, "Old Hand").isEmpty());
        HttpClient browser;
        const QByteArray page = browser.get(service.url(callbackPage)).body;
        const qsizetype enter = page.indexOf("value=\"enter\"");
        // Browsers press the first submit button of a form on Enter, so the hidden one must come
        // before both visible ones. indexOf gives -1 for a button that is missing, which fails
        // these comparisons as well.
        QVERIFY(enter > 0 && enter < page.indexOf("id=\"sign-in-button\"") && enter < page.indexOf("id=\"create-button\""));
        const auto answer = submit(browser, service, action, email, m_password, name);
        QCOMPARE(answer.answer.status, status);
        // A token comes with the redirect and with nothing else: 303 must carry one, 409 must not.
        QCOMPARE(answer.token.isEmpty(), status != 303);
        if (status != 303)
            return;
        HttpClient app;
        const auto me = QJsonDocument::fromJson(app.get(service.url("/api/v1/me"), bearer(answer.token)).body).object();
        QCOMPARE(me.value("email").toString(), email);
        // In the two sign-in rows that get this far the name must still be the stored one, even
        // where the form carried another.
        QCOMPARE(me.value("name").toString(), created ? name : QStringLiteral("Old Hand"));
    }

    // The form's token and cookie are good and the callback alone is wrong, so the 400 is for the
    // callback. The closing createAccount is the proof that nothing was stored: a taken address
    // would be answered with 409 and give no token.
    void postedCallbackIsCheckedToo()
    {
        HttpClient browser;
        const auto form = browser.get(m_service.url(callbackPage));
        const auto answer = browser.postForm(m_service.url(QStringLiteral("/plugin-auth")),
                                             {{"callback", "https://evil.example/"},
                                              {"csrf", HttpClient::hiddenField(form.body, "csrf")},
                                              {"email", "mallory@example.com"},
                                              {"password", m_password},
                                              {"action", "create"}});
        QCOMPARE(answer.status, 400);
        QVERIFY(answer.header("Location").isEmpty());
        // Nothing was created either.
        QVERIFY(createAccount(m_service, "mallory@example.com").size() > 0);
    }

    void createAccountThenSignIn()
    {
        HttpClient browser;
        // The address is typed in mixed case on purpose; the record read below must show it in
        // lower case, and the later sign-in uses the lower-case form.
        const auto created = submit(browser, m_service, "create", "Ada@Example.com", m_password, "Ada Lovelace");
        QCOMPARE(created.answer.status, 303);
        QVERIFY(QString::fromLatin1(created.answer.header("Location")).startsWith("orelo-manager://callback?token="));
        // The prefix and the 43 characters after it need no escaping in a URL. Other tests rely on
        // this shape: one searches the billing page for it, another cuts off the six characters of
        // the prefix.
        QVERIFY2(QRegularExpression("^orelo_[A-Za-z0-9_-]{43}$").match(created.token).hasMatch(), qPrintable(created.token));
        const QByteArray session = created.answer.header("Set-Cookie");
        QVERIFY(session.contains("orelo_session="));
        QVERIFY(session.contains("HttpOnly"));
        // HttpOnly keeps the session cookie from scripts in the page, and SameSite=Lax has
        // browsers leave it out of posts made by other sites.
        QVERIFY(session.contains("SameSite=Lax"));

        HttpClient api;
        const auto me = api.get(m_service.url("/api/v1/me"), bearer(created.token));
        QCOMPARE(me.status, 200);
        const QJsonObject user = jsonOf(me);
        QCOMPARE(user.value("email").toString(), QStringLiteral("ada@example.com"));
        QCOMPARE(user.value("name").toString(), QStringLiteral("Ada Lovelace"));
        // The credits a new account starts with when --initial-credits is not given, as on this
        // process.
        QCOMPARE(user.value("credits").toInteger(), 10);
        QCOMPARE(user.value("plan").toString(), QStringLiteral("Free"));
        QVERIFY(!user.value("id").toString().isEmpty());

        // A client without the first one's cookies, so that the sign-in rests on the password and
        // not on a session that is already open.
        HttpClient again;
        const auto signedIn = submit(again, m_service, "sign-in", "ada@example.com", m_password);
        QCOMPARE(signedIn.answer.status, 303);
        QVERIFY(!signedIn.token.isEmpty());
        QVERIFY(signedIn.token != created.token);
        // A second sign-in must not end the first: both tokens work side by side, and the next
        // line shows that they lead to the same user.
        QCOMPARE(api.get(m_service.url("/api/v1/me"), bearer(created.token)).status, 200);
        QCOMPARE(jsonOf(api.get(m_service.url("/api/v1/me"), bearer(signedIn.token))).value("id"), user.value("id"));

        HttpClient third;
        // A different password is used here, so the 409 shows that creating does not turn into a
        // sign-in and does not replace the password.
        const auto duplicate = submit(third, m_service, "create", "ada@example.com", "another password");
        QCOMPARE(duplicate.answer.status, 409);
        QVERIFY(duplicate.token.isEmpty());
    }

    // These forms are faulty in themselves, so they get 400 whatever is stored; 401 is kept for a
    // well-formed sign-in with the wrong password.
    void badSignInForms_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addRow("no e-mail address") << "create" << "" << m_password << 400;
        QTest::addRow("not an e-mail address") << "create" << "ada" << m_password << 400;
        QTest::addRow("markup in the address") << "create" << "<b>@x.y" << m_password << 400;
        // Seven characters, which is too few for a new password.
        QTest::addRow("short password") << "create" << "short@example.com" << "seven77" << 400;
        QTest::addRow("no password") << "sign-in" << "x@example.com" << "" << 400;
        QTest::addRow("unknown action") << "delete" << "x@example.com" << m_password << 400;
    }
    void badSignInForms()
    {
        QFETCH(QString, action);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        HttpClient browser;
        const auto result = submit(browser, m_service, action, email, password);
        QCOMPARE(result.answer.status, status);
        QVERIFY(result.token.isEmpty());
        // The answer is a page that shows the message to the person at the form, not a bare
        // status.
        QVERIFY(result.answer.body.contains("class=\"error\""));
    }

    // Each row takes away or spoils one of the things that prove the post came from the service's
    // own page: the token in the form, the cookie that goes with it, or the Origin header.
    void signInFormFromAnotherSiteIsRefused_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("withCookie");
        QTest::addColumn<QByteArray>("origin");
        QTest::addRow("no form token") << false << true << QByteArray();
        QTest::addRow("no form cookie") << true << false << QByteArray();
        QTest::addRow("another origin") << true << true << QByteArray("https://evil.example");
        // Browsers send the word "null" as the Origin where the sender's origin is opaque, a
        // sandboxed frame for instance. It must count as another site and not as a missing header.
        QTest::addRow("opaque origin") << true << true << QByteArray("null");
    }
    void signInFormFromAnotherSiteIsRefused()
    {
        QFETCH(bool, withToken);
        QFETCH(bool, withCookie);
        QFETCH(QByteArray, origin);
        // The result is left unchecked because the rows share the process: from the second row on
        // the address is taken, and the account from the first row serves.
        createAccount(m_service, "victim@example.com");
        HttpClient browser;
        const auto form = browser.get(m_service.url(callbackPage));
        // Cleared after the page was read, so the form still has its token while the cookie that
        // must match it is gone.
        if (!withCookie)
            browser.cookies().clear();
        HttpClient::Headers headers;
        // The first two rows send no Origin, so the token or the cookie must be what fails. A
        // missing Origin alone is accepted: wrongPasswordsSentSideBySideAreEachCounted posts
        // without one and its forms are processed.
        if (!origin.isEmpty())
            headers.append(qMakePair(QByteArray("Origin"), origin));
        const auto answer = browser.postForm(m_service.url("/plugin-auth"),
                                             {{"callback", "orelo-manager://callback"},
                                              {"csrf", withToken ? HttpClient::hiddenField(form.body, "csrf") : QString()},
                                              {"email", "victim@example.com"},
                                              {"password", m_password},
                                              {"action", "sign-in"}},
                                             headers);
        // The e-mail address and the password are right, so nothing but the form check stands
        // between this post and a token.
        QCOMPARE(answer.status, 403);
        QVERIFY(answer.header("Location").isEmpty());
    }

    void wrongPasswordIsLimited()
    {
        ServiceProcess service;
        // Three failures are allowed: attempts one to three are answered 401 and the fourth 429.
        START_SERVICE(service, {{"--sign-in-attempts", "3"}, {}});
        QVERIFY(!createAccount(service, "grace@example.com").isEmpty());
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // A new client for each attempt, so the count cannot hang on a cookie that a browser
            // could throw away.
            HttpClient browser;
            const auto wrong = submit(browser, service, "sign-in", "grace@example.com", "not the password");
            QCOMPARE(wrong.answer.status, 401);
            QVERIFY(wrong.answer.body.contains("Wrong e-mail address or password."));
        }
        HttpClient browser;
        const auto blocked = submit(browser, service, "sign-in", "grace@example.com", "not the password");
        QCOMPARE(blocked.answer.status, 429);
        // Tells the client how long to wait before it tries again.
        QVERIFY(!blocked.answer.header("Retry-After").isEmpty());
        // The right password waits too: guessing on cannot tell a hit from a miss.
        const auto right = submit(browser, service, "sign-in", "grace@example.com", m_password);
        QCOMPARE(right.answer.status, 429);
        QVERIFY(right.token.isEmpty());
        // An unknown address is answered exactly like a wrong password.
        ServiceProcess fresh;
        // A second process without any failures counted. Its answer for an address without an
        // account has the same status and the same sentence as above, so the page does not tell
        // whether an account exists.
        START_SERVICE(fresh);
        HttpClient other;
        const auto unknown = submit(other, fresh, "sign-in", "nobody@example.com", m_password);
        QCOMPARE(unknown.answer.status, 401);
        QVERIFY(unknown.answer.body.contains("Wrong e-mail address or password."));
    }

    // Eight wrong guesses go out together against a bound of three. If an attempt were counted
    // only once its hash is done, all eight would pass the check while the count is still zero; an
    // attempt has to take its place before the slow work starts.
    void wrongPasswordsSentSideBySideAreEachCounted()
    {
        // Slow hashes keep every attempt in flight at once.
        ServiceProcess service;
        START_SERVICE(service, {{"--sign-in-attempts", "3", "--pbkdf2-iterations", "50000"}, {}});
        QVERIFY(!createAccount(service, "linus@example.com").isEmpty());
        HttpClient browser;
        const auto form = browser.get(service.url(callbackPage));
        // Built by hand because the eight posts must leave without waiting for one another. The
        // form token is percent-encoded, since a character such as "+" would otherwise be decoded
        // into something else.
        const QByteArray body = "csrf=" + QUrl::toPercentEncoding(HttpClient::hiddenField(form.body, "csrf"))
            + "&email=linus%40example.com&password=wrong+guess&action=sign-in";
        // Its requests run in parallel from this thread's event loop. It has a cookie jar of its
        // own, which is empty, so each request is given the form cookie by hand below; one form
        // serves all eight posts.
        QNetworkAccessManager network;
        QList<QNetworkReply*> replies;
        for (int i = 0; i < 8; ++i) {
            QNetworkRequest request{QUrl(service.url("/plugin-auth"))};
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            request.setRawHeader("Cookie", "orelo_form=" + browser.cookies().value("orelo_form"));
            // Redirects are not followed, so a reply shows the status of the post itself.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            replies.append(network.post(request, body));
        }
        // The waiting runs the event loop, and without that the requests would make no progress.
        // The long limit is for the slow hashes, above all in instrumented builds.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply* r) { return r->isFinished(); }),
                                 120000);
        int wrong = 0;
        int limited = 0;
        for (QNetworkReply* reply : replies) {
            // A request that failed without an answer has no status and reads as 0. It then counts
            // as neither, and the totals of 3 and 5 do not come out.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The comparison adds one when it is true and nothing when it is false.
            wrong += status == 401;
            limited += status == 429;
            reply->deleteLater();
        }
        QCOMPARE(wrong, 3);
        QCOMPARE(limited, 5);
    }

    // Wrong passwords hold back the e-mail address they were tried on, not everyone at the same
    // address (an office, a proxy): the address has a far larger bound of its own. A forwarded
    // address names the client only when a trusted proxy sent it.
    void signInLimitsPerAddress_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("wrongEmails");
        QTest::addColumn<QByteArray>("wrongForwardedFor");
        QTest::addColumn<QByteArray>("lastForwardedFor");
        QTest::addColumn<int>("lastStatus");
        // Both bounds are three: for one account from one client, and for one client over all
        // accounts. Three failures on three different accounts use up the second without touching
        // the first.
        const QStringList perAddress{"--sign-in-attempts", "3", "--sign-in-attempts-per-address", "3"};
        // A list with a single address and a range, parted by a comma and a blank. The range holds
        // the test's own connection, so the service treats the test as a trusted proxy.
        const QStringList trusted = perAddress + QStringList{"--trusted-proxy", "10.9.9.9, 127.0.0.0/8"};
        // The three failures on "a" use up that account's bound; "d" has none, and the bound for
        // the whole address is left at its much larger default, so "d" gets in.
        QTest::newRow("another account from the same address")
            << QStringList{"--sign-in-attempts", "3"} << QStringList{"a", "a", "a"} << QByteArray() << QByteArray() << 303;
        // One failure on each of three accounts: no account is near its bound, but the address has
        // reached its three, and "d" is refused.
        QTest::newRow("the address's own bound") << perAddress << QStringList{"a", "b", "c"} << QByteArray() << QByteArray()
                                                 << 429;
        // No proxy is trusted here, so the header is ignored. Both values stand for the same
        // connection, and a client cannot get a new count by writing another address.
        QTest::newRow("forwarded address from anyone") << perAddress << QStringList{"a", "b", "c"} << QByteArray("10.0.0.1")
                                                       << QByteArray("10.0.0.2") << 429;
        // The same header from a trusted proxy is believed: the failures belong to the first
        // client, and the second begins at zero.
        QTest::newRow("another client of a trusted proxy") << trusted << QStringList{"a", "b", "c"} << QByteArray("10.0.0.1")
                                                           << QByteArray("10.0.0.2") << 303;
        QTest::newRow("the same client of a trusted proxy") << trusted << QStringList{"a", "b", "c"}
                                                            << QByteArray("10.0.0.1") << QByteArray("10.0.0.1") << 429;
        // The last entry is what the trusted proxy added, and it is the same in both requests. The
        // entries before it differ but come from the client, so they do not make it another
        // client.
        QTest::newRow("what the client wrote before the proxy is not believed")
            << trusted << QStringList{"a", "b", "c"} << QByteArray("10.0.0.7, 10.0.0.1")
            << QByteArray("10.0.0.8, 10.0.0.1") << 429;
        // Here the last entry is itself a trusted proxy, so the reading goes one step further
        // left. It finds two different clients there, and the second one gets in.
        QTest::newRow("through two trusted proxies") << trusted << QStringList{"a", "b", "c"}
                                                     << QByteArray("10.0.0.1, 10.9.9.9") << QByteArray("10.0.0.2, 10.9.9.9")
                                                     << 303;
        // Wrong passwords for one account from one client hold back that client, not the owner.
        const QStringList ownAccount = QStringList{"--sign-in-attempts", "3", "--trusted-proxy", "127.0.0.0/8"};
        // All three failures are on "d" itself, yet its owner signs in from another client: the
        // bound is kept for the pair of account and client, not for the account as a whole.
        QTest::newRow("the account's owner elsewhere") << ownAccount << QStringList{"d", "d", "d"} << QByteArray("10.0.0.1")
                                                       << QByteArray("10.0.0.2") << 303;
        QTest::newRow("the account from the failing client") << ownAccount << QStringList{"d", "d", "d"}
                                                             << QByteArray("10.0.0.1") << QByteArray("10.0.0.1") << 429;
        // The two addresses differ only in their last group and share their first 64 bits. They
        // are counted as one client, since a single machine can usually pick any address in such a
        // block.
        QTest::newRow("the account from the failing client's /64")
            << ownAccount << QStringList{"d", "d", "d"} << QByteArray("2001:db8::1") << QByteArray("2001:db8::2") << 429;
    }

    void signInLimitsPerAddress()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, wrongEmails);
        QFETCH(QByteArray, wrongForwardedFor);
        QFETCH(QByteArray, lastForwardedFor);
        QFETCH(int, lastStatus);
        ServiceProcess service;
        START_SERVICE(service, {arguments, {}});
        // All four accounts are made without a forwarded address, so from the test's own. In the
        // rows with a trusted proxy the forwarded clients are therefore new to "d", with no
        // earlier sign-in that could open the way for them.
        for (const char* who : {"a", "b", "c", "d"})
            QVERIFY(!createAccount(service, QString::fromLatin1(who) + "@example.com").isEmpty());
        // An empty value means no header at all, which is not the same request as a header with
        // nothing in it.
        const auto forwarded = [](const QByteArray& value) {
            return value.isEmpty() ? HttpClient::Headers{} : HttpClient::Headers{{"X-Forwarded-For", value}};
        };
        for (const QString& who : wrongEmails) {
            HttpClient browser;
            const auto wrong = submit(browser, service, "sign-in", who + "@example.com", "not the password", {}, callbackPage,
                                      forwarded(wrongForwardedFor));
            // Each of the three must still be judged as a password. A 429 here would mean that a
            // bound was reached too early, and the last sign-in would prove nothing.
            QCOMPARE(wrong.answer.status, 401);
        }
        HttpClient browser;
        // The last attempt is the one measured. Its password is right, so its status shows whether
        // this client is held back and says nothing about the password.
        const auto last = submit(browser, service, "sign-in", "d@example.com", m_password, {}, callbackPage,
                                 forwarded(lastForwardedFor));
        QCOMPARE(last.answer.status, lastStatus);
        QCOMPARE(last.token.isEmpty(), lastStatus != 303);
    }

    // Wrong passwords for one account spread over many client addresses are held back too, past
    // the account's own bound, while the places its owner signed in from before are not: the
    // owner is not locked out.
    void guessesFromManyAddressesAreHeldBack()
    {
        ServiceProcess service;
        // The bound under test is the one for the whole account, over all clients together: twenty
        // failures.
        START_SERVICE(service, {{"--trusted-proxy", "127.0.0.0/8", "--sign-in-attempts-per-account", "20"}, {}});
        QVERIFY(!createAccount(service, "target@example.com").isEmpty());
        // A new client for each attempt: with no cookies carried over, the forwarded address is
        // all by which the service can recognise a place.
        const auto from = [&](const QByteArray& address, const QString& password) {
            HttpClient browser;
            return submit(browser, service, "sign-in", "target@example.com", password, {}, callbackPage,
                          {{"X-Forwarded-For", address}})
                .answer.status;
        };
        // This has to come first: it is the sign-in that makes the address known for the account,
        // before the guesses fill up the bound.
        QCOMPARE(from("10.1.0.1", m_password), 303); // the owner's usual place
        // Counts answers by status. An unexpected status would show up as a further key and fail
        // the comparison, with the numbers in the message.
        QMap<int, int> answers;
        for (int address = 1; address <= 20; ++address) {
            for (int guess = 0; guess < 4; ++guess)
                ++answers[from("10.0.0." + QByteArray::number(address), "guess " + QString::number(guess))];
        }
        // Twenty addresses with four guesses each make 80. The first 20 are checked and answered
        // 401, which fills the account's bound, and the other 60 are refused with 429.
        QCOMPARE(answers, (QMap<int, int>{{401, 20}, {429, 60}}));
        // The right password from a place the account has not been used from is refused like the
        // guesses; the next line shows the same password accepted from the known place.
        QCOMPARE(from("10.2.0.1", m_password), 429);
        QCOMPARE(from("10.1.0.1", m_password), 303);
    }

    // The place an account was made from is one its owner signed in from: guesses from elsewhere
    // do not lock the owner out there, before any sign-in of theirs.
    void theAddressAnAccountWasMadeFromStaysOpen()
    {
        ServiceProcess service;
        START_SERVICE(service, {{"--trusted-proxy", "127.0.0.0/8", "--sign-in-attempts-per-account", "20"}, {}});
        const auto from = [&](const char* action, const QByteArray& address, const QString& password) {
            HttpClient browser;
            return submit(browser, service, action, "owner@example.com", password, {}, callbackPage,
                          {{"X-Forwarded-For", address}})
                .answer.status;
        };
        // The only good visit from this address is the creation itself. There is no sign-in before
        // the guesses, and that is the difference from guessesFromManyAddressesAreHeldBack.
        QCOMPARE(from("create", "10.1.0.1", m_password), 303);
        // One guess from each of twenty addresses reaches the bound exactly: the twentieth is
        // still answered 401, and the next attempt from an unknown place is the first to get 429.
        for (int address = 1; address <= 20; ++address)
            QCOMPARE(from("sign-in", "10.0.0." + QByteArray::number(address), "a guess"), 401);
        QCOMPARE(from("sign-in", "10.2.0.1", m_password), 429);
        QCOMPARE(from("sign-in", "10.1.0.1", m_password), 303);
    }

    // Each account comes with free credits: one client address creates only so many, whichever
    // process it reaches (on PostgreSQL two processes share the count). Another client behind a
    // trusted proxy is counted apart; an IPv6 client by its /64, which one machine can fill.
    void accountCreationIsLimitedPerAddress_data()
    {
        // Each row makes four accounts against a bound of three. The first three must succeed, and
        // the last one's status tells whether it was counted with them. An empty entry sends no
        // header.
        QTest::addColumn<QByteArrayList>("forwardedFor"); // of each account, in turn
        QTest::addColumn<int>("lastStatus");
        QTest::newRow("one address") << QByteArrayList{"", "", "", ""} << 429;
        QTest::newRow("another client of the trusted proxy")
            << QByteArrayList{"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2"} << 303;
        QTest::newRow("one IPv6 /64") << QByteArrayList{"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4"} << 429;
        // The last address differs from the others in its fourth group, which is still within the
        // first 64 bits, so it is another network and has a count of its own.
        QTest::newRow("another IPv6 /64")
            << QByteArrayList{"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8:0:1::1"} << 303;
        // An IPv4 address in its IPv6 notation is the same client. Counted apart, it would give
        // each machine a second allowance, and all such addresses would fall into one /64.
        QTest::newRow("an IPv4 client written as IPv6")
            << QByteArrayList{"10.0.0.1", "10.0.0.1", "10.0.0.1", "::ffff:10.0.0.1"} << 429;
    }
    void accountCreationIsLimitedPerAddress()
    {
        QFETCH(QByteArrayList, forwardedFor);
        QFETCH(int, lastStatus);
        const ServiceProcess::Options options{{"--accounts-per-address", "3", "--trusted-proxy", "127.0.0.1"}, {}};
        ServiceProcess first;
        START_SERVICE(first, options);
        ServiceProcess second;
        // On SQLite both places stay with the one process, because a second process on the same
        // folder is refused.
        const ServiceProcess* processes[] = {&first, &first};
        if (ServiceProcess::usesPostgres()) {
            // Must come before the start, so that the second process opens the first one's
            // database and not a new one.
            second.share(first);
            START_SERVICE(second, options);
            processes[1] = &second;
        }
        for (qsizetype i = 0; i < forwardedFor.size(); ++i) {
            const HttpClient::Headers forwarded = forwardedFor.at(i).isEmpty()
                ? HttpClient::Headers{}
                : HttpClient::Headers{{"X-Forwarded-For", forwardedFor.at(i)}};
            HttpClient browser;
            const QString email = QStringLiteral("new%1@example.com").arg(i);
            // The accounts alternate: numbers 0 and 2 go to the first process, 1 and 3 to the
            // second. On PostgreSQL each process sees just two of the four, so the fourth can be
            // refused only if the count is kept in the database and not in memory.
            const auto created = submit(browser, *processes[i % 2], "create", email, m_password, {}, callbackPage, forwarded);
            const int expected = i + 1 < forwardedFor.size() ? 303 : lastStatus;
            QCOMPARE(created.answer.status, expected);
            QCOMPARE(created.token.isEmpty(), expected != 303);
            if (expected == 429) {
                QVERIFY2(created.answer.body.contains("Too many accounts were created from this address. Try again in "),
                         qPrintable(created.answer.text()));
                // The accounts were made moments ago, so nearly the whole hour of waiting is left.
                // The lower end allows ten minutes for a slow machine.
                const int retryAfter = created.answer.header("Retry-After").toInt();
                QVERIFY2(retryAfter > 3000 && retryAfter <= 3600, created.answer.header("Retry-After").constData());
                // Nothing was made: the address can still be signed up from elsewhere.
                HttpClient elsewhere;
                // The same e-mail address succeeds from another client. That shows both that the
                // refused attempt left no account behind and that the bound belongs to the client,
                // not to the process.
                QCOMPARE(submit(elsewhere, first, "create", email, m_password, {}, callbackPage,
                                {{"X-Forwarded-For", "192.0.2.77"}})
                             .answer.status,
                         303);
            }
        }
    }

    // On PostgreSQL the service's own thread does not wait for the user's record: while that read
    // is held up in the database, other requests are answered.
    void otherRequestsAreAnsweredWhileAReadWaits()
    {
        if (!ServiceProcess::usesPostgres())
            QSKIP("SQLite reads in the service's own process");
        ServiceProcess service;
        START_SERVICE(service);
        const QString token = createAccount(service, "wait@example.com");
        QVERIFY(!token.isEmpty());
        // A transaction of the test's own holds the tokens, so reading one waits for it.
        {
            // Lives in a block of its own because removeDatabase must run when no QSqlDatabase or
            // QSqlQuery still uses the connection.
            QSqlDatabase holder = serviceDatabase(service, QStringLiteral("holder"));
            QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
            // PostgreSQL keeps a table lock until the transaction ends, so the table stays blocked
            // up to the commit below.
            QVERIFY(holder.transaction());
            QSqlQuery lock(holder);
            // The strongest table lock, and the one that conflicts with a plain SELECT. Under a
            // weaker one the read of the token would go through and nothing would wait.
            QVERIFY(lock.exec("LOCK TABLE tokens IN ACCESS EXCLUSIVE MODE"));
            // Sends the request without waiting for the answer, so the test can go on while the
            // answer is held up.
            QNetworkAccessManager network;
            QNetworkRequest request{QUrl(service.url("/api/v1/me"))};
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            QNetworkReply* me = network.get(request);
            // Tells when the read has reached the database and stands in the queue. Without this
            // the other request might be answered before the read even began, and the test would
            // pass without having tested anything. It asks over the connection that holds the
            // lock, which is not blocked itself.
            const auto waiting = [&holder] {
                QSqlQuery q(holder);
                return q.exec("SELECT count(*) FROM pg_locks WHERE NOT granted") && q.next() && q.value(0).toInt() > 0;
            };
            // The repeated tries also run the event loop, and that is what sends the waiting
            // request in the first place.
            QTRY_VERIFY_WITH_TIMEOUT(waiting(), 30000);
            HttpClient other;
            QCOMPARE(other.get(service.url("/api/v1/version")).status, 200);
            // Still unanswered after the other request was served, so the two did overlap.
            QVERIFY(!me->isFinished());
            // Ends the transaction and with it the lock; the read goes on from where it waited and
            // must end in an ordinary 200.
            QVERIFY(holder.commit());
            QTRY_VERIFY_WITH_TIMEOUT(me->isFinished(), 30000);
            QCOMPARE(me->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            delete me;
            holder.close();
        }
        QSqlDatabase::removeDatabase("holder");
    }

    // The connection /me is read on breaks (the database restarted, an administrator ended it):
    // /me answers again without the service being restarted.
    void meAnswersAgainAfterItsConnectionBroke()
    {
        if (!ServiceProcess::usesPostgres())
            QSKIP("SQLite has no connection to lose");
        ServiceProcess service;
        START_SERVICE(service);
        const QString token = createAccount(service, "broken@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        // Makes the service open its reading connection and leaves this read as the last statement
        // on it, by which the query below finds it.
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 200);
        {
            QSqlDatabase admin = serviceDatabase(service, QStringLiteral("admin"));
            QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
            // The query's own text contains both patterns it looks for, so it would find and end
            // itself if it did not leave out its own process id. The database name keeps it away
            // from other databases on the same server.
            QSqlQuery end(admin);
            // The connection that reads tokens' users: its last statement was such a read, or the
            // note it keeps sending itself.
            QVERIFY2(end.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                              " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                              " AND (query LIKE '%t.token_hash = $1%' OR query LIKE '%orelo_heard%')"),
                     qPrintable(end.lastError().text()));
            QVERIFY(end.next());
            // Exactly one connection must have been ended. With none, nothing would be broken and
            // the answers below would prove nothing, for instance after the wording of the
            // service's query changed.
            QCOMPARE(end.value(0).toInt(), 1);
            admin.close();
        }
        QSqlDatabase::removeDatabase("admin");
        // The call is repeated for up to ten seconds, since the first reads after the break may
        // fail while the service connects again.
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 10000);
        const auto me = api.get(service.url("/api/v1/me"), bearer(token));
        QCOMPARE(me.status, 200);
        QCOMPARE(jsonOf(me).value("email").toString(), QStringLiteral("broken@example.com"));
    }

    void meRefusesBadTokens_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        // An empty value means that the header is left out.
        QTest::addRow("none") << QByteArray();
        QTest::addRow("empty bearer") << QByteArray("Bearer ");
        // Has the right prefix but was not given out, so the lookup itself has to fail.
        QTest::addRow("unknown token") << QByteArray("Bearer orelo_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        QTest::addRow("basic scheme") << QByteArray("Basic YWRhOnBhc3N3b3Jk");
        // The token must be handed to the database as a value. Put into the statement's text, it
        // would make the condition true for each row.
        QTest::addRow("SQL in the token") << QByteArray("Bearer ' OR '1'='1");
        QTest::addRow("a very long token") << QByteArray("Bearer ") + QByteArray(5000, 'a');
    }
    void meRefusesBadTokens()
    {
        QFETCH(QByteArray, authorization);
        HttpClient api;
        HttpClient::Headers headers;
        if (!authorization.isEmpty())
            headers.append(qMakePair(QByteArray("Authorization"), authorization));
        const auto answer = api.get(m_service.url("/api/v1/me"), headers);
        QCOMPARE(answer.status, 401);
        // The same words for each kind of bad token, so the answer does not tell a malformed one
        // from an unknown one.
        QCOMPARE(answer.text().trimmed(), QStringLiteral("Invalid or expired token"));
    }

    void versionPointsAtItsOwnPackage()
    {
        HttpClient api;
        const auto answer = api.get(m_service.url("/api/v1/version"));
        QCOMPARE(answer.status, 200);
        const QJsonObject record = jsonOf(answer);
        QCOMPARE(record.value("version").toString(), QStringLiteral("0.2.0"));
        QCOMPARE(record.value("release_notes").toString(), QStringLiteral("Faster sign-in"));
        const QString download = record.value("download_url").toString();
        // The link must be complete and built on the address the service was reached at, since the
        // application follows it as it stands.
        QVERIFY2(download.startsWith(m_service.url() + "/downloads/"), qPrintable(download));

        // Fetched without a token: neither the version nor the package asks for a sign-in.
        const auto package = api.get(download);
        QCOMPARE(package.status, 200);
        QCOMPARE(package.header("Content-Type"), QByteArray("application/zip"));
        QTemporaryDir dir;
        QFile zip(dir.filePath("p.zip"));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.write(package.body);
        // Closed before unzip runs, so that the buffered bytes are in the file by then.
        zip.close();
        QProcess unzip;
        // Lists the names of the entries, one on each line and without headings.
        unzip.start("unzip", {"-Z1", zip.fileName()});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.exitCode(), 0);
        const QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(entries.contains("com.tessary.orelo/version.json"));
        // Everything has to lie under the one plugin folder, so that unpacking puts no file beside
        // it.
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith("com.tessary.orelo/"), qPrintable(entry));
        unzip.start("unzip", {"-p", zip.fileName(), "com.tessary.orelo/version.json"});
        QVERIFY(unzip.waitForFinished(30000));
        // The version inside the package must be the one the service announces; a mismatch would
        // leave an updated plugin with a version other than the one it was offered.
        QCOMPARE(QJsonDocument::fromJson(unzip.readAllStandardOutput()).object().value("version").toString(),
                 QStringLiteral("0.2.0"));
    }

    // HEAD is answered as GET is, without the body: a download manager asks the package's size so.
    void headAnswersAsGetWithoutTheBody_data()
    {
        QTest::addColumn<QString>("path");
        // The file name contains the version given to m_service in initTestCase.
        QTest::addRow("package") << "/downloads/orelo-plugin-0.2.0.zip";
        QTest::addRow("version") << "/api/v1/version";
        QTest::addRow("sign-in page") << "/plugin-auth";
    }
    void headAnswersAsGetWithoutTheBody()
    {
        QFETCH(QString, path);
        HttpClient api;
        const auto got = api.get(m_service.url(path));
        QCOMPARE(got.status, 200);
        const auto head = api.send("HEAD", m_service.url(path));
        QVERIFY2(head.status == 200, qPrintable(describe(head)));
        QCOMPARE(head.header("Content-Type"), got.header("Content-Type"));
        // HEAD has to state the length that GET would send, although no body follows.
        QCOMPARE(head.header("Content-Length"), QByteArray::number(got.body.size()));
        QVERIFY(head.body.isEmpty());
        // The connection goes on: the next answer is read where it begins.
        QCOMPARE(api.get(m_service.url(path)).body.size(), got.body.size());
    }

    void packageCarriesThePluginFiles()
    {
        QTemporaryDir files;
        // The subfolder has to exist before the files are written, as QFile does not create
        // folders.
        QDir().mkpath(files.filePath("ui"));
        // The version.json written here says 0.0.1 while the service is started with 0.3.0. The
        // package must end up with the service's number, so the file from the folder may not be
        // copied as it is.
        for (const auto& [name, bytes] : {std::pair{"manifest.xml", QByteArray("<plugin/>")},
                                          std::pair{"ui/index.html", QByteArray("<html></html>")},
                                          std::pair{"version.json", QByteArray(R"({"version":"0.0.1"})")}}) {
            QFile f(files.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // A link out of the folder is not packaged.
        QVERIFY(QFile::link("/etc/hostname", files.filePath("ui/hostname")));
        ServiceProcess service;
        // The plugin files are taken from this folder, with its link, and packaged as the service
        // starts.
        START_SERVICE(service, {{"--plugin-files", files.path(), "--plugin-version", "0.3.0"}, {}});
        HttpClient api;
        const auto package = api.get(jsonOf(api.get(service.url("/api/v1/version"))).value("download_url").toString());
        QCOMPARE(package.status, 200);
        QTemporaryDir dir;
        QFile zip(dir.filePath("p.zip"));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.write(package.body);
        zip.close();
        QProcess unzip;
        unzip.start("unzip", {"-Z1", zip.fileName()});
        QVERIFY(unzip.waitForFinished(30000));
        QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Sorted so that the comparison does not depend on the order in which the files were
        // packed.
        entries.sort();
        // The full list: both folders have entries of their own, and the linked "ui/hostname" is
        // not among them.
        QCOMPARE(entries, (QStringList{"com.tessary.orelo/", "com.tessary.orelo/manifest.xml", "com.tessary.orelo/ui/",
                                       "com.tessary.orelo/ui/index.html", "com.tessary.orelo/version.json"}));
        unzip.start("unzip", {"-p", zip.fileName(), "com.tessary.orelo/version.json"});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(QJsonDocument::fromJson(unzip.readAllStandardOutput()).object().value("version").toString(),
                 QStringLiteral("0.3.0"));
    }

    // A data folder given relative to where the service starts.
    void relativeDataFolder()
    {
        QTemporaryDir start;
        ServiceProcess service;
        // Has to be set before the start, since a relative path is resolved against the folder the
        // process starts in.
        service.setWorkingDirectory(start.path());
        START_SERVICE(service, {{"--data-dir", "relative/data", "--plugin-version", "0.4.0"}, {}});
        // The package must lie under the start folder, where a person typing this path would look
        // for it.
        QVERIFY(QFileInfo(start.filePath("relative/data/packages/orelo-plugin-0.4.0.zip")).isFile());
        HttpClient api;
        const auto package = api.get(jsonOf(api.get(service.url("/api/v1/version"))).value("download_url").toString());
        QCOMPARE(package.status, 200);
        // Zip files begin with these two letters. Fetching it shows that the service also finds
        // the file again through the relative path when it serves it.
        QVERIFY(package.body.startsWith("PK"));
    }

    // When the package cannot be made, the service says why: in zip's own words when zip failed.
    void packageFailureSaysWhy_data()
    {
        // "failure" is what the service itself says and "reason" is the detail from below it,
        // which has to come after.
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("zip cannot write") << false << "zip failed: " << "zip error";
        QTest::newRow("a folder where the package goes") << true << "cannot put the package in place at "
                                                         << "Is a directory";
    }

    void packageFailureSaysWhy()
    {
        QFETCH(bool, folderInItsPlace);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        // Used before it is started: its data folder is already known, so the obstacle can be laid
        // there first.
        ServiceProcess service;
        QStringList environment;
        // The folder takes the package's own name and is not empty, so a file cannot be put in its
        // place.
        if (folderInItsPlace)
            QVERIFY(QDir().mkpath(service.dataDir() + "/packages/orelo-plugin-0.4.0.zip/inside"));
        else // zip's default options, set the way its users set them: a work folder that is not there
            environment << "ZIPOPT=-b " + service.dataDir() + "/no-such-folder";
        // Called directly and not through START_SERVICE, because here a failed start is the
        // expected result; the text it returns is what gets examined.
        const QString why = service.start({{"--plugin-version", "0.4.0"}, environment});
        // If PostgreSQL itself is not available the start fails for that reason, which says
        // nothing about packaging, so the case is skipped.
        if (ServiceProcess::usesPostgres() && PostgresServer::shared().unavailable())
            QSKIP(qPrintable("PostgreSQL cannot start here: " + why));
        QVERIFY2(why.contains("cannot build the plugin package: " + failure), qPrintable(why));
        // Takes the text after the first "failure" part and looks for the detail there: in "zip
        // failed: zip error ..." it searches from "zip error" on.
        QVERIFY2(why.section(failure, 1).contains(reason), qPrintable(why));
    }

    // Each process that starts builds the package again; one already running goes on handing it
    // out all the while.
    void packageStaysWhileAnotherProcessStarts()
    {
        if (!ServiceProcess::usesPostgres())
            QSKIP("SQLite serves one process: a second one on its folder is refused");
        ServiceProcess first;
        START_SERVICE(first, {{"--plugin-version", "0.5.0"}, {}});
        const QUrl url(first.url("/downloads/orelo-plugin-0.5.0.zip"));
        // Read by the downloading thread and set by this one, hence atomic. The list of statuses
        // needs no lock because this thread reads it only after wait() has returned.
        std::atomic<bool> stop{false};
        QList<int> statuses; // the downloading thread's until it ends
        // The downloads need a thread of their own so that they go on while this one is busy
        // starting processes. The socket is made inside the thread, as a Qt socket must be used in
        // the thread it belongs to.
        std::unique_ptr<QThread> downloads(QThread::create([&] {
            while (!stop) {
                QTcpSocket socket;
                // Nothing waits for the connection: QTcpSocket keeps what is written meanwhile and
                // sends it once connected, within the wait for the answer.
                socket.connectToHost(url.host(), quint16(url.port()));
                socket.write("GET " + url.path().toLatin1() + " HTTP/1.1\r\nHost: " + url.authority().toLatin1()
                             + "\r\nConnection: close\r\n\r\n");
                QByteArray answer;
                // Twelve bytes are enough for the status: "HTTP/1.1 " takes nine and the code
                // three. The loop is needed because the first read may bring fewer.
                while (answer.size() < 12 && socket.waitForReadyRead(10000))
                    answer += socket.readAll();
                // An answer that is missing or cut short counts as 0, so a lost connection fails
                // the test like a bad status.
                statuses.append(answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0);
            }
        }));
        downloads->start();
        // A failing check leaves the function early. The thread must have ended by then, since it
        // uses local variables by reference and a QThread may not be destroyed while it runs.
        // Being declared after the thread, the guard runs before it is destroyed.
        const auto stopDownloads = qScopeGuard([&] {
            stop = true;
            downloads->wait();
        });
        // Three starts with the same version on shared data: each one builds the very package that
        // is being downloaded.
        for (int i = 0; i < 3; ++i) {
            ServiceProcess second;
            second.share(first);
            START_SERVICE(second, {{"--plugin-version", "0.5.0"}, {}});
            second.stop();
        }
        // Stopped here as well as in the guard, so that the list is complete before it is read;
        // the guard's second wait returns at once.
        stop = true;
        downloads->wait();
        // Without at least one download the next comparison would be 0 against 0 and pass.
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.count(200), statuses.size());
    }

    void usersSeeOnlyTheirOwnJobs()
    {
        const QString alice = createAccount(m_service, "alice@example.com");
        const QString bob = createAccount(m_service, "bob@example.com");
        QVERIFY(!alice.isEmpty() && !bob.isEmpty());
        HttpClient api;
        // The upload takes bytes that are no real recording; storing and reading the job's state
        // do not depend on the content.
        const auto uploaded = upload(api, m_service, alice, "RIFF....WAVEfmt not really audio");
        QCOMPARE(uploaded.status, 200);
        const QString job = jsonOf(uploaded).value("jobId").toString();
        QVERIFY(!job.isEmpty());

        const auto own = api.get(m_service.url("/api/v1/jobs/" + job), bearer(alice));
        QCOMPARE(own.status, 200);
        QCOMPARE(jsonOf(own).value("status").toString(), QStringLiteral("uploaded"));

        const auto foreign = api.get(m_service.url("/api/v1/jobs/" + job), bearer(bob));
        const auto missing = api.get(m_service.url("/api/v1/jobs/00000000-0000-4000-8000-000000000000"), bearer(bob));
        QCOMPARE(foreign.status, 404);
        QCOMPARE(foreign.body, missing.body); // nothing tells "someone else's" from "none"
        // Bob tries to start Alice's job. He gets the same 404 as for a job that does not exist,
        // and his ten credits, checked below, are untouched.
        const auto started = api.send("POST", m_service.url("/api/v1/process"),
                                      QJsonDocument(QJsonObject{{"jobId", job}, {"mode", "Story Mine"}}).toJson(),
                                      bearer(bob) + HttpClient::Headers{{"Content-Type", "application/json"}});
        QCOMPARE(started.status, 404);
        QCOMPARE(jsonOf(api.get(m_service.url("/api/v1/me"), bearer(bob))).value("credits").toInteger(), 10);
        // Without a token the answer is 401 even for a job that exists, so the sign-in is checked
        // before the job is looked up.
        QCOMPARE(api.get(m_service.url("/api/v1/jobs/" + job)).status, 401);

        // Each user's upload lies in a folder of their own.
        const QString aliceId = jsonOf(api.get(m_service.url("/api/v1/me"), bearer(alice))).value("id").toString();
        // The path is made of the user's id, the job's id and the file's name, in this order;
        // uploadNamesStayInsideTheUserFolder builds on the same layout.
        QVERIFY(QFile::exists(m_service.dataDir() + "/uploads/" + aliceId + "/" + job + "/take.wav"));
    }

    void uploadNamesStayInsideTheUserFolder_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QString>("stored");
        QTest::addRow("plain") << QByteArray("interview 1.wav") << "interview 1.wav";
        QTest::addRow("parent folders") << QByteArray("../../../etc/passwd") << "passwd";
        // On the wire each backslash is doubled. The name has to be unescaped first and then cut
        // at backslashes as well as slashes, which leaves "x.wav".
        QTest::addRow("backslashes, escaped as the client sends them") << QByteArray("..\\\\..\\\\x.wav") << "x.wav";
        // Nothing is left to cut off here, so both dots are replaced; kept as it is, the name
        // would mean the parent folder.
        QTest::addRow("dot dot") << QByteArray("..") << "__";
        QTest::addRow("hidden") << QByteArray(".profile") << "_.profile";
        // The underscore in front keeps a program that is given the bare name from reading it as
        // an option.
        QTest::addRow("option-like") << QByteArray("-i.wav") << "_-i.wav";
        QTest::addRow("none") << QByteArray() << "audio.wav";
    }
    void uploadNamesStayInsideTheUserFolder()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QString, stored);
        const QString token = createAccount(m_service, QStringLiteral("names-%1@example.com").arg(QTest::currentDataTag()).remove(' '));
        HttpClient api;
        const auto uploaded = upload(api, m_service, token, "bytes", fileName);
        QCOMPARE(uploaded.status, 200);
        const QString job = jsonOf(uploaded).value("jobId").toString();
        const QString userId = jsonOf(api.get(m_service.url("/api/v1/me"), bearer(token))).value("id").toString();
        const QDir folder(m_service.dataDir() + "/uploads/" + userId + "/" + job);
        // Hidden files are listed too, so a name stored with a leading dot would be noticed. The
        // list must hold exactly the one file, which also shows that nothing else was written
        // there.
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{stored});
    }

    void jobNeedsCredits()
    {
        ServiceProcess service;
        START_SERVICE(service, {{"--initial-credits", "0"}, {}});
        const QString token = createAccount(service, "broke@example.com");
        HttpClient api;
        // Uploading costs nothing: the account has no credits and still gets a job, and the price
        // is asked when the job is started.
        const QString job = jsonOf(upload(api, service, token, "audio bytes")).value("jobId").toString();
        const auto refused = api.send("POST", service.url("/api/v1/process"),
                                      QJsonDocument(QJsonObject{{"jobId", job}, {"mode", "Full Mine"}}).toJson(),
                                      bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        QCOMPARE(refused.status, 402);
        QVERIFY2(refused.text().startsWith("Not enough credits: a cloud job costs 1 and this account has 0."),
                 qPrintable(refused.text()));
        // The refused start leaves the job as it was, not half begun.
        QCOMPARE(jsonOf(api.get(service.url("/api/v1/jobs/" + job), bearer(token))).value("status").toString(),
                 QStringLiteral("uploaded"));
    }

    void uploadsAreBounded()
    {
        ServiceProcess service;
        START_SERVICE(service, {{"--max-upload-mb", "1"}, {}});
        const QString token = createAccount(service, "big@example.com");
        HttpClient api;
        // Ten bytes over one MiB in the file alone, to which the multipart wrapping adds some
        // more.
        const auto tooLarge = upload(api, service, token, QByteArray(1024 * 1024 + 10, 'x'));
        QCOMPARE(tooLarge.status, 413);
        QCOMPARE(tooLarge.text().trimmed(), QStringLiteral("Upload too large: the limit is 1 MiB"));
        // A million bytes is about 48,000 below the 1,048,576 of a MiB, which leaves room for the
        // wrapping around the file.
        QCOMPARE(upload(api, service, token, QByteArray(1000 * 1000, 'x')).status, 200);
        // A refused large upload must not take the process down with it.
        QVERIFY(service.isRunning());
    }

    void malformedRequestsGetShortAnswers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray json = "application/json";
        const QByteArray form = "multipart/form-data; boundary=XyZ";
        QTest::addRow("process: not JSON") << QByteArray("POST") << "/api/v1/process" << json << QByteArray("{jobId:") << 400;
        QTest::addRow("process: a list") << QByteArray("POST") << "/api/v1/process" << json << QByteArray("[]") << 400;
        // The id must be a string; a number is refused as malformed and not turned into text and
        // looked up.
        QTest::addRow("process: number id") << QByteArray("POST") << "/api/v1/process" << json
                                            << QByteArray(R"({"jobId":1,"mode":"Story Mine"})") << 400;
        QTest::addRow("process: unknown mode") << QByteArray("POST") << "/api/v1/process" << json
                                               << QByteArray(R"({"jobId":"x","mode":"Gold Mine"})") << 400;
        // The quotes are plain data: the request is well formed, so the answer is 404 for an
        // unknown job. A 200 would mean that the id became part of the statement.
        QTest::addRow("process: unknown job") << QByteArray("POST") << "/api/v1/process" << json
                                              << QByteArray("{\"jobId\":\"x' OR '1'='1\",\"mode\":\"Story Mine\"}") << 404;
        QTest::addRow("upload: not multipart") << QByteArray("POST") << "/api/v1/upload" << json << QByteArray("{}") << 400;
        QTest::addRow("upload: no boundary") << QByteArray("POST") << "/api/v1/upload"
                                             << QByteArray("multipart/form-data") << QByteArray("--x\r\n") << 400;
        // The closing boundary is missing, so the file may have been cut off on the way and must
        // not be stored as if it were whole.
        QTest::addRow("upload: unterminated") << QByteArray("POST") << "/api/v1/upload" << form
                                              << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc")
                                              << 400;
        QTest::addRow("upload: no file field") << QByteArray("POST") << "/api/v1/upload" << form
                                               << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n"
                                                             "abc\r\n--XyZ--\r\n")
                                               << 400;
        // The length is given because the text begins with a zero byte, at which QByteArray would
        // otherwise stop and leave the body empty. The eight bytes are three odd ones and "--XyZ".
        QTest::addRow("upload: garbage") << QByteArray("POST") << "/api/v1/upload" << form
                                         << QByteArray("\x00\xff\xfe--XyZ", 8) << 400;
        // The slashes are encoded, so the path is one segment until it is decoded; after that it
        // must still find no job and reach no file.
        QTest::addRow("jobs: path climbing") << QByteArray("GET") << "/api/v1/jobs/..%2F..%2Fetc%2Fpasswd" << QByteArray()
                                             << QByteArray() << 404;
        QTest::addRow("jobs: two segments") << QByteArray("GET") << "/api/v1/jobs/a/b" << QByteArray() << QByteArray() << 404;
        QTest::addRow("jobs: empty id") << QByteArray("GET") << "/api/v1/jobs/" << QByteArray() << QByteArray() << 404;
        QTest::addRow("unknown endpoint") << QByteArray("GET") << "/api/v1/nothing" << QByteArray() << QByteArray() << 404;
        QTest::addRow("unknown page") << QByteArray("GET") << "/admin" << QByteArray() << QByteArray() << 404;
        // The path exists but not for this method, hence 405 where an unknown path gives 404.
        QTest::addRow("wrong method") << QByteArray("GET") << "/api/v1/upload" << QByteArray() << QByteArray() << 405;
        QTest::addRow("delete a record") << QByteArray("DELETE") << "/api/v1/me" << QByteArray() << QByteArray() << 405;
    }
    void malformedRequestsGetShortAnswers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Static, so the account is made in the first row and its token kept for the rest; a
        // second attempt with the same address would be refused.
        static const QString token = createAccount(m_service, "malformed@example.com");
        HttpClient api;
        HttpClient::Headers headers = bearer(token);
        if (!contentType.isEmpty())
            headers.append(qMakePair(QByteArray("Content-Type"), contentType));
        const auto answer = api.send(method, m_service.url(path), body, headers);
        QVERIFY2(answer.status == status, qPrintable(describe(answer)));
        // Errors stay short, with neither an HTML page nor the request sent back.
        QVERIFY(answer.body.size() < 300);
        QVERIFY(m_service.isRunning());
        // The next ordinary request, with the same token, must still be answered after each bad
        // one.
        QCOMPARE(api.get(m_service.url("/api/v1/me"), bearer(token)).status, 200);
    }

    // A 405 has to name in its Allow header the methods that would work. HEAD stands beside GET
    // wherever a page can be read, and the actions list POST alone.
    void wrongMethodsNameTheAllowedOnes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("allowed");
        QTest::addRow("front page") << QByteArray("POST") << "/" << QByteArray("GET, HEAD");
        QTest::addRow("sign-in page") << QByteArray("PUT") << "/plugin-auth" << QByteArray("GET, HEAD, POST");
        QTest::addRow("billing page") << QByteArray("POST") << "/billing" << QByteArray("GET, HEAD");
        QTest::addRow("billing action") << QByteArray("GET") << "/billing/revoke-tokens" << QByteArray("POST");
        // HEAD is accepted where GET is. This path has no GET, so HEAD is refused too.
        QTest::addRow("billing action by HEAD") << QByteArray("HEAD") << "/billing/revoke-tokens" << QByteArray("POST");
        QTest::addRow("package") << QByteArray("POST") << "/downloads/orelo-plugin-0.2.0.zip" << QByteArray("GET, HEAD");
        QTest::addRow("version by DELETE") << QByteArray("DELETE") << "/api/v1/version" << QByteArray("GET, HEAD");
        QTest::addRow("process") << QByteArray("GET") << "/api/v1/process" << QByteArray("POST");
        // There is no job "x": the path and the method decide the answer before a job is looked
        // for.
        QTest::addRow("job status") << QByteArray("POST") << "/api/v1/jobs/x" << QByteArray("GET, HEAD");
    }
    void wrongMethodsNameTheAllowedOnes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, allowed);
        HttpClient client;
        // No token is sent. That the API rows still get 405 and not 401 shows that the method is
        // checked before the sign-in.
        const auto answer = client.send(method, m_service.url(path));
        QVERIFY2(answer.status == 405, qPrintable(describe(answer)));
        QCOMPARE(answer.header("Allow"), allowed);
    }

    void billingFormsAcceptOnlyTheirOwnPages()
    {
        // A plain browser sign-in ends on the billing page.
        HttpClient browser;
        // The page is opened without a callback, so this sign-in leaves a session in the browser
        // and leads to the billing page instead of handing a token to the application.
        const auto signedUp = submit(browser, m_service, "create", "billing@example.com", m_password, "Bea", "/plugin-auth");
        QCOMPARE(signedUp.answer.status, 303);
        QCOMPARE(signedUp.answer.header("Location"), QByteArray("/billing"));
        // A token of another account, which has to survive the revocation further down.
        const QString appToken = createAccount(m_service, "billing2@example.com");
        HttpClient app;
        // The application signs in to the first account from a client of its own. This is the
        // token the billing page is to revoke.
        const QString appToken2 = submit(app, m_service, "sign-in", "billing@example.com", m_password).token;
        QVERIFY(!appToken2.isEmpty());

        const auto page = browser.get(m_service.url("/billing"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<span class=\"big\" id=\"credits\">10</span>"));
        QVERIFY(page.body.contains("billing@example.com"));
        // The token tied to this browser's session. Each refused post below has one thing wrong
        // with it: a foreign origin, a cross-site mark, a false token, none at all, or no session.
        const QString csrf = HttpClient::hiddenField(page.body, "csrf");
        QVERIFY(!csrf.isEmpty());

        // Posts that did not come from this page.
        const QString revoke = m_service.url("/billing/revoke-tokens");
        QCOMPARE(browser.postForm(revoke, {{"csrf", csrf}}, {{"Origin", "https://evil.example"}}).status, 403);
        QCOMPARE(browser.postForm(revoke, {{"csrf", csrf}}, {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
        QCOMPARE(browser.postForm(revoke, {{"csrf", "forged"}}).status, 403);
        QCOMPARE(browser.postForm(revoke, {}).status, 403);
        HttpClient stranger; // the page's token without the browser's session
        QCOMPARE(stranger.postForm(revoke, {{"csrf", csrf}}).status, 403);
        // After five refused posts the application's token must still work. The status of a
        // refusal alone would not show that nothing was done.
        QCOMPARE(app.get(m_service.url("/api/v1/me"), bearer(appToken2)).status, 200);

        // The page's own post signs the application out everywhere, and only this account.
        const auto revoked = browser.postForm(revoke, {{"csrf", csrf}}, {{"Origin", m_service.url().toLatin1()}});
        QCOMPARE(revoked.status, 200);
        QCOMPARE(app.get(m_service.url("/api/v1/me"), bearer(appToken2)).status, 401);
        QCOMPARE(app.get(m_service.url("/api/v1/me"), bearer(appToken)).status, 200);

        // The same session and form token still serve after the revocation: revoking ends the
        // application's tokens, not the browser's own sign-in.
        const auto signOut = browser.postForm(m_service.url("/billing/sign-out"), {{"csrf", csrf}});
        QCOMPARE(signOut.status, 303);
        QVERIFY(browser.get(m_service.url("/billing")).body.contains("You are not signed in."));
    }

    // The billing page makes a token to paste into the application's "Sign in with token", at the
    // signed-in user's asking and only from the page itself, and shows it once.
    void billingPageGivesATokenToCopy()
    {
        HttpClient browser;
        const auto signedUp = submit(browser, m_service, "create", "paste@example.com", m_password, "Pia", "/plugin-auth");
        QCOMPARE(signedUp.answer.status, 303);
        const auto page = browser.get(m_service.url("/billing"));
        QVERIFY(page.body.contains("id=\"token-form\""));
        // Merely opening the page makes no token; it takes the post below.
        QVERIFY(!page.body.contains("id=\"access-token\""));
        // Taken once and used for all the posts, the refused ones included: a refusal does not use
        // it up.
        const QString csrf = HttpClient::hiddenField(page.body, "csrf");
        const QString make = m_service.url("/billing/token");
        QCOMPARE(browser.postForm(make, {{"csrf", csrf}}, {{"Origin", "https://evil.example"}}).status, 403);
        QCOMPARE(browser.postForm(make, {{"csrf", "forged"}}).status, 403);
        HttpClient stranger;
        QCOMPARE(stranger.postForm(make, {{"csrf", csrf}}).status, 403);

        const auto made = browser.postForm(make, {{"csrf", csrf}}, {{"Origin", m_service.url().toLatin1()}});
        QCOMPARE(made.status, 200);
        // Finds the token in the field it is shown in, with the same shape as one handed over by a
        // sign-in.
        static const QRegularExpression shown(QStringLiteral("id=\"access-token\"[^>]* value=\"(orelo_[A-Za-z0-9_-]{43})\""));
        const QString token = shown.match(made.text()).captured(1);
        QVERIFY2(!token.isEmpty(), made.body.constData());
        HttpClient app;
        const auto me = app.get(m_service.url("/api/v1/me"), bearer(token));
        QCOMPARE(me.status, 200);
        QCOMPARE(QJsonDocument::fromJson(me.body).object().value("email").toString(), QStringLiteral("paste@example.com"));
        // Shown once: the page shows it no more, and a second one is another token.
        QVERIFY(!browser.get(m_service.url("/billing")).body.contains(token.toLatin1()));
        const QString another = shown.match(browser.postForm(make, {{"csrf", csrf}}).text()).captured(1);
        QVERIFY(!another.isEmpty() && another != token);
        // Making the second token leaves the first one valid.
        QCOMPARE(app.get(m_service.url("/api/v1/me"), bearer(token)).status, 200);
    }

    void databaseHoldsNoSecretInClearText()
    {
        HttpClient browser;
        // Unlike the other tests' password, so that finding it anywhere in the database can only
        // come from this account.
        const QString password = QStringLiteral("very secret password 42");
        const auto created = submit(browser, m_service, "create", "secrets@example.com", password);
        QVERIFY(!created.token.isEmpty());
        const QString session = QString::fromLatin1(browser.cookies().value("orelo_session"));
        QVERIFY(!session.isEmpty());

        QString everything;
        int passwordHashes = 0;
        {
        // In a block of its own, so that the connection and its queries are gone before
        // removeDatabase is called.
        QSqlDatabase db = serviceDatabase(m_service, QStringLiteral("inspect"));
        QVERIFY(db.open());
        for (const QString& table : {QStringLiteral("users"), QStringLiteral("tokens"), QStringLiteral("jobs")}) {
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT * FROM " + table));
            while (query.next()) {
                // Every column of every row goes into one text, so a value would be found in
                // whichever column it was stored, including columns added later.
                for (int i = 0; i < query.record().count(); ++i)
                    everything += query.value(i).toString() + QLatin1Char('\n');
                if (table == QLatin1String("users")
                    && query.value("email").toString() == QLatin1String("secrets@example.com")) {
                    // The stored value names its method and its number of rounds ahead of the
                    // hash. The number is the one this test process runs with, so the two must
                    // change together.
                    QVERIFY(query.value("password_hash").toString().startsWith("pbkdf2-sha256$1000$"));
                    ++passwordHashes;
                }
            }
        }
        db.close();
        }
        QSqlDatabase::removeDatabase("inspect");
        // Shows that the search looked at the right database and saw the new account; on an empty
        // one the checks below would pass for nothing.
        QCOMPARE(passwordHashes, 1);
        QVERIFY(!everything.contains(password));
        QVERIFY(!everything.contains(created.token));
        // Drops the six characters "orelo_", in case the token were stored without its prefix.
        QVERIFY(!everything.contains(created.token.mid(6)));
        QVERIFY(!everything.contains(session));
        if (!m_service.databaseAddress()) {
            // Nor anywhere in the file, its journal included.
            for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
                QFile file(m_service.sqliteFile() + suffix);
                // SQLite may have no journal file at this moment, and then there is nothing to
                // search.
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                // The raw bytes also hold what no query returns, such as pages freed by deleted
                // rows or changes still waiting in the journal.
                QVERIFY(!bytes.contains(password.toUtf8()));
                QVERIFY(!bytes.contains(created.token.toUtf8()));
            }
        }
    }

    void accountsOutliveARestart()
    {
        ServiceProcess service;
        START_SERVICE(service);
        const QString token = createAccount(service, "steady@example.com");
        service.stop();
        // A stop on request is an orderly end with exit code 0, by which time what was stored must
        // be on disk.
        QCOMPARE(service.lastExitCode(), 0);
        // The same object is started again, so the new process finds the old one's data. The token
        // below was given out before the restart and must still be good.
        START_SERVICE(service);
        HttpClient api;
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 200);
    }

    // The service is asked to stop the moment it says where it listens (its port file, which
    // a launcher waits for, is begun or takes its name): it stops as asked, not by the signal.
    void aStopAsTheServiceSaysWhereItListensIsClean_data()
    {
        // The two moments follow from how the port file is written: it is begun under one name,
        // then renamed into place. IN_CREATE reports the beginning and IN_MOVED_TO the renaming.
        QTest::addColumn<quint32>("moment");
        QTest::newRow("the port file begun") << quint32(IN_CREATE);
        QTest::newRow("the port file in place") << quint32(IN_MOVED_TO);
    }
    void aStopAsTheServiceSaysWhereItListensIsClean()
    {
        QFETCH(quint32, moment);
        QTemporaryDir data;
        // Kept apart from the data folder, so that the watch reports the port file and not the
        // database or the package.
        QTemporaryDir ports;
        QVERIFY(data.isValid() && ports.isValid());
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // The watch has to be in place before the service starts, as inotify does not report what
        // happened earlier.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(ports.path()).constData(), moment) >= 0);
        // Started by hand, because the signal must go out the moment the file shows up, before a
        // helper could wait for the service to be ready.
        QProcess service;
        EndsWithTest::dieWithParent(service);
        // Port 0 lets the system pick a free port, which is why the service has to report the port
        // in a file at all.
        service.start(QStringLiteral(ORELO_SERVICE_EXE),
                      {"--listen", "127.0.0.1:0", "--data-dir", data.path(), "--pbkdf2-iterations", "1000",
                       "--plugin-files", data.filePath("no-plugin-files"), "--port-file", ports.filePath("port")});
        QVERIFY(service.waitForStarted(10000));
        // Signalled as the file system tells, with no event loop in between.
        pollfd told{watch, POLLIN, 0};
        // poll gives 1 when the watch has something to tell, 0 when the minute has passed and -1
        // on an error; the event itself need not be read, as the watch reports just one kind.
        QVERIFY2(::poll(&told, 1, 60000) == 1, "the port file was not written");
        QCOMPARE(::kill(pid_t(service.processId()), SIGTERM), 0);
        QVERIFY(service.waitForFinished(30000));
        const QString errors = QString::fromUtf8(service.readAllStandardError());
        // A process that SIGTERM kills before its handler is in place is reported by QProcess as
        // crashed. NormalExit shows that the service took the signal and ended by itself.
        QVERIFY2(service.exitStatus() == QProcess::NormalExit, "ended by the signal");
        QCOMPARE(service.exitCode(), 0);
        // A clean exit code is not enough: what the service wrote to its error output must hold
        // nothing that counts as a finding either.
        QCOMPARE(ServiceProcess::findings(errors, {}), QString());
    }

    void cleanupTestCase()
    {
        m_service.stop(); // fails the case on what the service's sanitizers reported
    }
};

// The moc include that follows is needed because the class with Q_OBJECT is declared in this
// source file and not in a header; without it the slots would have no meta-object code.
ORELO_TEST_MAIN(TestServiceContract)
#include "tst_servicecontract.moc"
