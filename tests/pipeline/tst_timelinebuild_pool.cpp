// Which of Resolve's pool clips is a run's file: by path, by name, by its start, by its folder, a
// stand-in of the same length, and none where nothing tells them apart.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

class TestTimelineBuildPool : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    // A file the pool holds neither by path nor by name is stood in for only by a clip of the same
    // length whose start agrees with the file's, the closest name first; the log names the
    // stand-in and the outcome counts its moments. Clips that nothing tells apart stand in for
    // nothing. With none, the outcome says what to do.
    void poolClipStandsIn_data()
    {
        QTest::addColumn<QJsonArray>("pool");
        QTest::addColumn<double>("start"); // the file's time of day; below 0: none
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<QString>("line");
        const QString tc = QStringLiteral("00:00:00:00");
        const QString audio = QStringLiteral("Audio");
        const QJsonObject longer = FakeResolve::clip(QStringLiteral("zoom2"), QStringLiteral("/card/ZOOM0002.WAV"), 24, tc, 45 * 24, audio);
        const QJsonObject broll = FakeResolve::clip(QStringLiteral("broll"), QStringLiteral("/card/B-roll.mov"), 24, tc, 30 * 24);
        const QJsonObject copy = FakeResolve::clip(QStringLiteral("copy"), QStringLiteral("/card/ZOOM0001_1.WAV"), 24, tc, 30 * 24 + 1, audio);
        const QString importAdvice = QStringLiteral("✗ 0/1 clips appended — no timeline built: import the interview files "
                                                    "into Resolve's media pool and send again");
        // The file whose moments found no clip is named.
        const QString importFile = QStringLiteral("✗ 0/1 clips appended — no timeline built: import ZOOM0001.WAV "
                                                  "into Resolve's media pool and send again");
        QTest::addRow("same length, closest name")
            << QJsonArray{longer, broll, copy} << -1.0
            << "⚠ 1/1 clips appended — 1 moment from a stand-in: ZOOM0001_1.WAV for day1/ZOOM0001.WAV"
            << QStringList{QStringLiteral("copy 48-96")}
            << "dim|  Auto-discovered: Master/ZOOM0001_1.WAV (30s) for /media/day1/ZOOM0001.WAV";
        QTest::addRow("only another length") << QJsonArray{longer} << -1.0 << importFile << QStringList{}
                                             << "dim|  Auto-discovered 0 audio clips";
        // A recorder that splits at a fixed length: its next file lasts as long, 30 s later.
        QTest::addRow("the recorder's next split file, starting later")
            << QJsonArray{FakeResolve::clip(QStringLiteral("zoom2"), QStringLiteral("/card/ZOOM0002.WAV"), 24,
                                            QStringLiteral("10:00:30:06"), 30 * 24, audio)}
            << 36000.25 << importFile << QStringList{} << "dim|  Auto-discovered 0 audio clips";
        QTest::addRow("a copy under another name, at the file's start")
            << QJsonArray{FakeResolve::clip(QStringLiteral("zoom2"), QStringLiteral("/card/ZOOM0002.WAV"), 24,
                                            QStringLiteral("10:00:30:06"), 30 * 24, audio),
                          FakeResolve::clip(QStringLiteral("renamed"), QStringLiteral("/card/Interview.WAV"), 24,
                                            QStringLiteral("10:00:00:06"), 30 * 24, audio)}
            << 36000.25 << "⚠ 1/1 clips appended — 1 moment from a stand-in: Interview.WAV for day1/ZOOM0001.WAV"
            << QStringList{QStringLiteral("renamed 48-96")}
            << "dim|  Auto-discovered: Master/Interview.WAV (30s) for /media/day1/ZOOM0001.WAV";
        QTest::addRow("two copies nothing tells apart")
            << QJsonArray{copy, FakeResolve::clip(QStringLiteral("copyB"), QStringLiteral("/cardB/ZOOM0001_1.WAV"), 24, tc, 30 * 24, audio)}
            << -1.0
            << "✗ 0/1 clips appended — no timeline built: nothing tells apart the pool clips that could be its files — "
               "import the interview files themselves into Resolve's media pool and send again"
            << QStringList{}
            << "dim|  Not matched: /media/day1/ZOOM0001.WAV — nothing tells its pool clips apart (Master/ZOOM0001_1.WAV from "
               "/card/ZOOM0001_1.WAV, Master/ZOOM0001_1.WAV from /cardB/ZOOM0001_1.WAV)";
    }
    void poolClipStandsIn()
    {
        QFETCH(QJsonArray, pool);
        QFETCH(double, start);
        QFETCH(QString, outcome);
        QFETCH(QStringList, placed);
        QFETCH(QString, line);
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(QStringLiteral("Interview"), QStringLiteral("24"), pool))));
        LocalPipeline pipeline;
        const QString wav = QStringLiteral("/media/day1/ZOOM0001.WAV");
        ProbeResult p = probe(wav, 30);
        p.fps.reset();
        if (start >= 0) {
            p.timeReference = qint64(start * 48000);
            p.timeReferenceRate = 48000;
        }
        pipeline.setProbeResults({{QStringLiteral("ZOOM0001.WAV"), p}});
        pipeline.setLastMediaPaths(QStringList{wav});
        QVERIFY(ExportFolder::writeSegments({segment(0, 2, 4, QStringLiteral("ZOOM0001.WAV"), QStringLiteral("x"), std::nullopt)}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        QCOMPARE(placedClips(builtTimeline()), placed);
        QVERIFY2(logLines(pipeline).contains(line), qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));
        // Taken from a stand-in, the moment is no plain success.
        if (outcome.contains(QStringLiteral("stand-in")))
            QCOMPARE(logLines(pipeline).last(), QStringLiteral("accent|  ") + outcome);
    }

    // A recorder that splits at a fixed length names each day's first file ZOOM0001.WAV, 45.0 s
    // long; the copies came from flat import folders and sit in the pool in day bins, day 2's
    // first. A file takes the pool clip whose "Start TC" shows its time of day, else the one in
    // its folder's bin; when nothing tells them apart, none. Both builds alike.
    void recorderDaysInThePool_data()
    {
        QTest::addColumn<bool>("starts");     // the files and the pool clips keep their time of day
        QTest::addColumn<bool>("bins");       // the copies sit in bins named after the days
        QTest::addColumn<QString>("outcome"); // of the story build
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<QString>("line");    // a line of both builds' logs
        const QStringList right{QStringLiteral("day1 50-100"), QStringLiteral("day2 125-175"), QStringLiteral("day1 250-300"),
                                QStringLiteral("day3 250-300")};
        QTest::addRow("told apart by their start")
            << true << false << "✓ 4/4 clips appended" << right
            << "/Recorder/Day2/ZOOM0001.WAV is Master/Audio/ZOOM0001.WAV";
        QTest::addRow("told apart by their bins")
            << false << true << "✓ 4/4 clips appended" << right << "/Recorder/Day2/ZOOM0001.WAV is Master/Day2/ZOOM0001.WAV";
        QTest::addRow("nothing tells them apart")
            << false << false
            << "✗ 0/4 clips appended — no timeline built: nothing tells apart the pool clips that could be its files — "
               "import the interview files themselves into Resolve's media pool and send again"
            << QStringList{}
            << "Not matched: /Recorder/Day2/ZOOM0001.WAV — nothing tells its pool clips apart (Master/Audio/ZOOM0001.WAV from "
               "/Volumes/Import 2/ZOOM0001.WAV, Master/Audio/ZOOM0001.WAV from /Volumes/Import 1/ZOOM0001.WAV, "
               "Master/Audio/ZOOM0001.WAV from /Volumes/Import 3/ZOOM0001.WAV)";
    }
    void recorderDaysInThePool()
    {
        QFETCH(bool, starts);
        QFETCH(bool, bins);
        QFETCH(QString, outcome);
        QFETCH(QStringList, placed);
        QFETCH(QString, line);
        // Day n starts at n + 9 o'clock and a quarter second more each day; Resolve labels it at
        // the project's 25 fps.
        const QStringList labels{QStringLiteral("10:00:00:06"), QStringLiteral("11:00:00:12"), QStringLiteral("12:00:00:18")};
        const auto copyOf = [&](int day) {
            return FakeResolve::clip(QStringLiteral("day%1").arg(day), QStringLiteral("/Volumes/Import %1/ZOOM0001.WAV").arg(day), 25,
                                     starts ? labels[day - 1] : QStringLiteral("00:00:00:00"), 45 * 25, QStringLiteral("Audio"));
        };
        const auto bin = [](const QString& name, const QJsonArray& clips) {
            return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("clips"), clips}};
        };
        QJsonObject project = FakeResolve::project(QStringLiteral("Interview"), QStringLiteral("25"), {});
        QJsonObject pool = project[QStringLiteral("mediaPool")].toObject();
        pool[QStringLiteral("folders")] = bins ? QJsonArray{bin(QStringLiteral("Day2"), {copyOf(2)}), bin(QStringLiteral("Day1"), {copyOf(1)}),
                                                            bin(QStringLiteral("Day3"), {copyOf(3)})}
                                               : QJsonArray{bin(QStringLiteral("Audio"), {copyOf(2), copyOf(1), copyOf(3)})};
        project[QStringLiteral("mediaPool")] = pool;
        QVERIFY(m_resolve->write(FakeResolve::state(project)));

        LocalPipeline pipeline;
        QMap<QString, ProbeResult> probes;
        QStringList paths;
        for (int day = 1; day <= 3; ++day) {
            const QString path = QStringLiteral("/Recorder/Day%1/ZOOM0001.WAV").arg(day);
            ProbeResult p = probe(path, 45);
            p.fps.reset();
            if (starts) {
                p.timeReference = std::llround(((day + 9) * 3600 + day * 0.25) * 48000);
                p.timeReferenceRate = 48000;
            }
            probes.insert(path, p);
            paths << path;
        }
        pipeline.setProbeResults(probes);
        pipeline.setLastMediaPaths(paths);
        // Day 1 at 2 s, day 2 at 5 s, day 1 at 10 s, day 3 at 10 s, end to end on the axis.
        const QList<StorySegment> moments{segment(0, 2, 4, QString(), QStringLiteral("a"), std::nullopt),
                                          segment(1, 50, 52, QString(), QStringLiteral("b"), std::nullopt),
                                          segment(2, 10, 12, QString(), QStringLiteral("c"), std::nullopt),
                                          segment(3, 100, 102, QString(), QStringLiteral("d"), std::nullopt)};
        QVERIFY(ExportFolder::writeSegments(moments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        QCOMPARE(placedClips(builtTimeline()), placed);
        // Each moment left out names the clips it could have come from.
        QCOMPARE(logLines(pipeline).filter(QStringLiteral("|  SKIP seg ") + QString::number(1)
                                           + QStringLiteral(": several pool clips could be /Recorder/Day2/ZOOM0001.WAV (")).size(),
                 placed.isEmpty() ? 1 : 0);
        const auto logged = [&] { return logLines(pipeline).filter(line).size(); };
        const qsizetype once = logged();
        QVERIFY2(once > 0, qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));

        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Older"), paths)), std::optional<bool>(!placed.isEmpty()));
        QCOMPARE(placedClips(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Older"))), placed);
        QVERIFY2(logged() > once, qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));
    }

    // Two recorder days both hold ZOOM0001.WAV, two cards both C0001.MOV, each in a bin of its
    // own. With the run's file not in the pool by path, a clip of its name stands in only when it
    // lasts as long (and for video runs at the file's rate); of several, the one whose folders
    // share most with the file's. The log names the clip taken; with none the file's moments are
    // left out. The story build and the older one alike.
    void sameNamedPoolClips_data()
    {
        QTest::addColumn<QJsonArray>("bins");   // {"name", "clips"} each
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("fps");        // 0: a WAV
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<QString>("line");      // a line of both builds' logs
        const QString tc = QStringLiteral("00:00:00:00");
        const auto bin = [](const QString& name, const QJsonArray& clips) {
            return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("clips"), clips}};
        };
        const auto wav = [&](const QString& id, const QString& path, double seconds) {
            return FakeResolve::clip(id, path, 25, tc, qint64(seconds * 25), QStringLiteral("Audio"));
        };
        const QString day1 = QStringLiteral("/Volumes/Backup/DAY1/ZOOM0001.WAV");
        const QString day2 = QStringLiteral("/Volumes/Backup/DAY2/ZOOM0001.WAV");
        const QString run = QStringLiteral("/cards/DAY2/ZOOM0001.WAV");
        QTest::addRow("day 1's recording first in the pool, day 2's is the run's")
            << QJsonArray{bin(QStringLiteral("Day 1"), {wav(QStringLiteral("day1"), day1, 600)}),
                          bin(QStringLiteral("Day 2"), {wav(QStringLiteral("day2"), day2, 60)})}
            << run << 60.0 << 0.0 << "✓ 2/2 clips appended" << QStringList{QStringLiteral("day2 50-100"), QStringLiteral("day2 250-300")}
            << "ZOOM0001.WAV is Master/Day 2/ZOOM0001.WAV";
        QTest::addRow("both days as long: the one in the file's own folder")
            << QJsonArray{bin(QStringLiteral("Day 1"), {wav(QStringLiteral("day1"), day1, 60)}),
                          bin(QStringLiteral("Day 2"), {wav(QStringLiteral("day2"), day2, 60)})}
            << run << 60.0 << 0.0 << "✓ 2/2 clips appended" << QStringList{QStringLiteral("day2 50-100"), QStringLiteral("day2 250-300")}
            << "ZOOM0001.WAV is Master/Day 2/ZOOM0001.WAV";
        QTest::addRow("only day 1's recording in the pool")
            << QJsonArray{bin(QStringLiteral("Day 1"), {wav(QStringLiteral("day1"), day1, 600)})} << run << 60.0 << 0.0
            << "✗ 0/2 clips appended — no timeline built: import ZOOM0001.WAV into Resolve's media pool and send again"
            << QStringList{} << "Not matched: /cards/DAY2/ZOOM0001.WAV — the pool's clip of that name (Master/Day 1/ZOOM0001.WAV)";
        QTest::addRow("a camera of another rate beside the file's folder")
            << QJsonArray{bin(QStringLiteral("Card B"), {FakeResolve::clip(QStringLiteral("b50"), QStringLiteral("/Volumes/CardB/C0001.MOV"), 50, tc, 20 * 50)}),
                          bin(QStringLiteral("Card A"), {FakeResolve::clip(QStringLiteral("a25"), QStringLiteral("/Volumes/Copy/C0001.MOV"), 25, tc, 20 * 25)})}
            << QStringLiteral("/Volumes/CardB/PRIVATE/C0001.MOV") << 20.0 << 25.0 << "✓ 2/2 clips appended"
            << QStringList{QStringLiteral("a25 50-100"), QStringLiteral("a25 250-300")} << "C0001.MOV is Master/Card A/C0001.MOV";
    }
    void sameNamedPoolClips()
    {
        QFETCH(QJsonArray, bins);
        QFETCH(QString, file);
        QFETCH(double, seconds);
        QFETCH(double, fps);
        QFETCH(QString, outcome);
        QFETCH(QStringList, placed);
        QFETCH(QString, line);
        QJsonObject project = FakeResolve::project(QStringLiteral("Interview"), QStringLiteral("25"), {});
        QJsonObject pool = project[QStringLiteral("mediaPool")].toObject();
        pool[QStringLiteral("folders")] = bins;
        project[QStringLiteral("mediaPool")] = pool;
        QVERIFY(m_resolve->write(FakeResolve::state(project)));
        LocalPipeline pipeline;
        ProbeResult p = probe(file, seconds, fps);
        if (fps <= 0)
            p.fps.reset();
        p.hasVideo = fps > 0;
        pipeline.setProbeResults({{file, p}});
        pipeline.setLastMediaPaths(QStringList{file});
        const QString name = QFileInfo(file).fileName();
        const QList<StorySegment> moments{segment(0, 2, 4, name, QStringLiteral("x"), std::nullopt),
                                          segment(1, 10, 12, name, QStringLiteral("y"), std::nullopt)};
        QVERIFY(ExportFolder::writeSegments(moments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        QCOMPARE(placedClips(builtTimeline()), placed);
        const auto logged = [&] { return logLines(pipeline).filter(line).size(); };
        const qsizetype once = logged();
        QVERIFY2(once > 0, qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));

        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Older"), {file})), std::optional<bool>(!placed.isEmpty()));
        QCOMPARE(placedClips(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Older"))), placed);
        QVERIFY2(logged() > once, qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));
    }

    // One recording imported into Resolve twice (two bins, one file path) is one candidate, never
    // a tie: a file of its name takes it and a copy under another name stands in. Only clips of
    // different files tie, each file named once. Both builds alike.
    void sameFileImportedTwice_data()
    {
        QTest::addColumn<QJsonArray>("bins");
        QTest::addColumn<QString>("outcome"); // of the story build
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<QString>("line");    // a line of both builds' logs
        const auto wav = [](const QString& id, const QString& path) {
            return FakeResolve::clip(id, path, 25, QStringLiteral("00:00:00:00"), 60 * 25, QStringLiteral("Audio"));
        };
        const QString backup = QStringLiteral("/Volumes/Backup/DAY2/ZOOM0001.WAV");
        const QString renamed = QStringLiteral("/Volumes/Backup/Interview.WAV");
        const QString import2 = QStringLiteral("/Volumes/Import 2/ZOOM0001.WAV");
        QTest::addRow("a copy in two bins")
            << QJsonArray{FakeResolve::bin(QStringLiteral("Selects"), {wav(QStringLiteral("selects"), backup)}),
                          FakeResolve::bin(QStringLiteral("Interviews"), {wav(QStringLiteral("again"), backup)})}
            << "✓ 2/2 clips appended" << QStringList{QStringLiteral("selects 50-100"), QStringLiteral("selects 250-300")}
            << "Matched by name: /cards/DAY2/ZOOM0001.WAV is Master/Selects/ZOOM0001.WAV";
        QTest::addRow("a renamed copy in two bins")
            << QJsonArray{FakeResolve::bin(QStringLiteral("Selects"), {wav(QStringLiteral("first"), renamed)}),
                          FakeResolve::bin(QStringLiteral("Interviews"), {wav(QStringLiteral("again"), renamed)})}
            << "⚠ 2/2 clips appended — 2 moments from a stand-in: Interview.WAV for DAY2/ZOOM0001.WAV"
            << QStringList{QStringLiteral("first 50-100"), QStringLiteral("first 250-300")}
            << "Auto-discovered: Master/Selects/Interview.WAV (60s) for /cards/DAY2/ZOOM0001.WAV";
        QTest::addRow("two recordings, one of them imported twice")
            << QJsonArray{FakeResolve::bin(QStringLiteral("Import"), {wav(QStringLiteral("one"), QStringLiteral("/Volumes/Import 1/ZOOM0001.WAV")),
                                                                      wav(QStringLiteral("two"), import2)}),
                          FakeResolve::bin(QStringLiteral("Again"), {wav(QStringLiteral("twoAgain"), import2)})}
            << "✗ 0/2 clips appended — no timeline built: nothing tells apart the pool clips that could be its files — "
               "import the interview files themselves into Resolve's media pool and send again"
            << QStringList{}
            << "Not matched: /cards/DAY2/ZOOM0001.WAV — nothing tells its pool clips apart (Master/Import/ZOOM0001.WAV from "
               "/Volumes/Import 1/ZOOM0001.WAV, Master/Import/ZOOM0001.WAV from /Volumes/Import 2/ZOOM0001.WAV)";
    }
    void sameFileImportedTwice()
    {
        QFETCH(QJsonArray, bins);
        QFETCH(QString, outcome);
        QFETCH(QStringList, placed);
        QFETCH(QString, line);
        QVERIFY(m_resolve->write(FakeResolve::state(
            FakeResolve::withBins(FakeResolve::project(QStringLiteral("Interview"), QStringLiteral("25"), {}), bins))));
        LocalPipeline pipeline;
        const QString file = QStringLiteral("/cards/DAY2/ZOOM0001.WAV");
        ProbeResult p = probe(file, 60, 25);
        p.fps.reset();
        pipeline.setProbeResults({{file, p}});
        pipeline.setLastMediaPaths(QStringList{file});
        const QList<StorySegment> moments{segment(0, 2, 4, QStringLiteral("ZOOM0001.WAV"), QStringLiteral("x"), std::nullopt),
                                          segment(1, 10, 12, QStringLiteral("ZOOM0001.WAV"), QStringLiteral("y"), std::nullopt)};
        QVERIFY(ExportFolder::writeSegments(moments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        QCOMPARE(placedClips(builtTimeline()), placed);
        const auto logged = [&] { return logLines(pipeline).filter(line).size(); };
        QCOMPARE(logged(), 1);

        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Older"), {file})), std::optional<bool>(!placed.isEmpty()));
        QCOMPARE(placedClips(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Older"))), placed);
        QVERIFY2(logged() == 2, qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));
        // With nothing placed, the older build gives the same advice.
        if (placed.isEmpty())
            QVERIFY2(logLines(pipeline).contains(QStringLiteral("accent|  ✗ No source clips found in media pool")
                                                 + outcome.section(QStringLiteral("no timeline built"), 1)),
                     qPrintable(logLines(pipeline).join(QLatin1Char('\n'))));
    }

    // A camera at a rate outside the standard ones (a 15 fps screen recording, a 100 fps
    // high-speed camera) is read by one rule wherever its rate is compared: its pool copy in
    // another folder, which Resolve counts at the camera's own rate and whose "Start TC" shows
    // the camera's start label, is the file. Both builds alike, each cut at that own rate.
    void cameraAtAnotherRateMeetsItsPoolCopy_data()
    {
        QTest::addColumn<QString>("rate"); // as ffmpeg writes it
        QTest::addColumn<double>("fps");   // as Resolve reports it
        QTest::addRow("10 fps") << "10" << 10.0;
        QTest::addRow("12.5 fps") << "25/2" << 12.5;
        QTest::addRow("15 fps") << "15" << 15.0;
        QTest::addRow("20 fps") << "20" << 20.0;
        QTest::addRow("90 fps") << "90" << 90.0;
        QTest::addRow("100 fps") << "100" << 100.0;
    }
    void cameraAtAnotherRateMeetsItsPoolCopy()
    {
        QFETCH(QString, rate);
        QFETCH(double, fps);
        QTemporaryDir card;
        const QString label = QStringLiteral("01:00:00:06");
        const auto camera = MediaFixtures::camera(card.path(), 6, label, rate, QStringLiteral("C0001.MOV"));
        QVERIFY2(camera, qPrintable(camera.error));
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::withBins(
            FakeResolve::project(QStringLiteral("Interview"), QStringLiteral("25"), {}),
            {FakeResolve::bin(QStringLiteral("Copy"), {FakeResolve::clip(QStringLiteral("copy"), QStringLiteral("/Volumes/Copy/C0001.MOV"),
                                                                         fps, label, qint64(6 * fps))})}))));
        LocalPipeline pipeline;
        pipeline.setLastMediaPaths(QStringList{camera.path});
        const QList<StorySegment> moments{segment(0, 2, 4, QStringLiteral("C0001.MOV"), QStringLiteral("x"), std::nullopt),
                                          segment(1, 0, 2, QStringLiteral("C0001.MOV"), QStringLiteral("y"), std::nullopt)};
        QVERIFY(ExportFolder::writeSegments(moments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));
        const QStringList placed{QStringLiteral("copy %1-%2 @0-50").arg(qint64(2 * fps)).arg(qint64(4 * fps)),
                                 QStringLiteral("copy 0-%1 @50-100").arg(qint64(2 * fps))};
        QCOMPARE(placedOnTimeline(builtTimeline()), placed);

        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Older"), {camera.path})), std::optional<bool>(true));
        QCOMPARE(placedOnTimeline(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Older"))), placed);
    }

    // A mine saved before layouts were kept, whose probe cache holds nothing of its files: the
    // build probes the files again and lays them end to end at their real lengths; a file that is
    // gone is named.
    void mineWithoutLayoutProbesItsFiles()
    {
        QTemporaryDir media;
        const auto one = MediaFixtures::tone(media.path(), 12, -20, QStringLiteral("one.wav"));
        const auto two = MediaFixtures::tone(media.path(), 12, -20, QStringLiteral("two.wav"));
        QVERIFY2(one && two, qPrintable(one.error + two.error));
        const QString gone = media.path() + QStringLiteral("/gone.wav");
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("25"),
            {FakeResolve::clip(QStringLiteral("one"), one.path, 25, QStringLiteral("00:00:00:00"), 300, QStringLiteral("Audio")),
             FakeResolve::clip(QStringLiteral("two"), two.path, 25, QStringLiteral("00:00:00:00"), 300, QStringLiteral("Audio"))}))));
        // Another run's probe cache.
        QVERIFY(MediaIngest::saveProbeCache({{QStringLiteral("other.wav"), probe(QStringLiteral("/elsewhere/other.wav"), 99)}}));

        LocalPipeline pipeline;
        pipeline.setLastMediaPaths(QStringList{one.path, two.path, gone});
        QVERIFY(ExportFolder::writeSegments({segment(0, 14, 16, QStringLiteral("two.wav"), QStringLiteral("x"), std::nullopt)}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 1/1 clips appended")));
        QCOMPARE(placedClips(builtTimeline()), QStringList{QStringLiteral("two 50-100")});
        QVERIFY(logLines(pipeline).contains(QStringLiteral("accent|⚠ Media file not found: gone.wav (") + gone + QLatin1Char(')')));
    }
};

ORELO_TEST_MAIN(TestTimelineBuildPool)
#include "tst_timelinebuild_pool.moc"
