#include "FakeHttpServer.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/SingleInstance.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The running instance, in a thread of its own: a start blocks while it waits for the answer.
class RunningInstance {
public:
    explicit RunningInstance(const QString& name)
    {
        m_thread.start();
        m_instance = new SingleInstance(name);
        m_instance->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_instance, [this] { return m_instance->listen(); }, Qt::BlockingQueuedConnection, &m_listening);
        QObject::connect(m_instance, &SingleInstance::messageReceived, &m_receiver,
                         [this](const QString& message) { received << message; });
    }
    ~RunningInstance()
    {
        QMetaObject::invokeMethod(m_instance, [this] { delete m_instance; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    [[nodiscard]] bool listening() const { return m_listening; }
    QStringList received;

private:
    QThread m_thread;
    QObject m_receiver;
    SingleInstance* m_instance = nullptr;
    bool m_listening = false;
};

// A folder owned by someone else, open to all, as another user would leave it.
bool makeForeignFolder(const QString& path)
{
    return QDir().mkpath(path) && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0
           && ::chmod(QFile::encodeName(path).constData(), 0777) == 0;
}

QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
           | QFileDevice::WriteUser | QFileDevice::ExeUser;
}

} // namespace

// One running application per user; a second start hands its callback address over.
class TestAppInstance : public QObject {
    Q_OBJECT

    static QString socketIn(const QTemporaryDir& dir) { return dir.path() + QStringLiteral("/orelo-manager.socket"); }

    // The application's environment in its own home, with a private runtime folder "runtime".
    static QProcessEnvironment appEnvironment(const QTemporaryDir& home, const FakeHttpServer& service)
    {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORELO_SERVICE_URL"), service.baseUrl());
        // The sign-in page "opens" in a browser that does nothing.
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/true"));
        env.insert(QStringLiteral("DEFAULT_BROWSER"), QStringLiteral("/bin/true"));
        return env;
    }

    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

private slots:
    void handsMessagesToTheRunningOne()
    {
        QTemporaryDir dir;
        RunningInstance first(socketIn(dir));
        QVERIFY(first.listening());

        // The socket is its owner's alone.
        const QFileInfo socket(socketIn(dir));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                         | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        SingleInstance second(socketIn(dir));
        QVERIFY(second.sendToRunning({QStringLiteral("orelo-manager://callback?token=a"), QStringLiteral("line\nbreak"),
                                      QString()}));
        // A message never carries a line break of its own.
        QTRY_COMPARE(first.received,
                     (QStringList{QStringLiteral("orelo-manager://callback?token=a"), QStringLiteral("linebreak"),
                                  QString()}));
    }

    void nobodyRunning()
    {
        QTemporaryDir dir;
        SingleInstance alone(socketIn(dir));
        QVERIFY(!alone.sendToRunning({QStringLiteral("x")}, 500));
    }

    // Something else listening at the socket (it never greets) is not the running instance: the
    // start goes on as the running one instead of leaving.
    void strangerIsNotTheRunningOne()
    {
        QTemporaryDir dir;
        QLocalServer stranger;
        QVERIFY(stranger.listen(socketIn(dir)));
        SingleInstance start(socketIn(dir));
        QVERIFY(!start.sendToRunning({QStringLiteral("orelo-manager://callback?token=a")}, 500));
        stranger.close();
        QVERIFY(start.listen());
    }

    // A socket file left by an instance that crashed does not stop the next one.
    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        {
            QFile stale(socketIn(dir));
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance next(socketIn(dir));
        QVERIFY(next.listen());
        QVERIFY(QFileInfo(socketIn(dir)).exists());
    }

    void oversizedMessageIsDropped()
    {
        QTemporaryDir dir;
        RunningInstance first(socketIn(dir));
        QVERIFY(first.listening());
        SingleInstance second(socketIn(dir));
        [[maybe_unused]] const bool sent =
            second.sendToRunning({QString(SingleInstance::maxMessageBytes + 1, QLatin1Char('a')), QStringLiteral("small")});
        QTRY_COMPARE(first.received, QStringList{QStringLiteral("small")});
    }

