#include "StoryCaptions.h"

#include "SrtText.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace StoryCaptions {

namespace {

// Times are sums of binary fractions; keep "exactly 0.3 s" from reading as 0.30000000000000004.
constexpr double kEps = 1e-9;

bool endsWithPause(const QString& word)
{
    static const QString pauses = QStringLiteral(".!?,;:");
    return !word.isEmpty() && pauses.contains(word.back());
}

QString joined(const QStringList& words, qsizetype from, qsizetype to)
{
    return words.mid(from, std::max<qsizetype>(0, to - from)).join(u' ');
}

// Without word timings: cards of about 3.5 s (at least 2 s), of at least three words each, closed
// early at a word ending a sentence. When the words need more cards than that, the segment is
// shared evenly among all of them, so none is pushed past its end.
QList<Card> untimedCards(const QStringList& display, double d)
{
    const qsizetype count = display.size();
    std::int64_t n = std::max<std::int64_t>(1, std::int64_t(std::nearbyint(d / 3.5)));
    double length = d / double(n);
    if (length < 2.0) {
        length = 2.5;
        n = std::max<std::int64_t>(1, Numbers::toInt64(d / 2.5));
    }
    const qsizetype perCard = qsizetype(std::max<std::int64_t>(3, count / n));
    QList<std::pair<qsizetype, qsizetype>> chunks; // first and last word of each card
    for (qsizetype i = 0; i < count;) {
        qsizetype last = std::min<qsizetype>(i + perCard, count) - 1;
        for (qsizetype q = last; q > i; --q) {
            if (endsWithPause(display[q])) {
                last = q;
                break;
            }
        }
        chunks.append({i, last});
        i = last + 1;
    }
    const double slot = chunks.isEmpty() ? length : std::min(length, d / double(chunks.size()));
    QList<Card> cards;
    for (qsizetype m = 0; m < chunks.size(); ++m) {
        const auto [first, last] = chunks[m];
        const double start = double(m) * slot;
        const double end = m == chunks.size() - 1 ? d : std::min(double(m + 1) * slot, d);
        cards.append(Card{start, end, joined(display, first, last + 1)});
    }
    return cards;
}

// Cards of at most seven display words, closed at a pause in the speech or a word ending a
// sentence, timed by the spoken words (segment-relative, up to a second past the segment's end).
QList<Card> timedCards(const QStringList& display, const QList<WordTimestamp>& words, double d)
{
    QList<WordTimestamp> spoken;
    for (const WordTimestamp& w : words) {
        if (w.end <= d + 1.0)
            spoken.append(w);
    }
    // Words that all end after the segment are another stretch's timings: split evenly instead.
    if (spoken.isEmpty())
        return untimedCards(display, d);
    const qsizetype count = display.size();
    const double ratio = std::max(1.0, double(count) / double(std::max<qsizetype>(1, spoken.size())));
    QList<Card> cards;
    double pointer = 0;
    QStringList open;
    double openStart = 0;
    double openEnd = 0;
    bool opened = false;
    for (qsizetype i = 0; i < spoken.size(); ++i) {
        const double wStart = spoken[i].start;
        const double wEnd = spoken[i].end;
        if (!opened) {
            openStart = wStart;
            opened = true;
        }
        openEnd = std::min(wEnd, d);
        const double next = std::min(double(count), pointer + ratio);
        const qsizetype from = qsizetype(pointer);
        const qsizetype to = std::min(qsizetype(next), count);
        if (from < to)
            open += display.mid(from, to - from);
        pointer = next;
        const bool last = i == spoken.size() - 1;
        const double gap = last ? 999.0 : spoken[i + 1].start - wEnd;
        const qsizetype n = open.size();
        if (n >= 1 && (n >= 7 || (n >= 4 && gap > 0.3 + kEps) || (n >= 3 && endsWithPause(open.back())) || last)) {
            cards.append(Card{openStart, std::min(openEnd, d), open.join(u' ')});
            open.clear();
            opened = false;
        }
    }
    if (qsizetype(pointer) < count)
        cards.append(Card{cards.isEmpty() ? 0.0 : cards.back().end, d, joined(display, qsizetype(pointer), count)});
    return cards;
}

// Keeps the cards forward inside [0, d]. A card shorter than the shortest takes the silence
// after it (then before it) to reach that length; one with no room for it gives its words to the
// card before it (the next one for the first), so no word is lost with its card.
void settle(QList<Card>& cards, double d)
{
    double previousEnd = 0;
    for (Card& card : cards) {
        card.start = std::clamp(std::isfinite(card.start) ? card.start : previousEnd, previousEnd, std::max(previousEnd, d));
        card.end = std::clamp(std::isfinite(card.end) ? card.end : d, card.start, std::max(card.start, d));
        previousEnd = card.end;
    }
    const auto isShort = [](const Card& card) { return card.end - card.start < kShortestCard - kEps; };
    for (qsizetype i = 0; i < cards.size(); ++i) {
        Card& card = cards[i];
        if (!isShort(card))
            continue;
        const double after = i + 1 < cards.size() ? cards[i + 1].start : d;
        const double before = i > 0 ? cards[i - 1].end : 0.0;
        card.end = std::max(card.end, std::min(after, card.start + kShortestCard));
        if (isShort(card))
            card.start = std::max(before, std::min(card.start, card.end - kShortestCard));
    }
    for (qsizetype i = 0; i < cards.size() && cards.size() > 1;) {
        if (!isShort(cards[i])) {
            ++i;
            continue;
        }
        if (i > 0) {
            cards[i - 1].end = cards[i].end;
            cards[i - 1].text += u' ' + cards[i].text;
        } else {
            cards[1].start = cards[0].start;
            cards[1].text = cards[0].text + u' ' + cards[1].text;
        }
        cards.removeAt(i);
        i = std::max<qsizetype>(0, i - 1);
    }
}

QString seconds2(double value)
{
    return Numbers::fixed(value, 2);
}

} // namespace

