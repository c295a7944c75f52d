#pragma once

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

// Every test process gets a fresh home: HOME and the XDG folders point into a temporary folder,
// so no test ever reads or writes the real user's files.
namespace TestHome {

inline QTemporaryDir& folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orelo-test-home-XXXXXX"));
    return dir;
}

inline void install()
{
    const QByteArray root = folder().path().toUtf8();
    const auto set = [&](const char* name, const char* sub) {
        const QByteArray path = root + sub;
        QDir().mkpath(QString::fromUtf8(path));
        qputenv(name, path);
    };
    set("HOME", "");
    // The password-database home (key and shell files) is the private home too.
    Paths::overridePasswordDatabaseHome(QString::fromUtf8(root));
    set("XDG_CACHE_HOME", "/.cache");
    set("XDG_DATA_HOME", "/.local/share");
    set("XDG_CONFIG_HOME", "/.config");
    set("XDG_STATE_HOME", "/.local/state");
    set("XDG_RUNTIME_DIR", "/.runtime");
    // A private temporary folder too: tests that check nothing is left behind must not see the
    // files of tests running beside them.
    set("TMPDIR", "/tmp");
    QFile::setPermissions(folder().path() + QStringLiteral("/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(folder().path() + QStringLiteral("/Desktop"));
    // Never talk to real services by accident.
    qunsetenv("OPENAI_API_KEY");
    qunsetenv("ANTHROPIC_API_KEY");
    qunsetenv("RESOLVE_SCRIPT_API");
    qunsetenv("PYTHONPATH");
    // Debian's own interpreter first: it carries python3-srt, and a version-manager shim earlier
    // on PATH costs a second per start.
    qputenv("PATH", "/usr/bin:/bin:" + qgetenv("PATH"));
}

} // namespace TestHome

// A long test program runs as several tests side by side (CMake gives it ORELO_TEST_PART=k/n,
// k from 1): part k takes every n-th test case (a function, or one row of a function's data),
// starting with the k-th, so each part stays well within the time limit on a loaded machine. The
// cases are those the program itself lists (-datatags). Cases named on the command line win.
namespace TestParts {

inline QStringList arguments(int argc, char* argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QStringList part = qEnvironmentVariable("ORELO_TEST_PART").split(QLatin1Char('/'));
    const int k = part.value(0).toInt(), n = part.value(1).toInt();
    if (part.size() != 2 || n < 1 || k < 1 || k > n)
        return args;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (!args.at(i).startsWith(QLatin1Char('-')))
            return args; // cases were named
    }
    QProcess lister;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ORELO_TEST_PART"));
    lister.setProcessEnvironment(environment);
    lister.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-datatags")});
    if (!lister.waitForFinished(120000) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0)
        qFatal("cannot list the test cases of %s", argv[0]);
    // "Class function" or "Class function tag".
    QStringList cases;
    for (const QString& line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString rest = line.section(QLatin1Char(' '), 1);
        const QString function = rest.section(QLatin1Char(' '), 0, 0);
        const QString tag = rest.section(QLatin1Char(' '), 1);
        if (!function.isEmpty())
            cases.append(tag.isEmpty() ? function : function + QLatin1Char(':') + tag);
    }
    QStringList mine;
    for (qsizetype i = k - 1; i < cases.size(); i += n)
        mine.append(cases.at(i));
    // A part with no case of its own runs the set-up alone, not every case.
    return args + (mine.isEmpty() ? QStringList{QStringLiteral("initTestCase")} : mine);
}

} // namespace TestParts

// Like QTEST_GUILESS_MAIN / QTEST_MAIN, with the private home installed first.
#define ORELO_TEST_MAIN_IMPL(AppType, TestObject)                                                             \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        TestHome::install();                                                                                 \
        AppType app(argc, argv);                                                                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, TestParts::arguments(argc, argv));                                          \
    }

#define ORELO_TEST_MAIN(TestObject) ORELO_TEST_MAIN_IMPL(QCoreApplication, TestObject)
#define ORELO_GUI_TEST_MAIN(TestObject) ORELO_TEST_MAIN_IMPL(QGuiApplication, TestObject)
