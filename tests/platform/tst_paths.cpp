/*
 * Checks how names become folder names, how tools and script folders are found, how service
 * addresses are overridden and where the program's own folders lie. Much of this is steered by
 * environment variables, which belong to the whole process, so a guard object holds each change
 * and puts the old value back when its scope ends, even when a failed check leaves the test early.
 * Tool lookup runs against real files with real permission bits in a temporary folder.
 */
#include "TestMain.h"

#include "platform/Paths.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Writes a small shell script and returns its path, or an empty string if the file cannot be
// opened. The folder must exist already. With executable false the mode is 0600, so the file is
// there but cannot be run.
QString makeExecutable(const QString& path, bool executable = true)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        p |= QFileDevice::ExeOwner;
    f.setPermissions(p);
    return path;
}

// Sets an environment variable for one scope.
class EnvGuard {
public:
    // The old value is read in the initializers, before the body changes it. A null value unsets
    // the variable, while an empty one sets it to nothing.
    EnvGuard(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestPaths : public QObject {
    Q_OBJECT
private slots:
    void safeFolderName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addRow("plain") << "Interview 3"
                               << "Interview 3";
        QTest::addRow("slash") << "A/B"
                               << "A_B";
        QTest::addRow("only a slash") << "/"
                                      << "_";
        QTest::addRow("backslash") << "C:\\clips"
                                   << "C:_clips";
        // The length of 3 is given because the text would otherwise end at the NUL.
        QTest::addRow("NUL") << QString::fromUtf8("a\0b", 3) << "a_b";
        QTest::addRow("line break and tab") << "line\nbreak\ttab\r"
                                            << "line_break_tab_";
        QTest::addRow("escape and DEL") << "x\x1b[0m\x7f"
                                        << "x_[0m_";
        QTest::addRow("C1 control") << QString::fromUtf8("a\u0085b") << "a_b";
        QTest::addRow("empty") << ""
                               << "Untitled";
        // A name that is exactly one or two dots would mean the folder itself or its parent, so
        // its dots are replaced. Dots elsewhere stay: ../../etc only loses its slashes, which
        // leaves one plain name.
        QTest::addRow("dot") << "."
                             << "_";
        QTest::addRow("dot dot") << ".."
                                 << "__";
        QTest::addRow("three dots kept") << "..."
                                         << "...";
        QTest::addRow("parent path") << "../../etc"
                                     << ".._.._etc";
        QTest::addRow("leading dot kept") << ".hidden"
                                          << ".hidden";
        QTest::addRow("spaces kept") << " "
                                     << " ";
        QTest::addRow("quotes kept") << "It's \"fine\""
                                     << "It's \"fine\"";
        QTest::addRow("unicode kept")
            << QString::fromUtf8("Café — 🎬 take 2") << QString::fromUtf8("Café — 🎬 take 2");
        // Too long for a file system: cut to whole characters within 200 UTF-8 bytes.
        QTest::addRow("long ASCII") << QString(300, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
        // é takes two bytes in UTF-8, so 100 of them fill the 200.
        QTest::addRow("long two-byte") << QString(150, QChar(0xE9)) << QString(100, QChar(0xE9));
        // One byte and 66 euro signs of three bytes make 199; a 67th would reach 202, so the
        // result stays under the limit.
        QTest::addRow("three-byte across the limit")
            << QStringLiteral("a") + QString(100, QChar(0x20AC)) << QStringLiteral("a") + QString(66, QChar(0x20AC));
        // Two bytes and 49 emoji of four bytes make 198. Each emoji is also two UTF-16 units, so
        // the cut must not fall between them.
        QTest::addRow("emoji pairs not split")
            << QStringLiteral("ab") + QString::fromUtf8("🎬").repeated(60)
            << QStringLiteral("ab") + QString::fromUtf8("🎬").repeated(49);
        QTest::addRow("exactly 200 bytes kept") << QString(200, QLatin1Char('b')) << QString(200, QLatin1Char('b'));
    }
    void safeFolderName()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        // The leading :: is needed: inside the class the plain name means this test slot, which
        // hides the function under test.
        QCOMPARE(::safeFolderName(name), folder);
    }

    void toolLookup()
    {
        QTemporaryDir dir;
        const QString preferred = makeExecutable(dir.filePath("preferred-tool"));
        const QString notExecutable = makeExecutable(dir.filePath("plain-file"), false);
        QDir().mkpath(dir.filePath("bin"));
        const QString onPath = makeExecutable(dir.filePath("bin/orelo-test-tool"));
        // The same name as the file without the execute bit, so the lookup has something to fall
        // back on.
        makeExecutable(dir.filePath("bin/plain-file"));
        // Replaces PATH entirely, so only this bin folder is searched. Declared after the
        // temporary folder, the guard puts PATH back before the folder is deleted.
        EnvGuard path("PATH", dir.filePath("bin").toUtf8());

        QCOMPARE(Tools::find(preferred, "orelo-test-tool"), preferred);
        QCOMPARE(Tools::find(dir.filePath("missing"), "orelo-test-tool"), onPath);
        // A preferred file that exists but cannot be run is passed over in favour of PATH.
        QCOMPARE(Tools::find(notExecutable, "plain-file"), dir.filePath("bin/plain-file"));
        // Nothing anywhere: the preferred path, so starting it fails with a clear "not found".
        QCOMPARE(Tools::find(dir.filePath("missing"), "no-such-tool"), dir.filePath("missing"));
    }

    void resolveFolders()
    {
        {
            // The variable is unset, whatever the caller's environment holds, so the built-in
            // folder shows. The inner scope ends this guard before the next one sets the variable.
            EnvGuard api("RESOLVE_SCRIPT_API", QByteArray());
            QCOMPARE(Tools::resolveScriptingDir(), "/opt/resolve/Developer/Scripting");
            QCOMPARE(Tools::resolveModulesDir(), "/opt/resolve/Developer/Scripting/Modules");
        }
        EnvGuard api("RESOLVE_SCRIPT_API", "/tmp/scripting");
        QCOMPARE(Tools::resolveScriptingDir(), "/tmp/scripting");
        QCOMPARE(Tools::resolveModulesDir(), "/tmp/scripting/Modules");
    }

    void baseUrlOverride_data()
    {
        QTest::addColumn<QByteArray>("override"); // null: unset
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString api = "https://api.anthropic.com/v1/messages";
        // Unset, empty and unparsable overrides all leave the address as it is.
        QTest::addRow("unset") << QByteArray() << api << api;
        QTest::addRow("empty") << QByteArray("") << api << api;
        QTest::addRow("loopback") << QByteArray("http://127.0.0.1:8123") << api
                                  << "http://127.0.0.1:8123/v1/messages";
        // The slash that ends the override and the one that starts the path must not both appear.
        QTest::addRow("trailing slash")
            << QByteArray("http://127.0.0.1:8123/") << api << "http://127.0.0.1:8123/v1/messages";
        QTest::addRow("no port") << QByteArray("http://localhost") << api << "http://localhost/v1/messages";
        QTest::addRow("not a url") << QByteArray("not a url") << api << api;
        QTest::addRow("query kept") << QByteArray("http://127.0.0.1:9")
                                    << "https://orelo.example/api/x?a=b%20c&d=%2F"
                                    << "http://127.0.0.1:9/api/x?a=b%20c&d=%2F";
        // %2F inside a segment is data. Decoded, a%2Fb would become two segments and name another
        // resource, so the path must be carried over in its encoded form.
        QTest::addRow("encoded segment kept")
            << QByteArray("http://127.0.0.1:9") << "https://orelo.example/api/jobs/a%2Fb%20c/status"
            << "http://127.0.0.1:9/api/jobs/a%2Fb%20c/status";
    }
    void baseUrlOverride()
    {
        QFETCH(QByteArray, override);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        EnvGuard env("ORELO_SERVICE_URL", override);
        QCOMPARE(BaseUrls::withOverride(url, "ORELO_SERVICE_URL"), expected);
    }

    void serviceHelpers()
    {
        EnvGuard openai("OPENAI_BASE_URL", "http://127.0.0.1:7001");
        // Unset on purpose, so that a value in the caller's environment cannot replace the default
        // address checked below.
        EnvGuard anthropic("ANTHROPIC_BASE_URL", QByteArray());
        QCOMPARE(BaseUrls::openAI("/v1/audio/transcriptions"),
                 "http://127.0.0.1:7001/v1/audio/transcriptions");
        QCOMPARE(BaseUrls::anthropic("/v1/messages"), "https://api.anthropic.com/v1/messages");
    }

    void foldersLiveUnderTheTestHome()
    {
        const QString home = QDir::homePath();
        // Comes first because a failed check ends the test: the paths below are compared only in a
        // home with this prefix.
        QVERIFY(home.contains("orelo-test-home-"));
        QCOMPARE(Paths::home(), home);
        QCOMPARE(Paths::cacheDir(), home + "/.cache/OreloManager");
        QCOMPARE(Paths::appSupportDir(), home + "/.local/share/OreloManager");
        QCOMPARE(Paths::exportsDir(), home + "/.local/share/OreloManager/exports");
        QCOMPARE(Paths::desktopDir(), home + "/Desktop");
    }
};

ORELO_TEST_MAIN(TestPaths)
#include "tst_paths.moc"
