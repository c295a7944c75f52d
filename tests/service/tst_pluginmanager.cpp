/*
 * Runs the plugin manager's install, uninstall and reinstall against a temporary folder, then
 * checks the text of the privileged commands on its own. A test lays out files, builds a
 * PluginManager around an UnprivilegedRunner, awaits the returned task and compares the manager's
 * messages, loading flag and version with what is on disk. The runner is shared between test and
 * manager, so a test can script its outcome beforehand and read its recorded calls afterwards. The
 * second test class needs no files, as it only compares the strings that AdminRunner builds or
 * parses.
 */
#include "CoroTest.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "UnprivilegedRunner.h"

#include "service/Constants.h"
#include "service/PluginManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Turns an optional into a plain string that QCOMPARE can compare and print. A missing value
// becomes "<absent>", so it stays distinct from a value that is present but empty.
QString text(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("<absent>");
}

} // namespace

// Every test function and data row gets its own folder tree, because Qt Test calls init() and
// cleanup() around each one. No test may rely on files left by another.
class TestPluginManager : public QObject {
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    QString m_pluginsFolder; // stands in for Resolve's "Workflow Integration Plugins"
    // Lies directly inside m_pluginsFolder. init() only composes this path, so a test that needs
    // an existing plugin must create it first.
    QString m_pluginPath;
    QString m_resources;     // the application's resource folder

    // The manager shares ownership of the runner, so a test that keeps its own pointer can still
    // look at the calls after an operation.
    PluginManager::Options options(const std::shared_ptr<AdminRunner>& runner) const
    {
        return PluginManager::Options{m_pluginPath, m_resources, runner};
    }

private slots:
    void init()
    {
        m_dir = new QTemporaryDir;
        // Quotes, blanks and a backslash in every path the commands carry.
        m_pluginsFolder = m_dir->path() + QStringLiteral("/Resolve's \"Workflow\" Plug\\ins");
        m_pluginPath = m_pluginsFolder + QStringLiteral("/com.tessary.orelo");
        m_resources = m_dir->path() + QStringLiteral("/share/Orelo's Manager");
        // The resource folder exists but is empty, which is the state that makes install() write
        // the minimal plugin. Tests of the bundled plugin add a "plugin" folder below it.
        QDir().mkpath(m_resources);
    }
    void cleanup()
    {
        // Deleting the QTemporaryDir also removes the tree under it. Qt Test calls cleanup() after
        // a failed test too, so the folder goes either way.
        delete m_dir;
        m_dir = nullptr;
    }

