// The Resolve builds: the story build script run by python3 against the fake Resolve module, the
// build run's outcome rules, builds in turn, and the older frame-based build.
#include "pipeline/LocalPipeline.h"
#include "pipeline/ResolveBuild.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/WordTiming.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/StoryExports.h"
#include "pipeline/WordTiming.h"

#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "SrtCheck.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QRandomGenerator>

#include <cmath>
#include <limits>

#include <unistd.h>

namespace {

const QString mediaA = QStringLiteral("/media/interview/a.wav"); // 20 s of audio
const QString mediaB = QStringLiteral("/media/interview/b.mov"); // 12 s of video and audio

StorySegment segment(qint64 index, double start, double end, const QString& clip, const QString& translation,
                     std::optional<QString> chapter)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = clip;
    s.transcript = QStringLiteral("transcript %1").arg(index);
    s.translation = translation;
    s.chapter = std::move(chapter);
    return s;
}

// The words of the segment of that index, start and end, as a mine keeps them.
QJsonObject words(qint64 segmentIndex, double startTime, double endTime,
                  const QList<std::tuple<QString, double, double>>& list)
{
    QJsonArray out;
    for (const auto& [word, start, end] : list)
        out.append(QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("start"), start}, {QStringLiteral("end"), end}});
    return QJsonObject{{QStringLiteral("segmentIndex"), segmentIndex}, {QStringLiteral("startTime"), startTime},
                       {QStringLiteral("endTime"), endTime}, {QStringLiteral("words"), out}};
}

// The older build of a named timeline, its answer dropped.
QCoro::Task<void> rebuildNamed(LocalPipeline* pipeline, QString name)
{
    const QStringList media{mediaA, mediaB};
    co_await pipeline->rebuildTimeline(std::move(name), media);
}

QStringList logLines(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& log : pipeline.logs())
        out << log.colorKey() + QLatin1Char('|') + log.text;
    return out;
}

ProbeResult probe(const QString& path, double duration, double fps = 24)
{
    ProbeResult p;
    p.path = path;
    p.filename = QFileInfo(path).fileName();
    p.duration = duration;
    p.fps = fps;
    p.hasAudio = true;
    return p;
}

QJsonObject timelineNamedLike(const QJsonObject& state, const QRegularExpression& pattern)
{
    for (const QJsonValue& tl : state.value(QStringLiteral("project")).toObject().value(QStringLiteral("timelines")).toArray())
        if (pattern.match(tl.toObject().value(QStringLiteral("name")).toString()).hasMatch())
            return tl.toObject();
    return {};
}

// A marker as (frame, colour, name) for comparison.
QStringList markers(const QJsonObject& timeline, const QString& colour = {})
{
    QStringList out;
    for (const QJsonValue& v : timeline.value(QStringLiteral("markers")).toArray()) {
        const QJsonObject m = v.toObject();
        if (!colour.isEmpty() && m.value(QStringLiteral("color")).toString() != colour)
            continue;
        out << QStringLiteral("%1 %2 %3")
                   .arg(m.value(QStringLiteral("frame")).toInteger())
                   .arg(m.value(QStringLiteral("color")).toString(), m.value(QStringLiteral("name")).toString());
    }
    return out;
}

// A media file of a rate-test row: its pool clip and its probe. A WAV or BWF has no frame rate
// (fps 0): Resolve counts its clip at the project's rate.
using Moments = QList<QPair<double, double>>;

struct RatedFile {
    QString path;
    double seconds = 0;
    double fps = 0;
};

} // namespace

