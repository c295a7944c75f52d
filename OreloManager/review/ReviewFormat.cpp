/*
 * Turns counts, times and positions into the short texts of the review page and the details of its
 * action log. The two duration texts share one conversion that drops the fraction and yields
 * nothing for NaN, infinity or values too large, for which each shows its own dashes.
 */
#include "ReviewFormat.h"

#include "platform/Numbers.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// Whole seconds toward zero, when the value has any: 2^63 and beyond do not fit.
std::optional<std::int64_t> wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9223372036854775808.0)
        return std::nullopt;
    return Numbers::toInt64(seconds);
}

} // namespace

namespace ReviewFormat {

QString minutesText(double seconds)
{
    const auto whole = wholeSeconds(seconds);
    if (!whole)
        return QStringLiteral("--:--");
    // Minutes are not split into hours: 3661.9 seconds reads 61:01.
    const std::int64_t minutes = *whole / 60;
    const std::int64_t rest = *whole % 60;
    // The remainder is below 60 in size, so it fits an int; it is padded to two digits, as in
    // 2:05.
    return QString::number(minutes) + QLatin1Char(':') + QString::asprintf("%02d", static_cast<int>(rest));
}

QString secondsText(double seconds)
{
    const auto whole = wholeSeconds(seconds);
    if (!whole)
        return QStringLiteral("--s");
    return QString::number(*whole) + QLatin1Char('s');
}

QString headerFigures(qsizetype count, double totalSeconds)
{
    return QString::number(count) + QStringLiteral(" gems  ") + minutesText(totalSeconds);
}

QString matchCount(qsizetype lines)
{
    // Only exactly one is singular, so zero reads "0 matches".
    return QString::number(lines) + (lines == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
}

QString deleteDetail(qsizetype position, double startTime, double endTime)
{
    // Times keep one decimal here, unlike the texts above: "index 3, 12.5-20.0s".
    return QStringLiteral("index ") + QString::number(position) + QStringLiteral(", ") +
           Numbers::fixed(startTime, 1) + QLatin1Char('-') + Numbers::fixed(endTime, 1) + QLatin1Char('s');
}

QString reorderDetail(qsizetype from, qsizetype to)
{
    // Both positions are written as given, without shifting them to count from one.
    return QStringLiteral("moved from ") + QString::number(from) + QStringLiteral(" to ") +
           QString::number(to);
}

} // namespace ReviewFormat