    // The setup word chooses what the test puts at the plugin path. Anything found there counts as
    // installed, even a plain file; "Unknown" means installed without a readable version, and
    // "<absent>" means not installed.
    void detectInstallation_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("version");
        QTest::addRow("nothing there") << "none" << false << "<absent>";
        QTest::addRow("a plain file") << "file" << true << "Unknown";
        QTest::addRow("folder without version file") << "empty" << true << "Unknown";
        QTest::addRow("version file not JSON") << "garbage" << true << "Unknown";
        // This is valid JSON, but the version must be a string: the number 1 is not converted to
        // "1".
        QTest::addRow("version is a number") << "number" << true << "Unknown";
        QTest::addRow("version with other keys") << "extra" << true << "2.3.4";
    }
    void detectInstallation()
    {
        QFETCH(QString, setup);
        QFETCH(bool, installed);
        QFETCH(QString, version);
        const QString versionFile = m_pluginPath + QStringLiteral("/version.json");
        // "none" matches no branch, so nothing is created. The other rows rely on TestFiles::write
        // to make missing parent folders, since init() leaves even the plugins folder uncreated.
        if (setup == QLatin1String("file"))
            TestFiles::write(m_pluginPath, "not a folder");
        else if (setup == QLatin1String("empty"))
            QDir().mkpath(m_pluginPath);
        else if (setup == QLatin1String("garbage"))
            TestFiles::write(versionFile, "version: 1");
        else if (setup == QLatin1String("number"))
            TestFiles::write(versionFile, R"({"version": 1})");
        else if (setup == QLatin1String("extra"))
            TestFiles::write(versionFile, R"({"name": "Orelo", "version": "2.3.4", "build": 7})");

        // The files are laid out before the manager is built, so its first answers must already
        // reflect them without any install or refresh call.
        PluginManager manager(options(std::make_shared<UnprivilegedRunner>()));
        QCOMPARE(manager.isInstalled(), installed);
        QCOMPARE(text(manager.installedVersion()), version);
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
        QCOMPARE(manager.isLoading(), false);
    }

    // The bundled plugin folder is copied in, merged over what is there, through both forms of
    // the privileged command, with quotes and blanks in every path.
    void installCopiesBundledPlugin_data()
    {
        QTest::addColumn<bool>("quoted");
        QTest::addRow("quoted command") << true;
        QTest::addRow("positional arguments") << false;
    }
    void installCopiesBundledPlugin()
    {
        QFETCH(bool, quoted);
        const auto form = quoted ? UnprivilegedRunner::Form::quotedCommand : UnprivilegedRunner::Form::positionalArguments;
        const QString bundled = m_resources + QStringLiteral("/plugin");
        TestFiles::write(bundled + QStringLiteral("/version.json"), R"({"version":"0.2.0"})");
        TestFiles::write(bundled + QStringLiteral("/it's \"here\".js"), "run()");
        TestFiles::write(bundled + QStringLiteral("/sub dir/x.txt"), "x");
        // The bundled plugin has no file of this name, so its survival shows that install merges
        // into the folder and does not replace it.
        TestFiles::write(m_pluginPath + QStringLiteral("/old-only.txt"), "kept");

        auto runner = std::make_shared<UnprivilegedRunner>(form);
        PluginManager manager(options(runner));
        // The folder exists because of old-only.txt but holds no version.json yet. The later
        // "0.2.0" therefore proves that install() made the manager read the version again.
        QCOMPARE(text(manager.installedVersion()), QStringLiteral("Unknown"));
        // The message is read inside the slot, at the moment of each change. Checking only after
        // the await would miss the intermediate "Installing plugin..." text.
        QStringList seen;
        connect(&manager, &PluginManager::statusMessageChanged, this,
                [&] { seen << text(manager.statusMessage()); });
        QSignalSpy loading(&manager, &PluginManager::isLoadingChanged);

        // A true result from await says only that the task finished, not that the install worked.
        // Failing installs elsewhere in this class pass the same check, so success has to be read
        // from errorMessage() and statusMessage().
        QVERIFY(CoroTest::await(manager.install()));

        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(seen, (QStringList{"Installing plugin...", "Plugin installed successfully!"}));
        // One change to true at the start and one back to false at the end.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(manager.isLoading(), false);
        QCOMPARE(manager.isInstalled(), true);
        QCOMPARE(text(manager.installedVersion()), QStringLiteral("0.2.0"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/it's \"here\".js")), QByteArray("run()"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/sub dir/x.txt")), QByteArray("x"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/old-only.txt")), QByteArray("kept"));
        // Nothing landed beside the plugin folder (a copy of the folder itself, say).
        QCOMPARE(QDir(m_pluginsFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"com.tessary.orelo"});
        // All steps of the install go to the runner in a single call. Within that call, the last
        // word of the last step is the destination, so the path must arrive there unquoted and
        // unaltered.
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(runner->calls.first().last().last(), m_pluginPath);
    }

    // With a resource folder but no "plugin" folder inside it, install() writes two small JSON
    // files. They are compared byte for byte, including the final newline.
    void installWritesMinimalPluginWithoutBundledFolder()
    {
        auto runner = std::make_shared<UnprivilegedRunner>();
        PluginManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.install()));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("Plugin installed successfully!"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/version.json")), QByteArray("{\"version\":\"0.1.0-beta\"}\n"));
        QCOMPARE(TestFiles::read(m_pluginPath + QStringLiteral("/manifest.json")),
                 QByteArray("{\"name\":\"Orelo\",\"version\":\"0.1.0-beta\"}\n"));
        // The literals above and this constant must agree, so changing the plugin version means
        // updating the expected texts here and in the reinstall test as well.
        QCOMPARE(text(manager.installedVersion()), Constants::App::pluginVersion);
    }

    // An empty resource path is an error, unlike an existing folder that merely lacks the plugin.
    // It is caught before the runner is called, so nothing is written.
    void installWithoutResourceFolder()
    {
        auto runner = std::make_shared<UnprivilegedRunner>();
        PluginManager manager(PluginManager::Options{m_pluginPath, QString(), runner});
        QVERIFY(CoroTest::await(manager.install()));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("Plugin files not found in app bundle"));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
        QVERIFY(runner->calls.isEmpty());
        QVERIFY(!QFileInfo::exists(m_pluginPath));
    }

    // Only the plugin's own folder may go; the plugins folder around it has to stay, as it can
    // hold other plugins.
    void uninstallRemovesPlugin()
    {
        TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), R"({"version":"0.1.0-beta"})");
        auto runner = std::make_shared<UnprivilegedRunner>(UnprivilegedRunner::Form::positionalArguments);
        PluginManager manager(options(runner));
        QVERIFY(manager.isInstalled());
        QVERIFY(CoroTest::await(manager.uninstall()));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("Plugin uninstalled."));
        QCOMPARE(manager.isInstalled(), false);
        QCOMPARE(text(manager.installedVersion()), QStringLiteral("<absent>"));
        QVERIFY(!QFileInfo::exists(m_pluginPath));
        QVERIFY(QFileInfo::exists(m_pluginsFolder));

        // Removing what is already gone still succeeds.
        QVERIFY(CoroTest::await(manager.uninstall()));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("Plugin uninstalled."));
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("<absent>"));
    }

    // A message from the runner is placed after "Installation failed: ". When it is empty, a
    // fallback chosen by status and platform takes its place. The status travels as an int and is
    // cast back in the test.
    void failuresReadAsInstallationFailed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::addRow("declined prompt") << int(AdminRunner::Outcome::Status::failed) << "User canceled."
                                         << "Installation failed: User canceled.";
