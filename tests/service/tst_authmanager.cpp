/*
 * Runs AuthManager against fake HTTP servers on this machine and checks what it sends, what it
 * reports and what it leaves in the token file. A typical test sets up the server's answers and a
 * ServiceAt that points the program at that server before it builds the manager, because the
 * constructor already sends a token stored for that service. options() replaces the browser and
 * the clock, so a test can read the opened address and let a sign-in expire without waiting. The
 * token file and the captured log are shared by the tests; init() clears both and cleanup()
 * searches the log.
 */
#include "FileSizeLimit.h"
#include "ServiceTestSupport.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "service/AuthManager.h"
#include "service/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QUrlQuery>

#include <sys/stat.h>

using namespace ServiceTest;

namespace {

QStringList g_messages;

void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

// The permission bits as the file system holds them (0600, 0700…).
int posixMode(const QString& path)
{
    struct stat info {};
    // No permission value equals -1, so a missing file fails a comparison with 0600 or 0700.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // st_mode also carries the file type, which the mask drops: a plain file with mode 0100600
    // gives 0600. Set-id and sticky bits stay in and would fail an exact comparison.
    return int(info.st_mode & 07777);
}

// The service a fake stands for, as a stored sign-in names it.
QString originOf(const FakeHttpServer& server)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(server.port());
}

// The one-time value of the sign-in page address the manager opened.
QString stateOf(const QUrl& opened)
{
    return QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
}

// A clock the test moves by hand.
struct FakeClock {
    // Time stands still until a test adds to it. It is not set back between tests, so only the
    // difference between two readings has a meaning.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

} // namespace

class TestAuthManager : public QObject {
    Q_OBJECT

    FakeClock m_clock;
    QList<QUrl> m_opened;
    QtMessageHandler m_previousHandler = nullptr;

    // Both callbacks capture this test object and use it at the time of the call. A test can
    // therefore move m_clock.now after the manager is built, and an address is recorded in
    // m_opened instead of being shown in a browser.
    AuthManager::Options options()
    {
        return AuthManager::Options{QString(), [this](const QUrl& url) { m_opened.append(url); return true; },
                                    [this] { return m_clock.now; }};
    }

private slots:
    void init()
    {
        // Has to happen before a test builds a manager, whose constructor reads the token file.
        // Tests that need a stored file write it after this.
        QDir(QDir::homePath() + QStringLiteral("/.orelo")).removeRecursively();
        m_opened.clear();
        g_messages.clear();
        m_previousHandler = qInstallMessageHandler(collectMessage);
    }
    void cleanup()
    {
        // Put back first, because a failing QVERIFY2 below returns at once and would leave
        // collectMessage installed.
        qInstallMessageHandler(m_previousHandler);
        // No token is ever written to a log line.
        for (const QString& line : std::as_const(g_messages))
            QVERIFY2(!line.contains(QStringLiteral("tok-")), qPrintable(line));
    }

