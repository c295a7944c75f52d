// `cmake --install` into a fresh prefix gives a program that runs from there: its preview module,
// fonts, desktop entry and icon where it and the desktop look for them.
#include "TestFiles.h"
#include "TestMain.h"

#include "review/AudioPreviewBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>

// Installs the build tree once into a temporary prefix, then checks what landed there. The set-up
// slot runs first, and if it fails Qt Test runs none of the checks. They share only the prefix
// folder, which they read without changing, so they do not depend on each other's order. They go
// from files merely being present, through loading the module and parsing the entry and icon, to
// running the program itself.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_prefix;

    [[nodiscard]] QString installed(const QString& relative) const { return m_prefix.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(ORELO_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(ORELO_BUILD_DIR), QStringLiteral("--prefix"), m_prefix.path()});
        // Five minutes at most; false as well when cmake could not be started.
        QVERIFY(install.waitForFinished(300000));
        // The exit code means something only after a normal exit, so both are checked. With the
        // channels merged, the message holds cmake's errors in their place among its output.
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
    }

    void filesInTheirPlaces_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addRow("program") << QStringLiteral("bin/OreloManager");
        QTest::addRow("service") << QStringLiteral("bin/orelo-service");
        // The macro has to expand to a string literal: it is joined to the path at compile time.
        QTest::addRow("preview module") << QStringLiteral("lib/OreloManager/" ORELO_AUDIO_PREVIEW_MODULE_NAME);
        QTest::addRow("fonts") << QStringLiteral("share/OreloManager/fonts.rcc");
        QTest::addRow("desktop entry") << QStringLiteral("share/applications/orelo-manager.desktop");
        QTest::addRow("icon") << QStringLiteral("share/icons/hicolor/scalable/apps/orelo-manager.svg");
    }
    void filesInTheirPlaces()
    {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
    }

    // The program looks for its preview module in <its folder>/../lib/OreloManager: the one put
    // there loads and offers what the program asks of it.
    void previewModuleLoadsFromThePrefix()
    {
        // The ".." stays in the path, so the lookup passes through bin just as the program's own
        // does and needs that folder to exist.
        const QString module = QFileInfo(installed(QStringLiteral("bin"))).absoluteFilePath()
            + QStringLiteral("/../lib/OreloManager/" ORELO_AUDIO_PREVIEW_MODULE_NAME);
        QLibrary library(module);
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        // The factory is only looked up by its exported name, never called.
        QVERIFY(library.resolve(ORELO_AUDIO_PREVIEW_FACTORY) != nullptr);
    }

    void desktopEntryNamesTheInstalledProgram()
    {
        const QByteArray entry = TestFiles::read(installed(QStringLiteral("share/applications/orelo-manager.desktop")));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // The temporary prefix needs no quoting: written bare, as every opener reads it.
        QVERIFY2(entry.contains("\nExec=" + installed(QStringLiteral("bin/OreloManager")).toUtf8() + " %u\n"), entry.constData());
        // The newlines on both sides make this match a whole line, so a longer icon name would
        // fail.
        QVERIFY(entry.contains("\nIcon=orelo-manager\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/orelo-manager;\n"));
        QSvgRenderer icon(installed(QStringLiteral("share/icons/hicolor/scalable/apps/orelo-manager.svg")));
        QVERIFY(icon.isValid());
    }

    // The installed program starts on its own, shows its first frame and leaves.
    void installedProgramStarts()
    {
        // Declared before the process, so destroyed after it: when a check fails early, the
        // program is killed before its home folder is removed.
        QTemporaryDir home;
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // Owner-only access (0700), which the XDG rules demand of a runtime folder.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Set one by one because values inherited from the session would take precedence over
        // HOME.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORELO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("ORELO_REPORT_FIRST_FRAME"), QStringLiteral("quit"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(installed(QStringLiteral("bin/OreloManager")), {});
        QVERIFY(program.waitForStarted());
        // Polls for up to two minutes while running the event loop, through which QProcess notices
        // the exit.
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 120000);
        // Read before the checks because both use it as their failure message; the channels stay
        // separate here, so the first-frame line must come from standard output.
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, errors.constData());
        QVERIFY2(program.readAllStandardOutput().contains("first frame after"), errors.constData());
    }
};

ORELO_GUI_TEST_MAIN(TestInstall)
#include "tst_install.moc"
