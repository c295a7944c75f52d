#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "pipeline/EnergyProfile.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/Loudness.h"
#include "pipeline/WavFiles.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Sine amplitude whose RMS level is `db` dBFS.
QString amplitude(double db)
{
    return QString::number(std::sqrt(2.0) * std::pow(10.0, db / 20.0), 'f', 8);
}

// A mono WAV of 2-second passages, one per level, each a 100 Hz tone at that RMS level.
bool passages(const QString& path, const QList<double>& levels)
{
    QStringList graph;
    QString inputs;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        graph << QStringLiteral("aevalsrc=exprs='%1*sin(2*PI*100*t)':s=16000:d=2[a%2]")
                     .arg(amplitude(levels.at(i)))
                     .arg(i);
        inputs += QStringLiteral("[a%1]").arg(i);
    }
    graph << inputs + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(levels.size());
    return bool(MediaFixtures::ffmpeg({QStringLiteral("-filter_complex"), graph.join(QLatin1Char(';')),
                                       QStringLiteral("-map"), QStringLiteral("[out]"), path}));
}

// A stereo file whose channels differ by a fixed level, the level rising over time so that
// readings at different points differ. With `video`, an MP4 with a test picture and AAC audio.
bool stereo(const QString& path, double leftDb, double rightDb, bool video, int seconds = 20)
{
    const QString left = QStringLiteral("%1*(0.4+0.6*t/%2)*sin(2*PI*220*t)").arg(amplitude(leftDb)).arg(seconds);
    const QString right = QStringLiteral("%1*(0.4+0.6*t/%2)*sin(2*PI*330*t)").arg(amplitude(rightDb)).arg(seconds);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("aevalsrc=exprs='%1|%2':s=16000:d=%3").arg(left, right).arg(seconds)};
    if (video) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds) << QStringLiteral("-c:a")
             << QStringLiteral("aac") << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    }
    return bool(MediaFixtures::ffmpeg(args << path));
}

// Full-scale noise, `count` little-endian 16-bit samples of it.
QByteArray noise(qint64 count)
{
    QByteArray bytes(count * 2, Qt::Uninitialized);
    quint32 state = 12345;
    for (qint64 i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        qToLittleEndian(qint16(int(state >> 16) - 32768), bytes.data() + 2 * i);
    }
    return bytes;
}

QList<double> runReadings(const QStringList& args)
{
    QProcess p;
    p.start(Tools::ffmpeg(), args);
    p.waitForFinished(120000);
    QList<double> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("mean_volume: "));
        if (at >= 0)
            out << line.mid(at + 13).remove(QStringLiteral(" dB")).toDouble();
    }
    return out;
}

} // namespace

