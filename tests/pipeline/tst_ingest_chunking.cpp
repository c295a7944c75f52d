// Chunking of the extracted audio and the layout of the axis, on media made by ffmpeg.

#include "IngestFixture.h"

#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

class TestIngestChunking : public IngestFixture {
    Q_OBJECT

private slots:
    void chunking_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QList<double>>("offsets");
        QTest::addColumn<QList<double>>("lengths");
        QTest::addRow("exactly 300 s is sent whole") << 300.0 << QList<double>{0} << QList<double>{300};
        QTest::addRow("300.5 s") << 300.5 << QList<double>{0, 300} << QList<double>{300, 0.5};
        QTest::addRow("601 s") << 601.0 << QList<double>{0, 300, 600} << QList<double>{300, 300, 1};
        // An odd sample count: the last chunk ends on the file's last sample, and its length is
        // the one ffprobe gives (whole microseconds).
        QTest::addRow("600.0000625 s") << 600.0000625 << QList<double>{0, 300, 600} << QList<double>{300, 300, 0.000063};
    }

    void chunking()
    {
        QFETCH(double, seconds);
        QFETCH(QList<double>, offsets);
        QFETCH(QList<double>, lengths);
        const QString source = path(QStringLiteral("long_%1.wav").arg(seconds));
        const QList<qint16> samples = tone(seconds);
        QVERIFY(writeWav(source, samples));
        // A chunk left over from an earlier, longer run never stays; one of a name cut again is
        // written over to its new length; a link in a chunk's place is no way to write elsewhere.
        QDir().mkpath(MediaIngest::chunksFolder());
        QFile stale(MediaIngest::chunksFolder() + QStringLiteral("/chunk_007.wav"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QFile longer(MediaIngest::chunksFolder() + QStringLiteral("/chunk_000.wav"));
        QVERIFY(longer.open(QIODevice::WriteOnly) && longer.write(QByteArray(44 + 2 * 16000 * 310, 'x')) > 0);
        longer.close();
        const QString elsewhere = path(QStringLiteral("not_a_chunk.bin"));
        QVERIFY(TestFiles::tryWrite(elsewhere, "kept"));
        QFile::remove(MediaIngest::chunksFolder() + QStringLiteral("/chunk_001.wav"));
        QVERIFY(QFile::link(elsewhere, MediaIngest::chunksFolder() + QStringLiteral("/chunk_001.wav")));

        LocalPipeline pipeline;
        const auto chunks = CoroTest::await(pipeline.chunkAudio(source));
        QVERIFY(chunks);
        QCOMPARE(chunks->size(), offsets.size());
        for (qsizetype i = 0; i < chunks->size(); ++i) {
            QCOMPARE(chunks->at(i).offset, offsets.at(i));
            QVERIFY(std::abs(chunks->at(i).duration - lengths.at(i)) < 1e-9);
            if (chunks->size() == 1) {
                QCOMPARE(chunks->at(i).path, source);
            } else {
                QCOMPARE(chunks->at(i).path, MediaIngest::chunksFolder() + QString::asprintf("/chunk_%03lld.wav", qint64(i)));
                // Each chunk holds exactly the samples of its span, the same as ffmpeg's input-side cut.
                const qsizetype first = qsizetype(offsets.at(i) * 16000);
                const QList<qint16> expected = samples.mid(first, qsizetype(std::ceil(lengths.at(i) * 16000 - 0.01)));
                QCOMPARE(wavSamples(chunks->at(i).path), expected);
                QCOMPARE(QFileInfo(chunks->at(i).path).size(), 44 + 2 * expected.size());
                QVERIFY(!QFileInfo(chunks->at(i).path).isSymLink());
                const QString cut = path(QStringLiteral("ffmpeg_cut.wav"));
                QVERIFY(MediaFixtures::ffmpeg({"-ss", QString::number(offsets.at(i)), "-t", "300.0", "-i", source, "-map", "0:a:0",
                                   "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", cut}));
                QCOMPARE(wavSamples(chunks->at(i).path), wavSamples(cut));
                // ffmpeg reads our header back to the same length.
                QProcess probe;
                probe.start(QStringLiteral("ffprobe"), {"-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0",
                                                        chunks->at(i).path});
                QVERIFY(probe.waitForFinished(60000));
                QCOMPARE(probe.readAllStandardOutput().trimmed().toDouble(), lengths.at(i));
            }
        }
        const QStringList left = QDir(MediaIngest::chunksFolder()).entryList(QDir::Files | QDir::System);
        QCOMPARE(left.size(), chunks->size() == 1 ? 0 : chunks->size());
        QCOMPARE(TestFiles::read(elsewhere), QByteArray("kept"));
    }

    // The cutter takes only the idle processors (four at the most), its own thread among them;
    // the chunks are the same samples however many threads cut them.
    void chunksAreCutOnTheIdleProcessors_data()
    {
        QTest::addColumn<int>("idle");
        QTest::addColumn<qint64>("helpers");
        QTest::addRow("busy: the caller's thread alone") << 1 << qint64(0);
        QTest::addRow("two idle") << 2 << qint64(1);
        QTest::addRow("all idle: one a chunk") << 64 << qint64(2);
    }
    void chunksAreCutOnTheIdleProcessors()
    {
        QFETCH(int, idle);
        QFETCH(qint64, helpers);
        const QString source = path(QStringLiteral("idle_%1.wav").arg(idle));
        const QList<qint16> samples = tone(601);
        QVERIFY(writeWav(source, samples));
        Workers::setIdleCount([idle] { return idle; });
        const auto restore = qScopeGuard([] { Workers::setIdleCount({}); });
        const qint64 before = Workers::helpersStarted();
        const auto chunks = CoroTest::await(MediaIngest::chunk(source, MediaIngest::detached()));
        QCOMPARE(Workers::helpersStarted() - before, helpers);
        QVERIFY(chunks);
        QCOMPARE(chunks->size(), 3);
        for (qsizetype i = 0; i < chunks->size(); ++i)
            QCOMPARE(wavSamples(chunks->at(i).path), samples.mid(i * 300 * 16000, 300 * 16000));
    }

    // A chunk the disk has no room for keeps its place without a file, with the system's cause;
    // the chunk after it is cut.
    void chunkWithoutRoomSaysWhy()
    {
        const QString source = path(QStringLiteral("full_601.wav"));
        QVERIFY(writeWav(source, tone(601)));
        std::optional<QList<AudioChunk>> chunks;
        {
            // Room for the last second's chunk, not for a five-minute one.
            const FileSizeLimit full(1000 * 1000);
            chunks = CoroTest::await(MediaIngest::chunk(source, MediaIngest::detached()));
        }
        QVERIFY(chunks);
        QCOMPARE(chunks->size(), 3);
        for (qsizetype i = 0; i < 2; ++i) {
            QVERIFY(chunks->at(i).path.isEmpty());
            QCOMPARE(chunks->at(i).failure, QStringLiteral("File too large"));
        }
        QCOMPARE(chunks->at(1).offset, 300.0);
        QVERIFY(QFile::exists(chunks->at(2).path));
        QCOMPARE(chunks->at(2).failure, QString());
    }

    // Audio in another form than the extraction's (here 22.05 kHz) is cut by ffmpeg.
    void failedCutKeepsItsPlace()
    {
        const QString source = path(QStringLiteral("cut_601.wav"));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=601", source}));
        const QString realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // ffmpeg fails on the middle chunk only: it writes no file for it and exits with an error.
        StandInPrograms fake(QStringLiteral("ffmpeg"), QStringLiteral("#!/bin/sh\n'%1' \"$@\"\nrc=$?\n"
                                                                   "for a in \"$@\"; do case \"$a\" in *chunk_001.wav) rm -f \"$a\"; exit 1;; esac; done\n"
                                                                   "exit $rc\n")
                                                        .arg(realFfmpeg));
        LocalPipeline pipeline;
        const auto chunks = CoroTest::await(pipeline.chunkAudio(source));
        QVERIFY(chunks);
        QCOMPARE(chunks->size(), 3);
        QCOMPARE(chunks->at(0).offset, 0.0);
        QVERIFY(chunks->at(1).path.isEmpty());
        QVERIFY(!chunks->at(1).failure.isEmpty());
        QCOMPARE(chunks->at(1).offset, 300.0);
        QCOMPARE(chunks->at(2).offset, 600.0);
        QVERIFY(QFile::exists(chunks->at(2).path));
    }

    // A span of the extracted audio cut in place holds that span's samples, clamped to the audio;
    // a span outside it, or audio in another form, gives no file.
    void spansCutInPlace_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<qsizetype>("first"); // -1: no cut
        QTest::addColumn<qsizetype>("count");
        QTest::addRow("inside") << 1.25 << 3.5 << qsizetype(20000) << qsizetype(36000);
        QTest::addRow("times between samples") << 0.00003 << 0.00022 << qsizetype(0) << qsizetype(4);
        QTest::addRow("past the end") << 8.0 << 12.0 << qsizetype(128000) << qsizetype(32000);
        QTest::addRow("before the start") << -2.0 << 0.5 << qsizetype(0) << qsizetype(8000);
        QTest::addRow("beyond the end") << 10.5 << 11.0 << qsizetype(-1) << qsizetype(0);
        QTest::addRow("empty") << 4.0 << 4.0 << qsizetype(-1) << qsizetype(0);
        QTest::addRow("not a time") << std::nan("") << 3.0 << qsizetype(-1) << qsizetype(0);
    }
    void spansCutInPlace()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(qsizetype, first);
        QFETCH(qsizetype, count);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("extracted.wav"));
        const QList<qint16> samples = tone(10);
        QVERIFY(writeWav(source, samples));
        const QString cut = dir.filePath(QStringLiteral("missing_0.wav"));
        QCOMPARE(MediaIngest::cutSpan(source, start, end, cut), first >= 0);
        QCOMPARE(QFileInfo::exists(cut), first >= 0);
        if (first >= 0)
            QCOMPARE(wavSamples(cut), samples.mid(first, count));
        // Audio in another form than the extraction's is not ours to cut.
        QVERIFY(!MediaIngest::cutSpan(path("a.wav"), 1.0, 2.0, cut + QStringLiteral(".other.wav")));
        QVERIFY(!QFileInfo::exists(cut + QStringLiteral(".other.wav")));
    }

    void unreadableLength()
    {
        LocalPipeline pipeline;
        const auto chunks = CoroTest::await(pipeline.chunkAudio(path("broken.wav")));
        QVERIFY(chunks);
        QCOMPARE(chunks->size(), 1);
        QCOMPARE(chunks->first().path, path("broken.wav"));
    }

    // ---- the axis ----

    void axisLookup()
    {
        LocalPipeline pipeline;
        const QStringList media = {path("one.wav"), path("three.mp3")};
        auto extracted = CoroTest::await(pipeline.extractAudio(media));
        QVERIFY(extracted && *extracted);
        const MediaAxis recorded = *MediaIngest::extractedAxis();
        QCOMPARE(pipeline.mediaAxis(media), recorded);

        // Another order has no recording: end to end at probed lengths, in that order.
        CoroTest::await(pipeline.probeAllMedia(media));
        const MediaAxis probed = pipeline.mediaAxis({path("three.mp3"), path("one.wav")});
        QCOMPARE(probed.paths(), (QStringList{path("three.mp3"), path("one.wav")}));
        QCOMPARE(probed.files().at(1).start, pipeline.probeResults().value(path("three.mp3")).duration);

        // The cached transcript keeps the layout, and with it the order of the extraction.
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, media, recorded));
        QFile::remove(MediaIngest::extractedLayoutPath());
        QCOMPARE(ProjectStore::loadCachedAxis({path("three.mp3"), path("one.wav")}), std::optional<MediaAxis>(recorded));
        QCOMPARE(pipeline.mediaAxis({path("three.mp3"), path("one.wav")}), recorded);
    }
};

ORELO_TEST_MAIN(TestIngestChunking)
#include "tst_ingest_chunking.moc"
