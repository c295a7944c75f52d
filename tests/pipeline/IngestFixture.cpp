#include "IngestFixture.h"

#include "pipeline/MediaIngest.h"
#include "platform/Workers.h"

#include "MediaFixtures.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>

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

QStringList lineTexts(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& line : pipeline.logs())
        out.append(line.text);
    return out;
}

PiecedFfmpeg::PiecedFfmpeg()
{
    MediaIngest::setPieceRule({12, 3});
    // Pieces are made only on idle processors: a machine with all of them idle.
    Workers::setIdleCount([] { return 64; });
    ready = tools.add(QStringLiteral("ffmpeg"),
                      QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(tools.marker(log), real));
}

PiecedFfmpeg::~PiecedFfmpeg()
{
    MediaIngest::setPieceRule({});
    Workers::setIdleCount({});
}

QStringList PiecedFfmpeg::runs() const
{
    QFile file(tools.marker(log));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')) : QStringList();
}

void IngestFixture::initTestCase()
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
