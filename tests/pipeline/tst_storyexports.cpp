// The files a finished story leaves behind: SRT cards, transcript, story brief, result versions,
// the segments file, and the source-clip spans.

#include "FileSizeLimit.h"
#include "SrtCheck.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/SourceClips.h"
#include "pipeline/StoryExports.h"
#include "resolve/StoryCaptions.h"
#include "resolve/StoryFrames.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Builds one segment from its story index, its times in the source and its words. The chapter
// stays unset unless given, which is a different case from an empty chapter: the exporters below
// leave the key out or write null for it. The clip name is fixed to "source", the same text
// sourceClipMap expects for segments that no span covers.
StorySegment segment(qint64 index, double start, double end, const QString& transcript,
                     const QString& translation = {}, std::optional<QString> chapter = std::nullopt)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = QStringLiteral("source");
    s.transcript = transcript;
    s.translation = translation;
    s.chapter = std::move(chapter);
    return s;
}

// Wraps segments as a finished story. Both durations are a fixed 60 whatever the segments add up
// to, so a test that depends on a duration sets its own value after the call.
MiningResults story(QList<StorySegment> segments)
{
    MiningResults r;
    r.segments = std::move(segments);
    r.estimatedDuration = 60;
    r.structure.totalDuration = 60;
    return r;
}

// Word timing for the segment whose index is given, not for a position in the story. The times
// count from the segment's start: a word at 0.1 in a segment that begins at 10 s in the story
// shows at 10.1 s. The word text is just "w", so any readable text on a card must come from the
// segment's transcript or translation.
WordSegment words(qint64 segmentIndex, const QList<QPair<double, double>>& times)
{
    WordSegment w;
    w.segmentIndex = segmentIndex;
    for (const auto& [start, end] : times)
        w.words.append(WordTimestamp{QStringLiteral("w"), start, end});
    return w;
}

// Makes distinct words that show where a card was split: prefix "a" and count 3 give "a1 a2 a3". A
// count of zero gives an empty string.
QString numbered(const QString& prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(prefix + QString::number(i));
    return out.join(QLatin1Char(' '));
}