    // Without XDG_RUNTIME_DIR, and with the runtime folder Qt would use made by another user, the
    // socket still lives only in a folder of this user's that nobody else may enter, never in
    // the shared temporary folder; when even that is taken there is no socket at all.
    void socketFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("ownFolder"); // "foreign", "open" (this user's, mode 0777), "none"
        QTest::addColumn<bool>("expectSocket");
        QTest::addRow("own folder made") << "none" << true;
        QTest::addRow("own folder left open is closed") << "open" << true;
        QTest::addRow("own folder taken by another user") << "foreign" << false;
    }
    void socketFolderIsPrivate()
    {
        QFETCH(QString, ownFolder);
        QFETCH(bool, expectSocket);
        if (::geteuid() != 0)
            QSKIP("making another user's folder needs root");
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", oldTmp);
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        qputenv("TMPDIR", QFile::encodeName(shared.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        const passwd* user = ::getpwuid(::geteuid());
        QVERIFY(user);
        QVERIFY(makeForeignFolder(shared.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name)));
        const QString own = shared.path() + QStringLiteral("/orelo-manager-") + QString::number(::geteuid());
        if (ownFolder == QLatin1String("foreign"))
            QVERIFY(makeForeignFolder(own));
        if (ownFolder == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(own));
            QVERIFY(::chmod(QFile::encodeName(own).constData(), 0777) == 0);
        }

        const QString name = SingleInstance::defaultServerName();
        if (!expectSocket) {
            QCOMPARE(name, QString());
            SingleInstance none(name);
            QVERIFY(!none.listen());
            QVERIFY(!none.sendToRunning({QStringLiteral("orelo-manager://callback?token=a")}, 500));
            return;
        }
        const QFileInfo folder(QFileInfo(name).path());
        QVERIFY2(folder.absoluteFilePath() != QFileInfo(shared.path()).absoluteFilePath(), qPrintable(name));
        QVERIFY(folder.isDir() && !folder.isSymLink());
        QCOMPARE(folder.ownerId(), ::geteuid());
        QCOMPARE(folder.permissions(), ownerOnly());
        RunningInstance first(name);
        QVERIFY(first.listening());
        SingleInstance second(name);
        QVERIFY(second.sendToRunning({QStringLiteral("orelo-manager://callback?token=a")}));
        QTRY_COMPARE(first.received, QStringList{QStringLiteral("orelo-manager://callback?token=a")});
    }

    // A socket made in a folder other users may enter is neither used nor answered.
    void socketFolderIsChecked()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
        // This user's own folder is closed to others on first use; a link to one is not followed.
        QVERIFY(SingleInstance::isPrivateFolder(dir.path()));
        QCOMPARE(QFileInfo(dir.path()).permissions(), ownerOnly());
        QTemporaryDir links;
        QVERIFY(QFile::link(dir.path(), links.path() + QStringLiteral("/link")));
        QVERIFY(!SingleInstance::isPrivateFolder(links.path() + QStringLiteral("/link")));
        SingleInstance throughLink(links.path() + QStringLiteral("/link/orelo-manager.socket"));
        QVERIFY(!throughLink.listen());
    }

    // The built program started twice, the way the browser starts it: the second start hands
    // its callback to the first and leaves; the first signs in with the token only while a
    // browser sign-in it started is waiting, and only for that sign-in's one-time value.
    void secondStartHandsOverTheCallback_data()
    {
        QTest::addColumn<bool>("signInPending");
        QTest::addColumn<bool>("ownState");
        QTest::addRow("browser sign-in waiting") << true << true;
        QTest::addRow("callback of another sign-in") << true << false;
        QTest::addRow("no sign-in waiting") << false << false;
    }
    void secondStartHandsOverTheCallback()
    {
        QFETCH(bool, signInPending);
        QFETCH(bool, ownState);
        FakeHttpServer service;
        service.setDefault("GET", "/api/v1/me",
                           FakeHttpServer::json(QJsonObject{{"id", "u1"}, {"name", "Ada"}, {"email", "a@b.c"},
                                                            {"credits", 3}, {"plan", "Pro"}}));
        QTemporaryDir home;
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QProcessEnvironment env = appEnvironment(home, service);
        if (signInPending)
            env.insert(QStringLiteral("ORELO_SIGN_IN_AT_START"), QStringLiteral("1"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        first.start(QStringLiteral(ORELO_APP_EXECUTABLE), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + QStringLiteral("/orelo-manager.socket")), 60000);

        // The one-time value the sign-in page was opened with, or another sign-in's. The
        // offscreen platform opens no browser: it names the address it was asked to open.
        QString state = QStringLiteral("A").repeated(32);
        if (signInPending) {
            static const QRegularExpression asked(QStringLiteral("openUrl\\(\\) for '([^']+)'"));
            QByteArray errors;
            QRegularExpressionMatch match;
            QTRY_VERIFY_WITH_TIMEOUT((errors += first.readAllStandardError(),
                                      match = asked.match(QString::fromUtf8(errors)), match.hasMatch()),
                                     30000);
            const QUrlQuery query{QUrl(match.captured(1))};
            QCOMPARE(query.queryItemValue(QStringLiteral("callback")), QStringLiteral("orelo-manager://callback"));
            if (ownState)
                state = query.queryItemValue(QStringLiteral("state"));
            QCOMPARE(state.size(), 32);
        }

        env.remove(QStringLiteral("ORELO_SIGN_IN_AT_START"));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(ORELO_APP_EXECUTABLE),
                     {QStringLiteral("orelo-manager://callback?token=from-browser&state=") + state});
        QVERIFY(second.waitForStarted());
        // The second process leaves by itself while the first keeps running.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        if (signInPending && ownState) {
            QTRY_VERIFY_WITH_TIMEOUT(!service.requestsTo("GET", "/api/v1/me").isEmpty(), 30000);
            QCOMPARE(service.requestsTo("GET", "/api/v1/me").first().header("Authorization"),
                     QByteArray("Bearer from-browser"));
            // Signed in: the token is stored for the next start.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.path() + QStringLiteral("/.orelo/token.json")), 10000);
        } else {
            QTest::qWait(1500);
            QVERIFY(service.requestsTo("GET", "/api/v1/me").isEmpty());
            QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/.orelo/token.json")));
        }

        stop(first);
    }

    // The working folders of a start that was killed before it could tidy up go at the next
    // start; those of a process still running, and any others, stay.
    void leftoversOfAKilledStartGo()
    {
        FakeHttpServer service;
        QTemporaryDir home;
        QTemporaryDir temp;
        QProcessEnvironment env = appEnvironment(home, service);
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForStarted());
        const QString deadPid = QString::number(gone.processId());
        QVERIFY(gone.waitForFinished());
        const QString livePid = QString::number(QCoreApplication::applicationPid());
        const QStringList leftovers{QStringLiteral("orelo-scripts-") + deadPid + QStringLiteral("-Ab12Cd"),
                                    QStringLiteral("orelo-update-") + deadPid + QStringLiteral("-Xy34Zw")};
        const QStringList kept{QStringLiteral("orelo-scripts-") + livePid + QStringLiteral("-Live01"),
                               QStringLiteral("orelo-notes-") + deadPid + QStringLiteral("-Ab12Cd"), QStringLiteral("orelo-update")};
        for (const QString& name : leftovers + kept)
            QVERIFY(TestFiles::tryWrite(temp.filePath(name + QStringLiteral("/extracted/com.tessary.orelo/a.py")), "x"));
        // An unpacked folder that shuts its owner out goes too.
        QVERIFY(QFile::setPermissions(temp.filePath(leftovers.at(1) + QStringLiteral("/extracted")), {}));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(ORELO_APP_EXECUTABLE), {});
        QVERIFY(app.waitForStarted());
        const auto stopApp = qScopeGuard([&] { stop(app); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.path() + QStringLiteral("/runtime/orelo-manager.socket")), 60000);
        for (const QString& name : leftovers)
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(temp.filePath(name)), qPrintable(name), 30000);
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(temp.filePath(name + QStringLiteral("/extracted/com.tessary.orelo/a.py"))), qPrintable(name));
    }

    // A plain start that finds something other than its own running instance at the socket
    // does not leave: it takes the socket over and answers later starts itself.
    void plainStartPastAStrangerRuns()
    {
        FakeHttpServer service;
        QTemporaryDir home;
        const QProcessEnvironment env = appEnvironment(home, service);
        const QString socketPath = home.path() + QStringLiteral("/runtime/orelo-manager.socket");
        QLocalServer stranger;
        QVERIFY(stranger.listen(socketPath));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(ORELO_APP_EXECUTABLE), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(stranger.hasPendingConnections(), 60000);
        // The application itself greets at the socket now.
        const auto greets = [&] {
            QLocalSocket probe;
            probe.connectToServer(socketPath);
            return probe.waitForConnected(1000) && probe.waitForReadyRead(1000)
                   && probe.readLine() == QByteArray(SingleInstance::greeting);
        };
        QTRY_VERIFY_WITH_TIMEOUT(app.state() != QProcess::Running || greets(), 60000);
        QCOMPARE(app.state(), QProcess::Running);
        QVERIFY(greets());
        stop(app);
    }

    // The program looks for its libraries only where the system keeps them, never in the folder
    // it is started from: a file there named like one of Qt's is not loaded (a broken one would
    // stop the start, a planted one would run inside the application).
    void startsBesideAStrayLibrary()
    {
        FakeHttpServer service;
        QTemporaryDir home;
        QTemporaryDir folder;
        for (const char* name : {"libQt6Core.so.6", "libQt6Gui.so.6", "libc.so.6"}) {
            QFile stray(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(stray.open(QIODevice::WriteOnly));
            stray.write("not a library\n");
        }
        QProcessEnvironment env = appEnvironment(home, service);
        env.insert(QStringLiteral("ORELO_REPORT_FIRST_FRAME"), QStringLiteral("quit"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(folder.path());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(ORELO_APP_EXECUTABLE), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 60000);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(app.readAllStandardOutput().startsWith("first frame"));
    }
};

ORELO_GUI_TEST_MAIN(TestAppInstance)
#include "tst_appinstance.moc"