class TestLoudness : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString file(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void computeRMS_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<double>("startSec");
        QTest::addColumn<double>("endSec");
        QTest::addColumn<double>("expected");
        const double fullScale = 20 * std::log10(32767.0 / 32768.0);
        QTest::addRow("empty list") << QList<int>{} << 0.0 << 10.0 << -60.0;
        QTest::addRow("silence") << QList<int>{0, 0, 0} << 0.0 << 0.003 << -60.0;
        QTest::addRow("rms exactly 1") << QList<int>{1, -1, 1} << 0.0 << 0.003 << 20 * std::log10(1.0 / 32768.0);
        QTest::addRow("full scale") << QList<int>{32767, 32767} << 0.0 << 0.002 << fullScale;
        QTest::addRow("negative full scale") << QList<int>{-32768, -32768} << 0.0 << 0.002 << 0.0;
        // end at or before start measures the one sample at the start index
        QTest::addRow("empty range") << QList<int>{0, 32767, 0} << 0.0015 << 0.0010 << fullScale;
        QTest::addRow("start past the end") << QList<int>{0, 0, 32767} << 5.0 << 9.0 << fullScale;
        QTest::addRow("negative start") << QList<int>{32767, 0} << -3.0 << 0.001 << fullScale;
        QTest::addRow("not finite") << QList<int>{32767, 0} << std::nan("") << std::numeric_limits<double>::infinity()
                                    << 20 * std::log10(32767.0 / std::sqrt(2.0) / 32768.0);
        QTest::addRow("huge times") << QList<int>{0, 32767} << 1e300 << 1e300 << fullScale;
    }
    void computeRMS()
    {
        QFETCH(QList<int>, samples);
        QFETCH(double, startSec);
        QFETCH(double, endSec);
        QFETCH(double, expected);
        Loudness::Samples pcm(samples.begin(), samples.end());
        QVERIFY(std::abs(Loudness::computeRMS(pcm, startSec, endSec) - expected) < 1e-9);
    }

    void computeRMSMeasuresTheRightSamples()
    {
        // 1.2345 s to 2.0 s at 1000/s measures samples 1234 to 1999: make only those loud.
        Loudness::Samples pcm(3000, 0);
        for (int i = 1234; i < 2000; ++i)
            pcm[i] = 1000;
        QCOMPARE(Loudness::computeRMS(pcm, 1.2345, 2.0), 20 * std::log10(1000.0 / 32768.0));
    }

    void samplesFromRawDropsAnOddByte()
    {
        QByteArray raw(2001, '\0');
        raw[0] = char(0x34);
        raw[1] = char(0x92); // 0x9234 as signed
        QCOMPARE(Loudness::samplesFromRaw(raw).size(), std::size_t(1000));
        QCOMPARE(Loudness::samplesFromRaw(raw).front(), std::int16_t(0x9234 - 0x10000));
    }

    // One run reads all points; its filters print in reverse order, and a point without audio
    // prints nothing.
    void readVolumes()
    {
        const QString err = QStringLiteral(
            "[Parsed_volumedetect_14 @ 0x1] mean_volume: -37.9 dB\n"
            "[Parsed_volumedetect_12 @ 0x2] mean_volume: \t-17.9 dB \n"
            "[Parsed_volumedetect_12 @ 0x2] max_volume: -3.0 dB\n"
            "[Parsed_volumedetect_4 @ 0x5] mean_volume: n/a dB\n"
            "[Parsed_volumedetect_2 @ 0x6] n_samples: 240000\n"
            "[Parsed_volumedetect_2 @ 0x6] mean_volume: -20.9 dB\n"
            "[Parsed_volumedetect_19 @ 0x7] mean_volume: -1.0 dB\n"
            "mean_volume: -5.0 dB\n");
        const Loudness::ChannelReadings r = Loudness::readVolumes(err, 3);
        QCOMPARE(r.left, (QList<double>{-17.9, -20.9}));
        QCOMPARE(r.right, (QList<double>{-37.9}));
    }

    void readChannelProbe_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("duration");
        QTest::addRow("video and stereo") << R"({"streams":[{},{"channels":2}],"format":{"duration":"120.5"}})" << 2
                                          << 120.5;
        QTest::addRow("two audio streams") << R"({"streams":[{"channels":2},{"channels":2}],"format":{}})" << 1
                                           << 300.0;
        QTest::addRow("mono, no duration") << R"({"streams":[{"channels":1}],"format":{"duration":"N/A"}})" << 1
                                           << 300.0;
        QTest::addRow("nothing") << "" << 1 << 300.0;
    }
    void readChannelProbe()
    {
        QFETCH(QString, json);
        QFETCH(int, channels);
        QFETCH(double, duration);
        const Loudness::ChannelProbe p = Loudness::readChannelProbe(json);
        QCOMPARE(p.channels, channels);
        QCOMPARE(p.duration, duration);
    }

    void choosePrimaryChannel_data()
    {
        QTest::addColumn<QList<double>>("left");
        QTest::addColumn<QList<double>>("right");
        QTest::addColumn<QString>("expected");
        QTest::addRow("left 8 dB louder") << QList<double>{-10, -12, -11} << QList<double>{-18, -20, -19}
                                          << Loudness::leftChannel;
        QTest::addRow("right louder") << QList<double>{-30, -30, -30} << QList<double>{-20, -20, -20}
                                      << Loudness::rightChannel;
        QTest::addRow("exactly 5 dB") << QList<double>{-10, -10, -10} << QList<double>{-15, -15, -15} << QString();
        QTest::addRow("4.9 dB") << QList<double>{-10, -10, -10} << QList<double>{-14.9, -14.9, -14.9} << QString();
        QTest::addRow("three readings") << QList<double>{-10, -10} << QList<double>{-30} << QString();
        // One channel with a missing reading: its mean is over its own two readings. Dividing
        // its sum by three would make the right channel look 6.7 dB quieter than it is.
        QTest::addRow("five readings, equal channels") << QList<double>{-20, -20, -20} << QList<double>{-20, -20}
                                                       << QString();
        QTest::addRow("four readings") << QList<double>{-10, -10} << QList<double>{-20, -20}
                                       << Loudness::leftChannel;
    }
    void choosePrimaryChannel()
    {
        QFETCH(QList<double>, left);
        QFETCH(QList<double>, right);
        QFETCH(QString, expected);
        QCOMPARE(Loudness::choosePrimaryChannel(left, right), expected);
    }

    void thresholds_data()
    {
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<double>("quiet");
        QTest::addColumn<double>("loud");
        QTest::addColumn<QString>("line");
        QTest::addRow("ten lines") << QList<double>{-40, -38, -20, -18, -19, -41, -22, -39, -21, -17} << -22.0
                                   << -20.0
                                   << "  Energy: 4 loud, 2 medium, 4 quiet — thresholds: quiet<-22dB<med<-20dB<loud";
        QTest::addRow("other ten") << QList<double>{-50, -48, -47, -45, -20, -19, -18, -17, -16, -15} << -20.0
                                   << -18.0
                                   << "  Energy: 4 loud, 2 medium, 4 quiet — thresholds: quiet<-20dB<med<-18dB<loud";
        QTest::addRow("one line") << QList<double>{-20} << -20.0 << -20.0
                                  << "  Energy: 1 loud, 0 medium, 0 quiet — thresholds: quiet<-20dB<med<-20dB<loud";
        QTest::addRow("two lines") << QList<double>{-40, -10} << -10.0 << -10.0
                                   << "  Energy: 1 loud, 0 medium, 1 quiet — thresholds: quiet<-10dB<med<-10dB<loud";
        QTest::addRow("all floor") << QList<double>{-60, -60, -60} << -60.0 << -60.0
                                   << "  Energy: 3 loud, 0 medium, 0 quiet — thresholds: quiet<-60dB<med<-60dB<loud";
        QTest::addRow("no lines") << QList<double>{} << -60.0 << -60.0
                                  << "  Energy: 0 loud, 0 medium, 0 quiet — thresholds: quiet<-60dB<med<-60dB<loud";
    }
    void thresholds()
    {
        QFETCH(QList<double>, levels);
        QFETCH(double, quiet);
        QFETCH(double, loud);
        QFETCH(QString, line);
        const Loudness::Thresholds t = Loudness::fitThresholds(levels);
        QCOMPARE(t.quiet, quiet);
        QCOMPARE(t.loud, loud);
        QCOMPARE(Loudness::energyLine(Loudness::countClasses(levels, t), t), line);
    }

    void classesAtTheThresholds()
    {
        const Loudness::Thresholds t{-30, -20};
        QCOMPARE(Loudness::classify(-20, t), Loudness::EnergyClass::Loud);
        QCOMPARE(Loudness::classify(-30, t), Loudness::EnergyClass::Medium);
        QCOMPARE(Loudness::classify(-30.1, t), Loudness::EnergyClass::Quiet);
        QCOMPARE(Loudness::classify(-30, Loudness::Thresholds{-30, -30}), Loudness::EnergyClass::Loud);
        QCOMPARE(Loudness::marker(Loudness::EnergyClass::Loud), QStringLiteral("🔊"));
        QCOMPARE(Loudness::marker(Loudness::EnergyClass::Medium), QStringLiteral("🔉"));
        QCOMPARE(Loudness::marker(Loudness::EnergyClass::Quiet), QStringLiteral("🔇"));
    }

    void detectsTheLouderChannel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("leftDb");
        QTest::addColumn<double>("rightDb");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("expected");
        QTest::addRow("the stereo fixture") << "stereo.wav" << 0.0 << 0.0 << false << Loudness::leftChannel;
        QTest::addRow("right louder, in a video") << "right.mp4" << -30.0 << -14.0 << true << Loudness::rightChannel;
        QTest::addRow("3 dB apart") << "close.wav" << -15.0 << -18.0 << false << QString();
    }
    void detectsTheLouderChannel()
    {
        QFETCH(QString, name);
        QFETCH(double, leftDb);
        QFETCH(double, rightDb);
        QFETCH(bool, video);
        QFETCH(QString, expected);
        if (name == QLatin1String("stereo.wav"))
            QVERIFY(MediaFixtures::stereoLeftLouder(m_dir.path(), 12, name));
        else
            QVERIFY(stereo(file(name), leftDb, rightDb, video, 12));
        const auto filter = CoroTest::await(Loudness::detectPrimaryChannel(file(name), Loudness::directRunner()));
        QVERIFY(filter);
        QCOMPARE(*filter, expected);

        // The probes run as one process that seeks each window on the input and skips the
        // picture. The slower form (one run per reading, seeking after the input, picture
        // decoded) reads the audio from the file's start up to each window's end; both must
        // choose the same channel, so the line levels stay the same.
        QList<double> left;
        QList<double> right;
        for (const char* start : {"2.4", "6.0", "9.6"}) {
            for (const bool first : {true, false}) {
                const QStringList slow{"-hide_banner", "-nostats", "-i", file(name), "-ss", start, "-t", "5", "-af",
                                       first ? "pan=1c|c0=c0,volumedetect" : "pan=1c|c0=c1,volumedetect",
                                       "-f", "null", "-"};
                (first ? left : right) += runReadings(slow);
            }
        }
        QCOMPARE(left.size() + right.size(), 6);
        QCOMPARE(Loudness::choosePrimaryChannel(left, right), expected);
    }

    void monoAndMissingFilesHaveNoChannel()
    {
        QVERIFY(passages(file("mono.wav"), {-20, -20}));
        for (const QString& path : {file("mono.wav"), file("missing.wav")}) {
            const auto filter = CoroTest::await(Loudness::detectPrimaryChannel(path, Loudness::directRunner()));
            QVERIFY(filter);
            QCOMPARE(*filter, QString());
        }
    }

    // A decode that fails is no samples but a reason, never silence.
    void decodeSamples()
    {
        QVERIFY(stereo(file("pcm.wav"), -12.0, -40.0, false));
        const auto left = CoroTest::await(Loudness::decodeSamples(file("pcm.wav"), Loudness::leftChannel,
                                                                  Loudness::directRunner()));
        const auto right = CoroTest::await(Loudness::decodeSamples(file("pcm.wav"), Loudness::rightChannel,
                                                                   Loudness::directRunner()));
        QVERIFY(left && *left && right && *right);
        QCOMPARE((*left)->size(), std::size_t(20000));
        QVERIFY(Loudness::computeRMS(**left, 1, 19) - Loudness::computeRMS(**right, 1, 19) > 20);
        // No temporary file is left behind.
        QCOMPARE(QDir(Paths::tempDir()).entryList({QStringLiteral("orelo_pcm_*")}), QStringList());

        const auto none = CoroTest::await(Loudness::decodeSamples(file("missing.wav"), QString(), Loudness::directRunner()));
        QVERIFY(none);
        QVERIFY(!*none);
        QVERIFY2(none->reason().contains(QStringLiteral("No such file")), qPrintable(none->reason()));
        QCOMPARE(QDir(Paths::tempDir()).entryList({QStringLiteral("orelo_pcm_*")}), QStringList());
    }

    // A full temporary disk cannot cut the samples short: they never touch a disk.
    void aFullTemporaryDiskKeepsEverySample()
    {
        QVERIFY(passages(file("minute.wav"), QList<double>(30, -20)));
        const FileSizeLimit full(16 * 1024);
        const auto samples = CoroTest::await(Loudness::decodeSamples(file("minute.wav"), QString(), Loudness::directRunner()));
        QVERIFY(samples && *samples);
        QCOMPARE((*samples)->size(), std::size_t(60000));
        QVERIFY(std::abs(Loudness::computeRMS(**samples, 55, 59) - (-20)) < 0.2);
    }

    // The loudness samples stepped down from the 16 kHz extraction match those the resampler
    // makes from the source: same count, same level in every half second. A tone above the
    // cut and broadband noise show a missing or misplaced low-pass; an odd length the count.
    void stepDownMatchesResampling_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<bool>("endCompared"); // what is left of a tone both cut is each filter's own ringing
        QTest::addRow("a tone below the cut") << "sine=frequency=300:sample_rate=48000" << "6" << true;
        QTest::addRow("a tone above the cut") << "sine=frequency=700:sample_rate=48000" << "6" << false;
        QTest::addRow("noise") << "anoisesrc=sample_rate=48000:amplitude=0.3:color=pink:seed=7" << "6" << true;
        QTest::addRow("speech band, odd length") << "anoisesrc=sample_rate=44100:amplitude=0.2:color=brown:seed=3"
                                                << "5.4321" << true;
    }
    void stepDownMatchesResampling()
    {
        QFETCH(QString, source);
        QFETCH(QString, seconds);
        QFETCH(bool, endCompared);
        const QString original = file("stepped-source.wav");
        const QString extracted = file("stepped-16k.raw");
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", source, "-t", seconds, "-ac", "2", original}));
        QVERIFY(MediaFixtures::ffmpeg({"-i", original, "-ac", "1", "-ar", "16000", "-f", "s16le", "-acodec", "pcm_s16le", extracted}));
        const auto decoded = CoroTest::await(Loudness::decodeSamples(original, QString(), Loudness::directRunner()));
        QVERIFY(decoded && *decoded && !(*decoded)->empty());
        const Loudness::Samples& resampled = **decoded;

        QFile in(extracted);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const std::optional<Loudness::Samples> stepped = Loudness::stepDown(in, in.size() / 2);
        QVERIFY(stepped);
        QCOMPARE(stepped->size(), resampled.size());
        for (double at = 0; at + 0.5 <= double(stepped->size()) / 1000; at += 0.5) {
            const double ours = Loudness::computeRMS(*stepped, at, at + 0.5);
            const double theirs = Loudness::computeRMS(resampled, at, at + 0.5);
            // (Below the floor the two differ only in what little is left of a tone they both cut.)
            const bool bothSilent = ours <= Loudness::floorLevel && theirs <= Loudness::floorLevel;
            QVERIFY2(std::abs(ours - theirs) <= 0.05 || bothSilent, qPrintable(QStringLiteral("at %1 s: %2 dB against %3 dB")
                                                                     .arg(at).arg(ours).arg(theirs)));
        }

        // The last milliseconds too: a line can start just before a file ends.
        const double end = double(stepped->size()) / 1000;
        const double ours = Loudness::computeRMS(*stepped, end - 0.006, end);
        const double theirs = Loudness::computeRMS(resampled, end - 0.006, end);
        QVERIFY2(!endCompared || std::abs(ours - theirs) <= 0.1,
                 qPrintable(QStringLiteral("at the end: %1 dB against %2 dB").arg(ours).arg(theirs)));

        // Input that ends before its count is not taken for silence.
        QVERIFY(in.seek(0));
        QCOMPARE(Loudness::stepDown(in, in.size()), std::nullopt);
    }

    // The stepped samples are the same, bit for bit, however the sums are taken: full-scale noise
    // of an odd length, and one shorter than the filter, against what the plain loop gave. Each
    // case runs in the widest sums this processor has and again in the plain loop alone, the only
    // one a processor without them runs.
    void stepDownKeepsItsSamples_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qsizetype>("made");
        QTest::addColumn<quint64>("digest");
        for (const bool plain : {false, true}) {
            const char* sums = plain ? "plain loop" : "widest sums";
            QTest::addRow("%s: 10 s and 7 samples", sums) << plain << qint64(160007) << qsizetype(10000)
                                                          << quint64(8382767124414676954ull);
            QTest::addRow("%s: shorter than the filter", sums) << plain << qint64(200) << qsizetype(13)
                                                               << quint64(9642061913693944137ull);
            QTest::addRow("%s: 4 min and 5 samples, in stretches", sums) << plain << qint64(3840005) << qsizetype(240000)
                                                                         << quint64(11416800925882445502ull);
        }
    }
    void stepDownKeepsItsSamples()
    {
        QFETCH(bool, plain);
        QFETCH(qint64, count);
        QFETCH(qsizetype, made);
        QFETCH(quint64, digest);
        struct Sums {
            explicit Sums(bool plain) { Loudness::forcePlainSums(plain); }
            ~Sums() { Loudness::forcePlainSums(false); }
            Sums(const Sums&) = delete;
            Sums& operator=(const Sums&) = delete;
        } sums(plain);
        QByteArray bytes = noise(count);
        const auto hashOf = [](const Loudness::Samples& samples) {
            quint64 hash = 14695981039346656037ull; // FNV-1a of the samples' little-endian bytes
            for (const std::int16_t sample : samples) {
                for (const int shift : {0, 8}) {
                    hash ^= (quint16(sample) >> shift) & 0xff;
                    hash *= 1099511628211ull;
                }
            }
            return hash;
        };
        QBuffer in(&bytes);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const std::optional<Loudness::Samples> stepped = Loudness::stepDown(in, count);
        QVERIFY(stepped);
        QCOMPARE(qsizetype(stepped->size()), made);
        QCOMPARE(hashOf(*stepped), digest);

        // Read from a file behind a header, in stretches on threads of their own: the same samples,
        // however many threads share the work and wherever their stretches meet.
        const QString path = file("stepped.wav");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(out.write(QByteArray(44, 'h')) == 44 && out.write(bytes) == bytes.size());
        out.close();
        for (const int threads : {1, 2, 3, 4}) {
            const std::optional<Loudness::Samples> shared = Loudness::stepDown(path, 44, count, threads);
            QVERIFY(shared);
            QVERIFY2(*shared == *stepped, qPrintable(QStringLiteral("%1 threads").arg(threads)));
        }
        // A file that holds fewer samples than asked for is not taken for silence.
        QCOMPARE(Loudness::stepDown(path, 46, count, 2), std::nullopt);
    }

    // A decode's WAV followed as it is written, in uneven steps that split samples and the header:
    // while it grows, the samples made are those whose inputs are written, and at its end the
    // whole is the very samples of a step-down of the finished file. A header other than the
    // plain one is not followed, and the end makes every sample.
    void growingStepDownKeepsItsSamples_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QList<qint64>>("steps"); // bytes written at a time, the last repeated
        QTest::addRow("10 s and 7 samples") << qint64(160007) << true << QList<qint64>{20, 31, 600, 4097, 65535};
        QTest::addRow("in one write") << qint64(160007) << true << QList<qint64>{44 + 2 * 160007};
        QTest::addRow("4 min and 5 samples") << qint64(3840005) << true << QList<qint64>{44, 1000001};
        QTest::addRow("shorter than the filter") << qint64(200) << true << QList<qint64>{44, 3, 200};
        QTest::addRow("a header of 46 bytes") << qint64(160007) << false << QList<qint64>{46, 30001};
    }
    void growingStepDownKeepsItsSamples()
    {
        QFETCH(qint64, count);
        QFETCH(bool, plain);
        QFETCH(QList<qint64>, steps);
        QByteArray header = WavFiles::header(0); // the sizes a decode leaves open until its end
        if (!plain) {
            header.insert(36, QByteArray(2, '\0')); // a format chunk of 18 bytes
            qToLittleEndian<quint32>(18, header.data() + 16);
        }
        const QByteArray whole = header + noise(count);
        const QString path = file("growing.wav");
        QFile::remove(path);
        Loudness::GrowingStepDown growing(path);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        qint64 written = 0;
        for (qsizetype k = 0; written < whole.size(); k = std::min(k + 1, steps.size() - 1)) {
            const qint64 step = std::min(steps.at(k), whole.size() - written);
            QCOMPARE(out.write(whole.constData() + written, step), step);
            QVERIFY(out.flush());
            written += step;
            const qint64 held = plain ? std::max<qint64>(0, written - 44) / 2 : 0;
            const qint64 ready = held > 264 ? (held - 265) / 16 + 1 : 0;
            QTRY_VERIFY(growing.made() >= ready);
        }
        out.close();
        const std::optional<Loudness::Samples> expected = Loudness::stepDown(path, header.size(), count, 1);
        QVERIFY(expected);
        // A file that holds fewer samples than its end says is not taken for silence.
        QCOMPARE(Loudness::GrowingStepDown(path).finish(header.size(), count + 1, 1), std::nullopt);
        const std::optional<Loudness::Samples> made = growing.finish(header.size(), count, 2);
        QVERIFY(made);
        QCOMPARE(made->size(), expected->size());
        QVERIFY(*made == *expected);
    }

    // Loud, medium and quiet passages: every line lands in the class the thresholds give it,
    // measured in the file that holds it.
    void energyProfileClassesPassages()
    {
        const QList<double> levels{-40, -38, -20, -18, -19, -41, -22, -39, -21, -17};
        QVERIFY(passages(file("speech.wav"), levels));
        QList<TimeSpan> lines;
        for (qsizetype i = 0; i < levels.size(); ++i)
            lines.append({2.0 * double(i) + 100 + 0.2, 2.0 * double(i) + 100 + 1.8});
        lines.append({99.0, 99.5});   // before the file
        lines.append({121.0, 122.0}); // after it
        // The file sits at 100 s on the axis, after a file that is not on disk.
        const QList<SourceFile> files{{"gone.wav", file("gone.wav"), 0, 100, 100},
                                      {"speech.wav", file("speech.wav"), 100, 120, 20}};
        QStringList log;
        EnergyHooks hooks{Loudness::directRunner(), [&](const QString& t) { log << t; }};
        const auto profile = CoroTest::await(measureEnergy(files, lines, hooks));
        QVERIFY(profile && *profile);
        const EnergyProfile& p = **profile;
        // The file that is not on disk is named, and its line takes no part in the thresholds.
        QCOMPARE(log, (QStringList{"  ⚠ gone.wav is missing: the loudness of its lines was not measured",
                                   "  speech.wav: 20s extracted"}));
        QCOMPARE(p.notHeardAt(99.2), std::optional<QString>("gone.wav is missing"));
        QCOMPARE(p.notHeardAt(121.5), std::optional<QString>());
        QCOMPARE(p.levels.size(), lines.size());
        for (qsizetype i = 0; i < levels.size(); ++i)
            QVERIFY2(std::abs(p.levels.at(i) - levels.at(i)) < 0.2, qPrintable(QString::number(p.levels.at(i))));
        QCOMPARE(p.levels.at(10), -60.0);
        QCOMPARE(p.levels.at(11), -60.0);
        QCOMPARE(Loudness::energyLine(p.counts, p.thresholds),
                 "  Energy: 4 loud, 2 medium, 5 quiet — thresholds: quiet<-22dB<med<-20dB<loud");
        QStringList markers;
        for (double level : p.levels)
            markers << Loudness::marker(Loudness::classify(level, p.thresholds));
        QCOMPARE(markers.join(QString()), QStringLiteral("🔇🔇🔊🔊🔊🔇🔉🔇🔉🔊🔇🔇"));
        // A range starting in the file is cut at the file's end.
        QVERIFY(std::abs(p.levelOf(118.2, 500) - (-17)) < 0.2);
    }

    void energyProfileUsesTheLouderChannelOfTheFirstFile()
    {
        QVERIFY(stereo(file("interview.wav"), -14.0, -34.0, false));
        const QList<SourceFile> files{{"interview.wav", file("interview.wav"), 0, 20, 20}};
        QStringList log;
        EnergyHooks hooks{Loudness::directRunner(), [&](const QString& t) { log << t; }};
        const auto profile = CoroTest::await(measureEnergy(files, {{10, 12}}, hooks));
        QVERIFY(profile && *profile);
        QCOMPARE(log, (QStringList{"  Primary channel: LEFT", "  interview.wav: 20s extracted"}));
        // Measured on the left channel alone, not on a mix with the quiet right one.
        const double expected = -14.0 + 20 * std::log10(0.4 + 0.6 * 11.0 / 20);
        QVERIFY(std::abs((*profile)->levels.at(0) - expected) < 0.5);
    }

    // The extraction yields the loudness samples and each file's louder channel from the one
    // decode it makes of each file: a run starts one ffprobe and one ffmpeg per file; logs, levels
    // and classes match the stage reading every file itself. Each file has its own choice (a
    // second camera may be wired the other way; a mono file has none). A two-channel file decodes
    // before its choice is known, so when the choice names a channel the stage reads that channel
    // of it once.
    void oneDecodeGivesTheStageItsSamples_data()
    {
        QTest::addColumn<QStringList>("media");    // made by make() below
        QTest::addColumn<QStringList>("primary");  // the "Primary channel" lines
        QTest::addColumn<int>("channelReads");     // two-channel files whose named channel the stage reads
        QTest::addRow("right louder, in a video")
            << QStringList{"right.mp4", "second.wav", "mono.wav"}
            << QStringList{"  Primary channel: RIGHT", "  Primary channel of second.wav: RIGHT"} << 2;
        QTest::addRow("left louder") << QStringList{"left.wav", "mono.wav"} << QStringList{"  Primary channel: LEFT"} << 1;
        QTest::addRow("3 dB apart") << QStringList{"close.wav", "mono.wav"} << QStringList{} << 0;
        QTest::addRow("mono first") << QStringList{"mono.wav", "left.wav"}
                                    << QStringList{"  Primary channel of left.wav: LEFT"} << 1;
        QTest::addRow("wired the other way") << QStringList{"left.wav", "right.mp4"}
                                             << QStringList{"  Primary channel: LEFT", "  Primary channel of right.mp4: RIGHT"} << 2;
    }
    void oneDecodeGivesTheStageItsSamples()
    {
        QFETCH(QStringList, media);
        QFETCH(QStringList, primary);
        QFETCH(int, channelReads);
        const QMap<QString, std::function<bool(const QString&)>> make{
            {"right.mp4", [](const QString& p) { return stereo(p, -30.0, -14.0, true, 12); }},
            {"second.wav", [](const QString& p) { return stereo(p, -40.0, -18.0, false, 10); }},
            {"left.wav", [](const QString& p) { return stereo(p, -14.0, -34.0, false, 9); }},
            {"close.wav", [](const QString& p) { return stereo(p, -15.0, -18.0, false, 8); }},
            {"mono.wav", [](const QString& p) { return passages(p, {-20, -35}); }},
        };
        QStringList paths;
        for (const QString& name : media) {
            paths << file(name);
            if (!QFile::exists(paths.last()))
                QVERIFY(make.value(name)(paths.last()));
        }
        QList<TimeSpan> lines;
        for (double at = 0.2; at < 24; at += 1.3)
            lines.append({at, at + 1.1});

        // Every ffmpeg and ffprobe run is recorded by a stand-in that hands over to the real one.
        const QByteArray oldPath = qgetenv("PATH");
        QTemporaryDir tools;
        const QString runs = tools.filePath(QStringLiteral("runs.txt"));
        for (const QString& tool : {Tools::ffmpeg(), Tools::ffprobe()}) {
            QFile wrapper(tools.filePath(QFileInfo(tool).fileName()));
            QVERIFY(wrapper.open(QIODevice::WriteOnly));
            wrapper.write(QStringLiteral("#!/bin/sh\necho %1 >> '%2'\nexec '%3' \"$@\"\n")
                              .arg(QFileInfo(tool).fileName(), runs, tool)
                              .toUtf8());
            wrapper.close();
            QVERIFY(wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        qputenv("PATH", tools.path().toUtf8() + ':' + oldPath);
        const auto started = [&runs] {
            QFile f(runs);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                               : QStringList();
        };

        // None of the files is known from an earlier row's probe: each is probed once.
        QFile::remove(MediaIngest::probeCachePath());
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(paths));
        const auto extracted = CoroTest::await(pipeline.extractAudio(paths));
        QVERIFY(extracted && *extracted);
        pipeline.setLastMediaPaths(paths);
        pipeline.reset();
        const auto ours = CoroTest::await(pipeline.lineEnergy(lines));
        const QStringList seen = started();
        QCOMPARE(seen.count(QStringLiteral("ffprobe")), paths.size());
        const qsizetype decodes = seen.count(QStringLiteral("ffmpeg"));
        QCOMPARE(decodes, paths.size() + channelReads);
        qputenv("PATH", oldPath);
        QVERIFY(ours && *ours);
        QStringList ourLog;
        for (const PipelineLog& line : pipeline.logs())
            ourLog << line.text;

        QList<SourceFile> files;
        const MediaAxis axis = pipeline.mediaAxis(paths);
        for (const AxisFile& f : axis.files())
            files.append(SourceFile{f.filename(), f.path, f.start, f.end, f.duration()});
        QStringList log;
        EnergyHooks hooks{Loudness::directRunner(), [&](const QString& t) { log << t; }};
        const auto separate = CoroTest::await(measureEnergy(files, lines, hooks));
        QVERIFY(separate && *separate);

        QCOMPARE(ourLog, log);
        QCOMPARE(log.filter(QStringLiteral("  Primary channel")), primary);
        const EnergyProfile& a = **ours;
        const EnergyProfile& b = **separate;
        QCOMPARE(a.levels.size(), b.levels.size());
        for (qsizetype i = 0; i < a.levels.size(); ++i)
            QVERIFY2(std::abs(a.levels.at(i) - b.levels.at(i)) <= 0.1,
                     qPrintable(QStringLiteral("line %1: %2 against %3").arg(i).arg(a.levels.at(i)).arg(b.levels.at(i))));
        QCOMPARE(Loudness::energyLine(a.counts, a.thresholds), Loudness::energyLine(b.counts, b.thresholds));
        for (qsizetype i = 0; i < a.levels.size(); ++i)
            QCOMPARE(Loudness::classify(a.levels.at(i), a.thresholds), Loudness::classify(b.levels.at(i), b.thresholds));

        // A second look (a restyle) measures the same from the very samples the decode left, not a
        // copy of them made on the window's thread.
        const auto again = CoroTest::await(pipeline.lineEnergy(lines));
        QVERIFY(again && *again);
        QCOMPARE((*again)->levels, a.levels);
        for (qsizetype i = 0; channelReads == 0 && i < a.samples.size(); ++i) {
            QVERIFY(a.samples.at(i));
            QCOMPARE((*again)->samples.at(i).get(), a.samples.at(i).get());
        }
    }
};

ORELO_TEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
