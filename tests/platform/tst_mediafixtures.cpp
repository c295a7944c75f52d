/*
 * Measures generated media files with ffprobe and ffmpeg, to confirm that codec, channels, length,
 * timecode and loudness are what other tests may count on. Each test has MediaFixtures write into
 * one temporary folder and checks the result's success before using its path. Properties come from
 * ffprobe's JSON through probe() and stream(); levels come from ffmpeg's log through measured().
 * Both tools have to be installed for the tests to pass.
 */
#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Without a result the object is empty, so a failed run shows up as wrong values in the caller's
// comparisons.
QJsonObject probe(const QString& path)
{
    const auto result = CoroTest::await(ChildProcess::run(
        Tools::ffprobe(), {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}));
    return result ? QJsonDocument::fromJson(result->standardOutput).object() : QJsonObject{};
}

// Returns the first stream of that type, or an empty object, whose fields then read as empty text
// or 0.
QJsonObject stream(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& s : probed["streams"].toArray()) {
        if (s["codec_type"].toString() == type)
            return s.toObject();
    }
    return {};
}

// ffmpeg's measure of a file: the numbers after `key` in its log (one per channel for astats).
QList<double> measured(const QString& path, const QString& filter, const QString& key)
{
    // The null output decodes the whole file without writing one; the filters report in the log,
    // which ffmpeg sends to standard error. -nostdin keeps it from waiting for keys.
    const auto result = CoroTest::await(
        ChildProcess::run(Tools::ffmpeg(), {"-nostdin", "-i", path, "-af", filter, "-f", "null", "-"}));
    QList<double> values;
    if (!result)
        return values;
    // The key is escaped and matched literally, then an optional colon and spaces: "max_volume:
    // -30.0 dB" gives -30. Digital silence may be logged as -inf, which has its own branch.
    const QRegularExpression re(QRegularExpression::escape(key) + QStringLiteral(":?\\s*(-?[0-9.]+|-inf)"));
    auto it = re.globalMatch(QString::fromUtf8(result->standardError));
    while (it.hasNext()) {
        const QString v = it.next().captured(1);
        values.append(v == "-inf" ? -std::numeric_limits<double>::infinity() : v.toDouble());
    }
    return values;
}

} // namespace

