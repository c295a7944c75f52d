// The files the story build writes beside its timeline: the subtitle copies and the build's notes,
// on a full disk, through links and on the user's own desktop.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "FileSizeLimit.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

class TestTimelineBuildFiles : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    // A build that places no clip fails, removes its empty timeline and keeps the subtitles an
    // earlier build left.
    void buildWithoutClipsFails()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Nothing");
        prepare(pipeline, exportDir);
        const QString desktop = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        TestFiles::write(desktop, "EARLIER");
        TestFiles::write(exportDir + QStringLiteral("/subtitles.srt"), "EARLIER");
        QVERIFY(ExportFolder::writeSegments({segment(0, 40.0, 41.0, QStringLiteral("b.mov"), QStringLiteral("gone"), std::nullopt)}));

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✗ 0/1 clips appended — no timeline built")));
        QVERIFY(builtTimeline().isEmpty());
        QVERIFY(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().isEmpty());
        QCOMPARE(TestFiles::read(desktop), QByteArray("EARLIER"));
        QCOMPARE(TestFiles::read(exportDir + QStringLiteral("/subtitles.srt")), QByteArray("EARLIER"));
        QVERIFY(QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}).isEmpty());
    }

    // The story whose subtitles outgrow a nearly full disk: three long captions.
    static QList<StorySegment> wordyStory()
    {
        const QString words = QStringLiteral("words enough to fill a long caption line of their own, and more of them ");
        return {segment(0, 2.0, 5.0, QStringLiteral("a.wav"), words.repeated(3), std::nullopt),
                segment(1, 22.0, 26.5, QStringLiteral("b.mov"), words.repeated(3), std::nullopt),
                segment(2, 10.0, 12.0, QStringLiteral("a.wav"), words.repeated(3), std::nullopt)};
    }

    // Hidden temporary files left in `folder`.
    static QStringList leftBehind(const QString& folder)
    {
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeIf([](const QString& name) { return !name.startsWith(QLatin1Char('.')); });
        return left;
    }

    // The build's SRT copies on a disk with room for 512 bytes of each file: neither is written,
    // the desktop keeps the user's earlier copy, nothing half-written is left or imported, the
    // export folder's subtitles stay the lists' own, and the outcome says what the timeline lacks.
    void subtitleCopiesOnAFullDisk()
    {
        // python3 itself under the limit (a limit a child inherits): the stand-in starts it so.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QVERIFY(!python.isEmpty());
        StandInPrograms tools(QStringLiteral("python3"),
                              QStringLiteral("#!/bin/sh\nulimit -S -f 1\nexec '%1' \"$@\"\n").arg(python));
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Full");
        prepare(pipeline, exportDir);
        const QString desktop = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        TestFiles::write(desktop, "EARLIER");
        TestFiles::write(exportDir + QStringLiteral("/subtitles.srt"), "LISTS");
        QVERIFY(ExportFolder::writeSegments(wordyStory()));

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString line = pipeline.buildResult().value_or(QString());
        QCOMPARE(pipeline.buildKind(), BuildKind::partial);
        QVERIFY2(line.startsWith(QStringLiteral("⚠ 3/3 clips appended — no subtitles imported: ") + Paths::cacheDir()
                                 + QStringLiteral("/subs_")),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("could not be written (File too large)")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("the desktop copy of the subtitles (") + desktop
                               + QStringLiteral(") could not be written (File too large)")),
                 qPrintable(line));
        QVERIFY(!logLines(pipeline).join(u'\n').contains(QStringLiteral("Imported")));

        const QJsonObject tl = builtTimeline();
        QCOMPARE(placedClips(tl).size(), 3);
        QVERIFY(FakeResolve::trackItems(tl, QStringLiteral("subtitle")).isEmpty());
        QCOMPARE(TestFiles::read(desktop), QByteArray("EARLIER"));
        QCOMPARE(TestFiles::read(exportDir + QStringLiteral("/subtitles.srt")), QByteArray("LISTS"));
        QCOMPARE(latestCacheCopy(), QString());
        QCOMPARE(leftBehind(Paths::cacheDir()), QStringList());
        QCOMPARE(leftBehind(Paths::desktopDir()), QStringList());
    }

    // A link where the build writes its desktop copy is replaced, never written through; a link
    // at the export folder's subtitles is not touched at all. The user's files outside keep what
    // they held.
    void linksAreNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("at");     // "desktop" or "export"
        QTest::addColumn<bool>("symbolic");
        QTest::addRow("symbolic link at the desktop copy") << "desktop" << true;
        QTest::addRow("hard link at the desktop copy") << "desktop" << false;
        QTest::addRow("symbolic link at the export folder's subtitles") << "export" << true;
    }
    void linksAreNotWrittenThrough()
    {
        QFETCH(QString, at);
        QFETCH(bool, symbolic);
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Linked");
        prepare(pipeline, exportDir);
        QVERIFY(ExportFolder::writeSegments(story()));
        const QString outside = m_dir.filePath(QStringLiteral("users own.srt"));
        TestFiles::write(outside, "the user's own file");
        const QString path = at == QLatin1String("desktop") ? Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt")
                                                             : exportDir + QStringLiteral("/subtitles.srt");
        QFile::remove(path);
        const auto removeOutside = qScopeGuard([&] { QFile::remove(outside); QFile::remove(path); });
        if (symbolic)
            QVERIFY(QFile::link(outside, path));
        else
            QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));
        QCOMPARE(TestFiles::read(outside), QByteArray("the user's own file"));
        if (at == QLatin1String("desktop")) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(TestFiles::read(path), TestFiles::read(latestCacheCopy()));
        } else {
            QCOMPARE(QFileInfo(path).symLinkTarget(), outside);
        }
    }

    // The build's notes that could not be written are said, and an earlier build's are not left
    // to pass for this one's.
    void notesThatCouldNotBeWrittenAreSaid()
    {
        const QString notes = Paths::cacheDir() + QStringLiteral("/build_output.txt");
        TestFiles::write(notes, "STDOUT:\nan earlier build's notes\n");
        // The script's error stream outgrows the room left; the plan and the build still fit.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QVERIFY(!python.isEmpty());
        StandInPrograms tools(QStringLiteral("python3"),
                              QStringLiteral("#!/bin/sh\nhead -c 60000 /dev/zero | tr '\\000' 'w' >&2\nexec '%1' \"$@\"\n")
                                  .arg(python));
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Notes"));
        QVERIFY(ExportFolder::writeSegments(story()));
        {
            const FileSizeLimit full(30000);
            QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        }
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));
        QVERIFY(!QFileInfo::exists(notes));
        const QString said = QStringLiteral("accent|  ⚠ The build's notes could not be kept in ") + notes + QStringLiteral(": ");
        QVERIFY2(logLines(pipeline).join(u'\n').contains(said), qPrintable(logLines(pipeline).join(u'\n')));
        QCOMPARE(leftBehind(Paths::cacheDir()), QStringList());
    }

    // The desktop copy goes to the desktop folder the user's XDG folders name, and is left out
    // without a word where there is none.
    void desktopCopyFollowsTheUsersDesktop_data()
    {
        QTest::addColumn<QByteArray>("userDirs");   // user-dirs.dirs; empty: none written
        QTest::addColumn<QString>("makeFolder");    // under the home; empty: none made
        QTest::addColumn<QString>("copyIn");        // under the home; empty: no copy anywhere
        QTest::addRow("no desktop folder") << QByteArray() << QString() << QString();
        QTest::addRow("named and made") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
                                        << QStringLiteral("Schreibtisch") << QStringLiteral("Schreibtisch");
        QTest::addRow("named, never made") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n") << QString() << QString();
        QTest::addRow("turned off") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << QString() << QString();
    }
    void desktopCopyFollowsTheUsersDesktop()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, makeFolder);
        QFETCH(QString, copyIn);
        const QString home = QDir::homePath();
        const QString userDirsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
        // The test home's own desktop goes away for this test and comes back after it.
        QVERIFY(QDir(home + QStringLiteral("/Desktop")).removeRecursively());
        const auto restore = qScopeGuard([&] {
            QFile::remove(userDirsFile);
            QDir().mkpath(home + QStringLiteral("/Desktop"));
        });
        if (!userDirs.isEmpty())
            TestFiles::write(userDirsFile, userDirs);
        if (!makeFolder.isEmpty())
            QVERIFY(QDir().mkpath(home + QLatin1Char('/') + makeFolder));

        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Desk");
        prepare(pipeline, exportDir);
        QVERIFY(ExportFolder::writeSegments(story()));
        writeWordTimings(exportDir);
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));

        const QStringList log = logLines(pipeline);
        for (const QString& line : log)
            QVERIFY2(!line.contains(QStringLiteral("Desktop copy failed")), qPrintable(line));
        const QByteArray exported = TestFiles::read(latestCacheCopy());
        QVERIFY(!exported.isEmpty());
        QVERIFY(!QFileInfo::exists(exportDir + QStringLiteral("/subtitles.srt")));
        if (copyIn.isEmpty()) {
            QVERIFY(!QFileInfo::exists(home + QStringLiteral("/Orelo_subtitles.srt")));
            QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("Desktop")));
        } else {
            QCOMPARE(TestFiles::read(home + QLatin1Char('/') + copyIn + QStringLiteral("/Orelo_subtitles.srt")), exported);
            QVERIFY(log.join(QLatin1Char('\n')).contains(QStringLiteral("SRT copied to Desktop")));
        }
        if (!makeFolder.isEmpty())
            QDir(home + QLatin1Char('/') + makeFolder).removeRecursively();
    }
};

ORELO_TEST_MAIN(TestTimelineBuildFiles)
#include "tst_timelinebuild_files.moc"
