/*
 * Checks how media files are laid end to end on one time axis, how a time on that axis is traced
 * back to a file and an offset inside it, and how a clip name is matched to a file. An offset map
 * comes from the file list alone, or from a recorded layout when that layout fits the list. The
 * lookup test uses a map written out by hand, so it does not depend on the map builder. Tables of
 * rows feed the larger tests, and no state passes from one test to the next.
 */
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
    // The files lie end to end in the order of the list; start timecodes never reorder them.
    void offsetMapFollowsListOrder()
    {
        using Fixture::media;
        QCOMPARE(buildOffsetMap({}), OffsetMap());

        const OffsetMap plain = buildOffsetMap({media("/m/first.wav", 100), media("/m/second.wav", 50)});
        // An entry holds the name, the start and end on the axis, and the file's index in the
        // input list. The second file starts where the first ends, so its span is 100 to 100 + 50
        // = 150.
        QCOMPARE(plain, (OffsetMap{{"first.wav", 0, 100, 0}, {"second.wav", 100, 150, 1}}));

        const OffsetMap timed = buildOffsetMap(
            {media("/m/late.mov", 60, "01:00:00:00"), media("/m/early.mov", 30, "00:30:00:00")});
        QCOMPARE(timed, (OffsetMap{{"late.mov", 0, 60, 0}, {"early.mov", 60, 90, 1}}));

        // Durations that are not usable take no room on the axis.
        const OffsetMap odd = buildOffsetMap({media("/m/a.wav", std::nan("")), media("/m/b.wav", -5),
                                              media("/m/c.wav", 0), media("/m/d.wav", 10)});
        // NaN, -5 and 0 each add nothing, so d.wav still starts at 0. Its index stays 3, because
        // the files before it keep their places in the list.
        QCOMPARE(odd.last(), (OffsetEntry{"d.wav", 0, 10, 3}));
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
        // The index points into the file list, not the layout: second.mov comes first on the axis
        // yet keeps index 1. Its end is the layout's 49.5, not the probed 50.
        QTest::addRow("layout in another order")
            << listed << MediaAxis({AxisFile{"/m/second.mov", 0, 49.5}, AxisFile{"/m/first.wav", 49.5, 149.75}})
            << OffsetMap{{"second.mov", 0, 49.5, 1}, {"first.wav", 49.5, 149.75, 0}};
        QTest::addRow("a file that gave no audio holds no time")
            << listed << MediaAxis({AxisFile{"/m/second.mov", 0, 0}, AxisFile{"/m/first.wav", 0, 100}})
            << OffsetMap{{"second.mov", 0, 0, 1}, {"first.wav", 0, 100, 0}};
        // Files are paired with the layout by full path. The names are equal here, so only the
        // index tells the two entries apart.
        QTest::addRow("same name in two folders")
            << QList<MediaFileInfo>{media("/a/C0001.MP4", 10), media("/b/C0001.MP4", 20)}
            << MediaAxis({AxisFile{"/b/C0001.MP4", 0, 20}, AxisFile{"/a/C0001.MP4", 20, 30}})
            << OffsetMap{{"C0001.MP4", 0, 20, 1}, {"C0001.MP4", 20, 30, 0}};
        // One unknown path discards the whole layout, even for the file it does know: first.wav
        // returns to 0-100 instead of 10-110.
        QTest::addRow("layout of other files: list order")
            << listed << MediaAxis({AxisFile{"/m/other.wav", 0, 10}, AxisFile{"/m/first.wav", 10, 110}})
            << OffsetMap{{"first.wav", 0, 100, 0}, {"second.mov", 100, 150, 1}};
        QTest::addRow("layout missing a file: list order")
            << listed << MediaAxis({AxisFile{"/m/first.wav", 0, 100}})
            << OffsetMap{{"first.wav", 0, 100, 0}, {"second.mov", 100, 150, 1}};
    }
    void offsetMapFollowsTheRecordedLayout()
    {
        QFETCH(QList<MediaFileInfo>, files);
        QFETCH(MediaAxis, layout);
        QFETCH(OffsetMap, expected);
        QCOMPARE(buildOffsetMap(files, layout), expected);
    }

    void resolveSourceTimeFindsTheFile_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<double>("offset");
        QTest::addRow("inside the first") << 50.0 << "a" << 50.0;
        QTest::addRow("start of the first") << 0.0 << "a" << 0.0;
        // A span includes its start but not its end, so 100 is offset 0 of "b" and not offset 100
        // of "a".
        QTest::addRow("boundary belongs to the later file") << 100.0 << "b" << 0.0;
        // The last file takes later times too: 160 - 100 = 60, although "b" is only 50 long.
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
        const OffsetMap map{{"a", 0, 100, 0}, {"z", 100, 100, 1}, {"b", 100, 150, 2}};
        const auto hit = resolveSourceTime(time, map);
        // An empty file name in a row means that no hit is expected; the row's offset is then not
        // compared.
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
        // QString::contains is true for an empty string, so a plain path search would match every
        // file here.
        QTest::addRow("empty clip is in no path") << "/m/0001.mov" << "" << false << false;
        // The path has one precomposed character, the clip a letter plus a combining accent. They
        // are equal only after Unicode normalization.
        QTest::addRow("canonically equivalent") << u"/m/Caf\u00e9.wav"_qs << u"Cafe\u0301.wav"_qs << true << true;
        // Cutting at this dot would leave an empty base name, which would then equal the empty
        // clip.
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
