// What the style and results pages work out: estimates, percentages, the preset rule, durations,
// the time-saved card, act bars, ticks and the ring.

#include "TestMain.h"

#include "TestFiles.h"
#include "ThinnedStory.h"
#include "mine/MineHistory.h"
#include "mine/PageFigures.h"
#include "mine/ResultsFigures.h"
#include "mine/StyleEstimates.h"
#include "pipeline/MineVersion.h"
#include "pipeline/StoryExports.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Infinity and NaN reach the figures as odd lengths. A plain cast of either to an integer is
// undefined in C++, so the rows using them pin one fixed text for each.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the two times; everything else keeps its default. The order of the times isn't
// checked, so tests can build backwards segments such as 304 to 300, or one with a NaN start.
StorySegment segment(double start, double end)
{
    StorySegment s;
    s.startTime = start;
    s.endTime = end;
    return s;
}

} // namespace

// Qt Test calls each private slot as a test of its own. A slot named with _data fills the table
// for the slot of the same name, which then runs once per row. QFETCH finds a column by the
// variable's name and needs the exact type given to addColumn, so a renamed or retyped column must
// change in both slots. QCOMPARE on two doubles allows a tiny relative difference, so rules that
// need exact equality are tested through the preset id instead.
class PageFiguresTest : public QObject {
    Q_OBJECT

private slots:
    // The counts follow minutes × 60 / (10 + (1 − pace) × 50), cut to a whole number and raised to
    // at least 3. Pace 0.5 means 35 s a segment, so 5 min gives 300 / 35 = 8.57, shown as 8.
    void estimate_data()
    {
        QTest::addColumn<double>("pace");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("text");
        QTest::addRow("default style, 5 min") << 0.5 << 5.0 << QStringLiteral("~5 min · ~8 segments");
        QTest::addRow("pace 1") << 1.0 << 5.0 << QStringLiteral("~5 min · ~30 segments");
        QTest::addRow("pace 0") << 0.0 << 5.0 << QStringLiteral("~5 min · ~5 segments");
        QTest::addRow("pace 1, 30 min") << 1.0 << 30.0 << QStringLiteral("~30 min · ~180 segments");
        // 60 / 35 is 1.7, which cuts to 1 and is then raised to 3.
        QTest::addRow("1 min floors at 3") << 0.5 << 1.0 << QStringLiteral("~1 min · ~3 segments");
        // 10 + 0.05 × 50 is 12.500000000000002 in doubles: the count truncates below 24 and 144.
        QTest::addRow("Sizzle, 5 min") << 0.95 << 5.0 << QStringLiteral("~5 min · ~23 segments");
        QTest::addRow("Sizzle, 30 min") << 0.95 << 30.0 << QStringLiteral("~30 min · ~143 segments");
        QTest::addRow("Corporate, 10 min") << 0.7 << 10.0 << QStringLiteral("~10 min · ~24 segments");
        // The minutes shown are cut to 7, but the count uses the full 7.9: 474 / 35 is 13.5,
        // giving 13. Counting from the cut value would give 420 / 35 = 12.
        QTest::addRow("fraction of a minute") << 0.5 << 7.9 << QStringLiteral("~7 min · ~13 segments");
        // With no finite length the count falls back to the floor of 3, for NaN and infinity
        // alike, while the minutes read 0 for NaN and the largest 64-bit integer for infinity.
        QTest::addRow("not a number") << 0.5 << kNaN << QStringLiteral("~0 min · ~3 segments");
        QTest::addRow("endless") << 0.5 << kInf << QStringLiteral("~9223372036854775807 min · ~3 segments");
        // Still a finite number, so unlike the endless row the count doesn't fall back to 3: both
        // figures stop at the largest 64-bit integer.
        QTest::addRow("huge") << 1.0 << 1e300 << QStringLiteral("~9223372036854775807 min · ~9223372036854775807 segments");
    }
    void estimate()
    {
        QFETCH(double, pace);
        QFETCH(double, minutes);
        QFETCH(QString, text);
        QCOMPARE(StyleEstimates::estimatedOutput(pace, minutes), text);
    }

