/*
 * Drives an UpdateManager through check, download, unpacking and replacement, with a fake HTTP
 * server as the service and a temporary directory as the plugin's home. The tests publish a
 * version record, call checkForUpdates() so that the manager holds the version and address, and
 * then call downloadAndInstall(), whose package comes from zipOf() or craftedZip(). The steps that
 * change the plugin folder go through an AdminRunner; the runners here perform them with the
 * user's rights, delay them or break them, and keep the requests so a test can tell whether that
 * stage was reached. Failures are judged by the exact message, the progress reached and what is
 * left on disk.
 */
#include "FileSizeLimit.h"
#include "ServiceTestSupport.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "UnprivilegedRunner.h"

#include "platform/AdminRunner.h"
#include "platform/Paths.h"
#include "service/Constants.h"
#include "service/PluginManager.h"
#include "service/UpdateManager.h"
#include "service/UpdatePackage.h"

#include <QCoro/QCoroTimer>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace ServiceTest;

namespace {

// The compact form has no blanks or line breaks, like the literals used elsewhere in the tests:
// "0.3.0" gives {"version":"0.3.0"}.
QByteArray versionJson(const QString& version)
{
    return QJsonDocument(QJsonObject{{"version", version}}).toJson(QJsonDocument::Compact);
}

// A package made with the zip program from the folders under `staging`.
QByteArray zipOf(const QString& staging, const QStringList& entries)
{
    QProcess zip;
    // Entry names are stored as given on the command line, so zip has to run inside `staging`;
    // names then begin with the plugin folder and not with the path of the temporary directory.
    zip.setWorkingDirectory(staging);
    // The archive is written into `staging` itself and is not removed first. On a second call with
    // the same folder, zip updates the existing package.zip: entries from the earlier call stay
    // beside the new ones.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-qr"), QStringLiteral("package.zip")} + entries);
    // waitForFinished() is also false when zip is not installed or outlasts the default 30
    // seconds. The empty array is the sign of failure, which is why tests check the package before
    // serving it.
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return {};
    return TestFiles::read(staging + QStringLiteral("/package.zip"));
}

// A package with entries the zip program would not write: names leaving the folder, links, and
// sizes in the headers far below what the entry inflates to ("understated": 1,000 bytes claimed
// for 3 MB). In "link-chain" each link's target alone stays inside; followed on disk, the second
// leads out. "link-loop" and "link-deep" stay inside but cannot be followed to an end (a loop; a
// chain longer than the system follows). "latin1-name" is not UTF-8 and says nothing of its
// encoding; "bad-utf8-name" claims to be UTF-8 and is not; "long-name" names a file with 256
// bytes; "many-entries" holds 10,001 entries. "locked-folder" leads out like
// "link-chain", with a folder of mode 0000 holding a file; "deep-path" holds a file 2,500 folders deep.
QByteArray craftedZip(const QString& folder, const QString& kind)
{
    // In a zip entry made on Unix (create_system 3) the upper 16 bits of external_attr hold the
    // file mode: 0o120777 marks a symbolic link whose content is its target. Every kind starts
    // with a version.json of 9.9.9, which differs from the 0.2.0 the tests announce, so a package
    // that got past the check meant for it would still fail, but with another message.
    // "many-entries" adds 10,000 empty entries to that one, which makes 10,001; "link-deep" runs
    // from l0 to l59, and l59 points at version.json.
    const QString script = QStringLiteral(R"PY(
import sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path, "w") as z:
    def link(name, target):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, target)
    z.writestr("com.tessary.orelo/version.json", '{"version":"9.9.9"}')
    if kind == "link-loop":
        link("com.tessary.orelo/a", "b")
        link("com.tessary.orelo/b", "a")
    elif kind == "link-deep":
        for i in range(60):
            link("com.tessary.orelo/l%d" % i, "l%d" % (i + 1) if i < 59 else "version.json")
    elif kind in ("latin1-name", "bad-utf8-name"):
        z.writestr("com.tessary.orelo/cafX.txt", "menu")
    elif kind == "parent":
        z.writestr("com.tessary.orelo/../../evil.txt", "evil")
    elif kind == "absolute":
        z.writestr("/tmp/orelo-evil.txt", "evil")
    elif kind == "link":
        info = zipfile.ZipInfo("com.tessary.orelo/escape")
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, "/etc")
    elif kind in ("sibling-link", "link-chain", "locked-folder", "deep-path"):
        z.writestr("other/secret.txt", "beside the plugin")
        if kind == "locked-folder":
            folder = zipfile.ZipInfo("com.tessary.orelo/locked/")
            folder.create_system = 3
            folder.external_attr = (0o040000 << 16) | 0x10
            z.writestr(folder, "")
            z.writestr("com.tessary.orelo/locked/inside.txt", "shut in")
        elif kind == "deep-path":
            z.writestr("com.tessary.orelo/" + "d/" * 2500 + "deep.txt", "far down")
        if kind == "sibling-link":
            link("com.tessary.orelo/sib", "../other")
        else:
            link("com.tessary.orelo/here", ".")
            link("com.tessary.orelo/up", "here/here/..")
    elif kind == "understated":
        z.writestr("com.tessary.orelo/padding.bin", bytes(3 * 1000 * 1000), zipfile.ZIP_DEFLATED)
    elif kind == "long-name":
        z.writestr("com.tessary.orelo/" + "n" * 256, "x")
    elif kind == "many-entries":
        for i in range(10000):
            z.writestr(str(i), "")
if kind in ("latin1-name", "bad-utf8-name"):
    import struct
    data = bytearray(open(path, "rb").read()).replace(b"cafX.txt", b"caf" + bytes([0xE9]) + b".txt")
    if kind == "bad-utf8-name":
        for signature, offset in ((b"PK" + bytes([3, 4]), 6), (b"PK" + bytes([1, 2]), 8)):
            at = 0
            while (at := data.find(signature, at)) >= 0:
                struct.pack_into("<H", data, at + offset, struct.unpack_from("<H", data, at + offset)[0] | 0x800)
                at += 4
    open(path, "wb").write(bytes(data))
