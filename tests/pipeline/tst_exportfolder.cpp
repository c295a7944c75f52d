// The export folder, the segments file and the pipeline's version listing, in the test's private home.

#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/StoryExports.h"
#include "pipeline/ExportFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// The index is 3 although the segment stands first, so index and position cannot be confused. The
// estimated duration of 4 is set by hand to match 1 to 5 s; the version listing is later checked
// against it.
MiningResults oneSegmentStory()
{
    MiningResults r;
    StorySegment s;
    s.index = 3;
    s.startTime = 1;
    s.endTime = 5;
    s.sourceClip = QStringLiteral("a.wav");
    s.transcript = QStringLiteral("hello world again");
    s.translation = QStringLiteral("hello world again");
    r.segments = {s};
    r.estimatedDuration = 4;
    return r;
}

// The story on no media: its times as they stand.
StoryFrames::Plan unplaced(const MiningResults& story)
{
    return StoryFrames::place(story.segments, {}, std::nullopt, 24);
}

} // namespace

class TestExportFolder : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row. Version numbers then start afresh, the folder
    // listing holds one export only, and the segments test begins without a cache folder.
    void init()
    {
        QDir(Paths::exportsDir()).removeRecursively();
        QDir(Paths::cacheDir()).removeRecursively();
    }

    // Names from timelines and files never leave the projects folder or nest.
    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // Each dot of a name made only of dots becomes an underscore, so ".." cannot climb to the
        // parent folder. An empty name gets a fixed one, since it would otherwise mean the exports
        // folder itself.
        QTest::addRow("parent") << ".." << "__";
        QTest::addRow("current") << "." << "_";
        QTest::addRow("slash") << "a/b" << "a_b";
        QTest::addRow("empty") << "" << "Untitled";
        QTest::addRow("plain") << "Interview A" << "Interview A";
    }
    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        // The export is not given this pipeline; it is here only to show that its log stays empty.
        LocalPipeline pipeline;
        const QString path = ExportFolder::write(name, oneSegmentStory(), TranscriptResult{}, {}, unplaced(oneSegmentStory()));
        QCOMPARE(path, Paths::exportsDir() + QLatin1Char('/') + folder);
        // Lists the direct subfolders. Had "a/b" been nested, "a" would appear here instead of
        // "a_b".
        QCOMPARE(QDir(Paths::exportsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{folder});
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/subtitles.srt")));
        // Only the folder's name is changed: the brief's heading keeps the name as given, so the
        // folder "a_b" holds a brief headed "a/b". The dash in the heading is why the comparison
        // is made in UTF-8.
        QVERIFY(TestFiles::read(path + QStringLiteral("/story_brief.md")).startsWith(("# Story Brief — " + name).toUtf8()));
        QVERIFY(pipeline.logs().isEmpty());
    }

    void versionsFollowLastExportDir()
    {
        LocalPipeline pipeline;
        // With no export folder set there is nothing to list, and the answer is an empty list.
        QVERIFY(pipeline.listMineVersions().isEmpty());
        const QString path = ExportFolder::write(QStringLiteral("Day 1"), oneSegmentStory(), TranscriptResult{}, {}, unplaced(oneSegmentStory()));
        // The same name leads to the same folder, so the second write, a story without segments,
        // follows the first there.
        ExportFolder::write(QStringLiteral("Day 1"), MiningResults{}, TranscriptResult{}, {}, unplaced(MiningResults{}));
        ExportFolder::write(QStringLiteral("Day 1"), oneSegmentStory(), TranscriptResult{}, {}, unplaced(oneSegmentStory()));
        // After three writes the next number is 3 and two versions are listed: 1 with the first
        // story's single segment, 2 with none. The latest write is not among them.
        QCOMPARE(MineVersions::next(path), 3);
        pipeline.setLastExportDir(path);
        const QList<MineVersion> versions = pipeline.listMineVersions();
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.at(0).version, 1);
        QCOMPARE(versions.at(0).segments, 1);
        QCOMPARE(versions.at(0).duration, 4.0);
        QCOMPARE(versions.at(1).segments, 0);
        // A reset forgets the export folder, so the listing is empty again although the files are
        // still on disk.
        pipeline.reset();
        QVERIFY(pipeline.listMineVersions().isEmpty());
    }

    void segmentsFile()
    {
        // No cache folder: nothing written.
        QVERIFY(!ExportFolder::writeSegments(oneSegmentStory().segments));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));

        // The writer does not make the cache folder itself, as the check above shows, so the test
        // has to.
        QDir().mkpath(Paths::cacheDir());
        QVERIFY(ExportFolder::writeSegments({}));
        QCOMPARE(QJsonDocument::fromJson(TestFiles::read(ExportFolder::segmentsFilePath())).array().size(), 0);

        // The indexes are now 3 and 1. Finding 1 in second place shows that the file keeps the
        // list's order; sorted by index, 3 would stand there.
        MiningResults two = oneSegmentStory();
        two.segments.append(two.segments.first());
        two.segments[1].index = 1;
        QVERIFY(ExportFolder::writeSegments(two.segments));
        const QJsonArray written = QJsonDocument::fromJson(TestFiles::read(ExportFolder::segmentsFilePath())).array();
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(1)[QStringLiteral("index")].toInteger(), 1);
        // An unset chapter is written as an explicit null. A missing key would read as undefined,
        // for which isNull() is false.
        QVERIFY(written.at(1)[QStringLiteral("chapter")].isNull());

        // A time JSON cannot hold: the earlier story's file goes so that a build cannot take it
        // for this one.
        MiningResults broken = oneSegmentStory();
        // The file of two segments written above is still there at this point, so its absence
        // afterwards shows that the failed write removed it.
        broken.segments[0].endTime = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!ExportFolder::writeSegments(broken.segments));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
    }
};

ORELO_TEST_MAIN(TestExportFolder)
#include "tst_exportfolder.moc"
