#pragma once

#include <QString>
#include <QStringList>

// The audit page's figures, verdicts and texts, worked out without a window.
namespace AuditFigures {

// How a value reads against its two thresholds (each inclusive); NaN fails both.
enum class Verdict { good, fair, poor };

[[nodiscard]] Verdict coverageVerdict(double coveragePercent);   // good from 80, fair from 50
[[nodiscard]] Verdict confidenceVerdict(double confidenceScore); // good from 80, fair from 60
// The line under the confidence bar, chosen by the score alone.
[[nodiscard]] QString confidenceMessage(double confidenceScore);

[[nodiscard]] QString coverageText(double coveragePercent); // "67.5%"
[[nodiscard]] QString unusedText(double coveragePercent);   // 100 - coverage: "32.5%"
[[nodiscard]] QString usedClipsText(qsizetype count);       // "1 clips"
[[nodiscard]] QString scoreText(double confidenceScore);    // "72/100"
[[nodiscard]] QString goldCountText(qsizetype count);       // "3 moments"
[[nodiscard]] QString addButtonText(qsizetype count);       // "Add 2 moments to timeline"

// Whole minutes, ":", "%02d" seconds, both cut toward zero (3725 -> "62:05", -65 -> "-1:-5").
[[nodiscard]] QString formatTime(double seconds);
// "[1:05 → 1:32]"
[[nodiscard]] QString rangeText(double start, double end);
// The whole seconds of end - start, then "s" ("32s", "-3s").
[[nodiscard]] QString lengthText(double start, double end);

// A bar part's width: `width` × percent / 100, kept between 0 and the bar's own width (a part
// narrower than nothing, or not a number, is zero wide; an answer of 1e30 % must not ask the
// renderer for a shape of 1e30 points).
[[nodiscard]] double barWidth(double width, double percent);

// Stars drawn for a weight: one per unit, none below 1, and no more than can ever be seen in
// their slot's row of the window (a weight from the answer must not stall the page).
[[nodiscard]] int starCount(qint64 emotionalWeight);
inline constexpr int maxStars = 100;

// The view state's selection: `ids` with `id` added when absent, removed when present.
[[nodiscard]] QStringList toggled(QStringList ids, const QString& id);

} // namespace AuditFigures
