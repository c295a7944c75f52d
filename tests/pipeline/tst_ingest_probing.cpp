// Probing on media made by ffmpeg: the probe cache, the timecodes and sound starts of files as
// cameras and recorders write them, and the reading of ffprobe's answers.

#include "IngestFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "models/FileIdentity.h"
#include "pipeline/MediaIngest.h"
#include "platform/Paths.h"
#include "resolve/StoryFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QCoro::Task<void> readProbeCacheInto(std::optional<QMap<QString, ProbeResult>>* out, QStringList paths)
{
    *out = co_await MediaIngest::loadProbeCache(std::move(paths));
}

} // namespace

class TestIngestProbing : public IngestFixture {
    Q_OBJECT

private slots:
    void probeLogLinesAndCache()
    {
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("a.wav")}));
        QCOMPARE(lineTexts(pipeline), (QStringList{QStringLiteral("📋 Probing 1 source file..."),
                                                   QStringLiteral("  a.wav: 1:05, TC: 10:00:00.500, 48000Hz"),
                                                   QStringLiteral("✓ Probed 1 file")}));
        QCOMPARE(pipeline.logs().at(1).kind, LogKind::dim);
        QCOMPARE(pipeline.logs().at(2).kind, LogKind::green);
        QCOMPARE(pipeline.progress(), 0.02);
        const ProbeResult a = pipeline.probeResults().value(path("a.wav"));
        QCOMPARE(a.startTimecodeSeconds, std::optional<double>(36000.5));
        QCOMPARE(a.timeReference, std::optional<qint64>(1728024000));
        QCOMPARE(a.timeReferenceRate, std::optional<qint64>(48000));
        QCOMPARE(a.sampleRate, std::optional<qint64>(48000));
        QCOMPARE(a.bitDepth, std::optional<qint64>(16));
        QVERIFY(!a.hasVideo);

        // Every entry carries the probe as a saved mine keeps it (absent values left out), sorted
        // and indented, and the file's stamp (size, times, fingerprint), so a file rewritten under
        // its name is probed again.
        QFile file(MediaIngest::probeCachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        const QJsonObject entry = QJsonDocument::fromJson(text).object().value(path("a.wav")).toObject();
        QCOMPARE(entry.keys(), (QStringList{"audioStreams", "bitDepth", "changed", "channels", "codec", "device", "duration",
                                            "filename", "fingerprint", "hasAudio", "hasVideo", "inode", "modified", "path",
                                            "probedAt", "sampleRate", "size", "soundStart", "startTimecodeSeconds",
                                            "timeReference", "timeReferenceRate"}));
        QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), QFileInfo(a.path).size());
        // The same keys and values as the probe a saved mine keeps.
        QJsonObject probe = entry;
        for (const char* own : {"audioStreams", "changed", "device", "fingerprint", "inode", "modified", "probedAt", "size"})
            probe.remove(QLatin1String(own));
        QCOMPARE(probe, a.toJson());
        // A recorder's time of day is kept in samples, never as a label of some rate.
        QVERIFY(!entry.contains(QStringLiteral("startTimecode")));
        QCOMPARE(entry.value(QStringLiteral("timeReference")).toInteger(), 1728024000);
        QVERIFY(text.contains("\n    \"bitDepth\" : 16,\n    \"changed\" : "));
        QCOMPARE(MediaIngest::readProbeCache().value(path("a.wav")).duration, 65.0);
    }

    // A probe cache that cannot be written is said in the run's log, with where and why: the next
    // run probes the files again.
    void aProbeCacheThatCannotBeWrittenIsSaid()
    {
        const QString cache = MediaIngest::probeCachePath();
        QFile::remove(cache);
        TestFiles::write(cache + QStringLiteral("/kept.txt"), "in the cache's place");
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("a.wav")}));
        QDir(cache).removeRecursively();
        QCOMPARE(pipeline.probeResults().size(), 1);
        const PipelineLog& last = pipeline.logs().last();
        QVERIFY2(last.text.startsWith(QStringLiteral("  ⚠ Could not keep the files' probes in ") + cache + QStringLiteral(": "))
                     && last.text.endsWith(QStringLiteral(" — they are probed again next time")),
                 qPrintable(lineTexts(pipeline).join(u'\n')));
        QCOMPARE(last.kind, LogKind::accent);
    }

    void probeFailuresLeaveTheCacheAlone()
    {
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("a.wav")}));
        const auto cacheBytes = [] {
            QFile f(MediaIngest::probeCachePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = cacheBytes();
        QVERIFY(before.contains("a.wav"));

        // ffprobe answers "{}" and an error for a file it cannot read: a failed probe, never a
        // file of length 0. Nothing is stored and nothing counts as probed.
        pipeline.reset();
        CoroTest::await(pipeline.probeAllMedia({path("broken.wav")}));
        QCOMPARE(lineTexts(pipeline),
                 (QStringList{QStringLiteral("📋 Probing 1 source file..."),
                              QStringLiteral("  ⚠ Failed to probe broken.wav: Invalid data found when processing input")}));
        QCOMPARE(pipeline.logs().at(1).kind, LogKind::accent);
        QVERIFY(pipeline.probeResults().isEmpty());
        QCOMPARE(cacheBytes(), before);

        // An answer that is no JSON object is a failed probe; nothing is stored. (A copy of a.wav
        // under another name: a.wav itself is taken from the cache now.)
        QTemporaryDir other;
        const QString copy = other.filePath(QStringLiteral("copy.wav"));
        QVERIFY(QFile::copy(path("a.wav"), copy));
        {
            StandInPrograms fake(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\necho 'not json'\n"));
            pipeline.reset();
            CoroTest::await(pipeline.probeAllMedia({copy, m_media.filePath("missing.wav")}));
        }
        QCOMPARE(lineTexts(pipeline), (QStringList{QStringLiteral("📋 Probing 2 source files..."),
                                                   QStringLiteral("  ⚠ Failed to probe copy.wav"),
                                                   QStringLiteral("  ⚠ Failed to probe missing.wav")}));
        QVERIFY(pipeline.probeResults().isEmpty());
        QCOMPARE(cacheBytes(), before);

        // An entry an older version kept for such a file (no stream, length 0) is no probe.
        {
            QJsonObject root = QJsonDocument::fromJson(before).object();
            QJsonObject entry = root.value(path("a.wav")).toObject();
            entry.insert(QStringLiteral("path"), path("broken.wav"));
            entry.insert(QStringLiteral("filename"), QStringLiteral("broken.wav"));
            entry.insert(QStringLiteral("duration"), 0);
            entry.insert(QStringLiteral("hasAudio"), false);
            entry.insert(QStringLiteral("size"), QFileInfo(path("broken.wav")).size());
            entry.insert(QStringLiteral("modified"), QFileInfo(path("broken.wav")).lastModified().toMSecsSinceEpoch());
            root.insert(path("broken.wav"), entry);
            TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        }
        const QMap<QString, ProbeResult> cached = MediaIngest::readProbeCache();
        QVERIFY(cached.contains(path("a.wav")));
        QVERIFY(!cached.contains(path("broken.wav")));

        pipeline.reset();
        CoroTest::await(pipeline.probeAllMedia({}));
        QCOMPARE(lineTexts(pipeline), QStringList{QStringLiteral("📋 Probing 0 source files...")});
    }

    // The cache keeps only the entries of files still there as they were probed, and is read
    // beside the window's thread: while a slow disk holds the read (a FIFO here, which blocks its
    // reader until a writer comes), the window's thread goes on, and it is the one that answers.
    void probeCacheIsPrunedAndReadAside()
    {
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("kept.wav"));
        const QString gone = dir.filePath(QStringLiteral("gone.wav"));
        const QString changed = dir.filePath(QStringLiteral("changed.wav"));
        for (const QString& file : {kept, gone, changed})
            QVERIFY(QFile::copy(path("one.wav"), file));
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({kept, gone, changed}));
        QCOMPARE(pipeline.probeResults().size(), 3);
        QVERIFY(QFile::remove(gone));
        TestFiles::write(changed, "rewritten since");
        // An entry of the earlier format names no size or time: it describes no file as it is now.
        const QString older = dir.filePath(QStringLiteral("older.wav"));
        QVERIFY(QFile::copy(path("one.wav"), older));
        {
            QJsonObject root = QJsonDocument::fromJson(TestFiles::read(MediaIngest::probeCachePath())).object();
            QJsonObject entry = root.value(kept).toObject();
            for (const char* key : {"size", "modified", "fingerprint", "changed", "inode", "device"})
                entry.remove(QLatin1String(key));
            entry.insert(QStringLiteral("path"), older);
            root.insert(older, entry);
            TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        }
        QVERIFY(MediaIngest::readProbeCache(QStringList{older}).isEmpty());
        CoroTest::await(pipeline.probeAllMedia({path("three.mp3")}));
        const QByteArray content = TestFiles::read(MediaIngest::probeCachePath());
        const QJsonObject root = QJsonDocument::fromJson(content).object();
        QVERIFY(root.contains(kept) && root.contains(path("three.mp3")));
        QVERIFY(!root.contains(gone));
        QVERIFY(!root.contains(changed));
        QVERIFY(!root.contains(older));

        const QString cache = MediaIngest::probeCachePath();
        QVERIFY(QFile::remove(cache));
        QCOMPARE(::mkfifo(QFile::encodeName(cache).constData(), 0600), 0);
        const auto removeFifo = qScopeGuard([&cache] { QFile::remove(cache); });
        std::optional<QMap<QString, ProbeResult>> read;
        auto reading = readProbeCacheInto(&read, {kept, gone});
        int fd = -1;
        // (The condition is checked again once it holds: the file is opened once.)
        QTRY_VERIFY_WITH_TIMEOUT(fd >= 0 || (fd = ::open(QFile::encodeName(cache).constData(), O_WRONLY | O_NONBLOCK)) >= 0,
                                 20000);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        QVERIFY(CoroTest::await(std::move(reading), std::chrono::seconds(20)));
        QVERIFY(read);
        // Only the entries of the files asked for.
        QCOMPARE(read->keys(), QStringList{kept});
    }

    // A read with nothing to read ends its thread at once, at times before its caller has begun
    // to wait; each must still hand its answer back. (A missed end left a timeline build waiting
    // for ever, now and then, on a busy machine: many reads give that moment its chances.)
    void probeCacheReadsThatEndAtOnce()
    {
        QFile::remove(MediaIngest::probeCachePath());
        for (int i = 0; i < 2000; ++i) {
            const auto read = CoroTest::await(MediaIngest::loadProbeCache({path("a.wav")}));
            QVERIFY2(read, qPrintable(QStringLiteral("read %1 never ended").arg(i + 1)));
            QVERIFY(read->isEmpty());
        }
    }

    void probeVideoTimecode()
    {
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("cam.mxf"), path("cam.mov")}));
        QCOMPARE(pipeline.logs().last().text, QStringLiteral("✓ Probed 2 files"));
        const ProbeResult cam = pipeline.probeResults().value(path("cam.mxf"));
        QVERIFY(cam.hasVideo && cam.hasAudio);
        QCOMPARE(cam.fps, std::optional<double>(25.0));
        QCOMPARE(cam.width, std::optional<qint64>(720));
        QCOMPARE(cam.height, std::optional<qint64>(576));
        QCOMPARE(cam.startTimecode, std::optional<QString>(QStringLiteral("10:00:00:12")));
        // The frame field counts frames of the media's own rate.
        QCOMPARE(cam.startTimecodeSeconds, std::optional<double>(36000.48));
        const ProbeResult mov = pipeline.probeResults().value(path("cam.mov"));
        QCOMPARE(mov.startTimecode, std::optional<QString>(QStringLiteral("01:00:00:15")));
        QCOMPARE(mov.startTimecodeSeconds, std::optional<double>(3600.5));
    }

    // Two cards each hold a "C0001.MOV" (25 fps from 01:00:00:00, 50 fps from 02:00:00:00): two
    // files, each probed, counted, cached and read back under its own path.
    void sameNamesOnTwoCards()
    {
        QDir().mkpath(path("A"));
        QDir().mkpath(path("B"));
        QVERIFY(MediaFixtures::camera(path("A"), 3, QStringLiteral("01:00:00:00"), QStringLiteral("25"),
                                      QStringLiteral("C0001.MOV")));
        QVERIFY(MediaFixtures::camera(path("B"), 2, QStringLiteral("02:00:00:00"), QStringLiteral("50"),
                                      QStringLiteral("C0001.MOV")));
        const QStringList cards{path("A/C0001.MOV"), path("B/C0001.MOV")};
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia(cards));
        QCOMPARE(pipeline.logs().last().text, QStringLiteral("✓ Probed 2 files"));
        for (const QMap<QString, ProbeResult>& probes : {pipeline.probeResults(), MediaIngest::readProbeCache()}) {
            const ProbeResult a = probes.value(cards[0]);
            const ProbeResult b = probes.value(cards[1]);
            QCOMPARE(a.path, cards[0]);
            QCOMPARE(a.fps, std::optional<double>(25.0));
            QCOMPARE(a.startTimecode, std::optional<QString>(QStringLiteral("01:00:00:00")));
            QCOMPARE(b.path, cards[1]);
            QCOMPARE(b.fps, std::optional<double>(50.0));
            QCOMPARE(b.startTimecode, std::optional<QString>(QStringLiteral("02:00:00:00")));
            QVERIFY(std::fabs(a.duration - 3) < 0.1 && std::fabs(b.duration - 2) < 0.1);
        }
        // Without a recorded layout each lies on the axis at its own length.
        const MediaAxis axis = LocalPipeline::mediaAxis(cards, pipeline.probeResults());
        QVERIFY(std::fabs(axis.files().at(1).start - pipeline.probeResults().value(cards[0]).duration) < 1e-9);

        // A later run on other files keeps these entries: a mine opened later finds them.
        CoroTest::await(pipeline.probeAllMedia({path("a.wav")}));
        const QMap<QString, ProbeResult> cache = MediaIngest::readProbeCache();
        QVERIFY(cache.contains(cards[0]) && cache.contains(cards[1]) && cache.contains(path("a.wav")));
    }

    // As cameras and recorders write them: a drop-frame clock, broadcast WAVs' time references
    // (no frame rate) off the whole second at 48 and 96 kHz, a phone's odd rate and start labels
    // no clock shows, which the log names, and a camera with a cover picture.
    void probeCamerasAndRecorders()
    {
        QVERIFY(MediaFixtures::camera(m_media.path(), 2, QStringLiteral("00:59:59;28"), QStringLiteral("30000/1001"),
                                      QStringLiteral("df.mov")));
        QVERIFY(MediaFixtures::broadcastWav(m_media.path(), 2, 36000.25, QStringLiteral("ZOOM0001.WAV")));
        QVERIFY(MediaFixtures::broadcastWav(m_media.path(), 2, 36000.4873, QStringLiteral("ZOOM0002.WAV"), 96000));
        QVERIFY(MediaFixtures::phone(m_media.path(), 2));
        QVERIFY(MediaFixtures::cameraWithCover(m_media.path(), 2, QStringLiteral("01:00:00:00"), QStringLiteral("25"),
                                               QStringLiteral("cover.mp4")));
        // QuickTime keeps an unreadable text tag beside a timecode track that reads; Matroska keeps
        // only its tag, under "TIMECODE".
        QVERIFY(MediaFixtures::cameraLabelled(m_media.path(), 2, QStringLiteral("12:00:00:25"), QStringLiteral("25"),
                                              QStringLiteral("track.mov")));
        QVERIFY(MediaFixtures::camera(m_media.path(), 2, QStringLiteral("10:00:00:12"), QStringLiteral("25"),
                                      QStringLiteral("camera.mkv")));
        QVERIFY(MediaFixtures::cameraLabelled(m_media.path(), 2, QStringLiteral("01:00:00:25"), QStringLiteral("25"),
                                              QStringLiteral("late.mkv")));
        QVERIFY(MediaFixtures::cameraLabelled(m_media.path(), 2, QStringLiteral("00:59:59;30"), QStringLiteral("30000/1001"),
                                              QStringLiteral("thirty.mkv")));
        QVERIFY(MediaFixtures::cameraLabelled(m_media.path(), 2, QStringLiteral("00:59:00;00"), QStringLiteral("30000/1001"),
                                              QStringLiteral("skipped.mkv")));
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({path("df.mov"), path("ZOOM0001.WAV"), path("ZOOM0002.WAV"), path("phone.mov"),
                                                path("cover.mp4"), path("track.mov"), path("camera.mkv"), path("late.mkv"),
                                                path("thirty.mkv"), path("skipped.mkv")}));
        const ProbeResult df = pipeline.probeResults().value(path("df.mov"));
        QCOMPARE(df.startTimecode, std::optional<QString>(QStringLiteral("00:59:59;28")));
        QVERIFY(df.startTimecodeSeconds && std::fabs(*df.startTimecodeSeconds - (3599.0 + 28.0 / 30.0)) < 1e-9);
        QVERIFY(!df.timeReference);
        const ProbeResult bwf = pipeline.probeResults().value(path("ZOOM0001.WAV"));
        QVERIFY(!bwf.fps && !bwf.hasVideo);
        QCOMPARE(bwf.startTimecode, std::nullopt);
        QCOMPARE(bwf.timeReference, std::optional<qint64>(1728012000));
        QCOMPARE(bwf.timeReferenceRate, std::optional<qint64>(48000));
        QCOMPARE(bwf.startTimecodeSeconds, std::optional<double>(36000.25));
        const ProbeResult bwf96 = pipeline.probeResults().value(path("ZOOM0002.WAV"));
        QCOMPARE(bwf96.timeReference, std::optional<qint64>(std::llround(36000.4873 * 96000)));
        QCOMPARE(bwf96.timeReferenceRate, std::optional<qint64>(96000));
        QCOMPARE(pipeline.probeResults().value(path("phone.mov")).fps, std::optional<double>(29.5));
        // The cover picture's 90000 fps is no rate of the recording.
        const ProbeResult cover = pipeline.probeResults().value(path("cover.mp4"));
        QVERIFY(cover.hasVideo);
        QCOMPARE(cover.fps, std::optional<double>(25.0));
        // A start is read where it is written: the timecode track behind an unreadable tag, a
        // Matroska tag in capitals.
        const ProbeResult track = pipeline.probeResults().value(path("track.mov"));
        QCOMPARE(track.startTimecode, std::optional<QString>(QStringLiteral("12:00:01:00")));
        QCOMPARE(track.startTimecodeSeconds, std::optional<double>(43201.0));
        const ProbeResult matroska = pipeline.probeResults().value(path("camera.mkv"));
        QCOMPARE(matroska.startTimecode, std::optional<QString>(QStringLiteral("10:00:00:12")));
        QCOMPARE(matroska.startTimecodeSeconds, std::optional<double>(36000.48));
        // A label no clock shows, and nothing else, is kept as written, gives no time and is named
        // in the log.
        QCOMPARE(pipeline.probeResults().value(path("late.mkv")).startTimecode,
                 std::optional<QString>(QStringLiteral("01:00:00:25")));
        QCOMPARE(pipeline.probeResults().value(path("late.mkv")).startTimecodeSeconds, std::nullopt);
        const QStringList lines = lineTexts(pipeline);
        QVERIFY(lines.contains(QStringLiteral("  ZOOM0002.WAV: 0:02, TC: 10:00:00.487, 96000Hz")));
        QCOMPARE(lines.filter(QStringLiteral("⚠")),
                 (QStringList{QStringLiteral("  ⚠ phone.mov: 29.50 fps is no standard frame rate (variable frame rate?): "
                                             "cut at 29.97 fps"),
                              QStringLiteral("  ⚠ late.mkv: start timecode 01:00:00:25 cannot be read at 25 fps: "
                                             "counted from 00:00:00:00"),
                              QStringLiteral("  ⚠ thirty.mkv: start timecode 00:59:59;30 cannot be read at 29.97 fps: "
                                             "counted from 00:00:00;00"),
                              QStringLiteral("  ⚠ skipped.mkv: start timecode 00:59:00;00 cannot be read at 29.97 fps: "
                                             "counted from 00:00:00;00")}));
    }

    // Where a file's sound begins on its own clock, the one its timecode counts from its first
    // picture: read from the streams' starts, kept in the probe cache and in the extraction's
    // layout. A cached probe of sound and picture made before it was read is not used.
    void soundStartsOnTheFileClock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("soundStart");
        const QString picture = QStringLiteral("testsrc=size=160x120:rate=25:duration=6");
        const QString sine = QStringLiteral("sine=frequency=440:duration=6:sample_rate=48000");
        QTest::addRow("camera sound 3 s late")
            << QStringLiteral("late.mov")
            << QStringList{"-f", "lavfi", "-i", picture, "-itsoffset", "3", "-f", "lavfi", "-i", sine, "-map", "0:v",
                           "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}
            << 3.0;
        // The encoder's priming samples come first: the sound starts 1024 samples before the 3 s.
        QTest::addRow("AAC primed before its 3 s")
            << QStringLiteral("primed.mov")
            << QStringList{"-f", "lavfi", "-i", picture, "-itsoffset", "3", "-f", "lavfi", "-i", sine, "-map", "0:v",
                           "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac"}
            << 2.978;
        QTest::addRow("sound 0.4 s before the picture")
            << QStringLiteral("early.mkv")
            << QStringList{"-itsoffset", "0.4", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine, "-map", "0:v",
                           "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}
            << -0.4;
        QTest::addRow("sound only, starting late")
            << QStringLiteral("late.m4a")
            << QStringList{"-itsoffset", "2", "-f", "lavfi", "-i", sine, "-c:a", "aac"} << 0.0;
    }
    void soundStartsOnTheFileClock()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(double, soundStart);
        QDir(Paths::cacheDir()).removeRecursively();
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        const auto made = MediaFixtures::ffmpeg(arguments + QStringList{file});
        QVERIFY2(made, qPrintable(made.error));
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({file}));
        const std::optional<double> probed = pipeline.probeResults().value(file).soundStart;
        QVERIFY(probed);
        QVERIFY2(std::fabs(*probed - soundStart) < 0.001, qPrintable(QString::number(*probed)));
        QCOMPARE(MediaIngest::readProbeCache(QStringList{file}).value(file).soundStart, probed);

        QVERIFY(CoroTest::await(pipeline.extractAudio({file})).value());
        QCOMPARE(MediaIngest::extractedAxis()->files().at(0).soundStart, probed);

        // The cache as an earlier version wrote it: without the sound's start.
        QJsonObject root = QJsonDocument::fromJson(TestFiles::read(MediaIngest::probeCachePath())).object();
        QJsonObject entry = root.value(file).toObject();
        entry.remove(QStringLiteral("soundStart"));
        root.insert(file, entry);
        TestFiles::write(MediaIngest::probeCachePath(), QJsonDocument(root).toJson());
        const bool both = name.endsWith(QLatin1String(".mov")) || name.endsWith(QLatin1String(".mkv"));
        QCOMPARE(MediaIngest::readProbeCache(QStringList{file}).contains(file), !both);
    }

    // The extraction reads a file's sound start from its probe as every other reader does: from
    // the entry under its path, or the one an older version kept under its name. Neither asks
    // ffprobe again.
    void extractionTakesTheSoundStartFromTheCache_data()
    {
        QTest::addColumn<bool>("underName");
        QTest::addRow("under its path") << false;
        QTest::addRow("under its name") << true;
    }
    void extractionTakesTheSoundStartFromTheCache()
    {
        QFETCH(bool, underName);
        QDir(Paths::cacheDir()).removeRecursively();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("late.mov"));
        const auto made = MediaFixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-itsoffset", "0.4", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=3:sample_rate=48000", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
             "pcm_s16le", file});
        QVERIFY2(made, qPrintable(made.error));
        MediaIngest ingest;
        const auto probe = CoroTest::await(MediaIngest::probe(file, {}));
        QVERIFY(probe && probe->result && probe->result->soundStart);
        ingest.rememberProbe(file, *probe);
        QVERIFY(MediaIngest::saveProbeCache({{underName ? QStringLiteral("late.mov") : file, *probe->result}}));
        const QString real = Tools::ffprobe();
        StandInPrograms tools;
        const QString runs = tools.marker(QStringLiteral("runs.txt"));
        QVERIFY(tools.add(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
        const auto audio = CoroTest::await(ingest.extract({file}, {}, std::nullopt, MediaIngest::detached()));
        QVERIFY(audio && *audio);
        QCOMPARE(TestFiles::readText(runs), QString());
        QCOMPARE(MediaIngest::extractedAxis()->files().at(0).soundStart, probe->result->soundStart);
    }

    // A recorder's file that keeps both a time reference and a label that says otherwise starts
    // at its time of day wherever its start is read: the probe's line, the mine's record of the
    // file, and the edit lists.
    void recorderStartsAtItsTimeOfDay()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ZOOM0003.WAV"));
        const auto made = MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:a",
                                                 "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=1728000000",
                                                 "-metadata", "timecode=11:00:00:00", file});
        QVERIFY2(made, qPrintable(made.error));
        LocalPipeline pipeline;
        CoroTest::await(pipeline.probeAllMedia({file}));
        const ProbeResult probe = pipeline.probeResults().value(file);
        QCOMPARE(probe.startTimecode, std::optional<QString>(QStringLiteral("11:00:00:00")));
        QVERIFY2(lineTexts(pipeline).contains(QStringLiteral("  ZOOM0003.WAV: 0:02, TC: 10:00:00.000, 48000Hz")),
                 qPrintable(lineTexts(pipeline).join(u'\n')));
        QCOMPARE(FileIdentity::of(file, probe).start, std::optional<QString>(QStringLiteral("10:00:00.000")));
        QCOMPARE(probe.startTimecodeSeconds, std::optional<double>(36000));
        MediaFileInfo info;
        info.filename = probe.filename;
        info.path = file;
        info.hasAudio = true;
        info.startTimecode = probe.startTimecode;
        info.timeReference = probe.timeReference;
        info.timeReferenceRate = probe.timeReferenceRate;
        QCOMPARE(StoryFrames::startTimecode(info, FrameRate{25, 1})->text(), QStringLiteral("10:00:00:00"));
    }

    void parseProbeOutput_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QVariant>("timecode");
        QTest::addColumn<QVariant>("timecodeSeconds");
        QTest::addColumn<QVariant>("fps");
        QTest::addColumn<QVariant>("bitDepth");
        QTest::addColumn<QVariant>("codec");
        const QVariant none;

        QTest::addRow("not json") << "ffprobe: error" << false << 0.0 << none << none << none << none << none;
        QTest::addRow("empty object") << "{}" << true << 0.0 << none << none << none << none << none;
        QTest::addRow("drop-frame timecode") << R"({"format":{"duration":"12.5","tags":{"timecode":"01:00:00;00"}}})" << true
                                            << 12.5 << QVariant("01:00:00;00") << QVariant(3600.0) << none << none << none;
        // A time reference is kept in samples (below), never made a label of some rate.
        QTest::addRow("time reference") << R"({"format":{"tags":{"time_reference":"172800000"}},"streams":[{"codec_type":"audio","sample_rate":"48000"}]})"
                                        << true << 0.0 << none << QVariant(3600.0) << none << none << none;
        QTest::addRow("time reference at 96 kHz, off the second")
            << R"({"format":{"tags":{"time_reference":"3456046781"}},"streams":[{"codec_type":"audio","sample_rate":"96000"}]})"
            << true << 0.0 << none << QVariant(3456046781.0 / 96000.0) << none << none << none;
        QTest::addRow("time reference, first stream without rate")
            << R"({"format":{"tags":{"time_reference":"172800000"}},"streams":[{"codec_type":"video","r_frame_rate":"25/1"},{"codec_type":"audio","sample_rate":"48000"}]})"
            << true << 0.0 << none << none << QVariant(25.0) << none << none;
        QTest::addRow("both tags: timecode wins")
            << R"({"format":{"tags":{"timecode":"00:00:01:00","time_reference":"48000"}},"streams":[{"sample_rate":"48000"}]})"
            << true << 0.0 << QVariant("00:00:01:00") << QVariant(1.0) << none << none << none;
        QTest::addRow("timecode on a stream")
            << R"({"format":{"tags":{}},"streams":[{"codec_type":"video","r_frame_rate":"30000/1001","tags":{"timecode":"01:00:00:15"}},{"codec_type":"data","tags":{"timecode":"02:00:00:00"}}]})"
            << true << 0.0 << QVariant("01:00:00:15") << QVariant(3600.5) << QVariant(30000.0 / 1001.0) << none << none;
        QTest::addRow("the container's timecode before a stream's")
            << R"({"format":{"tags":{"timecode":"00:00:01:00"}},"streams":[{"codec_type":"data","tags":{"timecode":"02:00:00:00"}}]})"
            << true << 0.0 << QVariant("00:00:01:00") << QVariant(1.0) << none << none << none;
        QTest::addRow("an unreadable tag, then a timecode track that reads")
            << R"({"format":{"tags":{"timecode":"12:00:00:25"}},"streams":[{"codec_type":"video","r_frame_rate":"25/1"},{"codec_type":"data","codec_tag_string":"tmcd","tags":{"timecode":"12:00:01:00"}}]})"
            << true << 0.0 << QVariant("12:00:01:00") << QVariant(43201.0) << QVariant(25.0) << none << none;
        QTest::addRow("the timecode track before the video's tag")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1","tags":{"timecode":"01:00:00:00"}},{"codec_type":"data","codec_tag_string":"tmcd","tags":{"timecode":"02:00:00:00"}}]})"
            << true << 0.0 << QVariant("02:00:00:00") << QVariant(7200.0) << QVariant(25.0) << none << none;
        QTest::addRow("an unreadable tag, then the video's")
            << R"({"format":{"tags":{"timecode":"12:00:00:25"}},"streams":[{"codec_type":"video","r_frame_rate":"25/1","tags":{"timecode":"12:00:01:00"}}]})"
            << true << 0.0 << QVariant("12:00:01:00") << QVariant(43201.0) << QVariant(25.0) << none << none;
        QTest::addRow("tag keys in capitals")
            << R"({"format":{"tags":{"TIMECODE":"10:00:00:12"}},"streams":[{"codec_type":"video","r_frame_rate":"25/1"}]})"
            << true << 0.0 << QVariant("10:00:00:12") << QVariant(36000.48) << QVariant(25.0) << none << none;
        QTest::addRow("a stream's tag in mixed case")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1","tags":{"TimeCode":"10:00:00:12"}}]})"
            << true << 0.0 << QVariant("10:00:00:12") << QVariant(36000.48) << QVariant(25.0) << none << none;
        QTest::addRow("none reads: the container's kept as written")
            << R"({"format":{"tags":{"timecode":"01:00:00:25"}},"streams":[{"codec_type":"video","r_frame_rate":"25/1","tags":{"timecode":"01:00:00:26"}}]})"
            << true << 0.0 << QVariant("01:00:00:25") << none << QVariant(25.0) << none << none;
        QTest::addRow("timecode not text") << R"({"format":{"tags":{"timecode":5}}})" << true << 0.0 << none << none << none << none << none;
        QTest::addRow("a cover picture gives no rate")
            << R"({"streams":[{"codec_type":"audio","codec_name":"mp3"},{"codec_type":"video","r_frame_rate":"90000/1","disposition":{"attached_pic":1}}]})"
            << true << 0.0 << none << none << none << none << QVariant("mp3");
        QTest::addRow("a camera's cover picture after its video")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1","disposition":{"attached_pic":0}},{"codec_type":"video","r_frame_rate":"90000/1","disposition":{"attached_pic":1}}]})"
            << true << 0.0 << none << none << QVariant(25.0) << none << none;
        QTest::addRow("ntsc rate, last video decides")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1"},{"codec_type":"video","r_frame_rate":"30000/1001"}]})"
            << true << 0.0 << none << none << QVariant(30000.0 / 1001.0) << none << none;
        QTest::addRow("a phone: 30 nominal, 29.15 on average")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"30/1","avg_frame_rate":"2915/100"}]})"
            << true << 0.0 << none << none << QVariant(29.15) << none << none;
        QTest::addRow("an average within half a percent of the nominal rate")
            << R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1","avg_frame_rate":"2496/100"}]})"
            << true << 0.0 << none << none << QVariant(25.0) << none << none;
        QTest::addRow("zero rate") << R"({"streams":[{"codec_type":"video","r_frame_rate":"0/0"}]})" << true << 0.0 << none << none
                                   << none << none << none;
        QTest::addRow("bits zero") << R"({"streams":[{"codec_type":"audio","codec_name":"aac","bits_per_sample":0}]})" << true
                                   << 0.0 << none << none << none << QVariant(0) << QVariant("aac");
        QTest::addRow("bits from codec name, first codec kept")
            << R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s24le"},{"codec_type":"audio","codec_name":"pcm_s16le"}]})"
            << true << 0.0 << none << none << none << QVariant(16) << QVariant("pcm_s24le");
        QTest::addRow("non-finite duration") << R"({"format":{"duration":"nan"}})" << true << 0.0 << none << none << none << none << none;
    }

    void parseProbeOutput()
    {
        QFETCH(QString, json);
        QFETCH(bool, parses);
        QFETCH(double, duration);
        QFETCH(QVariant, timecode);
        QFETCH(QVariant, timecodeSeconds);
        QFETCH(QVariant, fps);
        QFETCH(QVariant, bitDepth);
        QFETCH(QVariant, codec);
        const auto result = MediaIngest::parseProbeOutput(QStringLiteral("/m/x.wav"), json);
        QCOMPARE(result.has_value(), parses);
        if (!result)
            return;
        QCOMPARE(result->filename, QStringLiteral("x.wav"));
        QCOMPARE(result->duration, duration);
        QCOMPARE(result->startTimecodeValue(), timecode);
        QCOMPARE(result->startTimecodeSecondsValue(), timecodeSeconds);
        // A time reference stays the samples it counts, at the first stream's rate.
        if (json.contains(QStringLiteral("time_reference")) && timecodeSeconds.isValid())
            QCOMPARE(double(result->timeReference.value_or(-1)) / double(result->timeReferenceRate.value_or(1)),
                     timecodeSeconds.toDouble());
        QCOMPARE(result->fpsValue(), fps);
        QCOMPARE(result->bitDepth ? QVariant(int(*result->bitDepth)) : QVariant(), bitDepth);
        QCOMPARE(result->codecValue(), codec);
    }

    void durationFormatting()
    {
        QCOMPARE(MediaIngest::formatDuration(59.9), QStringLiteral("0:59"));
        QCOMPARE(MediaIngest::formatDuration(3725), QStringLiteral("62:05"));
        // Values no file should hold still give text instead of undefined behaviour.
        QCOMPARE(MediaIngest::formatDuration(std::nan("")), QStringLiteral("0:00"));
    }

    // A name that looks like an option or a protocol is still just a file.
    void oddRelativeNamesAreFiles()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_media.path()));
        QVERIFY(QFile::copy(path("one.wav"), path("-y.wav")));
        QVERIFY(QFile::copy(path("one.wav"), path("pipe:1.wav")));
        LocalPipeline pipeline;
        for (const QString& name : {QStringLiteral("-y.wav"), QStringLiteral("pipe:1.wav")}) {
            const auto probe = CoroTest::await(pipeline.probeMediaFile(name));
            QVERIFY(probe && *probe);
            QCOMPARE((*probe)->duration, 2.0);
            const auto extracted = CoroTest::await(pipeline.extractAudio({name}));
            QVERIFY(extracted && *extracted);
        }
        QDir::setCurrent(previous);
    }
};

ORELO_TEST_MAIN(TestIngestProbing)
#include "tst_ingest_probing.moc"
