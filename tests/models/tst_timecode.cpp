/*
 * Tests the arithmetic between frame counts, clock readings and timecode labels at whole and
 * fractional frame rates. A measured rate is first matched to a standard one; labels are then
 * parsed to a frame count, written back, moved past midnight or built from a clock reading. Two
 * kinds of counting run through the tests: non-drop, which numbers every frame in turn, and
 * drop-frame, which skips some labels to keep close to real time. Times given in audio samples are
 * checked as exact fractions.
 */
#include "TestMain.h"

#include "models/Timecode.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The rates are kept as fractions because 24000/1001 has no finite decimal form. Rounded to
// 23.976, the error would add up over hours of frames.
const FrameRate k23976{24000, 1001};
const FrameRate k25{25, 1};
const FrameRate k2997{30000, 1001};
const FrameRate k5994{60000, 1001};

} // namespace

// Makes the type known to Qt's meta-type system, so that it can be a column type. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(FrameRate)

class TestTimecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void standardRates_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("label");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addRow("ffprobe's 30000/1001") << 30000.0 / 1001.0 << k2997 << true << "29.97";
        QTest::addRow("a project's 29.97") << 29.97 << k2997 << true << "29.97";
        QTest::addRow("a project's 23.976") << 23.976 << k23976 << true << "23.976";
        // 23.995 is 0.005 away from 24 and about 0.019 away from 23.976, so the two close
        // neighbours are told apart by distance.
        QTest::addRow("nearer 24 than 23.976") << 23.995 << FrameRate{24, 1} << true << "24";
        QTest::addRow("25") << 25.0 << k25 << true << "25";
        QTest::addRow("47.952") << 48000.0 / 1001.0 << FrameRate{48000, 1001} << true << "47.952";
        QTest::addRow("119.88") << 119.88 << FrameRate{120000, 1001} << true << "119.88";
        // 0.24 off 50 is 0.48 percent, just inside the half percent within which a rate still
        // counts as standard.
        QTest::addRow("half a percent off 50") << 50.24 << FrameRate{50, 1} << true << "50";
        // A variable-frame-rate phone recording reports its average.
        QTest::addRow("within half a percent of 29.97") << 29.87 << k2997 << true << "29.97";
        // 29.5 is about 1.6 percent below 29.97. It still gets the nearest rate, but isStandard
        // says no, so a caller can tell a match from a guess.
        QTest::addRow("variable rate at 29.5") << 29.5 << k2997 << false << "29.97";
        QTest::addRow("variable rate at 59.5") << 59.5 << k5994 << false << "59.94";
        QTest::addRow("12.5 to the nearest") << 12.5 << k23976 << false << "23.976";
        QTest::addRow("1000 to the nearest") << 1000.0 << FrameRate{120, 1} << false << "120";
        // Zero and nan have no useful nearest rate. Both give 24, whereas 12.5 above goes to
        // 23.976, the lowest in the table.
        QTest::addRow("none") << 0.0 << FrameRate{24, 1} << false << "24";
        QTest::addRow("not a number") << nan << FrameRate{24, 1} << false << "24";
    }
    void standardRates()
    {
        QFETCH(double, fps);
        QFETCH(FrameRate, rate);
        QFETCH(bool, standard);
        QFETCH(QString, label);
        QCOMPARE(FrameRate::of(fps), rate);
        QCOMPARE(FrameRate::isStandard(fps), standard);
        QCOMPARE(FrameRate::of(fps).label(), label);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<qint64>("frame"); // -1: does not read
        QTest::addColumn<bool>("dropFrame");
        QTest::addRow("an hour at 25") << "01:00:00:00" << k25 << 90000LL << false;
        QTest::addRow("frames count at the file's rate") << "10:00:00:12" << k23976 << 864012LL << false;
        QTest::addRow("non-drop hour at 29.97") << "01:00:00:00" << k2997 << 108000LL << false;
        // Drop-frame skips two labels each minute except every tenth, which makes 2 x 54 = 108 in
        // an hour: 108000 - 108 = 107892. At 59.94 four labels are skipped each time, giving
        // 216000 - 216 = 215784.
        QTest::addRow("drop-frame hour at 29.97") << "01:00:00;00" << k2997 << 107892LL << true;
        QTest::addRow("drop-frame as ffprobe writes it") << "00:59:59;28" << k2997 << 107890LL << true;
        QTest::addRow("drop-frame with a full stop") << "00:59:59.28" << k2997 << 107890LL << true;
        QTest::addRow("drop-frame with a comma") << "00:59:59,28" << k2997 << 107890LL << true;
        QTest::addRow("drop-frame throughout") << "00;59;59;28" << k2997 << 107890LL << true;
        // Label 1802 in plain counting, less the two skipped, is frame 1800: it directly follows
        // 00:00:59;29.
        QTest::addRow("first label of minute one") << "00:01:00;02" << k2997 << 1800LL << true;
        QTest::addRow("tenth minute keeps its labels") << "00:10:00;00" << k2997 << 17982LL << true;
        QTest::addRow("drop-frame hour at 59.94") << "01:00:00;00" << k5994 << 215784LL << true;
        // A rate of 25 has no drop-frame count, so the semicolon is read as a plain separator and
        // the result is marked non-drop.
        QTest::addRow("drop notation at a rate without it") << "00:59:59;24" << k25 << 89999LL << false;
        // Hours are the one field that may run over: 25 is taken as 1, which is 3600 x 24 frames.
        // Minutes of 60 or a frame number equal to the rate are refused further down.
        QTest::addRow("hours wrap at midnight") << "25:00:00:00" << FrameRate{24, 1} << 86400LL << false;
        QTest::addRow("a label drop-frame skips") << "00:01:00;00" << k2997 << -1LL << false;
        QTest::addRow("three fields") << "1:02:03" << k25 << -1LL << false;
        QTest::addRow("five fields") << "01:02:03:04:05" << k25 << -1LL << false;
        QTest::addRow("letters") << "aa:00:00:00" << k25 << -1LL << false;
        QTest::addRow("empty field") << "01::00:00:00" << k25 << -1LL << false;
        QTest::addRow("sign") << "-1:00:00:00" << k25 << -1LL << false;
        QTest::addRow("blank") << " 01:00:00:00" << k25 << -1LL << false;
        QTest::addRow("60 minutes") << "00:60:00:00" << k25 << -1LL << false;
        QTest::addRow("frame past the second") << "00:00:00:25" << k25 << -1LL << false;
        QTest::addRow("empty") << "" << k25 << -1LL << false;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(FrameRate, rate);
        QFETCH(qint64, frame);
        QFETCH(bool, dropFrame);
        const auto read = Timecode::parse(text, rate);
        if (frame < 0) {
            // The text is only for the failure message. It shows what the label was read as, and
            // the test on read keeps an empty optional from being dereferenced.
            QVERIFY2(!read, qPrintable(read ? read->text() : QString()));
            return;
        }
        QVERIFY(read);
        QCOMPARE(read->frame(), frame);
        QCOMPARE(read->dropFrame(), dropFrame);
        QCOMPARE(read->rate(), rate);
    }

    // Every frame of the first twenty minutes, and round the first midnight, reads back from its
    // label: the drop-frame count skips labels, never frames.
    void everyLabelReadsBack_data()
    {
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<bool>("dropFrame");
        QTest::addRow("29.97 drop-frame") << k2997 << true;
        QTest::addRow("59.94 drop-frame") << k5994 << true;
        QTest::addRow("29.97 non-drop") << k2997 << false;
        QTest::addRow("23.976") << k23976 << false;
    }
    void everyLabelReadsBack()
    {
        QFETCH(FrameRate, rate);
        QFETCH(bool, dropFrame);
        const std::int64_t day = Timecode(0, rate, dropFrame).framesPerDay();
        QString previous;
        for (std::int64_t frame = 0; frame < 20 * 60 * rate.nominal() + 10; ++frame) {
            // Walks both ends of the day in one loop: at counts up from frame 0 and also back from
            // the last frame before midnight.
            for (const std::int64_t at : {frame, day - 1 - frame}) {
                const Timecode timecode(at, rate, dropFrame);
                const auto read = Timecode::parse(timecode.text(), rate);
                // The message is built only on failure, which matters in a loop of tens of
                // thousands of frames.
                if (!read || read->frame() != at)
                    QFAIL(qPrintable(QStringLiteral("frame %1 wrote %2").arg(at).arg(timecode.text())));
            }
            const QString text = Timecode(frame, rate, dropFrame).text();
            // The fields have a fixed width and leading zeros here, so comparing the texts also
            // compares the times. An equal text would mean that two frames share a label.
            if (text <= previous)
                QFAIL(qPrintable(previous + QStringLiteral(" then ") + text));
            previous = text;
        }
    }

    void writes_data()
    {
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<bool>("dropFrame");
        QTest::addColumn<QString>("text");
        // 107892 / 30 is 3596 seconds with 12 frames left over, hence 59:56:12. The same count in
        // drop-frame, in the next row, reads as a full hour.
        QTest::addRow("an hour of 29.97 non-drop") << 107892LL << k2997 << false << "00:59:56:12";
        QTest::addRow("an hour of 29.97 drop-frame") << 107892LL << k2997 << true << "01:00:00;00";
        QTest::addRow("an hour of 59.94 drop-frame") << 215784LL << k5994 << true << "01:00:00;00";
        QTest::addRow("drop-frame asked at 25") << 25LL << k25 << true << "00:00:01:00";
        QTest::addRow("hours past 99") << 100LL * 3600 * 25 << k25 << false << "100:00:00:00";
        // The sign goes in front and the rest is written from the magnitude: 37 is one second of
        // 25 and 12 frames.
        QTest::addRow("negative") << -37LL << k25 << false << "-00:00:01:12";
        // The magnitude 2^63 does not fit in a qint64, so simply negating the count would
        // overflow. The expected label is that of 2^63 - 1 frames, which leaves 7 when divided by
        // 25.
        QTest::addRow("the most negative count") << std::numeric_limits<qint64>::min() << k25 << false
                                                << "-102481911520608:37:12:07";
    }
    void writes()
    {
        QFETCH(qint64, frame);
        QFETCH(FrameRate, rate);
        QFETCH(bool, dropFrame);
        QFETCH(QString, text);
        QCOMPARE(Timecode(frame, rate, dropFrame).text(), text);
    }

    // An event's out point is its in point plus its length: past midnight it reads 24:…, and only
    // a clock reading wraps.
    void crossingMidnight()
    {
        // 15 + 58 is 73 frames, or two seconds of 30 and 13 frames, which leads from 23:59:59 to
        // 24:00:01:13.
        const auto in = Timecode::parse(u"23:59:59:15", k2997);
        QVERIFY(in);
        QCOMPARE(in->plus(58).text(), QStringLiteral("24:00:01:13"));
        QCOMPARE(in->plus(58).wrapped().text(), QStringLiteral("00:00:01:13"));
        const auto dropIn = Timecode::parse(u"23:59:59;29", k2997);
        QVERIFY(dropIn);
        QCOMPARE(dropIn->plus(1).text(), QStringLiteral("24:00:00;00"));
        QCOMPARE(dropIn->plus(1).wrapped().text(), QStringLiteral("00:00:00;00"));
        // A negative count wraps forward into the day before, so -1 is the last frame of a day and
        // not a negative label.
        QCOMPARE(Timecode(-1, k25).wrapped().text(), QStringLiteral("23:59:59:24"));
    }

    // A clock reading moved to another rate keeps its label: 10:00:00:00 of a 25 fps camera is
    // 10:00:00:00 of a 29.97 sequence, not the frame nearest to 36,000 real seconds.
    void clocksKeepTheirLabels_data()
    {
        QTest::addColumn<double>("clock");
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<bool>("dropFrame");
        QTest::addColumn<QString>("text");
        QTest::addRow("hour at 29.97") << 36000.0 << k2997 << false << "10:00:00:00";
        QTest::addRow("hour at 29.97 drop-frame") << 36000.0 << k2997 << true << "10:00:00;00";
        // 0.5 x 25 is 12.5, and the half goes up to 13.
        QTest::addRow("half a second at 25") << 0.5 << k25 << false << "00:00:00:13";
        QTest::addRow("a skipped label shows the next") << 60.0 << k2997 << true << "00:01:00;02";
        // Frame 12 of 25 is 0.48 seconds, and 0.48 x 30 is 14.4, so the nearest label is 14.
        QTest::addRow("frames of 25 at 29.97") << 3600.0 + 12.0 / 25.0 << k2997 << false << "01:00:00:14";
        QTest::addRow("not a number") << std::nan("") << k25 << false << "00:00:00:00";
    }
    void clocksKeepTheirLabels()
    {
        QFETCH(double, clock);
        QFETCH(FrameRate, rate);
        QFETCH(bool, dropFrame);
        QFETCH(QString, text);
        const Timecode timecode = Timecode::fromClock(clock, rate, dropFrame);
        QCOMPARE(timecode.text(), text);
        // A nan is left out because every comparison with it is false. The drop-frame limit of two
        // labels fits the 60.0 row, where ;00 moves on to ;02; both drop-frame rows use 29.97. The
        // 1e-9 allows for rounding in the doubles.
        if (std::isfinite(clock))
            // The nearest label, or in drop-frame the next one the clock shows.
            QVERIFY(std::fabs(timecode.clockSeconds() - clock) <= (dropFrame ? 2.0 : 0.5) / double(rate.nominal()) + 1e-9);
    }

    // A non-drop 29.97 clock falls behind real time by a thousandth; a drop-frame one keeps up
    // within a millisecond over ten minutes.
    // A recorder's time of day in samples: its frame at a list's rate is counted exactly, half a
    // frame rounding up.
    void exactTimes_data()
    {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<qint64>("sampleRate");
        QTest::addColumn<FrameRate>("rate");
        QTest::addColumn<qint64>("frame");
        QTest::addRow("10:00:00.4873 at 96 kHz, 29.97") << 3456046781LL << 96000LL << k2997 << 1078936LL;
        QTest::addRow("the same at 25") << 3456046781LL << 96000LL << k25 << 900012LL;
        QTest::addRow("half a frame at 25 rounds up") << 960LL << 48000LL << k25 << 1LL;
        QTest::addRow("just below half a frame") << 959LL << 48000LL << k25 << 0LL;
        // 2002 samples at 48 kHz are two and a half 59.94 frames exactly.
        QTest::addRow("half a frame at 59.94") << 2002LL << 48000LL << k5994 << 3LL;
        // 86401 seconds is one second into the next day, which is frame 25. The cast comes first
        // because 86401 x 48000 exceeds a 32-bit int.
        QTest::addRow("past midnight wraps") << qint64(86401) * 48000 << 48000LL << k25 << 25LL;
    }
    void exactTimes()
    {
        QFETCH(qint64, samples);
        QFETCH(qint64, sampleRate);
        QFETCH(FrameRate, rate);
        QFETCH(qint64, frame);
        const ExactTime time = ExactTime{samples, sampleRate}.wrapped();
        QCOMPARE(time.nearestFrame(rate), frame);
        // Frames added to a time keep it exact, in lowest terms.
        const ExactTime later = time.plusFrames(3, rate);
        // The right side adds zero frames to bring the starting time into lowest terms too:
        // 960/48000 becomes 1/50.
        QCOMPARE(later.plusFrames(-3, rate), time.plusFrames(0, rate));
        // 300 frames last 300 x 1001 / 30000 = 10.01 seconds, or 960960 samples at 96 kHz, which
        // is the difference between the two counts.
        QCOMPARE(ExactTime({3456046781, 96000}).plusFrames(300, k2997), ExactTime({3457007741, 96000}));
    }

    void dropFrameNotation()
    {
        // No rate is passed, so only the notation is judged: frame number 30 would be out of range
        // at 29.97, yet the answer is still yes.
        QVERIFY(Timecode::writtenDropFrame(u"00:59:59;30"));
        QVERIFY(Timecode::writtenDropFrame(u"00:59:59.29"));
        QVERIFY(!Timecode::writtenDropFrame(u"01:00:00:25"));
    }

    void clockAfterRealTime()
    {
        const Timecode ndf(0, k2997, false);
        // 1001 real seconds hold 30000 frames, which a clock counting 30 to the second shows as
        // 1000 seconds.
        QCOMPARE(ndf.clockSecondsAfter(1001.0), 1000.0);
        const Timecode df(0, k2997, true);
        // Ten minutes hold about 17982.018 frames, while the drop-frame label for ten minutes is
        // frame 17982. The clock is therefore about 0.0006 seconds off.
        QVERIFY(std::fabs(df.clockSecondsAfter(600.0) - 600.0) < 1e-3);
        QCOMPARE(Timecode(90000, k25).clockSecondsAfter(0.5), 3600.5);
        QCOMPARE(Timecode(90000, k25).seconds(), 3600.0);
    }
};

ORELO_TEST_MAIN(TestTimecode)
#include "tst_timecode.moc"
