// A mining run on a Resolve timeline, end to end: generated speech media in the fake Resolve
// project, loopback transcription and Messages endpoints, and the story build against the fake.

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"
#include "SrtCheck.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/ExportFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace SpokenInterviews;

namespace {

const QString kCut = QStringLiteral("Interview \"Day\" \\ 1");

const QString kRiverFrench = QStringLiteral("Le fleuve était froid ce matin-là.");

// The frame a time falls in; a whole number of frames that lands a hair below it in double
// precision still counts that frame.
qint64 frameOf(double seconds, double fps)
{
    return static_cast<qint64>(std::floor(seconds * fps + 1e-6));
}

} // namespace

class TestTimelineRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    QTemporaryDir m_state;
    std::optional<FakeResolve> m_resolve;
    FakeHttpServer m_server;
    QString m_river; // a recorder WAV with a start timecode of 01:00:00
    QString m_laugh; // a camera movie at the project's rate
    QHash<QString, QString> m_laughAt; // the camera movie at 25 and at 29.97 fps
    double m_fps = 25;
    double m_riverSpeech = 0, m_riverLength = 0, m_laughSpeech = 0, m_laughLength = 0;

    // The timeline lists laugh.mov before river.wav, so that is the order of the joined audio.
    [[nodiscard]] QJsonObject heard() const
    {
        const QJsonArray lines{line(0, m_laughSpeech - 1, kLaughText),
                               line(m_laughSpeech - 1, m_laughLength, QStringLiteral("...")),
                               line(m_laughLength, m_laughLength + m_riverSpeech, kRiverText),
                               line(m_laughLength + m_riverSpeech, m_laughLength + m_riverLength, QStringLiteral("..."))};
        return {{QStringLiteral("text"), kLaughText + QLatin1Char(' ') + kRiverText},
                {QStringLiteral("language"), QStringLiteral("english")},
                {QStringLiteral("segments"), lines}};
    }

    [[nodiscard]] QJsonObject story() const
    {
        const QJsonObject laugh{{QStringLiteral("index"), 0},
                                {QStringLiteral("startTime"), 0.05},
                                {QStringLiteral("endTime"), m_laughSpeech},
                                {QStringLiteral("sourceClip"), QStringLiteral("source")},
                                {QStringLiteral("transcript"), kLaughText},
                                {QStringLiteral("translation"), kLaughText},
                                {QStringLiteral("chapter"), QStringLiteral("The Plan")}};
        const QJsonObject river{{QStringLiteral("index"), 1},
                                {QStringLiteral("startTime"), m_laughLength + 0.05},
                                {QStringLiteral("endTime"), m_laughLength + m_riverSpeech},
                                {QStringLiteral("sourceClip"), QStringLiteral("source")},
                                {QStringLiteral("transcript"), kRiverText},
                                {QStringLiteral("translation"), kRiverFrench}};
        const QJsonObject structure{
            {QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Morning")},
                                                            {QStringLiteral("segments"), QJsonArray{0, 1}}}}},
            {QStringLiteral("totalDuration"), m_riverSpeech + m_laughSpeech}};
        return {{QStringLiteral("segments"), QJsonArray{laugh, river}},
                {QStringLiteral("structure"), structure},
                {QStringLiteral("subtitles"), QJsonArray{}},
                {QStringLiteral("estimatedDuration"), m_riverSpeech + m_laughSpeech}};
    }

    // The service answers a run of the cut: its transcript, its story, and the word pass, which
    // cuts in story order: the laugh (words from 0.1 s), then the river (from 1.0 s). Its requests
    // travel side by side, so each is answered by the cut it carries.
    void answerTheRun()
    {
        m_server.respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        m_server.respond("POST", kMessages, messagesAnswer(story()));
        m_server.respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                             FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        m_server.respondWhen("POST", kTranscriptions, "filename=\"word_seg_1.wav\"",
                             FakeHttpServer::json(wordsAnswer(kRiverText, 1.0, 0.25)));
    }

    void writeProject()
    {
        const qint64 laughFrames = std::llround(m_laughLength * m_fps);
        const qint64 riverFrames = std::llround(m_riverLength * m_fps);
        const QJsonObject state = FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QString::number(m_fps),
            {FakeResolve::clip(QStringLiteral("river"), m_river, m_fps, QStringLiteral("01:00:00:00"), riverFrames, QStringLiteral("Audio")),
             FakeResolve::clip(QStringLiteral("laugh"), m_laugh, m_fps, QStringLiteral("00:00:00:00"), laughFrames)},
            {FakeResolve::timeline(kCut, 90000,
                                   {FakeResolve::item(QStringLiteral("river"), 90000, 90000 + riverFrames),
                                    FakeResolve::item(QStringLiteral("laugh"), 90000 + riverFrames, 90000 + riverFrames + laughFrames)},
                                   {FakeResolve::item(QStringLiteral("laugh"), 90000 + riverFrames, 90000 + riverFrames + laughFrames)})}));
        QVERIFY(m_resolve->write(state));
    }

    // The story timeline the last build made (any other is renamed out of the way first).
    [[nodiscard]] QJsonObject builtTimeline() const
    {
        const QJsonObject state = m_resolve->read();
        for (const QJsonValue& tl : state[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            if (tl[QStringLiteral("name")].toString().startsWith(QStringLiteral("Orelo Build — ")))
                return tl.toObject();
        return {};
    }

    // Renames the built timeline so that a build within the same second finds its name free, and
    // forgets the build's subtitle files.
    void setAsideBuild()
    {
        QJsonObject state = m_resolve->read();
        QJsonObject project = state[QStringLiteral("project")].toObject();
        QJsonArray timelines = project[QStringLiteral("timelines")].toArray();
        for (qsizetype i = 0; i < timelines.size(); ++i) {
            QJsonObject tl = timelines.at(i).toObject();
            if (tl[QStringLiteral("name")].toString().startsWith(QStringLiteral("Orelo Build — "))) {
                tl.insert(QStringLiteral("name"), QStringLiteral("set aside %1").arg(i));
                timelines.replace(i, tl);
            }
        }
        project.insert(QStringLiteral("timelines"), timelines);
        state.insert(QStringLiteral("project"), project);
        QVERIFY(m_resolve->write(state));
        for (const QString& name : QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}))
            QFile::remove(Paths::cacheDir() + QLatin1Char('/') + name);
    }

    // The build's SRT: the cache copy, identical to the desktop copy, read back. The export
    // folder's subtitles are the lists' own, never the build's.
    [[nodiscard]] static QList<SrtCheck::Cue> buildSrt()
    {
        const QStringList caches = QDir(Paths::cacheDir()).entryList({QStringLiteral("subs_*.srt")}, QDir::Files);
        if (caches.size() != 1)
            return {};
        const QString cache = Paths::cacheDir() + QLatin1Char('/') + caches.first();
        const QString desktop = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        if (TestFiles::read(cache).isEmpty() || TestFiles::read(desktop) != TestFiles::read(cache))
            return {};
        for (const QString& path : {cache, desktop}) {
            const SrtCheck::Result r = SrtCheck::read(path);
            if (!r.parsed || !r.problems.isEmpty()) {
                qWarning() << path << r.error << r.problems;
                return {};
            }
        }
        return SrtCheck::read(cache).cues;
    }

    // Where the first caption of each clip begins, in seconds after that clip's start.
    // The offsets are those wanted, each to the nearest frame (and SRT's whole milliseconds).
    [[nodiscard]] bool withinHalfAFrame(const QList<double>& got, const QList<double>& wanted) const
    {
        bool same = got.size() == wanted.size();
        for (qsizetype i = 0; same && i < got.size(); ++i)
            same = std::abs(got[i] - wanted[i]) <= 0.5 / m_fps + 0.005;
        if (!same)
            qWarning() << "caption offsets" << got << "wanted" << wanted;
        return same;
    }

    [[nodiscard]] QList<double> captionOffsets(const QList<SrtCheck::Cue>& cues, const QJsonObject& timeline) const
    {
        QList<double> out;
        const QJsonArray clips = FakeResolve::trackItems(timeline, QStringLiteral("audio"));
        const qint64 first = timeline[QStringLiteral("startFrame")].toInteger();
        for (const QJsonValue& clip : clips) {
            const double start = (clip[QStringLiteral("start")].toInteger() - first) / m_fps;
            const double end = (clip[QStringLiteral("end")].toInteger() - first) / m_fps;
            double offset = -1;
            for (const SrtCheck::Cue& cue : cues) {
                if (cue.start >= start - 0.002 && cue.start < end - 0.002 && !cue.text.trimmed().isEmpty()) {
                    offset = std::round((cue.start - start) * 100) / 100; // SRT keeps whole milliseconds
                    break;
                }
            }
            out.append(offset);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        const SpokenInterviews::Media media = SpokenInterviews::make(m_media.path());
        QVERIFY2(media, qPrintable(media.error));
        m_river = media.river;
        m_riverSpeech = media.riverSpeech;
        m_riverLength = media.riverLength;
        m_laughSpeech = media.laughSpeechLength;
        m_laughAt.insert(QStringLiteral("25"), media.laugh);
        // The same camera file shot at 29.97: NTSC frames that no whole second lines up with.
        const QString ntsc = m_media.filePath(QStringLiteral("laugh-ntsc.mov"));
        const QString length = QString::number(m_laughSpeech + 3, 'f', 3);
        const auto laughNtsc = MediaFixtures::ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=160x120:rate=30000/1001:duration=") + length, QStringLiteral("-i"), media.laughSpeech,
             QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-af"),
             QStringLiteral("apad"), QStringLiteral("-t"), length, QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ar"), QStringLiteral("48000"), ntsc},
            ntsc);
        QVERIFY2(laughNtsc, qPrintable(laughNtsc.error));
        m_laughAt.insert(QStringLiteral("29.97"), laughNtsc.path);

        QVERIFY(m_server.isListening());
        SpokenInterviews::useServer(m_server);
        m_resolve.emplace(m_state.path());
        m_resolve->install();
    }

    void runBuildsTheStoryThenTheReviewedStory_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addRow("25 fps") << 25.0;
        QTest::addRow("29.97 fps") << 29.97;
    }
    void runBuildsTheStoryThenTheReviewedStory()
    {
        QFETCH(double, fps);
        m_fps = fps;
        m_laugh = m_laughAt.value(QString::number(fps));
        m_laughLength = durationOf(m_laugh);
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        m_server.clearRequests();
        writeProject();
        const QString decoy = Paths::exportsDir() + QStringLiteral("/zzz another mine");
        QDir().mkpath(decoy);
        QFile decoySrt(decoy + QStringLiteral("/subtitles.srt"));
        QVERIFY(decoySrt.open(QIODevice::WriteOnly));
        decoySrt.write("1\n00:00:00,000 --> 00:00:01,000\nnot this mine\n");
        decoySrt.close();

        answerTheRun();

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.run(kCut, MiningMode::storyMine, 3.0, QStringLiteral("auto"), StyleSliders{},
                                      QStringLiteral("campfire"), QString(), false),
                                std::chrono::minutes(3)));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(QStringList{m_laugh, m_river}));
        const QString exportDir = ProjectStore::projectFolder(kCut);
        QCOMPARE(p.lastExportDir(), std::optional<QString>(exportDir));
        QVERIFY(p.results());
        const QList<StorySegment> segments = p.results()->segments;
        QCOMPARE(segments.size(), 2);

        // The new timeline: made current, one clip per segment in story order, each exactly the
        // segment's source frames of the file its start lies in.
        const QJsonObject tl = builtTimeline();
        QVERIFY(!tl.isEmpty());
        QVERIFY2(QRegularExpression(QStringLiteral("^Orelo Build — .+ — \\d\\d:\\d\\d(:\\d\\d)? (AM|PM)$"))
                     .match(tl[QStringLiteral("name")].toString())
                     .hasMatch(),
                 qPrintable(tl[QStringLiteral("name")].toString()));
        const QJsonObject state = m_resolve->read();
        QCOMPARE(state[QStringLiteral("project")][QStringLiteral("currentTimeline")].toInt(), 2);

        const auto axis = MediaIngest::extractedAxis();
        QVERIFY(axis);
        QCOMPARE(axis->paths(), (QStringList{m_laugh, m_river}));
        const QList<QPair<QString, double>> sources{{QStringLiteral("laugh"), axis->files().at(0).start},
                                                    {QStringLiteral("river"), axis->files().at(1).start}};
        QStringList expected;
        for (qsizetype i = 0; i < segments.size(); ++i)
            expected << QStringLiteral("%1 %2-%3").arg(sources.at(i).first)
                            .arg(frameOf(segments.at(i).startTime - sources.at(i).second, m_fps))
                            .arg(frameOf(segments.at(i).endTime - sources.at(i).second, m_fps));
        QStringList placed;
        for (const QJsonValue& v : FakeResolve::trackItems(tl, QStringLiteral("audio"))) {
            const qint64 left = v[QStringLiteral("leftOffset")].toInteger();
            placed << QStringLiteral("%1 %2-%3").arg(v[QStringLiteral("clip")].toString())
                          .arg(left)
                          .arg(left + v[QStringLiteral("end")].toInteger() - v[QStringLiteral("start")].toInteger());
        }
        QCOMPARE(placed, expected);

        // The chapter marker, the subtitle track with the imported captions, the caption markers.
        QStringList chapters;
        QList<qint64> captionMarkers;
        for (const QJsonValue& m : tl[QStringLiteral("markers")].toArray()) {
            if (m[QStringLiteral("color")].toString() == QLatin1String("Cyan"))
                captionMarkers << m[QStringLiteral("frame")].toInteger();
            else
                chapters << QStringLiteral("%1 %2 %3").arg(m[QStringLiteral("frame")].toInteger())
                                .arg(m[QStringLiteral("color")].toString(), m[QStringLiteral("name")].toString());
        }
        QCOMPARE(chapters, QStringList{QStringLiteral("0 Sand The Plan")});
        const QList<SrtCheck::Cue> cues = buildSrt();
        QVERIFY(!cues.isEmpty());
        QStringList captions;
        for (const SrtCheck::Cue& cue : cues)
            if (!cue.text.trimmed().isEmpty())
                captions << cue.text;
        QStringList imported;
        for (const QJsonValue& item : FakeResolve::trackItems(tl, QStringLiteral("subtitle")))
            if (!item[QStringLiteral("name")].toString().trimmed().isEmpty())
                imported << item[QStringLiteral("name")].toString();
        QCOMPARE(imported, captions);
        // Every caption has its marker on the frame its cue starts in; one that falls on the chapter
        // marker's frame takes the next one.
        QList<qint64> cueFrames;
        for (const SrtCheck::Cue& cue : cues) {
            if (cue.text.trimmed().isEmpty())
                continue;
            // A cue's time is the time of its frame, to the millisecond.
            qint64 frame = std::llround(cue.start * m_fps);
            while (frame == 0 || cueFrames.contains(frame))
                ++frame;
            cueFrames << frame;
        }
        QCOMPARE(captionMarkers, cueFrames);
        // Each caption on the frame nearest its words' time: 0.1 s is 2.5 frames at 25 fps.
        QVERIFY(withinHalfAFrame(captionOffsets(cues, tl), {0.1, 1.0}));
        QCOMPARE(TestFiles::read(decoy + QStringLiteral("/subtitles.srt")), QByteArray("1\n00:00:00,000 --> 00:00:01,000\nnot this mine\n"));

        // The review moves the river first: each clip keeps its own words.
        setAsideBuild();
        QVERIFY(ExportFolder::writeSegments({segments.at(1), segments.at(0)}));
        QVERIFY(CoroTest::await(p.buildTimelineFromSegmentsFile()));
        QCOMPARE(p.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));
        QVERIFY(withinHalfAFrame(captionOffsets(buildSrt(), builtTimeline()), {1.0, 0.1}));

        // Then removes the laugh: the river, now alone at the first place, still has its words.
        setAsideBuild();
        QVERIFY(ExportFolder::writeSegments({segments.at(1)}));
        QVERIFY(CoroTest::await(p.buildTimelineFromSegmentsFile()));
        QCOMPARE(p.buildResult(), std::optional<QString>(QStringLiteral("✓ 1/1 clips appended")));
        QVERIFY(withinHalfAFrame(captionOffsets(buildSrt(), builtTimeline()), {1.0}));
    }

    // A run whose story cannot be written for the build (a folder stands in the segments file's
    // place) stops there with the cause: it builds nothing, from no file.
    void aRunWhoseStoryCannotBeHandedOnBuildsNothing()
    {
        m_fps = 25.0;
        m_laugh = m_laughAt.value(QString::number(m_fps));
        m_laughLength = durationOf(m_laugh);
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        m_server.clearRequests();
        writeProject();
        QVERIFY(QDir().mkpath(ExportFolder::segmentsFilePath()));
        answerTheRun();

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.run(kCut, MiningMode::storyMine, 3.0, QStringLiteral("auto"), StyleSliders{},
                                      QStringLiteral("campfire"), QString(), false),
                                std::chrono::minutes(3)));
        QCOMPARE(p.step(), PipelineStep::error);
        QVERIFY(p.errorMessage());
        QVERIFY2(p.errorMessage()->startsWith(QStringLiteral("Could not write the story for Resolve (")
                                              + ExportFolder::segmentsFilePath() + QStringLiteral("): ")),
                 qPrintable(*p.errorMessage()));
        QVERIFY(!p.buildResult());
        QVERIFY(builtTimeline().isEmpty());
        // The mine itself was saved: only the build's hand-over failed.
        QVERIFY(QFileInfo::exists(ProjectStore::projectFolder(kCut) + QStringLiteral("/project.json")));
    }
};

ORELO_TEST_MAIN(TestTimelineRun)
#include "tst_timelinerun.moc"