QStringList displayWords(const StorySegment& segment)
{
    const QString& text = segment.translation.trimmed().isEmpty() ? segment.transcript : segment.translation;
    return text.simplified().split(u' ', Qt::SkipEmptyParts);
}

QList<Card> segmentCards(const QStringList& display, const QList<WordTimestamp>& words, double length)
{
    const double d = std::isfinite(length) ? length : 0.0;
    if (display.isEmpty() || d <= 0)
        return {};
    QList<Card> cards = words.isEmpty() ? untimedCards(display, d) : timedCards(display, words, d);
    settle(cards, d);
    return cards;
}

Result build(const StoryFrames::Plan& plan, const QList<StorySegment>& segments, const Words& words)
{
    Result result;
    QString lastChapter;
    qsizetype chapterCount = 0;
    for (qsizetype j = 0; j < plan.clips.size(); ++j) {
        const StoryFrames::Clip& clip = plan.clips[j];
        const StorySegment& segment = segments[clip.segment];
        const double d = clip.length;
        const QString chapter = segment.chapter.value_or(QString());
        const QString& translation = segment.translation;
        if (!chapter.isEmpty() && chapter != lastChapter) {
            result.chapters.append(Marker{clip.recordIn, std::max<std::int64_t>(1, clip.frames()), chapter,
                                          Text::prefixGraphemes(translation, 50), chapterCount, clip.segment});
            ++chapterCount;
            lastChapter = chapter;
        }

        // Offsets inside the clip become frames through the one rule, so a card lands where its
        // words play wherever the clip landed.
        const auto entry = [&](double a, double b, const QString& text) {
            result.captions.append(Entry{StoryFrames::frameInClip(plan, clip, a), StoryFrames::frameInClip(plan, clip, b),
                                         text, clip.segment});
        };
        const double running = clip.storyStart;
        const QStringList display = displayWords(segment);
        if (display.isEmpty()) {
            result.notes.append(QStringLiteral("Seg ") + QString::number(j) + QStringLiteral(": no translation, no card for ")
                                + seconds2(d) + u's');
            continue;
        }

        const QList<WordTimestamp> timing = words.value(segment.index);
        double emitted = 0;
        double cursor = 0;
        for (const Card& card : segmentCards(display, timing, d)) {
            // The silences between cards count as shown, so a segment's cards and gaps add up to its clip.
            if (card.start - cursor > 0.04 + kEps)
                emitted += card.start - cursor;
            entry(card.start, card.end, card.text);
            emitted += card.end - card.start;
            cursor = card.end;
        }
        if (d - cursor > 0.04 + kEps)
            emitted += d - cursor;
        result.notes.append(QStringLiteral("Seg ") + QString::number(j) + QStringLiteral(": dur=") + seconds2(d)
                            + QStringLiteral("s, emitted=") + seconds2(emitted) + QStringLiteral("s, words=")
                            + QString::number(timing.size()) + QStringLiteral(", running=") + seconds2(running + d)
                            + u's');
    }
    return result;
}

} // namespace StoryCaptions
