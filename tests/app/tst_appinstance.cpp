#include "FakeHttpServer.h"
#include "TestMain.h"

#include "app/SingleInstance.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// One running application per user; a second start hands its callback address over.
class TestAppInstance : public QObject {
    Q_OBJECT

    static QString socketIn(const QTemporaryDir& dir) { return dir.path() + QStringLiteral("/orelo-manager.socket"); }

private slots:
    void handsMessagesToTheRunningOne()
    {
        QTemporaryDir dir;
        SingleInstance first(socketIn(dir));
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

        // The socket is its owner's alone.
        const QFileInfo socket(socketIn(dir));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                         | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        bool sent = false;
        // The sender blocks while the receiver needs the event loop: send from a queued call.
        QTimer::singleShot(0, this, [&] {
            SingleInstance second(socketIn(dir));
            sent = second.sendToRunning({QStringLiteral("orelo-manager://callback?token=a"),
                                         QStringLiteral("line\nbreak"), QString()});
        });
        QTRY_COMPARE(received.size(), 3);
        QVERIFY(sent);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("orelo-manager://callback?token=a"));
        // A message never carries a line break of its own.
        QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("linebreak"));
        QCOMPARE(received.at(2).at(0).toString(), QString());
    }

    void nobodyRunning()
    {
        QTemporaryDir dir;
        SingleInstance alone(socketIn(dir));
        QVERIFY(!alone.sendToRunning({QStringLiteral("x")}, 500));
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
        SingleInstance first(socketIn(dir));
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QTimer::singleShot(0, this, [&] {
            SingleInstance second(socketIn(dir));
            [[maybe_unused]] bool sent = second.sendToRunning(
                {QString(SingleInstance::maxMessageBytes + 1, QLatin1Char('a')), QStringLiteral("small")});
        });
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("small"));
    }

    // The built program started twice, the way the browser starts it: the second start hands
    // its callback to the first and leaves; the first signs in with the token only while a
    // browser sign-in it started is waiting.
    void secondStartHandsOverTheCallback_data()
    {
        QTest::addColumn<bool>("signInPending");
        QTest::addRow("browser sign-in waiting") << true;
        QTest::addRow("no sign-in waiting") << false;
    }
    void secondStartHandsOverTheCallback()
    {
        QFETCH(bool, signInPending);
        FakeHttpServer service;
        service.setDefault("GET", "/api/v1/me",
                           FakeHttpServer::json(QJsonObject{{"id", "u1"}, {"name", "Ada"}, {"email", "a@b.c"},
                                                            {"credits", 3}, {"plan", "Pro"}}));
        QTemporaryDir home;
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
        if (signInPending)
            env.insert(QStringLiteral("ORELO_SIGN_IN_AT_START"), QStringLiteral("1"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(QStringLiteral(ORELO_APP_EXECUTABLE), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + QStringLiteral("/orelo-manager.socket")), 60000);

        env.remove(QStringLiteral("ORELO_SIGN_IN_AT_START"));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(ORELO_APP_EXECUTABLE), {QStringLiteral("orelo-manager://callback?token=from-browser")});
        QVERIFY(second.waitForStarted());
        // The second process leaves by itself while the first keeps running.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        if (signInPending) {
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

        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished();
        }
    }
};

ORELO_GUI_TEST_MAIN(TestAppInstance)
#include "tst_appinstance.moc"
