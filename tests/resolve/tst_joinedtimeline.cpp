#include "StoryFixtures.h"
#include "TestMain.h"

#include "resolve/JoinedTimeline.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace JoinedTimeline;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(MediaAxis)
Q_DECLARE_METATYPE(JoinedTimeline::OffsetEntry)

class TestJoinedTimeline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timecodeToSecondsReadsStrictIntegers_data()
    {
        QTest::addColumn<std::optional<QString>>("timecode");
        QTest::addColumn<double>("fps");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        QTest::addRow("with frames") << std::optional<QString>("01:02:03:12") << 24.0 << std::optional(3723.5);
        QTest::addRow("without frames") << std::optional<QString>("01:02:03") << 24.0 << std::optional(3723.0);
        QTest::addRow("two numbers") << std::optional<QString>("01:02") << 24.0 << none;
        QTest::addRow("empty") << std::optional<QString>("") << 24.0 << none;
        QTest::addRow("absent") << std::optional<QString>() << 24.0 << none;
        QTest::addRow("fifth number ignored") << std::optional<QString>("00:00:10:00:99") << 24.0 << std::optional(10.0);
        QTest::addRow("unreadable piece drops out") << std::optional<QString>("xx:01:02:03") << 24.0
                                                    << std::optional(3723.0);
        QTest::addRow("empty pieces dropped") << std::optional<QString>(":01::02:") << 24.0 << none;
        QTest::addRow("drop-frame semicolon") << std::optional<QString>("01:00:00;12") << 24.0 << none;
        QTest::addRow("signs count") << std::optional<QString>("+01:-01:00") << 24.0 << std::optional(3540.0);
        QTest::addRow("blank is not a digit") << std::optional<QString>(" 01:00:00") << 24.0 << none;
        QTest::addRow("decimal point does not read") << std::optional<QString>("1.5:00:00:00") << 24.0
                                                     << std::optional(0.0);
        QTest::addRow("overflowing piece does not read")
            << std::optional<QString>("99999999999999999999:00:00:00") << 24.0 << std::optional(0.0);
        QTest::addRow("non-ASCII digits do not read") << std::optional<QString>(u"\u0661:00:00"_qs) << 24.0 << none;
        QTest::addRow("frames at 25") << std::optional<QString>("01:00:00:12") << 25.0 << std::optional(3600.48);
        QTest::addRow("unusable fps reads at 24") << std::optional<QString>("00:00:00:12") << 0.0
                                                  << std::optional(0.5);
        QTest::addRow("range not checked") << std::optional<QString>("00:90:75:30") << 24.0
                                           << std::optional(90 * 60 + 75 + 1.25);
    }
    void timecodeToSecondsReadsStrictIntegers()
    {
        QFETCH(std::optional<QString>, timecode);
        QFETCH(double, fps);
        QFETCH(std::optional<double>, expected);
        const auto seconds = timecodeToSeconds(timecode, fps);
        QCOMPARE(seconds.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*seconds, *expected);
    }

    // The files lie end to end in the order of the list; start timecodes never reorder them.
    void offsetMapFollowsListOrder()
    {
        using Fixture::media;
        QCOMPARE(buildOffsetMap({}), OffsetMap());

        const OffsetMap plain = buildOffsetMap({media("/m/first.wav", 100), media("/m/second.wav", 50)});
        QCOMPARE(plain, (OffsetMap{{"first.wav", 0, 100, 0, 0}, {"second.wav", 100, 150, 0, 1}}));

        const OffsetMap timed = buildOffsetMap(
            {media("/m/late.mov", 60, "01:00:00:00"), media("/m/early.mov", 30, "00:30:00:00")});
        QCOMPARE(timed, (OffsetMap{{"late.mov", 0, 60, 3600, 0}, {"early.mov", 60, 90, 1800, 1}}));

        // A 25 fps file's start timecode is still read at the map's rate.
        QCOMPARE(buildOffsetMap({media("/m/pal.mov", 10, "01:00:00:12")}).first().bwfStart, 3600.5);
        QCOMPARE(buildOffsetMap({media("/m/pal.mov", 10, "01:00:00:12")}, 25).first().bwfStart, 3600.48);

        // Durations that are not usable take no room on the axis.
        const OffsetMap odd = buildOffsetMap({media("/m/a.wav", std::nan("")), media("/m/b.wav", -5),
                                              media("/m/c.wav", 0), media("/m/d.wav", 10)});
        QCOMPARE(odd.last(), (OffsetEntry{"d.wav", 0, 10, 0, 3}));
    }

    // A recorded layout decides order and spans: the extraction's decoded lengths, not the
    // probed durations, and not the order of the list. A layout of other files is not used.
    void offsetMapFollowsTheRecordedLayout_data()
    {
        using Fixture::media;
        QTest::addColumn<QList<MediaFileInfo>>("files");
        QTest::addColumn<MediaAxis>("layout");
        QTest::addColumn<OffsetMap>("expected");
        const QList<MediaFileInfo> listed{media("/m/first.wav", 100), media("/m/second.mov", 50, "01:00:00:00", true)};
        QTest::addRow("layout in another order")
            << listed << MediaAxis({AxisFile{"/m/second.mov", 0, 49.5}, AxisFile{"/m/first.wav", 49.5, 149.75}})
            << OffsetMap{{"second.mov", 0, 49.5, 3600, 1}, {"first.wav", 49.5, 149.75, 0, 0}};
        QTest::addRow("a file that gave no audio holds no time")
            << listed << MediaAxis({AxisFile{"/m/second.mov", 0, 0}, AxisFile{"/m/first.wav", 0, 100}})
            << OffsetMap{{"second.mov", 0, 0, 3600, 1}, {"first.wav", 0, 100, 0, 0}};
        QTest::addRow("same name in two folders")
            << QList<MediaFileInfo>{media("/a/C0001.MP4", 10), media("/b/C0001.MP4", 20)}
            << MediaAxis({AxisFile{"/b/C0001.MP4", 0, 20}, AxisFile{"/a/C0001.MP4", 20, 30}})
            << OffsetMap{{"C0001.MP4", 0, 20, 0, 1}, {"C0001.MP4", 20, 30, 0, 0}};
        QTest::addRow("layout of other files: list order")
            << listed << MediaAxis({AxisFile{"/m/other.wav", 0, 10}, AxisFile{"/m/first.wav", 10, 110}})
            << OffsetMap{{"first.wav", 0, 100, 0, 0}, {"second.mov", 100, 150, 3600, 1}};
        QTest::addRow("layout missing a file: list order")
            << listed << MediaAxis({AxisFile{"/m/first.wav", 0, 100}})
            << OffsetMap{{"first.wav", 0, 100, 0, 0}, {"second.mov", 100, 150, 3600, 1}};
    }
    void offsetMapFollowsTheRecordedLayout()
    {
        QFETCH(QList<MediaFileInfo>, files);
        QFETCH(MediaAxis, layout);
        QFETCH(OffsetMap, expected);
        QCOMPARE(buildOffsetMap(files, 24, layout), expected);
    }

    void resolveSourceTimeFindsTheFile_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<double>("offset");
        QTest::addRow("inside the first") << 50.0 << "a" << 50.0;
        QTest::addRow("start of the first") << 0.0 << "a" << 0.0;
        QTest::addRow("boundary belongs to the later file") << 100.0 << "b" << 0.0;
        QTest::addRow("beyond the end, not clamped") << 160.0 << "b" << 60.0;
        QTest::addRow("before the axis") << -1.0 << QString() << 0.0;
        QTest::addRow("not a number") << std::nan("") << QString() << 0.0;
    }
    void resolveSourceTimeFindsTheFile()
    {
        QFETCH(double, time);
        QFETCH(QString, filename);
        QFETCH(double, offset);
        // The empty span of "z" is never a hit.
        const OffsetMap map{{"a", 0, 100, 3600, 0}, {"z", 100, 100, 0, 1}, {"b", 100, 150, 0, 2}};
        const auto hit = resolveSourceTime(time, map);
        QCOMPARE(hit.has_value(), !filename.isEmpty());
        if (hit) {
            QCOMPARE(hit->filename, filename);
            QCOMPARE(hit->offset, offset);
        }
        QVERIFY(!resolveSourceTime(time, {}));
    }

    void clipMatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("byName");
        QTest::addColumn<bool>("byNameOrPath");
        QTest::addRow("same name") << "/m/Interview A.wav" << "Interview A.wav" << true << true;
        QTest::addRow("same name without extension") << "/m/Interview A.wav" << "Interview A.mov" << true << true;
        QTest::addRow("case-sensitive") << "/m/Interview A.wav" << "interview a.mov" << false << false;
        QTest::addRow("only the last dot goes") << "/m/take.02.wav" << "take.02.mov" << true << true;
        QTest::addRow("path contains the clip") << "/m/CAM_A/0001.mov" << "CAM_A" << false << true;
        QTest::addRow("empty clip is in no path") << "/m/0001.mov" << "" << false << false;
        QTest::addRow("canonically equivalent") << u"/m/Caf\u00e9.wav"_qs << u"Cafe\u0301.wav"_qs << true << true;
        QTest::addRow("hidden file has no extension") << "/m/.wav" << "" << false << false;
    }
    void clipMatch()
    {
        QFETCH(QString, path);
        QFETCH(QString, clip);
        QFETCH(bool, byName);
        QFETCH(bool, byNameOrPath);
        const MediaFileInfo file = Fixture::media(path, 1);
        QCOMPARE(clipMatches(file, clip, ClipMatch::NameOnly), byName);
        QCOMPARE(clipMatches(file, clip, ClipMatch::NameOrPath), byNameOrPath);
    }
};

ORELO_TEST_MAIN(TestJoinedTimeline)
#include "tst_joinedtimeline.moc"