if kind == "understated":
    import struct
    data = bytearray(open(path, "rb").read())
    for signature, offset in ((b"PK" + bytes([3, 4]), 22), (b"PK" + bytes([1, 2]), 24)):
        at = 0
        while (at := data.find(signature, at)) >= 0:
            name_length = struct.unpack_from("<H", data, at + (26 if offset == 22 else 28))[0]
            name_start = at + (30 if offset == 22 else 46)
            if data[name_start:name_start + name_length].endswith(b"padding.bin"):
                struct.pack_into("<I", data, at + offset, 1000)
            at += 4
    open(path, "wb").write(bytes(data))
)PY");
    // Three kinds are changed in the finished file, since zipfile writes neither wrong names nor
    // wrong sizes. "cafX.txt" is replaced by a name of equal length, so that all offsets stay
    // valid. Flag bit 0x800, which declares UTF-8, sits at byte 6 of a local header and byte 8 of
    // a central one; the unpacked size sits at bytes 22 and 24. Both headers are patched, so that
    // a reader is told the same thing whichever it consults.
    const QString out = folder + QStringLiteral("/crafted.zip");
    // execute() blocks until the script ends and gives a negative number when Python cannot be
    // started or crashes, so the one comparison with 0 covers those cases and a script error
    // alike.
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, out, kind}) != 0)
        return {};
    return TestFiles::read(out);
}

// Performs the steps with the user's rights, but holds the first request at the privileged step
// (a password prompt nobody answers yet) until release() is called.
class StalledRunner final : public AdminRunner {
public:
    // Filled before any waiting, so a size of 1 while the first request is held proves that no
    // second request has come in.
    QList<Steps> calls;
    // The test sets this to false to let the first request go on; the loop in run() looks at it
    // about every 5 ms.
    bool held = true;
    // True just while the first request sits in the loop. Tests poll it to know that the update
    // has finished unpacking and has asked for the replacement.
    bool waiting = false;

    QCoro::Task<Outcome> run(Steps steps) override
    {
        calls.append(steps);
        // The request has already been appended, so size 1 means this is the first one. Later
        // requests pass straight through, even while `held` is still true.
        if (calls.size() == 1) {
            waiting = true;
            // Awaiting a timer gives the thread back to the event loop. A blocking sleep would
            // hang the test, because the code that clears `held` runs on this same thread.
            while (held)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            waiting = false;
        }
        co_return co_await m_inner.run(std::move(steps));
    }

private:
    UnprivilegedRunner m_inner;
};

// Performs the steps with the user's rights, with one of them failing (a copy hitting a full disk),
// and, with `restoreFails`, the putting back of the installed plugin after it too.
class FailingStepRunner final : public AdminRunner {
public:
    // `failingStep` counts from 0 within the first request, so 3 breaks the fourth step.
    // `restoreFails` matters only if a second request comes.
    explicit FailingStepRunner(qsizetype failingStep, bool restoreFails = false)
        : m_failingStep(failingStep)
        , m_restoreFails(restoreFails)
    {
    }
    QList<Steps> calls;

    QCoro::Task<Outcome> run(Steps steps) override
    {
        // Recorded before a step is exchanged, so `calls` shows what the manager asked for and not
        // the failing command put in its place.
        calls.append(steps);
        // An index past the end of the list leaves the request as it was, and the run then
        // succeeds. A test that expects a failure would notice through its message.
        if (calls.size() == 1 && m_failingStep < steps.size())
            steps[m_failingStep] = failing("No space left on device");
        else if (calls.size() == 2 && m_restoreFails)
            steps[0] = failing("Read-only file system");
        co_return co_await m_inner.run(std::move(steps));
    }

private:
    static QStringList failing(const QString& message)
    {
        // The message lands between single quotes in a shell command, so it must not contain one
        // itself. "Read-only file system" becomes: echo 'Read-only file system' >&2; exit 1. The
        // tests look for this text again in the manager's error message.
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo '%1' >&2; exit 1").arg(message)};
    }

    qsizetype m_failingStep;
    bool m_restoreFails;
    UnprivilegedRunner m_inner;
};

// Performs the steps with the user's rights, the first call under a file-size limit: the real
// copy stops part-way as on a full disk.
class LimitedDiskRunner final : public AdminRunner {
public:
    // The number limits the size of one file, not the sum of all: with 100,000 a small
    // version.json is copied whole, while a file of 300,000 bytes stops part-way.
    explicit LimitedDiskRunner(rlim_t bytes)
        : m_bytes(bytes)
    {
    }
    QList<Steps> calls;

    QCoro::Task<Outcome> run(Steps steps) override
    {
        calls.append(steps);
        if (calls.size() == 1) {
            // The guard lives in the coroutine's frame, so it lasts until the inner run has
            // finished. If it ended before the co_await completed, the copy would run without a
            // limit.
            const FileSizeLimit full(m_bytes);
            co_return co_await m_inner.run(std::move(steps));
        }
        // Requests after the first one run without the limit, so that anything the manager asks
        // for after the failure is not cut short by the same cause.
        co_return co_await m_inner.run(std::move(steps));
    }

private:
    rlim_t m_bytes;
    UnprivilegedRunner m_inner;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot named X_data fills the table for X. init()
// and cleanup() surround every row, so rows share no files; the _data slots run before init() and
// therefore cannot use the paths set there.
class TestUpdateManager : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // Has blanks and single quotes in its parent folder's name, so each replacement that succeeds
    // also shows that the paths were quoted properly.
    QString m_pluginPath;
    // Where the manager makes its work folder. It starts out empty and nothing else in the tests
    // leaves files here, apart from the direct call of unpack(), so an empty folder afterwards
    // means the manager cleaned up.
    QString m_temp;
    // Sources and archives of the packages are built here, apart from m_temp, so they do not
    // disturb the checks that m_temp is empty.
    QString m_staging;

    UpdateManager::Options options(const std::shared_ptr<AdminRunner>& runner) const
    {
        // The two bounds, for the download and for the unpacked content, are 1,000,000 bytes each.
        // The sizes in the tests are chosen around them, and the expected messages quote the
        // number, so a change here has to be carried over there.
        return UpdateManager::Options{m_pluginPath, m_temp, runner, 1000 * 1000, 1000 * 1000};
    }

    void serveVersion(FakeHttpServer& server, const QJsonObject& record)
    {
        // Set as the default answer, so a test may check more than once and get the same record
        // each time.
        server.setDefault("GET", "/api/v1/version", FakeHttpServer::json(record));
    }

    // 0.2.0 is newer than the 0.1.0-beta that init() installs, and it has to equal the version in
    // goodPackage(), because a package that disagrees with its record is refused.
    QJsonObject newerRecord(const FakeHttpServer& server) const
    {
        return {{"version", "0.2.0"}, {"download_url", server.url("/files/plugin.zip")}, {"release_notes", "Faster"}};
    }

