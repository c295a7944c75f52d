#pragma once

#include "StoryFrames.h"

#include "models/MiningModels.h"
#include "models/PipelineTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The subtitles of a story on a sequence: its chapter markers and caption cards, each on
// the frames where the story's frame rule put its segment. Worked out here once; the build
// script only places what it is given.
namespace StoryCaptions {

struct Entry {
    std::int64_t in = 0;  // sequence frames
    std::int64_t out = 0; // exclusive
    QString text;
    qsizetype segment = 0; // story position of the clip it belongs to
};

struct Marker {
    std::int64_t frame = 0;
    std::int64_t duration = 1;
    QString name;
    QString note;
    qsizetype colour = 0; // chapter count, for the palette
    qsizetype segment = 0; // story position of the clip it marks
};

struct Result {
    QList<Marker> chapters;  // one on the first frame of each clip that starts a new chapter
    QList<Entry> captions;   // the caption cards, in order, for the caption markers and the SRT
    QStringList notes;       // the per-segment log lines
};

// Word timings by the segment's own index.
using Words = QHash<qint64, QList<WordTimestamp>>;

// One subtitle card of a segment, in seconds from the segment's start.
struct Card {
    double start = 0;
    double end = 0;
    QString text;
};

// The shortest card, so every card keeps at least one frame on any sequence and the same cards come
// out wherever they are laid.
inline constexpr double kShortestCard = 0.25;

// The words a segment shows: its translation, else its transcript, cut at white space.
[[nodiscard]] QStringList displayWords(const StorySegment& segment);

// The cards of a segment `length` seconds long, the one card rule of every subtitle file: timed
// by the spoken words where there are any (cards of at most seven words, closed at a pause or a
// word ending a sentence), else split evenly into cards of about 3.5 s. Every display word is in
// exactly one card, in order; cards run forward inside [0, length] without overlap, and each lasts
// at least kShortestCard (the whole segment, where that is shorter). A segment without length or
// words has none.
[[nodiscard]] QList<Card> segmentCards(const QStringList& display, const QList<WordTimestamp>& words, double length);

// `segments` are the story as `plan` placed it.
[[nodiscard]] Result build(const StoryFrames::Plan& plan, const QList<StorySegment>& segments, const Words& words);

} // namespace StoryCaptions
