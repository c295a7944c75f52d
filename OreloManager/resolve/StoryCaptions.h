#pragma once

#include "StoryFrames.h"

#include "models/MiningModels.h"
#include "models/PipelineTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The subtitles of a Resolve build: its chapter markers, caption cards and SRT entries, each on
// the frames where the story's frame rule put its segment. Worked out here once; the build
// script only places what it is given.
namespace StoryCaptions {

struct Entry {
    std::int64_t in = 0;  // sequence frames
    std::int64_t out = 0; // exclusive
    QString text;         // empty: a blank spacer
};

struct Marker {
    std::int64_t frame = 0;
    std::int64_t duration = 1;
    QString name;
    QString note;
    qsizetype colour = 0; // chapter count, for the palette
};

struct Result {
    QList<Marker> chapters;  // one on the first frame of each clip that starts a new chapter
    QList<Entry> entries;    // caption cards and blank spacers, in order, for the SRT
    QList<Entry> captions;   // the caption cards alone, for the caption markers
    QStringList notes;       // the per-segment log lines
};

// Word timings by the segment's own index (the last entry for an index wins).
using Words = QHash<qint64, QList<WordTimestamp>>;

// `segments` are the story as `plan` placed it.
[[nodiscard]] Result build(const StoryFrames::Plan& plan, const QList<StorySegment>& segments, const Words& words);

// The SRT of the entries: each cue's times are the times of its frames; a blank spacer is written
// as one space; a cue with no whole millisecond is left out.
[[nodiscard]] QString srtText(const StoryFrames::Plan& plan, const QList<Entry>& entries);

} // namespace StoryCaptions
