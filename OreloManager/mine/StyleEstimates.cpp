/*
 * Computes the style page's estimates and the next style choice after a tap or slider move. The
 * choice functions take the current state and return a new one, so the caller must store the
 * result.
 */
#include "StyleEstimates.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace StyleEstimates {

std::int64_t estimatedSegments(double pace, double targetMinutes)
{
    // Pace 0.5 gives 35 s per segment; 5 minutes are then 300 / 35 = 8.57, cut to 8.
    const double secondsPerSegment = 10 + (1 - pace) * 50;
    const double q = targetMinutes * 60 / secondsPerSegment;
    // Pace 1.2 makes the divisor zero; the check keeps infinity out of the integer conversion.
    if (!std::isfinite(q))
        return 3;
    return std::max<std::int64_t>(3, Numbers::toInt64(q));
}

QString estimatedOutput(double pace, double targetMinutes)
{
    return QStringLiteral("~") + QString::number(Numbers::toInt64(targetMinutes)) + QStringLiteral(" min \u00b7 ~")
           + QString::number(estimatedSegments(pace, targetMinutes)) + QStringLiteral(" segments");
}

QString percentText(double value)
{
    return Numbers::fixed(value * 100, 0) + QLatin1Char('%');
}

double sliderValueAt(double x, double width)
{
    // Written as a negation so that a NaN width also gives 0.
    if (!(width > 0) || std::isnan(x))
        return 0;
    return std::min(std::max(x / width, 0.0), 1.0);
}

std::optional<QString> presetAfterSliderWrite(const std::optional<QString>& presetId, const StyleSliders& stored)
{
    if (!presetId)
        return presetId;
    const auto preset = stylePreset(*presetId);
    if (preset && !(preset->sliders == stored))
        return std::nullopt;
    return presetId;
}

StyleChoice afterPresetTap(const StyleChoice& now, const QString& tapped)
{
    if (now.presetId == tapped)
        return {std::nullopt, now.sliders};
    const auto preset = stylePreset(tapped);
    return {tapped, preset ? preset->sliders : now.sliders};
}

StyleChoice afterSliderWrite(const StyleChoice& now, const QString& sliderId, double value)
{
    StyleSliders sliders = now.sliders;
    for (const SliderDefinition& d : SLIDER_DEFINITIONS) {
        if (d.id == sliderId)
            sliders.*d.keyPath = value;
    }
    // The comparison needs the updated sliders; with the old ones the preset would outlive a
    // changed value.
    return {presetAfterSliderWrite(now.presetId, sliders), sliders};
}

} // namespace StyleEstimates
