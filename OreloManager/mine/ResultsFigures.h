#pragma once

#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QMap>
#include <QPointF>
#include <QString>

#include <optional>

// The figures and texts of the results page, worked out without a window.
namespace ResultsFigures {

// Whole minutes, ":", two-digit seconds; the seconds are truncated toward zero and minutes never
// carry into hours (3725 -> "62:05"). A non-finite or huge value gives a defined text.
[[nodiscard]] QString fmtDur(double seconds);

// "12 story moments  3:05": the story as it is cut, whatever length the answer estimated.
[[nodiscard]] QString countLine(const MiningResults& results);

// The time-saved card: 8 hours of manual logging per hour of source.
struct TimeSaved {
    bool shows = false;  // more than 36 s of source
    QString headline;    // "~5 minutes", "~24 hours"
    // What the headline was worked out from: "2.8 min source × 8 hrs/hr industry avg" below an
    // hour, "1.25 hrs source × 8 hrs/hr industry avg" from an hour on.
    QString sourceLine;
};
[[nodiscard]] double sourceSeconds(const QMap<QString, ProbeResult>& probeResults);
[[nodiscard]] TimeSaved timeSaved(double sourceSeconds);

// The subtitle cards an SRT holds: its cues with text to show, not the blank cues that fill the
// gaps between cards. 0 for a file that cannot be read.
[[nodiscard]] qsizetype subtitleCards(const QString& srtPath);
[[nodiscard]] qsizetype subtitleCardsIn(const QString& srtText);

// Running time of an act: the lengths of the segments at the act's positions; positions outside
// the list add nothing, a repeated one adds again.
[[nodiscard]] double actDuration(const Act& act, const QList<StorySegment>& segments);
// A bar's width on a row of `rowWidth` points: its share of the story's running time (never
// dividing by less than 1 s), at least 30.
[[nodiscard]] double actBarWidth(double actDuration, double storyDuration, double rowWidth);

// At most 30 ticks; beyond that "+" and the rest.
[[nodiscard]] int tickCount(qsizetype segmentCount);
[[nodiscard]] QString tickOverflowText(qsizetype segmentCount);

// Where glow i of the ring sits (the gem sits 1.2 times as far): 55 pt out at 30° × i when shown,
// at the centre otherwise.
[[nodiscard]] QPointF ringDisplacement(int index, bool shown);

} // namespace ResultsFigures
