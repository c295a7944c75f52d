// The set-up and run scripts on a machine where everything is already there: a second start
// asks the package database once and leaves configuring to the build tool. The programs they
// call are stand-ins on PATH that write down how they were called.
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

void writeProgram(const QString& path, const QByteArray& body)
{
    QVERIFY(TestFiles::writeExecutable(path, "#!/bin/bash\n" + body));
}

QStringList calls(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A program that writes "name arguments…" to the log, one line per call.
QByteArray logging(const QString& name, const QString& log, const QByteArray& then = {})
{
    return "echo \"" + name.toUtf8() + " $*\" >> '" + log.toUtf8() + "'\n" + then;
}

int runScript(const QString& script, const QProcessEnvironment& env, QByteArray* output)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), {script});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestSetUpScripts : public QObject {
    Q_OBJECT

private slots:
    void packagesCheckedInOneQuery_data()
    {
        QTest::addColumn<QString>("missing"); // a package the database lacks; empty: none
        QTest::addRow("everything installed") << QString();
        QTest::addRow("one missing") << QStringLiteral("qml6-module-qt-labs-folderlistmodel");
    }
    void packagesCheckedInOneQuery()
    {
        QFETCH(QString, missing);
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        // The database answers "ii  name" for every package asked about but the missing one.
        writeProgram(bin + QStringLiteral("/dpkg-query"),
                     logging(QStringLiteral("dpkg-query"), log,
                             "for a in \"$@\"; do case \"$a\" in -*) ;; '" + missing.toUtf8()
                                 + "') ;; *) echo \"ii  $a\" ;; esac; done\n"));
        writeProgram(bin + QStringLiteral("/apt-get"), logging(QStringLiteral("apt-get"), log));
        writeProgram(bin + QStringLiteral("/sudo"), QByteArray("exec \"$@\"\n"));
        writeProgram(bin + QStringLiteral("/npm"), QByteArray());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));

        QByteArray output;
        QCOMPARE(runScript(QStringLiteral(ORELO_SOURCE_DIR "/scripts/install-deps.sh"), env, &output), 0);
        const QStringList made = calls(log);
        QCOMPARE(made.filter(QRegularExpression(QStringLiteral("^dpkg-query "))).size(), 1);
        QVERIFY2(made.first().contains(QStringLiteral(" qt6-base-dev ")), qPrintable(made.first()));
        if (missing.isEmpty()) {
            QCOMPARE(made.size(), 1);
        } else {
            QCOMPARE(made.mid(1), (QStringList{QStringLiteral("apt-get update"),
                                               QStringLiteral("apt-get install -y ") + missing}));
        }
    }

    // run-app.sh configures the build folder only when it is not configured yet.
    void runConfiguresOnlyOnce_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addRow("fresh checkout") << false;
        QTest::addRow("build folder configured") << true;
    }
    void runConfiguresOnlyOnce()
    {
        QFETCH(bool, configured);
        QTemporaryDir dir;
        const QString checkout = dir.filePath(QStringLiteral("checkout"));
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        QVERIFY(QDir().mkpath(checkout + QStringLiteral("/scripts")));
        QVERIFY(QFile::copy(QStringLiteral(ORELO_SOURCE_DIR "/scripts/run-app.sh"), checkout + QStringLiteral("/scripts/run-app.sh")));
        writeProgram(checkout + QStringLiteral("/scripts/install-deps.sh"), logging(QStringLiteral("install-deps"), log));
        writeProgram(checkout + QStringLiteral("/scripts/install-desktop-entry.sh"),
                     logging(QStringLiteral("install-desktop-entry"), log));
        writeProgram(checkout + QStringLiteral("/build/app/OreloManager/app/OreloManager"),
                     logging(QStringLiteral("OreloManager"), log));
        if (configured) {
            for (const char* name : {"build.ninja", "CMakeCache.txt"}) {
                QFile file(checkout + QStringLiteral("/build/app/") + QLatin1String(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        writeProgram(bin + QStringLiteral("/cmake"), logging(QStringLiteral("cmake"), log));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("ORELO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));

        QByteArray output;
        QCOMPARE(runScript(checkout + QStringLiteral("/scripts/run-app.sh"), env, &output), 0);
        const QStringList made = calls(log);
        const QStringList cmake = made.filter(QRegularExpression(QStringLiteral("^cmake ")));
        const QStringList builds = cmake.filter(QStringLiteral("cmake --build build/app "));
        QCOMPARE(builds.size(), 1);
        QCOMPARE(cmake.size(), configured ? 1 : 2);
        if (!configured)
            QVERIFY2(cmake.first().startsWith(QStringLiteral("cmake -S . -B build/app ")), qPrintable(cmake.first()));
        QCOMPARE(made.last(), QStringLiteral("OreloManager "));
    }
};

ORELO_TEST_MAIN(TestSetUpScripts)
#include "tst_setupscripts.moc"
