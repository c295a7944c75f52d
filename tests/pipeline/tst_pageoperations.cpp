// What the pages do to the pipeline through its invokables, and the lists it keeps for them.
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

StorySegment segment(qint64 index, double start, double end)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.transcript = QStringLiteral("line %1").arg(index);
    return s;
}

// The estimate is the sum of the segment lengths, not the span they cover: 10 + 12.5 + 7 = 29.5,
// though the last segment ends at 47. When a segment changes, both 29.5 values have to follow.
MiningResults story()
{
    MiningResults r;
    r.segments = {segment(0, 0, 10), segment(1, 20, 32.5), segment(2, 40, 47)};
    r.structure = StoryStructure{{Act{QStringLiteral("Act I"), {0, 1, 2}}}, 29.5};
    r.subtitles = {Subtitle{0, 2, QStringLiteral("Hello")}};
    r.estimatedDuration = 29.5;
    return r;
}

// Reads the list model the pages are given, not results(), so a check on it also covers the step
// from results to model.
QList<qint64> modelIndices(const LocalPipeline& p)
{
    QList<qint64> out;
    for (const StorySegment& s : p.storySegments()->records<StorySegment>())
        out.append(s.index);
    return out;
}

} // namespace

class TestPageOperations : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The folders are on disk and
    // outlive a pipeline object, so a project left by one test would spoil the count of 0 that
    // listsFollowTheirState starts from.
    void init()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
    }

    // A name from outside names a folder inside the projects folder and nothing else.
    void exportFolderFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addRow("plain") << "Interview Day 1"
                               << "Interview Day 1";
        // Replacing the two slashes is enough here: what remains is one folder name, dots and all.
        QTest::addRow("climbs out") << "../../etc"
                                    << ".._.._etc";
        // Two dots name the parent folder even without a slash, so in this case the dots
        // themselves are replaced.
        QTest::addRow("dot dot") << ".."
                                 << "__";
        QTest::addRow("empty") << ""
                               << "Untitled";
        QTest::addRow("line break") << "a\nb"
                                    << "a_b";
    }
    void exportFolderFromName()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        LocalPipeline p;
        p.setExportFolder(name);
        QCOMPARE(p.lastExportDir(),
                 std::optional<QString>(Paths::exportsDir() + QLatin1Char('/') + folder));
    }

    void listsFollowTheirState()
    {
        LocalPipeline p;
        QCOMPARE(p.savedProjects()->count(), 0);
        p.setResults(story());
        QCOMPARE(modelIndices(p), (QList<qint64>{0, 1, 2}));
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Older"), TranscriptResult{}, {}, p.results(), std::nullopt, 3, p.stageLog()));
        // saveProject is static and gets only results and a log from the pipeline, so the pipeline
        // is told to refresh its list before the count is checked.
        p.refreshProjects();
        QCOMPARE(p.savedProjects()->count(), 1);
        QCOMPARE(p.savedProjects()->get(0).value<SavedProject>().timeline, QStringLiteral("Older"));

        // Runs into one folder keep the earlier results as versions; a write of the same folder
        // again still lists the version it added. The same story again is no new version.
        MiningResults shorter = story();
        // Only the segments shrink, from 3 to 2 to 1. Structure and subtitles stay those of the
        // full story, so the segments alone make these versions differ.
        shorter.segments.removeLast();
        MiningResults shortest = shorter;
        shortest.segments.removeLast();
        // The first write finds no earlier results in the folder, so there is no version to list
        // yet.
        p.setLastExportDir(ExportFolder::write(QStringLiteral("Day 1"), story(), TranscriptResult{}, {}, StoryFrames::place(story().segments, {}, std::nullopt, 24)));
        QCOMPARE(p.mineVersions()->count(), 0);
        p.setLastExportDir(ExportFolder::write(QStringLiteral("Day 1"), shorter, TranscriptResult{}, {}, StoryFrames::place(shorter.segments, {}, std::nullopt, 24)));
        QCOMPARE(p.mineVersions()->count(), 1);
        p.setLastExportDir(ExportFolder::write(QStringLiteral("Day 1"), shortest, TranscriptResult{}, {}, StoryFrames::place(shortest.segments, {}, std::nullopt, 24)));
        QCOMPARE(p.mineVersions()->count(), 2);
        // Same folder and same story as the write before: the count stays at 2 instead of going to
        // 3.
        p.setLastExportDir(ExportFolder::write(QStringLiteral("Day 1"), shortest, TranscriptResult{}, {}, StoryFrames::place(shortest.segments, {}, std::nullopt, 24)));
        QCOMPARE(p.mineVersions()->count(), 2);
        p.reset();
        QCOMPARE(p.mineVersions()->count(), 0);
        QCOMPARE(p.storySegments()->count(), 0);

        AuditReport report;
        report.buriedGold = {GoldMoment{1, 2, QStringLiteral("gold"), QStringLiteral("why"), 4}};
        p.setAuditReport(report);
        QCOMPARE(p.buriedGold()->count(), 1);
        // An absent report has to empty the list too, or the page would go on showing moments of a
        // report that is gone.
        p.setAuditReport(std::nullopt);
        QCOMPARE(p.buriedGold()->count(), 0);
    }

    // The results page ends its build on every outcome, also when two builds answer alike.
    void everyBuildOutcomeIsAnnounced()
    {
        LocalPipeline p;
        QSignalSpy outcome(&p, &LocalPipeline::buildResultChanged);
        p.setBuildResult(BuildOutcome::failed(QStringLiteral("No segments file found")));
        // Equal to the outcome set just before. A setter that skipped unchanged values would leave
        // the count at 1.
        p.setBuildResult(BuildOutcome::failed(QStringLiteral("No segments file found")));
        QCOMPARE(outcome.count(), 2);
    }
};

ORELO_TEST_MAIN(TestPageOperations)
#include "tst_pageoperations.moc"
