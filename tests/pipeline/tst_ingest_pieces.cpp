// Long files decoded in pieces side by side, on media made by ffmpeg: where the pieces meet, how
// they join, the louder channel read from them and the idle processors they take.

#include "IngestFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/DecodeSegments.h"
#include "pipeline/Loudness.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/WavFiles.h"
#include "platform/Paths.h"
#include "platform/Workers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The samples of `file` decoded whole by ffmpeg on its own, as the extraction asks for them.
QList<qint16> wholeDecode(const QString& file)
{
    const QString whole = file + QStringLiteral(".whole.wav");
    if (!MediaFixtures::ffmpeg({"-i", file, "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", "-fflags", "+bitexact", whole}))
        return {};
    return wavSamples(whole);
}

// `file` probed, then extracted by `ingest` on its own, as a run does after its probes.
void probeAndExtract(MediaIngest& ingest, const QString& file, QString* extracted)
{
    const auto probe = CoroTest::await(MediaIngest::probe(file, {}));
    QVERIFY(probe && probe->result);
    ingest.rememberProbe(file, *probe);
    const auto audio = CoroTest::await(ingest.extract({file}, {{file, *probe->result}}, std::nullopt, MediaIngest::detached()));
    QVERIFY(audio && *audio);
    *extracted = **audio;
}

} // namespace