#ifdef Q_OS_MACOS
        QTest::addRow("no message") << int(AdminRunner::Outcome::Status::failed) << ""
                                    << "Installation failed: AppleScript error";
        QTest::addRow("runner cannot start") << int(AdminRunner::Outcome::Status::couldNotStart) << ""
                                             << "Installation failed: Could not create AppleScript";
#else
        QTest::addRow("no message") << int(AdminRunner::Outcome::Status::failed) << ""
                                    << "Installation failed: The command run as administrator failed without saying why";
        QTest::addRow("runner cannot start") << int(AdminRunner::Outcome::Status::couldNotStart) << ""
                                             << "Installation failed: Could not ask for the administrator's password";
        // A runner that could not start may still give a reason, and that reason wins over the
        // fallback about the password.
        QTest::addRow("runner says why it cannot start")
            << int(AdminRunner::Outcome::Status::couldNotStart) << "pkexec is not installed"
            << "Installation failed: pkexec is not installed";
#endif
    }
    void failuresReadAsInstallationFailed()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), R"({"version":"0.0.9"})");
        auto runner = std::make_shared<UnprivilegedRunner>();
        // A scripted outcome is returned in place of running the steps, which is why version 0.0.9
        // is still on disk after the uninstall in the loop below.
        runner->scripted = AdminRunner::Outcome{AdminRunner::Outcome::Status(status), message};
        PluginManager manager(options(runner));

        // Both operations share one manager and one expected text, so a failed uninstall also
        // reads "Installation failed". Each must clear its own progress message and reset the
        // loading flag on failure.
        for (auto operation : {&PluginManager::install, &PluginManager::uninstall}) {
            QVERIFY(CoroTest::await((manager.*operation)()));
            QCOMPARE(text(manager.errorMessage()), expected);
            QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
            QCOMPARE(manager.isLoading(), false);
            QCOMPARE(text(manager.installedVersion()), QStringLiteral("0.0.9"));
        }
    }

    // A command that really fails reports the shell's own complaint.
    void failingCommandReportsItsMessage()
    {
        // The plugins folder's parent is a plain file, so the folder cannot be made.
        TestFiles::write(m_dir->path() + QStringLiteral("/blocker"), "file");
        const QString pluginPath = m_dir->path() + QStringLiteral("/blocker/Plugins/com.tessary.orelo");
        PluginManager manager(PluginManager::Options{pluginPath, m_resources, std::make_shared<UnprivilegedRunner>()});
        QVERIFY(CoroTest::await(manager.install()));
        const QString error = text(manager.errorMessage());
        // Only fragments are compared, because the words around them come from the system's mkdir
        // and vary between platforms.
        QVERIFY2(error.startsWith(QStringLiteral("Installation failed: ")) && error.contains(QStringLiteral("mkdir"))
                     && error.contains(QStringLiteral("Not a directory")),
                 qPrintable(error));
        QCOMPARE(manager.isInstalled(), false);
    }

