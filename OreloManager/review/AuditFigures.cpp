/*
 * Turns the audit's numbers into verdicts, display texts and drawing sizes, each result depending
 * on the arguments alone. Coverage and confidence share one comparison with different thresholds,
 * so 55 is fair coverage but poor confidence. The confidence message is chosen from the verdict,
 * so both change at the same scores.
 */
#include "AuditFigures.h"

#include "mine/ResultsFigures.h"
#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace AuditFigures {

namespace {

Verdict verdict(double value, double good, double fair)
{
    if (value >= good)
        return Verdict::good;
    if (value >= fair)
        return Verdict::fair;
    return Verdict::poor;
}

QString percent(double value)
{
    return Numbers::fixed(value, 1) + QLatin1Char('%');
}

} // namespace

Verdict coverageVerdict(double coveragePercent)
{
    return verdict(coveragePercent, 80, 50);
}

Verdict confidenceVerdict(double confidenceScore)
{
    return verdict(confidenceScore, 80, 60);
}

QString confidenceMessage(double confidenceScore)
{
    switch (confidenceVerdict(confidenceScore)) {
    case Verdict::good:
        return QStringLiteral("Excellent coverage — only minor gems missing");
    case Verdict::fair:
        return QStringLiteral("Good coverage — some significant moments unused");
    case Verdict::poor:
        // Leaves the switch for the shared return below, so a value outside the three cases gets a
        // text as well.
        break;
    }
    return QStringLiteral("Major gaps — review buried gold carefully");
}

QString coverageText(double coveragePercent)
{
    return percent(coveragePercent);
}

QString unusedText(double coveragePercent)
{
    return percent(100 - coveragePercent);
}

QString usedClipsText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" clips");
}

QString scoreText(double confidenceScore)
{
    return Numbers::wholePartText(confidenceScore) + QStringLiteral("/100");
}

QString goldCountText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" moments");
}

QString addButtonText(qsizetype count)
{
    return QStringLiteral("Add ") + QString::number(count) + QStringLiteral(" moments to timeline");
}

QString formatTime(double seconds)
{
    return ResultsFigures::fmtDur(seconds);
}

QString rangeText(double start, double end)
{
    return QLatin1Char('[') + formatTime(start) + QStringLiteral(" → ") + formatTime(end) + QLatin1Char(']');
}

QString lengthText(double start, double end)
{
    // The difference is taken before the cut: 10.6 to 12.4 gives 1s, although the whole seconds of
    // the two ends lie 2 apart.
    return QString::number(Numbers::toInt64(end - start)) + QLatin1Char('s');
}

double barWidth(double width, double percent)
{
    // For a width of 200, 25 percent gives 50 and 150 percent gives 300, cut to 200. NaN needs its
    // own test because it passes w <= 0 as false, and the width test stops a negative width times
    // a negative percent from counting as positive.
    const double w = width * percent / 100;
    if (std::isnan(w) || w <= 0 || !(width > 0))
        return 0;
    return std::min(w, width);
}

int starCount(qint64 emotionalWeight)
{
    // Clamped while still 64 bits wide, so the cast to int cannot change the value.
    return static_cast<int>(std::clamp<qint64>(emotionalWeight, 0, maxStars));
}

QStringList toggled(QStringList ids, const QString& id)
{
    // Removal doubles as the test for presence: a result of 0 means the id was absent. Duplicates
    // go together, and a new id joins at the end, so the list keeps the order of selection.
    if (ids.removeAll(id) == 0)
        ids.append(id);
    return ids;
}

} // namespace AuditFigures