// The story on no media: its times as they stand, on a 24 fps sequence.
StoryFrames::Plan unplaced(const MiningResults& story)
{
    return StoryFrames::place(story.segments, {}, std::nullopt, 24);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which runs once per row and fetches columns by name, so column names and types
// must agree between the two. Tests that write files use their own temporary folder, so none
// depends on what another left behind.
class TestStoryExports : public QObject {
    Q_OBJECT

private slots:
    // The minutes are not wrapped into hours and the seconds are cut, not rounded. These rows
    // guard the format shared by the transcript and the story brief, which expect the same texts
    // further down.
    void formatTimestamp_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("truncates seconds") << 65.9 << "1:05";
        // Rounding 59.99 would give 60 seconds and so "1:00"; cutting the fraction keeps the time
        // inside the minute it belongs to.
        QTest::addRow("never rounds up") << 59.99 << "0:59";
        // 3725 whole seconds are 62 minutes (3720 s) and 5 seconds.
        QTest::addRow("no hour field") << 3725.75 << "62:05";
        QTest::addRow("zero") << 0.0 << "0:00";
        // The fraction is cut towards zero and the sign is written once in front: 65.5 becomes
        // 1:05, then "-1:05". Rounding down would give "-1:06", and splitting the negative number
        // directly could put a sign on both parts.
        QTest::addRow("below zero keeps one sign") << -65.5 << "-1:05";
        QTest::addRow("not a number") << std::nan("") << "0:00";
    }
    void formatTimestamp()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(StoryExports::formatTimestamp(seconds), text);
    }

    // A card's times as its cue's timing line writes them; "" where the file leaves it out.
    void srtTimes_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("timing");
        QTest::addRow("hours minutes seconds") << 3661.25 << 3662.0 << "01:01:01,250 --> 01:01:02,000";
        // The hour field has at least two digits but may grow: 360000 / 3600 is 100 hours, which
        // must not wrap or be cut.
        QTest::addRow("hours past two digits") << 360000.0 << 360001.0 << "100:00:00,000 --> 100:00:01,000";
        QTest::addRow("exact tenth") << 12.3 << 13.0 << "00:00:12,300 --> 00:00:13,000";
        // Just below a whole millisecond in double precision: still that millisecond.
        QTest::addRow("2.07") << 2.07 << 2.3 << "00:00:02,070 --> 00:00:02,300";
        QTest::addRow("5.3") << 5.3 << 6.0 << "00:00:05,300 --> 00:00:06,000";
        // 3725.4567 s is 3725456.7 ms, which rounds to 3725457. Here the timing rounds, unlike
        // formatTimestamp, which cuts.
        QTest::addRow("to the nearest") << 3725.4567 << 3726.0 << "01:02:05,457 --> 01:02:06,000";
        QTest::addRow("half a millisecond rounds up") << 0.0005 << 1.0 << "00:00:00,001 --> 00:00:01,000";
        // Rounding has to happen on the total before it is split into fields. 59999.6 ms becomes
        // 60000 and then 00:01:00,000; rounding the milliseconds alone would leave 1000 in a
        // three-digit field.
        QTest::addRow("carries into the second") << 59.9996 << 61.0 << "00:01:00,000 --> 00:01:01,000";
        // A start before zero is moved to zero and the cue is kept, since its end is still ahead
        // of it.
        QTest::addRow("below zero") << -1.5 << 1.0 << "00:00:00,000 --> 00:00:01,000";
        // An end that is not finite cannot be written as a time, so the card gives no cue at all.
        QTest::addRow("infinite end") << 0.0 << std::numeric_limits<double>::infinity() << "";
        // The milliseconds saturate at the largest 64-bit count.
        QTest::addRow("beyond 64 bits") << 0.0 << 1e300 << "00:00:00,000 --> 2562047788015:12:55,807";
    }
    void srtTimes()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, timing);
        // srtCue returns the timing line, the text and the closing blank line, but no cue number.
        // The number is left to the caller because only the caller knows which cards before this
        // one gave a cue.
        const std::optional<QString> cue = StoryExports::srtCue(StoryExports::Card{start, end, QStringLiteral("words")});
        // An empty timing in the table stands for an empty optional, not for a cue with empty
        // text.
        QCOMPARE(cue, timing.isEmpty() ? std::optional<QString>() : std::optional<QString>(timing + QStringLiteral("\nwords\n\n")));
    }

    // Even split for a segment without word timing, word-timed cards for one with it; the words
    // belong to the segment whose `index` they carry, wherever it stands in the story.
    void cardsEvenAndWordTimed()
    {
        // Story order: the 10 s segment (index 1) first, then the 4 s one (index 0).
        const MiningResults s = story({segment(1, 100, 110, numbered(QStringLiteral("a"), 12)),
                                       segment(0, 200, 204, numbered(QStringLiteral("b"), 6))});
        // The timing carries index 0, so it belongs to the segment that stands second in the
        // story. Matching by position would put these words on the ten-second segment and leave
        // the other one to the even split.
        const QList<WordSegment> timing{words(0, {{0.1, 0.4}, {0.5, 0.8}, {0.9, 1.2}, {1.8, 2.1}, {2.2, 2.6}, {2.7, 3.5}})};
        // On frames of a 50 fps sequence: 3.333 s is its frame 167, 6.667 s its frame 333.
        const QString expected = QStringLiteral("1\n00:00:00,000 --> 00:00:03,340\na1 a2 a3 a4\n\n"
                                                "2\n00:00:03,340 --> 00:00:06,660\na5 a6 a7 a8\n\n"
                                                "3\n00:00:06,660 --> 00:00:10,000\na9 a10 a11 a12\n\n"
                                                "4\n00:00:10,100 --> 00:00:13,500\nb1 b2 b3 b4 b5 b6\n\n");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("subtitles.srt"));
        // The returned cue count is checked apart from the text. The first segment gives three
        // cards of four words; the second gives one card, from its first word at 10 + 0.1 s to its
        // last word's end at 10 + 3.5 s.
        QCOMPARE(StoryExports::writeSrt(path, StoryFrames::place(s.segments, {}, std::nullopt, 50), s, timing).cues, 4);
        QCOMPARE(QString::fromUtf8(TestFiles::read(path)), expected);
    }

    // Cases for how display words are grouped into cards and where the cards start and end. Times
    // are on the story's own clock, so the first segment begins at 0 wherever it was cut from in
    // the source.
    void cardGrouping_data()
    {
        QTest::addColumn<MiningResults>("input");
        QTest::addColumn<QList<WordSegment>>("timing");
        QTest::addColumn<QStringList>("texts");
        // A flat list of pairs, so two cards need four numbers: start, end, start, end.
        QTest::addColumn<QList<double>>("bounds"); // start, end of each card

        // Seven words close a card; the three left over take a quarter second of the silence after.
        QTest::addRow("ten display words over four timed words")
            << story({segment(0, 0, 5, numbered(QStringLiteral("t"), 10))})
            << QList<WordSegment>{words(0, {{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}, {0.9, 1.1}})}
            << QStringList{QStringLiteral("t1 t2 t3 t4 t5 t6 t7"), QStringLiteral("t8 t9 t10")}
            << QList<double>{0.0, 0.8, 0.9, 1.15};
        // Fewer display words than timed ones: the single card still runs from the first timed
        // word's start to the last one's end, 0.0 to 0.9, so no speech is left without a caption.
        QTest::addRow("three display words over six timed words")
            << story({segment(0, 0, 5, QStringLiteral("one two three"))})
            << QList<WordSegment>{words(0, {{0.0, 0.1}, {0.15, 0.2}, {0.25, 0.3}, {0.35, 0.4}, {0.45, 0.5}, {0.55, 0.9}})}
            << QStringList{QStringLiteral("one two three")} << QList<double>{0.0, 0.9};
        // The text comes from the translation while the times come from the spoken words. Three
        // display words over two timed ones need no matching count; the card covers 0.5 to 1.6.
        QTest::addRow("translation shown over the spoken words")
            << story({segment(0, 0, 5, QStringLiteral("hola amigo"), QStringLiteral("hello my friend"))})
            << QList<WordSegment>{words(0, {{0.5, 1.0}, {1.2, 1.6}})} << QStringList{QStringLiteral("hello my friend")}
            << QList<double>{0.5, 1.6};
        // The segment lasts 2 s but its first word starts at 2.8 s, so none of this timing can be
        // used. The text falls back to the even split and fills the slot from 0.0 to 2.0.
        QTest::addRow("words all ending past the segment split it evenly")
            << story({segment(0, 10, 12, QStringLiteral("late words here"))})
            << QList<WordSegment>{words(0, {{2.8, 3.5}, {3.6, 4.0}})} << QStringList{QStringLiteral("late words here")}
            << QList<double>{0.0, 2.0};
        // The first segment still occupies its 7 s of the story, so the next card starts at 7.0.
        // Skipping the time together with the card would shift later captions ahead of the
        // picture.
        QTest::addRow("empty display text writes no card but takes its time")
            << story({segment(0, 0, 7, QString()), segment(1, 0, 7, QStringLiteral("x y z"))})
            << QList<WordSegment>{} << QStringList{QStringLiteral("x y z")} << QList<double>{7.0, 14.0};
        // A timing entry with an empty word list is treated like a missing one; there is no first
        // or last word to take bounds from.
        QTest::addRow("a word segment without words splits evenly")
            << story({segment(0, 0, 3, QStringLiteral("p q r"))}) << QList<WordSegment>{words(0, {})}
            << QStringList{QStringLiteral("p q r")} << QList<double>{0.0, 3.0};
        // The slot of 0.2 s is below the quarter second a short card is otherwise given. The card
        // is kept at the segment's length, since stretching it would run past the segment's end.
        QTest::addRow("segment shorter than the shortest card")
            << story({segment(0, 0, 0.2, QStringLiteral("too short here"))}) << QList<WordSegment>{}
            << QStringList{QStringLiteral("too short here")} << QList<double>{0.0, 0.2};
        // The last word starts at 2.5 s in a segment of 2 s. The other three words are usable, so
        // the timing is kept and the card's end is held at the segment's end.
        QTest::addRow("last word starts past the segment's end")
            << story({segment(0, 0, 2, QStringLiteral("a b c d"))})
            << QList<WordSegment>{words(0, {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}, {2.5, 2.9}})}
            << QStringList{QStringLiteral("a b c d")} << QList<double>{0.1, 2.0};
        // The eighth word opens a second card but starts at 0.5, before the first card ends at
        // 0.7. Its start is moved to 0.7, because overlapping cues would show two captions at
        // once.
        QTest::addRow("overlapping word times do not overlap cards")
            << story({segment(0, 0, 4, QStringLiteral("a b c d e f g h"))})
            << QList<WordSegment>{words(0, {{0.0, 0.1}, {0.1, 0.2}, {0.2, 0.3}, {0.3, 0.4}, {0.4, 0.5}, {0.5, 0.6},
                                            {0.6, 0.7}, {0.5, 1.0}})}
            << QStringList{QStringLiteral("a b c d e f g"), QStringLiteral("h")} << QList<double>{0.0, 0.7, 0.7, 1.0};
        // The eighth word lasts 0.1 s and ends with the segment at 0.9, so there is no silence to
        // stretch it into. It joins the card before, which then holds eight words: the limit of
        // seven gives way before the shortest length does.
        QTest::addRow("a short last card without room joins the card before")
            << story({segment(0, 0, 0.9, QStringLiteral("a b c d e f g h"))})
            << QList<WordSegment>{words(0, {{0.0, 0.1}, {0.1, 0.2}, {0.2, 0.3}, {0.3, 0.4}, {0.4, 0.5}, {0.5, 0.6},
                                            {0.6, 0.7}, {0.8, 0.9}})}
            << QStringList{QStringLiteral("a b c d e f g h")} << QList<double>{0.0, 0.9};
        // A segment whose end lies before its start gives no card and adds nothing to the clock.
        // Adding its length of -5 s would place the next card before zero, while here it starts at
        // 0.0.
        QTest::addRow("a reversed segment takes no room")
            << story({segment(0, 10, 5, QStringLiteral("back wards now")), segment(1, 0, 4, QStringLiteral("g h i"))})
            << QList<WordSegment>{} << QStringList{QStringLiteral("g h i")} << QList<double>{0.0, 4.0};
        // Without timings the words take as many cards as they need, shared out over the segment.
        QTest::addRow("ten words over ten seconds")
            << story({segment(0, 0, 10, QStringLiteral("one two three four five six seven eight nine ten"))})
            << QList<WordSegment>{}
            << QStringList{QStringLiteral("one two three"), QStringLiteral("four five six"), QStringLiteral("seven eight nine"),
                           QStringLiteral("ten")}
            << QList<double>{0.0, 2.5, 2.5, 5.0, 5.0, 7.5, 7.5, 10.0};
        // The full stop closes the first card after two words. The 7 s are shared evenly over the
        // three cards, 7/3 s for each, and not by how many words a card holds.
        QTest::addRow("a sentence's end closes a card early")
            << story({segment(0, 0, 7, QStringLiteral("One two. Three four five six seven eight."))})
            << QList<WordSegment>{}
            << QStringList{QStringLiteral("One two."), QStringLiteral("Three four five six"), QStringLiteral("seven eight.")}
            << QList<double>{0.0, 7.0 / 3, 7.0 / 3, 14.0 / 3, 14.0 / 3, 7.0};
    }
    void cardGrouping()
    {
        QFETCH(MiningResults, input);
        QFETCH(QList<WordSegment>, timing);
        QFETCH(QStringList, texts);
        QFETCH(QList<double>, bounds);
        // On a 50 fps sequence: each bound within half a frame.
        const auto cards = StoryExports::subtitleCards(StoryFrames::place(input.segments, {}, std::nullopt, 50), input, timing);
        // Texts and bounds are gathered first so that a failure shows the whole grouping and not
        // just the first card that differs.
        QStringList gotTexts;
        QList<double> gotBounds;
        for (const auto& c : cards) {
            gotTexts.append(c.text);
            gotBounds << c.start << c.end;
        }
        QCOMPARE(gotTexts, texts);
        // The sizes must match before the loop indexes both lists; a failed comparison leaves the
        // test here.
        QCOMPARE(gotBounds.size(), bounds.size());
        // Half a frame at 50 fps is 0.01 s. An expected 1.15 s is frame 57.5, exactly between two
        // frames, so its result is a full 0.01 off either way and the extra 1e-9 covers the error
        // of double arithmetic. An expected 7/3 s lands on frame 117, which is 2.34.
        for (qsizetype i = 0; i < bounds.size(); ++i)
            QVERIFY2(std::fabs(gotBounds[i] - bounds[i]) <= 0.01 + 1e-9,
                     qPrintable(QStringLiteral("bound %1: %2 vs %3").arg(i).arg(gotBounds[i]).arg(bounds[i])));
    }

    // The subtitles and the build's caption markers show the same cards: the file read back by an
    // SRT reader holds the markers' texts, and every display word of a segment is in one of them.
    void subtitlesAndMarkersShowTheSameCards_data()
    {
        QTest::addColumn<MiningResults>("input");
        QTest::addColumn<QList<WordSegment>>("timing");
        QTest::addColumn<double>("fps");
        // The segment starts at 40 s in the source, so a card placed by source time instead of
        // story time would be noticed as well as one split differently.
        const MiningResults ten = story({segment(0, 40, 50, QStringLiteral("uno dos tres cuatro cinco seis siete ocho nueve diez"),
                                                 QStringLiteral("one two three four five six seven eight nine ten"))});
        QTest::addRow("ten words over ten seconds at 24") << ten << QList<WordSegment>{} << 24.0;
        // A rate that is not a whole number puts the frame bounds off the round seconds; the texts
        // must not change with it.
        QTest::addRow("ten words over ten seconds at 29.97") << ten << QList<WordSegment>{} << 29.97;
        // The indexes 3, 1, 2 are out of order on purpose: the cards follow the story's order, not
        // the index. One segment has a translation and the others show their transcript.
        QTest::addRow("sentences and a translation")
            << story({segment(3, 0, 8.75, QStringLiteral("uno"), QStringLiteral("First. Then a longer thought runs on, and on. End.")),
                      segment(1, 30, 31.5, QStringLiteral("short line here now")),
                      segment(2, 60, 67, QStringLiteral("a b c d e f g h i j k l m n o p"))})
            << QList<WordSegment>{} << 25.0;
        // Three timed cases in one story: a last word too short to stand alone, four display words
        // over three spoken ones with a pause between them, and a single word of 0.04 s in a
        // segment that has room to show it longer.
        QTest::addRow("timed, with a quick last word and a transcript only")
            << story({segment(5, 0, 0.9, QStringLiteral("a b c d e f g h")),
                      segment(6, 10, 14, QStringLiteral("hola amigo mio"), QStringLiteral("hello my dear friend")),
                      segment(7, 20, 21, QStringLiteral("blip"))})
            << QList<WordSegment>{words(5, {{0.0, 0.1}, {0.1, 0.2}, {0.2, 0.3}, {0.3, 0.4}, {0.4, 0.5}, {0.5, 0.6},
                                            {0.6, 0.7}, {0.8, 0.9}}),
                                  words(6, {{0.2, 0.5}, {0.6, 0.9}, {2.0, 2.3}}), words(7, {{0.5, 0.54}})}
            << 23.976;
    }
    void subtitlesAndMarkersShowTheSameCards()
    {
        QFETCH(MiningResults, input);
        QFETCH(QList<WordSegment>, timing);
        QFETCH(double, fps);
        QTemporaryDir dir;
        const QString exported = dir.filePath(QStringLiteral("export.srt"));
        // One plan feeds both the file and the markers, so a difference in the texts can only come
        // from how the cards are made, not from where the clips were placed.
        const StoryFrames::Plan plan = StoryFrames::place(input.segments, {}, std::nullopt, fps);
        QVERIFY(StoryExports::writeSrt(exported, plan, input, timing).cues > 0);

        // One clip per segment, so no segment drops out of the plan before the two card lists are
        // compared.
        QCOMPARE(plan.clips.size(), input.segments.size());
        // The caption builder takes its timing as a map from segment index to words, while
        // writeSrt takes the list; both are filled from the same data.
        StoryCaptions::Words byIndex;
        for (const WordSegment& w : timing)
            byIndex.insert(w.segmentIndex, w.words);
        const StoryCaptions::Result built = StoryCaptions::build(plan, input.segments, byIndex);
        QStringList markers;
        for (const StoryCaptions::Entry& card : built.captions)
            markers << card.text;

        // Reads the file and returns the texts of the cues that show something. A file with a
        // parse error or a reported problem gives the single text "unreadable", which then fails
        // the comparison; an empty list could pass by matching an empty marker list.
        const auto texts = [](const QString& path) {
            const SrtCheck::Result read = SrtCheck::read(path);
            QStringList shown;
            for (const SrtCheck::Cue& cue : read.cues)
                if (!cue.text.trimmed().isEmpty())
                    shown << cue.text;
            return read.parsed && read.problems.isEmpty() ? shown : QStringList{QStringLiteral("unreadable")};
        };
        const QStringList fromExport = texts(exported);
        QCOMPARE(markers, fromExport);

        // The words shown: the translation, else what was said.
        QStringList words;
        for (const StorySegment& segment : input.segments)
            words << (segment.translation.isEmpty() ? segment.transcript : segment.translation).split(u' ');
        // Joining the cues and splitting them at spaces gives back the display words in order. A
        // word lost, repeated or moved at a card boundary makes the lists differ, even when the
        // file and the markers agree with each other.
        QCOMPARE(fromExport.join(u' ').split(u' '), words);
    }

    // Written SRT files are read back by a real SRT reader: cues 1..n, forward, no overlap.
    void srtReadsBack()
    {
        // Hard cases side by side: an even split, a slot of only 0.2 s, a word-timed segment, and
        // text outside ASCII whose last word starts after the segment has ended.
        const MiningResults s = story({segment(4, 100, 110, numbered(QStringLiteral("a"), 12)),
                                       segment(2, 0, 0.2, QStringLiteral("tiny slot card")),
                                       segment(9, 200, 204, numbered(QStringLiteral("b"), 6)),
                                       segment(3, 50, 52, QStringLiteral("ümlaut “quotes” d e"))});
        const QList<WordSegment> timing{
            words(9, {{0.1, 0.4}, {0.5, 0.8}, {0.9, 1.2}, {1.8, 2.1}, {2.2, 2.6}, {2.7, 3.5}}),
            words(3, {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}, {2.5, 2.9}})};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("subtitles.srt"));
        QVERIFY(StoryExports::writeSrt(path, StoryFrames::place(s.segments, {}, std::nullopt, 25), s, timing).cues > 0);
        const SrtCheck::Result read = SrtCheck::read(path);
        QVERIFY2(read.parsed, qPrintable(read.error));
        QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join(QStringLiteral("; "))));
        // Three cards for the twelve words and one for each of the other segments make six. The
        // count is checked before the last cue is read by position.
        QCOMPARE(read.cues.size(), 6);
        QCOMPARE(read.cues.at(5).text, QStringLiteral("ümlaut “quotes” d e"));
    }

    // What readers split wrongly never reaches the file: a cue without length, a blank line or a
    // carriage return inside a text. Both readers see the same cues as the cards.
    void srtCuesSurviveBothReaders_data()
    {
        QTest::addColumn<QList<StoryExports::Card>>("cards");
        QTest::addColumn<QStringList>("texts");
        using StoryExports::Card;
        QTest::addRow("zero length") << QList<Card>{{10.0, 10.0, "gone"}, {10.0, 11.0, "kept"}} << QStringList{"kept"};
        // Both times round to 1000 ms, so the cue would have no length once written. The test must
        // be made on the rounded milliseconds, since the doubles themselves still differ.
        QTest::addRow("shorter than a millisecond")
            << QList<Card>{{1.0, 1.0004, "gone"}, {1.0004, 2.0, "kept"}} << QStringList{"kept"};
        // A blank line ends a cue in SRT, so "second" would be cut off from its cue. Joining the
        // lines keeps the text whole.
        QTest::addRow("blank line inside") << QList<Card>{{0, 1, "first\n\nsecond"}, {1, 2, "next"}}
                                           << QStringList{"first\nsecond", "next"};
        // A line of only spaces and tabs counts as blank too.
        QTest::addRow("white space line inside") << QList<Card>{{0, 1, "first\n \t\nsecond"}}
                                                 << QStringList{"first\nsecond"};
        // A carriage return with a line feed is one break, not two, or it would make the blank
        // line that ends a cue. A lone carriage return also becomes a line feed, and a trailing
        // one is dropped.
        QTest::addRow("carriage returns") << QList<Card>{{0, 1, "one\r\ntwo\rthree"}, {1, 2, "four\r"}}
                                          << QStringList{"one\ntwo\nthree", "four"};
        // A text of nothing but line breaks leaves no words, so no cue is written for it.
        QTest::addRow("nothing to show") << QList<Card>{{0, 1, "\n\n"}, {1, 2, "shown"}} << QStringList{"shown"};
        // A text that reads like a cue number and a timing line would start a cue of its own.
        QTest::addRow("timing line inside")
            << QList<Card>{{0, 1, "12\n00:00:05,000 --> 00:00:06,000\nfoo"}, {1, 2, "next"}}
            << QStringList{"12\n00:00:05,000 -> 00:00:06,000\nfoo", "next"};
        // Arrows are shortened whatever their number of dashes, because "--->" still contains the
        // arrow that marks a timing line.
        QTest::addRow("arrows") << QList<Card>{{0, 1, "a --> b ---> c"}} << QStringList{"a -> b -> c"};
        // Python's line splitting (pysrt's) breaks lines at these too.
        QTest::addRow("line and paragraph separators")
            << QList<Card>{{0, 1, QString::fromUtf8("one\u2028two\u2029\u2029three")}, {1, 2, "next"}}
            << QStringList{"one\ntwo\nthree", "next"};
        // NUL (where ffprobe stops reading) and the other controls go as the XML lists write them.
        const QChar nul(0), bell(7), unit(0x1F), notAChar(0xFFFE), lone(0xD800), fffd(0xFFFD);
        const QString controls = QStringLiteral("a") + nul + u'b' + bell + u'c' + unit + QStringLiteral(" d\te") + notAChar
                                 + lone + u'f';
        // Each replaced character gives exactly one U+FFFD, so the two neighbours before "f" give
        // two. The tab stays, since it is ordinary text within a line.
        const QString replaced = QStringLiteral("a") + fffd + u'b' + fffd + u'c' + fffd + QStringLiteral(" d\te") + fffd
                                 + fffd + u'f';
        QTest::addRow("control characters and NUL") << QList<Card>{{0, 1, controls}, {1, 2, "next"}}
                                                    << QStringList{replaced, "next"};
    }
    void srtCuesSurviveBothReaders()
    {
        QFETCH(QList<StoryExports::Card>, cards);
        QFETCH(QStringList, texts);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("subtitles.srt"));
        // Numbered as the build numbers the cues of the clips it cut.
        QByteArray text;
        // The number goes up only when a card gives a cue. With the first card dropped, the second
        // becomes cue 1; counting cards instead would leave a gap, which a reader may report.
        int number = 0;
        for (const StoryExports::Card& card : cards)
            if (const std::optional<QString> cue = StoryExports::srtCue(card))
                text += QByteArray::number(++number) + '\n' + cue->toUtf8();
        // Checked on the bytes before they are read back, because a reader that accepts either
        // line ending would hide a carriage return.
        QVERIFY(!text.contains('\r'));
        TestFiles::write(path, text);
        const SrtCheck::Result read = SrtCheck::read(path);
        QVERIFY2(read.parsed, qPrintable(read.error));
        QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join(QStringLiteral("; "))));
        QStringList got;
        for (const SrtCheck::Cue& cue : read.cues)
            got << cue.text;
        QCOMPARE(got, texts);
    }

    void transcriptAndBrief()
    {
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        // The second segment's text starts with a space. It is expected back untrimmed, which is
        // why two spaces follow "[62:05]" below.
        transcript.segments = {TranscriptSegment{0.0, 4.5, QStringLiteral("Hello there."), QStringLiteral("en")},
                               TranscriptSegment{3725.75, 3730, QStringLiteral(" We went north."), QStringLiteral("en")}};
        QCOMPARE(StoryExports::transcriptText(transcript),
                 QStringLiteral("# Full Transcript\n\n[0:00] Hello there.\n[62:05]  We went north.\n"));
        // Without segments the heading and its blank line are still written, so the file is not
        // empty.
        QCOMPARE(StoryExports::transcriptText(TranscriptResult{}), QStringLiteral("# Full Transcript\n\n"));

        // The three segments cover the ways a translation is shown: equal to the transcript, it is
        // left out; different, it gets a line in italics; empty, it also differs from the
        // transcript and so leaves an empty pair of underscores.
        MiningResults s = story({segment(0, 12.4, 20.9, QStringLiteral("We set out."), QStringLiteral("We set out."),
                                         QStringLiteral("Opening")),
                                 segment(1, 3725.75, 3731.2, QStringLiteral("Then it rained."),
                                         QStringLiteral("Dann regnete es.")),
                                 segment(2, 30, 35, QStringLiteral("Quiet."), QString())});
        // The acts name segments by index and may list them in any order; "1, 0, 2" has to come
        // out as given, not sorted.
        s.structure.acts = {Act{QStringLiteral("Act One"), {0}}, Act{QStringLiteral("Act Two"), {1, 0, 2}}};
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 31));
        // The time of day is written to the minute, so the 31 seconds are cut. A segment without a
        // chapter keeps the space after its bold times, and those times are cut as in
        // formatTimestamp: 12.4 to 20.9 reads 0:12 to 0:20.
        QCOMPARE(StoryExports::storyBrief(QStringLiteral("Interview A"), s, when),
                 QStringLiteral("# Story Brief — Interview A\n\n"
                                "Generated by Orelo on 2024-03-05 14:07\n\n"
                                "## Structure\n\n"
                                "### Act One\nSegments: 0\n\n"
                                "### Act Two\nSegments: 1, 0, 2\n\n"
                                "## Segments\n\n"
                                "**[0:12 → 0:20]** Opening\n> We set out.\n\n"
                                "**[62:05 → 62:11]** \n> Then it rained.\n> _Dann regnete es._\n\n"
                                "**[0:30 → 0:35]** \n> Quiet.\n> __\n\n"));
        // The name goes into the title as it stands, slash included, since it is text here and not
        // a path. An empty story keeps both headings.
        QCOMPARE(StoryExports::storyBrief(QStringLiteral("a/b"), MiningResults{}, when),
                 QStringLiteral("# Story Brief — a/b\n\nGenerated by Orelo on 2024-03-05 14:07\n\n"
                                "## Structure\n\n## Segments\n\n"));
    }

    void exportFolderKeepsEarlierResults()
    {
        QTemporaryDir root;
        // Neither level of this path exists yet, so the export has to create the parent folder as
        // well.
        const QString folder = root.filePath(QStringLiteral("nested/Interview A"));
        MiningResults first = story({segment(0, 1, 9, QStringLiteral("first take"))});
        first.estimatedDuration = 8;
        StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"), first, TranscriptResult{}, {},
                                        QDateTime::currentDateTime(), unplaced(first));
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        // A first export has nothing to keep, so there is no numbered result among the files.
        QCOMPARE(names, (QStringList{"mining_results.json", "story_brief.md", "subtitles.srt", "transcript.txt"}));

        MiningResults second = story({segment(0, 2, 5, QStringLiteral("second")), segment(1, 6, 9, QStringLiteral("more"))});
        second.segments[0].chapter = QStringLiteral("Start");
        StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"), second, TranscriptResult{}, {},
                                        QDateTime::currentDateTime(), unplaced(second));
        // The second export copies the earlier result to the next free number, here 1, before it
        // writes its own. The one segment and its text show that the copy holds the first story
        // and not the new one.
        const MiningResults kept = MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json")));
        QCOMPARE(kept.segments.size(), 1);
        QCOMPARE(kept.segments.at(0).transcript, QStringLiteral("first take"));
        const QByteArray newest = TestFiles::read(folder + QStringLiteral("/mining_results.json"));
        // The result is written on one line, unlike the segments file, which is pretty-printed.
        QVERIFY(!newest.contains('\n'));
        const MiningResults current = MiningResults::decode(newest);
        QCOMPARE(current.segments.size(), 2);
        QCOMPARE(current.segments.at(0).chapter, std::optional<QString>(QStringLiteral("Start")));
        // A chapter that is not set leaves its key out of the result altogether. The segments file
        // treats the same case differently and writes null.
        QVERIFY(!QJsonDocument::fromJson(newest)["segments"][1].toObject().contains(QStringLiteral("chapter")));

        // A story with no cue: no SRT (readers refuse an empty one, and the earlier story's would
        // not belong to it), the report says so, and the old result is kept as v2.
        const StoryExports::FolderReport empty = StoryExports::writeExportFolder(
            folder, QStringLiteral("Interview A"), MiningResults{}, TranscriptResult{}, {}, QDateTime::currentDateTime(),
            unplaced(MiningResults{}));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/subtitles.srt")));
        QCOMPARE(empty.problems, QStringList{QStringLiteral("  ⚠ No subtitle cues: subtitles.srt not written")});
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v2.json"))).segments.size(), 2);

        // A time JSON cannot hold leaves the last good result in place.
        MiningResults broken = second;
        // Only the estimate is broken; the segments are good. One value that cannot be encoded is
        // enough to refuse the whole result.
        broken.estimatedDuration = std::nan("");
        StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"), broken, TranscriptResult{}, {},
                                        QDateTime::currentDateTime(), unplaced(broken));
        // No segments means the empty story of the run before is still current. Had the broken one
        // been written in any form, its two segments would be here.
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 0);

        // The same for a story whose only segment lasts no time.
        TestFiles::write(folder + QStringLiteral("/subtitles.srt"), "EARLIER");
        StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"),
                                        story({segment(0, 4, 4, QStringLiteral("no time at all"))}), TranscriptResult{},
                                        {}, QDateTime::currentDateTime(),
                                        unplaced(story({segment(0, 4, 4, QStringLiteral("no time at all"))})));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/subtitles.srt")));
    }

    // Without its numbered copy the previous result is not replaced, and the report says why.
    void failedVersionCopyKeepsPreviousResult()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Interview A"));
        const MiningResults first = story({segment(0, 1, 9, QStringLiteral("first take"))});
        // This first run is checked to report no problems, so the ones reported later come from
        // the version file placed below.
        QVERIFY(StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"), first, TranscriptResult{}, {},
                                                QDateTime::currentDateTime(), unplaced(first))
                    .problems.isEmpty());
        const QByteArray previous = TestFiles::read(folder + QStringLiteral("/mining_results.json"));
        // This number is the largest a signed 64-bit integer holds, so there is no next one. The
        // copy is aimed at this same name, as the message below shows, and fails because the file
        // is already there.
        const QString highest = folder + QStringLiteral("/mining_results_v9223372036854775807.json");
        TestFiles::write(highest, "made by hand");

        const StoryExports::FolderReport report =
            StoryExports::writeExportFolder(folder, QStringLiteral("Interview A"), MiningResults{}, TranscriptResult{}, {},
                                            QDateTime::currentDateTime(), unplaced(MiningResults{}));
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results.json")), previous);
        QCOMPARE(TestFiles::read(highest), QByteArray("made by hand"));
        // The texts and the result succeed or fail on their own: with the result held back, the
        // texts still belong to the new run.
        QVERIFY(report.textsWritten);
        QCOMPARE(report.problems.size(), 2);
        QCOMPARE(report.problems.first(), QStringLiteral("  ⚠ No subtitle cues: subtitles.srt not written"));
        // Only the start of the message is compared, because the reason in the brackets depends on
        // the system. The subtitle problem comes first because the texts are reported before the
        // result.
        QVERIFY2(report.problems.last().startsWith(
                     QStringLiteral("  ⚠ mining_results.json still holds the earlier story: its copy to "
                                    "mining_results_v9223372036854775807.json failed (")),
                 qPrintable(report.problems.last()));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/subtitles.srt"))); // the rest is this run's
    }

    // A result that cannot be written (the disk fills after the earlier one's copy) adds no
    // version: the earlier story is still the current one, not also a numbered copy of itself.
    void aResultThatCannotBeWrittenAddsNoVersion()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        const MiningResults first = story({segment(0, 1, 9, QStringLiteral("first take"))});
        QVERIFY(StoryExports::replaceResult(folder, first));
        const QByteArray previous = TestFiles::read(folder + QStringLiteral("/mining_results.json"));
        // Forty segments with long texts make a result far larger than the one already there, so
        // it cannot fit under the limit set below.
        QList<StorySegment> many;
        for (int i = 0; i < 40; ++i)
            many.append(segment(i, 10.0 * i, 10.0 * i + 5, QStringLiteral("a moment long enough to need the room")));
        // Declared outside the block so that the outcome outlives the limit. It starts as a
        // success, so the later check can pass only if replaceResult itself reported a failure.
        Failable<> replaced = Failable<>::done();
        {
            // One byte more than the earlier result: its copy still fits and the larger new result
            // does not, so the failure comes after the copy was possible. The limit lasts only for
            // this block and is gone before the files are read and listed.
            const FileSizeLimit full(rlim_t(previous.size()) + 1);
            replaced = StoryExports::replaceResult(folder, story(many));
        }
        QVERIFY(!replaced);
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results.json")), previous);
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up along with a numbered copy.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mining_results.json")});
    }

    void exportFolderThatCannotBeMade()
    {
        QTemporaryDir root;
        // A plain file stands where a parent folder is needed, so the folder below it cannot be
        // created by anyone, whatever the permissions are.
        TestFiles::write(root.filePath(QStringLiteral("file")), "not a folder");
        const QString folder = root.filePath(QStringLiteral("file/sub"));
        const StoryExports::FolderReport report = StoryExports::writeExportFolder(
            folder, QStringLiteral("x"), story({}), TranscriptResult{}, {}, QDateTime::currentDateTime(), unplaced(story({})));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!report.textsWritten);
        // The run goes on after the first failure and reports each file it could not write,
        // instead of stopping with a single message.
        QCOMPARE(report.problems.size(), 4); // the three texts and the result
    }

    void versionNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("number"); // -1: not a version file
        QTest::addRow("plain") << "mining_results_v3.json" << qint64(3);
        // Leading zeros are accepted and the number is read as decimal, so v007 and v7 count as
        // the same version.
        QTest::addRow("leading zeros") << "mining_results_v007.json" << qint64(7);
        // A repeated suffix is still taken as a version. Its number then counts as used.
        QTest::addRow("double suffix") << "mining_results_v2.json.json" << qint64(2);
        QTest::addRow("no number") << "mining_results_v.json" << qint64(-1);
        QTest::addRow("letter") << "mining_results_vA.json" << qint64(-1);
        // A space before the digits is refused, although many number parsers would skip it.
        QTest::addRow("space") << "mining_results_v 2.json" << qint64(-1);
        QTest::addRow("capital M") << "Mining_results_v2.json" << qint64(-1);
        QTest::addRow("the newest result") << "mining_results.json" << qint64(-1);
        // The digits are well formed but exceed the largest 64-bit value. The name is treated as
        // no version rather than wrapped round to some other number.
        QTest::addRow("beyond 64 bits") << "mining_results_v99999999999999999999.json" << qint64(-1);
    }
    void versionNames()
    {
        QFETCH(QString, name);
        QFETCH(qint64, number);
        const auto got = MineVersions::versionNumber(name);
        // The optional is mapped to the table's -1, so a name without a version number compares
        // equal to it.
        QCOMPARE(got.value_or(-1), number);
    }

    void versionListing()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        // A folder that does not exist is treated as an empty one: numbering starts at 1 and the
        // list is empty, with no error.
        QCOMPARE(MineVersions::next(folder + QStringLiteral("/missing")), 1);
        QVERIFY(MineVersions::list(folder + QStringLiteral("/missing")).isEmpty());
        TestFiles::write(dir.filePath(QStringLiteral("mining_results.json")), story({}).encode());
        // The current result has no number, so it neither uses up a version nor appears in the
        // list.
        QCOMPARE(MineVersions::next(folder), 1);
        QVERIFY(MineVersions::list(folder).isEmpty());

        MiningResults two = story({segment(0, 0, 1, QStringLiteral("a")), segment(1, 1, 2, QStringLiteral("b"))});
        // Both stored durations are set to values that cannot be mistaken for the segments' own
        // total of 1 + 1 = 2 s, so the check below shows which one the list uses.
        two.estimatedDuration = 42.5;
        two.structure.totalDuration = 99;
        // Versions 10, 1 and 2 are written out of order. Sorting the names as text would place v10
        // before v2, so the list has to sort by number.
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v10.json")), two.encode());
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v1.json")), story({}).encode());
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v2.json")), two.encode());
        // A file cut off in the middle of its JSON. It cannot be listed, but its number stays
        // taken: the next version is 13, so the export does not aim at a name that exists.
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v12.json")), "{\"segments\": [");
        QCOMPARE(MineVersions::next(folder), 13);

        const QList<MineVersion> versions = MineVersions::list(folder);
        QList<qint64> numbers;
        for (const MineVersion& v : versions)
            numbers.append(v.version);
        // This also secures the three entries that the checks below read by position.
        QCOMPARE(numbers, (QList<qint64>{1, 2, 10}));
        QCOMPARE(versions.at(2).segments, 2);
        QCOMPARE(versions.at(2).duration, 2.0); // its segments, not the answer's estimate
        QVERIFY(versions.at(2).date.isValid());

        QFile::remove(dir.filePath(QStringLiteral("mining_results_v12.json")));
        // The next number follows the highest one present, 10 + 1. The gap between 2 and 10 is not
        // filled, so a higher number still means a later result.
        QCOMPARE(MineVersions::next(folder), 11);
    }

    void segmentsFile()
    {
        // Texts with quotes, a backslash, a line break and letters outside ASCII test the
        // escaping. The times test the digits: writing them in whole milliseconds would turn 1e-7
        // into 0 and 12.345678 into 12.346.
        const QList<StorySegment> segments{
            segment(5, 12.0, 12.345678, QStringLiteral("say \"hi\" \\ then\nnext — ünïcode"), QStringLiteral("t"),
                    QStringLiteral("Intro")),
            segment(2, 0.1, 0.30000000000000004, QStringLiteral("b")),
            segment(9, 1e-7, 123456789.125, QStringLiteral("c"))};
        const auto bytes = StoryExports::segmentsJson(segments);
        // The result is empty when a time cannot be encoded, so it is checked before it is
        // dereferenced.
        QVERIFY(bytes);
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(*bytes, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(array.size(), 3);
        QList<qint64> order;
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonObject o = array.at(i).toObject();
            // The same seven keys are present in each object, also where the chapter is not set,
            // so a reader does not need to test for a missing one.
            QCOMPARE(o.keys(), (QStringList{"chapter", "endTime", "index", "sourceClip", "startTime", "transcript",
                                            "translation"}));
            order.append(o.value(QStringLiteral("index")).toInteger());
            QCOMPARE(o.value(QStringLiteral("startTime")).toDouble(), segments.at(i).startTime);
            QCOMPARE(o.value(QStringLiteral("endTime")).toDouble(), segments.at(i).endTime);
            QCOMPARE(o.value(QStringLiteral("transcript")).toString(), segments.at(i).transcript);
        }
        // The order is that of the story. Sorting by index would give 2, 5, 9 and lose the edit.
        QCOMPARE(order, (QList<qint64>{5, 2, 9}));
        QCOMPARE(array.at(0)[QStringLiteral("chapter")].toString(), QStringLiteral("Intro"));
        // isNull is true for a null that was written, not for a key that is missing, so this also
        // shows that the key is there.
        QVERIFY(array.at(1)[QStringLiteral("chapter")].isNull());
        // Pretty-printed, keys in sorted order in the text itself.
        QVERIFY(bytes->contains("\n  {\n    \"chapter\" : \"Intro\",\n    \"endTime\" : "));
        // An empty story still gives a valid array rather than no bytes.
        QCOMPARE(*StoryExports::segmentsJson({}), QByteArray("[\n\n]"));

        // JSON has no form for NaN or infinity. The whole file is refused, since writing null or 0
        // instead would pass off a wrong time as a real one.
        QVERIFY(!StoryExports::segmentsJson({segment(0, std::nan(""), 1, QStringLiteral("x"))}));
        QVERIFY(!StoryExports::segmentsJson({segment(0, 0, std::numeric_limits<double>::infinity(), QStringLiteral("x"))}));
    }

    void sourceClipMap()
    {
        // The spans lie end to end on one timeline and share the bound at 300. The map line lists
        // them in the order given, so B comes before A.
        const QList<SourceClips::Span> spans{{QStringLiteral("B.mov"), 0, 300}, {QStringLiteral("A.mov"), 300, 900}};
        QCOMPARE(SourceClips::mapLine(spans),
                 QStringLiteral("📋 Source clip map: B.mov: 0.0s–300.0s, A.mov: 300.0s–900.0s"));
        // The times are rounded to whole seconds, halves upwards, before they are printed with one
        // decimal: 0.4 gives 0.0 and 612.5 gives 613.0.
        QCOMPARE(SourceClips::mapLine({{QStringLiteral("x.wav"), 0.4, 612.5}}),
                 QStringLiteral("📋 Source clip map: x.wav: 0.0s–613.0s"));

        // A segment belongs to the span that holds its start, with the span's start included and
        // its end excluded. 299.9 is in B although the segment runs on into A, and exactly 300.0
        // is in A. A start at 900.0 or at -1 lies in no span and comes out as "source".
        MiningResults input = story({segment(0, 299.9, 320, QStringLiteral("a")), segment(1, 300.0, 301, QStringLiteral("b")),
                                     segment(2, 900.0, 905, QStringLiteral("c")), segment(3, -1, 2, QStringLiteral("d")),
                                     segment(4, 0, 2, QStringLiteral("e"))});
        // Acts, subtitles and the estimate have nothing to do with clips. They are filled in to
        // show that assign changes the clip names and carries the rest of the story through.
        input.structure.acts = {Act{QStringLiteral("One"), {0, 1}}};
        input.subtitles = {Subtitle{0, 1, QStringLiteral("s")}};
        input.estimatedDuration = 77;
        const MiningResults out = SourceClips::assign(input, spans);
        QStringList clips;
        for (const StorySegment& s : out.segments)
            clips.append(s.sourceClip);
        QCOMPARE(clips, (QStringList{"B.mov", "A.mov", "source", "source", "B.mov"}));
        // Index and transcript are checked on a segment whose clip name did change, so the rest of
        // it must have survived that change.
        QCOMPARE(out.segments.at(1).index, 1);
        QCOMPARE(out.segments.at(1).transcript, QStringLiteral("b"));
        QCOMPARE(out.structure.acts.at(0).segments, (QList<qint64>{0, 1}));
        QCOMPARE(out.subtitles.size(), 1);
        QCOMPARE(out.estimatedDuration, 77.0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a source file;
// without it the class's generated meta-object code would be missing at link time.
ORELO_TEST_MAIN(TestStoryExports)
#include "tst_storyexports.moc"