class TestIngestPieces : public IngestFixture {
    Q_OBJECT

private slots:
    // Where a file's pieces meet: whole seconds, none shorter than asked, no more than the
    // processors allow; a file too short for two pieces is decoded whole.
    void piecePlans_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<qint64>>("seams");
        QTest::addRow("half an hour, two at once") << 1800.0 << 2 << QList<qint64>{0, 900};
        QTest::addRow("half an hour, four at once") << 1800.0 << 4 << QList<qint64>{0, 450, 900, 1350};
        QTest::addRow("an odd length") << 3700.5 << 3 << QList<qint64>{0, 1233, 2467};
        QTest::addRow("long enough for two only") << 899.0 << 8 << QList<qint64>{0, 449};
        QTest::addRow("too short for two") << 599.9 << 8 << QList<qint64>{};
        QTest::addRow("one at a time") << 3600.0 << 1 << QList<qint64>{};
        QTest::addRow("length unknown") << 0.0 << 8 << QList<qint64>{};
        QTest::addRow("length unreadable") << std::nan("") << 8 << QList<qint64>{};
    }
    void piecePlans()
    {
        QFETCH(double, duration);
        QFETCH(int, width);
        QFETCH(QList<qint64>, seams);
        const QList<DecodeSegments::Piece> pieces = DecodeSegments::plan(duration, width, 300);
        QList<qint64> got;
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const DecodeSegments::Piece& piece = pieces.at(k);
            got.append(piece.seam);
            // Each begins a second before its seam and runs a second past the next one.
            QCOMPARE(piece.from, k == 0 ? 0 : piece.seam - 1);
            QCOMPARE(piece.until, k + 1 < pieces.size() ? std::optional<qint64>(pieces.at(k + 1).seam + 1) : std::nullopt);
        }
        QCOMPARE(got, seams);
    }

    // The pieces are joined only when every seam holds: a piece that began a few samples off
    // where it was asked to, one that ended early, or a seam over silence makes no file.
    void piecesJoin_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("joins");
        QTest::addRow("pieces as asked") << "" << true;
        QTest::addRow("second piece begins 5 samples late") << "late" << false;
        QTest::addRow("second piece one sample short") << "short" << false;
        QTest::addRow("silence at the last seam") << "silence" << false;
    }
    void piecesJoin()
    {
        QFETCH(QString, fault);
        QFETCH(bool, joins);
        // 40 s of noise in three pieces: seams at 13 s and 26 s.
        QList<qint16> signal(40 * 16000);
        quint32 state = 12345;
        for (qint16& sample : signal) {
            state = state * 1664525u + 1013904223u;
            sample = qint16(int(state >> 16) - 32768);
        }
        if (fault == QLatin1String("silence"))
            std::fill(signal.begin() + 25 * 16000, signal.begin() + 27 * 16000, qint16(0));
        const QList<DecodeSegments::Piece> pieces = DecodeSegments::plan(40, 3, 12);
        QCOMPARE(pieces.size(), 3);
        QTemporaryDir dir;
        QStringList files;
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const DecodeSegments::Piece& piece = pieces.at(k);
            qsizetype from = piece.from * 16000;
            qsizetype to = piece.until ? *piece.until * 16000 : signal.size();
            if (k == 1 && fault == QLatin1String("late")) {
                from += 5;
                to += 5;
            }
            if (k == 1 && fault == QLatin1String("short"))
                --to;
            const QList<qint16> part = signal.mid(from, to - from);
            files << dir.filePath(QStringLiteral("piece%1").arg(k));
            if (k == 0) {
                QVERIFY(writeWav(files.last(), part));
            } else {
                QFile raw(files.last());
                QVERIFY(raw.open(QIODevice::WriteOnly));
                for (const qint16 sample : part) {
                    char bytes[2];
                    qToLittleEndian(sample, bytes);
                    raw.write(bytes, 2);
                }
            }
        }
        const QString output = dir.filePath(QStringLiteral("joined.wav"));
        QCOMPARE(DecodeSegments::join(pieces, files, output), joins);
        if (joins)
            QVERIFY(wavSamples(output) == signal);
    }

    // A long file decoded in pieces side by side gives the very samples of one whole decode; a
    // file whose seams cannot be trusted is decoded whole after all, and gives them too.
    void longFilesDecodeInPieces_data()
    {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("piecesHold");
        const QStringList noise = {"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:color=pink:duration=45:seed=7"};
        // ffmpeg's own AAC encoder fills some bands with noise that the decoder draws afresh, from
        // where the decode began; a camera's encoder does not.
        const QStringList aac = {"-c:a", "aac", "-aac_pns", "0"};
        const QStringList picture = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=45"};
        QTest::addRow("camera movie, AAC 48 kHz stereo with a timecode")
            << picture + noise + aac + QStringList{"-ac", "2", "-c:v", "mpeg4", "-timecode", "10:00:00:00"}
            << "C0001.MOV" << true;
        QTest::addRow("recorder BWF, 24-bit 48 kHz with a time of day")
            << noise + QStringList{"-ac", "2", "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=1728000000"}
            << "ZOOM0001.WAV" << true;
        QTest::addRow("AAC 44.1 kHz")
            << QStringList{"-f", "lavfi", "-i", "anoisesrc=sample_rate=44100:amplitude=0.2:color=brown:duration=45:seed=7"} + aac
            << "voice.m4a" << true;
        QTest::addRow("MP3 48 kHz") << noise + QStringList{"-c:a", "libmp3lame"} << "voice.mp3" << true;
        // A seek counts from the picture's start, the whole decode from the sound's first sample.
        QTest::addRow("sound that starts after the picture")
            << picture + QStringList{"-itsoffset", "0.3"} + noise + aac + QStringList{"-c:v", "mpeg4"}
            << "late.mov" << false;
        QTest::addRow("picture that outlasts its sound")
            << picture + QStringList{"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=20:seed=7", "-c:v", "mpeg4"}
                   + aac
            << "short sound.mov" << false;
        // Digital silence matches itself at every placement: its seams prove nothing.
        QTest::addRow("digital silence")
            << QStringList{"-f", "lavfi", "-i", "anullsrc=sample_rate=48000:channel_layout=stereo", "-t", "45", "-c:a", "pcm_s16le"}
            << "room tone.wav" << false;
    }
    void longFilesDecodeInPieces()
    {
        QFETCH(QStringList, make);
        QFETCH(QString, name);
        QFETCH(bool, piecesHold);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        const MediaFixtures::Made made = MediaFixtures::ffmpeg(make << file);
        QVERIFY2(made, qPrintable(made.error));
        const QList<qint16> whole = wholeDecode(file);
        QVERIFY(!whole.isEmpty());

        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);
        MediaIngest ingest;
        QString extracted;
        probeAndExtract(ingest, file, &extracted);
        if (QTest::currentTestFailed())
            return;
        const QList<qint16> samples = wavSamples(extracted);
        QCOMPARE(samples.size(), whole.size());
        QVERIFY(samples == whole);
        QCOMPARE(MediaIngest::extractedAxis()->duration(), samples.size() / 16000.0);

        int pieces = 0;
        int wholeDecodes = 0;
        for (const QString& line : ffmpeg.runs()) {
            if (!line.contains(QLatin1String("+bitexact")))
                continue;
            if (line.contains(QLatin1String("-ss ")) || line.contains(QLatin1String(" -t ")))
                ++pieces;
            else
                ++wholeDecodes;
        }
        QCOMPARE(pieces, 3);
        QCOMPARE(wholeDecodes, piecesHold ? 0 : 1);
    }

    // An interview whose left channel is the louder one: the choice is read from its own pieces,
    // never from a decode of its reading points of its own, and the loudness stage then reads
    // that channel's samples, the very samples of one whole read of it.
    void louderChannelInPieces()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("C0003.MOV"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:duration=45:seed=11",
                                       "-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.02:color=pink:duration=45:seed=12",
                                       "-filter_complex", "[0][1]join=inputs=2:channel_layout=stereo", "-c:a", "pcm_s16le", file}));
        const QList<qint16> whole = wholeDecode(file);
        QVERIFY(!whole.isEmpty());
        const auto levels = CoroTest::await(Loudness::decodeSamples(file, Loudness::leftChannel, Loudness::directRunner()));
        QVERIFY(levels && *levels && !(*levels)->empty());

        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);
        MediaIngest ingest;
        QString extracted;
        probeAndExtract(ingest, file, &extracted);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(wavSamples(extracted) == whole);
        // Three pieces and nothing else: no decode whole, none of the reading points alone.
        const QStringList decodes = ffmpeg.runs().filter(QStringLiteral("-i"));
        QCOMPARE(decodes.size(), 3);
        for (const QString& run : decodes)
            QVERIFY2(run.contains(QLatin1String("+bitexact")) && !run.contains(QLatin1String("volumedetect")), qPrintable(run));

        QStringList logged;
        MediaIngest::Session session = MediaIngest::detached();
        session.log = [&logged](const QString& text, LogKind) { logged.append(text); };
        const auto energy = CoroTest::await(ingest.lineEnergy(*MediaIngest::extractedAxis(), {{10, 12}, {30, 32}}, session));
        QVERIFY(energy && *energy);
        QVERIFY(logged.contains(QStringLiteral("  Primary channel: LEFT")));
        QVERIFY((*energy)->samples.at(0));
        QVERIFY(*(*energy)->samples.at(0) == **levels);
    }

    // Mined again, an interview whose louder channel the first run chose reads that channel's
    // samples in the one decode of each file: no ffmpeg of its own for them, the same samples.
    void aSecondRunKnowsTheLouderChannel()
    {
        QTemporaryDir dir;
        const QStringList media = {dir.filePath(QStringLiteral("C0004.MOV")), dir.filePath(QStringLiteral("C0005.MOV"))};
        for (const QString& file : media)
            QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:duration=20:seed=11",
                                           "-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.02:color=pink:duration=20:seed=12",
                                           "-filter_complex", "[0][1]join=inputs=2:channel_layout=stereo", "-c:a", "pcm_s16le", file}));
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        QVERIFY(tools.add(QStringLiteral("ffmpeg"), QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
        const auto decodes = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(); };
        LocalPipeline pipeline;
        QList<std::shared_ptr<const Loudness::Samples>> levels;
        for (const int run : {1, 2}) {
            const int before = int(decodes());
            const RunGuard guard = pipeline.beginRun();
            CoroTest::await(pipeline.probeAllMedia(media));
            const auto extracted = CoroTest::await(pipeline.extractAudio(media));
            QVERIFY(extracted && *extracted);
            pipeline.setLastMediaPaths(media);
            const auto energy = CoroTest::await(pipeline.lineEnergy({{1, 3}, {22, 24}}));
            QVERIFY(energy && *energy);
            QVERIFY(lineTexts(pipeline).contains(QStringLiteral("  Primary channel: LEFT")));
            // The first run reads the left channel of each file after its decode; the second knows it.
            QCOMPARE(int(decodes()) - before, run == 1 ? 4 : 2);
            if (run == 1) {
                levels = (*energy)->samples;
            } else {
                for (qsizetype i = 0; i < media.size(); ++i)
                    QVERIFY(*(*energy)->samples.at(i) == *levels.at(i));
            }
        }
    }

    // The loudness samples a run takes from its decodes, made while ffmpeg still writes the audio,
    // are bit for bit a step-down of each file's finished audio in the extraction: a camera file
    // of two even channels (no louder one) and a mono recorder file.
    void theSteppedSamplesAreThoseOfTheFinishedAudio()
    {
        QTemporaryDir dir;
        const QStringList media = {dir.filePath(QStringLiteral("C0007.MOV")), dir.filePath(QStringLiteral("ZOOM0007.WAV"))};
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:duration=90:seed=5",
                                       "-ac", "2", "-c:a", "aac", media.at(0)}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=44100:amplitude=0.2:color=brown:duration=70:seed=6",
                                       "-c:a", "pcm_s16le", media.at(1)}));
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(media));
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        pipeline.setLastMediaPaths(media);
        const auto energy = CoroTest::await(pipeline.lineEnergy({{1, 3}, {100, 102}}));
        QVERIFY(energy && *energy);
        QCOMPARE((*energy)->samples.size(), media.size());
        qint64 at = 0; // the file's first sample in the extraction
        for (qsizetype i = 0; i < media.size(); ++i) {
            const AxisFile placed = MediaIngest::extractedAxis()->files().at(i);
            const qint64 count = std::llround((placed.end - placed.start) * MediaIngest::sampleRate);
            const auto stepped = Loudness::stepDown(**extracted, 44 + 2 * at, count, 1);
            QVERIFY(stepped && (*energy)->samples.at(i));
            QVERIFY2(*(*energy)->samples.at(i) == *stepped, qPrintable(media.at(i)));
            at += count;
        }
    }

    // The louder channel chosen of a file holds for a later pipeline (a later start of the
    // program) while the file is unchanged: its decode carries no reading windows again. Rewritten
    // with the other channel louder, the file is read again and the other channel chosen.
    void theLouderChannelOutlivesThePipeline()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("C0006.MOV"));
        const QStringList media{file};
        const auto record = [&file, &dir](const char* louder) {
            const QString made = dir.filePath(QStringLiteral("made.mov"));
            const QString filter = QStringLiteral("[0][1]join=inputs=2:channel_layout=stereo,pan=stereo|c0=%1|c1=%2")
                                       .arg(QLatin1String(louder) == QLatin1String("left") ? "c0" : "c1",
                                            QLatin1String(louder) == QLatin1String("left") ? "c1" : "c0");
            return MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:duration=20:seed=11",
                                          "-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.02:color=pink:duration=20:seed=12",
                                          "-filter_complex", filter, "-c:a", "pcm_s16le", made})
                   && std::rename(QFile::encodeName(made).constData(), QFile::encodeName(file).constData()) == 0;
        };
        QVERIFY(record("left"));
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        QVERIFY(tools.add(QStringLiteral("ffmpeg"), QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
        const auto runsSoFar = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
        struct Case {
            const char* louder;   // of the file as the run finds it
            bool rewritten;       // before the run
            qsizetype windowRuns; // ffmpeg runs with reading windows
            const char* chosen;
        };
        const Case cases[] = {
            {"left", false, 1, "LEFT"},  // first read
            {"left", false, 0, "LEFT"},  // a new pipeline over the same file
            {"right", true, 1, "RIGHT"}, // the file was rewritten
            {"right", false, 0, "RIGHT"},
        };
        for (const Case& c : cases) {
            if (c.rewritten)
                QVERIFY(record(c.louder));
            const qsizetype before = runsSoFar().size();
            LocalPipeline pipeline; // each run in a pipeline of its own, as after a new start
            const RunGuard guard = pipeline.beginRun();
            CoroTest::await(pipeline.probeAllMedia(media));
            const auto extracted = CoroTest::await(pipeline.extractAudio(media));
            QVERIFY(extracted && *extracted);
            pipeline.setLastMediaPaths(media);
            const auto energy = CoroTest::await(pipeline.lineEnergy({{1, 3}, {12, 14}}));
            QVERIFY(energy && *energy);
            QVERIFY2(lineTexts(pipeline).contains(QStringLiteral("  Primary channel: ") + QLatin1String(c.chosen)),
                     qPrintable(lineTexts(pipeline).join(QLatin1Char('\n'))));
            const QStringList started = runsSoFar().mid(before);
            QCOMPARE(started.filter(QStringLiteral("atrim=")).size(), c.windowRuns);
            // One decode that also yields the loudness samples, nothing after it.
            QCOMPARE(started.size(), c.windowRuns > 0 ? 2 : 1);
        }
    }

    // The reading points as outputs of the file's own decode read what a decode of each point
    // alone reads, whole or in a piece that begins later.
    void readingsFromTheDecode_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addRow("whole decode") << qint64(0);
        QTest::addRow("piece from 20 s") << qint64(20);
    }
    void readingsFromTheDecode()
    {
        QFETCH(qint64, from);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("interview.m4a"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:duration=60:seed=3",
                                       "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=60", "-filter_complex",
                                       "[0][1]join=inputs=2:channel_layout=stereo", "-c:a", "aac", file}));
        // The points a decode that begins at `from` holds.
        QStringList starts;
        for (const QString& start : Loudness::readingStarts(60)) {
            if (start.toDouble() >= double(from))
                starts.append(start);
        }
        QVERIFY(starts.size() >= 2);
        QStringList arguments = {"-ss", QString::number(from), "-i", file, "-f", "null", "-"};
        for (qsizetype i = 0; i < starts.size(); ++i)
            arguments += Loudness::windowOutput(starts.at(i), from, dir.filePath(QStringLiteral("w%1.raw").arg(i)));
        QVERIFY(MediaFixtures::ffmpeg(arguments));
        const auto probe = CoroTest::await(ChildProcess::run(Tools::ffmpeg(), Loudness::volumeProbeArguments(file, starts)));
        QVERIFY(probe);
        Loudness::ChannelReadings alone = Loudness::readVolumes(QString::fromUtf8(probe->standardError), int(starts.size()));
        QCOMPARE(alone.left.size(), starts.size());
        Loudness::ChannelReadings read;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            QFile raw(dir.filePath(QStringLiteral("w%1.raw").arg(i)));
            QVERIFY(raw.open(QIODevice::ReadOnly));
            const auto volumes = Loudness::windowVolumes(raw.readAll());
            QVERIFY(volumes);
            read.left.append(volumes->first);
            read.right.append(volumes->second);
        }
        for (QList<double>* list : {&alone.left, &alone.right, &read.left, &read.right})
            std::sort(list->begin(), list->end());
        for (qsizetype i = 0; i < starts.size(); ++i) {
            QVERIFY2(std::abs(read.left.at(i) - alone.left.at(i)) <= 0.11, qPrintable(QString::number(read.left.at(i))));
            QVERIFY2(std::abs(read.right.at(i) - alone.right.at(i)) <= 0.11, qPrintable(QString::number(read.right.at(i))));
        }
        // The louder channel stands out by well over 5 dB in both.
        QCOMPARE(Loudness::choosePrimaryChannel(read.left, read.right), Loudness::choosePrimaryChannel(alone.left, alone.right));
        QCOMPARE(Loudness::windowVolumes(QByteArray(3, '\0')), std::nullopt);
    }

    // A long file is split only over processors that sit idle; on a busy machine it is decoded
    // whole, in one run.
    void piecesOnlyOnIdleProcessors_data()
    {
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("pieces");
        QTest::addRow("busy") << 0 << 0;
        QTest::addRow("one idle") << 1 << 0;
        QTest::addRow("two idle") << 2 << 2;
        QTest::addRow("all idle") << 16 << 3;
    }
    void piecesOnlyOnIdleProcessors()
    {
        QFETCH(int, idle);
        QFETCH(int, pieces);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("A001.WAV"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=45:seed=4",
                                       "-c:a", "pcm_s16le", file}));
        const QList<qint16> whole = wholeDecode(file);
        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);
        Workers::setIdleCount([idle] { return idle; });
        MediaIngest ingest;
        QString extracted;
        probeAndExtract(ingest, file, &extracted);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(wavSamples(extracted) == whole);
        const QStringList decodes = ffmpeg.runs().filter(QStringLiteral("+bitexact"));
        QCOMPARE(decodes.size(), std::max(pieces, 1));
        QCOMPARE(decodes.filter(QStringLiteral("-ss ")).size(), std::max(pieces - 1, 0));
    }

    // The idle processors are shared among the files still to start: a file that starts after
    // the others, whose decodes already hold their processors, has those left to itself.
    void idleProcessorsGoToTheFilesStillToStart()
    {
        QTemporaryDir dir;
        const QStringList media = {dir.filePath(QStringLiteral("A001.WAV")), dir.filePath(QStringLiteral("A002.WAV"))};
        for (const QString& file : media)
            QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=45:seed=4",
                                           "-c:a", "pcm_s16le", file}));
        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);
        Workers::setIdleCount([] { return 2; });
        MediaIngest ingest;
        QMap<QString, ProbeResult> probed;
        for (const QString& file : media) {
            const auto probe = CoroTest::await(MediaIngest::probe(file, {}));
            QVERIFY(probe && probe->result);
            ingest.rememberProbe(file, *probe);
            probed.insert(file, *probe->result);
        }
        const auto audio = CoroTest::await(ingest.extract(media, probed, std::nullopt, MediaIngest::detached()));
        QVERIFY(audio && *audio);
        // The first shares two processors with the second: whole. The second has both: two pieces.
        const QStringList decodes = ffmpeg.runs().filter(QStringLiteral("+bitexact"));
        QCOMPARE(decodes.filter(media.at(0)).size(), 1);
        QCOMPARE(decodes.filter(media.at(1)).size(), 2);
    }

    // Files probed as long are decoded in pieces from their probes on: nothing is decoded twice.
    void piecesTakeOverFromTheProbes()
    {
        QTemporaryDir dir;
        const QStringList media = {dir.filePath(QStringLiteral("A001.MOV")), dir.filePath(QStringLiteral("A001.WAV"))};
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=45", "-f", "lavfi", "-i",
                                       "anoisesrc=sample_rate=48000:amplitude=0.2:duration=45:seed=3", "-ac", "2", "-c:v", "mpeg4",
                                       "-c:a", "pcm_s16le", media.at(0)}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:color=pink:duration=45:seed=5",
                                       "-ac", "2", "-c:a", "pcm_s24le", media.at(1)}));
        QList<qint16> each;
        for (const QString& file : media) {
            const QString alone = dir.filePath(QStringLiteral("alone.wav"));
            QVERIFY(MediaFixtures::ffmpeg({"-i", file, "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", alone}));
            each << wavSamples(alone);
        }
        PiecedFfmpeg ffmpeg;
        QVERIFY(ffmpeg.ready);

        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(media));
        const auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        QVERIFY(wavSamples(**extracted) == each);
        // Three pieces of each file, begun with its probe, and no other decode.
        const QStringList decodes = ffmpeg.runs().filter(QStringLiteral("-i"));
        QCOMPARE(decodes.size(), 6);
        QCOMPARE(decodes.filter(QStringLiteral("-ss ")).size(), 4);
    }

    // Taking the first part over makes the very file a copy of every part makes, whichever
    // header the first part has.
    void joinOntoFirst_data()
    {
        QTest::addColumn<bool>("plainFirst");
        QTest::addRow("first part with the plain header") << true;
        QTest::addRow("first part with a further chunk") << false;
    }
    void joinOntoFirst()
    {
        QFETCH(bool, plainFirst);
        QTemporaryDir dir;
        const auto part = [&](const QString& name, int seconds, bool plain) {
            const QString path = dir.filePath(name);
            const QString made = dir.filePath(name + ".made.wav");
            const QString tone = QStringLiteral("sine=frequency=%1:sample_rate=16000").arg(300 + 100 * seconds);
            QStringList args{"-f", "lavfi", "-i", tone, "-t", QString::number(seconds), "-ac", "1", "-acodec", "pcm_s16le"};
            if (plain)
                args << "-fflags" << "+bitexact";
            return MediaFixtures::ffmpeg(args << made) && QFile::rename(made, path) ? path : QString();
        };
        const QStringList parts = {part("a.wav", 2, plainFirst), part("b.wav", 1, false), part("c.wav", 3, true)};
        QVERIFY(!parts.contains(QString()));
        QVERIFY(WavFiles::join(parts, dir.filePath("copied.wav")));
        QVERIFY(WavFiles::joinOntoFirst(parts, dir.filePath("taken.wav")));
        QFile copied(dir.filePath("copied.wav"));
        QFile taken(dir.filePath("taken.wav"));
        QVERIFY(copied.open(QIODevice::ReadOnly) && taken.open(QIODevice::ReadOnly));
        QCOMPARE(copied.size(), 44 + 6 * 32000);
        QVERIFY(taken.readAll() == copied.readAll());
        QCOMPARE(QFile::exists(parts.first()), !plainFirst);
    }
};

ORELO_TEST_MAIN(TestIngestPieces)
#include "tst_ingest_pieces.moc"