    void newManagerWithoutTokenFileSendsNothing()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        AuthManager auth(options());
        QCOMPARE(auth.isSignedIn(), false);
        QCOMPARE(auth.plan(), QStringLiteral("Free"));
        QCOMPARE(auth.credits(), 0);
        QVERIFY(!auth.getToken());
        QVERIFY(!auth.errorMessage());
        QVERIFY(server.requests().isEmpty());
    }

    void tokenSignInTrimsStoresAndSignsIn()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QList<bool> loading;
        connect(&auth, &AuthManager::isLoadingChanged, this, [&] { loading << auth.isLoading(); });

        // The blanks and the line break around the token must be gone before it is used: the
        // header, getToken() and the stored file all hold exactly "tok-123".
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("  tok-123 \n"))));

        QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(auth.isSignedIn(), true);
        QCOMPARE(auth.userName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(auth.userEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(auth.credits(), 42);
        QCOMPARE(auth.plan(), QStringLiteral("Pro"));
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-123")));
        QVERIFY(!auth.errorMessage());
        QCOMPARE(loading, (QList<bool>{true, false}));

        // The file: one compact object with all three keys, readable by its owner only, in a
        // folder only its owner can enter.
        const QString path = Constants::Paths::tokenFile();
        const QJsonDocument doc = QJsonDocument::fromJson(TestFiles::read(path));
        // Comparing the whole object makes a missing or additional key fail too. The service key
        // holds the server's origin, which later decides where the token may be sent.
        QCOMPARE(doc.object(), (QJsonObject{{"token", "tok-123"}, {"email", "ada@example.com"}, {"name", "Ada Lovelace"},
                                            {"service", originOf(server)}}));
        QVERIFY(!TestFiles::read(path).contains('\n'));
        QCOMPARE(posixMode(path), 0600);
        QCOMPARE(posixMode(QFileInfo(path).absolutePath()), 0700);
        // Nothing left behind by the atomic write.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"token.json"});
    }

    // The file and folder already exist here with wider permissions, so creating them with the
    // right modes is not enough: the sign-in also has to narrow what it finds.
    void existingLooseModesAreTightened()
    {
        TestFiles::write(Constants::Paths::tokenFile(), "not json");
        ::chmod(QFile::encodeName(Constants::Paths::tokenFile()).constData(), 0644);
        ::chmod(QFile::encodeName(QFileInfo(Constants::Paths::tokenFile()).absolutePath()).constData(), 0755);
        // Confirms that the loose mode is really in place; otherwise the final check could pass
        // without the sign-in having changed anything.
        QCOMPARE(posixMode(Constants::Paths::tokenFile()), 0644);
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-9"))));
        QCOMPARE(posixMode(Constants::Paths::tokenFile()), 0600);
        QCOMPARE(posixMode(QFileInfo(Constants::Paths::tokenFile()).absolutePath()), 0700);
    }

    // Trimming leaves nothing of the first two rows. The third keeps a line break inside, which
    // would begin a second header line if the text went into Authorization as it stands.
    void blankTokenIsRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addRow("empty") << "";
        QTest::addRow("blanks and breaks") << " \n\t \r\n ";
        QTest::addRow("line break inside") << "tok-a\r\nX-Extra: 1";
    }
    // The refusal comes before the manager starts loading, so there is no loading signal, no
    // request and no file.
    void blankTokenIsRefused()
    {
        QFETCH(QString, token);
        FakeHttpServer server;
        ServiceAt at(server);
        AuthManager auth(options());
        QSignalSpy loading(&auth, &AuthManager::isLoadingChanged);
        // await() gives true although the sign-in was refused, so the outcome has to be read from
        // errorMessage().
        QVERIFY(CoroTest::await(auth.signInWithToken(token)));
        QCOMPARE(text(auth.errorMessage()), QStringLiteral("Please enter a valid token"));
        QCOMPARE(loading.size(), 0);
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
    }

    // The service must accept a new token before it replaces the current one. The first request is
    // answered with the user record and the second with 401, so "tok-bad" reaches neither
    // getToken() nor the file, and the signed-in account stays.
    void failedSignInKeepsCurrentAccount()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        server.respond("GET", "/api/v1/me", FakeHttpServer::text("bad token", 401));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-good"))));
        const QByteArray stored = TestFiles::read(Constants::Paths::tokenFile());

        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-bad"))));
        QCOMPARE(text(auth.errorMessage()), QStringLiteral("Server error 401: bad token"));
        QCOMPARE(auth.isSignedIn(), true);
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-good")));
        QCOMPARE(auth.userName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(TestFiles::read(Constants::Paths::tokenFile()), stored);
        QCOMPARE(auth.isLoading(), false);
    }

    // The service accepts the token, but storing it fails. The manager then reports an error and
    // stays signed out: a sign-in that cannot be stored does not count for the running program
    // either.
    void tokenFileThatCannotBeWritten()
    {
        // A plain file where the folder should be.
        QFile blocker(QDir::homePath() + QStringLiteral("/.orelo"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-1"))));
        QVERIFY(auth.errorMessage());
        QCOMPARE(auth.isSignedIn(), false);
        QVERIFY(!auth.getToken());
        // init() would not clear this away: QDir::removeRecursively() works on a folder and leaves
        // a plain file of that name. Without this line the tests that follow could not store a
        // token.
        QFile::remove(blocker.fileName());
    }

    // A disk that fills up as a new sign-in is stored keeps the one stored before, whole.
    void aFullDiskKeepsTheStoredSignIn()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        // Both answers are good, so the second sign-in can fail only while it is being stored.
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-good"))));
        const QByteArray stored = TestFiles::read(Constants::Paths::tokenFile());
        QVERIFY(stored.contains("tok-good"));
        {
            // The limit lives for this block alone, so the checks below run without it. The new
            // contents cannot fit in 16 bytes: the pair "token":"tok-new" alone takes 17.
            const FileSizeLimit full(16);
            QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-new"))));
        }
        QVERIFY(auth.errorMessage());
        QCOMPARE(TestFiles::read(Constants::Paths::tokenFile()), stored);
        // An unfinished temporary file must be gone as well, so the list includes hidden files.
        QCOMPARE(QDir(QFileInfo(Constants::Paths::tokenFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"token.json"});
    }

    // Three ways the check at start-up can end. Only a 401 says that the token itself is refused,
    // so it removes the token and the file. After a 500 the token may still be good, so both are
    // kept while the manager stays signed out.
    void startUpWithStoredToken_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QString>("reason");
        QTest::addRow("accepted") << 200 << true << true << "";
        QTest::addRow("refused with 401") << 401 << false << false << "Your sign-in has ended";
        QTest::addRow("server fault 500") << 500 << false << true << "Your sign-in could not be checked: Server error 500";
    }
    void startUpWithStoredToken()
    {
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        QFETCH(bool, fileKept);
        QFETCH(QString, reason);
        FakeHttpServer server;
        ServiceAt at(server);
        // The stored service must equal the origin of the running server, whose port is known only
        // at run time, so the JSON is put together here. With another origin the manager would not
        // send the token.
        TestFiles::write(Constants::Paths::tokenFile(),
                         R"({"token":"tok-stored","email":"old@example.com","name":"Old Name","service":")"
                             + originOf(server).toUtf8() + R"("})");
        server.setDefault("GET", "/api/v1/me",
                          status == 200 ? FakeHttpServer::json(userRecord()) : FakeHttpServer::text("no", status));

        // Building the manager is enough to start the check. The comparisons up to the first
        // QTRY_COMPARE must stay ahead of it, because that macro runs the event loop and lets the
        // answer arrive.
        AuthManager auth(options());
        // Before the answer: the stored name and address, not signed in, the check under way.
        QCOMPARE(auth.userName(), QStringLiteral("Old Name"));
        QCOMPARE(auth.userEmail(), QStringLiteral("old@example.com"));
        QCOMPARE(auth.isSignedIn(), false);
        QCOMPARE(auth.isCheckingStoredSignIn(), true);
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-stored")));
        QTRY_COMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer tok-stored"));

        // The check ends signed in only on a good answer, and never leaves the window waiting.
        QTRY_COMPARE(auth.isCheckingStoredSignIn(), false);
        QCOMPARE(auth.isSignedIn(), signedIn);
        QCOMPARE(QFile::exists(Constants::Paths::tokenFile()), fileKept);
        QVERIFY(!auth.errorMessage());
        // Every text starts with the empty string, so startsWith() would accept any reason in the
        // first row; that row asks for an empty reason instead. The other rows compare only the
        // beginning, which leaves room for the words that follow it.
        QVERIFY2(reason.isEmpty() ? auth.signInReason().isEmpty() : auth.signInReason().startsWith(reason),
                 qPrintable(auth.signInReason()));
        if (status == 401) {
            QVERIFY(!auth.getToken());
            QCOMPARE(auth.userName(), QString());
            QCOMPARE(auth.userEmail(), QString());
            QCOMPARE(auth.plan(), QStringLiteral("Free"));
        } else if (status == 500) {
            QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-stored")));
            QCOMPARE(auth.userName(), QStringLiteral("Old Name"));
        } else {
            QCOMPARE(auth.userName(), QStringLiteral("Ada Lovelace"));
            QCOMPARE(auth.plan(), QStringLiteral("Pro"));
            // A refresh does not rewrite the file.
            QVERIFY(TestFiles::read(Constants::Paths::tokenFile()).contains("Old Name"));
        }
    }

    // A sign-in belongs to the service that issued it: pointed at another one, the program sends
    // it nothing, says why it asks for a sign-in, and a refusal there leaves the first sign-in
    // stored; each service keeps its own.
    void signInStaysWithItsService()
    {
        // Both servers live through the whole test, since their ports are part of the stored
        // origins and their request lists are examined at the end. Each inner block builds a new
        // manager, as a restart of the program would.
        FakeHttpServer first;
        FakeHttpServer second;
        first.setDefault("GET", "/api/v1/me", FakeHttpServer::json(userRecord(QStringLiteral("First"))));
        second.setDefault("GET", "/api/v1/me", FakeHttpServer::text("unknown token", 401));
        {
            ServiceAt at(first);
            AuthManager auth(options());
            QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-first"))));
            QVERIFY(auth.isSignedIn());
        }
        const QByteArray storedAtFirst = TestFiles::read(Constants::Paths::tokenFile());
        {
            ServiceAt at(second);
            AuthManager auth(options());
            QCOMPARE(auth.isCheckingStoredSignIn(), false);
            QVERIFY(!auth.getToken());
            QVERIFY(CoroTest::await(auth.refreshUser()));
            QCOMPARE(auth.isSignedIn(), false);
            QCOMPARE(auth.userName(), QString());
            QCOMPARE(auth.signInReason(), QStringLiteral("You are signed in to ") + originOf(first)
                                              + QStringLiteral(", not to ") + originOf(second)
                                              + QStringLiteral(". Sign in here to use this service."));
            QVERIFY(second.requests().isEmpty());
            QCOMPARE(TestFiles::read(Constants::Paths::tokenFile()), storedAtFirst);

            // A sign-in there is refused by it: the first service's sign-in stays.
            QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-wrong"))));
            QCOMPARE(text(auth.errorMessage()), QStringLiteral("Server error 401: unknown token"));
            QCOMPARE(TestFiles::read(Constants::Paths::tokenFile()), storedAtFirst);

            // One it accepts is kept beside the first.
            second.setDefault("GET", "/api/v1/me", FakeHttpServer::json(userRecord(QStringLiteral("Second"))));
            QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-second"))));
            QCOMPARE(auth.userName(), QStringLiteral("Second"));
            QVERIFY(auth.signInReason().isEmpty());
        }
        QCOMPARE(posixMode(Constants::Paths::tokenFile()), 0600);
        {
            ServiceAt at(first);
            AuthManager auth(options());
            QTRY_COMPARE(auth.isSignedIn(), true);
            QCOMPARE(auth.userName(), QStringLiteral("First"));
            QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-first")));
        }
        {
            // The second service ends its sign-in: only that one is forgotten.
            ServiceAt at(second);
            second.setDefault("GET", "/api/v1/me", FakeHttpServer::text("revoked", 401));
            AuthManager auth(options());
            QTRY_COMPARE(auth.isCheckingStoredSignIn(), false);
            QCOMPARE(auth.isSignedIn(), false);
            QVERIFY(auth.signInReason().startsWith(QStringLiteral("Your sign-in has ended")));
        }
        // Goes through the requests of both servers. Apart from the refused "tok-wrong", the first
        // may have seen only "Bearer tok-first" and the second only "Bearer tok-second".
        for (const FakeHttpServer* server : {&first, &second}) {
            const QByteArray expected = "Bearer tok-" + QByteArray(server == &first ? "first" : "second");
            for (const auto& request : server->requests()) {
                if (request.header("Authorization") != "Bearer tok-wrong")
                    QCOMPARE(request.header("Authorization"), expected);
            }
        }
        {
            ServiceAt at(first);
            AuthManager auth(options());
            // The 401 above removed the second service's entry. This sign-in is now the last one
            // stored, which is why signing out deletes the whole file.
            QTRY_COMPARE(auth.isSignedIn(), true);
            QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-first")));
            // Signing out here forgets this service's sign-in, and with it the file.
            auth.signOut();
            QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
        }
    }

    // A file from before sign-ins named their service: its token is sent nowhere.
    void storedSignInWithoutServiceIsNotSent()
    {
        // The record has no "service" key, so nothing ties the token to a place. The server below
        // would accept it, which shows that it is the manager that holds the token back.
        TestFiles::write(Constants::Paths::tokenFile(), R"({"token":"tok-old","email":"a@b.c","name":"Old"})");
        FakeHttpServer server;
        ServiceAt at(server);
        server.setDefault("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.refreshUser()));
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(auth.isSignedIn(), false);
        QVERIFY(auth.signInReason().contains(originOf(server)));
    }

    void unusableTokenFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("not JSON") << QByteArray("{token: nope");
        QTest::addRow("token missing") << QByteArray(R"({"email":"a@b.c"})");
    }
    // A file the manager cannot use counts as no sign-in, yet it is neither rewritten nor deleted
    // at start-up, so its bytes must stay the same.
    void unusableTokenFileIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        TestFiles::write(Constants::Paths::tokenFile(), content);
        FakeHttpServer server;
        ServiceAt at(server);
        AuthManager auth(options());
        QVERIFY(!auth.getToken());
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(TestFiles::read(Constants::Paths::tokenFile()), content);
    }

    void signOutClearsAccountButNotMessages()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-1"))));
        // The blank token is refused without a request and leaves the account signed in. It is
        // here to set an error message, so that the test can see signOut() leave that message in
        // place.
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral(" "))));
        auth.signOut();
        QCOMPARE(auth.isSignedIn(), false);
        QVERIFY(!auth.getToken());
        QCOMPARE(auth.userName(), QString());
        QCOMPARE(auth.credits(), 0);
        QCOMPARE(auth.plan(), QStringLiteral("Free"));
        QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
        QCOMPARE(text(auth.errorMessage()), QStringLiteral("Please enter a valid token"));
        QCOMPARE(server.requests().size(), 1);
    }

    // A callback token counts only while a browser sign-in started here waits for it, and only
    // with that sign-in's one-time value.
    void callbackOnlyDuringPendingSignIn()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.setDefault("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());

        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-unasked"), QStringLiteral("x")), false);

        auth.signIn();
        QCOMPARE(m_opened.size(), 1);
        const QString state = stateOf(m_opened.first());
        // These 32 letters, digits, hyphens and underscores need no percent-encoding in a query,
        // so the expected address below can be built from the plain value.
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
        QVERIFY2(urlSafe.match(state).hasMatch(), qPrintable(state));
        QCOMPARE(m_opened.first().toString(QUrl::FullyEncoded),
                 server.baseUrl() + "/plugin-auth?callback=orelo-manager://callback&state=" + state);
        QVERIFY(auth.isBrowserSignInPending());
        QCOMPARE(auth.isSignedIn(), false);
        // Nine minutes after the start the window is still open. With the later step of ten
        // minutes and one second, this places its end between the two.
        m_clock.now += std::chrono::minutes(9);

        // Someone else's callback (its own value, or none) is refused and the sign-in waits on.
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-other"), QStringLiteral("A").repeated(32)), false);
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-other"), std::nullopt), false);
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-other"), QString()), false);
        QVERIFY(auth.isBrowserSignInPending());
        QVERIFY(g_messages.join('\n').contains(QStringLiteral("Refused a sign-in callback")));

        // True means only that the callback was taken. The token still has to be checked with the
        // service, hence the wait on the next line.
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-cb"), state), true);
        QTRY_COMPARE(auth.isSignedIn(), true);
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-cb")));

        // The window closes with its sign-in; a second callback is not taken, not even with its value.
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-again"), state), false);

        // Each sign-in has a value of its own; a window left open too long has expired.
        auth.signIn();
        QCOMPARE(m_opened.size(), 2);
        QVERIFY(stateOf(m_opened.last()) != state);
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-stale"), state), false);
        // The value used next is the right one, so only the clock can make the manager refuse it.
        m_clock.now += std::chrono::minutes(10) + std::chrono::seconds(1);
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-late"), stateOf(m_opened.last())), false);

        // Only requests for the accepted token were sent.
        QCOMPARE(server.requests().size(), 1);
        // The seven refused callbacks in this test sent nothing, so the single request belongs to
        // the accepted one.
        QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer tok-cb"));
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-cb")));
    }

    // The value is the right one and the clock has not moved, so the refusal can come only from
    // signOut().
    void signOutEndsPendingSignIn()
    {
        AuthManager auth(options());
        auth.signIn();
        const QString state = stateOf(m_opened.last());
        auth.signOut();
        QCOMPARE(auth.signInWithCallbackToken(QStringLiteral("tok-cb"), state), false);
    }

    // Answers that arrive after the token changed are dropped.
    void lateRefreshAfterSignOutDoesNotSignIn()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-1"))));

        auto slow = FakeHttpServer::json(userRecord(QStringLiteral("Late"), QStringLiteral("late@x"), 5));
        // The delay leaves time to sign out while the request is under way. The answer itself is
        // good and would fill in the account again if it were applied.
        slow.delayMs = 100;
        server.respond("GET", "/api/v1/me", slow);
        auto refresh = auth.refreshUser();
        // Waits until the server holds the request; signing out earlier would not test a late
        // answer.
        QTRY_COMPARE(server.requests().size(), 2);
        auth.signOut();
        QVERIFY(CoroTest::await(std::move(refresh)));
        QCOMPARE(auth.isSignedIn(), false);
        QCOMPARE(auth.userName(), QString());
        QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
    }

    void late401DoesNotSignOutNewerAccount()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord()));
        AuthManager auth(options());
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-old"))));

        auto refused = FakeHttpServer::text("expired", 401);
        // The refresh gets this answer 150 ms late, while the sign-in sent after it is answered at
        // once. The 401 for the old token therefore arrives when the new token is already in use,
        // and must not touch it.
        refused.delayMs = 150;
        server.respond("GET", "/api/v1/me", refused);
        server.respond("GET", "/api/v1/me", FakeHttpServer::json(userRecord(QStringLiteral("New"))));
        auto refresh = auth.refreshUser();
        // Answers are handed out in the order of the requests. Without this wait the new sign-in
        // could take the 401 meant for the refresh.
        QTRY_COMPARE(server.requests().size(), 2);
        QVERIFY(CoroTest::await(auth.signInWithToken(QStringLiteral("tok-new"))));
        QVERIFY(CoroTest::await(std::move(refresh)));

        QCOMPARE(auth.isSignedIn(), true);
        QCOMPARE(auth.userName(), QStringLiteral("New"));
        QCOMPARE(auth.getToken(), std::optional<QString>(QStringLiteral("tok-new")));
        QVERIFY(TestFiles::read(Constants::Paths::tokenFile()).contains("tok-new"));
    }

    // No token was in use before this sign-in. Its late answer, though good, must neither set one
    // nor write the file, and loading has to end even though the result is dropped.
    void signInOvertakenBySignOutIsDropped()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        auto slow = FakeHttpServer::json(userRecord());
        slow.delayMs = 100;
        server.respond("GET", "/api/v1/me", slow);
        AuthManager auth(options());
        auto signIn = auth.signInWithToken(QStringLiteral("tok-1"));
        QCOMPARE(auth.isLoading(), true);
        QTRY_COMPARE(server.requests().size(), 1);
        auth.signOut();
        QVERIFY(CoroTest::await(std::move(signIn)));
        QCOMPARE(auth.isSignedIn(), false);
        QCOMPARE(auth.isLoading(), false);
        QVERIFY(!auth.getToken());
        QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
    }

    // The test holds both tasks, so they outlive the manager. They must still run to their end,
    // and the good answer to the sign-in must not be stored once the manager is gone.
    void managerDestroyedWhileWaiting()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        auto slow = FakeHttpServer::json(userRecord());
        slow.delayMs = 50;
        server.setDefault("GET", "/api/v1/me", slow);
        auto* auth = new AuthManager(options());
        auto signIn = auth->signInWithToken(QStringLiteral("tok-1"));
        auto refresh = auth->refreshUser();
        delete auth;
        QVERIFY(CoroTest::await(std::move(signIn)));
        QVERIFY(CoroTest::await(std::move(refresh)));
        QVERIFY(!QFile::exists(Constants::Paths::tokenFile()));
    }
};

ORELO_TEST_MAIN(TestAuthManager)

#include "tst_authmanager.moc"
