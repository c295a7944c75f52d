// The subtitles of a story: the cards of each segment by the one card rule the Resolve build
// uses too, laid on the story timeline, and their SRT text. The rest of the export folder is in
// StoryExports.cpp.
#include "StoryExports.h"

#include "platform/Numbers.h"
#include "platform/WholeFile.h"
#include "resolve/SrtText.h"
#include "resolve/StoryCaptions.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace StoryExports {

namespace {

// A segment's length on the story timeline. A reversed or unreadable segment takes no room: it
// cannot be cut as a clip either, and it must not pull later cards backwards.
double storyLength(const StorySegment& segment)
{
    const double d = segment.endTime - segment.startTime;
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

// Whole milliseconds, to the nearest; below zero and not finite give 0.
std::int64_t srtMillis(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return Numbers::roundToInt64(seconds * 1000.0);
}

void eachCard(const MiningResults& story, const QList<WordSegment>& wordSegments,
              const std::function<void(const Card&)>& sink)
{
    // The first word timing of each segment index, looked up once per segment.
    QHash<qint64, const WordSegment*> timings;
    timings.reserve(wordSegments.size());
    for (const WordSegment& w : wordSegments) {
        if (!timings.contains(w.segmentIndex))
            timings.insert(w.segmentIndex, &w);
    }
    // The cards of the Resolve build's subtitles, laid end to end from 0.
    double offset = 0;
    for (const StorySegment& segment : story.segments) {
        const double duration = storyLength(segment);
        const WordSegment* timing = timings.value(segment.index, nullptr);
        const QList<StoryCaptions::Card> cards = StoryCaptions::segmentCards(
            StoryCaptions::displayWords(segment), timing ? timing->words : QList<WordTimestamp>(), duration);
        for (const StoryCaptions::Card& card : cards)
            sink(Card{offset + card.start, offset + card.end, card.text});
        offset += duration;
    }
}

// Appends one card as a cue, unless it lasts no whole millisecond or has nothing to show
// (readers drop or reject such a cue).
void appendCard(Utf8Out& out, qsizetype& number, const Card& card)
{
    const std::int64_t start = srtMillis(card.start);
    const std::int64_t end = srtMillis(card.end);
    if (end <= start)
        return;
    const QString text = SrtText::cueText(card.text);
    if (text.isEmpty())
        return;
    SrtText::appendCue(out, number++, start, end, text);
}

} // namespace

QString srtTime(double seconds)
{
    return SrtText::time(srtMillis(seconds));
}

QList<Card> subtitleCards(const MiningResults& story, const QList<WordSegment>& wordSegments)
{
    QList<Card> cards;
    cards.reserve(2 * story.segments.size());
    eachCard(story, wordSegments, [&cards](const Card& card) { cards.append(card); });
    return cards;
}

QString srtText(const QList<Card>& cards)
{
    return QString::fromUtf8(srtUtf8(cards));
}

QByteArray srtUtf8(const QList<Card>& cards)
{
    QByteArray bytes;
    bytes.reserve(80 * cards.size());
    Utf8Out out(bytes);
    qsizetype number = 1;
    for (const Card& card : cards)
        appendCard(out, number, card);
    return bytes;
}

SrtWrite writeSrt(const QString& path, const MiningResults& story, const QList<WordSegment>& wordSegments)
{
    SrtWrite result;
    const Failable<> written = WholeFile::write(path, [&](QIODevice& file) {
        QByteArray buffer;
        Utf8Out out(buffer, &file);
        qsizetype number = 1;
        eachCard(story, wordSegments, [&](const Card& card) { appendCard(out.next(), number, card); });
        result.cues = number - 1;
        // A story with no card leaves the file as it was.
        return result.cues > 0 && out.flush();
    });
    if (!written && result.cues > 0) {
        result.error = written.reason();
        result.cues = 0;
    }
    return result;
}

} // namespace StoryExports
