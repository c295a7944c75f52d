// Where each clip is cut and placed: the frames a moment names, each file at its own rate on a
// timeline of another, moments at a join of two files or outside the media.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "models/Timecode.h"
#include "pipeline/ExportFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace {

// A media file of a rate-test row: its pool clip and its probe. A WAV or BWF has no frame rate
// (fps 0): Resolve counts its clip at the project's rate.
using Moments = QList<QPair<double, double>>;

struct RatedFile {
    QString path;
    double seconds = 0;
    double fps = 0;
};

} // namespace

class TestTimelineBuildFrames : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    // Each clip covers the frames its segment names, without rounding error, and only the part of
    // the segment that lies inside the file under its start.
    void clipFrames_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("placed");
        QTest::addColumn<QString>("outcome");
        // A moment that runs past what its file holds is cut to it and counted as cut short, at the
        // end or at the start, where it was cut.
        const QString whole = QStringLiteral("✓ 1/1 clips appended");
        const QString shortened = whole + QStringLiteral(" — 1 moment cut short at the end of its file");
        const QString startCut = whole + QStringLiteral(" — 1 moment cut short at the start of its file");
        QTest::addRow("1.16 s at 25 fps is frame 29") << 25 << 1.16 << 2.0 << "a.wav" << "a 29-50" << whole;
        QTest::addRow("before the first file") << 24 << -1.0 << 1.0 << "a.wav" << "a 0-24" << startCut;
        QTest::addRow("past the file's end, most of it inside") << 24 << 17.0 << 21.0 << "a.wav" << "a 408-480" << shortened;
        QTest::addRow("most of it in the next file") << 24 << 18.0 << 23.0 << "a.wav" << "b 0-72" << startCut;
        QTest::addRow("named file, time in the next one") << 24 << 21.0 << 22.0 << "a.wav" << "b 24-48" << whole;
    }
    void clipFrames()
    {
        QFETCH(int, fps);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, clip);
        QFETCH(QString, placed);
        QFETCH(QString, outcome);
        writeProject({}, fps);
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Frames"), fps);
        QVERIFY(ExportFolder::writeSegments({segment(0, start, end, clip, QStringLiteral("words here now"), std::nullopt)}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        // A moment cut at its file's picture is said, and the build is whole all the same.
        QCOMPARE(pipeline.buildKind(), BuildKind::done);
        QCOMPARE(placedClips(builtTimeline()), QStringList{placed});
    }

    // Writes a project at `projectRate` whose pool holds `files` (pool ids are the file names
    // without extension), and gives the pipeline their probes in list order.
    void writeRatedProject(LocalPipeline& pipeline, const QString& projectRate, const QList<RatedFile>& files)
    {
        QJsonArray clips;
        QMap<QString, ProbeResult> probes;
        QStringList paths;
        for (const RatedFile& file : files) {
            const QString name = QFileInfo(file.path).fileName();
            const double clipRate = file.fps > 0 ? file.fps : projectRate.toDouble();
            const double exact = qAbs(clipRate - 29.97) < 0.01 ? 30000.0 / 1001 : qAbs(clipRate - 23.976) < 0.01 ? 24000.0 / 1001 : clipRate;
            clips.append(FakeResolve::clip(QFileInfo(file.path).completeBaseName(), file.path, clipRate,
                                           QStringLiteral("00:00:00:00"), qint64(file.seconds * exact + 1e-6),
                                           file.fps > 0 ? QStringLiteral("Video + Audio") : QStringLiteral("Audio")));
            ProbeResult p = probe(file.path, file.seconds);
            p.fps = file.fps > 0 ? std::optional<double>(file.fps) : std::nullopt;
            p.hasVideo = file.fps > 0;
            probes.insert(name, p);
            paths << file.path;
        }
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(QStringLiteral("Interview"), projectRate, clips))));
        pipeline.setProbeResults(probes);
        pipeline.setLastMediaPaths(paths);
        const QString exportDir = Paths::exportsDir() + QStringLiteral("/Rates");
        QDir().mkpath(exportDir);
        pipeline.setLastExportDir(exportDir);
    }

    // Every clip is cut at its own file's rate as Resolve counts it (a WAV at the project's rate),
    // and placed at the rate of the timeline Resolve made, by the story build and the older one.
    void eachFileAtItsOwnRate_data()
    {
        QTest::addColumn<QString>("projectRate");
        QTest::addColumn<QList<RatedFile>>("files");
        QTest::addColumn<Moments>("moments");
        QTest::addColumn<QStringList>("placed"); // "clip first-last @in-out", frames from the timeline's first
        const QString wav = QStringLiteral("/media/interview/ZOOM0001.WAV");
        QTest::addRow("WAV in a 25 fps project")
            << "25" << QList<RatedFile>{{wav, 60, 0}} << Moments{{30, 40}}
            << QStringList{QStringLiteral("ZOOM0001 750-1000 @0-250")};
        QTest::addRow("WAV in a 29.97 fps project")
            << "29.97" << QList<RatedFile>{{wav, 60, 0}} << Moments{{30, 40}}
            << QStringList{QStringLiteral("ZOOM0001 899-1199 @0-300")};
        QTest::addRow("25 and 50 fps cameras in a 25 fps project")
            << "25" << QList<RatedFile>{{QStringLiteral("/media/a25.mov"), 20, 25}, {QStringLiteral("/media/b50.mov"), 20, 50}}
            << Moments{{5, 7}, {25, 27}}
            << QStringList{QStringLiteral("a25 125-175 @0-50"), QStringLiteral("b50 250-350 @50-100")};
        QTest::addRow("29.97 and 23.976 cameras in a 29.97 fps project")
            << "29.97"
            << QList<RatedFile>{{QStringLiteral("/media/a2997.mov"), 20, 30000.0 / 1001}, {QStringLiteral("/media/b23976.mov"), 20, 24000.0 / 1001}}
            << Moments{{5, 7}, {25, 27}}
            << QStringList{QStringLiteral("a2997 150-210 @0-60"), QStringLiteral("b23976 120-168 @60-120")};
        QTest::addRow("WAV beside a 25 fps camera in a 25 fps project")
            << "25" << QList<RatedFile>{{wav, 60, 0}, {QStringLiteral("/media/cam.mov"), 20, 25}}
            << Moments{{61, 62}, {30, 31.5}}
            << QStringList{QStringLiteral("cam 25-50 @0-25"), QStringLiteral("ZOOM0001 750-788 @25-63")};
        // A clip of another rate fills its record frames to the next clip's first, its source
        // ending part-way through one of its own frames, as Resolve cuts it on the timeline's.
        QTest::addRow("23.976 camera in a 59.94 fps project")
            << "59.94" << QList<RatedFile>{{QStringLiteral("/media/a23976.mov"), 20, 24000.0 / 1001}}
            << Moments{{5, 5.2}, {10, 10.2}}
            << QStringList{QStringLiteral("a23976 120-124.8 @0-12"), QStringLiteral("a23976 240-244.8 @12-24")};
        // Each half-second moment lasts the 13 timeline frames nearest its ends, wherever it lands.
        QTest::addRow("23.976 camera in a 25 fps project")
            << "25" << QList<RatedFile>{{QStringLiteral("/media/a23976.mov"), 20, 24000.0 / 1001}}
            << Moments{{5, 5.5}, {10, 10.5}}
            << QStringList{QStringLiteral("a23976 120-132.467532468 @0-13"), QStringLiteral("a23976 240-252.467532468 @13-26")};
        // A moment up to the end of a file that stops off the frame grid (10.02 s at 25 fps)
        // starts on the frame nearest its time and ends with the file's last whole frame.
        QTest::addRow("WAV ending off the frame grid")
            << "25" << QList<RatedFile>{{wav, 10.02, 0}} << Moments{{7.9812, 10.02}}
            << QStringList{QStringLiteral("ZOOM0001 200-250 @0-50")};
    }
    void eachFileAtItsOwnRate()
    {
        QFETCH(QString, projectRate);
        QFETCH(QList<RatedFile>, files);
        QFETCH(Moments, moments);
        QFETCH(QStringList, placed);
        LocalPipeline pipeline;
        writeRatedProject(pipeline, projectRate, files);
        QList<StorySegment> story;
        for (const auto& [start, end] : moments)
            story << segment(story.size(), start, end, QString(), QStringLiteral("words"), std::nullopt);
        QVERIFY(ExportFolder::writeSegments(story));

        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString all = QString::number(story.size());
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ %1/%1 clips appended").arg(all)));
        QCOMPARE(placedOnTimeline(builtTimeline()), placed);

        MiningResults results;
        results.segments = story;
        pipeline.setResults(results);
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Older"), *pipeline.lastMediaPaths())),
                 std::optional<bool>(true));
        QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ %1 clips appended, 0 failed").arg(all)));
        QCOMPARE(placedOnTimeline(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Older"))), placed);
    }

    // Clips of several rates in one timeline, on a timeline whose rate is often not the plan's (the
    // plan's is the first camera's): random slots (a fixed seed per pair) from a camera at one rate
    // and a camera at the timeline's. What the script lays in Resolve is what the plan holds for
    // the timeline's rate, frame for frame: its record frames, and the source frames whose length
    // Resolve turns into those record frames. The fake Resolve fails a build whose clips overlap.
    void scriptPlacesWhatThePlanHolds_data()
    {
        QTest::addColumn<QString>("clipRate");
        QTest::addColumn<QString>("timelineRate");
        QTest::addColumn<quint32>("seed");
        const QStringList rates{QStringLiteral("23.976"), QStringLiteral("24"), QStringLiteral("25"),
                                QStringLiteral("29.97"), QStringLiteral("50"), QStringLiteral("59.94")};
        quint32 seed = 51;
        for (const QString& clip : rates)
            for (const QString& timeline : rates)
                if (clip != timeline)
                    QTest::addRow("%s in %s", qPrintable(clip == QLatin1String("29.97") ? clip + QStringLiteral(" DF") : clip),
                                  qPrintable(timeline == QLatin1String("29.97") ? timeline + QStringLiteral(" DF") : timeline))
                        << clip << timeline << seed++;
    }
    void scriptPlacesWhatThePlanHolds()
    {
        QFETCH(QString, clipRate);
        QFETCH(QString, timelineRate);
        QFETCH(quint32, seed);
        const auto exact = [](const QString& rate) {
            const double fps = rate.toDouble();
            return std::fabs(fps - std::round(fps)) < 0.01 ? fps : std::round(fps) * 1000.0 / 1001.0;
        };
        LocalPipeline pipeline;
        const double fileSeconds = 600;
        writeRatedProject(pipeline, timelineRate,
                          {{QStringLiteral("/media/own.mov"), fileSeconds, exact(clipRate)},
                           {QStringLiteral("/media/same.mov"), fileSeconds, exact(timelineRate)}});
        QRandomGenerator random(seed);
        QList<StorySegment> story;
        for (int n = 0; n < 60; ++n) {
            const double start = random.bounded(fileSeconds - 10) + (random.bounded(2) ? fileSeconds : 0);
            story << segment(n, start, start + 0.3 + random.bounded(3.7), QString(), QStringLiteral("w"), std::nullopt);
        }
        QVERIFY(ExportFolder::writeSegments(story));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 60/60 clips appended")));

        const FrameRate timelineFrames = FrameRate::of(exact(timelineRate));
        const QString key = QStringLiteral("%1/%2").arg(timelineFrames.numerator).arg(timelineFrames.denominator);
        const QJsonObject plan = QJsonDocument::fromJson(TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_plan.json"))).object();
        const QJsonArray planned = plan.value(QStringLiteral("rates")).toObject().value(key).toObject().value(QStringLiteral("clips")).toArray();
        const QJsonObject timeline = builtTimeline();
        const QJsonArray items = FakeResolve::trackItems(timeline, QStringLiteral("audio"));
        QCOMPARE(items.size(), planned.size());
        const qint64 origin = timeline.value(QStringLiteral("startFrame")).toInteger();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            const QJsonObject clip = planned.at(i).toObject();
            const QString laid = QStringLiteral("%1 @%2-%3").arg(item.value(QStringLiteral("leftOffset")).toDouble())
                                     .arg(item.value(QStringLiteral("start")).toInteger() - origin)
                                     .arg(item.value(QStringLiteral("end")).toInteger() - origin);
            // Each camera here runs at a standard rate, which Resolve counts it at.
            const QJsonObject cut = clip.value(QStringLiteral("sources")).toObject().value(clip.value(QStringLiteral("readAt")).toString()).toObject();
            const QString meant = QStringLiteral("%1 @%2-%3").arg(cut.value(QStringLiteral("in")).toDouble())
                                      .arg(clip.value(QStringLiteral("recordIn")).toInteger())
                                      .arg(cut.value(QStringLiteral("recordOut")).toInteger());
            QCOMPARE(laid, meant);
        }
    }

    // A moment belongs to the file that holds most of it: one starting a hair before a join
    // (three files whose joined layout puts the third at 180.000375 s) is cut from the file after
    // the join. A moment no file holds is left out with a line, and the outcome counts it.
    void momentAtAJoinAndOutsideTheMedia()
    {
        LocalPipeline pipeline;
        writeRatedProject(pipeline, QStringLiteral("24"),
                          {{QStringLiteral("/media/one.wav"), 90, 0}, {QStringLiteral("/media/two.wav"), 90.000375, 0},
                           {QStringLiteral("/media/three.wav"), 90, 0}});
        QVERIFY(ExportFolder::writeSegments({segment(0, 10, 12, QStringLiteral("one.wav"), QStringLiteral("a"), std::nullopt),
                                     segment(1, 100, 102, QStringLiteral("two.wav"), QStringLiteral("b"), std::nullopt),
                                     segment(2, 180.0, 182.0, QStringLiteral("two.wav"), QStringLiteral("c"), std::nullopt),
                                     segment(3, 400, 402, QStringLiteral("three.wav"), QStringLiteral("d"), std::nullopt)}));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("⚠ 3/4 clips appended — 1 moment outside the media")));
        QCOMPARE(placedOnTimeline(builtTimeline()),
                 (QStringList{QStringLiteral("one 240-288 @0-48"), QStringLiteral("two 240-288 @48-96"),
                              QStringLiteral("three 0-48 @96-144")}));
        QVERIFY(logLines(pipeline).contains(
            QStringLiteral("dim|  SKIP seg 3: no file holds a whole frame of it for t=400.0s clip=three.wav")));
    }

    // A segment that ends before it starts is left out with one line; the rest is built.
    void reversedSegmentIsLeftOut()
    {
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Reversed"));
        QList<StorySegment> reversed = story();
        reversed[1].startTime = 1e308;
        reversed[1].endTime = -1e308;
        QVERIFY(ExportFolder::writeSegments(reversed));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("⚠ 2/3 clips appended — 1 moment ending before its start")));
        QCOMPARE(placedClips(builtTimeline()), (QStringList{QStringLiteral("a 48-120"), QStringLiteral("a 240-288")}));
        const QStringList skipped = logLines(pipeline).filter(QStringLiteral("SKIP seg"));
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped.first().startsWith(QStringLiteral("dim|  SKIP seg 1: ends before it starts for t=1")), qPrintable(skipped.first()));
    }
};

ORELO_TEST_MAIN(TestTimelineBuildFrames)
#include "tst_timelinebuild_frames.moc"
