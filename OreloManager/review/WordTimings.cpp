/*
 * Copies a run's word timings into a cache by segment index, and works out which words a caption
 * strip shows at a given time. The window calculation needs only a segment's word list, so it
 * keeps no state between calls.
 */
#include "WordTimings.h"

#include "pipeline/WordTiming.h"

#include <algorithm>
#include <cmath>

namespace WordTimings {

bool load(const QByteArray& content, const QList<StorySegment>& story, WordTimingCache& cache)
{
    // The build reads the same file through the same reader, so both see the same words.
    const std::optional<QList<WordSegment>> entries = WordTiming::read(content, story);
    if (!entries)
        return false;
    for (const WordSegment& entry : *entries) {
        QList<WordTimestampData> list;
        for (const WordTimestamp& word : entry.words) {
            WordTimestampData record;
            record.word = word.word;
            record.start = word.start;
            record.end = word.end;
            list.append(record);
        }
        cache.insert(entry.segmentIndex, list);
    }
    return true;
}

} // namespace WordTimings

CaptionWindow CaptionWindow::at(const QList<WordTimestampData>& words, double time)
{
    CaptionWindow window;
    // Searching from the back finds the last word already started, which stays active through a
    // pause after it.
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        if (words[i].start <= time) {
            window.activeIndex = i;
            break;
        }
    }
    const qsizetype n = words.size();
    const qsizetype a = window.activeIndex.value_or(0);
    window.start = std::max<qsizetype>(0, a - 3);
    window.end = std::min(n, window.start + width);
    // Pulls the start back so the window stays full near the end: with 10 words and a = 8, [5, 10)
    // becomes [3, 10).
    window.start = std::max<qsizetype>(0, window.end - width);

    // The 0.01 floor prevents division by zero when the last word ends at 0.
    const double total = std::max(words.isEmpty() ? 1.0 : words.last().end, 0.01);
    const double progress = time / total;
    // A NaN time or total leaves the bar empty.
    window.progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return window;
}
