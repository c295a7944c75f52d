// What the story build lays on its timeline beside the clips: chapter markers, captions timed by
// each segment's own words, caption markers and the subtitle cards, on the clips it cut.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "SrtCheck.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/StoryExports.h"
#include "pipeline/WordTiming.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

class TestTimelineBuildCaptionsAndMarkers : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    void buildsTheStoryWithMarkersAndSubtitles()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Interview Cut");
        const QString otherMine = Paths::exportsDir() + QStringLiteral("/zzz other mine");
        TestFiles::write(otherMine + QStringLiteral("/subtitles.srt"), "OTHER");
        prepare(pipeline, exportDir);
        // The folder's subtitles are the edit lists' own: a build leaves them as they are.
        const QByteArray listsOwn = "1\n00:00:00,000 --> 00:00:02,000\nthe lists' own\n";
        TestFiles::write(exportDir + QStringLiteral("/subtitles.srt"), listsOwn);
        QVERIFY(ExportFolder::writeSegments(story()));
        writeWordTimings(exportDir);

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));
        const QStringList log = logLines(pipeline);
        QCOMPARE(log.first(), QStringLiteral("muted|Building timeline in Resolve..."));
        QCOMPARE(log.last(), QStringLiteral("green|  ✓ 3/3 clips appended"));
        QVERIFY(log.contains(QStringLiteral("dim|  Loaded word-level timestamps for 2 segments")));
        QVERIFY(log.contains(QStringLiteral("dim|  Using default fps=24.0")));
        QVERIFY(log.contains(QStringLiteral("dim|  Read 3 clip positions from timeline")));

        const QJsonObject state = m_resolve->read();
        const QJsonObject tl = timelineNamedLike(
            state, QRegularExpression(QStringLiteral("^Orelo Build — .+ — \\d\\d:\\d\\d(:\\d\\d)? (AM|PM)$")));
        QVERIFY2(!tl.isEmpty(), qPrintable(QJsonDocument(state).toJson()));
        QCOMPARE(state.value(QStringLiteral("project")).toObject().value(QStringLiteral("currentTimeline")).toInt(), 1);

        // One clip per segment, in story order, covering exactly its source frames.
        const QJsonArray clips = FakeResolve::trackItems(tl, QStringLiteral("audio"));
        QStringList placed;
        for (const QJsonValue& v : clips) {
            const QJsonObject item = v.toObject();
            const qint64 left = item.value(QStringLiteral("leftOffset")).toInteger();
            placed << QStringLiteral("%1 %2-%3").arg(item.value(QStringLiteral("clip")).toString())
                          .arg(left)
                          .arg(left + item.value(QStringLiteral("end")).toInteger() - item.value(QStringLiteral("start")).toInteger());
        }
        QCOMPARE(placed, (QStringList{QStringLiteral("a 48-120"), QStringLiteral("b 48-156"), QStringLiteral("a 240-288")}));

        // Chapter markers from the timeline's first frame, in Resolve's own colours.
        QCOMPARE(markers(tl, QStringLiteral("Sand")), QStringList{QStringLiteral("0 Sand Opening")});
        QCOMPARE(markers(tl, QStringLiteral("Green")), QStringList{QStringLiteral("180 Green Ending")});

        // Captions timed by each segment's own words, blank spacers between them; a segment
        // without a translation shows what was said.
        const QList<SrtCheck::Cue> cues = checkSrtCopies();
        QStringList srt;
        for (const SrtCheck::Cue& cue : cues)
            srt << QStringLiteral("%1-%2 %3").arg(cue.start).arg(cue.end).arg(cue.text);
        QCOMPARE(srt, (QStringList{
                          QStringLiteral("0-0.5  "),
                          QStringLiteral("0.5-2.5 Hello there my friend."),
                          QStringLiteral("2.5-3  "),
                          QStringLiteral("3-4  "),
                          QStringLiteral("4-6.5 The second part of the story"),
                          QStringLiteral("6.5-7.5  "),
                          QStringLiteral("7.5-9.5 transcript 9"),
                      }));
        QCOMPARE(TestFiles::read(otherMine + QStringLiteral("/subtitles.srt")), QByteArray("OTHER"));
        QCOMPARE(TestFiles::read(exportDir + QStringLiteral("/subtitles.srt")), listsOwn);
        QVERIFY(log.contains(QStringLiteral("dim|  Imported 3 captions to subtitle track")));

        // The subtitle track holds the imported captions; each caption also has a Cyan marker.
        const qint64 first = tl.value(QStringLiteral("startFrame")).toInteger();
        QStringList captions;
        for (const QJsonValue& v : FakeResolve::trackItems(tl, QStringLiteral("subtitle"))) {
            const QJsonObject item = v.toObject();
            if (!item.value(QStringLiteral("name")).toString().trimmed().isEmpty())
                captions << QStringLiteral("%1-%2 %3")
                                .arg(item.value(QStringLiteral("start")).toInteger() - first)
                                .arg(item.value(QStringLiteral("end")).toInteger() - first)
                                .arg(item.value(QStringLiteral("name")).toString());
        }
        QCOMPARE(captions, (QStringList{QStringLiteral("12-60 Hello there my friend."),
                                        QStringLiteral("96-156 The second part of the story"),
                                        QStringLiteral("180-228 transcript 9")}));
        // The last card's marker gives its first frame to the chapter's.
        QCOMPARE(markers(tl, QStringLiteral("Cyan")),
                 (QStringList{QStringLiteral("12 Cyan "), QStringLiteral("96 Cyan "), QStringLiteral("181 Cyan ")}));
    }

    void secondBuildKeepsEachSegmentsOwnWords()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Interview Cut");
        prepare(pipeline, exportDir);
        writeWordTimings(exportDir);
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));

        // The review moved segment 3 first and removed segment 9. The first build's timeline
        // is renamed so that a second build within the same second gets its own name.
        QJsonObject state = m_resolve->read();
        QJsonObject project = state.value(QStringLiteral("project")).toObject();
        QJsonArray timelines = project.value(QStringLiteral("timelines")).toArray();
        QJsonObject first = timelines.at(0).toObject();
        first.insert(QStringLiteral("name"), QStringLiteral("first build"));
        timelines.replace(0, first);
        project.insert(QStringLiteral("timelines"), timelines);
        state.insert(QStringLiteral("project"), project);
        QVERIFY(m_resolve->write(state));
        for (const QString& name : QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}))
            QFile::remove(Paths::cacheDir() + QLatin1Char('/') + name);

        const QList<StorySegment> old = story();
        QVERIFY(ExportFolder::writeSegments({old.at(1), old.at(0)}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));

        QStringList srt;
        for (const SrtCheck::Cue& cue : checkSrtCopies())
            srt << QStringLiteral("%1-%2 %3").arg(cue.start).arg(cue.end).arg(cue.text);
        // Segment 3 (4.5 s, words from 1.0 s) now plays first, segment 7 (3 s, words from 0.5 s) second.
        QCOMPARE(srt, (QStringList{
                          QStringLiteral("0-1  "),
                          QStringLiteral("1-3.5 The second part of the story"),
                          QStringLiteral("3.5-4.5  "),
                          QStringLiteral("4.5-5  "),
                          QStringLiteral("5-7 Hello there my friend."),
                          QStringLiteral("7-7.5  "),
                      }));
    }

    // Captions Resolve did not all place are counted before anything says they went in.
    void subtitlesResolvePlacedOnlyInPart()
    {
        QJsonObject state = m_resolve->read();
        state.insert(QStringLiteral("captionsPlaced"), 2);
        QVERIFY(m_resolve->write(state));
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Part");
        prepare(pipeline, exportDir);
        writeWordTimings(exportDir);
        QVERIFY(ExportFolder::writeSegments(story()));

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        // Resolve placed the file's first two cues, a blank one and a caption: the blank cues
        // between the captions are not counted, on either side (three of the seven cues hold text).
        QCOMPARE(pipeline.buildResult().value_or(QString()),
                 QStringLiteral("⚠ 3/3 clips appended — 1 of 3 subtitles placed by Resolve"));
        QCOMPARE(pipeline.buildKind(), BuildKind::partial);
        QVERIFY(!logLines(pipeline).join(u'\n').contains(QStringLiteral("Imported")));
    }

    // A caption whose first frame holds the chapter marker gets the next frame of its card.
    void captionMarkerBesideChapterMarker()
    {
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Markers"));
        QVERIFY(ExportFolder::writeSegments({segment(0, 2.0, 5.0, QStringLiteral("a.wav"), QStringLiteral("one two three"), QStringLiteral("Start"))}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QJsonObject tl = builtTimeline();
        QCOMPARE(markers(tl), (QStringList{QStringLiteral("0 Sand Start"), QStringLiteral("1 Cyan ")}));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("dim|  Added 1 subtitle markers (Cyan) to timeline")));
    }

    void subtitleCards()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Cards");
        prepare(pipeline, exportDir);
        const QString a = QStringLiteral("a.wav");
        QVERIFY(ExportFolder::writeSegments({
            segment(10, 0, 7.0, a, QStringLiteral("one two three four five six"), std::nullopt),
            segment(11, 0, 8.75, a, QStringLiteral("a b c d e f g h"), std::nullopt),
            segment(12, 0, 1.5, a, QStringLiteral("short line here now"), std::nullopt),
            segment(13, 0, 0.375, a, QStringLiteral("tiny"), std::nullopt),
            segment(14, 0, 1.75, a, QStringLiteral("p q r s t"), std::nullopt),
            segment(15, 0, 3.0, a, QStringLiteral("t1 t2 t3 t4 t5 t6 t7 t8"), std::nullopt),
            segment(16, 0, 1.0, a, QStringLiteral("blip"), std::nullopt),
            segment(17, 0, 10.0, a, QStringLiteral("one two three four five six seven eight nine ten"), std::nullopt),
        }));
        const QJsonArray entries{
            // A pause of exactly 0.3 s does not close a card of four words.
            words(14, 0, 1.75, {{QStringLiteral("x1"), 0.0, 0.2}, {QStringLiteral("x2"), 0.3, 0.5}, {QStringLiteral("x3"), 0.6, 0.8},
                       {QStringLiteral("x4"), 0.9, 1.0}, {QStringLiteral("x5"), 1.3, 1.6}}),
            // Twice as many translated words as spoken ones: two per spoken word.
            words(15, 0, 3.0, {{QStringLiteral("w1"), 0.0, 0.5}, {QStringLiteral("w2"), 0.6, 1.0},
                       {QStringLiteral("w3"), 1.5, 2.0}, {QStringLiteral("w4"), 2.1, 2.5}}),
            // A word of 0.04 s still shows, for the shortest card's quarter second.
            words(16, 0, 1.0, {{QStringLiteral("b"), 0.5, 0.54}}),
        };
        TestFiles::write(WordTiming::fileIn(exportDir), QJsonDocument(entries).toJson());

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 8/8 clips appended")));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("dim|  Generated 14 subtitle cards")));

        struct Expected {
            double start, end;
            const char* text;
        };
        const QList<Expected> expected{
            {0, 3.5, "one two three"}, {3.5, 7, "four five six"},            // 7.0 s: two cards of 3.5 s
            {7, 11.375, "a b c d"}, {11.375, 15.75, "e f g h"},              // 8.75 s: two, not three
            {15.75, 17.25, "short line here now"},                          // 1.5 s: one card
            {17.25, 17.625, "tiny"},                                         // 0.375 s: still a card
            {17.625, 19.225, "p q r s t"}, {19.225, 19.375, " "},
            {19.375, 20.375, "t1 t2 t3 t4"}, {20.375, 20.875, " "}, {20.875, 21.875, "t5 t6 t7 t8"}, {21.875, 22.375, " "},
            {22.375, 22.875, " "}, {22.875, 23.125, "blip"}, {23.125, 23.375, " "},
            // Ten words over 10 s: four cards of three words at most, the last word kept.
            {23.375, 25.875, "one two three"}, {25.875, 28.375, "four five six"}, {28.375, 30.875, "seven eight nine"},
            {30.875, 33.375, "ten"},
        };
        const QList<SrtCheck::Cue> cues = checkSrtCopies();
        QCOMPARE(cues.size(), expected.size());
        for (qsizetype i = 0; i < cues.size(); ++i) {
            // Each cue starts and ends on the frame nearest its time (half a frame at 24 fps).
            QVERIFY2(qAbs(cues.at(i).start - expected.at(i).start) <= 1.0 / 48 && qAbs(cues.at(i).end - expected.at(i).end) <= 1.0 / 48
                         && cues.at(i).text == QLatin1String(expected.at(i).text),
                     qPrintable(QStringLiteral("cue %1: %2-%3 %4").arg(i).arg(cues.at(i).start).arg(cues.at(i).end).arg(cues.at(i).text)));
        }
    }

    // A build that cuts only some clips lays the chapter markers, captions, caption markers and
    // subtitles of those clips alone, on their record frames: none over the gap a missing moment
    // leaves, none past the timeline's end (which Resolve would refuse).
    void partialBuildMarksOnlyWhatWasCut()
    {
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio"))}))));
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Partial");
        prepare(pipeline, exportDir);
        // On the story: a 0-72, b 72-180, a 180-228, b 228-324 (frames at 24).
        QVERIFY(ExportFolder::writeSegments({
            segment(0, 2.0, 5.0, QStringLiteral("a.wav"), QStringLiteral("Hello there my friend."), QStringLiteral("Opening")),
            segment(1, 22.0, 26.5, QStringLiteral("b.mov"), QStringLiteral("The second part of the story"), QStringLiteral("Middle")),
            segment(2, 10.0, 12.0, QStringLiteral("a.wav"), QStringLiteral("Closing words here"), QStringLiteral("Ending")),
            segment(3, 24.0, 28.0, QStringLiteral("b.mov"), QStringLiteral("More from the camera file"), QStringLiteral("Coda")),
        }));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("⚠ 2/4 clips appended — 2 moments not in Resolve's media pool (import b.mov)")));
        const QJsonObject tl = builtTimeline();
        QCOMPARE(placedOnTimeline(tl), (QStringList{QStringLiteral("a 48-120 @0-72"), QStringLiteral("a 240-288 @180-228")}));

        QCOMPARE(markers(tl), (QStringList{QStringLiteral("0 Sand Opening"), QStringLiteral("1 Cyan "),
                                           QStringLiteral("180 Purple Ending"), QStringLiteral("181 Cyan ")}));
        const qint64 first = tl.value(QStringLiteral("startFrame")).toInteger();
        QStringList captions;
        for (const QJsonValue& v : FakeResolve::trackItems(tl, QStringLiteral("subtitle"))) {
            const QJsonObject item = v.toObject();
            if (!item.value(QStringLiteral("name")).toString().trimmed().isEmpty())
                captions << QStringLiteral("%1-%2 %3")
                                .arg(item.value(QStringLiteral("start")).toInteger() - first)
                                .arg(item.value(QStringLiteral("end")).toInteger() - first)
                                .arg(item.value(QStringLiteral("name")).toString());
        }
        QCOMPARE(captions, (QStringList{QStringLiteral("0-72 Hello there my friend."), QStringLiteral("180-228 Closing words here")}));
        QStringList srt;
        for (const SrtCheck::Cue& cue : checkSrtCopies())
            srt << QStringLiteral("%1-%2 %3").arg(cue.start).arg(cue.end).arg(cue.text);
        QCOMPARE(srt, (QStringList{QStringLiteral("0-3 Hello there my friend."), QStringLiteral("7.5-9.5 Closing words here")}));
        QVERIFY(logLines(pipeline).filter(QStringLiteral("refused the")).isEmpty());
    }

    // A marker Resolve will not take is said in the log and counted in the outcome: here a
    // one-frame moment (a whole frame at 24 fps) whose caption has no frame left beside its chapter's marker.
    void refusedMarkerIsSaid()
    {
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/One frame"));
        QVERIFY(ExportFolder::writeSegments({segment(0, 2.0, 2.05, QStringLiteral("a.wav"), QStringLiteral("hi"), QStringLiteral("Start"))}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outcome = QStringLiteral("⚠ 1/1 clips appended — 1 marker refused by Resolve");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        const QStringList log = logLines(pipeline);
        QCOMPARE(log.last(), QStringLiteral("accent|  ") + outcome);
        QVERIFY2(log.contains(QStringLiteral("dim|  Resolve refused the caption marker at frame 0 (timeline frames 0..0)")),
                 qPrintable(log.join(u'\n')));
        QCOMPARE(markers(builtTimeline()), QStringList{QStringLiteral("0 Sand Start")});
    }

    // The export folder's subtitles and the build's are written by one card rule: the subtitle
    // count of the results page reads the same after either.
    void exportAndBuildWriteTheSameCards()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Same cards");
        prepare(pipeline, exportDir);
        QList<StorySegment> segments = story();
        segments.append(segment(4, 4.0, 14.0, QStringLiteral("a.wav"),
                                QStringLiteral("one two three four five six seven eight nine ten"), std::nullopt));
        writeWordTimings(exportDir);
        MiningResults results;
        results.segments = segments;
        const QList<WordSegment> timing = WordTiming::load(exportDir, segments);
        QVERIFY(StoryExports::writeSrt(exportDir + QStringLiteral("/subtitles.srt"),
                                       StoryFrames::place(segments, {}, std::nullopt, 24), results, timing)
                    .cues
                > 0);
        const auto shown = [&](const QString& path) {
            QStringList texts;
            for (const SrtCheck::Cue& cue : srtOf(path))
                if (!cue.text.trimmed().isEmpty())
                    texts << cue.text;
            return texts;
        };
        const QStringList exported = shown(exportDir + QStringLiteral("/subtitles.srt"));
        QCOMPARE(exported.size(), 7);
        QCOMPARE(exported.last(), QStringLiteral("ten"));

        QVERIFY(ExportFolder::writeSegments(segments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 4/4 clips appended")));
        QCOMPARE(shown(latestCacheCopy()), exported);
    }

    // The build reads the mine's word-timing file through the review page's reader: an entry
    // whose index is not a whole number is no segment's words, and one made for another story's
    // moment of the same index is not this one's. Words of another mine are never read.
    void wordTimingsReadLikeTheReviewPage()
    {
        LocalPipeline pipeline;
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Words");
        prepare(pipeline, exportDir);
        QVERIFY(ExportFolder::writeSegments(story()));
        QJsonArray entries{words(7, 2.0, 5.0, {{QStringLiteral("hello"), 0.5, 0.9}})};
        QJsonObject damaged = words(3, 22.0, 26.5, {{QStringLiteral("the"), 1.0, 1.2}});
        damaged.insert(QStringLiteral("segmentIndex"), QStringLiteral("3"));
        entries.append(damaged);
        QJsonArray hurried;
        for (int i = 0; i < 6; ++i)
            hurried.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("x%1").arg(i)},
                                       {QStringLiteral("start"), 0.1 * i},
                                       {QStringLiteral("end"), 0.1 * i + 0.1}});
        QJsonObject foreign = words(9, 40.0, 44.0, {});
        foreign.insert(QStringLiteral("words"), hurried);
        entries.append(foreign);
        TestFiles::write(WordTiming::fileIn(exportDir), QJsonDocument(entries).toJson());
        // Another mine's words, and the file every story once shared, name segments 9 and 3 as
        // they are here.
        const QJsonArray elsewhere{words(9, 10.0, 12.0, {{QStringLiteral("not"), 0, 0.1}}),
                                   words(3, 22.0, 26.5, {{QStringLiteral("ours"), 0, 0.1}})};
        TestFiles::write(WordTiming::fileIn(Paths::exportsDir() + QStringLiteral("/Other")), QJsonDocument(elsewhere).toJson());
        TestFiles::write(Paths::cacheDir() + QStringLiteral("/word_timestamps.json"), QJsonDocument(elsewhere).toJson());

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("dim|  Loaded word-level timestamps for 1 segments")));
    }
};

ORELO_TEST_MAIN(TestTimelineBuildCaptionsAndMarkers)
#include "tst_timelinebuild_captions.moc"
