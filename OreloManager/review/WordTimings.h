#pragma once

#include "models/MiningModels.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One timed word of a story segment, in seconds from the segment's own start.
struct WordTimestampData {
    QUuid id = QUuid::createUuid(); // fresh for every record, so records loaded twice differ
    QString word;
    double start = 0;
    double end = 0;
};

// The word timings of a run, keyed by the story segment's index.
using WordTimingCache = QHash<qint64, QList<WordTimestampData>>;

namespace WordTimings {

// Reads a mine's word-timing file's content into `cache`, the entries made for a segment of
// `story` only. Content that is not an array of objects changes nothing and answers false.
// Elements without a whole "segmentIndex" or with "words" that is not an array of objects are
// skipped; a word lacking text "word" or numeric "start"/"end" is dropped; a later element of the
// same index replaces an earlier one; other keys stay.
bool load(const QByteArray& content, const QList<StorySegment>& story, WordTimingCache& cache);

} // namespace WordTimings

// The caption strip's window onto a segment's words at one moment.
struct CaptionWindow {
    std::optional<qsizetype> activeIndex; // largest index whose start <= time
    qsizetype start = 0;                  // visible words: [start, end)
    qsizetype end = 0;
    double progress = 0; // 0…1 of the last word's end

    // Position of the active word within the window, if any.
    [[nodiscard]] std::optional<qsizetype> activePosition() const
    {
        if (!activeIndex)
            return std::nullopt;
        return *activeIndex - start;
    }

    [[nodiscard]] static CaptionWindow at(const QList<WordTimestampData>& words, double time);
    static constexpr qsizetype width = 7;
};
