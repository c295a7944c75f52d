/*
 * Checks the records that hold a mined story, from the mode names to the complete results, against
 * the JSON they are written as and read from. The tests build a record or a JSON text in place,
 * pass it through the codec and compare what comes out. The failure tests expect a JsonError whose
 * message starts with the path of the bad value. The last test stays in memory: it drops segments
 * that cannot be cut and checks that the acts are renumbered to match.
 */
#include "RecordTest.h"
#include "TestMain.h"

#include "models/MiningModels.h"

#include <QTest>

#include <limits>

using namespace RecordTest;

// Qt Test pairs the slots by name: a slot ending in _data fills a table, and the slot without that
// ending runs once per row. QFETCH finds a column by name and type, so a change to an addColumn
// line needs the same change in the slot that fetches it.
class TestStoryRecords : public QObject {
    Q_OBJECT

private slots:
    void modeRawValues_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::addRow("fullMine") << MiningMode::fullMine << QStringLiteral("Full Mine");
        QTest::addRow("storyMine") << MiningMode::storyMine << QStringLiteral("Story Mine");
        QTest::addRow("structure") << MiningMode::structure << QStringLiteral("Structure");
        QTest::addRow("audit") << MiningMode::audit << QStringLiteral("Audit Mine");
    }
    void modeRawValues()
    {
        QFETCH(MiningMode, mode);
        QFETCH(QString, raw);
        QCOMPARE(rawValue(mode), raw);
        QCOMPARE(miningModeFromRawValue(raw), std::optional(mode));
    }

    void modesInOrder()
    {
        const QList<MiningMode> expected{MiningMode::fullMine, MiningMode::storyMine, MiningMode::structure,
                                         MiningMode::audit};
        QCOMPARE(allMiningModes(), expected);
        // The reverse lookup takes the exact text only: another letter case, or "Audit" for "Audit
        // Mine", gives no mode.
        QCOMPARE(miningModeFromRawValue(QStringLiteral("full mine")), std::nullopt);
        QCOMPARE(miningModeFromRawValue(QStringLiteral("Audit")), std::nullopt);
    }

    void roundTrip_data()
    {
        roundTripColumns();
        addRoundTrip("segment with chapter",
                     StorySegment{4, 125.5, 158.2, QStringLiteral("interview_a.mov"), QStringLiteral("We started here."),
                                  QStringLiteral("Nous avons commencé ici."), QStringLiteral("Origins")},
                     R"({"index":4,"startTime":125.5,"endTime":158.2,"sourceClip":"interview_a.mov",
                         "transcript":"We started here.","translation":"Nous avons commencé ici.","chapter":"Origins"})");
        // An absent chapter and an empty one are different states. Here the optional holds nothing
        // and no key is written; in the next row it holds an empty string, and the key is written
        // as "".
        addRoundTrip("segment without chapter leaves the key out",
                     StorySegment{0, 0, 12, QString(), QString(), QString(), std::nullopt},
                     R"({"index":0,"startTime":0,"endTime":12,"sourceClip":"","transcript":"","translation":""})");
        addRoundTrip("segment with an empty chapter keeps it",
                     StorySegment{2, 1, 2, QStringLiteral("a.wav"), QStringLiteral("t"), QStringLiteral("u"), QString()},
                     R"({"index":2,"startTime":1,"endTime":2,"sourceClip":"a.wav","transcript":"t","translation":"u",
                         "chapter":""})");
        addRoundTrip("act", Act{QStringLiteral("The Turn"), {2, 0, 5}}, R"({"name":"The Turn","segments":[2,0,5]})");
        addRoundTrip("subtitle", Subtitle{3.25, 6.5, QStringLiteral("Line \"one\"\nline two")},
                     // (not a raw literal: moc misreads backslashes inside one)
                     "{\"startTime\":3.25,\"endTime\":6.5,\"text\":\"Line \\\"one\\\"\\nline two\"}");
        addRoundTrip("structure",
                     StoryStructure{{Act{QStringLiteral("I"), {0}}, Act{QStringLiteral("II"), {}}}, 187.4},
                     R"({"acts":[{"name":"I","segments":[0]},{"name":"II","segments":[]}],"totalDuration":187.4})");
        // The second segment starts at 5, before the first at 10, and the act lists them as 1, 0,
        // so a codec that sorted either list would fail. The two durations differ, 14 and 14.5, so
        // that swapping them would show.
        MiningResults full;
        full.segments = {StorySegment{0, 10, 20, QStringLiteral("a.mov"), QStringLiteral("one"), QStringLiteral("uno"),
                                      QStringLiteral("Start")},
                         StorySegment{1, 5, 9, QStringLiteral("b.mov"), QStringLiteral("two"), QString(), std::nullopt}};
        full.structure = StoryStructure{{Act{QStringLiteral("Only"), {1, 0}}}, 14};
        full.subtitles = {Subtitle{0, 2, QStringLiteral("one")}};
        full.estimatedDuration = 14.5;
        addRoundTrip("results", full,
                     R"({"segments":[{"index":0,"startTime":10,"endTime":20,"sourceClip":"a.mov","transcript":"one",
                                      "translation":"uno","chapter":"Start"},
                                     {"index":1,"startTime":5,"endTime":9,"sourceClip":"b.mov","transcript":"two",
                                      "translation":""}],
                         "structure":{"acts":[{"name":"Only","segments":[1,0]}],"totalDuration":14},
                         "subtitles":[{"startTime":0,"endTime":2,"text":"one"}],"estimatedDuration":14.5})");
        // Empty lists and zero durations are written out, not left out. The decoder depends on
        // this, since it treats a missing subtitles key as an error.
        addRoundTrip("empty results", MiningResults{},
                     R"({"segments":[],"structure":{"acts":[],"totalDuration":0},"subtitles":[],"estimatedDuration":0})");
    }
    void roundTrip() { checkRoundTrip(); }

    void encodeDecodeDocument()
    {
        MiningResults r;
        // 0.30000000000000004 is what 0.1 + 0.2 gives in doubles, one step above 0.3, and it takes
        // 17 significant digits to write. The emoji needs a surrogate pair in a QString and four
        // bytes in UTF-8.
        r.segments = {StorySegment{7, 0.1, 0.30000000000000004, QStringLiteral("ä.wav"), QStringLiteral("ü"),
                                   QStringLiteral("😀"), QStringLiteral("x")}};
        r.estimatedDuration = 1e-5;
        const MiningResults back = MiningResults::decode(r.encode());
        QCOMPARE(back.segments.size(), 1);
        QCOMPARE(back.segments[0].endTime, 0.30000000000000004); // doubles survive exactly
        QCOMPARE(back.segments[0].translation, QStringLiteral("😀"));
        QCOMPARE(back.estimatedDuration, 1e-5);
        QCOMPARE(back.toJson(), r.toJson());
    }

    void chapterMissingOrNull_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("missing") << QByteArray(
            R"({"index":1,"startTime":0,"endTime":1,"sourceClip":"","transcript":"","translation":""})");
        QTest::addRow("null") << QByteArray(
            R"({"index":1,"startTime":0,"endTime":1,"sourceClip":"","transcript":"","translation":"","chapter":null})");
    }
    // Both forms end in the same state, and writing that state leaves the key out, so a null that
    // was read is not written back as null.
    void chapterMissingOrNull()
    {
        QFETCH(QByteArray, json);
        const StorySegment s = StorySegment::fromJson(JsonReader::fromBytes(json));
        QCOMPARE(s.chapter, std::nullopt);
        QVERIFY(!s.toJson().contains(QStringLiteral("chapter")));
    }

    void unknownKeysIgnored()
    {
        const StorySegment s = StorySegment::fromJson(JsonReader(object(
            R"({"index":1,"startTime":0,"endTime":1,"sourceClip":"","transcript":"","translation":"","mood":"happy",
                "chapter":"C"})")));
        QCOMPARE(s.chapter, std::optional(QStringLiteral("C")));
        QVERIFY(!s.toJson().contains(QStringLiteral("mood")));
    }

    // A story answer fails as a whole: no partial result. The error names where it failed.
    void answerFailsAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");
        // Builds a whole answer around the two parts under test. A valid segment already stands at
        // position 0, so the one passed in is segments[1] in the error path. Both arguments are
        // pasted in as they are and must be JSON text themselves.
        const auto answer = [](const char* segment, const char* structure) {
            return QByteArray(R"({"segments":[{"index":0,"startTime":1,"endTime":2,"sourceClip":"a","transcript":"t",
                                              "translation":"u"},)")
                   + segment + R"(],"structure":)" + structure + R"(,"subtitles":[],"estimatedDuration":60})";
        };
        const char* goodSegment = R"({"index":1,"startTime":3,"endTime":4,"sourceClip":"a","transcript":"t","translation":"u"})";
        const char* goodStructure = R"({"acts":[{"name":"A","segments":[0,1]}],"totalDuration":60})";
        QTest::addRow("segment lacks translation")
            << answer(R"({"index":1,"startTime":3,"endTime":4,"sourceClip":"a","transcript":"t"})", goodStructure)
            << QStringLiteral("segments[1].translation");
        QTest::addRow("structure lacks totalDuration")
            << answer(goodSegment, R"({"acts":[]})") << QStringLiteral("structure.totalDuration");
        QTest::addRow("time as a string")
            << answer(R"({"index":1,"startTime":"3","endTime":4,"sourceClip":"a","transcript":"t","translation":"u"})",
                      goodStructure)
            << QStringLiteral("segments[1].startTime");
        // The index has to be a whole number: 1.5 is refused instead of being cut to 1.
        QTest::addRow("fractional index")
            << answer(R"({"index":1.5,"startTime":3,"endTime":4,"sourceClip":"a","transcript":"t","translation":"u"})",
                      goodStructure)
            << QStringLiteral("segments[1].index");
        QTest::addRow("null translation")
            << answer(R"({"index":1,"startTime":3,"endTime":4,"sourceClip":"a","transcript":"t","translation":null})",
                      goodStructure)
            << QStringLiteral("segments[1].translation");
        QTest::addRow("chapter of the wrong type")
            << answer(R"({"index":1,"startTime":3,"endTime":4,"sourceClip":"a","transcript":"t","translation":"u",
                          "chapter":7})",
                      goodStructure)
            << QStringLiteral("segments[1].chapter");
        QTest::addRow("act number not whole")
            << answer(goodSegment, R"({"acts":[{"name":"A","segments":[0,1.25]}],"totalDuration":60})")
            << QStringLiteral("structure.acts[0].segments[1]");
        QTest::addRow("act without name")
            << answer(goodSegment, R"({"acts":[{"segments":[0]}],"totalDuration":60})")
            << QStringLiteral("structure.acts[0].name");
        QTest::addRow("no subtitles key")
            << QByteArray(R"({"segments":[],"structure":{"acts":[],"totalDuration":1},"estimatedDuration":1})")
            << QStringLiteral("subtitles");
        QTest::addRow("segments not a list")
            << QByteArray(R"({"segments":{},"structure":{"acts":[],"totalDuration":1},"subtitles":[],
                             "estimatedDuration":1})")
            << QStringLiteral("segments");
    }
    void answerFailsAsAWhole()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        try {
            (void)MiningResults::decode(json);
            QFAIL("decoded");
        } catch (const JsonError& e) {
            // The colon makes the match cover the whole path. Without it, the row that expects
            // "segments" would also accept an error at segments[1].index.
            QVERIFY2(e.message().startsWith(where + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    void notJson()
    {
        // The first text breaks off in the middle. The second is valid JSON, but its top level is
        // a list where an object is needed. Both give the same error type, so a caller needs only
        // one handler.
        QVERIFY_THROWS_EXCEPTION(JsonError, (void)MiningResults::decode("{\"segments\": ["));
        QVERIFY_THROWS_EXCEPTION(JsonError, (void)MiningResults::decode("[]"));
    }

    void segmentIdIsItsIndex()
    {
        const StorySegment s{42, 0, 1, {}, {}, {}, std::nullopt};
        QCOMPARE(s.id(), 42);
    }

    void bigIndexKeepsEveryDigit()
    {
        // This is 2^53 + 1, the first whole number that a double cannot hold: it would turn into
        // 9007199254740992. The index therefore has to stay an integer both when it is written and
        // when it is read.
        StorySegment s{Q_INT64_C(9007199254740993), 0, 1, {}, {}, {}, std::nullopt};
        const QByteArray bytes = Json::compact(s.toJson());
        QVERIFY(bytes.contains("9007199254740993"));
        QCOMPARE(StorySegment::fromJson(JsonReader::fromBytes(bytes)).index, Q_INT64_C(9007199254740993));
    }

    // Segments that cannot be cut go; acts keep pointing at the same kept segments.
    void impossibleSegmentsDropped_data()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<QList<double>>("times"); // start, end of each segment in order
        QTest::addColumn<QList<qint64>>("act");
        QTest::addColumn<QList<double>>("keptStarts");
        QTest::addColumn<QList<qint64>>("actAfter");
        // The second segment starts and ends at 5. A length of zero counts as possible, so nothing
        // is dropped and the act keeps its order 1, 0.
        QTest::addRow("all possible") << QList<double>{0, 5, 5, 5} << QList<qint64>{1, 0} << QList<double>{0, 5}
                                      << QList<qint64>{1, 0};
        // End minus start would be -2e308 here, beyond the range of a double, and the segment must
        // still count as reversed. Dropping it shifts the others down: act entry 0 goes, 1 becomes
        // 0 and 2 becomes 1.
        QTest::addRow("reversed huge first") << QList<double>{1e308, -1e308, 2, 4, 6, 9} << QList<qint64>{0, 1, 2}
                                             << QList<double>{2, 6} << QList<qint64>{0, 1};
        // Segments 1 and 2 go because of the nan and the infinity, so segment 3 moves to position
        // 1. The act 3, 2, 1, 0, 7 becomes 1, 0, 7: a number that matches no segment stays as it
        // was.
        QTest::addRow("not finite in the middle") << QList<double>{0, 1, nan, 3, 2, inf, 4, 5}
                                                  << QList<qint64>{3, 2, 1, 0, 7} << QList<double>{0, 4}
                                                  << QList<qint64>{1, 0, 7};
        // An act that loses its last segment stays in the structure with an empty list, which is
        // why acts.at(0) can still be read after the drop.
        QTest::addRow("nothing left") << QList<double>{3, 2} << QList<qint64>{0} << QList<double>{}
                                      << QList<qint64>{};
    }
    void impossibleSegmentsDropped()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<qint64>, act);
        QFETCH(QList<double>, keptStarts);
        QFETCH(QList<qint64>, actAfter);
        MiningResults story;
        // Takes the times in pairs, so i / 2 is both the segment's index and its position in the
        // list: the values at 4 and 5 form segment 2.
        for (qsizetype i = 0; i + 1 < times.size(); i += 2)
            story.segments.append(StorySegment{i / 2, times.at(i), times.at(i + 1), {}, {}, {}, std::nullopt});
        story.structure.acts = {Act{QStringLiteral("A"), act}};
        const MiningResults kept = story.withoutImpossibleSegments();
        QList<double> starts;
        for (const StorySegment& s : kept.segments)
            starts.append(s.startTime);
        QCOMPARE(starts, keptStarts);
        QCOMPARE(kept.structure.acts.at(0).segments, actAfter);
    }
};

ORELO_TEST_MAIN(TestStoryRecords)
#include "tst_storyrecords.moc"
