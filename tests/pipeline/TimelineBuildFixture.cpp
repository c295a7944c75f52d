/*
 * Supplies the Resolve build tests with matching input and turns what a build leaves behind into
 * short strings that compare easily. Before each test init() clears old output and writes a fresh
 * project; a test can then call prepare(), take story() and writeWordTimings() as input, and read
 * the outcome through builtTimeline(), the two placed-clip readers and checkSrtCopies(). The
 * project, the probes and the story describe the same two files, 20 s and 12 s long, so a length
 * changed in one place has to change in the others.
 */
#include "TimelineBuildFixture.h"

#include "TestFiles.h"

#include "pipeline/WordTiming.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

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

// Builds one entry of the word-timing file. The segment's bounds lie on the run's axis, but each
// word's times count from the segment's start: a word at 0.5 in a segment starting at 2.0 is
// spoken at 2.5.
QJsonObject words(qint64 segmentIndex, double startTime, double endTime,
                  const QList<std::tuple<QString, double, double>>& list)
{
    QJsonArray out;
    for (const auto& [word, start, end] : list)
        out.append(QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("start"), start}, {QStringLiteral("end"), end}});
    return QJsonObject{{QStringLiteral("segmentIndex"), segmentIndex}, {QStringLiteral("startTime"), startTime},
                       {QStringLiteral("endTime"), endTime}, {QStringLiteral("words"), out}};
}

QStringList logLines(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& log : pipeline.logs())
        out << log.colorKey() + QLatin1Char('|') + log.text;
    return out;
}

ProbeResult probe(const QString& path, double duration, double fps)
{
    ProbeResult p;
    p.path = path;
    p.filename = QFileInfo(path).fileName();
    p.duration = duration;
    p.fps = fps;
    p.hasAudio = true;
    return p;
}

// Returns the first match in project order, or an empty object when there is none. The pattern may
// match anywhere in the name unless it anchors itself.
QJsonObject timelineNamedLike(const QJsonObject& state, const QRegularExpression& pattern)
{
    for (const QJsonValue& tl : state.value(QStringLiteral("project")).toObject().value(QStringLiteral("timelines")).toArray())
        if (pattern.match(tl.toObject().value(QStringLiteral("name")).toString()).hasMatch())
            return tl.toObject();
    return {};
}

QStringList markers(const QJsonObject& timeline, const QString& colour)
{
    QStringList out;
    for (const QJsonValue& v : timeline.value(QStringLiteral("markers")).toArray()) {
        const QJsonObject m = v.toObject();
        // An empty colour lets every marker through.
        if (!colour.isEmpty() && m.value(QStringLiteral("color")).toString() != colour)
            continue;
        // Colour and name go in through one arg() call, so a "%" sequence inside a marker's name
        // is not taken for a placeholder.
        out << QStringLiteral("%1 %2 %3")
                   .arg(m.value(QStringLiteral("frame")).toInteger())
                   .arg(m.value(QStringLiteral("color")).toString(), m.value(QStringLiteral("name")).toString());
    }
    return out;
}

// At the default 24 fps the clips are 480 and 288 frames long. The one rate serves the project and
// both clips.
void TimelineBuildFixture::writeProject(const QJsonArray& timelines, int fps)
{
    const QJsonObject state = FakeResolve::state(FakeResolve::project(
        QStringLiteral("Interview"), QString::number(fps),
        {FakeResolve::clip(QStringLiteral("a"), mediaA, fps, QStringLiteral("00:00:00:00"), 20 * fps, QStringLiteral("Audio")),
         FakeResolve::clip(QStringLiteral("b"), mediaB, fps, QStringLiteral("01:00:00:00"), 12 * fps)},
        timelines));
    // A failed QVERIFY leaves only this helper: the test is marked failed, but the caller carries
    // on.
    QVERIFY(m_resolve->write(state));
}

QString TimelineBuildFixture::sourceFrame(double frame)
{
    // Twelve significant digits drop floating-point noise: 48.0 prints as "48" and
    // 124.80000000000001 as "124.8".
    return QString::number(frame, 'g', 12);
}

