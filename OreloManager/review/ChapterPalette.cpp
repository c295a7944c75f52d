/*
 * Numbers the distinct named chapters in one pass over the story, then answers each card's gem
 * from that table, so a reordered story needs a new table.
 */
#include "ChapterPalette.h"

namespace ChapterPalette {

QHash<QString, int> gemIndices(const QList<StorySegment>& segments)
{
    QHash<QString, int> table;
    int next = 0;
    for (const StorySegment& segment : segments) {
        if (!segment.chapter || segment.chapter->isEmpty() || table.contains(*segment.chapter))
            continue;
        table.insert(*segment.chapter, next % gemCount);
        // Skipped segments do not advance the count: A, A, none, B gives A 0 and B 1.
        ++next;
    }
    return table;
}

int gemFor(const QHash<QString, int>& table, const std::optional<QString>& chapter)
{
    return table.value(chapter.value_or(QString()), -1);
}

} // namespace ChapterPalette