class TestTimelineBuild : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<FakeResolve> m_resolve;

    void writeProject(const QJsonArray& timelines = {}, int fps = 24)
    {
        const QJsonObject state = FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QString::number(fps),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, fps, QStringLiteral("00:00:00:00"), 20 * fps, QStringLiteral("Audio")),
             FakeResolve::clip(QStringLiteral("b"), mediaB, fps, QStringLiteral("01:00:00:00"), 12 * fps)},
            timelines));
        QVERIFY(m_resolve->write(state));
    }

    // A source frame position, which for a clip at another rate than the timeline's may hold part
    // of a frame ("124.8").
    static QString sourceFrame(double frame) { return QString::number(frame, 'g', 12); }

    // The built timeline's audio clips as "clip first-last" source frames (last exclusive).
    static QStringList placedClips(const QJsonObject& timeline)
    {
        QStringList placed;
        for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
            const double left = item.value(QStringLiteral("leftOffset")).toDouble();
            placed << QStringLiteral("%1 %2-%3").arg(item.value(QStringLiteral("clip")).toString(), sourceFrame(left),
                                                     sourceFrame(left + item.value(QStringLiteral("sourceFrames")).toDouble()));
        }
        return placed;
    }

    // The same with each clip's record frames from the timeline's first: "clip first-last @in-out".
    static QStringList placedOnTimeline(const QJsonObject& timeline)
    {
        const qint64 origin = timeline.value(QStringLiteral("startFrame")).toInteger();
        QStringList placed;
        for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
            const double left = item.value(QStringLiteral("leftOffset")).toDouble();
            placed << QStringLiteral("%1 %2-%3 @%4-%5").arg(item.value(QStringLiteral("clip")).toString(), sourceFrame(left),
                                                             sourceFrame(left + item.value(QStringLiteral("sourceFrames")).toDouble()))
                          .arg(item.value(QStringLiteral("start")).toInteger() - origin)
                          .arg(item.value(QStringLiteral("end")).toInteger() - origin);
        }
        return placed;
    }

    [[nodiscard]] QJsonObject builtTimeline() const
    {
        return timelineNamedLike(m_resolve->read(), QRegularExpression(QStringLiteral("^Orelo Build — ")));
    }

    // A pipeline that knows the run's media (a.wav then b.mov on the axis) and this mine's folder.
    void prepare(LocalPipeline& pipeline, const QString& exportDir, double fps = 24)
    {
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20, fps)}, {QStringLiteral("b.mov"), probe(mediaB, 12, fps)}});
        pipeline.setLastMediaPaths(QStringList{mediaA, mediaB});
        QDir().mkpath(exportDir);
        pipeline.setLastExportDir(exportDir);
    }

    static QList<StorySegment> story()
    {
        return {
            segment(7, 2.0, 5.0, QStringLiteral("a.wav"), QStringLiteral("Hello there my friend."), QStringLiteral("Opening")),
            segment(3, 22.0, 26.5, QStringLiteral("b.mov"), QStringLiteral("The second part of the story"), QStringLiteral("Opening")),
            segment(9, 10.0, 12.0, QStringLiteral("a"), QString(), QStringLiteral("Ending")),
        };
    }

    static void writeWordTimings(const QString& exportDir)
    {
        // Keyed by the segments' own index: 7's words begin 0.5 s into its clip, 3's at 1.0 s.
        const QJsonArray entries{
            words(7, 2.0, 5.0, {{QStringLiteral("hello"), 0.5, 0.9}, {QStringLiteral("there"), 1.0, 1.4},
                      {QStringLiteral("my"), 1.5, 1.7}, {QStringLiteral("friend"), 1.8, 2.5}}),
            words(3, 22.0, 26.5, {{QStringLiteral("the"), 1.0, 1.2}, {QStringLiteral("second"), 1.3, 1.8},
                      {QStringLiteral("part"), 1.9, 2.3}, {QStringLiteral("of"), 2.4, 2.5},
                      {QStringLiteral("the"), 2.6, 2.7}, {QStringLiteral("story"), 2.8, 3.5}}),
        };
        TestFiles::write(WordTiming::fileIn(exportDir), QJsonDocument(entries).toJson());
    }

    static QList<SrtCheck::Cue> srtOf(const QString& path)
    {
        const SrtCheck::Result result = SrtCheck::read(path);
        if (!result.parsed || !result.problems.isEmpty())
            qWarning() << path << result.error << result.problems;
        return result.parsed && result.problems.isEmpty() ? result.cues : QList<SrtCheck::Cue>{};
    }

    // The SRT copy the last build had Resolve import ("" when none).
    static QString latestCacheCopy()
    {
        const QStringList caches = QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}, QDir::Files, QDir::Time);
        return caches.isEmpty() ? QString() : Paths::cacheDir() + QLatin1Char('/') + caches.first();
    }

    // The two copies the build writes, each read back by the SRT reader; the cache copy's cues.
    QList<SrtCheck::Cue> checkSrtCopies()
    {
        const QString cache = latestCacheCopy();
        if (cache.isEmpty())
            return {};
        const QByteArray text = TestFiles::read(cache);
        const QString desktop = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        if (TestFiles::read(desktop) != text) {
            qWarning() << "copies differ";
            return {};
        }
        const QList<SrtCheck::Cue> cues = srtOf(cache);
        if (srtOf(desktop).size() != cues.size())
            return {};
        return cues;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_resolve.emplace(m_dir.path());
    }

    void init()
    {
        m_resolve->install(); // also puts RESOLVE_SCRIPT_API back on the fake
        QDir(Paths::cacheDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
        QDir(Paths::exportsDir()).removeRecursively();
        QFile::remove(Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt"));
        writeProject();
    }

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

    // The plan's clips point at segments by their place: a plan beside another story's segments
    // file (one that replaced it after the plan was made) would cut one story's moments under the
    // other's. Both build scripts refuse the pair and make no timeline.
    void aPlanBesideAnotherStorysSegmentsIsRefused_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addRow("the story build") << false;
        QTest::addRow("the older build") << true;
    }
    void aPlanBesideAnotherStorysSegmentsIsRefused()
    {
        QFETCH(bool, older);
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Story A"));
        const QList<StorySegment> storyA{segment(0, 2.0, 4.0, QStringLiteral("a.wav"), QStringLiteral("A one"), std::nullopt),
                                         segment(1, 6.0, 8.0, QStringLiteral("a.wav"), QStringLiteral("A two"), std::nullopt)};
        const QList<StorySegment> storyB{segment(0, 21.0, 23.0, QStringLiteral("b.mov"), QStringLiteral("B one"), std::nullopt),
                                         segment(1, 25.0, 27.0, QStringLiteral("b.mov"), QStringLiteral("B two"), std::nullopt)};
        QJsonObject data{{QStringLiteral("segmentsPath"), ExportFolder::segmentsFilePath()},
                         {QStringLiteral("planPath"), Paths::cacheDir() + QStringLiteral("/build_plan.json")}};
        QString script;
        if (older) {
            MiningResults a;
            a.segments = storyA;
            pipeline.setResults(a);
            QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Story A"), {mediaA, mediaB})),
                     std::optional<bool>(true));
            script = ResolveBuild::rebuildTimelineScript();
            data.insert(QStringLiteral("timelineName"), QStringLiteral("Story B"));
        } else {
            QVERIFY(ExportFolder::writeSegments(storyA));
            QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
            QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));
            script = ResolveBuild::buildTimelineScript();
            data.insert(QStringLiteral("cacheDir"), Paths::cacheDir());
            data.insert(QStringLiteral("desktopSrtPath"), QString());
            data.insert(QStringLiteral("exportDir"), QString());
            data.insert(QStringLiteral("timelineNameBase"), QStringLiteral("Story B"));
        }
        const auto timelines = [this] {
            return m_resolve->read().value(QStringLiteral("project")).toObject().value(QStringLiteral("timelines")).toArray().size();
        };
        const qsizetype before = timelines();
        QCOMPARE(before, 1);

        QVERIFY(ExportFolder::writeSegments(storyB));
        const std::optional<ProcessResult> answer = CoroTest::await(ResolveScript::run(script, data));
        QVERIFY(answer && answer->started);
        const QString out = QString::fromUtf8(answer->standardOutput);
        const std::optional<BuildOutcome> outcome = ResolveBuild::readBuildOutput(out, pipeline.stageLog());
        QVERIFY2(outcome && outcome->kind == BuildKind::failed
                     && outcome->line.startsWith(QStringLiteral("✗ The build's plan was made for another story than the "
                                                                "segments file holds: nothing was built")),
                 qPrintable(out));
        QCOMPARE(timelines(), before);
    }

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
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("⚠ 3/3 clips appended — 2 of 7 subtitles placed by Resolve")));
        QCOMPARE(pipeline.buildKind(), BuildKind::partial);
        QVERIFY(!logLines(pipeline).join(u'\n').contains(QStringLiteral("Imported")));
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

    // A segments file the build cannot cut answers an ERROR line before any timeline is made.
    void segmentsFileChecked_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("result");
        QTest::addRow("not finite") << QByteArray(R"([{"index":0,"startTime":Infinity,"endTime":5}])")
                                    << "✗ Segment 0 has impossible times (start inf, end 5)";
        QTest::addRow("time as text") << QByteArray(R"([{"index":0,"startTime":"2","endTime":5}])")
                                      << "✗ Segment 0 has impossible times (start '2', end 5)";
        QTest::addRow("time missing") << QByteArray(R"([{"index":0,"endTime":5}])")
                                      << "✗ Segment 0 has impossible times (start None, end 5)";
        QTest::addRow("not an object") << QByteArray(R"([[2,5]])") << "✗ Segment 0 is not an object";
        QTest::addRow("not a list") << QByteArray(R"({"segments":[]})")
                                    << "✗ Segments file does not hold a list of segments";
        QTest::addRow("cut short") << QByteArray("[{\"index\":0,") << "✗ Segments file unreadable: ";
    }
    void segmentsFileChecked()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, result);
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Checked"));
        TestFiles::write(ExportFolder::segmentsFilePath(), file);
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY(pipeline.buildResult());
        QVERIFY2(pipeline.buildResult()->startsWith(result), qPrintable(*pipeline.buildResult()));
        QVERIFY(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().isEmpty());
    }

    // A build that fails after making its timeline (here Resolve answers a clip type that is not
    // a text) says why and takes the timeline away again.
    void failurePartWayRemovesTheTimeline()
    {
        QJsonObject state = m_resolve->read();
        QJsonObject project = state[QStringLiteral("project")].toObject();
        QJsonObject pool = project[QStringLiteral("mediaPool")].toObject();
        QJsonArray clips = pool[QStringLiteral("clips")].toArray();
        QJsonObject clipA = clips.at(0).toObject();
        QJsonObject properties = clipA[QStringLiteral("properties")].toObject();
        properties[QStringLiteral("Type")] = 5;
        clipA[QStringLiteral("properties")] = properties;
        clips[0] = clipA;
        pool[QStringLiteral("clips")] = clips;
        project[QStringLiteral("mediaPool")] = pool;
        state[QStringLiteral("project")] = project;
        QVERIFY(m_resolve->write(state));

        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/PartWay"));
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY(pipeline.buildResult());
        QVERIFY2(pipeline.buildResult()->startsWith(QStringLiteral("✗ Build failed — ")), qPrintable(*pipeline.buildResult()));
        const QStringList log = logLines(pipeline);
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("dim|  Created timeline: ")); }));
        QVERIFY(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().isEmpty());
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

    void noProjectOpen()
    {
        QVERIFY(m_resolve->write(QJsonObject{{QStringLiteral("project"), QJsonValue::Null}}));
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✗ No project open in Resolve")));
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

    // The outcome is the record on the script's last line, read as data: prose in any line is
    // only logged, and a script that ended without a record has no outcome.
    void outcomeRules_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("outcome"); // the shown line; empty: no outcome
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("logs");
        const int done = int(BuildKind::done);
        const int partial = int(BuildKind::partial);
        const int failed = int(BuildKind::failed);
        QTest::addRow("whole")
            << QStringLiteral(R"({"outcome": "done", "text": "3/3 clips appended", "placed": 3, "total": 3, "lacks": [], "remarks": []})")
            << QStringLiteral("✓ 3/3 clips appended") << done << QStringList{QStringLiteral("green|  ✓ 3/3 clips appended")};
        QTest::addRow("a moment cut at its file's end is whole")
            << QStringLiteral("LOG:Loaded 4 segments\n"
                              R"({"outcome": "done", "text": "4/4 clips appended", "placed": 4, "total": 4, "lacks": [],)"
                              R"( "remarks": ["1 moment cut short at the end of its file"]})")
            << QStringLiteral("✓ 4/4 clips appended — 1 moment cut short at the end of its file") << done
            << QStringList{QStringLiteral("dim|  Loaded 4 segments"),
                           QStringLiteral("green|  ✓ 4/4 clips appended — 1 moment cut short at the end of its file")};
        QTest::addRow("part of the story")
            << QStringLiteral(R"({"outcome": "partial", "text": "2/3 clips appended", "placed": 2, "total": 3,)"
                              R"( "lacks": ["1 moment outside the media"], "remarks": []})")
            << QStringLiteral("⚠ 2/3 clips appended — 1 moment outside the media") << partial
            << QStringList{QStringLiteral("accent|  ⚠ 2/3 clips appended — 1 moment outside the media")};
        QTest::addRow("called whole, short of the story")
            << QStringLiteral(R"({"outcome": "done", "text": "2/3 clips appended", "placed": 2, "total": 3})")
            << QStringLiteral("⚠ 2/3 clips appended") << partial << QStringList{QStringLiteral("accent|  ⚠ 2/3 clips appended")};
        QTest::addRow("subtitles short")
            << QStringLiteral(R"({"outcome": "partial", "text": "3/3 clips appended", "placed": 3, "total": 3,)"
                              R"( "lacks": ["29 of 40 subtitles placed by Resolve"]})")
            << QStringLiteral("⚠ 3/3 clips appended — 29 of 40 subtitles placed by Resolve") << partial
            << QStringList{QStringLiteral("accent|  ⚠ 3/3 clips appended — 29 of 40 subtitles placed by Resolve")};
        QTest::addRow("no timeline")
            << QStringLiteral(R"({"outcome": "failed", "text": "Resolve not connected"})") << QStringLiteral("✗ Resolve not connected")
            << failed << QStringList{QStringLiteral("accent|  ✗ Resolve not connected")};
        QTest::addRow("prose answers are no outcome")
            << QStringLiteral("ERROR:first\nSUCCESS:2/2 clips appended\n") << QString() << failed << QStringList{};
        QTest::addRow("log lines, then a trace")
            << QStringLiteral("LOG:Loaded 3 segments\nTraceback (most recent call last):\n  File x\n") << QString() << failed
            << QStringList{QStringLiteral("dim|  Loaded 3 segments")};
        QTest::addRow("a line after the record")
            << QStringLiteral("{\"outcome\": \"done\", \"text\": \"1/1 clips appended\"}\nLOG:late\n") << QString() << failed
            << QStringList{QStringLiteral("dim|  late")};
    }

    void outcomeRules()
    {
        QFETCH(QString, output);
        QFETCH(QString, outcome);
        QFETCH(int, kind);
        QFETCH(QStringList, logs);
        LocalPipeline pipeline;
        const std::optional<BuildOutcome> read = ResolveBuild::readBuildOutput(output, pipeline.stageLog());
        QCOMPARE(read ? read->line : QString(), outcome);
        if (read)
            QCOMPARE(int(read->kind), kind);
        QCOMPARE(logLines(pipeline), logs);
    }

    void noSegmentsFile()
    {
        LocalPipeline pipeline;
        QFile::remove(ExportFolder::segmentsFilePath());
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        // The way on: the review's send writes the story again and builds it.
        const QString said = QStringLiteral("✗ No story to build: its segments file (") + ExportFolder::segmentsFilePath()
                             + QStringLiteral(") is missing — open “Review Segments” and press “Send to Resolve” to write it "
                                              "again and build");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(said));
        QCOMPARE(logLines(pipeline), QStringList{QStringLiteral("accent|") + said});
        const QByteArray debug = TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_debug.txt"));
        QVERIFY2(QRegularExpression(QStringLiteral("^buildTimelineFromSegmentsFile called at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$"))
                     .match(QString::fromUtf8(debug))
                     .hasMatch(),
                 debug.constData());
        QVERIFY(!QFile::exists(Paths::cacheDir() + QStringLiteral("/build_output.txt")));
    }

    // Resolve is not running: the status says what to do about it, not only what is wrong.
    void resolveNotRunning()
    {
        FakeResolve::uninstall();
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString said = QStringLiteral("Resolve not connected: start DaVinci Resolve, open your project in it and "
                                            "allow external scripting (Preferences > System > General > External "
                                            "scripting using: Local), then try again");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✗ ") + said));
        QCOMPARE(logLines(pipeline), (QStringList{QStringLiteral("muted|Building timeline in Resolve..."),
                                                  QStringLiteral("accent|  ✗ ") + said}));
        const QByteArray notes = TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_output.txt"));
        QVERIFY2(notes.startsWith("STDOUT:\n{\"outcome\": \"failed\"") && notes.contains("\n\n\nSTDERR:\n"), notes.constData());
    }

    // Without Resolve's scripting module the script dies before a word: the status names the
    // module and where the script's whole answer is.
    void scriptingModuleMissing()
    {
        QTemporaryDir empty;
        qputenv("RESOLVE_SCRIPT_API", empty.path().toUtf8());
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outputPath = Paths::cacheDir() + QStringLiteral("/build_output.txt");
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("✗ Resolve's scripting module could not be loaded (No module named "
                                                       "'DaVinciResolveScript'): is DaVinci Resolve installed here, with "
                                                       "its scripting files in their usual place? The script's whole "
                                                       "answer is in ")
                                        + outputPath + QLatin1Char('.')));
        QVERIFY(TestFiles::read(outputPath).contains("No module named 'DaVinciResolveScript'"));
        const QStringList log = logLines(pipeline);
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(1), QStringLiteral("accent|✗ Python returned no output"));
        QVERIFY2(log.at(2).startsWith(QStringLiteral("accent|  stderr: Traceback (most recent call last):")), qPrintable(log.at(2)));
        QVERIFY(log.at(2).size() <= QStringLiteral("accent|  stderr: ").size() + 200);
    }

    // Other scripts that print nothing: the status gives the last line of what they wrote to their
    // error stream (a traceback's own error), else says nothing came back.
    void silentScriptStatus_data()
    {
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("status");
        QTest::addRow("traceback") << QStringLiteral("Traceback (most recent call last):\n  File \"<string>\", line 3\n"
                                                     "PermissionError: [Errno 13] Permission denied: '/x'\n\n")
                                   << QStringLiteral("The build script stopped before Resolve answered: PermissionError: "
                                                     "[Errno 13] Permission denied: '/x'.");
        QTest::addRow("nothing at all") << QString()
                                        << QStringLiteral("The build script ended without a word from Resolve: is "
                                                          "DaVinci Resolve open, with external scripting allowed in its "
                                                          "preferences?");
    }
    void silentScriptStatus()
    {
        QFETCH(QString, err);
        QFETCH(QString, status);
        QCOMPARE(ResolveBuild::silentBuildText(err, QStringLiteral("/c/build_output.txt")),
                 status + QStringLiteral(" The script's whole answer is in /c/build_output.txt."));
    }

    // A story replaced while its build runs (an edit carried to the exports) gets no outcome line
    // from it: the line would speak of another cut. The build's own story gets its line.
    void anOutcomeIsForTheStoryBuilt()
    {
        for (const bool replaced : {false, true}) {
            LocalPipeline pipeline;
            prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Interview Cut"));
            MiningResults built;
            built.segments = story();
            pipeline.setResults(built);
            QVERIFY(ExportFolder::writeSegments(story()));
            QCoro::Task<void> build = pipeline.buildTimelineFromSegmentsFile();
            if (replaced) {
                MiningResults edited;
                edited.segments = {story().first()};
                pipeline.setResults(edited);
            }
            QVERIFY(CoroTest::await(std::move(build)));
            QCOMPARE(pipeline.buildResult(),
                     replaced ? std::nullopt : std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));
            QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 3/3 clips appended")));
        }
    }

    void buildsTakeTurns()
    {
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Turns"));
        QVERIFY(ExportFolder::writeSegments(story()));
        auto both = [&]() -> QCoro::Task<void> {
            auto first = pipeline.buildTimelineFromSegmentsFile();
            auto second = pipeline.buildTimelineFromSegmentsFile();
            co_await std::move(first);
            co_await std::move(second);
        };
        QVERIFY(CoroTest::await(both()));
        // The second build starts only after the first has given its verdict.
        const QStringList log = logLines(pipeline);
        const qsizetype firstStart = log.indexOf(QStringLiteral("muted|Building timeline in Resolve..."));
        const qsizetype secondStart = log.indexOf(QStringLiteral("muted|Building timeline in Resolve..."), firstStart + 1);
        QVERIFY(secondStart > 0);
        qsizetype firstVerdict = -1;
        for (qsizetype i = firstStart; i < log.size() && firstVerdict < 0; ++i)
            if (log.at(i).contains(QStringLiteral("|  ✓ ")) || log.at(i).contains(QStringLiteral("|  ✗ ")))
                firstVerdict = i;
        QVERIFY(firstVerdict > firstStart);
        QVERIFY(secondStart > firstVerdict);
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

    // Clips of several rates in one timeline: random slots (a fixed seed per pair) from a camera
    // at one rate and a camera at the timeline's. Each clip starts on the frame nearest its place
    // and ends at the next clip's start or at most one record frame before it, as Resolve counts
    // record frames; the fake Resolve fails a build whose clips overlap.
    void mixedRatesNeverOverlap_data()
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
    void mixedRatesNeverOverlap()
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

        const QJsonArray planned = QJsonDocument::fromJson(TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_plan.json")))
                                       .object().value(QStringLiteral("clips")).toArray();
        const QJsonObject timeline = builtTimeline();
        const QJsonArray items = FakeResolve::trackItems(timeline, QStringLiteral("audio"));
        QCOMPARE(items.size(), planned.size());
        const qint64 origin = timeline.value(QStringLiteral("startFrame")).toInteger();
        const double rate = exact(timelineRate);
        const auto frameAt = [rate](double seconds) { return qint64(std::floor(seconds * rate + 0.5 + 1e-6)); };
        // The plan's places are frames of the lists' rate; on a timeline of another rate each clip
        // lasts the timeline frames nearest to its two ends in its file, the clips end to end.
        const double planFps = QJsonDocument::fromJson(TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_plan.json")))
                                   .object().value(QStringLiteral("fps")).toDouble();
        const bool samePlan = std::fabs(planFps - rate) < 1e-3;
        qint64 chained = 0;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            const QJsonObject clip = planned.at(i).toObject();
            const qint64 in = item.value(QStringLiteral("start")).toInteger() - origin;
            const qint64 out = item.value(QStringLiteral("end")).toInteger() - origin;
            const qint64 wantedIn = samePlan ? frameAt(clip.value(QStringLiteral("storyStart")).toDouble()) : chained;
            const qint64 wantedOut = samePlan ? frameAt(clip.value(QStringLiteral("storyEnd")).toDouble())
                                              : chained + frameAt(clip.value(QStringLiteral("sourceEnd")).toDouble())
                                                    - frameAt(clip.value(QStringLiteral("sourceStart")).toDouble());
            chained = wantedOut;
            const QString where = QStringLiteral("clip %1 at %2-%3, planned to end at %4").arg(i).arg(in).arg(out).arg(wantedOut);
            QVERIFY2(in == wantedIn, qPrintable(where));
            // At most one record frame early, however slow the clip's own rate.
            QVERIFY2(out <= wantedOut && wantedOut - out <= 1, qPrintable(where));
            if (i + 1 < items.size())
                QVERIFY2(out <= items.at(i + 1).toObject().value(QStringLiteral("start")).toInteger() - origin, qPrintable(where));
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

    // A clip Resolve will not append is a moment left out: a SKIP line, and an outcome that says
    // so and is not shown as a plain success.
    void refusedAppendIsAPartialOutcome()
    {
        QJsonObject refusing = FakeResolve::clip(QStringLiteral("b"), mediaB, 24, QStringLiteral("01:00:00:00"), 12 * 24);
        refusing[QStringLiteral("refusesAppend")] = true;
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio")),
             refusing}))));
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Refused"));
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outcome = QStringLiteral("⚠ 2/3 clips appended — 1 moment refused by Resolve");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        const QStringList log = logLines(pipeline);
        QCOMPARE(log.last(), QStringLiteral("accent|  ") + outcome);
        QVERIFY2(!log.filter(QStringLiteral("dim|  SKIP seg 1: Resolve refused the clip")).isEmpty(), qPrintable(log.join(u'\n')));
        QCOMPARE(placedClips(builtTimeline()), (QStringList{QStringLiteral("a 48-120"), QStringLiteral("a 240-288")}));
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

    // A build stopped part-way (the run cancelled, or left for another story) takes its unfinished
    // timeline out of Resolve again, for both builds, and a later build runs.
    void stoppedBuildTakesItsTimelineBack_data()
    {
        QTest::addColumn<bool>("rebuild"); // the older build of a named timeline
        QTest::addColumn<bool>("cancel");  // a cancel, else a reset (another story)
        QTest::addRow("story build, another story") << false << false;
        QTest::addRow("story build, cancelled") << false << true;
        QTest::addRow("rebuild, another story") << true << false;
    }
    void stoppedBuildTakesItsTimelineBack()
    {
        QFETCH(bool, rebuild);
        QFETCH(bool, cancel);
        const QString held = m_dir.filePath(QStringLiteral("held"));
        QFile::remove(held);
        QJsonObject state = m_resolve->read();
        state.insert(QStringLiteral("holdAppend"), QJsonObject{{QStringLiteral("after"), 2}, {QStringLiteral("marker"), held}});
        QVERIFY(m_resolve->write(state));
        const qsizetype before = state[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size();

        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Stopped"));
        QVERIFY(ExportFolder::writeSegments(story()));
        MiningResults results;
        results.segments = story();
        pipeline.setResults(results);
        QCoro::Task<void> building = rebuild ? rebuildNamed(&pipeline, QStringLiteral("Stopped"))
                                             : pipeline.buildTimelineFromSegmentsFile();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);
        // Two clips are in Resolve by now.
        QCOMPARE(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(), before + 1);
        if (cancel)
            pipeline.cancel();
        else
            pipeline.reset();
        QVERIFY(CoroTest::await(std::move(building), std::chrono::seconds(30)));
        QTRY_COMPARE_WITH_TIMEOUT(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(),
                                  before, 10000);
    }

    // A build is bounded by how long Resolve stays silent, not by how long the story takes: with
    // each append taking a while, a build runs well past the bound and finishes; with Resolve
    // stopping at the second clip, the build is stopped, says which clip it was on and takes its
    // timeline out again. Both builds alike.
    void buildBoundedBySilence_data()
    {
        QTest::addColumn<bool>("rebuild"); // the older build of a named timeline
        QTest::addColumn<bool>("stalls");
        QTest::addRow("story build, slow appends") << false << false;
        QTest::addRow("story build, Resolve stops answering") << false << true;
        QTest::addRow("older build, slow appends") << true << false;
        QTest::addRow("older build, Resolve stops answering") << true << true;
    }
    void buildBoundedBySilence()
    {
        QFETCH(bool, rebuild);
        QFETCH(bool, stalls);
        const QString held = m_dir.filePath(QStringLiteral("held"));
        QFile::remove(held);
        QJsonObject state = m_resolve->read();
        if (stalls)
            state.insert(QStringLiteral("holdAppend"), QJsonObject{{QStringLiteral("after"), 2}, {QStringLiteral("marker"), held}});
        else
            state.insert(QStringLiteral("appendDelay"), 0.5);
        QVERIFY(m_resolve->write(state));
        const qsizetype before = state[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size();

        LocalPipeline pipeline;
        pipeline.setScriptTimeout(std::chrono::seconds(2));
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Slow"));
        QList<StorySegment> moments;
        for (int k = 0; k < 8; ++k)
            moments << segment(k, 2 * k, 2 * k + 1, QStringLiteral("a.wav"), QStringLiteral("w"), std::nullopt);
        QVERIFY(ExportFolder::writeSegments(moments));
        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);

        const QString stopped = QStringLiteral("✗ Resolve gave no answer for 2 s while placing clip 2 of 8 (a.wav): the build was stopped");
        if (rebuild) {
            QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Slow"), {mediaA, mediaB}), std::chrono::seconds(60)),
                     std::optional<bool>(!stalls));
            if (stalls)
                QVERIFY2(logLines(pipeline).contains(QStringLiteral("accent|  ") + stopped), qPrintable(logLines(pipeline).join(u'\n')));
            else
                QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 8 clips appended, 0 failed")));
        } else {
            QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile(), std::chrono::seconds(60)));
            QCOMPARE(pipeline.buildResult(), std::optional<QString>(stalls ? stopped : QStringLiteral("✓ 8/8 clips appended")));
        }
        const auto timelines = [&] { return m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(); };
        if (stalls) {
            QVERIFY(QFile::exists(held));
            QTRY_COMPARE_WITH_TIMEOUT(timelines(), before, 10000);
        } else {
            QCOMPARE(timelines(), before + 1);
        }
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

    // The older build makes the cache folder it writes its plan into.
    void olderBuildInAFreshHome()
    {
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
        QTest::addRow("quotes and backslashes") << QStringLiteral("My \"best\" cut \\ take 2 '1'");
    }

    void olderBuild()
    {
        QFETCH(QString, name);
        LocalPipeline pipeline;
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
        QVERIFY(logLines(pipeline).contains(QStringLiteral("dim|  Seg 1: 22.0-26.5s -> frames 48-156")));

        const QJsonObject tl = FakeResolve::timelineNamed(m_resolve->read(), name);
        QVERIFY(!tl.isEmpty());
        QStringList placed;
        for (const QJsonValue& v : FakeResolve::trackItems(tl, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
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
        std::optional<std::optional<bool>> built;
        {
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
        QCOMPARE(placedOnTimeline(tl), (QStringList{QStringLiteral("a 48-120 @0-72"), QStringLiteral("a 240-288 @180-228")}));
        QCOMPARE(markers(tl), QStringList{QStringLiteral("180 Blue End")});
    }

    void olderBuildMarkersSitOnTheirClips()
    {
        writeProject({}, 25);
        LocalPipeline pipeline;
        MiningResults results;
        for (int k = 0; k < 300; ++k) {
            const double start = (k % 15) * 1.1 + 0.013 * (k % 7);
            results.segments << segment(k, start, start + 0.37 + 0.0173 * (k % 11), QStringLiteral("a.wav"), QString(),
                                        QStringLiteral("Chapter %1").arg(k / 10));
        }
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20, 25)}, {QStringLiteral("b.mov"), probe(mediaB, 12, 25)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Long"), {mediaA, mediaB})), std::optional<bool>(true));
        const QJsonObject tl = FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Long"));
        const qint64 first = tl.value(QStringLiteral("startFrame")).toInteger();
        const QJsonArray items = FakeResolve::trackItems(tl, QStringLiteral("audio"));
        QCOMPARE(items.size(), 300);
        QStringList expected;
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
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Story"), {mediaA, mediaB})),
                 std::optional<bool>(true));
        QCOMPARE(logLines(pipeline).filter(QStringLiteral("SKIP seg")),
                 QStringList{QStringLiteral("dim|  SKIP seg 1: ends before it starts for t=12.0s clip=b.mov")});
        QVERIFY(logLines(pipeline).contains(QStringLiteral("accent|  ⚠ 2 clips appended, 0 failed — 1 moment left out")));

        pipeline.reset();
        results.segments[1].startTime = std::numeric_limits<double>::infinity();
        pipeline.setResults(results);
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20)}, {QStringLiteral("b.mov"), probe(mediaB, 12)}});
        QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Never"), {mediaA, mediaB})),
                 std::optional<bool>(false));
        QCOMPARE(logLines(pipeline).filter(QStringLiteral("accent|  ✗ Segment 1 has impossible times (start ")).size(), 1);
        QVERIFY(FakeResolve::timelineNamed(m_resolve->read(), QStringLiteral("Never")).isEmpty());
    }
};

ORELO_TEST_MAIN(TestTimelineBuild)
#include "tst_timelinebuild.moc"
