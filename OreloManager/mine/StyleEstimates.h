#pragma once

#include "models/StyleModels.h"

#include <QString>

#include <cstdint>
#include <optional>

// What the style page and its controls work out from the style values: the estimate line, the
// slider's percentage and drag position, and the rule that ties the chosen preset to the sliders.
namespace StyleEstimates {

// One segment lasts 10 s at pace 1 and 60 s at pace 0; the count is truncated and never below 3.
// A non-finite result gives 3.
[[nodiscard]] std::int64_t estimatedSegments(double pace, double targetMinutes);

// "~5 min · ~8 segments".
[[nodiscard]] QString estimatedOutput(double pace, double targetMinutes);

// printf's "%.0f%%" of value × 100, independent of the locale ("30%", "5%", "100%").
[[nodiscard]] QString percentText(double value);

// The value a press or drag at x on a track of the given width writes: x ÷ width, clamped to
// 0…1. A track without width writes 0.
[[nodiscard]] double sliderValueAt(double x, double width);

// The preset id after a slider wrote `stored`: cleared when the preset it names has other
// values, kept when it has the same ones or names no preset. Never selects one.
[[nodiscard]] std::optional<QString> presetAfterSliderWrite(const std::optional<QString>& presetId,
                                                            const StyleSliders& stored);

// The hand-made style of the style guide: the chosen preset (none for a style of one's own) and
// the six values.
struct StyleChoice {
    std::optional<QString> presetId;
    StyleSliders sliders;
};

// A tap on a preset's cell: the chosen preset is let go (its values stay); any other becomes the
// chosen one and sets all six values (an unknown id leaves them as they are).
[[nodiscard]] StyleChoice afterPresetTap(const StyleChoice& now, const QString& tapped);

// A slider's write: the one value by slider id, then the preset kept only while its values
// still match (presetAfterSliderWrite). An unknown slider id changes no value.
[[nodiscard]] StyleChoice afterSliderWrite(const StyleChoice& now, const QString& sliderId, double value);

} // namespace StyleEstimates
