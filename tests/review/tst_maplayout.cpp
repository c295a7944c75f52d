// The map's geometry: groups, cluster places and sizes, first card places, pan and zoom.
#include "ChapterStory.h"
#include "TestMain.h"

#include "review/MapArtboardModel.h"
#include "review/MapLayout.h"

#include <QTest>

#include <cmath>

class TestMapLayout : public QObject {
    Q_OBJECT
private slots:
    // Groups come in the order in which their first member appears, and they hold positions in the
    // list, not segment indexes: "P" has 0 and 2 although its segments are 10 and 12. A segment
    // without a chapter goes to "Uncategorized", while an empty chapter name stays a group of its
    // own.
    void groupsInOrderOfFirstSegment()
    {
        const QList<StorySegment> story{chapterSegment(10, "P"),          chapterSegment(11, std::nullopt),
                                        chapterSegment(12, "P"),          chapterSegment(13, "Q"),
                                        chapterSegment(14, std::nullopt), chapterSegment(15, QString())};
        const QList<MapLayout::Group> expected{
            {"P", {0, 2}}, {"Uncategorized", {1, 4}}, {"Q", {3}}, {"", {5}}};
        QCOMPARE(MapLayout::groups(story), expected);
        QVERIFY(MapLayout::groups({}).isEmpty());
    }

