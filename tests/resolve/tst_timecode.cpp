/*
 * Checks how Timecode turns seconds and a frame rate into hour, minute, second and frame fields,
 * and back. The round-trip and text tests are data-driven: Qt Test runs each slot once per row of
 * its _data partner, and QFETCH reads the columns by name. The remaining slots cover extreme
 * magnitudes and repeated addition, where rounding errors could pile up.
 */
#include "TestMain.h"

#include "resolve/JoinedTimeline.h"
#include "resolve/Timecode.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestTimecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startTimecodesRoundTrip_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("timecode");
        for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0}) {
            // Every frame field here is below 24, so each timecode is valid at all five rates.
            for (const char* timecode : {"01:00:00:00", "10:00:00:12", "00:00:01:05", "00:59:59:22"})
                QTest::addRow("%s at %g", timecode, fps) << fps << QString::fromLatin1(timecode);
        }
    }
    void startTimecodesRoundTrip()
    {
        QFETCH(double, fps);
        QFETCH(QString, timecode);
        // Read at the nominal rate, a timecode is a frame count; written back it is the same text.
        const std::int64_t nominal = Timecode::nominalRate(fps);
        const auto seconds = JoinedTimeline::timecodeToSeconds(timecode, double(nominal));
        QVERIFY(seconds);
        // Rounding recovers the whole count after the division into seconds: 00:00:01:05 at 24 is
        // frame 29, read as 1.20833… s.
        const Timecode written = Timecode::fromFrames(std::llround(*seconds * double(nominal)), fps);
        QCOMPARE(written.description(), timecode);
        QCOMPARE(Timecode(written.totalSeconds(), fps), written);
    }

    void secondsToText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("text");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // 10.99 × 24 = 263.76, cut to 263 frames: 10 s and 23 frames.
        QTest::addRow("truncates frames") << 10.99 << 24.0 << "00:00:10:23";
        QTest::addRow("hour, minute, second, half") << 3661.5 << 24.0 << "01:01:01:12";
        QTest::addRow("half a second at 23.976") << 0.5 << 23.976 << "00:00:00:11";
        QTest::addRow("half a second at 25") << 0.5 << 25.0 << "00:00:00:12";
        QTest::addRow("one and a half at 29.97") << 1.5 << 29.97 << "00:00:01:14";
        QTest::addRow("one and a half at 30") << 1.5 << 30.0 << "00:00:01:15";
        QTest::addRow("last frame of a second at 23.976") << 0.999 << 23.976 << "00:00:00:23";
        // Non-drop-frame timecode counts frames at the nominal rate: an hour of 29.97 material
        // is 107892 frames, labelled 00:59:56:12.
        QTest::addRow("an hour at 29.97") << 3600.0 << 29.97 << "00:59:56:12";
        // 3600 × 23.976 = 86313.6, cut to 86313 frames; at 24 per labelled second that is 3596 s
        // and 9 frames.
        QTest::addRow("an hour at 23.976") << 3600.0 << 23.976 << "00:59:56:09";
        QTest::addRow("an hour at 59.94") << 3600.0 << 59.94 << "00:59:56:24";
        QTest::addRow("an hour at 25") << 3600.0 << 25.0 << "01:00:00:00";
        // 1.16 × 25 comes out slightly under 29 in doubles, so plain truncation would give frame
        // 03.
        QTest::addRow("a whole frame just below in double precision") << 1.16 << 25.0 << "00:00:01:04";
        QTest::addRow("ten hours and twelve frames") << 36000.5 << 24.0 << "10:00:00:12";
        QTest::addRow("hours not wrapped") << 360000.0 << 24.0 << "100:00:00:00";
        QTest::addRow("negative fields keep their sign") << -1.5 << 24.0 << "00:00:-1:-12";
        // Truncation goes toward zero: -91537.5 frames become -91537, where rounding down would
        // end in -13.
        QTest::addRow("negative hour") << -3661.5 << 25.0 << "-1:-1:-1:-12";
        QTest::addRow("not a number") << nan << 24.0 << "00:00:00:00";
        QTest::addRow("infinite") << inf << 24.0 << "00:00:00:00";
        QTest::addRow("minus infinite") << -inf << 24.0 << "00:00:00:00";
        QTest::addRow("no frame rate counts nothing") << 1.5 << 0.0 << "00:00:00:00";
        QTest::addRow("frame rate not a number") << 1.5 << nan << "00:00:00:00";
    }
    void secondsToText()
    {
        QFETCH(double, seconds);
        QFETCH(double, fps);
        QFETCH(QString, text);
        QCOMPARE(Timecode(seconds, fps).description(), text);
    }

    void hugeTimesStayDefined()
    {
        const Timecode huge(1e300, 24);
        // Converting a double beyond the integer's range is undefined in C++, so the count has to
        // be clamped first.
        QCOMPARE(huge.frameCount(), std::numeric_limits<std::int64_t>::max());
        // The clamped count is about 1.07e14 hours, more than 32 bits can hold.
        QVERIFY(huge.hours > 0);
        QVERIFY(std::isfinite(huge.totalSeconds()));
        QCOMPARE(Timecode(-1e300, 24).frameCount(), -std::numeric_limits<std::int64_t>::max());
    }

    // A sum keeps whole frames of the left side only, so 5.03 s steps add 5 s and no frame.
    void sumsDropTheFractionOfAFrame()
    {
        Timecode record = Timecode::zero(24);
        QCOMPARE(record.description(), QStringLiteral("00:00:00:00"));
        for (const char* expected : {"00:00:05:00", "00:00:10:00", "00:00:15:00"}) {
            // Each step is 120.72 frames, cut to 120. Were the fractions carried along, the third
            // sum would be 362 frames, 00:00:15:02.
            record = record + 5.03;
            QCOMPARE(record.description(), QString::fromLatin1(expected));
        }
        QCOMPARE(record.totalSeconds(), 15.0);

        // Frame-exact steps at a fractional rate never lose a frame to rounding error.
        Timecode ntsc = Timecode::zero(23.976);
        for (int i = 0; i < 100; ++i)
            ntsc = ntsc + 1.0 / 23.976;
        // 100 frames at a nominal 24 are 4 s and 4 frames.
        QCOMPARE(ntsc.description(), QStringLiteral("00:00:04:04"));
        // A negative addend steps back: 87876 - 36 = 87840 frames, exactly 3660 s.
        QCOMPARE((Timecode(3661.5, 24) + -1.5).description(), QStringLiteral("01:01:00:00"));
    }
};

ORELO_TEST_MAIN(TestTimecode)
#include "tst_timecode.moc"
