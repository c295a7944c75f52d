// The review page's texts: minutes, seconds, header figures, log details, match counts, and the
// chapter colours they are drawn in.
#include "ChapterStory.h"
#include "TestMain.h"

#include "review/ChapterPalette.h"
#include "review/ReviewFormat.h"

#include <QTest>

#include <cmath>
#include <limits>

// Checks the texts the review page shows and the gem number each chapter gets, by comparing
// results for fixed inputs with exact values. The time rows go through one test that passes the
// same seconds to both minutesText() and secondsText(), so the two must agree on how a fraction is
// cut and on what cannot be shown. The chapter test builds a table from a list of segments with
// gemIndices() and then looks labels up in it with gemFor().
Q_DECLARE_METATYPE(std::optional<QString>)

class TestReviewFormat : public QObject {
    Q_OBJECT
private slots:
    void times_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("whole");
        QTest::addRow("zero") << 0.0 << "0:00"
                              << "0s";
        QTest::addRow("just under a minute") << 59.99 << "0:59"
                                             << "59s";
        QTest::addRow("fraction cut, not rounded") << 65.9 << "1:05"
                                                   << "65s";
        QTest::addRow("past an hour") << 3725.0 << "62:05"
                                      << "3725s";
        QTest::addRow("hour exactly") << 3600.0 << "60:00"
                                      << "3600s";
        QTest::addRow("below zero, under a minute") << -5.5 << "0:-5"
                                                    << "-5s";
        // Both parts carry the sign: -65 is -1 minute and -5 seconds. Under a minute the minutes
        // are 0 and only the seconds show the minus, as in 0:-5.
        QTest::addRow("below zero, over a minute") << -65.0 << "-1:-5"
                                                   << "-65s";
        // The cut goes toward zero, so -0.5 becomes 0 and loses its sign; rounding down would give
        // -1.
        QTest::addRow("half a second below zero") << -0.5 << "0:00"
                                                  << "0s";
        QTest::addRow("negative difference") << -3.2 << "0:-3"
                                             << "-3s";
        QTest::addRow("not a number") << std::nan("") << "--:--"
                                      << "--s";
        QTest::addRow("infinite") << HUGE_VAL << "--:--"
                                  << "--s";
        // Converting a double this large to a 64-bit integer is undefined in C++, so such a value
        // must get the dashes, as infinity does.
        QTest::addRow("beyond 64 bits") << 1e30 << "--:--"
                                        << "--s";
        // Just under the signed 64-bit limit of about 9.22e18, so it is still shown in full:
        // 153333333333333333 minutes are 9199999999999999980 seconds, which leaves 20.
        QTest::addRow("largest that fits") << 9.2e18 << "153333333333333333:20"
                                           << "9200000000000000000s";
    }
    void times()
    {
        QFETCH(double, seconds);
        QFETCH(QString, minutes);
        QFETCH(QString, whole);
        QCOMPARE(ReviewFormat::minutesText(seconds), minutes);
        QCOMPARE(ReviewFormat::secondsText(seconds), whole);
    }

    void texts()
    {
        // The total is cut to whole seconds like the other minute texts: 245.6 becomes 245, which
        // is 4 minutes and 5 seconds.
        QCOMPARE(ReviewFormat::headerFigures(12, 245.6), QStringLiteral("12 gems  4:05"));
        QCOMPARE(ReviewFormat::headerFigures(0, 0), QStringLiteral("0 gems  0:00"));
        QCOMPARE(ReviewFormat::matchCount(0), QStringLiteral("0 matches"));
        QCOMPARE(ReviewFormat::matchCount(1), QStringLiteral("1 match"));
        QCOMPARE(ReviewFormat::matchCount(12), QStringLiteral("12 matches"));
        // Log details round to one decimal instead of cutting: 12.46 gives 12.5, and a whole 20
        // still shows its decimal.
        QCOMPARE(ReviewFormat::deleteDetail(3, 12.46, 20), QStringLiteral("index 3, 12.5-20.0s"));
        QCOMPARE(ReviewFormat::deleteDetail(0, 0.04, 1.05), QStringLiteral("index 0, 0.0-1.1s"));
        QCOMPARE(ReviewFormat::reorderDetail(0, 2), QStringLiteral("moved from 0 to 2"));
    }

    void chapterGems()
    {
        // Intro, absent, empty, Intro, Body: only named chapters take from the cycle.
        const QList<StorySegment> story{chapterSegment(0, QStringLiteral("Intro")),
                                        chapterSegment(1, std::nullopt), chapterSegment(2, QString()),
                                        chapterSegment(3, QStringLiteral("Intro")),
                                        chapterSegment(4, QStringLiteral("Body"))};
        const auto table = ChapterPalette::gemIndices(story);
        // Five segments give two entries: the second Intro reuses the first one's, and the absent
        // and empty labels get none, so looking those up gives -1.
        QCOMPARE(table.size(), 2);
        QCOMPARE(ChapterPalette::gemFor(table, QStringLiteral("Intro")), 0);
        QCOMPARE(ChapterPalette::gemFor(table, QStringLiteral("Body")), 1);
        QCOMPARE(ChapterPalette::gemFor(table, std::nullopt), -1);
        QCOMPARE(ChapterPalette::gemFor(table, QString()), -1);

        // The order of the list decides: Body first takes the first gem.
        const auto reordered = ChapterPalette::gemIndices({story[4], story[0]});
        QCOMPARE(ChapterPalette::gemFor(reordered, QStringLiteral("Body")), 0);
        QCOMPARE(ChapterPalette::gemFor(reordered, QStringLiteral("Intro")), 1);

        // The seventh distinct chapter wraps round to the first gem.
        QList<StorySegment> seven;
        for (int i = 0; i < 7; ++i)
            seven.append(chapterSegment(i, QStringLiteral("C%1").arg(i)));
        // C0 to C5 take gems 0 to 5, so C6 starts again at 0 and shares its gem with C0. A gem
        // number therefore does not identify a chapter once there are more than six.
        QCOMPARE(ChapterPalette::gemFor(ChapterPalette::gemIndices(seven), QStringLiteral("C6")), 0);
        QCOMPARE(ChapterPalette::gemFor(ChapterPalette::gemIndices(seven), QStringLiteral("C5")), 5);
    }
};

ORELO_TEST_MAIN(TestReviewFormat)
#include "tst_reviewformat.moc"