// The folder is shared by all tests and rows of the run, so files that must not replace each other
// need different names.
class TestMediaFixtures : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void eachFixtureIsWhatItSays_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<double>("minSeconds");
        QTest::addColumn<double>("maxSeconds");
        // Spoken text has no exact length, so the range is wide; the generated signals below are
        // held to a hundredth of a second.
        QTest::addRow("speech") << "speech"
                                << "pcm_s16le" << 1 << 16000 << 4.0 << 20.0;
        QTest::addRow("speech 22 kHz") << "speech22"
                                       << "pcm_s16le" << 1 << 22050 << 4.0 << 20.0;
        QTest::addRow("stereo") << "stereo"
                                << "pcm_s16le" << 2 << 48000 << 2.99 << 3.01;
        QTest::addRow("silence") << "silence"
                                 << "pcm_s16le" << 1 << 16000 << 4.99 << 5.01;
        QTest::addRow("short") << "short"
                               << "pcm_s16le" << 1 << 48000 << 1.0 << 9.99;
        // MP3 consists of whole frames of 1152 samples, about 26 ms at 44100 Hz, plus encoder
        // padding, so the file may run somewhat over 3 s.
        QTest::addRow("mp3") << "mp3"
                             << "mp3" << 1 << 44100 << 2.9 << 3.2;
        // The codec is that of the sound track; the picture is checked in a test of its own.
        QTest::addRow("video") << "video"
                               << "aac" << 2 << 48000 << 3.9 << 4.1;
    }
    void eachFixtureIsWhatItSays()
    {
        QFETCH(QString, which);
        QFETCH(QString, codec);
        QFETCH(int, channels);
        QFETCH(int, sampleRate);
        QFETCH(double, minSeconds);
        QFETCH(double, maxSeconds);
        const QString dir = m_dir.path();
        MediaFixtures::Made made;
        if (which == "speech")
            made = MediaFixtures::speech(dir);
        else if (which == "speech22")
            made = MediaFixtures::speech(dir, "Short words.", 22050, "speech22.wav");
        else if (which == "stereo")
            made = MediaFixtures::stereoLeftLouder(dir);
        else if (which == "silence")
            made = MediaFixtures::silence(dir, 5);
        else if (which == "short")
            made = MediaFixtures::shortFile(dir);
        else if (which == "mp3")
            made = MediaFixtures::mp3Mono(dir);
        else if (which == "video")
            made = MediaFixtures::video(dir, 4, "10:00:00:12");
        QVERIFY2(made, qPrintable(made.error));
        // Two words take far less than the 4 s the table asks for; the upper limit stays.
        if (which == "speech22")
            minSeconds = 0.5;

        const QJsonObject probed = probe(made.path);
        const QJsonObject audio = stream(probed, "audio");
        QCOMPARE(audio["codec_name"].toString(), codec);
        QCOMPARE(audio["channels"].toInt(), channels);
        // ffprobe writes sample rate and duration as text but channels as a number; toInt()
        // directly on the text would give 0.
        QCOMPARE(audio["sample_rate"].toString().toInt(), sampleRate);
        const double seconds = probed["format"]["duration"].toString().toDouble();
        QVERIFY2(seconds >= minSeconds && seconds <= maxSeconds, qPrintable(QString::number(seconds)));
    }

    void videoCarriesPictureAndTimecode()
    {
        const auto made = MediaFixtures::video(m_dir.path(), 2, "10:00:00:12", 25, "tc.mov");
        QVERIFY2(made, qPrintable(made.error));
        const QJsonObject video = stream(probe(made.path), "video");
        QCOMPARE(video["tags"]["timecode"].toString(), "10:00:00:12");
        QCOMPARE(video["r_frame_rate"].toString(), "25/1");
        QCOMPARE(video["width"].toInt(), 160);
    }

    void videoTakesItsAudioFromASource()
    {
        const auto speech = MediaFixtures::speech(m_dir.path(), "One two three.", 16000, "src.wav");
        QVERIFY2(speech, qPrintable(speech.error));
        // The empty timecode must leave no tag in the file.
        const auto made = MediaFixtures::video(m_dir.path(), 3, {}, 30, "spoken.mov", speech.path);
        QVERIFY2(made, qPrintable(made.error));
        const QJsonObject probed = probe(made.path);
        QVERIFY(!stream(probed, "video")["tags"].toObject().contains("timecode"));
        // Read from the sound stream itself, since the container's length could come from the
        // picture. It must be the requested 3 s, however long the speech is.
        const double seconds = stream(probed, "audio")["duration"].toString().toDouble();
        QVERIFY2(std::abs(seconds - 3.0) < 0.1, qPrintable(QString::number(seconds)));
    }

    void levels()
    {
        const auto stereo = MediaFixtures::stereoLeftLouder(m_dir.path(), 1);
        QVERIFY2(stereo, qPrintable(stereo.error));
        const QList<double> peaks = measured(stereo.path, "astats", "Peak level dB");
        QVERIFY(peaks.size() >= 2);
        // astats lists the channels before its overall figures, so the first two values are left
        // and right. They lie 20 dB apart, a factor of ten in amplitude.
        QVERIFY2(std::abs(peaks[0] - -6.0) < 0.2 && std::abs(peaks[1] - -26.0) < 0.2,
                 qPrintable(QString("%1 %2").arg(peaks[0]).arg(peaks[1])));

        const auto quiet = MediaFixtures::tone(m_dir.path(), 1, -30, "quiet.wav");
        QVERIFY2(quiet, qPrintable(quiet.error));
        const QList<double> max = measured(quiet.path, "volumedetect", "max_volume");
        // volumedetect gives one maximum for the whole file, not one per channel.
        QCOMPARE(max.size(), 1);
        QVERIFY2(std::abs(max[0] - -30.0) < 0.2, qPrintable(QString::number(max[0])));

        const auto silent = MediaFixtures::silence(m_dir.path(), 1);
        QVERIFY2(silent, qPrintable(silent.error));
        const QList<double> none = measured(silent.path, "volumedetect", "max_volume");
        QCOMPARE(none.size(), 1);
        // One step of 16-bit sound lies near -90.3 dB, so nothing louder than that can pass; -inf
        // passes too.
        QVERIFY(none[0] < -90);
    }

    void failureSaysWhy()
    {
        // The sound source does not exist, so ffmpeg has to fail. The path must then be empty, so
        // that no caller goes on with a partial file.
        const auto made = MediaFixtures::video(m_dir.path(), 1, "10:00:00:00", 25, "broken.mov",
                                               m_dir.filePath("missing.wav"));
        QVERIFY(!made);
        QVERIFY(made.path.isEmpty());
        QVERIFY2(made.error.contains("ffmpeg"), qPrintable(made.error));
    }
};

ORELO_TEST_MAIN(TestMediaFixtures)
#include "tst_mediafixtures.moc"