    // The value is a fraction of one, shown as a whole percent. NaN is passed through as text
    // rather than turned into 0%.
    void percent_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("0") << 0.0 << QStringLiteral("0%");
        QTest::addRow("0.3") << 0.3 << QStringLiteral("30%");
        QTest::addRow("0.05") << 0.05 << QStringLiteral("5%");
        QTest::addRow("1") << 1.0 << QStringLiteral("100%");
        // printf rounds an exact half to even: 12.5 -> 12, 0.5 -> 0 (Math.round would say 13 and 1).
        QTest::addRow("exact half down") << 0.125 << QStringLiteral("12%");
        QTest::addRow("half of a percent") << 0.005 << QStringLiteral("0%");
        QTest::addRow("just below a half") << 0.4449 << QStringLiteral("44%");
        QTest::addRow("not a number") << kNaN << QStringLiteral("nan%");
    }
    void percent()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(StyleEstimates::percentText(value), text);
    }

    // The value is x / width held within 0 and 1, so 75 / 300 is 0.25.
    void sliderPosition_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("value");
        QTest::addRow("inside") << 75.0 << 300.0 << 0.25;
        // The press point alone decides the value: 6 / 300 is 0.02, even though the press lands on
        // a thumb resting at 0. It isn't snapped to the end.
        QTest::addRow("press on the thumb at 0") << 6.0 << 300.0 << 0.02;
        QTest::addRow("press on the thumb at 1") << 294.0 << 300.0 << 0.98;
        QTest::addRow("past the leading end") << -40.0 << 300.0 << 0.0;
        QTest::addRow("past the trailing end") << 900.0 << 300.0 << 1.0;
        // A track of no width gives 0 instead of a division by zero, which for x = 5 would be
        // infinity.
        QTest::addRow("no track") << 5.0 << 0.0 << 0.0;
    }
    void sliderPosition()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, value);
        QCOMPARE(StyleEstimates::sliderValueAt(x, width), value);
    }

    void presetRule()
    {
        // The lookup result is dereferenced unchecked, so this test needs a preset with exactly
        // this id.
        const StyleSliders corporate = stylePreset(QStringLiteral("corporate"))->sliders;
        StyleSliders moved = corporate;
        moved.pace = 0.71;
        const std::optional<QString> id = QStringLiteral("corporate");

        QCOMPARE(StyleEstimates::presetAfterSliderWrite(id, corporate), id);
        QCOMPARE(StyleEstimates::presetAfterSliderWrite(id, moved), std::nullopt);
        // Exact comparison: a value a hair off still differs.
        StyleSliders hair = corporate;
        // The very next double above 0.2. A comparison with any tolerance would take it for the
        // preset's value and keep the selection.
        hair.silence = std::nextafter(0.2, 1.0);
        QCOMPARE(StyleEstimates::presetAfterSliderWrite(id, hair), std::nullopt);
        // Never selects one, even on a preset's exact values.
        QCOMPARE(StyleEstimates::presetAfterSliderWrite(std::nullopt, corporate), std::nullopt);
        // An id that names no preset stays.
        const std::optional<QString> unknown = QStringLiteral("Corporate");
        // Ids are case sensitive, so the capital C makes this one unknown. With no values to
        // compare against, even moved sliders don't clear it.
        QCOMPARE(StyleEstimates::presetAfterSliderWrite(unknown, moved), unknown);
    }

    // The style guide's taps and writes: a tap toggles its preset and sets its values; a write
    // keeps the preset only while the values still match.
    void styleChoice()
    {
        using StyleEstimates::StyleChoice;
        const StyleSliders corporate = stylePreset(QStringLiteral("corporate"))->sliders;
        // Values unlike the preset's, so the checks below can tell whether a tap replaced them or
        // left them alone.
        const StyleSliders own{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        const QString id = QStringLiteral("corporate");

        StyleChoice chosen = StyleEstimates::afterPresetTap({std::nullopt, own}, id);
        QCOMPARE(chosen.presetId, std::optional<QString>(id));
        QVERIFY(chosen.sliders == corporate);
        // The same cell again lets it go and leaves the values.
        const StyleChoice released = StyleEstimates::afterPresetTap(chosen, id);
        QCOMPARE(released.presetId, std::nullopt);
        QVERIFY(released.sliders == corporate);
        // An id that names no preset is chosen without touching the values.
        const StyleChoice unknown = StyleEstimates::afterPresetTap({std::nullopt, own}, QStringLiteral("nope"));
        QCOMPARE(unknown.presetId, std::optional<QString>(QStringLiteral("nope")));
        QVERIFY(unknown.sliders == own);

        // Each write returns a new choice and leaves the one passed in as it was, so the later
        // cases can all start again from chosen with its preset still selected.
        const StyleChoice moved = StyleEstimates::afterSliderWrite(chosen, QStringLiteral("pace"), 0.71);
        QCOMPARE(moved.presetId, std::nullopt);
        QCOMPARE(moved.sliders.pace, 0.71);
        // Only the named slider changes; the rest carry over from the choice passed in.
        QCOMPARE(moved.sliders.silence, corporate.silence);
        // Writing the preset's own value keeps it; an unknown slider changes nothing.
        const StyleChoice same = StyleEstimates::afterSliderWrite(chosen, QStringLiteral("pace"), corporate.pace);
        QCOMPARE(same.presetId, std::optional<QString>(id));
        const StyleChoice none = StyleEstimates::afterSliderWrite(chosen, QStringLiteral("tempo"), 0.9);
        QCOMPARE(none.presetId, std::optional<QString>(id));
        QVERIFY(none.sliders == corporate);
    }

    // Minutes and two-digit seconds, with the fraction cut rather than rounded: 59.9 stays 0:59.
    // Minutes run on past 60, so 3725 s is 62 × 60 + 5, or 62:05.
    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("0") << 0.0 << QStringLiteral("0:00");
        QTest::addRow("fraction dropped") << 59.9 << QStringLiteral("0:59");
        QTest::addRow("61") << 61.0 << QStringLiteral("1:01");
        QTest::addRow("185.4") << 185.4 << QStringLiteral("3:05");
        QTest::addRow("no hours field") << 3725.0 << QStringLiteral("62:05");
        QTest::addRow("3725.9") << 3725.9 << QStringLiteral("62:05");
        QTest::addRow("not a number") << kNaN << QStringLiteral("0:00");
        // Held at the largest 64-bit integer, 9223372036854775807, which is 153722867280912930 ×
        // 60 + 7.
        QTest::addRow("huge") << 1e300 << QStringLiteral("153722867280912930:07");
        // Held at the smallest 64-bit integer. Integer division in C++ cuts toward zero and the
        // remainder takes the sign of the dividend, so both fields come out negative, with −8 left
        // over.
        QTest::addRow("minus infinity") << -kInf << QStringLiteral("-153722867280912930:-8");
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ResultsFigures::fmtDur(seconds), text);
    }

    void countLine()
    {
        MiningResults results;
        QCOMPARE(ResultsFigures::countLine(results), QStringLiteral("0 story moments  0:00"));
        // Eleven segments of 15 s make 165 s, and the 20.4 s one below brings the sum to 185.4 s,
        // shown as 3:05. The gaps between segments don't count.
        for (int i = 0; i < 11; ++i)
            results.segments.append(segment(i * 20, i * 20 + 15));
        results.segments.append(segment(300, 320.4));
        // A decoy: the line must add up the segments. Taken from the estimate, the length would
        // read 16:39.
        results.estimatedDuration = 999;
        QCOMPARE(ResultsFigures::countLine(results), QStringLiteral("12 story moments  3:05"));
    }

    // The "Subtitles" tile counts the cards of the mine's SRT as the run or the last build wrote
    // it: cues with text, not the blank cues a build puts between cards.
    void subtitleCards_data()
    {
        QTest::addColumn<QString>("srt");
        QTest::addColumn<int>("cards");
        // The second cue has two lines of text and still counts as one card, so cues are counted
        // and not lines.
        QTest::addRow("the run's cues") << "1\n00:00:00,300 --> 00:00:02,000\nHello there\n\n2\n00:00:02,100 --> "
                                           "00:00:04,000\ntwo lines\nof text\n" << 2;
        // Four cues, two of which hold a single space. That line isn't empty, so the text has to
        // be trimmed before a cue is judged blank. The last cue also ends without a line break and
        // must still count.
        QTest::addRow("a build's cards and blank spacers")
            << "1\n00:00:00,000 --> 00:00:00,400\n \n\n2\n00:00:00,400 --> 00:00:02,000\nHello there\n\n3\n"
               "00:00:02,000 --> 00:00:02,500\n \n\n4\n00:00:02,500 --> 00:00:04,000\nagain" << 2;
        // The line between cues holds a carriage return here, and the cue must be found all the
        // same.
        QTest::addRow("CRLF lines") << "1\r\n00:00:00,300 --> 00:00:02,000\r\nHello\r\n\r\n" << 1;
        QTest::addRow("empty") << "" << 0;
    }
    // Runs the same text through the counter directly and then through a file in a mine's folder.
    // The file must be named subtitles.srt for quickStats to find it, and the story passed along
    // has no say in the number.
    void subtitleCards()
    {
        QFETCH(QString, srt);
        QFETCH(int, cards);
        QCOMPARE(ResultsFigures::subtitleCardsIn(srt), qsizetype(cards));
        QTemporaryDir dir;
        TestFiles::write(dir.filePath(QStringLiteral("subtitles.srt")), srt.toUtf8());
        const QVariantMap stats = PageFigures::quickStats(QVariant::fromValue(ThinnedStory::kept()), dir.path());
        QCOMPARE(stats.value(QStringLiteral("subtitles")).toString(), QString::number(cards));
    }

    // The tile and the file the run wrote agree, whatever the answer's own subtitle list holds.
    void subtitleCardsOfAWrittenStory()
    {
        QTemporaryDir dir;
        const MiningResults story = ThinnedStory::kept();
        const StoryExports::SrtWrite written =
            StoryExports::writeSrt(dir.filePath(QStringLiteral("subtitles.srt")),
                                   StoryFrames::place(story.segments, {}, std::nullopt, 25), story, {});
        QVERIFY(!written.error);
        // A folder without the file also yields "0", so without this check the two figures could
        // agree while nothing had been written.
        QVERIFY(written.cues > 0);
        const QVariantMap stats = PageFigures::quickStats(QVariant::fromValue(story), dir.path());
        QCOMPARE(stats.value(QStringLiteral("subtitles")).toString(), QString::number(written.cues));
        // A folder that doesn't exist counts as no cards and still gives a figure for the tile.
        QCOMPARE(PageFigures::quickStats(QVariant::fromValue(story), dir.filePath(QStringLiteral("gone")))
                     .value(QStringLiteral("subtitles"))
                     .toString(),
                 QStringLiteral("0"));
    }

    // An answer the trim and the loudness check thinned: every figure of the results page and of
    // the mine history is the story as cut, while the answer keeps its own estimate.
    void figuresOfTheKeptStory()
    {
        // The kept segments last 10 + 30 + 8 = 48 s while the estimate stays at 73 s, so any
        // figure taken from the estimate would read 1:13.
        const MiningResults story = ThinnedStory::kept();
        QCOMPARE(story.segments.size(), 3); // 10 s, 40 s cut to 30 s, 8 s
        QCOMPARE(story.estimatedDuration, 73.0);

        QCOMPARE(ResultsFigures::countLine(story), QStringLiteral("3 story moments  0:48"));
        // The empty QVariant means no folder, hence no SRT to count.
        const QVariantMap stats = PageFigures::quickStats(QVariant::fromValue(story), QVariant());
        QCOMPARE(stats.value(QStringLiteral("segments")).toString(), QStringLiteral("3"));
        // The subtitles are the cards of the SRT written for it, not the answer's own list.
        QCOMPARE(stats.value(QStringLiteral("subtitles")).toString(), QStringLiteral("0"));
        QCOMPARE(stats.value(QStringLiteral("duration")).toString(), QStringLiteral("0:48"));
        QCOMPARE(stats.value(QStringLiteral("acts")).toString(), QStringLiteral("2"));
        // Each width is the act's share of the kept 48 s: 40 / 48 × 300 = 250 and 8 / 48 × 300 =
        // 50. Together they fill the row exactly; divided by 73 they would leave a gap.
        const QVariantList bars = PageFigures::actBars(QVariant::fromValue(story), 300);
        QCOMPARE(bars.size(), 2);
        QCOMPARE(bars.at(0).toMap().value(QStringLiteral("width")).toDouble(), 250.0); // 40 of 48 s
        QCOMPARE(bars.at(1).toMap().value(QStringLiteral("width")).toDouble(), 50.0);  // 8 of 48 s

        // The same story kept as an earlier version, and as the current one.
        QTemporaryDir dir;
        // Stored under an earlier version's file name, so the list holds one entry and the current
        // story adds the second row.
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v1.json")), story.encode());
        const auto rows = MineHistory::rows(MineVersions::list(dir.path()), story);
        QCOMPARE(rows.size(), 2);
        for (const MineHistoryRow& row : rows) {
            QCOMPARE(row.segmentsText, QStringLiteral("3 segments"));
            QCOMPARE(row.durationText, QStringLiteral("0:48"));
        }
        // The saved answer still holds the model's estimate.
        QCOMPARE(MiningResults::decode(story.encode()).estimatedDuration, 73.0);
    }

    // With no segments there is nothing for a subtitle to fall in, so the lone subtitle counts for
    // nothing.
    void keptFiguresOfOddStories()
    {
        MiningResults none;
        none.subtitles = {Subtitle{0, 1, QStringLiteral("x")}};
        QCOMPARE(none.keptDuration(), 0.0);
        QCOMPARE(none.keptSubtitleCount(), 0);
        MiningResults odd;
        // Only the last segment adds length. The backwards one counts as 0 rather than −4, and the
        // NaN one is left out, since a single NaN would make the whole sum NaN.
        odd.segments = {segment(5, 1), segment(kNaN, 4), segment(0, 2)};
        // A segment's end is exclusive: the subtitle starting at 2 lies outside the segment from 0
        // to 2, and the one starting at 0 lies inside.
        odd.subtitles = {Subtitle{2, 3, QStringLiteral("at the end: outside")}, Subtitle{0, 1, QStringLiteral("in")},
                         Subtitle{3, 4, QStringLiteral("in the backwards one: outside")}};
        QCOMPARE(odd.keptDuration(), 2.0);
        QCOMPARE(odd.keptSubtitleCount(), 1);
    }

    // The saving is eight times the source length. The card shows only above 0.01 h, which is 36
    // s, and when hidden both of its texts are empty.
    void timeSaved_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("sourceLine");
        // Exactly on the limit, which is strict, so the card stays hidden.
        QTest::addRow("36 s: not more than 0.01 h") << 36.0 << false << QString() << QString();
        // The source is written precisely enough that it times 8 gives the headline: minutes below
        // an hour, hours with two decimals from there on.
        QTest::addRow("37 s") << 37.0 << true << QStringLiteral("~5 minutes")
                              << QStringLiteral("0.6 min source × 8 hrs/hr industry avg");
        QTest::addRow("2:45") << 165.0 << true << QStringLiteral("~22 minutes")
                              << QStringLiteral("2.8 min source × 8 hrs/hr industry avg");
        // 449 × 8 = 3592 s is just under an hour, so the unit is picked before rounding and the
        // text reads 60 minutes instead of 1 hour.
        QTest::addRow("449 s: still minutes") << 449.0 << true << QStringLiteral("~60 minutes")
                                              << QStringLiteral("7.5 min source × 8 hrs/hr industry avg");
        QTest::addRow("450 s: one saved hour") << 450.0 << true << QStringLiteral("~1 hours")
                                               << QStringLiteral("7.5 min source × 8 hrs/hr industry avg");
        // The two lines pick their units separately: the saving is past an hour and shown in
        // hours, while the source is under one and stays in minutes.
        QTest::addRow("900 s") << 900.0 << true << QStringLiteral("~2 hours")
                               << QStringLiteral("15.0 min source × 8 hrs/hr industry avg");
        // 1125 × 8 = 9000 s is exactly 2.5 h. Rounding half to even, as the percent texts do,
        // would give 2.
        QTest::addRow("1125 s: half rounds away from zero") << 1125.0 << true << QStringLiteral("~3 hours")
                                                            << QStringLiteral("18.8 min source × 8 hrs/hr industry avg");
        QTest::addRow("4500 s") << 4500.0 << true << QStringLiteral("~10 hours")
                                << QStringLiteral("1.25 hrs source × 8 hrs/hr industry avg");
        QTest::addRow("10800 s") << 10800.0 << true << QStringLiteral("~24 hours")
                                 << QStringLiteral("3.00 hrs source × 8 hrs/hr industry avg");
        // A comparison with NaN is false, so a card that needs more than 0.01 h doesn't show.
        QTest::addRow("not a number") << kNaN << false << QString() << QString();
    }
    void timeSaved()
    {
        QFETCH(double, seconds);
        QFETCH(bool, shows);
        QFETCH(QString, headline);
        QFETCH(QString, sourceLine);
        const auto card = ResultsFigures::timeSaved(seconds);
        QCOMPARE(card.shows, shows);
        QCOMPARE(card.headline, headline);
        QCOMPARE(card.sourceLine, sourceLine);
    }

    // The headline's whole number stops at the largest 64-bit integer. The source keeps its
    // decimals and prints hundreds of digits, so only its ending is compared.
    void timeSavedOfHugeSource()
    {
        const auto card = ResultsFigures::timeSaved(1e300);
        QVERIFY(card.shows);
        QCOMPARE(card.headline, QStringLiteral("~9223372036854775807 hours"));
        QVERIFY(card.sourceLine.endsWith(QStringLiteral(" hrs source × 8 hrs/hr industry avg")));
        // For infinity no exact wording is fixed, only that there is a headline.
        QVERIFY(!ResultsFigures::timeSaved(kInf).headline.isEmpty());
    }

    // An empty map adds up to 0. The lengths are chosen so that neither file alone, at 20 or 17 s,
    // passes the 36 s limit of the time-saved card, while their sum of 37 s does.
    void sourceSecondsAddUp()
    {
        QMap<QString, ProbeResult> probes;
        QCOMPARE(ResultsFigures::sourceSeconds(probes), 0.0);
        probes[QStringLiteral("a.wav")].duration = 20;
        probes[QStringLiteral("b.mov")].duration = 17;
        QCOMPARE(ResultsFigures::sourceSeconds(probes), 37.0);
        QVERIFY(ResultsFigures::timeSaved(ResultsFigures::sourceSeconds(probes)).shows);
    }

    // The loudness check dropped every moment of act B: the story has one act, whose bar takes
    // the whole row, and no bar for B is pushed past it.
    void anActEmptiedByTheLoudnessCheck()
    {
        QList<StoryAnswer::LogLine> log;
        // Stands in for measuring the sound: moments starting at 100 s or later report −70, below
        // the −45 passed to the check, and are dropped; earlier ones report −20 and stay.
        const auto quietB = [](double start, double) { return start >= 100 ? -70.0 : -20.0; };
        const MiningResults story = StoryAnswer::trimAndAudit(ThinnedStory::answer(), quietB, -45, log);
        QCOMPARE(story.structure.acts.size(), 2);
        // The emptied act remains in the structure, so the figures can't rely on the number of
        // acts and have to pass over those without segments. Drawn like any other, B would get the
        // minimum width of 30 on top of A's 300.
        QVERIFY(story.structure.acts.at(1).segments.isEmpty());
        const QVariantMap stats = PageFigures::quickStats(QVariant::fromValue(story), QVariant());
        QCOMPARE(stats.value(QStringLiteral("acts")).toString(), QStringLiteral("1"));
        const QVariantList bars = PageFigures::actBars(QVariant::fromValue(story), 300);
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("A"));
        QCOMPARE(bars.at(0).toMap().value(QStringLiteral("width")).toDouble(), 300.0);
    }

    // The width is duration / story length × 300, raised to at least 30. The story length is never
    // taken as less than 1 s.
    void actBars_data()
    {
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<double>("estimated");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("width");
        // Segments: 0 lasts 60 s, 1 lasts 6 s, 2 lasts 2 s, 3 runs backwards by 4 s.
        QTest::addRow("half the story") << QList<qint64>{0} << 120.0 << 60.0 << 150.0;
        QTest::addRow("raised to 30") << QList<qint64>{1} << 120.0 << 6.0 << 30.0;
        // Positions that match no segment are skipped, leaving 0 s and the minimum width.
        QTest::addRow("positions outside the list") << QList<qint64>{-1, 4, 99} << 120.0 << 0.0 << 30.0;
        // A repeated position counts each time: 6 + 6 = 12 s, and 12 / 120 × 300 is 30 without
        // being raised.
        QTest::addRow("a position twice") << QList<qint64>{1, 1} << 120.0 << 12.0 << 30.0;
        // 2 / 1 × 300 = 600, so a bar may come out wider than the row it was given; only the lower
        // end is limited.
        QTest::addRow("divisor never below 1 s") << QList<qint64>{2} << 0.0 << 2.0 << 600.0;
        // An act's length is a plain sum in which the backwards segment takes away its 4 s: 60 − 4
        // = 56. This differs from keptDuration, where such a segment counts as 0.
        QTest::addRow("backwards segment") << QList<qint64>{0, 3} << 120.0 << 56.0 << 140.0;
        // Division by NaN would give a NaN width; the minimum is returned instead.
        QTest::addRow("non-finite story length") << QList<qint64>{0} << kNaN << 60.0 << 30.0;
    }
    void actBars()
    {
        QFETCH(QList<qint64>, positions);
        QFETCH(double, estimated);
        QFETCH(double, duration);
        QFETCH(double, width);
        const QList<StorySegment> segments{segment(0, 60), segment(100, 106), segment(200, 202), segment(304, 300)};
        const double d = ResultsFigures::actDuration(Act{QStringLiteral("A"), positions}, segments);
        QCOMPARE(d, duration);
        QCOMPARE(ResultsFigures::actBarWidth(d, estimated, 300), width);
    }

    // 1e308 × 1e10 is beyond the largest double, about 1.8e308, and would become infinity. Only
    // finiteness is required here, not a particular width.
    void hugeBarStaysFinite()
    {
        const double w = ResultsFigures::actBarWidth(1e308, 1, 1e10);
        QVERIFY(std::isfinite(w));
    }

    // At most 30 ticks are drawn and the rest become a "+n" text: 42 segments give 30 ticks and
    // +12. At exactly 30 the text is still empty.
    void ticks_data()
    {
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("overflow");
        QTest::addRow("none") << 0 << 0 << QString();
        QTest::addRow("30") << 30 << 30 << QString();
        QTest::addRow("31") << 31 << 30 << QStringLiteral("+1");
        QTest::addRow("42") << 42 << 30 << QStringLiteral("+12");
    }
    void ticks()
    {
        QFETCH(int, segments);
        QFETCH(int, ticks);
        QFETCH(QString, overflow);
        QCOMPARE(ResultsFigures::tickCount(segments), ticks);
        QCOMPARE(ResultsFigures::tickOverflowText(segments), overflow);
    }

    // Places lie 30° apart on a circle of radius 55, starting on the right and moving toward
    // positive y. Place 1 is (55 × cos 30°, 55 × sin 30°), or about (47.63, 27.5), and twelve
    // places make a full turn.
    void ring()
    {
        // A fixed margin is needed because the expected points are rounded, and because the sine
        // and cosine of right angles come out as tiny non-zero numbers that a relative comparison
        // with 0 would reject.
        const auto near = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 0.05 && std::abs(a.y() - b.y()) < 0.05; };
        QVERIFY(near(ResultsFigures::ringDisplacement(0, true), {55, 0}));
        QVERIFY(near(ResultsFigures::ringDisplacement(1, true), {47.63, 27.5}));
        QVERIFY(near(ResultsFigures::ringDisplacement(3, true), {0, 55}));
        QVERIFY(near(ResultsFigures::ringDisplacement(6, true), {-55, 0}));
        QVERIFY(near(ResultsFigures::ringDisplacement(9, true), {0, -55}));
        // With the flag off, a place that would otherwise lie on the circle has no displacement at
        // all, so the comparison can be with zero itself.
        QCOMPARE(ResultsFigures::ringDisplacement(4, false), QPointF(0, 0));
    }
};

ORELO_TEST_MAIN(PageFiguresTest)
#include "tst_pagefigures.moc"
