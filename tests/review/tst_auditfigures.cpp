// What the audit page works out: verdict colours and messages, its figures and times, bar widths,
// stars, and the card and selection state.

#include "TestMain.h"

#include "models/AuditModels.h"
#include "review/AuditFigures.h"
#include "review/AuditPageState.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using AuditFigures::Verdict;

// The last two fields are the same for every moment built here, so two moments can differ only in
// their times and text.
GoldMoment moment(double start, double end, const QString& text)
{
    return GoldMoment{start, end, text, QStringLiteral("why"), 3};
}

} // namespace

// The test tables below carry Verdict values in their columns, and those travel as meta-types.
Q_DECLARE_METATYPE(Verdict)

class AuditFiguresTest : public QObject {
    Q_OBJECT

private slots:
    // Both verdicts turn good at 80, but fair starts at 50 for coverage and at 60 for confidence,
    // with each bound belonging to the better class. The rows at 59.9 and 50 tell the two scales
    // apart: the same value is fair as coverage and poor as confidence. The message changes at the
    // confidence bounds.
    void verdicts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<Verdict>("coverage");
        QTest::addColumn<Verdict>("confidence");
        QTest::addColumn<QString>("message");
        const QString excellent = QStringLiteral("Excellent coverage — only minor gems missing");
        const QString good = QStringLiteral("Good coverage — some significant moments unused");
        const QString major = QStringLiteral("Major gaps — review buried gold carefully");
        QTest::addRow("100") << 100.0 << Verdict::good << Verdict::good << excellent;
        QTest::addRow("exactly 80") << 80.0 << Verdict::good << Verdict::good << excellent;
        QTest::addRow("79.9") << 79.9 << Verdict::fair << Verdict::fair << good;
        QTest::addRow("exactly 60") << 60.0 << Verdict::fair << Verdict::fair << good;
        QTest::addRow("59.9") << 59.9 << Verdict::fair << Verdict::poor << major;
        QTest::addRow("exactly 50") << 50.0 << Verdict::fair << Verdict::poor << major;
        QTest::addRow("49.9") << 49.9 << Verdict::poor << Verdict::poor << major;
        QTest::addRow("below zero") << -5.0 << Verdict::poor << Verdict::poor << major;
        QTest::addRow("above 100") << 120.0 << Verdict::good << Verdict::good << excellent;
        QTest::addRow("1e30") << 1e30 << Verdict::good << Verdict::good << excellent;
        QTest::addRow("infinite") << kInf << Verdict::good << Verdict::good << excellent;
        // NaN compares false with every bound, so it is expected in the lowest class and not in
        // the highest.
        QTest::addRow("not a number") << kNaN << Verdict::poor << Verdict::poor << major;
    }
    void verdicts()
    {
        QFETCH(double, value);
        QFETCH(Verdict, coverage);
        QFETCH(Verdict, confidence);
        QFETCH(QString, message);
        QCOMPARE(AuditFigures::coverageVerdict(value), coverage);
        QCOMPARE(AuditFigures::confidenceVerdict(value), confidence);
        QCOMPARE(AuditFigures::confidenceMessage(value), message);
    }

    // The message follows the score, never the coverage.
    void messageIgnoresCoverage()
    {
        QCOMPARE(AuditFigures::coverageVerdict(20), Verdict::poor);
        QCOMPARE(AuditFigures::confidenceMessage(85), QStringLiteral("Excellent coverage — only minor gems missing"));
    }

    // The unused share is 100 minus the coverage, and neither figure is clamped: 120 gives
    // "-20.0%" and -2.5 gives "102.5%". Each is rounded on its own to one decimal, so 33.36 gives
    // 33.4 and 66.64 gives 66.6.
    void percentages_data()
    {
        QTest::addColumn<double>("coverage");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("unused");
        QTest::addRow("67.5") << 67.5 << "67.5%" << "32.5%";
        QTest::addRow("whole keeps a decimal") << 80.0 << "80.0%" << "20.0%";
        QTest::addRow("all of it") << 100.0 << "100.0%" << "0.0%";
        QTest::addRow("rounded to one decimal") << 33.36 << "33.4%" << "66.6%";
        QTest::addRow("above 100") << 120.0 << "120.0%" << "-20.0%";
        QTest::addRow("below zero") << -2.5 << "-2.5%" << "102.5%";
        QTest::addRow("not a number") << kNaN << "nan%" << "nan%";
        // The digits are the exact value of the double nearest to 1e30. Taking it from 100 changes
        // only the sign, since 100 is far below the precision of a double that large.
        QTest::addRow("1e30") << 1e30 << "1000000000000000019884624838656.0%" << "-1000000000000000019884624838656.0%";
    }
    void percentages()
    {
        QFETCH(double, coverage);
        QFETCH(QString, used);
        QFETCH(QString, unused);
        QCOMPARE(AuditFigures::coverageText(coverage), used);
        QCOMPARE(AuditFigures::unusedText(coverage), unused);
    }

    // The score loses its fraction toward zero, so 72.9 shows 72 and -12.7 shows -12. A value just
    // below zero must not show as "-0". Values with no sensible whole number still give a text,
    // such as "1e+30/100".
    void score_data()
    {
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("text");
        QTest::addRow("cut, not rounded") << 72.9 << "72/100";
        QTest::addRow("full") << 100.0 << "100/100";
        QTest::addRow("zero") << 0.0 << "0/100";
        QTest::addRow("just below zero") << -0.5 << "0/100";
        QTest::addRow("below zero") << -12.7 << "-12/100";
        QTest::addRow("1e30") << 1e30 << "1e+30/100";
        QTest::addRow("infinite") << kInf << "inf/100";
        QTest::addRow("not a number") << kNaN << "nan/100";
    }
    void score()
    {
        QFETCH(double, score);
        QFETCH(QString, text);
        QCOMPARE(AuditFigures::scoreText(score), text);
    }

    // The wording stays plural for a count of one, so these texts are compared exactly as "1
    // clips" and "1 moments".
    void counts()
    {
        QCOMPARE(AuditFigures::usedClipsText(0), QStringLiteral("0 clips"));
        QCOMPARE(AuditFigures::usedClipsText(1), QStringLiteral("1 clips"));
        QCOMPARE(AuditFigures::goldCountText(1), QStringLiteral("1 moments"));
        QCOMPARE(AuditFigures::addButtonText(1), QStringLiteral("Add 1 moments to timeline"));
        QCOMPARE(AuditFigures::addButtonText(12), QStringLiteral("Add 12 moments to timeline"));
    }

    // Times are cut to whole seconds and then split into minutes and seconds, with no hours: 3725
    // is 62 * 60 + 5, shown as 62:05. The length is cut from the unrounded difference.
    void times_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("length");
        QTest::addRow("cut toward zero") << 100.0 << 132.9 << "[1:40 → 2:12]" << "32s";
        QTest::addRow("zero length") << 90.0 << 90.0 << "[1:30 → 1:30]" << "0s";
        QTest::addRow("end before start") << 65.0 << 62.0 << "[1:05 → 1:02]" << "-3s";
        QTest::addRow("under a minute") << 0.0 << 59.99 << "[0:00 → 0:59]" << "59s";
        QTest::addRow("minutes past the hour") << 3600.0 << 3725.0 << "[60:00 → 62:05]" << "125s";
        // Division toward zero splits -65 into -1 minute and -5 seconds, so both parts carry a
        // sign. The length is 9.99 + 65 = 74.99, cut to 74.
        QTest::addRow("below zero keeps both signs") << -65.0 << 9.99 << "[-1:-5 → 0:09]" << "74s";
        QTest::addRow("fraction of a second") << 65.0 << 92.7 << "[1:05 → 1:32]" << "27s";
        // A NaN start shows as 0:00, yet the length is 0s and not 10s, because the difference is
        // NaN as well.
        QTest::addRow("not a number") << kNaN << 10.0 << "[0:00 → 0:10]" << "0s";
        // Values too large for a 64-bit integer stop at its maximum, 9223372036854775807, which is
        // 153722867280912930 minutes and 7 seconds. Without that limit the conversion from double
        // would be undefined.
        QTest::addRow("beyond int64")
            << 1e30 << kInf << "[153722867280912930:07 → 153722867280912930:07]" << "9223372036854775807s";
    }
    void times()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, range);
        QFETCH(QString, length);
        QCOMPARE(AuditFigures::rangeText(start, end), range);
        QCOMPARE(AuditFigures::lengthText(start, end), length);
    }

    // Widths are for a bar of 400: 67.5 percent takes 270 and the remaining 32.5 takes 130. Each
    // piece is held between 0 and 400, which keeps 120 percent from overflowing the bar or giving
    // the rest a negative width.
    void barWidths_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("rest");
        QTest::addRow("67.5") << 67.5 << 270.0 << 130.0;
        QTest::addRow("all") << 100.0 << 400.0 << 0.0;
        QTest::addRow("none") << 0.0 << 0.0 << 400.0;
        QTest::addRow("above 100: no wider than the bar, the rest not negative") << 120.0 << 400.0 << 0.0;
        QTest::addRow("below zero") << -10.0 << 0.0 << 400.0;
        // Both pieces are empty here, so the two widths need not add up to the bar.
        QTest::addRow("not a number") << kNaN << 0.0 << 0.0;
        QTest::addRow("1e30") << 1e30 << 400.0 << 0.0;
        QTest::addRow("infinite") << kInf << 400.0 << 0.0;
    }
    void barWidths()
    {
        QFETCH(double, percent);
        QFETCH(double, used);
        QFETCH(double, rest);
        QCOMPARE(AuditFigures::barWidth(400, percent), used);
        // The rest goes through the same function with the complement, so the limits are checked
        // from both sides: 120 percent asks for -20 here and must give 0.
        QCOMPARE(AuditFigures::barWidth(400, 100 - percent), rest);
    }

    // Five is not a cap: a weight of 7 gives 7 stars. Only maxStars limits the count, so a huge
    // weight cannot ask the view for that many items, and a negative weight gives none.
    void stars_data()
    {
        QTest::addColumn<qint64>("weight");
        QTest::addColumn<int>("stars");
        QTest::addRow("none") << qint64(0) << 0;
        QTest::addRow("scale top") << qint64(5) << 5;
        QTest::addRow("above the scale") << qint64(7) << 7;
        QTest::addRow("below zero") << qint64(-3) << 0;
        QTest::addRow("huge") << std::numeric_limits<qint64>::max() << AuditFigures::maxStars;
    }
    void stars()
    {
        QFETCH(qint64, weight);
        QFETCH(int, stars);
        QCOMPARE(AuditFigures::starCount(weight), stars);
    }

    // The expanded card and the selection are separate states. At most one card is open, an empty
    // id means none is, and toggling a card must not touch the selection.
    void cardsAndSelection()
    {
        AuditPageState state;
        QSignalSpy selection(&state, &AuditPageState::selectedMomentsChanged);
        const QString a = moment(125.5, 158.2, {}).id();
        const QString b = moment(0, 10, {}).id();

        state.toggleCard(a);
        QCOMPARE(state.expandedGold(), a);
        state.toggleCard(b); // opening another closes the first
        QCOMPARE(state.expandedGold(), b);
        state.toggleSelected(b);
        QCOMPARE(state.expandedGold(), b); // the Select control leaves the card open
        state.toggleCard(b);
        QCOMPARE(state.expandedGold(), QString());
        QVERIFY(state.isSelected(b)); // closing keeps the selection

        state.toggleSelected(a);
        QCOMPARE(state.selectedCount(), 2);
        // A second moment with the same times has the same identity: it counts once.
        state.toggleSelected(moment(125.5, 158.2, QStringLiteral("other words")).id());
        QCOMPARE(state.selectedMoments(), QStringList{b});
        // Three calls of toggleSelected reached the spy: b on, a on, and a off again through the
        // moment with the same times. The four card toggles must not emit this signal.
        QCOMPARE(selection.count(), 3);
    }
};

ORELO_TEST_MAIN(AuditFiguresTest)
#include "tst_auditfigures.moc"
