// Source-clip assignment: segments get the file their start lies in on the run's media axis.

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/SourceClips.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

StorySegment at(qint64 index, double start)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = start + 6;
    s.sourceClip = QStringLiteral("source");
    s.transcript = QStringLiteral("words");
    return s;
}

MiningResults storyAt(const QList<double>& starts)
{
    MiningResults r;
    for (qsizetype i = 0; i < starts.size(); ++i)
        r.segments.append(at(i, starts.at(i)));
    r.structure.acts = {Act{QStringLiteral("All"), {0}}};
    r.estimatedDuration = 12;
    return r;
}

QStringList clips(const MiningResults& r)
{
    QStringList out;
    for (const StorySegment& s : r.segments)
        out.append(s.sourceClip);
    return out;
}

ProbeResult probe(const QString& path, double duration, std::optional<double> timecode = std::nullopt)
{
    ProbeResult p;
    p.path = path;
    p.filename = QFileInfo(path).fileName();
    p.duration = duration;
    p.startTimecodeSeconds = timecode;
    p.hasAudio = true;
    return p;
}

QStringList logTexts(const LocalPipeline& p)
{
    QStringList out;
    for (const PipelineLog& l : p.logs())
        out.append(l.text);
    return out;
}

} // namespace

class TestSourceClips : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
    }

    void emptyMediaListChangesNothing()
    {
        LocalPipeline pipeline;
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(QStringLiteral("/m/a.wav"), 100)}});
        QVERIFY(MediaIngest::saveProbeCache(pipeline.probeResults()));
        const auto out = CoroTest::await(pipeline.sourceClips().assignSourceClips(storyAt({1}), {}));
        QVERIFY(out);
        QCOMPARE(clips(*out), QStringList{"source"});
        QVERIFY(pipeline.logs().isEmpty());
    }

    // Without a recorded layout the files lie end to end in the run's order at their probed
    // lengths; a start timecode never reorders them and short files keep their place.
    void probedLengthsInListOrder()
    {
        LocalPipeline pipeline;
        pipeline.setProbeResults({{QStringLiteral("A.mov"), probe(QStringLiteral("/m/A.mov"), 600, 3600)},
                                  {QStringLiteral("B.mov"), probe(QStringLiteral("/m/B.mov"), 300, 0)},
                                  {QStringLiteral("short.wav"), probe(QStringLiteral("/m/short.wav"), 8)}});
        const QStringList media{QStringLiteral("/m/A.mov"), QStringLiteral("/m/short.wav"), QStringLiteral("/m/B.mov")};
        const MiningResults input = storyAt({0, 599.9, 600, 607.9, 608, 907.9, 908, -2});
        const auto out = CoroTest::await(pipeline.sourceClips().assignSourceClips(input, media));
        QVERIFY(out);
        QCOMPARE(logTexts(pipeline),
                 QStringList{"📋 Source clip map: A.mov: 0.0s–600.0s, short.wav: 600.0s–608.0s, B.mov: 608.0s–908.0s"});
        QCOMPARE(pipeline.logs().first().kind, LogKind::muted);
        QCOMPARE(clips(*out), (QStringList{"A.mov", "A.mov", "short.wav", "short.wav", "B.mov", "B.mov", "source",
                                           "source"}));
        QCOMPARE(out->structure.acts.at(0).segments, QList<qint64>{0});
        QCOMPARE(out->estimatedDuration, 12.0);
        QCOMPARE(out->segments.at(3).index, 3);
    }

    // The extraction's own layout wins over probed lengths: it is the axis the times lie on.
    void extractedLayoutWins()
    {
        LocalPipeline pipeline;
        pipeline.setProbeResults({{QStringLiteral("a.wav"), probe(QStringLiteral("/m/a.wav"), 50)},
                                  {QStringLiteral("b.wav"), probe(QStringLiteral("/m/b.wav"), 50)}});
        const QStringList media{QStringLiteral("/m/a.wav"), QStringLiteral("/m/noaudio.mov"), QStringLiteral("/m/b.wav")};
        const MediaAxis layout({AxisFile{media[0], 0, 40.5}, AxisFile{media[1], 40.5, 40.5}, AxisFile{media[2], 40.5, 90}});
        QFile file(MediaIngest::extractedLayoutPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // As the extraction records it: with the stamps of the files it was made from.
        QJsonObject record = layout.toJson().toObject();
        record.insert(QStringLiteral("media"), ProjectStore::mediaStamps(media));
        file.write(QJsonDocument(record).toJson());
        file.close();

        const auto out = CoroTest::await(pipeline.sourceClips().assignSourceClips(storyAt({40.4, 40.5, 89.9}), media));
        QVERIFY(out);
        QCOMPARE(clips(*out), (QStringList{"a.wav", "b.wav", "b.wav"}));
        QCOMPARE(logTexts(pipeline), QStringList{"📋 Source clip map: a.wav: 0.0s–41.0s, b.wav: 41.0s–90.0s"});
    }

    // Nothing recorded or probed: ffprobe measures the files; unmeasurable files take no room.
    void measuredWhenNothingIsKnown()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("z_first.wav"));
        const QString b = dir.filePath(QStringLiteral("a_second.wav"));
        QVERIFY(MediaFixtures::silence(dir.path(), 2, QFileInfo(a).fileName()));
        QVERIFY(MediaFixtures::silence(dir.path(), 3, QFileInfo(b).fileName()));
        const QString missing = dir.filePath(QStringLiteral("missing.wav"));
        LocalPipeline pipeline;
        const auto out =
            CoroTest::await(pipeline.sourceClips().assignSourceClips(storyAt({1.9, 2.1, 4.9, 5.1}), {a, missing, b}));
        QVERIFY(out);
        // Where the missing file ends, and so where the next begins, is not known: nothing after
        // it is named for a file that may not hold it.
        QCOMPARE(clips(*out), (QStringList{"z_first.wav", "source", "source", "source"}));
        QCOMPARE(logTexts(pipeline), QStringList{"📋 Source clip map: z_first.wav: 0.0s–2.0s"});
    }

    // The unit on its own: a run that ends while the files are measured keeps the story as it
    // was and logs nothing.
    void endedRunTakesNothingFromTheMeasure()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.wav"));
        QVERIFY(MediaFixtures::silence(dir.path(), 2, QStringLiteral("a.wav")));
        QStringList lines;
        StageContext context;
        context.log = [&lines](const QString& text, LogKind) { lines << text; };
        context.stale = [] { return true; };
        context.childOptions = [] { return ChildProcess::Options{}; };
        const SourceClips unit(context, [](const QStringList&) { return MediaAxis(); });
        const auto out = CoroTest::await(unit.assignSourceClips(storyAt({1}), {a}));
        QVERIFY(out);
        QCOMPARE(clips(*out), QStringList{"source"});
        QVERIFY(lines.isEmpty());
    }

    void nothingMeasurableChangesNothing()
    {
        LocalPipeline pipeline;
        const auto out = CoroTest::await(pipeline.sourceClips().assignSourceClips(storyAt({1}), {QStringLiteral("/nowhere/x.wav")}));
        QVERIFY(out);
        QCOMPARE(clips(*out), QStringList{"source"});
        QVERIFY(pipeline.logs().isEmpty());
    }
};

ORELO_TEST_MAIN(TestSourceClips)
#include "tst_sourceclips.moc"
