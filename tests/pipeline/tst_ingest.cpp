// Probing, extraction onto one axis, chunking and the axis layout, on media made by ffmpeg.
#include "pipeline/DecodeSegments.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/Loudness.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/WavFiles.h"
#include "models/FileIdentity.h"
#include "resolve/StoryFrames.h"
#include "platform/Paths.h"
#include "platform/Workers.h"

#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 16-bit samples of a WAV file (its "data" chunk).
QList<qint16> wavSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            const qsizetype count = std::min<qsizetype>(size, bytes.size() - at - 8) / 2;
            QList<qint16> samples(count);
            for (qsizetype i = 0; i < count; ++i)
                samples[i] = qFromLittleEndian<qint16>(bytes.constData() + at + 8 + 2 * i);
            return samples;
        }
        at += 8 + size + (size % 2);
    }
    return {};
}

// A 16 kHz mono 16-bit WAV written directly, without starting ffmpeg.
bool writeWav(const QString& path, const QList<qint16>& samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); file.write(b, 4); };
    const auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); file.write(b, 2); };
    const quint32 bytes = quint32(samples.size() * 2);
    file.write("RIFF");
    u32(36 + bytes);
    file.write("WAVEfmt ");
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    file.write("data");
    u32(bytes);
    // Ten minutes are ten million samples: put together first, written at once.
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples.at(i), data.data() + 2 * i);
    return file.write(data) == data.size();
}

QList<qint16> tone(double seconds)
{
    QList<qint16> samples(qsizetype(seconds * 16000));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = qint16(8000 * std::sin(double(i) * 0.173));
    return samples;
}

double rms(const QList<qint16>& samples, qsizetype from, qsizetype to)
{
    double sum = 0;
    for (qsizetype i = from; i < to; ++i)
        sum += double(samples.at(i)) * samples.at(i);
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

QStringList lineTexts(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& line : pipeline.logs())
        out.append(line.text);
    return out;
}

// Files of 45 s decoded in three pieces of 15 s, and ffmpeg as itself with every run's arguments
// written down.
struct PiecedFfmpeg {
    PiecedFfmpeg()
    {
        MediaIngest::setPieceRule({12, 3});
        // Pieces are made only on idle processors: a machine with all of them idle.
        Workers::setIdleCount([] { return 64; });
        ready = tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(tools.marker(log), real));
    }
    ~PiecedFfmpeg()
    {
        MediaIngest::setPieceRule({});
        Workers::setIdleCount({});
    }
    PiecedFfmpeg(const PiecedFfmpeg&) = delete;
    PiecedFfmpeg& operator=(const PiecedFfmpeg&) = delete;
    [[nodiscard]] QStringList runs() const
    {
        QFile file(tools.marker(log));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')) : QStringList();
    }

    const QString real = Tools::ffmpeg(); // before the stand-in comes first on PATH
    StandInPrograms tools;
    const QString log = QStringLiteral("runs.txt");
    bool ready = false;
};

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

QCoro::Task<void> readProbeCacheInto(std::optional<QMap<QString, ProbeResult>>* out, QStringList paths)
{
    *out = co_await MediaIngest::loadProbeCache(std::move(paths));
}

} // namespace

class TestIngest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QString path(const QString& name) const { return m_media.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        // 65 s at 48 kHz whose broadcast header places it at 10:00:00 and a half second.
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=65", "-write_bext", "1",
                           "-metadata", "time_reference=1728024000", path("a.wav")}));
        // A WAV whose format tag no decoder knows: ffprobe reads it, ffmpeg cannot decode it.
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", path("badtag.wav")}));
        {
            QFile wav(path("badtag.wav"));
            QVERIFY(wav.open(QIODevice::ReadWrite));
            const qsizetype format = wav.readAll().indexOf("fmt ");
            QVERIFY(format > 0 && wav.seek(format + 8));
            wav.write("\x34\x12", 2);
        }
        QFile broken(path("broken.wav"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not media at all");
        broken.close();
        // Three different sources for one axis: a stereo 44.1 kHz WAV tone, a video whose
        // 48 kHz stereo AAC track is silent, and a mono 22.05 kHz MP3 tone.
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", path("one.wav")}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                           "anullsrc=sample_rate=48000:channel_layout=stereo", "-t", "3", "-c:v", "mpeg4", "-c:a", "aac",
                           path("two.mov")}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=22050:duration=2", "-ac", "1", "-c:a",
                           "libmp3lame", path("three.mp3")}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "mpeg4", path("silent.mp4")}));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                           "sine=frequency=300:sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a", "pcm_s16le",
                           "-timecode", "10:00:00:12", path("cam.mxf")}));
        // A MOV carries its timecode on its video and timecode streams only, as cameras write it.
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001", "-t", "1", "-c:v", "mpeg4",
                           "-timecode", "01:00:00:15", path("cam.mov")}));
    }

    // ---- probing ----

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

    // ---- extraction ----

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
        const auto levels = CoroTest::await(Loudness::extractPCM(file, Loudness::leftChannel, Loudness::directRunner()));
        QVERIFY(levels && !levels->empty());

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
        QVERIFY(*(*energy)->samples.at(0) == *levels);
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
                                       << QStringList{"  C0001.MOV: the talk is on sound stream 2 of 2, heard instead of the first"};
        QTest::addRow("third of three") << QStringList{silence, silence, voice} << true
                                        << QStringList{"  C0001.MOV: the talk is on sound stream 3 of 3, heard instead of the first"};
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

    // Streams whose levels could not be read choose nothing: the first is heard, but it is kept
    // as the talk's neither with the transcript nor with the probe, so a later run reads them again.
    void aStreamChoiceThatCouldNotBeReadIsNotKept()
    {
        QTemporaryDir dir;
        const auto camera = MediaFixtures::cameraWithSoundStreams(
            dir.path(), 4,
            {QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono"), QStringLiteral("sine=frequency=300:sample_rate=48000")});
        QVERIFY2(camera, qPrintable(camera.error));
        const QStringList media{camera.path};
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\ncase \"$*\" in *_stream0_*) exit 1;; esac\nexec '%1' \"$@\"\n").arg(real)));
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

    // ---- chunking ----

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

ORELO_TEST_MAIN(TestIngest)
#include "tst_ingest.moc"
