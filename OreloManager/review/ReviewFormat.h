#pragma once

#include <QString>

// The texts the review page writes for times, durations and counts. Every time is cut to whole
// seconds toward zero; minutes keep counting past 59 (there is no hour field).
namespace ReviewFormat {

// "62:05" for 3725 s, "0:59" for 59.99 s, "-1:-5" for -65 s (the remainder keeps its sign).
// Times with no whole-second value (NaN, infinities, beyond 64 bits) read "--:--".
[[nodiscard]] QString minutesText(double seconds);
// "3725s", "12s", "0s" for -0.5 s, "-3s" for -3.2 s; "--s" without a whole-second value.
[[nodiscard]] QString secondsText(double seconds);
// "12 gems  4:05".
[[nodiscard]] QString headerFigures(qsizetype count, double totalSeconds);
// "1 match", "0 matches", "12 matches".
[[nodiscard]] QString matchCount(qsizetype lines);
// "index 3, 12.5-20.0s".
[[nodiscard]] QString deleteDetail(qsizetype position, double startTime, double endTime);
// "moved from 0 to 2".
[[nodiscard]] QString reorderDetail(qsizetype from, qsizetype to);

} // namespace ReviewFormat
