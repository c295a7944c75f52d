/*
 * Checks how transcripts are read from a speech service's answer and how they are kept in a cache
 * as JSON. Answers are decoded leniently where extra keys or the language are concerned and
 * strictly for the text and the lines. Cached transcripts go through a full round trip, and each
 * failure has to name the path of the value that caused it. The last test follows a transcript
 * into its stored form and back, where the language of single lines is replaced by that of the
 * whole.
 */
#include "RecordTest.h"
#include "TestMain.h"

#include "models/PipelineTypes.h"
#include "models/TranscriptModels.h"

#include <QTest>

using namespace RecordTest;

class TestTranscriptRecords : public QObject {
    Q_OBJECT

private slots:
    void whisperAnswer()
    {
        // The answer carries keys that the record does not use, such as task, seek and tokens, and
        // the second line lacks some of them, so none of these may be required. The end given as a
        // whole 5 still reads as a double, and the leading spaces of the lines are kept.
        const WhisperResponse r = WhisperResponse::decode(
            R"({"task":"transcribe","language":"english","duration":12.5,"text":"Hello there. General.",
                "segments":[{"id":0,"seek":0,"start":0.0,"end":2.4,"text":" Hello there.","tokens":[1,2],
                             "avg_logprob":-0.2},
                            {"id":1,"start":2.4,"end":5,"text":" General."}]})");
        QCOMPARE(r.text, QStringLiteral("Hello there. General."));
        QCOMPARE(r.language, std::optional(QStringLiteral("english")));
        QCOMPARE(r.segments.size(), 2);
        QCOMPARE(r.segments[0].start, 0.0);
        QCOMPARE(r.segments[0].end, 2.4);
        QCOMPARE(r.segments[0].text, QStringLiteral(" Hello there."));
        QCOMPARE(r.segments[1].start, 2.4);
        QCOMPARE(r.segments[1].end, 5.0);
    }

    void whisperAnswerWithoutLanguage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("missing") << QByteArray(R"({"text":"","segments":[]})");
        QTest::addRow("null") << QByteArray(R"({"text":"","language":null,"segments":[]})");
    }
    void whisperAnswerWithoutLanguage()
    {
        QFETCH(QByteArray, json);
        const WhisperResponse r = WhisperResponse::decode(json);
        // A missing key and a null both mean that no language was given, which is kept apart from
        // an empty string.
        QCOMPARE(r.language, std::nullopt);
        QVERIFY(r.segments.isEmpty());
    }

    void whisperAnswerFails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");
        // Unlike the language, the text and the list of segments have no fallback: without either
        // one the whole answer is refused.
        QTest::addRow("no segments") << QByteArray(R"({"text":"x","language":"en"})") << QStringLiteral("segments");
        QTest::addRow("no text") << QByteArray(R"({"segments":[]})") << QStringLiteral("text");
        QTest::addRow("line without end")
            << QByteArray(R"({"text":"x","segments":[{"start":0,"end":1,"text":"a"},{"start":1,"text":"b"}]})")
            << QStringLiteral("segments[1].end");
        // The language may be absent or null, but a value of another type is an error and is not
        // treated as absent.
        QTest::addRow("language of the wrong type")
            << QByteArray(R"({"text":"x","language":3,"segments":[]})") << QStringLiteral("language");
    }
    void whisperAnswerFails()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        try {
            (void)WhisperResponse::decode(json);
            QFAIL("decoded");
        } catch (const JsonError& e) {
            QVERIFY2(e.message().startsWith(where + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    void roundTrip_data()
    {
        roundTripColumns();
        addRoundTrip("cached segment", CachedSegment{12.25, 15.5, QStringLiteral(" and then we left.")},
                     R"({"start":12.25,"end":15.5,"text":" and then we left."})");
        // Covers an empty line text, a path with a space and a creation time with a fraction. 0.75
        // is exact in binary, so the expected number needs no rounding.
        addRoundTrip("cached transcript",
                     CachedTranscript{QStringLiteral("de"),
                                      {CachedSegment{0, 1.5, QStringLiteral("eins")}, CachedSegment{1.5, 3, QString()}},
                                      {QStringLiteral("/media/a b.mov"), QStringLiteral("/media/c.wav")},
                                      1765432109.75},
                     R"({"language":"de","segments":[{"start":0,"end":1.5,"text":"eins"},{"start":1.5,"end":3,"text":""}],
                         "mediaPaths":["/media/a b.mov","/media/c.wav"],"createdAt":1765432109.75})");
        addRoundTrip("empty transcript", CachedTranscript{},
                     R"({"language":"","segments":[],"mediaPaths":[],"createdAt":0})");
    }
    void roundTrip() { checkRoundTrip(); }

    void cachedTranscriptFails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");
        QTest::addRow("createdAt missing")
            << QByteArray(R"({"language":"en","segments":[],"mediaPaths":[]})") << QStringLiteral("createdAt");
        QTest::addRow("line text missing")
            << QByteArray(R"({"language":"en","segments":[{"start":0,"end":1}],"mediaPaths":[],"createdAt":1})")
            << QStringLiteral("segments[0].text");
        QTest::addRow("media path not a string")
            << QByteArray(R"({"language":"en","segments":[],"mediaPaths":["/a",null],"createdAt":1})")
            << QStringLiteral("mediaPaths[1]");
        // A null is accepted for the language of a service answer but not here: a cached
        // transcript holds a plain string, which is written as "" when empty.
        QTest::addRow("language null")
            << QByteArray(R"({"language":null,"segments":[],"mediaPaths":[],"createdAt":1})")
            << QStringLiteral("language");
    }
    void cachedTranscriptFails()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        try {
            (void)CachedTranscript::decode(json);
            QFAIL("decoded");
        } catch (const JsonError& e) {
            // The colon ends the path, so an error deeper inside the expected value does not pass
            // for an error at the value itself.
            QVERIFY2(e.message().startsWith(where + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    // Stored lines carry no language: the stored transcript's language goes to every line.
    void storedLinesTakeTheTranscriptsLanguage()
    {
        // The second line has a language of its own, "unknown", so that the check after reading
        // can show it was replaced by "es" and not kept.
        const TranscriptResult original{{TranscriptSegment{0, 1, QStringLiteral("hola"), QStringLiteral("es")},
                                         TranscriptSegment{1, 2, QStringLiteral("hello"), QStringLiteral("unknown")}},
                                        QStringLiteral("es")};
        const CachedTranscript stored{original.language, CachedSegments::from(original.segments), {}, 5};
        // Looks at the JSON itself, because the record read back would have a language on its
        // lines whether or not one was stored.
        QVERIFY(!stored.toJson()[QStringLiteral("segments")].toArray()[0].toObject().contains(QStringLiteral("language")));

        // Goes through the encoded bytes and not just the record in memory, so the language can
        // only come from what was written at the top level.
        const TranscriptResult back = CachedTranscript::decode(stored.encode()).toTranscriptResult();
        QCOMPARE(back.language, QStringLiteral("es"));
        QCOMPARE(back.segments.size(), 2);
        QCOMPARE(back.segments[1].text, QStringLiteral("hello"));
        QCOMPARE(back.segments[1].language, QStringLiteral("es"));
        QCOMPARE(back.segments[1].start, 1.0);
        QCOMPARE(back.segments[1].end, 2.0);
    }
};

ORELO_TEST_MAIN(TestTranscriptRecords)
#include "tst_transcriptrecords.moc"