QStringList TimelineBuildFixture::placedClips(const QJsonObject& timeline)
{
    QStringList placed;
    // Only audio items are read, so a clip placed on a video track alone does not show up here.
    for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("audio"))) {
        const QJsonObject item = v.toObject();
        const double left = item.value(QStringLiteral("leftOffset")).toDouble();
        // The end is offset plus length, hence exclusive: leftOffset 48 with sourceFrames 72 reads
        // "48-120".
        placed << QStringLiteral("%1 %2-%3").arg(item.value(QStringLiteral("clip")).toString(), sourceFrame(left),
                                                 sourceFrame(left + item.value(QStringLiteral("sourceFrames")).toDouble()));
    }
    return placed;
}

QStringList TimelineBuildFixture::placedOnTimeline(const QJsonObject& timeline)
{
    // Record frames are absolute in the state. With a startFrame of 86400, an item starting at
    // 86448 is reported as 48.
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

QJsonObject TimelineBuildFixture::builtTimeline() const
{
    // The state is read afresh on each call. If several builds left a timeline, the first one in
    // the project is returned, not necessarily the newest.
    return timelineNamedLike(m_resolve->read(), QRegularExpression(QStringLiteral("^Orelo Build — ")));
}

// The path order sets the axis: a.wav covers 0 to 20 s and b.mov 20 to 32 s. The rate given here
// goes into the probes only; writeProject() takes its own, so a test that wants both to agree must
// pass it to each.
void TimelineBuildFixture::prepare(LocalPipeline& pipeline, const QString& exportDir, double fps)
{
    pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(mediaA, 20, fps)}, {QStringLiteral("b.mov"), probe(mediaB, 12, fps)}});
    pipeline.setLastMediaPaths(QStringList{mediaA, mediaB});
    QDir().mkpath(exportDir);
    pipeline.setLastExportDir(exportDir);
}

// Neither indexes nor times ascend, so list order, index order and axis order all differ. Segment
// 3 at 22.0 to 26.5 s lies at 2.0 to 6.5 s inside b.mov. Segment 9 names its clip without the
// extension, has no translation and gets no entry from writeWordTimings().
QList<StorySegment> TimelineBuildFixture::story()
{
    return {
        segment(7, 2.0, 5.0, QStringLiteral("a.wav"), QStringLiteral("Hello there my friend."), QStringLiteral("Opening")),
        segment(3, 22.0, 26.5, QStringLiteral("b.mov"), QStringLiteral("The second part of the story"), QStringLiteral("Opening")),
        segment(9, 10.0, 12.0, QStringLiteral("a"), QString(), QStringLiteral("Ending")),
    };
}

void TimelineBuildFixture::writeWordTimings(const QString& exportDir)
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

// An unparsable file and one with problems both give an empty list, the same as a file without
// cues; the warning tells the first two apart.
QList<SrtCheck::Cue> TimelineBuildFixture::srtOf(const QString& path)
{
    const SrtCheck::Result result = SrtCheck::read(path);
    if (!result.parsed || !result.problems.isEmpty())
        qWarning() << path << result.error << result.problems;
    return result.parsed && result.problems.isEmpty() ? result.cues : QList<SrtCheck::Cue>{};
}

QString TimelineBuildFixture::latestCacheCopy()
{
    // QDir::Time sorts newest first, so the first entry is the latest copy.
    const QStringList caches = QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}, QDir::Files, QDir::Time);
    return caches.isEmpty() ? QString() : Paths::cacheDir() + QLatin1Char('/') + caches.first();
}

// An empty list stands for any failure here: no cache copy, differing bytes or a file the reader
// rejects.
QList<SrtCheck::Cue> TimelineBuildFixture::checkSrtCopies()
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

void TimelineBuildFixture::initTestCase()
{
    // When this check fails QtTest runs no test, so init() never uses an empty m_resolve.
    QVERIFY(m_dir.isValid());
    m_resolve.emplace(m_dir.path());
}

void TimelineBuildFixture::init()
{
    m_resolve->install(); // also puts RESOLVE_SCRIPT_API back on the fake
    // A copy left by an earlier test would otherwise pass for this build's in latestCacheCopy().
    // The exports folder is not made again here; prepare() creates the one a test names.
    QDir(Paths::cacheDir()).removeRecursively();
    QDir().mkpath(Paths::cacheDir());
    QDir(Paths::exportsDir()).removeRecursively();
    QFile::remove(Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt"));
    writeProject();
}
