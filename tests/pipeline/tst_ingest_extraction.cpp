// Extraction onto one axis, on media made by ffmpeg: mixed media joined in order, the decodes
// begun with the probes, the stream that holds the talk, and the extraction's failures and ends.

#include "IngestFixture.h"

#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "models/FileIdentity.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/WavFiles.h"
#include "platform/Paths.h"
#include "platform/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <optional>

#include <sys/time.h>

namespace {

double rms(const QList<qint16>& samples, qsizetype from, qsizetype to)
{
    double sum = 0;
    for (qsizetype i = from; i < to; ++i)
        sum += double(samples.at(i)) * samples.at(i);
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// A run the test ends itself, keeping every child the run starts.
struct EndableRun {
    bool ended = false;
    QList<QPointer<QProcess>> children;

    MediaIngest::Session session()
    {
        MediaIngest::Session session = MediaIngest::detached();
        session.stale = [this] { return ended; };
        session.childOptions = [this] {
            ChildProcess::Options options;
            options.onStarted = [this](QProcess* process) { children.append(process); };
            return options;
        };
        return session;
    }
    void end()
    {
        ended = true;
        for (const QPointer<QProcess>& child : std::as_const(children)) {
            if (child)
                child->kill();
        }
    }
};

} // namespace

class TestIngestExtraction : public IngestFixture {
    Q_OBJECT

private slots:
    void mixedMediaJoinInListOrder()
    {
        const QStringList media = {path("one.wav"), path("two.mov"), path("three.mp3")};
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        QCOMPARE(**extracted, MediaIngest::extractedAudioPath());

        const auto probe = MediaIngest::parseProbeOutput(**extracted, [&] {
            QProcess p;
            p.start(QStringLiteral("ffprobe"), {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", **extracted});
            p.waitForFinished();
            return QString::fromUtf8(p.readAllStandardOutput());
        }());
        QVERIFY(probe);
        QCOMPARE(probe->sampleRate, std::optional<qint64>(16000));
        QCOMPARE(probe->channels, std::optional<qint64>(1));
        QCOMPARE(probe->codec, std::optional<QString>(QStringLiteral("pcm_s16le")));

        // The layout names every file in list order with the length decoded from it.
        const auto axis = MediaIngest::extractedAxis();
        QVERIFY(axis);
        QCOMPARE(axis->paths(), media);
        QCOMPARE(axis->files().first().start, 0.0);
        QList<qint16> each; // every file's plain extraction, one after another
        for (qsizetype i = 0; i < media.size(); ++i) {
            QTemporaryDir single;
            const QString alone = single.filePath(QStringLiteral("alone.wav"));
            QVERIFY(MediaFixtures::ffmpeg({"-i", media.at(i), "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", alone}));
            QCOMPARE(axis->files().at(i).duration(), wavSamples(alone).size() / 16000.0);
            each << wavSamples(alone);
            if (i > 0)
                QCOMPARE(axis->files().at(i).start, axis->files().at(i - 1).end);
        }
        const QList<qint16> samples = wavSamples(**extracted);
        QCOMPARE(axis->duration(), samples.size() / 16000.0);
        QVERIFY(samples == each);
        QFile joined(**extracted);
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QCOMPARE(joined.read(44), WavFiles::header(quint32(samples.size() * 2)));
        QCOMPARE(joined.size(), 44 + samples.size() * 2);

        // Tone, silence, tone: each file's audio sits in its own span.
        const auto span = [&](int i) {
            const AxisFile& f = axis->files().at(i);
            return rms(samples, qsizetype(f.start * 16000) + 800, qsizetype(f.end * 16000) - 800);
        };
        QVERIFY2(span(0) > 1000, qPrintable(QString::number(span(0))));
        QVERIFY2(span(1) < 10, qPrintable(QString::number(span(1))));
        QVERIFY2(span(2) > 1000, qPrintable(QString::number(span(2))));

        // Nothing of the work is left beside the result.
        const QStringList left = QDir(Paths::cacheDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(QLatin1String("extract-")), qPrintable(name));
    }

    // The files start decoding as their probes come back, on a machine that has never made a
    // cache folder too, and the extraction takes those decodes over instead of starting its own.
    // The one decode of each file also yields its loudness samples and the first file's channel
    // readings: the loudness stage starts nothing.
    void decodesBeginWithTheProbes()
    {
        QVERIFY(QDir(Paths::cacheDir()).removeRecursively());
        QVERIFY(!QFileInfo::exists(Paths::cacheDir()));
        // Every ffmpeg and ffprobe run is recorded by a stand-in that hands over to the real one.
        const QStringList real = {Tools::ffmpeg(), Tools::ffprobe()};
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        for (const QString& tool : real)
            QVERIFY(tools.add(QFileInfo(tool).fileName(),
                              QStringLiteral("#!/bin/sh\necho %1 >> '%2'\nexec '%3' \"$@\"\n").arg(QFileInfo(tool).fileName(), runs, tool)));
        const auto started = [&runs](const QString& tool) {
            QFile f(runs);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')).count(tool) : 0;
        };
        const QStringList media = {path("one.wav"), path("three.mp3")}; // a two-channel file first
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(media));
        QTRY_COMPARE(started(QStringLiteral("ffmpeg")), media.size());
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        QCOMPARE(started(QStringLiteral("ffmpeg")), media.size());
        QCOMPARE(started(QStringLiteral("ffprobe")), media.size());
        QCOMPARE(MediaIngest::extractedAxis()->paths(), media);

        pipeline.setLastMediaPaths(media);
        const auto energy = CoroTest::await(pipeline.lineEnergy({{0.2, 1.5}, {2.5, 3.5}}));
        QVERIFY(energy && *energy);
        QCOMPARE((*energy)->samples.size(), 2);
        for (const auto& samples : (*energy)->samples)
            QVERIFY(samples && samples->size() >= 1900); // 2 s at 1,000 a second
        QCOMPARE(started(QStringLiteral("ffmpeg")), media.size());
        QCOMPARE(started(QStringLiteral("ffprobe")), media.size());
    }

    // The decodes begun with the probes take turns, one a processor: a file whose probe comes back
    // while every processor has a decode waits for one to end, and each file is still decoded once.
    void earlyDecodesTakeTurns()
    {
        const int width = Workers::processors();
        QTemporaryDir dir;
        QStringList media;
        for (int i = 0; i < width + 2; ++i) {
            const auto made = MediaFixtures::tone(dir.path(), 1, -12, QStringLiteral("take%1.wav").arg(i));
            QVERIFY2(made, qPrintable(made.error));
            media.append(made.path);
        }
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        const QString gate = tools.marker(QStringLiteral("open"));
        // Each decode writes down its start and its end; none goes on before the gate opens.
        QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\necho start >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\n"
                                         "'%3' \"$@\"\nrc=$?\necho end >> '%1'\nexit $rc\n")
                              .arg(runs, gate, real)));
        const auto lines = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(media));
        QTRY_VERIFY(lines().size() >= width);
        TestFiles::write(gate, {});
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        qsizetype running = 0;
        qsizetype most = 0;
        for (const QString& line : lines()) {
            running += line == QLatin1String("start") ? 1 : -1;
            most = std::max(most, running);
        }
        QCOMPARE(most, qsizetype(width));
        QCOMPARE(lines().count(QStringLiteral("start")), media.size());
    }

    // A file probed before and unchanged since is taken from the probe cache: a second run of the
    // same files starts no ffprobe and logs what the first did. A file rewritten since, or one
    // whose entry an older version wrote without its streams, is probed again.
    void probesComeFromTheCache()
    {
        QTemporaryDir dir;
        const QStringList media = {dir.filePath(QStringLiteral("take.wav")), dir.filePath(QStringLiteral("voice.mp3"))};
        QVERIFY(QFile::copy(path("one.wav"), media.at(0)));
        QVERIFY(QFile::copy(path("three.mp3"), media.at(1)));
        const QString real = Tools::ffprobe();
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        QVERIFY(tools.add(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
        const auto probed = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
        const auto probeAll = [&media](LocalPipeline& pipeline) {
            const RunGuard guard = pipeline.beginRun();
            CoroTest::await(pipeline.probeAllMedia(media));
            return lineTexts(pipeline);
        };

        LocalPipeline first;
        const QStringList lines = probeAll(first);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(probed().size(), 2);
        LocalPipeline second;
        QCOMPARE(probeAll(second), lines);
        QCOMPARE(probed().size(), 2);
        QCOMPARE(second.probeResults().value(media.at(1)).duration, first.probeResults().value(media.at(1)).duration);
        // The run goes on from the cached probes as from its own: one decode of each file.
        const auto extracted = CoroTest::await(second.extractAudio(media));
        QVERIFY(extracted && *extracted);
        QCOMPARE(MediaIngest::extractedAxis()->paths(), media);

        // Another recording under the same name.
        QVERIFY(QFile::remove(media.at(1)));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=3", "-ac", "1",
                                       "-c:a", "libmp3lame", media.at(1)}));
        LocalPipeline third;
        QVERIFY(probeAll(third).contains(QStringLiteral("  voice.mp3: 0:03, TC: none, 44100Hz")));
        QCOMPARE(probed().size(), 3);
        QVERIFY(probed().last().endsWith(media.at(1)));

        // An entry without the streams' channels, as an older version kept it.
        QJsonObject root = QJsonDocument::fromJson(TestFiles::read(MediaIngest::probeCachePath())).object();
        QJsonObject entry = root.value(media.at(0)).toObject();
        QVERIFY(entry.contains(QStringLiteral("audioStreams")));
        entry.remove(QStringLiteral("audioStreams"));
        root.insert(media.at(0), entry);
        TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        LocalPipeline fourth;
        probeAll(fourth);
        QCOMPARE(probed().size(), 4);
        QVERIFY(probed().last().endsWith(media.at(0)));
    }

    void singleFileAndFailures()
    {
        LocalPipeline pipeline;
        auto one = CoroTest::await(pipeline.extractAudio({path("a.wav")}));
        QVERIFY(one && *one);
        QCOMPARE(MediaIngest::extractedAxis()->files().size(), 1);
        QCOMPARE(MediaIngest::extractedAxis()->duration(), 65.0);

        // A failed extraction leaves no layout that would describe the old audio.
        auto broken = CoroTest::await(pipeline.extractAudio({path("a.wav"), path("broken.wav")}));
        QVERIFY(broken && !*broken);
        QVERIFY(!MediaIngest::extractedAxis());
        auto empty = CoroTest::await(pipeline.extractAudio({}));
        QVERIFY(empty && !*empty);
    }

    // A failed ffprobe or ffmpeg says why after the stage's own line: its last error line,
    // without the file argument it starts with.
    void probeReasons_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fakeProbe"); // a stand-in ffprobe, or "" for the real one
        QTest::addColumn<QString>("line");
        QTest::addRow("not media") << "broken.wav" << ""
                                   << "  ⚠ Failed to probe broken.wav: Invalid data found when processing input";
        QTest::addRow("missing") << "gone.wav" << "" << "  ⚠ Failed to probe gone.wav: No such file or directory";
        QTest::addRow("readable") << "badtag.wav" << "" << "  badtag.wav: 0:02, TC: none, 44100Hz";
        QTest::addRow("no answer") << "a.wav" << "#!/bin/sh\necho 'not json'\necho first >&2\necho 'last words' >&2\nexit 1\n"
                                   << "  ⚠ Failed to probe a.wav: last words";
        QTest::addRow("silent failure") << "a.wav" << "#!/bin/sh\nexit 3\n" << "  ⚠ Failed to probe a.wav: exit status 3";
        // An answer with streams from an ffprobe that ended in error is no probe either.
        QTest::addRow("answer and error") << "a.wav"
                                          << "#!/bin/sh\necho '{\"format\":{\"duration\":\"5\"},\"streams\":[{\"codec_type\":\"audio\"}]}'\n"
                                             "echo 'Input/output error' >&2\nexit 1\n"
                                          << "  ⚠ Failed to probe a.wav: Input/output error";
        QTest::addRow("no stream of sound or picture")
            << "a.wav" << "#!/bin/sh\necho '{\"format\":{\"duration\":\"5\"},\"streams\":[{\"codec_type\":\"data\"}]}'\n"
            << "  ⚠ Failed to probe a.wav: no audio or video stream";
    }
    void probeReasons()
    {
        QFETCH(QString, file);
        QFETCH(QString, fakeProbe);
        QFETCH(QString, line);
        std::optional<StandInPrograms> fake;
        if (!fakeProbe.isEmpty())
            fake.emplace(QStringLiteral("ffprobe"), fakeProbe);
        // A file probed before and unchanged is taken from the cache: these are probed afresh.
        QFile::remove(MediaIngest::probeCachePath());
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path(file)}));
        QCOMPARE(pipeline.logs().at(1).text, line);
    }

    void extractionReasons_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("probeFirst");
        QTest::addColumn<QString>("failure");
        QTest::addRow("unknown codec") << QStringList{"one.wav", "badtag.wav"} << false
                                       << "badtag.wav: Decoder (codec none) not found for input stream #0:0";
        // A probe that read nothing of a file does not make it a silent one to skip.
        QTest::addRow("not media, probed") << QStringList{"one.wav", "broken.wav"} << true
                                           << "broken.wav: Invalid data found when processing input";
        // Decoded side by side, the first failing file in list order is the one reported.
        QTest::addRow("two failures") << QStringList{"broken.wav", "badtag.wav"} << false
                                      << "broken.wav: Invalid data found when processing input";
        QTest::addRow("nothing to extract") << QStringList{} << false << "";
    }
    void extractionReasons()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, probeFirst);
        QFETCH(QString, failure);
        QStringList paths;
        for (const QString& file : files)
            paths.append(path(file));
        LocalPipeline pipeline;
        if (probeFirst) {
            CoroTest::await(pipeline.probeAllMedia(paths));
            pipeline.reset();
        }
        const auto extracted = CoroTest::await(pipeline.extractAudio(paths));
        QVERIFY(extracted && !*extracted);
        QCOMPARE(extracted->reason(), failure);
        QVERIFY(lineTexts(pipeline).isEmpty());

        // A later extraction that works gives no reason.
        const auto works = CoroTest::await(pipeline.extractAudio({path("one.wav")}));
        QVERIFY(works && *works);
        QCOMPARE(works->reason(), QString());
    }

    // The unit on its own, with a session of its own making: a run that ends while its files
    // decode returns nothing and writes no layout.
    void ingestOnItsOwn()
    {
        MediaIngest ingest;
        const QStringList media = {path("three.mp3"), path("one.wav")};
        const auto audio = CoroTest::await(ingest.extract(media, {}, std::nullopt, MediaIngest::detached()));
        QVERIFY(audio && *audio);
        QCOMPARE(MediaIngest::extractedAxis()->paths(), media);

        EndableRun run;
        auto task = ingest.extract(media, {}, std::nullopt, run.session());
        QTRY_VERIFY(!run.children.isEmpty());
        run.end();
        const auto stopped = CoroTest::await(std::move(task));
        QVERIFY(stopped && !*stopped);
        QVERIFY(!MediaIngest::extractedAxis());
        QCOMPARE(ingest.failure(), QString());
    }

    // A run that ends while a file decodes with its loudness samples stepped down as it goes
    // leaves no thread behind following the file it was writing.
    void runEndedWhileTheSamplesAreFollowed()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ZOOM0008.WAV"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=120:seed=4",
                                       "-c:a", "pcm_s16le", file}));
        MediaIngest ingest;
        const auto probe = CoroTest::await(MediaIngest::probe(file, {}));
        QVERIFY(probe && probe->result);
        ingest.rememberProbe(file, *probe);
        const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        const qsizetype before = threads();

        EndableRun run;
        auto task = ingest.extract({file}, {{file, *probe->result}}, std::nullopt, run.session());
        QTRY_VERIFY(!run.children.isEmpty());
        QVERIFY(threads() > before); // the follower
        run.end();
        const auto stopped = CoroTest::await(std::move(task));
        QVERIFY(stopped && !*stopped);
        QTRY_COMPARE(threads(), before);
    }

    // A run that ends while a long file's pieces decode returns nothing, and leaves neither a
    // layout nor a piece behind.
    void runEndedWhileThePiecesDecode()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("C0002.MOV"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=45:seed=9",
                                       "-c:a", "pcm_s16le", file})); // one channel: no louder one to find
        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);
        MediaIngest ingest;
        const auto probe = CoroTest::await(MediaIngest::probe(file, {}));
        QVERIFY(probe && probe->result);
        ingest.rememberProbe(file, *probe);

        EndableRun run;
        auto task = ingest.extract({file}, {{file, *probe->result}}, std::nullopt, run.session());
        QTRY_COMPARE(run.children.size(), 3);
        run.end();
        const auto stopped = CoroTest::await(std::move(task));
        QVERIFY(stopped && !*stopped);
        QVERIFY(!MediaIngest::extractedAxis());
        const QStringList left = QDir(Paths::cacheDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(QLatin1String("extract-")), qPrintable(name));
    }

    void fileWithoutAudioContributesNothing()
    {
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("one.wav"), path("silent.mp4")}));
        pipeline.reset();
        auto extracted = CoroTest::await(pipeline.extractAudio({path("silent.mp4"), path("one.wav")}));
        QVERIFY(extracted && *extracted);
        QCOMPARE(lineTexts(pipeline), QStringList{QStringLiteral("  ⚠ No audio stream in silent.mp4 — skipped")});
        const MediaAxis axis = *MediaIngest::extractedAxis();
        QCOMPARE(axis.files().at(0).duration(), 0.0);
        QCOMPARE(axis.files().at(1).start, 0.0);
        QCOMPARE(axis.locate(0.5)->path, path("one.wav"));
    }

    // A camera's talk is heard from whichever sound stream holds it, and the page says which when
    // it is not the first; a file whose sound is silent throughout is named. A later run of the
    // same file, its probe taken from the cache, hears the same stream.
    void theTalkIsHeardFromTheStreamThatHoldsIt_data()
    {
        const QString silence = QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono");
        const QString voice = QStringLiteral("sine=frequency=300:sample_rate=48000");
        const QString silent = QStringLiteral("  ⚠ C0001.MOV: its sound is silent throughout — nothing in it can be heard");
        QTest::addColumn<QStringList>("sounds"); // one stream each, in the file's order
        QTest::addColumn<bool>("heard");          // the extracted audio holds the voice
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("second of two") << QStringList{silence, voice} << true
                                       << QStringList{"  C0001.MOV: stream 2 of 2 is louder: it is heard instead of the first"};
        QTest::addRow("third of three") << QStringList{silence, silence, voice} << true
                                        << QStringList{"  C0001.MOV: stream 3 of 3 is louder: it is heard instead of the first"};
        QTest::addRow("first of two") << QStringList{voice, silence} << true << QStringList{};
        QTest::addRow("two silent") << QStringList{silence, silence} << false << QStringList{silent};
        QTest::addRow("one silent") << QStringList{silence} << false << QStringList{silent};
    }
    void theTalkIsHeardFromTheStreamThatHoldsIt()
    {
        QFETCH(QStringList, sounds);
        QFETCH(bool, heard);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(dir.path(), 4, sounds);
        QVERIFY2(camera, qPrintable(camera.error));
        const QString file = camera.path;
        for (const char* run : {"probed", "from the probe cache"}) {
            LocalPipeline pipeline;
            const RunGuard guard = pipeline.beginRun();
            CoroTest::await(pipeline.probeAllMedia({file}));
            pipeline.reset();
            const auto extracted = CoroTest::await(pipeline.extractAudio({file}));
            QVERIFY2(extracted && *extracted, run);
            QCOMPARE(lineTexts(pipeline), lines);
            const QList<qint16> samples = wavSamples(**extracted);
            QCOMPARE(samples.size(), 4 * 16000);
            QVERIFY2((rms(samples, 0, samples.size()) > 1000) == heard, run);
        }
    }

    // What an older version kept of a file was heard from whichever sound stream ffmpeg took by
    // itself: of a camera whose talk is on its second stream, the silence of its first. Its
    // transcript (this program's or the earlier tool's), its extracted audio and the louder
    // channel read of it are not taken again; what today's run keeps of it is, and so is what was
    // kept of a file with one sound stream.
    void whatWasKeptOfAnotherSoundIsNotTaken_data()
    {
        QTest::addColumn<QStringList>("sounds");
        QTest::addColumn<bool>("taken"); // what the older version kept
        const QString silence = QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono");
        const QString voice = QStringLiteral("sine=frequency=300:sample_rate=48000");
        QTest::addRow("talk on the second of two") << QStringList{silence, voice} << false;
        QTest::addRow("one sound stream") << QStringList{voice} << true;
    }
    void whatWasKeptOfAnotherSoundIsNotTaken()
    {
        QFETCH(QStringList, sounds);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(dir.path(), 4, sounds);
        QVERIFY2(camera, qPrintable(camera.error));
        const QStringList media{camera.path};
        const auto forget = qScopeGuard([] { QDir(Paths::home() + QStringLiteral("/.tarvex")).removeRecursively(); });
        LocalPipeline pipeline;
        {
            const RunGuard guard = pipeline.beginRun();
            CoroTest::await(pipeline.probeAllMedia(media));
        }
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        const MediaAxis axis = *MediaIngest::extractedAxis();
        TranscriptResult said;
        said.language = QStringLiteral("en");
        said.segments = {TranscriptSegment{0, 1, QStringLiteral("hello"), QStringLiteral("en")}};

        // Today's transcript entry, and the older version's (no stream named).
        QVERIFY(ProjectStore::saveTranscriptCache(said, media, axis, {}, pipeline.heardStreams()));
        QVERIFY(ProjectStore::loadCachedTranscript(media, {}));
        QVERIFY(ProjectStore::saveTranscriptCache(said, media, axis));
        QCOMPARE(ProjectStore::loadCachedTranscript(media, {}).has_value(), taken);
        QCOMPARE(ProjectStore::cachedMediaOrder(media).has_value(), taken);
        QCOMPARE(ProjectStore::loadCachedAxis(media).has_value(), taken);
        QCOMPARE(ProjectStore::findCoveringTranscript(media).has_value(), taken);

        // The earlier tool's, naming the file by path, size and time.
        const QJsonObject stamp = ProjectStore::mediaStamps(media).at(0).toObject();
        const QJsonObject chunk{
            {QStringLiteral("segments"), QJsonArray{QJsonObject{{QStringLiteral("start"), 0}, {QStringLiteral("end"), 1},
                                                                {QStringLiteral("text"), QStringLiteral("hi")}}}},
            {QStringLiteral("media"), QJsonArray{QJsonObject{{QStringLiteral("path"), stamp.value(QStringLiteral("path"))},
                                                             {QStringLiteral("size"), stamp.value(QStringLiteral("size"))},
                                                             {QStringLiteral("modified"), stamp.value(QStringLiteral("modified"))}}}}};
        TestFiles::write(Paths::home() + QStringLiteral("/.tarvex/p/chunks/chunk.json"), QJsonDocument(chunk).toJson());
        QCOMPARE(ProjectStore::loadLegacyCache(media, {}).has_value(), taken);

        // The extracted audio's layout as the older version wrote it: the word pass cuts no
        // moment from audio of the other sound.
        QJsonObject layout = QJsonDocument::fromJson(TestFiles::read(MediaIngest::extractedLayoutPath())).object();
        QVERIFY(layout.contains(QStringLiteral("soundStreams")));
        layout.remove(QStringLiteral("soundStreams"));
        TestFiles::write(MediaIngest::extractedLayoutPath(), QJsonDocument(layout).toJson());
        QCOMPARE(MediaIngest::extractedAxis().has_value(), taken);

        // The probe cache's entry as the older version kept it: the streams not counted, and a
        // louder channel read of the stream ffmpeg took. Probed again, it keeps that channel only
        // of a file with one sound stream.
        QJsonObject root = QJsonDocument::fromJson(TestFiles::read(MediaIngest::probeCachePath())).object();
        QJsonObject entry = root.value(camera.path).toObject();
        QJsonObject streams = entry.value(QStringLiteral("audioStreams")).toObject();
        QVERIFY(streams.contains(QStringLiteral("soundLengths")));
        streams.remove(QStringLiteral("soundLengths"));
        streams.insert(QStringLiteral("louderChannel"), QStringLiteral("left"));
        entry.insert(QStringLiteral("audioStreams"), streams);
        root.insert(camera.path, entry);
        TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        LocalPipeline later;
        {
            const RunGuard guard = later.beginRun();
            CoroTest::await(later.probeAllMedia(media));
        }
        const auto kept = CoroTest::await(MediaIngest::loadCachedProbes(media));
        QVERIFY(kept && kept->contains(camera.path));
        QCOMPARE(kept->value(camera.path).streams.louderChannel.has_value(), taken);
    }

    // Streams whose levels could not be read choose nothing: the first is heard (it is not
    // silent), but it is kept as the one heard neither with the transcript nor with the probe, so a
    // later run reads them again.
    void aStreamChoiceThatCouldNotBeReadIsNotKept()
    {
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(
            dir.path(), 4,
            {QStringLiteral("sine=frequency=300:sample_rate=48000,volume=-30dB"), QStringLiteral("sine=frequency=300:sample_rate=48000")});
        QVERIFY2(camera, qPrintable(camera.error));
        const QStringList media{camera.path};
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\ncase \"$*\" in *volumedetect*) exit 1;; esac\nexec '%1' \"$@\"\n").arg(real)));
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(media));
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        QVERIFY(!pipeline.heardStreams().contains(camera.path));
        TranscriptResult said;
        said.language = QStringLiteral("en");
        QVERIFY(ProjectStore::saveTranscriptCache(said, media, pipeline.heardLayout(), {}, pipeline.heardStreams()));
        QVERIFY(!ProjectStore::loadCachedTranscript(media, {}));
        const auto cached = CoroTest::await(MediaIngest::loadCachedProbes(media));
        QVERIFY(cached && cached->contains(camera.path));
        QVERIFY(!cached->value(camera.path).streams.talkStream);
    }

    // A stream heard that is silent throughout (here the first, heard as its streams' levels could
    // not be read) does not make the file silent while another stream holds sound: that one is
    // heard, and the page says so.
    void aSilentStreamGivesWayToOneWithSound()
    {
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(
            dir.path(), 4,
            {QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono"), QStringLiteral("sine=frequency=300:sample_rate=48000")});
        QVERIFY2(camera, qPrintable(camera.error));
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\ncase \"$*\" in *volumedetect*) exit 1;; esac\nexec '%1' \"$@\"\n").arg(real)));
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia({camera.path}));
        pipeline.reset();
        const auto extracted = CoroTest::await(pipeline.extractAudio({camera.path}));
        QVERIFY(extracted && *extracted);
        QCOMPARE(lineTexts(pipeline), QStringList{"  C0001.MOV: stream 1 of 2 is silent throughout: stream 2 is heard instead"});
        const QList<qint16> samples = wavSamples(**extracted);
        QVERIFY(rms(samples, 0, samples.size()) > 1000);
        QCOMPARE(pipeline.heardLayout()->files().at(0).soundStream, std::optional<int>(1));
    }

    // A later run of a camera whose talk is on its second stream, its transcript taken from the
    // cache so that nothing is extracted, reads the loudness of its lines from that stream: the one
    // kept with its probe by the run that heard it, or found again when the cache has lost it.
    void aLaterRunReadsTheLoudnessOfTheTalksStream_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::addRow("kept with its probe") << true;
        QTest::addRow("found again") << false;
    }
    void aLaterRunReadsTheLoudnessOfTheTalksStream()
    {
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(
            dir.path(), 4,
            {QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono"), QStringLiteral("sine=frequency=300:sample_rate=48000")});
        QVERIFY2(camera, qPrintable(camera.error));
        const QStringList media{camera.path};
        {
            LocalPipeline first;
            const RunGuard guard = first.beginRun();
            CoroTest::await(first.probeAllMedia(media));
            const auto extracted = CoroTest::await(first.extractAudio(media));
            QVERIFY(extracted && *extracted);
        }
        const auto cached = CoroTest::await(MediaIngest::loadCachedProbes(media));
        QVERIFY(cached && cached->contains(camera.path));
        QCOMPARE(cached->value(camera.path).streams.talkStream, std::optional<int>(1));
        if (!kept) {
            QJsonObject root = QJsonDocument::fromJson(TestFiles::read(MediaIngest::probeCachePath())).object();
            QJsonObject entry = root.value(camera.path).toObject();
            QJsonObject streams = entry.value(QStringLiteral("audioStreams")).toObject();
            streams.remove(QStringLiteral("talkStream"));
            entry.insert(QStringLiteral("audioStreams"), streams);
            root.insert(camera.path, entry);
            TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        }
        LocalPipeline later;
        const RunGuard guard = later.beginRun();
        CoroTest::await(later.probeAllMedia(media));
        later.setLastMediaPaths(media);
        const auto energy = CoroTest::await(later.lineEnergy({{0.5, 3.5}}));
        QVERIFY(energy && *energy && (*energy)->failure.isEmpty());
        QVERIFY2((*energy)->levels.at(0) > -40, qPrintable(QString::number((*energy)->levels.at(0))));
    }

    // A copy that finishes once its probe has read part of it is heard as one file: the identity
    // the mine keeps has the length of the bytes it fingerprinted, and the probe cache keeps no
    // probe of the part under the stamp of the whole.
    void aCopyFinishedAfterItsProbeIsHeardWhole()
    {
        QTemporaryDir dir;
        const auto partial = MediaFixtures::tone(dir.path(), 2, -12, QStringLiteral("take.wav"));
        const auto whole = MediaFixtures::tone(dir.path(), 4, -12, QStringLiteral("whole.wav"));
        QVERIFY2(partial && whole, qPrintable(partial.error + whole.error));
        const QString real = Tools::ffprobe();
        StandInPrograms tools;
        // The copy ends as the first probe ends.
        QVERIFY(tools.add(QStringLiteral("ffprobe"),
                          QStringLiteral("#!/bin/sh\n'%1' \"$@\"\nrc=$?\n"
                                         "if [ ! -e '%2' ]; then cat '%3' > '%4'; touch '%2'; fi\nexit $rc\n")
                              .arg(real, tools.marker(QStringLiteral("copied")), whole.path, partial.path)));
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia({partial.path}));
        QVERIFY(QFileInfo::exists(tools.marker(QStringLiteral("copied"))));
        const auto extracted = CoroTest::await(pipeline.extractAudio({partial.path}));
        QVERIFY(extracted && *extracted);
        const FileIdentity* kept = identityOf(pipeline.heardFiles(), partial.path);
        QVERIFY(kept);
        QCOMPARE(kept->fingerprint, contentFingerprint(whole.path));
        QCOMPARE(kept->duration, 4.0);
        QCOMPARE(pipeline.probeResults().value(partial.path).duration, 4.0);
        QCOMPARE(MediaIngest::extractedAxis()->duration(), 4.0);
        const QMap<QString, ProbeResult> cached = MediaIngest::readProbeCache(QStringList{partial.path});
        QVERIFY(!cached.contains(partial.path) || cached.value(partial.path).duration == 4.0);
    }

    // What ffmpeg wrote is checked before it is used: sound shorter than the probe says (a file
    // cut short that ffmpeg decodes as far as it goes) fails the step with its cause.
    void soundShorterThanItsProbeFails()
    {
        QTemporaryDir dir;
        const QString whole = dir.filePath(QStringLiteral("whole.mov"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                       "sine=frequency=300:sample_rate=48000", "-t", "8", "-c:v", "mpeg4", "-c:a", "aac",
                                       "-movflags", "+faststart", whole}));
        const QString cut = dir.filePath(QStringLiteral("C0003.MOV"));
        const QByteArray bytes = TestFiles::read(whole);
        TestFiles::write(cut, bytes.left(bytes.size() / 2));
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({cut}));
        QCOMPARE(pipeline.probeResults().value(cut).duration, 8.0);
        const auto extracted = CoroTest::await(pipeline.extractAudio({cut}));
        QVERIFY(extracted && !*extracted);
        QVERIFY2(extracted->reason().startsWith(QStringLiteral("C0003.MOV: its sound decoded to "))
                     && extracted->reason().endsWith(
                         QStringLiteral(" s of the 8.0 s its probe gives (is it damaged, or still being copied?)")),
                 qPrintable(extracted->reason()));
        QVERIFY(!MediaIngest::extractedAxis());
    }

    // A cache folder that cannot be made fails the step with the system's cause.
    void aCacheFolderThatCannotBeMadeSaysWhy()
    {
        const QString cache = Paths::cacheDir();
        QVERIFY(QDir(cache).removeRecursively());
        TestFiles::write(cache, "a file where the cache folder goes");
        const auto restore = qScopeGuard([&cache] {
            QFile::remove(cache);
            QDir().mkpath(cache);
        });
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio({path("one.wav")}));
        QVERIFY(extracted && !*extracted);
        QCOMPARE(extracted->reason(), QStringLiteral("the cache folder ") + cache
                                          + QStringLiteral(" could not be made: Not a directory"));
    }

    // The work folders of runs killed before they ended are removed once empty; one that still
    // holds something, or that this process made, is left alone.
    void emptyWorkOfKilledRunsIsRemoved()
    {
        const QString cache = Paths::cacheDir();
        const QString killed = cache + QStringLiteral("/extract-Killed");
        const QString holding = cache + QStringLiteral("/extract-Holds");
        const QString ours = cache + QStringLiteral("/extract-Ours");
        QVERIFY(QDir().mkpath(killed) && QDir().mkpath(ours));
        TestFiles::write(holding + QStringLiteral("/part.wav"), "part");
        const auto cleanUp = qScopeGuard([&] {
            for (const QString& folder : {killed, holding, ours})
                QDir(folder).removeRecursively();
        });
        // Left an hour before this process started.
        const timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        for (const QString& folder : {killed, holding})
            QCOMPARE(::utimes(QFile::encodeName(folder).constData(), hourAgo), 0);
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio({path("one.wav")}));
        QVERIFY(extracted && *extracted);
        QCOMPARE(QDir(cache).entryList({QStringLiteral("extract-*")}, QDir::Dirs, QDir::Name),
                 (QStringList{QStringLiteral("extract-Holds"), QStringLiteral("extract-Ours")}));
    }

    // A disk that fills as the files' audio is joined fails the step with the system's cause.
    void aFullDiskFailsTheJoinWithItsCause()
    {
        QTemporaryDir dir;
        const auto first = MediaFixtures::tone(dir.path(), 1, -12, QStringLiteral("first.wav"));
        const auto second = MediaFixtures::tone(dir.path(), 1, -12, QStringLiteral("second.wav"));
        QVERIFY2(first && second, qPrintable(first.error + second.error));
        LocalPipeline pipeline;
        std::optional<Failable<QString>> extracted;
        {
            // Room for each file's 32 KB of audio, not for both joined.
            const FileSizeLimit full(48 * 1024);
            auto made = CoroTest::await(pipeline.extractAudio({first.path, second.path}));
            QVERIFY(made);
            extracted.emplace(std::move(*made));
        }
        QVERIFY(!*extracted);
        QCOMPARE(extracted->reason(), QStringLiteral("the extracted audio could not be written: File too large"));
        QVERIFY(!MediaIngest::extractedAxis());
        QVERIFY(!QFileInfo::exists(MediaIngest::extractedAudioPath()));
    }
};

ORELO_TEST_MAIN(TestIngestExtraction)
#include "tst_ingest_extraction.moc"
