/*
 * Saved projects are written to JSON and read back, refused as a whole when a part is wrong, and
 * given an identity made from timeline name and creation time. The round trips use the shared
 * columns and comparison from RecordTest, with a small finished story as the nested results. Other
 * tests decode hand-written JSON directly, to cover nulls, unknown keys, errors deep inside the
 * document and values that a running program would hardly save.
 */
#include "RecordTest.h"
#include "TestMain.h"

#include "models/SavedProject.h"

#include <QTest>

#include <limits>

using namespace RecordTest;

namespace {

// One segment from 3 to 9 seconds gives the 6 seconds used for both durations, and the single act
// refers to it by 0. These numbers reappear in the JSON of roundTrip_data, so the two must be
// changed together.
MiningResults smallStory()
{
    MiningResults r;
    r.segments = {StorySegment{0, 3, 9, QStringLiteral("a.mov"), QStringLiteral("Yes."), QStringLiteral("Oui."),
                               std::nullopt}};
    r.structure = StoryStructure{{Act{QStringLiteral("One"), {0}}}, 6};
    r.estimatedDuration = 6;
    return r;
}

} // namespace

class TestSavedProject : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        roundTripColumns();
        // The segment's missing chapter has no key, while the empty subtitles list is still
        // written as []. The half second in createdAt must survive, even though the identity drops
        // it.
        addRoundTrip("with results and preset",
                     SavedProject{QStringLiteral("Interview A"), 1765000000.5, QStringLiteral("fr"),
                                  {QStringLiteral("/m/a.mov")}, {CachedSegment{3, 9, QStringLiteral("Yes.")}},
                                  smallStory(), QStringLiteral("campfire"), 4.5},
                     R"({"timeline":"Interview A","createdAt":1765000000.5,"language":"fr","mediaPaths":["/m/a.mov"],
                         "transcript":[{"start":3,"end":9,"text":"Yes."}],
                         "results":{"segments":[{"index":0,"startTime":3,"endTime":9,"sourceClip":"a.mov",
                                                  "transcript":"Yes.","translation":"Oui."}],
                                    "structure":{"acts":[{"name":"One","segments":[0]}],"totalDuration":6},
                                    "subtitles":[],"estimatedDuration":6},
                         "presetId":"campfire","targetMinutes":4.5})");
        // Empty lists stay in the JSON as []; only the two empty optionals, results and presetId,
        // lose their keys.
        addRoundTrip("without results or preset the keys are left out",
                     SavedProject{QStringLiteral("Day_2"), 42.5, QStringLiteral("en"), {}, {}, std::nullopt,
                                  std::nullopt, 3},
                     R"({"timeline":"Day_2","createdAt":42.5,"language":"en","mediaPaths":[],"transcript":[],
                         "targetMinutes":3})");
    }
    void roundTrip() { checkRoundTrip(); }

    void nullOptionalsReadAsAbsent()
    {
        // Null counts as absent for both optional fields, and the unknown "extra" key is passed
        // over with everything inside it.
        const SavedProject p = SavedProject::decode(
            R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],"transcript":[],"results":null,
                "presetId":null,"targetMinutes":3,"extra":{"anything":true}})");
        QCOMPARE(p.results.has_value(), false);
        QCOMPARE(p.presetId, std::nullopt);
    }

    void failsAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The path to the fault as the message must give it: a dot leads into an object and [n]
        // into a list, counted from 0.
        QTest::addColumn<QString>("where");
        // The results are optional, but once they are there they must be complete. A fault inside
        // them fails the project instead of dropping them quietly.
        QTest::addRow("results lacks estimatedDuration")
            << QByteArray(R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],"transcript":[],
                             "results":{"segments":[],"structure":{"acts":[],"totalDuration":0},"subtitles":[]},
                             "targetMinutes":3})")
            << QStringLiteral("results.estimatedDuration");
        QTest::addRow("targetMinutes missing")
            << QByteArray(R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],"transcript":[]})")
            << QStringLiteral("targetMinutes");
        // Only null or a missing key reads as no preset; a number is an error.
        QTest::addRow("presetId of the wrong type")
            << QByteArray(R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],"transcript":[],
                             "presetId":5,"targetMinutes":3})")
            << QStringLiteral("presetId");
        QTest::addRow("transcript line without start")
            << QByteArray(R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],
                             "transcript":[{"end":1,"text":"x"}],"targetMinutes":3})")
            << QStringLiteral("transcript[0].start");
        QTest::addRow("createdAt as text")
            << QByteArray(R"({"timeline":"T","createdAt":"yesterday","language":"en","mediaPaths":[],"transcript":[],
                             "targetMinutes":3})")
            << QStringLiteral("createdAt");
    }
    void failsAsAWhole()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        try {
            (void)SavedProject::decode(json);
            // Reached only when the broken project was decoded after all.
            QFAIL("decoded");
        } catch (const JsonError& e) {
            // Comparing the colon too makes the path match to its end, so an error deeper inside
            // the named field would not pass.
            QVERIFY2(e.message().startsWith(where + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    // The identity is the timeline name, an underscore and the creation time in whole seconds. The
    // fraction is cut off, never rounded, so 987.001 and 987.999 both give 987. Two projects of
    // one timeline made within the same second would therefore share an identity.
    void identity_data()
    {
        QTest::addColumn<QString>("timeline");
        QTest::addColumn<double>("createdAt");
        QTest::addColumn<QString>("id");
        QTest::addRow("fraction dropped") << QStringLiteral("Interview A") << 987.75 << QStringLiteral("Interview A_987");
        QTest::addRow("just below a second") << QStringLiteral("T") << 987.999 << QStringLiteral("T_987");
        QTest::addRow("just above a second") << QStringLiteral("T") << 987.001 << QStringLiteral("T_987");
        // Cutting goes toward zero: -3.7 gives -3, where rounding down would give -4.
        QTest::addRow("toward zero below zero") << QStringLiteral("T") << -3.7 << QStringLiteral("T_-3");
        // The name may contain underscores itself, so only the last one separates it from the
        // time.
        QTest::addRow("underscore in the name") << QStringLiteral("Day_2") << 42.5 << QStringLiteral("Day_2_42");
        QTest::addRow("today") << QStringLiteral("T") << 1765432109.999 << QStringLiteral("T_1765432109");
        // The number is written out in full digits, as an integer and not in a floating-point
        // format.
        QTest::addRow("no grouping or exponent") << QStringLiteral("T") << 1e15 << QStringLiteral("T_1000000000000000");
        // Only a hand-edited file gets here; the identity still forms, clamped to the 64-bit range.
        QTest::addRow("huge") << QStringLiteral("T") << 1e300 << QStringLiteral("T_9223372036854775807");
        // -1e19 lies below the smallest 64-bit integer. Converting such a double directly is
        // undefined in C++, so the limit has to be applied before the conversion.
        QTest::addRow("huge below zero") << QStringLiteral("T") << -1e19 << QStringLiteral("T_-9223372036854775808");
        QTest::addRow("infinite") << QStringLiteral("T") << std::numeric_limits<double>::infinity()
                                  << QStringLiteral("T_9223372036854775807");
        // NaN compares false with both limits, so clamping alone would let it through to the
        // conversion; it must end up as 0.
        QTest::addRow("nan") << QStringLiteral("T") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("T_0");
    }
    void identity()
    {
        QFETCH(QString, timeline);
        QFETCH(double, createdAt);
        QFETCH(QString, id);
        // Only the two fields that the identity is made of are set.
        SavedProject p;
        p.timeline = timeline;
        p.createdAt = createdAt;
        QCOMPARE(p.id(), id);
    }

    // A hand-edited story segment that runs backwards never reaches a build from the project.
    void impossibleSegmentLeftOutOfTheStory()
    {
        // Segment 0 ends before it starts, and its length of -2e308 is even beyond the range of a
        // double. Decoding still succeeds, unlike with a missing field or a wrong type: just this
        // segment is left out.
        const SavedProject p = SavedProject::decode(
            R"({"timeline":"T","createdAt":1,"language":"en","mediaPaths":[],"transcript":[],"targetMinutes":3,
                "results":{"segments":[{"index":0,"startTime":1e308,"endTime":-1e308,"sourceClip":"a","transcript":"",
                                        "translation":""},
                                       {"index":1,"startTime":2,"endTime":9,"sourceClip":"a","transcript":"",
                                        "translation":""}],
                           "structure":{"acts":[{"name":"One","segments":[0,1]}],"totalDuration":7},
                           "subtitles":[],"estimatedDuration":7}})");
        QVERIFY(p.results);
        QCOMPARE(p.results->segments.size(), 1);
        QCOMPARE(p.results->segments.at(0).startTime, 2.0);
        // The act listed 0 and 1. The reference to the dropped segment goes, and the kept one
        // moves from position 1 to 0, so the act must now say 0; left at 1 it would point past the
        // end of the list.
        QCOMPARE(p.results->structure.acts.at(0).segments, QList<qint64>{0});
    }

    void hugeCreatedAtFromAFile()
    {
        // The reader accepts the huge number as it is, and the limit is applied only when the
        // identity is formed.
        const SavedProject p = SavedProject::decode(
            R"({"timeline":"T","createdAt":1e300,"language":"en","mediaPaths":[],"transcript":[],"targetMinutes":3})");
        QCOMPARE(p.id(), QStringLiteral("T_9223372036854775807"));
    }
};

ORELO_TEST_MAIN(TestSavedProject)
#include "tst_savedproject.moc"
