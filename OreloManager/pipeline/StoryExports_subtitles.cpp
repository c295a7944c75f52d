// The subtitles of a story: cards laid on the story timeline from the word pass (or split
// evenly), and their SRT text. The rest of the export folder is in StoryExports.cpp.
#include "StoryExports.h"

#include "platform/Numbers.h"
#include "resolve/SrtText.h"

#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace StoryExports {

namespace {
QStringList displayWords(const StorySegment& segment)
{
    const QString& text = segment.translation.isEmpty() ? segment.transcript : segment.translation;
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A segment's length on the story timeline. A reversed or unreadable segment takes no room: it
// cannot be cut as a clip either, and it must not pull later cards backwards.
double storyLength(const StorySegment& segment)
{
    const double d = segment.endTime - segment.startTime;
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

QString joinWords(const QStringList& words, qsizetype from, qsizetype to)
{
    return words.mid(from, to - from).join(QLatin1Char(' '));
}

// Hands each card on as it is made, so a long story's cards need not all be held at once.
class CardList {
public:
    explicit CardList(std::function<void(const Card&)> sink) : m_sink(std::move(sink)) {}

    // Appends a card, kept on the story timeline's forward course: it never starts before the
    // previous card ends, and one whose end would fall before its start begins at the start of
    // its segment (or the previous card's end) instead.
    void add(double start, double end, double segmentStart, double segmentEnd, const QString& text)
    {
        if (!std::isfinite(start))
            start = segmentStart;
        if (!std::isfinite(end))
            end = segmentEnd;
        start = std::max(start, m_lastEnd);
        if (end < start) {
            start = std::max(segmentStart, m_lastEnd);
            end = std::max(end, start);
        }
        m_sink(Card{start, end, text});
        m_lastEnd = end;
    }

private:
    std::function<void(const Card&)> m_sink;
    double m_lastEnd = 0;
};

void evenSplitCards(CardList& out, const QStringList& words, double offset, double duration)
{
    const qsizetype count = words.size();
    if (count == 0)
        return;
    const std::int64_t wanted = std::max<std::int64_t>(1, Numbers::toInt64(duration / 3.5));
    const std::int64_t perCard = std::max<std::int64_t>(3, static_cast<std::int64_t>(count) / wanted);
    const std::int64_t cards = std::max<std::int64_t>(1, (static_cast<std::int64_t>(count) + perCard - 1) / perCard);
    const double slot = duration / static_cast<double>(cards);
    const double segmentEnd = offset + duration;
    for (std::int64_t c = 0; c < cards; ++c) {
        const qsizetype from = static_cast<qsizetype>(c * perCard);
        const qsizetype to = c == cards - 1 ? count : static_cast<qsizetype>((c + 1) * perCard);
        const double start = offset + static_cast<double>(c) * slot + 0.3;
        const double end = std::min(start + slot - 0.2, segmentEnd);
        out.add(start, end, offset, segmentEnd, joinWords(words, from, to));
    }
}

void wordTimedCards(CardList& out, const QStringList& words, const QList<WordTimestamp>& allWords, double offset,
                    double duration)
{
    QList<WordTimestamp> timed;
    for (const WordTimestamp& w : allWords) {
        if (w.end <= duration + 1.0)
            timed.append(w);
    }
    const qsizetype count = words.size();
    const double segmentEnd = offset + duration;
    double position = 0;
    if (!timed.isEmpty()) {
        const double ratio = std::max(1.0, static_cast<double>(count) / static_cast<double>(timed.size()));
        QStringList card;
        double cardStart = 0;
        double cardEnd = 0;
        for (qsizetype i = 0; i < timed.size(); ++i) {
            const WordTimestamp& w = timed.at(i);
            if (card.isEmpty())
                cardStart = offset + w.start;
            cardEnd = offset + w.end;
            const double next = std::min(static_cast<double>(count), position + ratio);
            const qsizetype from = static_cast<qsizetype>(position);
            const qsizetype to = std::min(static_cast<qsizetype>(next), count);
            if (from < to)
                card += words.mid(from, to - from);
            position = next;
            const bool last = i + 1 == timed.size();
            const double gap = last ? 999.0 : timed.at(i + 1).start - w.end;
            const bool due = card.size() >= 5 || (card.size() >= 3 && gap > 0.3) || last;
            if (due && !card.isEmpty()) {
                out.add(cardStart, std::min(cardEnd, segmentEnd), offset, segmentEnd, card.join(QLatin1Char(' ')));
                card.clear();
            }
        }
    }
    const qsizetype read = static_cast<qsizetype>(position);
    if (read < count) {
        const double start = timed.isEmpty() ? offset : offset + timed.last().end;
        out.add(start, segmentEnd, offset, segmentEnd, joinWords(words, read, count));
    }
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
    CardList out(sink);
    double offset = 0;
    for (const StorySegment& segment : story.segments) {
        const double duration = storyLength(segment);
        const QStringList words = displayWords(segment);
        const WordSegment* timing = timings.value(segment.index, nullptr);
        if (timing && !timing->words.isEmpty())
            wordTimedCards(out, words, timing->words, offset, duration);
        else
            evenSplitCards(out, words, offset, duration);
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    QByteArray buffer;
    Utf8Out out(buffer, &file);
    qsizetype number = 1;
    eachCard(story, wordSegments, [&](const Card& card) { appendCard(out.next(), number, card); });
    result.cues = number - 1;
    if (result.cues == 0) {
        file.cancelWriting();
        return result;
    }
    if (!out.flush() || !file.commit()) {
        result.error = file.errorString();
        file.cancelWriting();
    }
    return result;
}

} // namespace StoryExports
