// The subtitles of a story: the cards of each segment by the one card rule the Resolve build
// uses too, on the frames where the edit lists put its clip, and their SRT text. The rest of the
// export folder is in StoryExports.cpp.
#include "StoryExports.h"

#include "platform/Numbers.h"
#include "platform/WholeFile.h"
#include "resolve/SrtText.h"
#include "resolve/StoryCaptions.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace StoryExports {

namespace {

// Whole milliseconds, to the nearest; below zero and not finite give 0.
std::int64_t srtMillis(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return Numbers::roundToInt64(seconds * 1000.0);
}

void eachCard(const StoryFrames::Plan& plan, const MiningResults& story, const QList<WordSegment>& wordSegments,
              const std::function<void(const Card&)>& sink)
{
    // The first word timing of each segment index, as the build takes it.
    StoryCaptions::Words words;
    words.reserve(wordSegments.size());
    for (const WordSegment& w : wordSegments) {
        if (!words.contains(w.segmentIndex))
            words.insert(w.segmentIndex, w.words);
    }
    // The build's own caption cards, on the frames its clips and every edit list's take: a card
    // starts and ends on frames of its clip, wherever the clips before it were cut short, and no
    // rounding adds up along the story. Each frame is a whole millisecond as SRT writes it.
    const StoryCaptions::Result placed = StoryCaptions::build(plan, story.segments, words);
    for (const StoryCaptions::Entry& card : placed.captions)
        sink(Card{double(StoryFrames::millisOfFrame(plan.rate, card.in)) / 1000.0,
                  double(StoryFrames::millisOfFrame(plan.rate, card.out)) / 1000.0, card.text, card.segment});
}

// A card's times and text as its cue holds them; nothing for a card that lasts no whole
// millisecond or has nothing to show (readers drop or reject such a cue).
struct CueParts {
    std::int64_t start = 0;
    std::int64_t end = 0;
    QString text;
};

std::optional<CueParts> cueParts(const Card& card)
{
    const std::int64_t start = srtMillis(card.start);
    const std::int64_t end = srtMillis(card.end);
    if (end <= start)
        return std::nullopt;
    QString text = SrtText::cueText(card.text);
    if (text.isEmpty())
        return std::nullopt;
    return CueParts{start, end, std::move(text)};
}

void appendCard(Utf8Out& out, qsizetype& number, const Card& card)
{
    if (const std::optional<CueParts> cue = cueParts(card))
        SrtText::appendCue(out, number++, cue->start, cue->end, cue->text);
}

} // namespace

std::optional<QString> srtCue(const Card& card)
{
    const std::optional<CueParts> cue = cueParts(card);
    if (!cue)
        return std::nullopt;
    QByteArray bytes;
    Utf8Out out(bytes);
    SrtText::appendCueBody(out, cue->start, cue->end, cue->text);
    return QString::fromUtf8(bytes);
}

QList<Card> subtitleCards(const StoryFrames::Plan& plan, const MiningResults& story,
                         const QList<WordSegment>& wordSegments)
{
    QList<Card> cards;
    cards.reserve(2 * story.segments.size());
    eachCard(plan, story, wordSegments, [&cards](const Card& card) { cards.append(card); });
    return cards;
}

SrtWrite writeSrt(const QString& path, const StoryFrames::Plan& plan, const MiningResults& story,
                  const QList<WordSegment>& wordSegments)
{
    SrtWrite result;
    const Failable<> written = WholeFile::write(path, [&](QIODevice& file) {
        QByteArray buffer;
        Utf8Out out(buffer, &file);
        qsizetype number = 1;
        eachCard(plan, story, wordSegments, [&](const Card& card) { appendCard(out.next(), number, card); });
        result.cues = number - 1;
        // A story with no card leaves the file as it was.
        return result.cues > 0 && out.flush();
    });
    if (!written && result.cues > 0)
        result.error = written.reason();
    return result;
}

} // namespace StoryExports