#ifndef Q_OS_MACOS
    // Without pkexec the install says what is missing in this system's words.
    void missingPkexecIsNamed()
    {
        // A path inside the fresh temporary folder cannot exist, so the result does not depend on
        // whether the machine running the test has pkexec.
        PluginManager manager(options(AdminRunner::pkexec(m_dir->path() + QStringLiteral("/no/pkexec"))));
        QVERIFY(CoroTest::await(manager.install()));
        const QString error = text(manager.errorMessage());
        QVERIFY2(error.startsWith(QLatin1String("Installation failed: pkexec, which asks for the administrator's "
                                                "password, is not installed")),
                 qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("AppleScript")), qPrintable(error));
    }
#endif

    void reinstallRunsUninstallThenInstall()
    {
        // Since install merges, this file would survive an install alone. Its absence at the end
        // proves that the folder was really removed first.
        TestFiles::write(m_pluginPath + QStringLiteral("/stale.txt"), "old");
        PluginManager manager(options(std::make_shared<UnprivilegedRunner>()));
        QStringList seen;
        connect(&manager, &PluginManager::statusMessageChanged, this,
                [&] { seen << text(manager.statusMessage()); });
        QList<bool> loading;
        connect(&manager, &PluginManager::isLoadingChanged, this, [&] { loading << manager.isLoading(); });

        QVERIFY(CoroTest::await(manager.reinstall()));
        QCOMPARE(seen, (QStringList{"Uninstalling plugin...", "Plugin uninstalled.", "Installing plugin...",
                                    "Plugin installed successfully!"}));
        // The flag drops to false between the two halves, so anything watching isLoading sees a
        // brief idle moment during a reinstall.
        QCOMPARE(loading, (QList<bool>{true, false, true, false}));
        QVERIFY(!QFileInfo::exists(m_pluginPath + QStringLiteral("/stale.txt")));
        QCOMPARE(text(manager.installedVersion()), QStringLiteral("0.1.0-beta"));
    }

    void reinstallStopsWhenUninstallFails()
    {
        TestFiles::write(m_pluginPath + QStringLiteral("/version.json"), R"({"version":"0.0.9"})");
        auto runner = std::make_shared<UnprivilegedRunner>();
        runner->scripted = AdminRunner::Outcome{AdminRunner::Outcome::Status::failed, QStringLiteral("User canceled.")};
        PluginManager manager(options(runner));
        QVERIFY(CoroTest::await(manager.reinstall()));
        // A second call would mean that install ran after the failed uninstall. The uninstall's
        // error also has to remain visible once reinstall() has finished.
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(text(manager.errorMessage()), QStringLiteral("Installation failed: User canceled."));
        QCOMPARE(text(manager.statusMessage()), QStringLiteral("<absent>"));
    }

    // A manager that goes away while its command runs is not touched when the command ends.
    void managerDestroyedMidOperation()
    {
        auto runner = std::make_shared<UnprivilegedRunner>();
        auto* manager = new PluginManager(options(runner));
        auto task = manager->install();
        // The manager is deleted after install() has returned its task but before the task is
        // awaited. The task must still finish and the command must still write its files, so
        // neither may depend on the manager being alive.
        delete manager;
        QVERIFY(CoroTest::await(std::move(task)));
        QVERIFY(QFileInfo::exists(m_pluginPath + QStringLiteral("/version.json")));
    }
};