    // "new file.js" does not exist in the plugin made by init(), so finding it shows that the
    // package was installed; the blank in its name also tests the copying of such names. The
    // archive stays in m_staging as package.zip.
    QByteArray goodPackage()
    {
        TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/version.json"), R"({"version":"0.2.0"})");
        TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/new file.js"), "new");
        return zipOf(m_staging, {QStringLiteral("com.tessary.orelo")});
    }

    // Looks for old content and for new content, so neither a lost plugin nor one mixed with the
    // package passes. A failing QCOMPARE returns from this helper only: the row is marked as
    // failed, but the calling test runs on.
    void verifyPluginUntouched()
    {
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/version.json")), QByteArray(R"({"version":"0.1.0-beta"})"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/old.txt")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(m_pluginPath + QStringLiteral("/new file.js")));
    }

private slots:
    // Runs before every row, so a row that replaces or removes the plugin does not affect the
    // next.
    void init()
    {
        m_dir = new QTemporaryDir;
        m_pluginPath = m_dir->path() + QStringLiteral("/Workflow 'Integration' Plugins/com.tessary.orelo");
        m_temp = m_dir->path() + QStringLiteral("/tmp");
        m_staging = m_dir->path() + QStringLiteral("/staging");
        QDir().mkpath(m_temp);
        QDir().mkpath(m_staging);
        TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), R"({"version":"0.1.0-beta"})");
        TestFiles::write(m_pluginPath + QStringLiteral("/old.txt"), "old");
    }
    void cleanup()
    {
        // Destroying the QTemporaryDir removes the directory with everything in it. Qt calls
        // cleanup() after a failed row too, so an early return from a test leaves no folder
        // behind.
        delete m_dir;
        m_dir = nullptr;
    }

    // The rows fit one rule: split at the dots, drop each piece that is not a whole number, let
    // the rest close up, and compare number by number with missing ones taken as 0. "0.1.0-beta"
    // thus becomes 0, 1, because "0-beta" is no number.
    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::addRow("same with beta suffix") << "0.1.0" << "0.1.0-beta" << false;
        QTest::addRow("patch newer") << "0.1.1" << "0.1.0-beta" << true;
        // "1-beta" is dropped as a whole, not read as 1: both sides become 0, 1, so a beta of the
        // next patch is not offered.
        QTest::addRow("suffix piece dropped") << "0.1.1-beta" << "0.1.0-beta" << false;
        QTest::addRow("minor newer") << "0.2.0-beta" << "0.1.0-beta" << true;
        // The pieces 1, 0, "0-rc" and 2 leave 1, 0, 2: the last number moves up into third place.
        // Here the first number already decides, 1 against 0.
        QTest::addRow("pieces move up") << "1.0.0-rc.2" << "0.1.0-beta" << true;
        QTest::addRow("single number") << "1" << "0.1.0-beta" << true;
        QTest::addRow("same") << "0.1.0-beta" << "0.1.0-beta" << false;
        QTest::addRow("older") << "0.0.9" << "0.1.0-beta" << false;
        // Empty pieces vanish, so ".0..2." is 0, 2 and beats 0, 1.
        QTest::addRow("empty pieces dropped") << ".0..2." << "0.1" << true;
        QTest::addRow("both empty") << "" << "" << false;
        QTest::addRow("signs") << "+1.-1" << "1.0" << false;
        // Were "+2" dropped, 0 would be compared with 0, 1 and the answer would be false; true
        // shows that a sign in front is accepted.
        QTest::addRow("plus sign counts") << "0.+2" << "0.1" << true;
        // The opposite of the row above: " 2" would win against 1 if it counted, so false shows
        // that a blank makes the piece invalid.
        QTest::addRow("blank inside is no number") << "0. 2" << "0.1" << false;
        // Without its first piece the version is just 1, which is measured against the 0 of "0.2".
        QTest::addRow("too big for 64 bits dropped") << "99999999999999999999.1" << "0.2" << true;
        // The shorter side is filled up with zeros: 1, 0, 0, 0 against 1, 0, 0, 0 is equal, and
        // equal is not newer.
        QTest::addRow("padding with zero") << "1.0.0.0" << "1" << false;
        QTest::addRow("longer wins only with non-zero") << "1.0.0.1" << "1" << true;
    }
    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(UpdateManager::isNewerVersion(a, b), newer);
    }

    void checkForUpdates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("available");
        // "<absent>" is how text() shows an optional that holds no value, which keeps it apart
        // from an empty string.
        QTest::addColumn<QString>("status");
        QTest::addRow("same version") << "0.1.0-beta" << false << "<absent>";
        QTest::addRow("0.1.1") << "0.1.1" << true << "Update available!";
        // The version is reported as latest but not offered: it reduces to 0, 1, the same as the
        // installed 0.1.0-beta.
        QTest::addRow("0.1.1-beta") << "0.1.1-beta" << false << "<absent>";
        QTest::addRow("1") << "1" << true << "Update available!";
    }
    void checkForUpdates()
    {
        QFETCH(QString, version);
        QFETCH(bool, available);
        QFETCH(QString, status);
        FakeHttpServer server;
        ServiceAt at(server);
        // The record has no download_url. The update is still announced; the lack of an address
        // matters only when installing.
        serveVersion(server, {{"version", version}, {"release_notes", "Notes"}});
        UpdateManager manager(options(std::make_shared<UnprivilegedRunner>()));
        QList<bool> checking;
        // Connected before the check starts, since the change to true is otherwise missed. The
        // value is read inside the handler, so the list shows what a listener sees at the moment
        // of each signal.
        connect(&manager, &UpdateManager::isCheckingChanged, this, [&] { checking << manager.isChecking(); });
        // This shows that the task came to its end, not that the check succeeded:
        // failedCheckKeepsEarlierData() passes the same line with an answer of 503. Success has to
        // be read from the manager's properties.
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(text(manager.latestVersion()), version);
        QCOMPARE(manager.updateAvailable(), available);
        QCOMPARE(text(manager.statusMessage()), status);
        QCOMPARE(text(manager.releaseNotes()), QStringLiteral("Notes"));
        QCOMPARE(text(manager.downloadURL()), QStringLiteral("<absent>"));
        // Exactly one rise and one fall; a repeated signal with an unchanged value would lengthen
        // the list and fail here.
        QCOMPARE(checking, (QList<bool>{true, false}));
        QVERIFY(server.requests().first().header("Authorization").isEmpty());
    }

    // Updates are measured against the plugin in the plugin folder, not the version compiled in.
    void comparedWithInstalledPlugin_data()
    {
        QTest::addColumn<QByteArray>("versionFile"); // "<none>": no plugin folder at all
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("available");
        QTest::addRow("installed is the latest") << QByteArray(R"({"version":"0.2.0"})") << "0.2.0" << "0.2.0" << false;
        QTest::addRow("installed is older") << QByteArray(R"({"version":"0.1.5"})") << "0.2.0" << "0.1.5" << true;
        // "0.3" has only two numbers and still beats 0.2.0, because the second number decides
        // before the missing third one is filled with 0.
        QTest::addRow("installed is newer") << QByteArray(R"({"version":"0.3"})") << "0.2.0" << "0.3" << false;
        // Nothing installed: no version to show, and any latest one is offered.
        QTest::addRow("no plugin: nothing installed") << QByteArray("<none>") << "0.1.1" << "" << true;
        // The latest version equals the compiled-in one and is offered all the same. With the
        // compiled-in version as the measure for a missing plugin, this row would give false.
        QTest::addRow("no plugin, latest as compiled in") << QByteArray("<none>") << "0.1.0-beta" << "" << true;
        // The folder is there, so the plugin counts as installed, but its file cannot be read. The
        // compiled-in 0.1.0-beta takes its place, and 0.1.0 is no newer than that.
        QTest::addRow("broken file: compiled-in version") << QByteArray("{not json") << "0.1.0" << "0.1.0-beta" << false;
        QTest::addRow("file without a version") << QByteArray(R"({"name":"x"})") << "0.2.0" << "0.1.0-beta" << true;
    }
    void comparedWithInstalledPlugin()
    {
        QFETCH(QByteArray, versionFile);
        QFETCH(QString, latest);
        QFETCH(QString, installed);
        QFETCH(bool, available);
        // init() has already put a plugin in place, so the row without one must remove the whole
        // folder; deleting version.json alone would still leave an installed plugin.
        if (versionFile == "<none>")
            QVERIFY(QDir(m_pluginPath).removeRecursively());
        else
            TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), versionFile);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, {{"version", latest}});
        UpdateManager manager(options(std::make_shared<UnprivilegedRunner>()));
        // Asked before any check, so the installed version has to come from the disk without the
        // service. The same two questions after the check show that the answer from the service
        // does not change them.
        QCOMPARE(manager.installedVersion(), installed);
        QCOMPARE(manager.pluginInstalled(), versionFile != "<none>");
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(manager.installedVersion(), installed);
        QCOMPARE(manager.pluginInstalled(), versionFile != "<none>");
        QCOMPARE(manager.updateAvailable(), available);
    }

    void failedCheckKeepsEarlierData()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        // The two answers are used in the order they are given: the first check gets the record,
        // the second the 503.
        server.respond("GET", "/api/v1/version", FakeHttpServer::json(newerRecord(server)));
        server.respond("GET", "/api/v1/version", FakeHttpServer::text("maintenance", 503));
        UpdateManager manager(options(std::make_shared<UnprivilegedRunner>()));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("Server error 503: maintenance"));
        // The first check had set "Update available!". The failure clears that text, while
        // updateAvailable() stays true further down, so the message and the offer are separate
        // state.
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
        QCOMPARE(manager.isChecking(), false);
        QCOMPARE(text(manager.latestVersion()), QStringLiteral("0.2.0"));
        QCOMPARE(text(manager.releaseNotes()), QStringLiteral("Faster"));
        QCOMPARE(text(manager.downloadURL()), server.url("/files/plugin.zip"));
        QCOMPARE(manager.updateAvailable(), true);
    }

    void installWithoutUsableAddress_data()
    {
        QTest::addColumn<QJsonValue>("downloadURL");
        QTest::addColumn<QString>("expected");
        // A default QJsonValue is null, so the record carries the key with a null value. It must
        // be treated like an address that is not there.
        QTest::addRow("missing") << QJsonValue() << "No download URL available";
        QTest::addRow("not an address") << QJsonValue("not a url") << "No download URL available";
        QTest::addRow("plain http to a named host") << QJsonValue("http://example.com/p.zip")
                                                    << "Download failed: the download address does not use https";
        QTest::addRow("plain http to a private address") << QJsonValue("http://192.168.1.5/p.zip")
                                                         << "Download failed: the download address does not use https";
        // The host begins like the loopback address but is a name under example.com. A check that
        // looked only at the beginning of the text would let it through.
        QTest::addRow("plain http, loopback look-alike name") << QJsonValue("http://127.0.0.1.example.com/p.zip")
                                                              << "Download failed: the download address does not use https";
    }
    void installWithoutUsableAddress()
    {
        QFETCH(QJsonValue, downloadURL);
        QFETCH(QString, expected);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, {{"version", "0.2.0"}, {"download_url", downloadURL}});
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("Update available!"));
        // Attached after the check and before the install, so it would catch even a short change
        // to downloading. The count of 0 below means the address is refused before the download
        // state is entered.
        QSignalSpy downloading(&manager, &UpdateManager::isDownloadingChanged);
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        QCOMPARE(text(manager.errorMessage()), expected);
        QCOMPARE(downloading.size(), 0);
        // A refused address leaves the offer's status text standing beside the error, unlike a
        // failure during the download, which clears it.
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("Update available!"));
        // The one request is the version check, so the server was not asked for a package.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(QDir(m_temp).isEmpty());
        verifyPluginUntouched();
    }

    void goodUpdateReplacesPlugin()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        const QByteArray package = goodPackage();
        QVERIFY(!package.isEmpty());
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(package, 200, "application/zip"));
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));

        // The values mark stages and not bytes: 0.5 once the package has arrived, 0.8 once it has
        // passed its checks and is being installed, 1.0 after the replacement. The failure tests
        // rely on this: a bad package stops at 0.5, a failed replacement at 0.8.
        QList<double> progress;
        QStringList statuses;
        connect(&manager, &UpdateManager::downloadProgressChanged, this, [&] { progress << manager.downloadProgress(); });
        connect(&manager, &UpdateManager::statusMessageChanged, this, [&] { statuses << text(manager.statusMessage()); });
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));

        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        // The download starts from 0, where the progress already stood: that write announces nothing.
        QCOMPARE(progress, (QList<double>{0.5, 0.8, 1.0}));
        QCOMPARE(statuses, (QStringList{"Downloading update...", "Installing update...",
                                        "Update installed! Restart DaVinci Resolve to apply changes."}));
        QCOMPARE(manager.updateAvailable(), false);
        QCOMPARE(manager.isDownloading(), false);
        // Only the offer is withdrawn by the install; the version and notes from the record remain
        // readable.
        QCOMPARE(text(manager.latestVersion()), QStringLiteral("0.2.0"));
        QCOMPARE(text(manager.releaseNotes()), QStringLiteral("Faster"));
        QCOMPARE(manager.installedVersion(), QStringLiteral("0.2.0"));

        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/version.json")), QByteArray(R"({"version":"0.2.0"})"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/new file.js")), QByteArray("new"));
        // The old folder is replaced as a whole. Copying the package over it would have left
        // old.txt behind.
        QVERIFY(!QFileInfo::exists(m_pluginPath + QStringLiteral("/old.txt")));
        QCOMPARE(QDir(QFileInfo(m_pluginPath).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"com.tessary.orelo"});
        // The private work folder is gone.
        QVERIFY(QDir(m_temp).isEmpty());
        // With no operation under way the manager names no work folder, so callers must fetch the
        // path while one is running.
        QVERIFY(manager.workFolder().isEmpty());

        // The package came without the service's headers.
        const auto download = server.requestsTo("GET", "/files/plugin.zip");
        // One request for one install: the package is fetched neither twice nor in parts.
        QCOMPARE(download.size(), 1);
        QVERIFY(download.first().header("Authorization").isEmpty());
        QVERIFY(!download.first().header("User-Agent").startsWith("Orelo-Manager"));

        // The next check no longer offers the update just installed.
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(manager.updateAvailable(), false);
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
    }

    // Nothing is removed until the package has passed every check.
    void badPackageLeavesPluginUntouched_data()
    {
        // Selects how the test builds the package; a kind the test does not handle itself is
        // passed on to craftedZip(). An unknown word there yields an archive with only
        // version.json, so a new row needs its branch in the script.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // 0.0 where the download itself is refused, 0.5 where the package arrived whole and a
        // later check refused it.
        QTest::addColumn<double>("progressAfter");
        QTest::addRow("download answers 404") << "404" << "Download failed: HTTP 404" << 0.0;
        QTest::addRow("corrupt zip") << "corrupt" << "Download failed: the package is not a readable zip archive" << 0.5;
        QTest::addRow("no plugin folder") << "other"
                                          << "Download failed: the package holds no com.tessary.orelo folder" << 0.5;
        QTest::addRow("entry leaves the folder") << "parent"
                                                 << "Download failed: the package holds a path outside its folder" << 0.5;
        QTest::addRow("absolute entry") << "absolute"
                                        << "Download failed: the package holds a path outside its folder" << 0.5;
        QTest::addRow("link out of the folder") << "link"
                                                << "Download failed: the package holds a path outside its folder" << 0.5;
        // "../other" still lies within the extracted files, but not within the plugin folder. The
        // plugin folder is the border, because it alone is copied into place.
        QTest::addRow("link beside the plugin folder") << "sibling-link"
                                                       << "Download failed: the package holds a path outside its folder" << 0.5;
        // "here" points at ".", and "up" at "here/here/..". Read as plain text that shortens to
        // "here", which is inside; followed on disk, "here/here" is the plugin folder itself and
        // ".." its parent, which is outside.
        QTest::addRow("links that lead out together") << "link-chain"
                                                      << "Download failed: the package holds a path outside its folder" << 0.5;
        // A folder of mode 0000 cannot be listed even by its owner. The outward link must still be
        // found, and the test also requires that the work folder can be removed afterwards.
        QTest::addRow("folder that shuts its owner out") << "locked-folder"
                                                         << "Download failed: the package holds a path outside its folder" << 0.5;
        QTest::addRow("name of 256 bytes")
            << "long-name" << "Download failed: the package holds a name longer than 255 bytes" << 0.5;
        QTest::addRow("10,001 entries") << "many-entries" << "Download failed: the package holds more than 10000 entries"
                                        << 0.5;
        // 2,500 times "d/" makes 5,000 bytes, more than the 4,096 Linux accepts for a path, though
        // each single name is only one byte long.
        QTest::addRow("path 2,500 folders deep")
            << "deep-path" << "Download failed: the package holds a path longer than the system can name" << 0.5;
        const QString unfollowable =
            QStringLiteral("Download failed: the package holds links that loop or chain deeper than the system follows");
        QTest::addRow("links that loop") << "link-loop" << unfollowable << 0.5;
        // The chain has 60 links, while Linux gives up after 40. It ends at a file inside the
        // folder, so the depth alone is the reason for the refusal.
        QTest::addRow("links deeper than the system follows") << "link-deep" << unfollowable << 0.5;
        const QString notUtf8 = QStringLiteral("Download failed: the package holds a name that is not UTF-8 text");
        QTest::addRow("name in another encoding") << "latin1-name" << notUtf8 << 0.5;
        QTest::addRow("name that claims UTF-8 and is not") << "bad-utf8-name" << notUtf8 << 0.5;
        // The headers claim 1,000 bytes for a file of 3,000,000. The bound therefore has to be
        // kept on the bytes that really come out, since the claimed sizes would pass.
        QTest::addRow("headers understate the size")
            << "understated" << "Download failed: the package unpacks to more than 1000000 bytes" << 0.5;
        QTest::addRow("unpacks beyond the bound")
            << "huge" << "Download failed: the package unpacks to more than 1000000 bytes" << 0.5;
        // Refused while it is still being downloaded, which is why the progress is 0.0 and not
        // 0.5.
        QTest::addRow("larger than the download bound")
            << "large" << "Download failed: the package is larger than 1000000 bytes" << 0.0;
    }
    void badPackageLeavesPluginUntouched()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(double, progressAfter);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        QByteArray package;
        if (kind == QLatin1String("404")) {
            server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text("gone", 404));
        } else {
            // The fixed part of a local header is 30 bytes long, so the file still begins like a
            // zip archive. The central directory at its end, which lists the entries, is lost.
            if (kind == QLatin1String("corrupt")) {
                package = goodPackage();
                package = package.left(30) + QByteArray(200, 'x');
            } else if (kind == QLatin1String("huge")) {
                // Built in a folder of its own, so its large file and its package.zip do not mix
                // with those of goodPackage(), which is needed again for the second attempt.
                const QString huge = m_staging + QStringLiteral("/huge");
                TestFiles::write(huge + QStringLiteral("/com.tessary.orelo/version.json"), R"({"version":"0.2.0"})");
                // The padding alone equals the bound exactly; the 19 bytes of version.json bring
                // the total to 1,000,019 and so over it.
                TestFiles::write(huge + QStringLiteral("/com.tessary.orelo/padding.bin"), QByteArray(1000 * 1000, '\0'));
                package = zipOf(huge, {QStringLiteral("com.tessary.orelo")});
                // A million zero bytes compress to very little. The check makes sure the package
                // stays far below the download bound, so that only the bound on the unpacked size
                // can refuse it.
                QVERIFY(package.size() < 10 * 1000);
            } else if (kind == QLatin1String("large")) {
                package = goodPackage() + QByteArray(2 * 1000 * 1000, '\0');
            } else if (kind == QLatin1String("other")) {
                TestFiles::write(m_staging + QStringLiteral("/orelo/version.json"), R"({"version":"0.2.0"})");
                package = zipOf(m_staging, {QStringLiteral("orelo")});
            } else {
                package = craftedZip(m_staging, kind);
            }
            // An empty array means that zip or Python failed. Without this line, such a broken
            // set-up could be taken for a refused package.
            QVERIFY(!package.isEmpty());
            server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(package, 200, "application/zip"));
        }
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));

        QCOMPARE(text(manager.errorMessage()), expected);
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
        QCOMPARE(manager.isDownloading(), false);
        QCOMPARE(manager.downloadProgress(), progressAfter);
        // The offer stays open after a failure, so the second attempt below can go ahead without
        // another check.
        QCOMPARE(manager.updateAvailable(), true);
        // No request reached the runner: the package was refused before anyone would have been
        // asked for a password.
        QVERIFY(runner->calls.isEmpty());
        verifyPluginUntouched();
        QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/evil.txt")));
        QVERIFY(!QFileInfo::exists(m_temp + QStringLiteral("/evil.txt")));
        QVERIFY(!QFileInfo::exists(manager.workFolder() + QStringLiteral("/extracted/com.tessary.orelo/padding.bin")));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_pluginPath).path() + QStringLiteral("/other")));

        // Nothing of the failed attempt stays behind, and the next one goes through.
        QVERIFY2(QDir(m_temp).isEmpty(), qPrintable(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
        // For the kind "other", zip adds to the package.zip already in m_staging, so this package
        // holds the strange folder as well as the right one, and it is still accepted.
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        QVERIFY(QDir(m_temp).isEmpty());
    }

    // A disk that fills while the package arrives: the system's cause is said, the plugin stays,
    // and the half-written package goes with the work folder.
    void fullDiskDuringDownload()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        // The padding makes the package larger than the 100,000 bytes a file may have here, yet
        // keeps it well under the download bound of 1,000,000, so the write fails and not the size
        // check.
        const QByteArray package = goodPackage() + QByteArray(300 * 1000, 'p');
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(package, 200, "application/zip"));
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        {
            // The limit ends with this block. Anything written afterwards by the test or its
            // framework is not affected.
            const FileSizeLimit full(100 * 1000);
            QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        }
        // "File too large" is the system's text for a write beyond the file-size limit; a disk
        // that is really full would give another cause after the same beginning.
        QCOMPARE(text(manager.errorMessage()),
                 QStringLiteral("Download failed: the package could not be saved: File too large"));
        QCOMPARE(manager.isDownloading(), false);
        QCOMPARE(manager.updateAvailable(), true);
        QVERIFY(runner->calls.isEmpty());
        verifyPluginUntouched();
        QVERIFY(QDir(m_temp).isEmpty());
    }

    // A copy that the disk cuts short leaves nothing beside the plugin: the part it copied goes,
    // and the installed plugin stays.
    void fullDiskDuringCopyLeavesNoPart()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/version.json"), R"({"version":"0.2.0"})");
        // 300,000 equal bytes shrink to a small archive. The limit applies only while the runner
        // performs its first request, so the download and the unpacking are not touched by it.
        TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/big.bin"), QByteArray(300 * 1000, 'b'));
        server.setDefault("GET", "/files/plugin.zip",
                          FakeHttpServer::text(zipOf(m_staging, {QStringLiteral("com.tessary.orelo")}), 200,
                                               "application/zip"));
        auto runner = std::make_shared<LimitedDiskRunner>(100 * 1000);
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        // Only the beginning and the end are compared, because the text between them comes from
        // the copying program and differs between systems.
        QVERIFY(text(manager.errorMessage()).startsWith(QStringLiteral("Install failed: ")));
        QVERIFY(text(manager.errorMessage()).endsWith(QStringLiteral(" The plugin goes to ") + m_pluginPath
                                                      + QLatin1Char('.')));
        verifyPluginUntouched();
        const QString beside = QFileInfo(m_pluginPath).path();
        // Hidden names are listed as well: the manager uses names with a leading dot beside the
        // plugin, such as the one in failedRestoreSaysWhereThePluginWaits(), and a partial copy
        // under such a name would be missed otherwise.
        QCOMPARE(QDir(beside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("com.tessary.orelo")});
    }

    // A download the network cuts off says it failed and why.
    void cutDownloadSaysWhy()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        const QByteArray package = goodPackage();
        // The header promises four times the bytes that are sent, so the end of the connection
        // comes too early and cannot be taken for a complete download.
        UnframedPeer cut("Content-Type: application/zip\r\nContent-Length: " + QByteArray::number(package.size() * 4)
                             + "\r\n",
                         package);
        // The record comes from the fake server but points to the second peer, so the check
        // succeeds and just the download is cut.
        serveVersion(server, {{"version", "0.2.0"}, {"download_url", cut.baseUrl() + QStringLiteral("/files/plugin.zip")}});
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        const QString message = text(manager.errorMessage());
        // "Download failed: " has 17 characters, so a longer message is one that gives a cause.
        // The wording of the cause belongs to the network library and is not compared.
        QVERIFY2(message.startsWith(QStringLiteral("Download failed: ")) && message.size() > 17, qPrintable(message));
        QVERIFY(runner->calls.isEmpty());
        verifyPluginUntouched();
        QVERIFY(QDir(m_temp).isEmpty());
    }

    // Unpacking is done beside the window's thread: the call hands back a task still under way,
    // which ends once the event loop runs again.
    void unpackLeavesTheWindowThreadFree()
    {
        const QString package = m_staging + QStringLiteral("/package.zip");
        // Called for its side effect, the package.zip left in m_staging; the returned bytes serve
        // only to show that zip worked.
        QVERIFY(!goodPackage().isEmpty());
        const QString extracted = m_temp + QStringLiteral("/extracted");
        auto task = UpdatePackage::unpack(package, extracted, 1000 * 1000);
        // Holds because no event loop has run since the call. Unpacking done directly inside the
        // call would hand back a finished task and fail here.
        QVERIFY(!task.isReady());
        const auto unpacked = CoroTest::await(std::move(task));
        QVERIFY(unpacked);
        // An empty failure text means success, and the plugin folder is then the path to copy
        // from.
        QCOMPARE(unpacked->failure, QString());
        QCOMPARE(unpacked->pluginFolder, extracted + QStringLiteral("/com.tessary.orelo"));
        QCOMPARE(TestFiles::read(unpacked->pluginFolder + QStringLiteral("/new file.js")), QByteArray("new"));
    }

    // The package must hold the announced version, and never one older than the plugin in place
    // (here another install put a newer one there after the check).
    void packageVersionIsChecked_data()
    {
        QTest::addColumn<QString>("packageVersion"); // empty: no version.json
        QTest::addColumn<QString>("installedMeanwhile");
        QTest::addColumn<QString>("expected");
        QTest::addRow("disagrees with the record")
            << "0.1.5" << "" << "Download failed: the package holds version 0.1.5, not the announced 0.2.0";
        QTest::addRow("no version file") << "" << "" << "Download failed: the package holds no readable version.json";
        // The package agrees with the record here, so only a second look at the installed version,
        // taken after the check, can refuse it.
        QTest::addRow("older than the installed plugin")
            << "0.2.0" << "0.3.0" << "Download failed: the package holds version 0.2.0, older than the installed 0.3.0";
    }
    void packageVersionIsChecked()
    {
        QFETCH(QString, packageVersion);
        QFETCH(QString, installedMeanwhile);
        QFETCH(QString, expected);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/new file.js"), "new");
        // With an empty version the file is left out, and the package consists of "new file.js"
        // alone.
        if (!packageVersion.isEmpty())
            TestFiles::write(m_staging + QStringLiteral("/com.tessary.orelo/version.json"),
                      versionJson(packageVersion));
        const QByteArray package = zipOf(m_staging, {QStringLiteral("com.tessary.orelo")});
        QVERIFY(!package.isEmpty());
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(package, 200, "application/zip"));
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QCOMPARE(manager.updateAvailable(), true);
        const QByteArray installedBefore = TestFiles::read(m_pluginPath + QStringLiteral("/version.json"));
        const QByteArray installed = installedMeanwhile.isEmpty()
                                         ? installedBefore
                                         : versionJson(installedMeanwhile);
        // Written after the check, so the update is still on offer when the install begins. Rows
        // without a newer version write the old bytes back, which changes nothing and keeps one
        // path for all rows.
        TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), installed);
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));

        QCOMPARE(text(manager.errorMessage()), expected);
        QCOMPARE(manager.isDownloading(), false);
        QVERIFY(runner->calls.isEmpty());
        // Compared with what stood there before the install, since verifyPluginUntouched() expects
        // 0.1.0-beta and would reject the row that puts 0.3.0 in place.
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/version.json")), installed);
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/old.txt")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(m_pluginPath + QStringLiteral("/new file.js")));
    }

    void failedReplacement_data()
    {
        // Carried as an int, so the enum needs no registration with Qt's type system; the test
        // casts it back.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The word PLUGIN is exchanged for the real path in the test, because this table is filled
        // before init() has set m_pluginPath.
        QTest::addColumn<QString>("expected");
        // The runner's message already ends in a full stop, and the expected text has just one.
        // The "pkexec missing" row has none in its message and gets one added.
        QTest::addRow("declined prompt") << int(AdminRunner::Outcome::Status::failed) << "User canceled."
                                         << "Install failed: User canceled. The plugin goes to PLUGIN.";
        QTest::addRow("no message") << int(AdminRunner::Outcome::Status::failed) << ""
                                    << "Install failed: Install error. The plugin goes to PLUGIN.";
        QTest::addRow("runner cannot start") << int(AdminRunner::Outcome::Status::couldNotStart) << ""
                                             << "Install failed: Could not run installer. The plugin goes to PLUGIN.";
        // What is missing and where the plugin goes, instead of a bare "Could not run installer".
        QTest::addRow("pkexec missing")
            << int(AdminRunner::Outcome::Status::couldNotStart) << "pkexec is not installed"
            << "Install failed: Could not run installer: pkexec is not installed. The plugin goes to PLUGIN.";
    }
    // The set-up script installs the program the runner asks for the administrator's password
    // with; where it is missing, the runner says what is.
    void passwordPromptProgram()
    {
#ifndef Q_OS_MACOS
        QVERIFY2(QFileInfo(Tools::find(QStringLiteral("/usr/bin/pkexec"), QStringLiteral("pkexec"))).isExecutable(),
                 "pkexec is not installed (scripts/install-deps.sh installs it)");
        // A new, empty directory, so the path given to the runner surely names no program. The
        // step /bin/true is not reached.
        QTemporaryDir dir;
        const auto outcome = CoroTest::await(
            AdminRunner::pkexec(dir.filePath(QStringLiteral("pkexec")))->run({{QStringLiteral("/bin/true")}}));
        QVERIFY(outcome);
        QCOMPARE(int(outcome->status), int(AdminRunner::Outcome::Status::couldNotStart));
        QVERIFY2(outcome->message.startsWith(QLatin1String("pkexec, which asks for the administrator's password, is not installed")),
                 qPrintable(outcome->message));
#endif
    }

    void failedReplacement()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        auto runner = std::make_shared<UnprivilegedRunner>();
        // The runner is given its outcome in advance, so the manager's wording can be tested for
        // each status without a real command having to fail that way.
        runner->scripted = AdminRunner::Outcome{AdminRunner::Outcome::Status(status), message};
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        QCOMPARE(text(manager.errorMessage()), QString(expected).replace(QStringLiteral("PLUGIN"), m_pluginPath));
        QCOMPARE(manager.downloadProgress(), 0.8);
        QCOMPARE(manager.isDownloading(), false);
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
        // A single request: the manager does not ask for anything to be put back, in contrast to a
        // swap that fails after the plugin was moved aside.
        QCOMPARE(runner->calls.size(), 1);
        QVERIFY(QDir(m_temp).isEmpty());
    }

    // The replacement command really swaps the folder, quoting paths with quotes and blanks.
    void replacementCommandForms_data()
    {
        QTest::addColumn<bool>("quoted");
        QTest::addRow("quoted command") << true;
        QTest::addRow("positional arguments") << false;
    }
    void replacementCommandForms()
    {
        QFETCH(bool, quoted);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        // Both ways of handing the steps to a shell are run against the plugin path with its
        // quotes and blanks, and both must give the same result.
        auto runner = std::make_shared<UnprivilegedRunner>(quoted ? UnprivilegedRunner::Form::quotedCommand
                                                                  : UnprivilegedRunner::Form::positionalArguments);
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/new file.js")), QByteArray("new"));
        QCOMPARE(runner->calls.size(), 1);
        // Each step has the form program, option, "--", paths. The "--" ends the options, so a
        // path that begins with a dash is not read as one.
        for (const QStringList& step : runner->calls.first())
            QCOMPARE(step.at(2), QStringLiteral("--"));
    }

    // A copy that fails, or a swap that stops half-way, leaves the installed plugin in place.
    void failedCopyKeepsInstalledPlugin_data()
    {
        // The index counts from 0 and depends on the order in which the manager lists its steps: 1
        // is the copy, 3 the swap-in that follows the move aside. If that order changes, these
        // numbers must change with it.
        QTest::addColumn<int>("failingStep");
        // A failed copy needs one request, since the plugin has not been moved yet. After a failed
        // swap-in, a second request puts it back.
        QTest::addColumn<int>("runnerCalls");
        QTest::addRow("copy fails") << 1 << 1;
        QTest::addRow("swap-in fails after the move aside") << 3 << 2;
    }
    void failedCopyKeepsInstalledPlugin()
    {
        QFETCH(int, failingStep);
        QFETCH(int, runnerCalls);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        auto runner = std::make_shared<FailingStepRunner>(failingStep);
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        QCOMPARE(text(manager.errorMessage()),
                 QStringLiteral("Install failed: No space left on device. The plugin goes to ") + m_pluginPath
                     + QLatin1Char('.'));
        QCOMPARE(runner->calls.size(), runnerCalls);
        verifyPluginUntouched();
    }

    // A swap that stops after the installed plugin was moved aside, where putting it back fails
    // too: the user is told where the installed plugin waits, and it is whole there.
    void failedRestoreSaysWhereThePluginWaits()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        // Step 3 fails when the installed plugin has already been moved aside, and `true` makes
        // the second request, which should bring it back, fail too.
        auto runner = std::make_shared<FailingStepRunner>(3, true);
        UpdateManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.checkForUpdates()));
        QVERIFY(CoroTest::await(manager.downloadAndInstall()));
        // The plugin is moved to a hidden name in the same parent folder, so both names lie side
        // by side and the user can find it there.
        const QString aside = QFileInfo(m_pluginPath).path() + QStringLiteral("/.com.tessary.orelo.old");
        QCOMPARE(text(manager.errorMessage()),
                 QStringLiteral("Install failed: No space left on device. The installed plugin could not be put back "
                                "(Read-only file system): it waits at ")
                     + aside + QStringLiteral(". The plugin goes to ") + m_pluginPath + QLatin1Char('.'));
        QCOMPARE(runner->calls.size(), 2);
        // Nothing is left at the usual place, so the path in the message is the user's only lead
        // to the plugin.
        QVERIFY(!QFileInfo::exists(m_pluginPath));
        QCOMPARE(TestFiles::read(aside + QStringLiteral("/version.json")), QByteArray(R"({"version":"0.1.0-beta"})"));
        QCOMPARE(TestFiles::read(aside + QStringLiteral("/old.txt")), QByteArray("old"));
    }

    // A second operation on the plugin folder waits while an update is held at the privileged
    // step, instead of removing its work folder or the plugin under it.
    void operationsWaitForAStalledUpdate_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("installedAfter");
        QTest::addRow("second update") << "update" << true;
        QTest::addRow("uninstall") << "uninstall" << false;
    }
    void operationsWaitForAStalledUpdate()
    {
        QFETCH(QString, second);
        QFETCH(bool, installedAfter);
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        server.setDefault("GET", "/files/plugin.zip", FakeHttpServer::text(goodPackage(), 200, "application/zip"));
        auto runner = std::make_shared<StalledRunner>();
        UpdateManager manager(options(runner));
        // A second object with the same plugin path and the same runner. The waiting must
        // therefore work across the two managers and not just within one of them, and `calls`
        // counts the requests of both.
        PluginManager plugins(PluginManager::Options{m_pluginPath, QString(), runner});
        QVERIFY(CoroTest::await(manager.checkForUpdates()));

        auto first = manager.downloadAndInstall();
        // Runs the event loop until the update has reached the held request. Starting the second
        // operation earlier would test a wait during the download instead.
        QTRY_VERIFY(runner->waiting);
        // Kept now, because the manager's own answer can change once the second update starts or
        // the first one ends.
        const QString firstWork = manager.workFolder();
        auto other = second == QLatin1String("update") ? manager.downloadAndInstall() : plugins.uninstall();
        QTest::qWait(100); // the second operation gets its chance to run ahead
        // The runner has still to copy from this folder. If the second operation had cleared it,
        // the held update would fail after its release.
        QVERIFY(QFileInfo(firstWork + QStringLiteral("/extracted/com.tessary.orelo")).isDir());
        QCOMPARE(runner->calls.size(), 1);

        runner->held = false;
        QVERIFY(CoroTest::await(std::move(first)));
        QVERIFY(CoroTest::await(std::move(other)));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(text(plugins.errorMessage()), QStringLiteral("<absent>"));
        // One request for each operation. The second update installs 0.2.0 over 0.2.0 without an
        // error, as only a package older than the installed plugin is refused.
        QCOMPARE(runner->calls.size(), 2);
        QCOMPARE(QFileInfo::exists(m_pluginPath), installedAfter);
        if (installedAfter)
            QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/version.json")), QByteArray(R"({"version":"0.2.0"})"));
    }

    void managerDestroyedDuringDownload()
    {
        FakeHttpServer server;
        ServiceAt at(server);
        serveVersion(server, newerRecord(server));
        auto slow = FakeHttpServer::text(goodPackage(), 200, "application/zip");
        // The delay makes sure that the download is still open when the manager is deleted right
        // after the call.
        slow.delayMs = 50;
        server.setDefault("GET", "/files/plugin.zip", slow);
        auto runner = std::make_shared<UnprivilegedRunner>();
        auto* manager = new UpdateManager(options(runner));
        QVERIFY(CoroTest::await(manager->checkForUpdates()));
        auto task = manager->downloadAndInstall();
        // The task outlives its manager. It must notice this when it resumes, and end without
        // using the manager's members or sending a request to the runner.
        delete manager;
        QVERIFY(CoroTest::await(std::move(task)));
        QVERIFY(runner->calls.isEmpty());
        verifyPluginUntouched();
    }
};

// The test class is declared in this source file and not in a header, so the moc output has to be
// included after it; without that the code behind Q_OBJECT is missing at link time.
ORELO_TEST_MAIN(TestUpdateManager)

#include "tst_updatemanager.moc"