    // The sizes fit 120 per member plus 60 in width, at least 240, and 100 per started pair plus
    // 60 in height, at least 180. Three members give 3 * 120 + 60 = 420 by 2 * 100 + 60 = 260.
    void clusterSizes_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<QSizeF>("size");
        QTest::addRow("1") << 1 << QSizeF(240, 180);
        QTest::addRow("2") << 2 << QSizeF(300, 180);
        QTest::addRow("3") << 3 << QSizeF(420, 260);
        QTest::addRow("4") << 4 << QSizeF(540, 260);
        QTest::addRow("5") << 5 << QSizeF(660, 360);
        QTest::addRow("6") << 6 << QSizeF(780, 360);
    }
    void clusterSizes()
    {
        QFETCH(int, members);
        QFETCH(QSizeF, size);
        QCOMPARE(MapLayout::clusterSize(members), size);
    }

    // The column count fits the square root of the number of groups, rounded up and at least two.
    // Columns divide the width evenly and rows lie 220 apart from 120 down. For k = 9 of 10 there
    // are four columns, so it is in row 2, column 1: x = 1000 / 5 * 2 = 400, y = 120 + 2 * 220 =
    // 560.
    void clusterCentres_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("groups");
        QTest::addColumn<double>("width");
        QTest::addColumn<QPointF>("centre");
        QTest::addRow("one group, two columns") << 0 << 1 << 900.0 << QPointF(300, 120);
        QTest::addRow("four groups, second row") << 3 << 4 << 900.0 << QPointF(600, 340);
        QTest::addRow("five of five, three columns") << 4 << 5 << 1200.0 << QPointF(600, 340);
        QTest::addRow("third of five") << 2 << 5 << 1200.0 << QPointF(900, 120);
        QTest::addRow("fourth of five") << 3 << 5 << 1200.0 << QPointF(300, 340);
        QTest::addRow("ten groups, four columns") << 9 << 10 << 1000.0 << QPointF(400, 560);
    }
    void clusterCentres()
    {
        QFETCH(int, k);
        QFETCH(int, groups);
        QFETCH(double, width);
        QFETCH(QPointF, centre);
        QCOMPARE(MapLayout::clusterCenter(k, groups, width), centre);
    }

    // The label sits 10 below the cluster's top edge: 120 - 180 / 2 + 10 = 40. Cards go three to a
    // row, 110 apart, with rows 90 apart, starting 100 left of and 30 above the centre.
    void labelAndCardSlots()
    {
        QCOMPARE(MapLayout::labelCenterY(120, 180), 40.0);
        const QPointF c(300, 120);
        QCOMPARE(MapLayout::cardSlot(c, 0), QPointF(200, 90));
        QCOMPARE(MapLayout::cardSlot(c, 1), QPointF(310, 90));
        QCOMPARE(MapLayout::cardSlot(c, 2), QPointF(420, 90));
        QCOMPARE(MapLayout::cardSlot(c, 3), QPointF(200, 180));
    }

    // Each event carries the drag's total so far, and the results fit 0.3 of every total being
    // added up: 0.3 * (50 + 100) = 45, against 0.3 * (25 + 50 + 75 + 100) = 75. The same drag thus
    // moves further when it arrives in more events.
    void panAccumulatesTotals()
    {
        MapPan twoEvents;
        for (double t : {50.0, 100.0})
            twoEvents.change(QPointF(t, 0));
        QCOMPARE(twoEvents.offset(), QPointF(45, 0));
        MapPan fourEvents;
        for (double t : {25.0, 50.0, 75.0, 100.0})
            fourEvents.change(QPointF(t, 0));
        QCOMPARE(fourEvents.offset(), QPointF(75, 0));
    }

    void pinchClamps()
    {
        QCOMPARE(MapZoom::scaleFor(3), 2.0);
        QCOMPARE(MapZoom::scaleFor(0.25), 0.4);
        QCOMPARE(MapZoom::scaleFor(1.3), 1.3);
        QCOMPARE(MapZoom::scaleFor(std::nan("")), 1.0);
        // Each pinch sets the scale from its own magnification, not on top of the last one.
        MapArtboardModel map;
        // Stacking the pinches would give 2 * 1.02, held at 2, and not the 1.02 expected below.
        map.pinchChanged(3);
        map.pinchChanged(1.02);
        QCOMPARE(map.artboardScale(), 1.02);
    }

    void firstLayoutOnlyOnce()
    {
        MapArtboardModel map;
        double next = -8;
        // Alternates -8 and 8. Each card draws twice, x first, so every card lands 8 left of and 8
        // below its slot: card 7 goes from (200, 90) to (192, 98).
        map.setJitterSource([&next] {
            const double v = next;
            next = -next;
            return v;
        });
        const QList<StorySegment> story{chapterSegment(7, "A"), chapterSegment(3, "A"),
                                        chapterSegment(9, "A"), chapterSegment(1, "A"),
                                        chapterSegment(5, "B")};
        QVariantList values;
        for (const auto& s : story)
            values.append(QVariant::fromValue(s));
        map.initializePositions(values, 900, 600);
        QCOMPARE(map.positionOf(7), QPointF(192, 98));
        QCOMPARE(map.positionOf(3), QPointF(302, 98));
        QCOMPARE(map.positionOf(1), QPointF(192, 188));
        QCOMPARE(map.positionOf(5), QPointF(492, 98)); // second cluster centred at (600, 120)
        // An index with no stored position answers with a fixed default place.
        QCOMPARE(map.positionOf(42), QPointF(100, 100));

        map.moveCard(7, 10, 20);
        // The wider board would centre the first cluster at 600 instead of 300, so an unwanted
        // second layout would show in card 3 and not only in the moved card 7.
        map.initializePositions(values, 1800, 600); // positions exist: nothing moves
        QCOMPARE(map.positionOf(7), QPointF(10, 20));
        QCOMPARE(map.positionOf(3), QPointF(302, 98));

        MapArtboardModel empty;
        empty.initializePositions({}, 900, 600);
        QVERIFY(empty.cardPositions().isEmpty());
    }

    // Uses the model's own jitter source. All cards fall into one group in list order, so card i
    // belongs to slot i, and subtracting that slot leaves just the jitter.
    void jitterStaysInItsInterval()
    {
        MapArtboardModel map;
        QVariantList values;
        for (int i = 0; i < 200; ++i)
            values.append(QVariant::fromValue(chapterSegment(i, std::nullopt)));
        map.initializePositions(values, 900, 600);
        const QPointF centre = MapLayout::clusterCenter(0, 1, 900);
        for (int i = 0; i < 200; ++i) {
            const QPointF offset = map.positionOf(i) - MapLayout::cardSlot(centre, i);
            QVERIFY(std::fabs(offset.x()) <= 8 && std::fabs(offset.y()) <= 8);
        }
    }
};

ORELO_TEST_MAIN(TestMapLayout)
#include "tst_maplayout.moc"
