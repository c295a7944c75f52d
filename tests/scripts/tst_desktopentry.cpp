// The desktop entry that lets the browser start the program with the sign-in callback address,
// read by xdg-open as it runs without a desktop environment.
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString installScript = QStringLiteral(ORELO_SOURCE_DIR "/scripts/install-desktop-entry.sh");

// A fresh home with nothing but what the test puts there.
QProcessEnvironment bareEnvironment(const QString& home, const QString& dataHome)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

struct Finished {
    int exitCode = -1;
    QByteArray output;
};

Finished run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    // The entry installed for a stand-in program; xdg-open, with no desktop environment to ask,
    // must start it with the address.
    void xdgOpenWithoutDesktopEnvironment_data()
    {
        QTest::addColumn<QString>("folder");      // where the program lies, under a temporary folder
        QTest::addColumn<bool>("writtenBare");    // its own path in Exec, unquoted
        QTest::addRow("plain path") << QStringLiteral("opt/orelo-1.0") << true;
        QTest::addRow("space in the path") << QStringLiteral("My Programs/Orelo") << false;
        QTest::addRow("reserved characters") << QStringLiteral("a \"b\" $c\\d/100%/it's (x);&~") << false;
    }
    void xdgOpenWithoutDesktopEnvironment()
    {
        QFETCH(QString, folder);
        QFETCH(bool, writtenBare);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        const QString program = dir.filePath(folder) + QStringLiteral("/OreloManager");
        const QString received = dir.filePath(QStringLiteral("received.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        {
            QFile standIn(program);
            QVERIFY(standIn.open(QIODevice::WriteOnly));
            standIn.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ORELO_RECEIVED\"\n");
        }
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        const QProcessEnvironment env = bareEnvironment(home, home + QStringLiteral("/data"));
        const Finished install = run(QStringLiteral("/bin/bash"), {installScript, program}, env);
        QVERIFY2(install.exitCode == 0, install.output.constData());

        // No desktop environment: no XDG_CURRENT_DESKTOP, DESKTOP_SESSION or session bus. xdg-open
        // looks for a scheme handler only where a display is named; it is never opened. A browser
        // that fails stands in for the ones it would try instead.
        QProcessEnvironment openEnv = env;
        openEnv.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        openEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        openEnv.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/false"));
        openEnv.insert(QStringLiteral("ORELO_RECEIVED"), received);
        const QString address = QStringLiteral("orelo-manager://callback?token=x");
        const Finished opened = run(QStringLiteral("xdg-open"), {address}, openEnv);
        QVERIFY2(opened.exitCode == 0, opened.output.constData());
        QCOMPARE(TestFiles::read(received), address.toUtf8() + '\n');

        // Written bare: the program's own path where it needs no quoting, else a link to it.
        const QByteArray entry = TestFiles::read(home + QStringLiteral("/data/applications/orelo-manager.desktop"));
        QVERIFY(entry.contains("MimeType=x-scheme-handler/orelo-manager;\n"));
        const QString exec = execLine(entry);
        QVERIFY2(exec.endsWith(QStringLiteral(" %u")), qPrintable(exec));
        const QString command = exec.chopped(3);
        QVERIFY2(!command.contains(QLatin1Char('"')) && !command.contains(QLatin1Char(' ')), qPrintable(exec));
        if (writtenBare)
            QCOMPARE(command, program);
        else
            QCOMPARE(QFileInfo(command).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
        QVERIFY(TestFiles::read(home + QStringLiteral("/config/mimeapps.list"))
                    .contains("x-scheme-handler/orelo-manager=orelo-manager.desktop"));
    }

    // Where even the link's own path would need quoting (the data folder holds a blank), the
    // program's path is written by the Desktop Entry rules: quoted, with ", `, $ and \ escaped,
    // backslashes doubled again and % doubled.
    void quotedWhereNothingElseWorks()
    {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString dataHome = home + QStringLiteral("/my data");
        const QString odd = QStringLiteral("/opt/a \"b\" $c\\d/100%/OreloManager");
        const Finished install = run(QStringLiteral("/bin/bash"), {installScript, odd}, bareEnvironment(home, dataHome));
        QVERIFY2(install.exitCode == 0, install.output.constData());
        const QByteArray entry = TestFiles::read(dataHome + QStringLiteral("/applications/orelo-manager.desktop"));
        QCOMPARE(execLine(entry), QStringLiteral("\"/opt/a \\\\\"b\\\\\" \\\\$c\\\\\\\\d/100%%/OreloManager\" %u"));
        QVERIFY(!QFileInfo::exists(dataHome + QStringLiteral("/OreloManager/launcher")));
    }

    void relativePathRefused()
    {
        QTemporaryDir dir;
        const Finished install = run(QStringLiteral("/bin/bash"), {installScript, QStringLiteral("OreloManager")},
                                     bareEnvironment(dir.path(), dir.filePath(QStringLiteral("data"))));
        QVERIFY(install.exitCode > 0);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data/applications/orelo-manager.desktop"))));
    }
};

ORELO_TEST_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
