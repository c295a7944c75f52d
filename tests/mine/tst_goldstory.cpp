// The story that the moments selected on the audit page make, as the wizard builds it: which
// moments, in which order, and the file under each.

#include "TestMain.h"

#include "mine/GoldStory.h"

#include <QTest>

#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The reason and the 3 are filler; the tests below check neither.
GoldMoment moment(double start, double end, const QString& text)
{
    return GoldMoment{start, end, text, QStringLiteral("why"), 3};
}

// Two files whose places on the axis run against their names' order.
MediaAxis twoFiles()
{
    // zeta.mov covers 0 to 100 and alpha.wav 100 to 160, so sorting by file name would give a
    // different order from sorting by time.
    return MediaAxis({AxisFile{QStringLiteral("/media/zeta.mov"), 0, 100},
                      AxisFile{QStringLiteral("/media/alpha.wav"), 100, 160}});
}

} // namespace

class GoldStoryTest : public QObject {
    Q_OBJECT

private slots:
    void goldSegments_data()
    {
        QTest::addColumn<QList<GoldMoment>>("gold");
        // A moment's identity is its start and end with one decimal, such as "120.0-130.0".
        QTest::addColumn<QStringList>("selected");
        // This column and the two after it run in parallel: entry i of each describes the expected
        // segment i.
        QTest::addColumn<QList<double>>("starts");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("clips");

        const QList<GoldMoment> gold{moment(120, 130, QStringLiteral("late")), moment(5, 15, QStringLiteral("early")),
                                     moment(60, 70, QStringLiteral("middle"))};
        // The selection names 120 before 5 and the list also has 120 first, yet the result starts
        // with 5. Start times stay on the shared axis: the late moment keeps 120 and does not
        // become 20 within alpha.wav.
        QTest::addRow("time order, not selection or list order")
            << gold << QStringList{QStringLiteral("120.0-130.0"), QStringLiteral("5.0-15.0")} << QList<double>{5, 120}
            << QStringList{QStringLiteral("early"), QStringLiteral("late")}
            << QStringList{QStringLiteral("zeta.mov"), QStringLiteral("alpha.wav")};
        QTest::addRow("only the selected ones")
            << gold << QStringList{QStringLiteral("60.0-70.0")} << QList<double>{60} << QStringList{QStringLiteral("middle")}
            << QStringList{QStringLiteral("zeta.mov")};
        QTest::addRow("nothing selected") << gold << QStringList{} << QList<double>{} << QStringList{} << QStringList{};
        // An unknown identity is passed over without an error or an empty segment.
        QTest::addRow("an identity no moment has")
            << gold << QStringList{QStringLiteral("1.0-2.0")} << QList<double>{} << QStringList{} << QStringList{};
        // Both moments have the identity "30.0-40.0"; the one listed first wins and the other is
        // dropped.
        QTest::addRow("a shared identity gives one segment")
            << QList<GoldMoment>{moment(30, 40, QStringLiteral("first")), moment(30, 40, QStringLiteral("second"))}
            << QStringList{QStringLiteral("30.0-40.0")} << QList<double>{30} << QStringList{QStringLiteral("first")}
            << QStringList{QStringLiteral("zeta.mov")};
        // Equal starts are ordered by end, so 30 to 40 comes before 30 to 50.
        QTest::addRow("same start: the shorter first")
            << QList<GoldMoment>{moment(30, 50, QStringLiteral("long")), moment(30, 40, QStringLiteral("short"))}
            << QStringList{QStringLiteral("30.0-50.0"), QStringLiteral("30.0-40.0")} << QList<double>{30, 30}
            << QStringList{QStringLiteral("short"), QStringLiteral("long")}
            << QStringList{QStringLiteral("zeta.mov"), QStringLiteral("zeta.mov")};
        // A moment beyond the axis end of 160 is kept, with an empty clip name. One that ends
        // exactly at 160 still belongs to alpha.wav.
        QTest::addRow("off the axis has no file")
            << QList<GoldMoment>{moment(500, 510, QStringLiteral("beyond")), moment(159, 160, QStringLiteral("end"))}
            << QStringList{QStringLiteral("500.0-510.0"), QStringLiteral("159.0-160.0")} << QList<double>{159, 500}
            << QStringList{QStringLiteral("end"), QStringLiteral("beyond")}
            << QStringList{QStringLiteral("alpha.wav"), QString()};
    }
    void goldSegments()
    {
        QFETCH(QList<GoldMoment>, gold);
        QFETCH(QStringList, selected);
        QFETCH(QList<double>, starts);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, clips);
        AuditReport report;
        report.buriedGold = gold;
        const QList<StorySegment> segments = GoldStory::segments(report, selected, twoFiles());
        // A failed comparison leaves the test here, so the loop does not read past the expected
        // lists.
        QCOMPARE(segments.size(), starts.size());
        for (qsizetype i = 0; i < segments.size(); ++i) {
            // Segments are numbered from 0 in their final order, not by their place in the report:
            // in the first row "early" gets 0 though it is listed second.
            QCOMPARE(segments[i].index, i);
            QCOMPARE(segments[i].startTime, starts[i]);
            QCOMPARE(segments[i].transcript, texts[i]);
            QCOMPARE(segments[i].sourceClip, clips[i]);
            QCOMPARE(segments[i].translation, QString());
        }
    }

    // A time that is not a number neither breaks the ordering nor finds a file.
    void goldSegmentsWithoutNumbers()
    {
        AuditReport report;
        // NaN compares false with every number, so a plain "less than" on the starts would break
        // the strict ordering that sorting relies on. The expected order is 10, 50, then the
        // moment without a number.
        report.buriedGold = {moment(kNaN, 3, QStringLiteral("nan")), moment(50, 60, QStringLiteral("a")),
                             moment(10, 20, QStringLiteral("b"))};
        // The identities come from the moments themselves, so the test does not depend on how NaN
        // is written as text.
        QStringList all;
        for (const GoldMoment& m : report.buriedGold)
            all.append(m.id());
        const QList<StorySegment> segments = GoldStory::segments(report, all, twoFiles());
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments[0].transcript, QStringLiteral("b"));
        QCOMPARE(segments[1].transcript, QStringLiteral("a"));
        QCOMPARE(segments[2].transcript, QStringLiteral("nan"));
        // NaN lies within no file's range, so the segment stays but has no clip.
        QCOMPARE(segments[2].sourceClip, QString());
    }
};

ORELO_TEST_MAIN(GoldStoryTest)
#include "tst_goldstory.moc"
