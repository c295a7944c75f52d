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
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Puts a bash script under `path` with the shebang added, so `body` holds only the lines after it;
// an empty body makes a program that does nothing and exits 0. A failed QVERIFY marks the test as
// failed but returns only from this helper, so the calling case runs on.
void writeProgram(const QString& path, const QByteArray& body)
{
    QVERIFY(TestFiles::writeExecutable(path, "#!/bin/bash\n" + body));
}

// Reads the log back as one entry per line, oldest first. A log that was never created gives an
// empty list, which is how "nothing was called" looks. The newline after the last call would leave
// an empty part, so empty parts are dropped.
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

// Runs a script under exactly the given environment and returns its exit code, or -1 when it did
// not start, ran out of time or crashed. A shell's codes lie between 0 and 255, so -1 cannot be
// mistaken for one. `output` gets stdout and stderr together, and stays untouched after a timeout.
int runScript(const QString& script, const QProcessEnvironment& env, QByteArray* output)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), {script});
    if (!process.waitForFinished(60000)) {
        // The second wait lets the killed process really end before the QProcess is destroyed.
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
        // Only records the call and exits 0, so nothing is installed on the machine running the
        // test.
        writeProgram(bin + QStringLiteral("/apt-get"), logging(QStringLiteral("apt-get"), log));
        writeProgram(bin + QStringLiteral("/sudo"), QByteArray("exec \"$@\"\n"));
        // Leaves no trace in the log, so a call to npm does not disturb the counts below.
        writeProgram(bin + QStringLiteral("/npm"), QByteArray());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // `bin` comes first and hides the real programs of the same names; the system folders
        // still supply the ordinary tools.
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));

        QByteArray output;
        QCOMPARE(runScript(QStringLiteral(ORELO_SOURCE_DIR "/scripts/install-deps.sh"), env, &output), 0);
        const QStringList made = calls(log);
        QCOMPARE(made.filter(QRegularExpression(QStringLiteral("^dpkg-query "))).size(), 1);
        // The spaces on both sides match the whole package name, so a longer name such as
        // qt6-base-dev-tools would not do.
        QVERIFY2(made.first().contains(QStringLiteral(" qt6-base-dev ")), qPrintable(made.first()));
        if (missing.isEmpty()) {
            // The query is the only entry, so apt-get was not even asked to update.
            QCOMPARE(made.size(), 1);
        } else {
            // Everything after the query is compared exactly: the update comes before the install,
            // and the install names the one missing package and none of those already there.
            QCOMPARE(made.mid(1), (QStringList{QStringLiteral("apt-get update"),
                                               QStringLiteral("apt-get install -y ") + missing}));
        }
    }

    // run-app.sh configures the build folder only when it is not configured yet, or was configured
    // without the compiler cache that is now there; it builds with the cache test.sh uses.
    void runConfiguresOnlyOnce_data()
    {
        QTest::addColumn<QString>("cache");   // the build folder's CMakeCache.txt; "-": none yet
        QTest::addColumn<bool>("ccache");     // a ccache on PATH
        QTest::addColumn<bool>("configures");
        // Written the way CMake stores an entry in its cache, NAME:TYPE=VALUE.
        const QString withLauncher = QStringLiteral("CMAKE_CXX_COMPILER_LAUNCHER:STRING=ccache\n");
        QTest::addRow("fresh checkout") << QStringLiteral("-") << true << true;
        QTest::addRow("fresh checkout, no ccache") << QStringLiteral("-") << false << true;
        QTest::addRow("configured with the cache") << withLauncher << true << false;
        // An empty string is not "-": the cache file exists but names no launcher. With ccache on
        // PATH that calls for configuring again; in the next row, without ccache, the same file is
        // good enough.
        QTest::addRow("configured without the cache") << QString() << true << true;
        QTest::addRow("configured, no ccache") << QString() << false << false;
    }
    void runConfiguresOnlyOnce()
    {
        QFETCH(QString, cache);
        QFETCH(bool, ccache);
        QFETCH(bool, configures);
        QTemporaryDir dir;
        const QString checkout = dir.filePath(QStringLiteral("checkout"));
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        QVERIFY(QDir().mkpath(checkout + QStringLiteral("/scripts")));
        for (const char* script : {"run-app.sh", "launch-app.sh"}) {
            const QString name = QString::fromLatin1(script);
            QVERIFY(QFile::copy(QStringLiteral(ORELO_SOURCE_DIR "/scripts/") + name, checkout + QStringLiteral("/scripts/") + name));
        }
        writeProgram(checkout + QStringLiteral("/scripts/install-deps.sh"), logging(QStringLiteral("install-deps"), log));
        writeProgram(checkout + QStringLiteral("/scripts/install-desktop-entry.sh"),
                     logging(QStringLiteral("install-desktop-entry"), log));
        writeProgram(checkout + QStringLiteral("/build/app/OreloManager/app/OreloManager"),
                     logging(QStringLiteral("OreloManager"), log));
        if (cache != QLatin1String("-")) {
            TestFiles::write(checkout + QStringLiteral("/build/app/build.ninja"), QByteArray());
            TestFiles::write(checkout + QStringLiteral("/build/app/CMakeCache.txt"), cache.toUtf8());
        }
        // cmake notes where the cache would go, as the compiler launcher sees it.
        writeProgram(bin + QStringLiteral("/cmake"),
                     logging(QStringLiteral("cmake"), log, "echo \"ccache base ${CCACHE_BASEDIR:-none}\" >> '" + log.toUtf8() + "'\n"));
        // Without ccache the PATH holds only the tools the script uses, so that a ccache installed
        // on this machine stays out of sight.
        QString path = bin + QStringLiteral(":/usr/bin:/bin");
        if (ccache) {
            writeProgram(bin + QStringLiteral("/ccache"), QByteArray());
        } else {
            const QString tools = dir.filePath(QStringLiteral("tools"));
            QVERIFY(QDir().mkpath(tools));
            for (const char* tool : {"dirname", "id", "grep", "mktemp", "rm", "seq", "sleep", "cat", "uname", "mkdir", "chmod"}) {
                const QString real = QStandardPaths::findExecutable(QLatin1String(tool));
                QVERIFY2(!real.isEmpty(), tool);
                QVERIFY(QFile::link(real, tools + QLatin1Char('/') + QLatin1String(tool)));
            }
            path = bin + QLatin1Char(':') + tools;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), path);
        env.insert(QStringLiteral("ORELO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        env.remove(QStringLiteral("CCACHE_BASEDIR"));

        QByteArray output;
        QCOMPARE(runScript(checkout + QStringLiteral("/scripts/run-app.sh"), env, &output), 0);
        const QStringList made = calls(log);
        const QStringList cmake = made.filter(QRegularExpression(QStringLiteral("^cmake ")));
        const QStringList builds = cmake.filter(QStringLiteral("cmake --build build/app "));
        QCOMPARE(builds.size(), 1);
        // Two calls are a configure and a build; one is the build alone, which was counted just
        // above.
        QCOMPARE(cmake.size(), configures ? 2 : 1);
        if (configures) {
            // Being first in the log shows that configuring came before the build.
            QVERIFY2(cmake.first().startsWith(QStringLiteral("cmake -S . -B build/app ")), qPrintable(cmake.first()));
            QCOMPARE(cmake.first().contains(QStringLiteral("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")), ccache);
        }
        const QStringList bases = made.filter(QStringLiteral("ccache base "));
        QCOMPARE(QSet<QString>(bases.begin(), bases.end()),
                 QSet<QString>{QStringLiteral("ccache base ") + (ccache ? checkout : QStringLiteral("none"))});
        QVERIFY2(made.contains(QStringLiteral("install-desktop-entry ") + checkout
                               + QStringLiteral("/build/app/OreloManager/app/OreloManager ") + checkout
                               + QStringLiteral("/build/app/server/orelo-service")),
                 qPrintable(made.join(QLatin1Char('\n'))));
        // The app is started last, after the desktop entry is installed, and without arguments,
        // hence the trailing space.
        QCOMPARE(made.last(), QStringLiteral("OreloManager "));
    }

    // The test command builds and runs every test when the npm registry cannot be reached; the
    // browser test is left to fail with npm's words.
    void testsRunWithoutTheRegistry()
    {
        QTemporaryDir dir;
        const QString checkout = dir.filePath(QStringLiteral("checkout"));
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString log = dir.filePath(QStringLiteral("calls.log"));
        QVERIFY(QDir().mkpath(checkout + QStringLiteral("/scripts")));
        for (const char* script : {"test.sh", "install-browser-test-deps.sh"})
            QVERIFY(QFile::copy(QStringLiteral(ORELO_SOURCE_DIR "/scripts/") + QLatin1String(script),
                                checkout + QStringLiteral("/scripts/") + QLatin1String(script)));
        writeProgram(checkout + QStringLiteral("/scripts/install-deps.sh"), logging(QStringLiteral("install-deps"), log));
        // Fails after logging, with its message on stderr only, as npm does when the registry's
        // name cannot be resolved.
        writeProgram(bin + QStringLiteral("/npm"), logging(QStringLiteral("npm"), log,
                                                           "echo 'npm ERR! code EAI_AGAIN' >&2\n"
                                                           "echo 'npm ERR! request to the registry failed' >&2\nexit 1\n"));
        writeProgram(bin + QStringLiteral("/cmake"), logging(QStringLiteral("cmake"), log));
        // 8 differs from npm's 1 and from success, so the script's exit code shows whose status
        // was passed on.
        writeProgram(bin + QStringLiteral("/ctest"), logging(QStringLiteral("ctest"), log, "exit 8\n"));
        QVERIFY(QDir().mkpath(checkout + QStringLiteral("/build/test")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));

        QByteArray output;
        // The suite's own status is the command's.
        QCOMPARE(runScript(checkout + QStringLiteral("/scripts/test.sh"), env, &output), 8);
        const QStringList made = calls(log);
        // Exactly one attempt, and its failure must not keep the build and ctest below from
        // running once each.
        QCOMPARE(made.filter(QRegularExpression(QStringLiteral("^npm install "))).size(), 1);
        QCOMPARE(made.filter(QStringLiteral("cmake --build build/test")).size(), 1);
        QCOMPARE(made.filter(QRegularExpression(QStringLiteral("^ctest "))).size(), 1);
        // The output holds stderr too, so the notice may be printed on either channel.
        QVERIFY2(output.contains("browser_signin fails"), output.constData());
        // npm's message has to be kept in this file, where it can be read after the script has
        // ended.
        const QString failure = TestFiles::readText(checkout + QStringLiteral("/build/test/node/install-failure.txt"));
        QVERIFY2(failure.contains(QStringLiteral("npm ERR! request to the registry failed")), qPrintable(failure));
    }
};

// The .moc include has to follow the class, because Q_OBJECT is used in a source file and not in a
// header.
ORELO_TEST_MAIN(TestSetUpScripts)
#include "tst_setupscripts.moc"
