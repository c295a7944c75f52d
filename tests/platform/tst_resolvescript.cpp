// The one runner of Resolve scripts: its environment, the JSON argument, and the helper module
// every script imports.
#include "CoroTest.h"
#include "TestMain.h"

#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include "TestFiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

// These tests run real scripts through ResolveScript::run and have them print one JSON object,
// which is parsed and compared here. What a script sees is thus checked from inside the script.
class TestResolveScript : public QObject {
    Q_OBJECT

private slots:
    void environment()
    {
        qputenv("RESOLVE_SCRIPT_API", "/opt/Resolve Scripting");
        qputenv("RESOLVE_SCRIPT_LIB", "/opt/lib/fusionscript.so");
        qputenv("PYTHONPATH", "/inherited");
        // The result is a copy, so the variables can be removed again before the first check. A
        // check that fails leaves the test at once and would otherwise leave them set for the
        // tests after it.
        const QProcessEnvironment env = ResolveScript::environment();
        qunsetenv("RESOLVE_SCRIPT_API");
        qunsetenv("RESOLVE_SCRIPT_LIB");
        qunsetenv("PYTHONPATH");
        QCOMPARE(env.value("RESOLVE_SCRIPT_API"), QStringLiteral("/opt/Resolve Scripting"));
        QCOMPARE(env.value("RESOLVE_SCRIPT_LIB"), QStringLiteral("/opt/lib/fusionscript.so"));
        // The inherited PYTHONPATH is replaced, not extended: /inherited must not appear. The
        // space in the folder needs no quoting, since only the colon separates entries.
        QCOMPARE(env.value("PYTHONPATH"), "/opt/Resolve Scripting/Modules:" + ResolveScript::helperFolder());
        QCOMPARE(env.value("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        QCOMPARE(env.value("HOME"), QDir::homePath());
        // The helper folder is private to this user.
        QVERIFY(QFileInfo::exists(ResolveScript::helperFolder() + "/orelo_resolve.py"));
        // Masks out all but the two read bits for group and others; what remains must be empty.
        QCOMPARE(QFileInfo(ResolveScript::helperFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    // A script reads its values from ARGS, whatever characters they hold, and the helpers read
    // Resolve's texts the way the scripts need.
    void helperModuleAndArguments()
    {
        // Quotes, a backslash, a line break and non-ASCII letters would each break or change a
        // value pasted into the script's source or mangled by a wrong encoding.
        const QString name = QStringLiteral("Director's \"cut\" \\ v2\nline two — ü");
        const QString script = QStringLiteral(R"(import json
from orelo_resolve import ARGS, as_number, exact_rate
rates = [exact_rate(v) for v in ["29.97", "23.976", "25", "59.94 DF", 30000 / 1001, "0", "fast"]]
print(json.dumps({
    "name": ARGS["name"],
    "modulesDir": ARGS["modulesDir"],
    "numbers": [as_number(v) for v in ["25", "29.97 DF", 24, True, None, "", "fast"]],
    "rates": [[r.numerator, r.denominator] if r else None for r in rates],
}))
)");
        const auto result = CoroTest::await(ResolveScript::run(script, {{QStringLiteral("name"), name}}));
        // A missing result or a script that never started has no exit code or output worth
        // reading, so this is checked before they are used.
        QVERIFY(result && result->started);
        QVERIFY2(result->exitCode == 0, result->standardError.constData());
        const QJsonObject answer = QJsonDocument::fromJson(result->standardOutput).object();
        QCOMPARE(answer["name"].toString(), name);
        // The caller passes only the name; the modules folder is added to ARGS by the runner.
        QCOMPARE(answer["modulesDir"].toString(), Tools::resolveModulesDir());
        // True gives null although Python counts a bool as an int, and a DF suffix is dropped. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(answer["numbers"].toArray(), (QJsonArray{25.0, 29.97, 24.0, QJsonValue(), QJsonValue(), QJsonValue(),
                                                           QJsonValue()}));
        // Rates as Resolve counts them: the NTSC rates exactly, whatever way they are written.
        QCOMPARE(answer["rates"].toArray(),
                 (QJsonArray{QJsonArray{30000, 1001}, QJsonArray{24000, 1001}, QJsonArray{25, 1}, QJsonArray{60000, 1001},
                             QJsonArray{30000, 1001}, QJsonValue(), QJsonValue()}));
    }

    // A script's file goes to the disk as the program's own do: flushed whole beside the old file
    // while that still stands, then the folder's entry once it is renamed; a flush that fails
    // fails the write and keeps the old file. A new file gets what the umask leaves of rw for
    // everyone, an old one keeps its permissions.
    void writeWholeFlushesBeforeItTakesThePlace_data()
    {
        QTest::addColumn<bool>("flushFails");
        QTest::newRow("flushed") << false;
        QTest::newRow("the flush fails") << true;
    }
    void writeWholeFlushesBeforeItTakesThePlace()
    {
        QFETCH(bool, flushFails);
        QTemporaryDir dir;
        // The script swaps the module's flush for a function that notes what the target and the
        // flushed file hold at that moment, finding the file's name by its inode. It raises EIO
        // for files only, never for the folder. The real fsync is back before fresh.srt is
        // written, so the notes cover the first write alone. The umask can only be read by setting
        // it, which is why the last call passes a new one.
        const QString script = QStringLiteral(R"(import errno, json, os, stat
import orelo_resolve
from orelo_resolve import ARGS, write_whole
folder = ARGS["folder"]
path = os.path.join(folder, "subs.srt")
with open(path, "wb") as f:
    f.write(b"old")
os.chmod(path, 0o604)
seen = []
def watch(fd):
    info = os.fstat(fd)
    with open(path, "rb") as f:
        target = f.read().decode()
    if stat.S_ISDIR(info.st_mode):
        seen.append({"folder": True, "target": target})
        return
    name = next(e.name for e in os.scandir(folder) if e.inode() == info.st_ino)
    with open(os.path.join(folder, name), "rb") as f:
        seen.append({"folder": False, "name": name, "held": f.read().decode(), "target": target})
    if ARGS["fails"]:
        raise OSError(errno.EIO, os.strerror(errno.EIO))
orelo_resolve.flush = watch
problem = write_whole(path, b"the new text")
orelo_resolve.flush = os.fsync
os.umask(0o027)
fresh = os.path.join(folder, "fresh.srt")
write_whole(fresh, b"new")
print(json.dumps({"problem": problem, "seen": seen, "mode": stat.S_IMODE(os.stat(path).st_mode),
                  "fresh": stat.S_IMODE(os.stat(fresh).st_mode), "umask": os.umask(0o022),
                  "files": sorted(os.listdir(folder)), "eio": os.strerror(errno.EIO)}))
)");
        const auto result = CoroTest::await(ResolveScript::run(script, {{QStringLiteral("folder"), dir.path()},
                                                                        {QStringLiteral("fails"), flushFails}}));
        QVERIFY(result && result->started);
        QVERIFY2(result->exitCode == 0, result->standardError.constData());
        const QJsonObject answer = QJsonDocument::fromJson(result->standardOutput).object();
        const QJsonArray seen = answer["seen"].toArray();
        // The first and last entries are used below, so the list must not be empty.
        QVERIFY(!seen.isEmpty());
        const QJsonObject file = seen.first().toObject();
        QVERIFY(!file["folder"].toBool());
        // The new text is written under a hidden name in the target's own folder, which lets a
        // rename within one file system put it in place.
        QVERIFY2(file["name"].toString().startsWith(QStringLiteral(".subs.srt.")), qPrintable(file["name"].toString()));
        QCOMPARE(file["held"].toString(), QStringLiteral("the new text"));
        QCOMPARE(file["target"].toString(), QStringLiteral("old"));
        if (flushFails) {
            // The failure comes back as the system's text for EIO, not as an exception. The single
            // note shows that the folder was not flushed, as nothing was renamed.
            QCOMPARE(answer["problem"].toString(), answer["eio"].toString());
            QCOMPARE(seen.size(), 1);
            QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("subs.srt"))), QByteArray("old"));
        } else {
            QVERIFY(answer["problem"].isNull());
            QCOMPARE(seen.size(), 2);
            QVERIFY(seen.last().toObject()["folder"].toBool());
            // The folder's flush already sees the new text, so the rename came before it.
            QCOMPARE(seen.last().toObject()["target"].toString(), QStringLiteral("the new text"));
        }
        // Modes travel through JSON as plain numbers and are compared with octal literals. The old
        // file keeps 0604 in both rows, while the new one gets 0666 without the bits of 027, which
        // is 0640.
        QCOMPARE(answer["mode"].toInt(), 0604);
        QCOMPARE(answer["fresh"].toInt(), 0640);
        // The mask is still the one the script set, so writing a file does not leave it changed.
        QCOMPARE(answer["umask"].toInt(), 027);
        // Nothing else is in the folder, so the temporary file is gone after a failed flush too.
        QCOMPARE(answer["files"].toArray(), (QJsonArray{QStringLiteral("fresh.srt"), QStringLiteral("subs.srt")}));
    }

    void shippedScriptsAreResources()
    {
        QVERIFY(ResolveScript::source(":/platform/scripts/orelo_resolve.py").contains("def find_timeline"));
        // A missing resource gives an empty text, so a caller can tell it only by checking for
        // that.
        QVERIFY(ResolveScript::source(":/no/such/script.py").isEmpty());
    }
};

ORELO_TEST_MAIN(TestResolveScript)
#include "tst_resolvescript.moc"
