#pragma once

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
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

// Like QTEST_GUILESS_MAIN / QTEST_MAIN, with the private home installed first.
#define ORELO_TEST_MAIN_IMPL(AppType, TestObject)                                                             \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        TestHome::install();                                                                                 \
        AppType app(argc, argv);                                                                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#define ORELO_TEST_MAIN(TestObject) ORELO_TEST_MAIN_IMPL(QCoreApplication, TestObject)
#define ORELO_GUI_TEST_MAIN(TestObject) ORELO_TEST_MAIN_IMPL(QGuiApplication, TestObject)
