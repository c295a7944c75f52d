#pragma once

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <vector>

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
// k from 1): part k takes every n-th test case, starting with the k-th, so each part stays well
// within the time limit on a loaded machine. The cases are those the program itself lists, so
// every case runs in exactly one part however its source is written: a Qt Test program lists its
// functions and their data rows (-datatags), a Qt Quick Test program its TestCases' functions
// (-functions). Cases named on the command line win.
namespace TestParts {

enum class Listing { dataTags, functions };

// The k-th of n shares of `cases` (k from 1).
inline QStringList share(const QStringList& cases, int k, int n)
{
    QStringList mine;
    for (qsizetype i = k - 1; i < cases.size(); i += n)
        mine.append(cases.at(i));
    return mine;
}

// The options that take a value, so that the value is not taken for a case's name.
inline bool takesValue(const QString& option)
{
    static const QStringList options{
        QStringLiteral("-o"),          QStringLiteral("-input"),      QStringLiteral("-import"),
        QStringLiteral("-plugins"),    QStringLiteral("-translation"), QStringLiteral("-maxwarnings"),
        QStringLiteral("-eventdelay"), QStringLiteral("-keydelay"),   QStringLiteral("-mousedelay"),
        QStringLiteral("-platform"),   QStringLiteral("-seed"),       QStringLiteral("-repeat"),
    };
    return options.contains(option);
}

// Every case of the program run with `options`: "function" or "function:tag" for Qt Test,
// "TestCase::function" for Qt Quick Test.
inline QStringList listedCases(const QString& program, const QStringList& options, Listing listing)
{
    QProcess lister;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ORELO_TEST_PART"));
    lister.setProcessEnvironment(environment);
    lister.start(program, options
                              + QStringList{listing == Listing::dataTags ? QStringLiteral("-datatags")
                                                                         : QStringLiteral("-functions")});
    if (!lister.waitForFinished(120000) || lister.exitStatus() != QProcess::NormalExit || lister.exitCode() != 0)
        qFatal("cannot list the test cases of %s", qPrintable(program));
    QStringList cases;
    if (listing == Listing::dataTags) {
        // "Class function" or "Class function tag".
        for (const QString& line : QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString rest = line.section(QLatin1Char(' '), 1);
            const QString function = rest.section(QLatin1Char(' '), 0, 0);
            const QString tag = rest.section(QLatin1Char(' '), 1);
            if (!function.isEmpty())
                cases.append(tag.isEmpty() ? function : function + QLatin1Char(':') + tag);
        }
    } else {
        // "TestCase::function()", one a line, on standard error.
        static const QRegularExpression line(QStringLiteral("([A-Za-z0-9_]+::[A-Za-z0-9_]+)\\(\\)\\s*$"));
        for (const QString& text : QString::fromUtf8(lister.readAllStandardError()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                cases.append(match.captured(1));
        }
    }
    return cases;
}

// `args` (the program's own, from argv[0]) with the cases of this part added.
inline QStringList arguments(const QString& program, const QStringList& args, Listing listing)
{
    const QStringList part = qEnvironmentVariable("ORELO_TEST_PART").split(QLatin1Char('/'));
    const int k = part.value(0).toInt(), n = part.value(1).toInt();
    if (part.size() != 2 || n < 1 || k < 1 || k > n)
        return args;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (takesValue(args.at(i)))
            ++i;
        else if (!args.at(i).startsWith(QLatin1Char('-')))
            return args; // cases were named
    }
    const QStringList mine = share(listedCases(program, args.mid(1), listing), k, n);
    // Naming no case would run every case.
    if (mine.isEmpty())
        qFatal("part %d of %d has no test case of its own: run the program in fewer parts", k, n);
    return args + mine;
}

inline QStringList arguments(int argc, char* argv[], Listing listing = Listing::dataTags)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // A Qt Quick Test program has no application object yet.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return arguments(program, args, listing);
}

// The arguments of a Qt Quick Test program's part, as argc and argv for quick_test_main.
class QuickArguments {
public:
    QuickArguments(int argc, char* argv[])
    {
        for (const QString& arg : arguments(argc, argv, Listing::functions))
            m_bytes.append(arg.toLocal8Bit());
        for (QByteArray& bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    [[nodiscard]] int count() const { return int(m_bytes.size()); }
    [[nodiscard]] char** values() { return m_pointers.data(); }

private:
    QList<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};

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
