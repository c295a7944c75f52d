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

struct TimedCard {
    double start = 0;
    double end = 0;
    QString text;
};

// Cards of at most seven display words, closed at a pause in the speech or a word ending a
// sentence, timed by the spoken words (segment-relative, up to a second past the clip's end).
QList<TimedCard> timedCards(const QStringList& display, const QList<WordTimestamp>& words, double d)
{
    QList<WordTimestamp> spoken;
    for (const WordTimestamp& w : words) {
        if (w.end <= d + 1.0)
            spoken.append(w);
    }
    if (spoken.isEmpty())
        spoken = words;
    const qsizetype count = display.size();
    const double ratio = std::max(1.0, double(count) / double(std::max<qsizetype>(1, spoken.size())));
    QList<TimedCard> cards;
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
            cards.append(TimedCard{openStart, std::min(openEnd, d), open.join(u' ')});
            open.clear();
            opened = false;
        }
    }
    if (qsizetype(pointer) < count)
        cards.append(TimedCard{cards.isEmpty() ? 0.0 : cards.back().end, d, joined(display, qsizetype(pointer), count)});
    return cards;
}

QString seconds2(double value)
{
    return Numbers::fixed(value, 2);
}

} // namespace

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
                                          Text::prefixGraphemes(translation, 50), chapterCount});
            ++chapterCount;
            lastChapter = chapter;
        }

        // Offsets inside the clip become frames through the one rule, so a card lands where its
        // words play wherever the clip landed.
        const auto entry = [&](double a, double b, const QString& text) {
            const Entry made{StoryFrames::frameInClip(plan, clip, a), StoryFrames::frameInClip(plan, clip, b), text};
            result.entries.append(made);
            if (!text.isEmpty())
                result.captions.append(made);
        };
        const double running = clip.storyStart;
        if (translation.trimmed().isEmpty()) {
            entry(0, d, QString());
            result.notes.append(QStringLiteral("Seg ") + QString::number(j) + QStringLiteral(": no translation, blank spacer ")
                                + seconds2(d) + u's');
            continue;
        }

        const QStringList display = translation.simplified().split(u' ', Qt::SkipEmptyParts);
        const QList<WordTimestamp> timing = words.value(segment.index);
        double emitted = 0;
        double cursor = 0;
        if (!timing.isEmpty()) {
            for (const TimedCard& card : timedCards(display, timing, d)) {
                if (card.start - cursor > 0.04 + kEps) {
                    entry(cursor, card.start, QString());
                    emitted += card.start - cursor;
                    cursor = card.start;
                }
                if (card.end - card.start > 0.04 + kEps) {
                    entry(card.start, card.end, card.text);
                    emitted += card.end - card.start;
                    cursor = card.end;
                }
            }
        } else {
            // Without word timings: cards of about 3.5 s, closed early at a word ending a sentence.
            const qsizetype count = display.size();
            std::int64_t n = std::max<std::int64_t>(1, std::int64_t(std::nearbyint(d / 3.5)));
            double length = d / double(n);
            std::int64_t perCard = std::max<std::int64_t>(3, count / n);
            if (length < 2.0) {
                length = 2.5;
                n = std::max<std::int64_t>(1, Numbers::toInt64(d / 2.5));
                perCard = std::max<std::int64_t>(3, count / n);
            }
            qsizetype i = 0;
            std::int64_t m = 0;
            while (i < count) {
                qsizetype last = std::min<qsizetype>(i + perCard, count) - 1;
                for (qsizetype q = last; q > i; --q) {
                    if (endsWithPause(display[q])) {
                        last = q;
                        break;
                    }
                }
                const double cardStart = double(m) * length;
                const double cardEnd = last == count - 1 ? d : std::min(double(m + 1) * length, d);
                if (cardEnd - cardStart >= 0.5 - kEps) {
                    entry(cardStart, cardEnd, joined(display, i, last + 1));
                    emitted += cardEnd - cardStart;
                    cursor = cardEnd;
                }
                i = last + 1;
                ++m;
            }
        }
        if (d - cursor > 0.04 + kEps) {
            entry(cursor, d, QString());
            emitted += d - cursor;
        }
        result.notes.append(QStringLiteral("Seg ") + QString::number(j) + QStringLiteral(": dur=") + seconds2(d)
                            + QStringLiteral("s, emitted=") + seconds2(emitted) + QStringLiteral("s, words=")
                            + QString::number(timing.size()) + QStringLiteral(", running=") + seconds2(running + d)
                            + u's');
    }
    return result;
}

QString srtText(const StoryFrames::Plan& plan, const QList<Entry>& entries)
{
    QString out;
    out.reserve(64 * entries.size());
    std::int64_t number = 0;
    for (const Entry& entry : entries) {
        const std::int64_t first = StoryFrames::millisOfFrame(plan.rate, entry.in);
        const std::int64_t last = StoryFrames::millisOfFrame(plan.rate, entry.out);
        if (last <= first)
            continue;
        const QString text = SrtText::cueText(entry.text);
        SrtText::appendCue(out, ++number, first, last, text.isEmpty() ? QStringLiteral(" ") : text);
    }
    // The file ends with the last cue's text line, without a blank line after it.
    if (out.endsWith(QLatin1String("\n\n")))
        out.chop(1);
    return out;
}

} // namespace StoryCaptions
