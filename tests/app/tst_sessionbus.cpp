// The start without a session bus: D-Bus is told there is none instead of starting one.
#include "TestMain.h"

#include "app/OreloManagerApp.h"

#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#if __has_include(<QDBusConnection>)
#include <QDBusConnection>
#include <QDBusError>
#define HAVE_QT_DBUS 1
#endif

class TestSessionBus : public QObject {
    Q_OBJECT

private slots:
    void mayExist_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("runtimeDir");
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("mayExist");
        QTest::addRow("address given") << QByteArray("unix:path=/run/user/1000/bus") << false << false << true;
        QTest::addRow("the service manager's socket") << QByteArray() << true << true << true;
        QTest::addRow("runtime folder without a bus") << QByteArray() << true << false << false;
        QTest::addRow("nothing at all") << QByteArray() << false << false << false;
    }
    void mayExist()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, runtimeDir);
        QFETCH(bool, socket);
        QFETCH(bool, mayExist);
        QTemporaryDir runtime;
        QLocalServer bus;
        if (socket)
            QVERIFY(bus.listen(runtime.filePath(QStringLiteral("bus"))));
        QCOMPARE(OreloManagerApp::sessionBusMayExist(address, runtimeDir ? runtime.path() : QString()), mayExist);
    }

    // Without a bus, the first connection (the accessibility bridge's, as the window is made)
    // must not have libdbus run dbus-launch: a stand-in on PATH notes each run.
    void noBusStartsNoLauncher()
    {
#ifdef HAVE_QT_DBUS
        QTemporaryDir bin;
        const QString marker = bin.filePath(QStringLiteral("launched"));
        QFile launcher(bin.filePath(QStringLiteral("dbus-launch")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\nexit 1\n");
        launcher.close();
        QVERIFY(launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // libdbus starts a bus only for an X display; the private home's runtime folder holds none.
        qputenv("DISPLAY", ":99");

        OreloManagerApp::beforeApplication();
        const QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(!bus.isConnected());
        QVERIFY2(!QFile::exists(marker), "dbus-launch was run");
        // Where a real dbus-launch comes first (it is looked for in its own folder before PATH).
        QVERIFY2(!bus.lastError().name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn")),
                 qPrintable(bus.lastError().message()));
#else
        QSKIP("built without Qt D-Bus");
#endif
    }
};

ORELO_TEST_MAIN(TestSessionBus)
#include "tst_sessionbus.moc"
