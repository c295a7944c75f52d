/*
 * Checks that audit records survive the trip between JSON and C++ fields, that a malformed answer
 * is refused with the path of the bad value, and that record ids have a fixed text form. One
 * complete answer serves as the base fixture; the reading rows swap or drop a single top-level key
 * of it, so a failure can be traced to that key. Round trips go through the shared RecordTest
 * helpers, while the decoding and id tests have rows of their own.
 */
#include "RecordTest.h"
#include "TestMain.h"

#include "models/AuditModels.h"

#include <QTest>

using namespace RecordTest;

namespace {

// An answer with every list holding one finding; `replace` swaps one top-level key's value.
QByteArray answer(const char* key = nullptr, const char* value = nullptr)
{
    // The repeated "family" is deliberate: reportFields expects both entries back, so theme gaps
    // must not be merged.
    QJsonObject o = object(R"({"coveragePercent":42.5,
        "usedSegments":[{"startTime":0,"endTime":10,"text":"intro"}],
        "buriedGold":[{"startTime":125.5,"endTime":158.2,"text":"the day it broke","reason":"raw","emotionalWeight":5}],
        "redundancies":[{"firstStart":50,"firstEnd":60,"secondStart":200,"secondEnd":210,"topic":"money"}],
        "alternates":[{"existingStart":100,"existingEnd":110,"alternateStart":450,"alternateEnd":462,
                       "alternateText":"better","reason":"clearer"}],
        "themeGaps":["family","family"],"confidenceScore":70,"summary":"Solid. Misses the ending."})");
    if (key) {
        // A null pointer drops the key, while the text "null" stores a JSON null. The value is
        // parsed inside brackets because a Qt JSON document must be an array or object at the top,
        // and a bare string or null is neither. Text that doesn't parse gives an undefined value,
        // and inserting that removes the key, so a typo here acts like a missing key.
        if (value)
            o.insert(QString::fromLatin1(key), QJsonDocument::fromJson(QByteArray("[") + value + "]").array().at(0));
        else
            o.remove(QString::fromLatin1(key));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data; slots without one
// run once.
class TestAuditRecords : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        roundTripColumns();
        addRoundTrip("used segment", UsedSegment{1.5, 9.25, QStringLiteral("intro")},
                     R"({"startTime":1.5,"endTime":9.25,"text":"intro"})");
        addRoundTrip("gold moment", GoldMoment{125.5, 158.2, QStringLiteral("t"), QStringLiteral("r"), 4},
                     R"({"startTime":125.5,"endTime":158.2,"text":"t","reason":"r","emotionalWeight":4})");
        addRoundTrip("redundancy", Redundancy{50, 60, 200, 210, QStringLiteral("money")},
                     R"({"firstStart":50,"firstEnd":60,"secondStart":200,"secondEnd":210,"topic":"money"})");
        // All four times differ, so an existing time written under an alternate key, or a start
        // under an end, changes the text.
        addRoundTrip("alternate take",
                     AlternateTake{100, 110, 450, 462, QStringLiteral("better"), QStringLiteral("clearer")},
                     R"({"existingStart":100,"existingEnd":110,"alternateStart":450,"alternateEnd":462,
                         "alternateText":"better","reason":"clearer"})");
        // This record comes from the reader itself, so its row can't reveal a reader and writer
        // that mix up a field in the same way; reportFields looks at the fields directly.
        AuditReport full = AuditReport::decode(answer());
        addRoundTrip("report", full, answer().constData());
        // Empty lists must be written as [], not left out.
        addRoundTrip("report with empty lists", AuditReport{12, {}, {}, {}, {}, {}, 0, QStringLiteral("s")},
                     R"({"coveragePercent":12,"usedSegments":[],"buriedGold":[],"redundancies":[],"alternates":[],
                         "themeGaps":[],"confidenceScore":0,"summary":"s"})");
    }
    void roundTrip() { checkRoundTrip(); }

    void reportFields()
    {
        const AuditReport r = AuditReport::decode(answer());
        QCOMPARE(r.coveragePercent, 42.5);
        QCOMPARE(r.confidenceScore, 70.0); // a whole number reads as a double
        QCOMPARE(r.themeGaps, (QStringList{QStringLiteral("family"), QStringLiteral("family")}));
        QCOMPARE(r.buriedGold.size(), 1);
        QCOMPARE(r.buriedGold[0].emotionalWeight, 5);
        // The two starts of the same take are told apart here: 450 is the alternate, 100 the
        // existing one.
        QCOMPARE(r.alternates[0].alternateStart, 450.0);
        QCOMPARE(r.alternates[0].existingStart, 100.0);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failsAt"); // empty: reads
        QTest::addRow("extra key ignored") << answer("notes", R"("ignore me")") << QString();
        QTest::addRow("weight 9 is not range checked")
            << answer("buriedGold", R"([{"startTime":1,"endTime":2,"text":"t","reason":"r","emotionalWeight":9}])")
            << QString();
        // The weight must be a whole number: 9 reads, 4.5 does not.
        QTest::addRow("weight 4.5")
            << answer("buriedGold", R"([{"startTime":1,"endTime":2,"text":"t","reason":"r","emotionalWeight":4.5}])")
            << QStringLiteral("buriedGold[0].emotionalWeight");
        QTest::addRow("weight as text")
            << answer("buriedGold", R"([{"startTime":1,"endTime":2,"text":"t","reason":"r","emotionalWeight":"5"}])")
            << QStringLiteral("buriedGold[0].emotionalWeight");
        QTest::addRow("alternates missing") << answer("alternates") << QStringLiteral("alternates");
        // Null is refused just like a missing key, and is not taken as an empty list.
        QTest::addRow("alternates null") << answer("alternates", "null") << QStringLiteral("alternates");
        QTest::addRow("summary missing") << answer("summary") << QStringLiteral("summary");
        // "a" at index 0 reads; the number at index 1 is the one named.
        QTest::addRow("theme gap not text") << answer("themeGaps", R"(["a",1])") << QStringLiteral("themeGaps[1]");
        QTest::addRow("redundancy lacks topic")
            << answer("redundancies", R"([{"firstStart":1,"firstEnd":2,"secondStart":3,"secondEnd":4}])")
            << QStringLiteral("redundancies[0].topic");
        QTest::addRow("used segment time as text")
            << answer("usedSegments", R"([{"startTime":"0","endTime":1,"text":"t"}])")
            << QStringLiteral("usedSegments[0].startTime");
    }
    void reading()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, failsAt);
        try {
            const AuditReport r = AuditReport::decode(json);
            QVERIFY2(failsAt.isEmpty(), "decoded");
            QVERIFY(!r.toJson().contains(QStringLiteral("notes")));
        } catch (const JsonError& e) {
            // The colon pins the whole path: "alternates:" would not match an error deeper in the
            // list, such as one at "alternates[0].reason:".
            QVERIFY2(!failsAt.isEmpty() && e.message().startsWith(failsAt + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    // The reading row shows only that 9 decodes; this shows it is kept as it is, not clamped.
    void weightNineReadsAsNine()
    {
        const AuditReport r = AuditReport::decode(
            answer("buriedGold", R"([{"startTime":1,"endTime":2,"text":"t","reason":"r","emotionalWeight":9}])"));
        QCOMPARE(r.buriedGold[0].emotionalWeight, 9);
    }

    // Ids are compared as exact text, so a change in number formatting changes them. Whole numbers
    // keep a ".0".
    void identities_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::addRow("gold moment") << GoldMoment{125.5, 158.2, {}, {}, 1}.id() << "125.5-158.2";
        QTest::addRow("used segment from zero") << UsedSegment{0, 10, {}}.id() << "0.0-10.0";
        QTest::addRow("redundancy uses both starts") << Redundancy{50, 60, 200, 210, {}}.id() << "50.0-200.0";
        // The alternate's start leads, then the existing start; neither end appears.
        QTest::addRow("alternate comes first") << AlternateTake{100, 110, 450, 462, {}, {}}.id() << "450.0-100.0";
        // The exponent has two digits, and 0.0001 is still written as a plain decimal.
        QTest::addRow("tiny time in exponent form") << UsedSegment{0.00001, 0.0001, {}}.id() << "1e-05-0.0001";
        QTest::addRow("long recording") << UsedSegment{100000, 250000.25, {}}.id() << "100000.0-250000.25";
        // The sum is not exactly 0.3 as a double, so the id needs 17 digits to read back to the
        // same value.
        QTest::addRow("shortest round trip") << GoldMoment{0.1 + 0.2, 1.0 / 3, {}, {}, 1}.id()
                                             << "0.30000000000000004-0.3333333333333333";
        // The minus sign is also the separator, so an id can't be split at its first dash.
        QTest::addRow("negative") << UsedSegment{-2.5, 3, {}}.id() << "-2.5-3.0";
        QTest::addRow("large whole") << UsedSegment{3600, 7200.5, {}}.id() << "3600.0-7200.5";
    }
    void identities()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Text, reason and weight differ but don't enter the id, so it can't tell apart two moments
    // with the same times.
    void equalTimesShareAnIdentity()
    {
        const GoldMoment a{12, 20, QStringLiteral("one"), QStringLiteral("x"), 2};
        const GoldMoment b{12, 20, QStringLiteral("two"), QStringLiteral("y"), 5};
        QCOMPARE(a.id(), b.id());
    }
};

ORELO_TEST_MAIN(TestAuditRecords)
#include "tst_auditrecords.moc"