// The runner's text forms, checked where a wrong quote would change the command.
class TestAdminRunnerText : public QObject {
    Q_OBJECT
private slots:
    void appleScriptSourceQuotesEveryWord()
    {
        const AdminRunner::Steps steps{
            {"/bin/rm", "-rf", "--", "/Lib/Bob's \"Plugins\"\\x/com.tessary.orelo"},
        };
        QCOMPARE(AdminRunner::shellCommand(steps),
                 QStringLiteral("'/bin/rm' '-rf' '--' '/Lib/Bob'\\''s \"Plugins\"\\x/com.tessary.orelo'"));
        QCOMPARE(AdminRunner::appleScriptSource(steps),
                 QStringLiteral("do shell script \"'/bin/rm' '-rf' '--' "
                                "'/Lib/Bob'\\\\''s \\\"Plugins\\\"\\\\x/com.tessary.orelo'\" "
                                "with administrator privileges"));
    }

    // The script text holds only numbered placeholders, and the words follow as separate
    // arguments. Four words in the first step take 1 to 4, and five in the second take 5 to 9.
    // "sh" fills $0, without which every word would shift by one. Quoted expansions are not parsed
    // again, so "/$(x)" remains a plain path, and && stops at the first failing step.
    void positionalArgumentsCarryNoOutsideText()
    {
        const AdminRunner::Steps steps{{"/bin/mkdir", "-p", "--", "/a'b"}, {"/bin/cp", "-R", "--", "/s/.", "/$(x)"}};
        const QStringList args = AdminRunner::positionalShellArguments(steps);
        QCOMPARE(args.mid(0, 3), (QStringList{"-c",
                                              "\"${1}\" \"${2}\" \"${3}\" \"${4}\" && "
                                              "\"${5}\" \"${6}\" \"${7}\" \"${8}\" \"${9}\"",
                                              "sh"}));
        QCOMPARE(args.mid(3), (QStringList{"/bin/mkdir", "-p", "--", "/a'b", "/bin/cp", "-R", "--", "/s/.", "/$(x)"}));
    }

    // The position and "execution error:" are cut from the front and the number in parentheses
    // from the end. Colons within the message survive, as in "cp: /x: No such file or directory".
    // Text without that frame is only trimmed, and empty input stays empty.
    void appleScriptErrorMessage_data()
    {
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<QString>("message");
        QTest::addRow("cancelled") << "0:81: execution error: User canceled. (-128)\n" << "User canceled.";
        QTest::addRow("shell") << "0:99: execution error: cp: /x: No such file or directory (1)\n"
                               << "cp: /x: No such file or directory";
        QTest::addRow("other") << "  something else \n" << "something else";
        QTest::addRow("nothing") << "" << "";
    }
    void appleScriptErrorMessage()
    {
        QFETCH(QString, standardError);
        QFETCH(QString, message);
        QCOMPARE(AdminRunner::appleScriptErrorMessage(standardError), message);
    }
};

// Both classes run even if the first one fails. The results are joined with |, so a failure is
// never overwritten by a later 0. The value is a pass or fail signal and not a count: 1 and 2
// failures give 3, but 1 and 1 give 1.
int runAll(int argc, char** argv)
{
    int status = 0;
    {
        TestPluginManager t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestAdminRunnerText t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

int main(int argc, char* argv[])
{
    // Called before the application object exists, so whatever it sets up is already in place when
    // Qt starts and before any test runs.
    TestHome::install();
    QCoreApplication app(argc, argv);
    return runAll(argc, argv);
}

#include "tst_pluginmanager.moc"
