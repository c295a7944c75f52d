/*
 * Checks how the JSON text of a story answer becomes segments, acts and totals, and which log
 * lines that leaves behind. Small builders assemble the text, and each test passes it to
 * StoryAnswer::read with a level function and a threshold, then compares the results and the log.
 * A complete answer takes the strict path, where segments are trimmed, audited for loudness and
 * renumbered; one that fails strict decoding falls back to the lenient reading, which the last
 * test also calls directly. The tests share no state, so they may run in any order.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/Loudness.h"
#include "pipeline/StoryAnswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// The transcript and translation carry the original number, so a test can still tell which segment
// it is looking at after renumbering: "words 7" at position 2 was segment 7.
QJsonObject segment(qint64 index, double start, double end, const QString& chapter = QString())
{
    QJsonObject o{{"index", index},
                  {"startTime", start},
                  {"endTime", end},
                  {"sourceClip", "a.wav"},
                  {"transcript", QStringLiteral("words %1").arg(index)},
                  {"translation", QStringLiteral("translation %1").arg(index)}};
    // The key is left out, not written as an empty string, so that a segment without a chapter
    // reads as one where the answer never mentioned it.
    if (!chapter.isEmpty())
        o.insert("chapter", chapter);
    return o;
}

// The totals 123.5 and 99.5 match no sum of segment lengths used here, so a test can tell a figure
// taken from the answer from one worked out from the segments. Without the estimate the text is
// still valid JSON but fails strict decoding, which is how tests reach the lenient reading.
QString answer(const QJsonArray& segments, const QJsonArray& acts, bool withEstimate = true)
{
    QJsonObject o{{"segments", segments},
                  {"structure", QJsonObject{{"acts", acts}, {"totalDuration", 123.5}}},
                  {"subtitles", QJsonArray{QJsonObject{{"startTime", 0}, {"endTime", 2.5}, {"text", "Hi"}}}}};
    if (withEstimate)
        o.insert("estimatedDuration", 99.5);
    return QString::fromUtf8(QJsonDocument(o).toJson());
}

// The numbers are segment "index" values as the answer gives them, before any renumbering; they
// need not belong to an existing segment.
QJsonObject act(const QString& name, const QList<int>& numbers)
{
    QJsonArray a;
    for (int n : numbers)
        a.append(n);
    return QJsonObject{{"name", name}, {"segments", a}};
}

// Levels by where a range starts: quiet between 100 and 200 s, loud elsewhere.
double levelOf(double start, double)
{
    // The two levels lie on either side of the -30 dB threshold most tests pass. The end is
    // ignored, so trimming a segment cannot change its level here.
    return (start >= 100 && start < 200) ? -45.0 : -12.0;
}

// Joins text and kind into one string, so a single comparison covers the wording, the colour kind
// and the order of the log.
QStringList lines(const StoryAnswer::Outcome& outcome)
{
    QStringList out;
    for (const auto& l : outcome.log)
        out << l.text + QLatin1Char('|') + rawValue(l.kind);
    return out;
}

QList<qint64> indices(const MiningResults& r)
{
    QList<qint64> out;
    for (const auto& s : r.segments)
        out << s.index;
    return out;
}

} // namespace

// Qt Test runs each slot once per row of the function with the same name plus "_data", so the
// column names and types there must match the QFETCH calls.
class TestStoryAnswer : public QObject {
    Q_OBJECT
private slots:
    void trimsAuditsRenumbersAndRemapsActs()
    {
        // Segment 3 lasts 45 s and is trimmed, 4 lasts 4.9 s and is too short, 5 lies in the quiet
        // stretch, and 6 and 7 sit exactly on the 30 s and 5 s limits. So 3, 6 and 7 remain and
        // become 0, 1 and 2.
        const QString text = answer(
            {segment(3, 10, 55, "Opening"), segment(4, 60, 64.9), segment(5, 120, 135), segment(6, 300, 330),
             segment(7, 400, 405)},
            {act("Act 1: Start", {3, 4}), act("Act 2: Middle", {5, 6, 7}), act("Act 3: Gone", {4, 5, 99})});
        const auto outcome = StoryAnswer::read(text, levelOf, -30);
        QVERIFY(outcome.results);
        const MiningResults& r = *outcome.results;
        // Segment 4 has no line of its own although it is counted among the 2 rejected; only the
        // rejection for loudness is spelled out.
        QCOMPARE(lines(outcome), (QStringList{"  ⚠ Trimming segment 3 from 45.0s to 30s|accent",
                                              "  ✗ Reject seg 5: RMS -45.0dB < -30.0dB|accent",
                                              "  Energy audit: 3 passed, 2 rejected|dim"}));
        QCOMPARE(indices(r), (QList<qint64>{0, 1, 2}));
        // The trimmed segment keeps everything but its end.
        QCOMPARE(r.segments.at(0).startTime, 10.0);
        // The trim keeps the start and moves the end: 10 + 30 = 40.
        QCOMPARE(r.segments.at(0).endTime, 40.0);
        QCOMPARE(r.segments.at(0).transcript, QStringLiteral("words 3"));
        QCOMPARE(r.segments.at(0).translation, QStringLiteral("translation 3"));
        QCOMPARE(r.segments.at(0).chapter, std::optional<QString>(QStringLiteral("Opening")));
        // Exactly 30 s is not trimmed; exactly 5 s is audited and kept.
        QCOMPARE(r.segments.at(1).endTime, 330.0);
        QCOMPARE(r.segments.at(2).transcript, QStringLiteral("words 7"));
        // Acts follow the new numbers; dropped and unknown numbers go.
        QCOMPARE(r.structure.acts.size(), 3);
        QCOMPARE(r.structure.acts.at(0).segments, (QList<qint64>{0}));
        QCOMPARE(r.structure.acts.at(1).segments, (QList<qint64>{1, 2}));
        // Segments 4 and 5 were dropped and 99 never existed, so nothing is left, yet the act
        // itself stays with its name.
        QCOMPARE(r.structure.acts.at(2).segments, QList<qint64>());
        QCOMPARE(r.structure.acts.at(2).name, QStringLiteral("Act 3: Gone"));
        // The answer's totals and cards stay as they came.
        QCOMPARE(r.structure.totalDuration, 123.5);
        QCOMPARE(r.estimatedDuration, 99.5);
        QCOMPARE(r.subtitles.size(), 1);
    }

    // A line 5 s long at -28.2 dB from 1.013 s, silence around it, and the quiet threshold at the
    // line's own level: the answer's times, to a tenth of a second, add a little silence at its ends.
    void roundedTimesAddNoQuiet_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("kept");
        // Silence lowers the level by the share it takes. From 1.0 to 6.0 s, 4987 of 5000 samples
        // belong to the line, about 0.01 dB less; a twentieth of a second at each end costs about
        // 0.09 dB and is still kept.
        QTest::addRow("13 ms of silence before it") << 1.0 << 6.0 << true;
        QTest::addRow("a twentieth of a second at each end") << 0.963 << 6.063 << true;
        QTest::addRow("exactly the line") << 1.013 << 6.013 << true;
        // Here 4987 of 5500 samples belong to the line, about 0.4 dB less. The next row has 5000
        // of 5200, about 0.17 dB less, which is already too much.
        QTest::addRow("half a second of silence") << 0.5 << 6.0 << false;
        QTest::addRow("a tenth of a second of silence at each end") << 0.913 << 6.113 << false;
    }
    void roundedTimesAddNoQuiet()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, kept);
        // One sample stands for a millisecond: the line fills samples 1013 to 6012, which is 1.013
        // to 6.013 s.
        Loudness::Samples samples(10000, 0);
        // Comes to 1275. With the sign alternating at each sample, the RMS equals the amplitude
        // itself, so the level is -28.2 dB but for the rounding to a whole number.
        const auto amplitude = std::int16_t(std::lround(32768 * std::pow(10.0, -28.2 / 20)));
        for (std::size_t i = 1013; i < 6013; ++i)
            samples[i] = (i % 2) ? amplitude : std::int16_t(-amplitude);
        const StoryAnswer::LevelOf level = [&samples](double s, double e) { return Loudness::computeRMS(samples, s, e); };
        // If no level could be measured, the 0 put in its place would fail the check on the next
        // line, so the test cannot go on with a meaningless threshold.
        const double threshold = level(1.013, 6.013).value_or(0);
        QVERIFY(std::abs(threshold - (-28.2)) < 0.01);
        const auto outcome = StoryAnswer::read(answer({segment(1, start, end)}, {}), level, threshold);
        QVERIFY(outcome.results);
        QCOMPARE(outcome.results->segments.size(), kept ? 1 : 0);
        if (!kept) {
            const QString line = lines(outcome).first();
            // A rejected segment must show a level that differs from the threshold in print;
            // "-28.2dB < -28.2dB" would explain nothing to the reader of the log.
            QVERIFY2(line.startsWith("  ✗ Reject seg 1: RMS -") && !line.contains("-28.2dB < "), qPrintable(line));
        }
    }

    void thresholdBoundary_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("kept");
        QTest::addRow("at the threshold") << -30.0 << true;
        QTest::addRow("a tenth below") << -30.1 << false;
        // -30.04 prints as -30.0, the same as the threshold, and is kept; -30.1 is the first tenth
        // that counts as quieter.
        QTest::addRow("below, but not to a tenth of a dB") << -30.04 << true;
    }
    void thresholdBoundary()
    {
        QFETCH(double, level);
        QFETCH(bool, kept);
        const auto outcome = StoryAnswer::read(answer({segment(0, 0, 10)}, {}),
                                               [level](double, double) { return level; }, -30);
        QVERIFY(outcome.results);
        QCOMPARE(outcome.results->segments.size(), kept ? 1 : 0);
    }

    void numberedFromOneWithNothingDropped()
    {
        const auto outcome = StoryAnswer::read(
            answer({segment(1, 0, 10), segment(2, 20, 30), segment(3, 40, 50)}, {act("All", {1, 2, 3})}), levelOf,
            -30);
        QVERIFY(outcome.results);
        QCOMPARE(indices(*outcome.results), (QList<qint64>{0, 1, 2}));
        QCOMPARE(outcome.results->structure.acts.at(0).segments, (QList<qint64>{0, 1, 2}));
        // With nothing trimmed or rejected the log stays empty; there is no audit summary either,
        // even though the numbers changed.
        QCOMPARE(lines(outcome), QStringList());
    }

    void everySegmentRejectedStillGivesAStory()
    {
        const auto outcome = StoryAnswer::read(
            answer({segment(0, 100, 110), segment(1, 120, 130), segment(2, 150, 160)}, {act("A", {0, 1, 2})}),
            levelOf, -30);
        QVERIFY(outcome.results);
        // An empty list is still a result: the answer was readable, so the story comes back with
        // its cards and an act without segments, unlike an unreadable answer, which gives none.
        QVERIFY(outcome.results->segments.isEmpty());
        QCOMPARE(outcome.results->subtitles.size(), 1);
        QCOMPARE(outcome.results->structure.acts.at(0).segments, QList<qint64>());
        QCOMPARE(lines(outcome).last(), QStringLiteral("  Energy audit: 0 passed, 3 rejected|dim"));
    }

    // A reply without "estimatedDuration" fails strict decoding; the lenient reading recovers
    // it as it was read: no trim, no audit, no renumbering.
    void lenientReadingRecoversAnIncompleteAnswer()
    {
        // Segment 4 would be trimmed to 30 s and segment 9, at -45 dB, rejected on the strict
        // path, so both surviving unchanged shows that neither step ran.
        const QString text = answer({segment(4, 10, 55), segment(9, 120, 135)}, {act("A", {4, 9})}, false);
        const auto outcome = StoryAnswer::read(text, levelOf, -30);
        QVERIFY(outcome.results);
        const QStringList log = lines(outcome);
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(0).startsWith("  JSON decode error: "));
        QVERIFY(log.at(0).contains("estimatedDuration"));
        QVERIFY(log.at(0).endsWith("|accent"));
        QCOMPARE(log.at(1), "  Response preview: " + text.left(300) + "...|dim");
        QCOMPARE(log.at(2), QStringLiteral("  ✓ Recovered via manual parse|green"));
        const MiningResults& r = *outcome.results;
        QCOMPARE(indices(r), (QList<qint64>{4, 9}));
        QCOMPARE(r.segments.at(0).endTime, 55.0);
        // The sum of the segment lengths, 45 + 15, and not the 123.5 the answer states; the
        // missing estimate takes the same value.
        QCOMPARE(r.structure.totalDuration, 60.0);
        QCOMPARE(r.estimatedDuration, 60.0);
        QCOMPARE(r.structure.acts.at(0).segments, (QList<qint64>{4, 9}));
    }

    // Both readings drop a segment whose times cannot be cut and say so; the acts follow.
    void impossibleTimesDropped_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::addRow("strict") << true;
        QTest::addRow("lenient") << false;
    }
    void impossibleTimesDropped()
    {
        QFETCH(bool, strict);
        // The end lies before the start, and their difference overflows a double to minus
        // infinity. The other two segments are short and loud, so the times are the only reason
        // for a drop; the flag picks the reading by leaving the estimate out.
        const QString text =
            answer({segment(0, 10, 20), segment(1, 1e308, -1e308), segment(2, 30, 40)}, {act("A", {0, 1, 2})}, strict);
        const auto outcome = StoryAnswer::read(text, levelOf, -30);
        QVERIFY(outcome.results);
        QVERIFY(lines(outcome).contains(QStringLiteral("  ⚠ Dropped 1 segment with impossible times|accent")));
        const MiningResults& r = *outcome.results;
        QCOMPARE(r.segments.size(), 2);
        QCOMPARE(r.segments.at(1).startTime, 30.0);
        // Segment 2 moved up to position 1, so the act's entry 2 becomes 1 and the entry for the
        // dropped segment goes.
        QCOMPARE(r.structure.acts.at(0).segments, (QList<qint64>{0, 1}));
    }

    void unreadableAnswersGiveNoStory_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("not json") << "I could not find any good moments.";
        QTest::addRow("braces reversed") << "} nothing {";
        // Valid JSON, but the start is a string and is not converted to a number, which leaves no
        // usable segment.
        QTest::addRow("no segment with times") << R"({"segments":[{"index":0,"startTime":"1","endTime":5}]})";
    }
    void unreadableAnswersGiveNoStory()
    {
        QFETCH(QString, text);
        const auto outcome = StoryAnswer::read(text, levelOf, -30);
        QVERIFY(!outcome.results);
        const QStringList log = lines(outcome);
        // Exactly two lines: the error and the preview, with no line claiming a recovery. The
        // preview ends in "..." even when it holds the whole text.
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(0).startsWith("  JSON decode error: "));
        QCOMPARE(log.at(1), "  Response preview: " + text + "...|dim");
    }

    void previewCountsCharacters()
    {
        // This character takes two UTF-16 units in a QString, so cutting at 300 units would leave
        // only 150 of them; the preview must hold 300 whole characters.
        const QString text = QString(QStringLiteral("🔊")).repeated(400);
        const auto outcome = StoryAnswer::read(text, levelOf, -30);
        QCOMPARE(outcome.log.at(1).text, "  Response preview: " + QString(QStringLiteral("🔊")).repeated(300) + "...");
    }

    void lenientReader_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected"); // indices;clips;total;estimate;acts;cards, or "none"
        // Shows the fallbacks: the number is the position in the list, the clip is "source", and
        // both totals are the summed length, 5 - 1 = 4.
        QTest::addRow("times only") << R"({"segments":[{"startTime":1,"endTime":5}]})"
                                    << "0;source;4;4;;0";
        QTest::addRow("index forms")
            << TestFiles::dataText("story/lenient_index_forms.json")
            << "1,7,2,4,5;source,source,source,source,source;5;5;;0";
        QTest::addRow("string times skipped") << R"({"segments":[{"startTime":"1","endTime":"5"}]})" << "none";
        // One element that is not an object spoils the whole list, even next to a usable segment.
        QTest::addRow("non-object element") << R"({"segments":[{"startTime":1,"endTime":5},"x"]})" << "none";
        QTest::addRow("array top") << R"([{"segments":[]}])" << "none";
        QTest::addRow("empty segments") << R"({"segments":[]})" << "none";
        QTest::addRow("acts and cards")
            << TestFiles::dataText("story/lenient_acts_and_cards.json")
            << "0;a.mov;10;42;Untitled:0|B:;2";
        // The kept segment has number 1, its place in the list before the drop, and only its 8 s
        // count towards the totals.
        QTest::addRow("end before start dropped")
            << R"({"segments":[{"startTime":10,"endTime":4},{"startTime":0,"endTime":8}]})"
            << "1;source;8;8;;0";
        QTest::addRow("impossible times dropped, acts follow")
            << TestFiles::dataText("story/lenient_impossible_times.json")
            << "1,2;source,source;10;10;A:0,1|B:1;0";
        QTest::addRow("only impossible times") << R"({"segments":[{"startTime":5,"endTime":1}]})" << "none";
    }
    void lenientReader()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const auto r = StoryAnswer::tryManualParse(json);
        if (expected == QLatin1String("none")) {
            QVERIFY(!r);
            return;
        }
        QVERIFY(r);
        QStringList idx, clips, acts;
        for (const auto& s : r->segments) {
            idx << QString::number(s.index);
            clips << s.sourceClip;
            QCOMPARE(s.transcript, QString());
            QVERIFY(!s.chapter);
        }
        for (const auto& a : r->structure.acts) {
            QStringList n;
            for (qint64 v : a.segments)
                n << QString::number(v);
            acts << a.name + ':' + n.join(',');
        }
        // The order of the fields must match the note beside the "expected" column. An empty field
        // still leaves its semicolon, as in "0;source;4;4;;0", where there are no acts.
        const QString got = QStringList{idx.join(','), clips.join(','), QString::number(r->structure.totalDuration),
                                        QString::number(r->estimatedDuration), acts.join('|'),
                                        QString::number(r->subtitles.size())}
                                .join(';');
        QCOMPARE(got, expected);
    }
};

// The moc include below is needed because the class with Q_OBJECT is declared in this source file
// and not in a header.
ORELO_TEST_MAIN(TestStoryAnswer)
#include "tst_storyanswer.moc"
