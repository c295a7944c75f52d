// The older frame-based build of a named timeline from the mine's results.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

#include <limits>

// Runs the rebuild of a named timeline against a fake Resolve, then checks its result, its log and
// the timeline the fake holds. A test gives the pipeline mining results and probes of both media
// files before it awaits the rebuild; without results the rebuild returns false. Segment times run
// over the files laid end to end: with a.wav 20 s long, 22 s is 2 s into b.mov. The fake's state
// outlives a rebuild, so a second one in the same test meets the first one's timeline.
class TestTimelineBuildOlder : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    // The older build makes the cache folder it writes its plan into.
    void olderBuildInAFreshHome()
    {
        // A folder left from set-up would hide a build that fails to make its own.
        QVERIFY(QDir(Paths::cacheDir()).removeRecursively());
        LocalPipeline pipeline;
        MiningResults results;
        results.segments = story();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Fresh"), {mediaA, mediaB})), std::optional<bool>(true));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 3 clips appended, 0 failed")));
    }

    void olderBuild_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("plain") << QStringLiteral("Story");
        // The name holds both kinds of quote and a backslash, so one lost or doubled on the way to
        // Resolve leaves the lookup by name empty.
        QTest::addRow("quotes and backslashes") << QStringLiteral("My \"best\" cut \\ take 2 '1'");
    }

    // Runs once per row above, in three stages that depend on their order: a rebuild with no
    // results, a good one, and one whose name the second stage has taken.
    void olderBuild()
    {
        QFETCH(QString, name);
        LocalPipeline pipeline;
        // value_or(true) makes an empty optional fail the check too: only a definite false passes.
        QVERIFY(!CoroTest::await(pipeline.rebuildTimeline(name, {mediaA, mediaB})).value_or(true)); // no results yet
        QVERIFY(pipeline.logs().isEmpty());

        MiningResults results;
        results.segments = story();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(name, {mediaA, mediaB})), std::optional<bool>(true));
        QCOMPARE(logLines(pipeline).first(), QStringLiteral("muted|Rebuilding timeline in Resolve..."));
        QCOMPARE(logLines(pipeline).last(), QStringLiteral("green|✓ Timeline rebuilt"));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 3 clips appended, 0 failed")));
        // b.mov starts at 20 s, so 22.0-26.5 is 2.0-6.5 s into it, which at 24 fps is frames
        // 48-156.
        QVERIFY(logLines(pipeline).contains(QStringLiteral("dim|  Seg 1: 22.0-26.5s -> frames 48-156")));

        const QJsonObject tl = FakeResolve::timelineNamed(m_resolve->read(), name);
        QVERIFY(!tl.isEmpty());
        QStringList placed;
        for (const QJsonValue& v : FakeResolve::trackItems(tl, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
            // leftOffset is the first source frame. The last is that plus the clip's length on the
            // timeline, which works because source and timeline run at the same rate here.
            const qint64 left = item.value(QStringLiteral("leftOffset")).toInteger();
            placed << QStringLiteral("%1 %2-%3").arg(item.value(QStringLiteral("clip")).toString())
                          .arg(left)
                          .arg(left + item.value(QStringLiteral("end")).toInteger() - item.value(QStringLiteral("start")).toInteger());
        }
        QCOMPARE(placed, (QStringList{QStringLiteral("a 48-120"), QStringLiteral("b 48-156"), QStringLiteral("a 240-288")}));
        // Chapters other than the first segment's get a one-frame blue marker at their place.
        QCOMPARE(markers(tl), QStringList{QStringLiteral("180 Blue Ending")});
        // The segments file now holds the records' own form, which the story build reads too.
        QCOMPARE(QJsonDocument::fromJson(TestFiles::read(ExportFolder::segmentsFilePath())).array().size(), 3);

        // The name is taken now: the script says so and the rebuild fails.
        pipeline.reset();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        // The fake Resolve was not rewritten, so the timeline of the first rebuild is still there
        // under this name.
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(name, {mediaA, mediaB})), std::optional<bool>(false));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("accent|  ✗ Could not create timeline")));
        QCOMPARE(logLines(pipeline).last(), QStringLiteral("accent|✗ Timeline rebuild failed"));
    }

    // Over a long story at 25 fps the older build's chapter markers stay on the first frame of the
    // clip they name.
    // On a full disk the older build, which writes its own segments file and plan, builds nothing
    // and says which file could not be written and why.
    void olderBuildOnAFullDiskBuildsNothing()
    {
        LocalPipeline pipeline;
        MiningResults results;
        results.segments = story();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        // Declared outside the block so the result outlives the limit. The inner optional is the
        // rebuild's own answer.
        std::optional<std::optional<bool>> built;
        {
            // The limit lasts only for this block: the rebuild runs under it, the checks after it
            // do not.
            const FileSizeLimit full(16);
            built = CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Full"), {mediaA, mediaB}));
        }
        QCOMPARE(*built, std::optional<bool>(false));
        const QStringList refused =
            logLines(pipeline).filter(QStringLiteral("accent|  ✗ Could not write ") + ExportFolder::segmentsFilePath()
                                      + QStringLiteral(": "));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().endsWith(QStringLiteral(" — nothing was built")), qPrintable(refused.first()));
        QCOMPARE(logLines(pipeline).last(), QStringLiteral("accent|✗ Timeline rebuild failed"));
        QVERIFY(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Full")).isEmpty());
    }

    // The older build marks only the clips it cut: none over the gap of a moment not in the pool.
    void olderPartialBuildMarksOnlyWhatWasCut()
    {
        // The pool holds a.wav's clip alone, so the middle segment, from b.mov, finds nothing to
        // cut.
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio"))}))));
        LocalPipeline pipeline;
        MiningResults results;
        results.segments = {segment(0, 2.0, 5.0, QStringLiteral("a.wav"), QString(), QStringLiteral("Intro")),
                            segment(1, 22.0, 26.5, QStringLiteral("b.mov"), QString(), QStringLiteral("Middle")),
                            segment(2, 10.0, 12.0, QStringLiteral("a.wav"), QString(), QStringLiteral("End"))};
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Partial"), {mediaA, mediaB})), std::optional<bool>(true));
        const QJsonObject tl = FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Partial"));
        // The missing 4.5 s keep their 108 frames empty: the first clip ends at 72 and the next
        // starts at 180, not at 72.
        QCOMPARE(placedOnTimeline(tl), (QStringList{QStringLiteral("a 48-120 @0-72"), QStringLiteral("a 240-288 @180-228")}));
        // A marker for Middle would stand at 72, over the gap. Intro has none because it is the
        // first segment's chapter.
        QCOMPARE(markers(tl), QStringList{QStringLiteral("180 Blue End")});
    }

    // Three hundred short clips give rounding errors room to add up. The expected markers come
    // from the clip starts read back from the timeline, so a marker that drifts from its clip by
    // one frame fails.
    void olderBuildMarkersSitOnTheirClips()
    {
        writeProject({}, 25);
        LocalPipeline pipeline;
        MiningResults results;
        for (int k = 0; k < 300; ++k) {
            // The times fall off the frame grid on purpose: k = 1 gives 1.113-1.5003 s, or frames
            // 27.825-37.5075 at 25 fps. The latest end stays below 16.1 s, inside the 20 s file.
            const double start = (k % 15) * 1.1 + 0.013 * (k % 7);
            results.segments << segment(k, start, start + 0.37 + 0.0173 * (k % 11), QStringLiteral("a.wav"), QString(),
                                        QStringLiteral("Chapter %1").arg(k / 10));
        }
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20, 25)}, {QStringLiteral("b.mov"), probe(mediaB, 12, 25)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Long"), {mediaA, mediaB})), std::optional<bool>(true));
        const QJsonObject tl = FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Long"));
        // Clip starts count from the timeline's own start frame, markers from zero, so this is
        // subtracted below.
        const qint64 first = tl.value(QStringLiteral("startFrame")).toInteger();
        const QJsonArray items = FakeResolve::trackItems(tl, QStringLiteral("audio"));
        // With no clip missing, item k is segment k, which the chapter number k / 10 below relies
        // on.
        QCOMPARE(items.size(), 300);
        QStringList expected;
        // Clips 0-9 belong to the first chapter and get no marker. Each later clip has its own, so
        // Chapter 2 appears ten times, for clips 20-29.
        for (qsizetype k = 10; k < items.size(); ++k)
            expected << QStringLiteral("%1 Blue Chapter %2")
                            .arg(items.at(k).toObject().value(QStringLiteral("start")).toInteger() - first)
                            .arg(k / 10);
        QCOMPARE(markers(tl), expected);
    }

    // The older build leaves out a segment that ends before it starts, with one line, and builds
    // the rest; a time that is not a number still stops it before any timeline is made.
    void olderBuildChecksItsSegments()
    {
        LocalPipeline pipeline;
        MiningResults results;
        results.segments = story();
        results.segments[1].startTime = 12;
        results.segments[1].endTime = 10;
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        // A segment left out does not fail the rebuild; the summary counts it apart from the
        // failed clips.
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Story"), {mediaA, mediaB})),
                 std::optional<bool>(true));
        QCOMPARE(logLines(pipeline).filter(QStringLiteral("SKIP seg")),
                 QStringList{QStringLiteral("dim|  SKIP seg 1: ends before it starts for t=12.0s clip=b.mov")});
        QVERIFY(logLines(pipeline).contains(QStringLiteral("accent|  ⚠ 2 clips appended, 0 failed — 1 moment left out")));

        pipeline.reset();
        // The end is still 10, so this segment also ends before it starts. The impossible time
        // must win over that skip, or the build would go on without it.
        results.segments[1].startTime = std::numeric_limits<double>::infinity();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Never"), {mediaA, mediaB})),
                 std::optional<bool>(false));
        // The filter matches part of a line, so the wording after the start time is left open.
        QCOMPARE(logLines(pipeline).filter(QStringLiteral("accent|  ✗ Segment 1 has impossible times (start ")).size(), 1);
        QVERIFY(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Never")).isEmpty());
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp file; without it
// the meta-object code would be missing at link time.
ORELO_TEST_MAIN(TestTimelineBuildOlder)
#include "tst_timelinebuild_older.moc"
