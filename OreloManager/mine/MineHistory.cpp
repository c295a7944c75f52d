/*
 * Turns the earlier results into display rows in the order given, with no sorting here, and closes
 * with the page's own result when there is one. The numbers and the date are formatted here, so a
 * row holds finished text.
 */
#include "MineHistory.h"

#include "ResultsFigures.h"

namespace MineHistory {

QList<MineHistoryRow> rows(const QList<MineVersion>& versions, const std::optional<MiningResults>& results,
                           const QLocale& locale)
{
    QList<MineHistoryRow> out;
    if (versions.isEmpty())
        return out;
    for (const MineVersion& v : versions) {
        out.append(MineHistoryRow{QStringLiteral("v") + QString::number(v.version),
                                  QString::number(v.segments) + QStringLiteral(" segments"),
                                  ResultsFigures::fmtDur(v.duration),
                                  locale.toString(v.date.date(), QLocale::ShortFormat), false});
    }
    if (results) {
        // Counts the listed rows and does not read their version numbers: three listed results
        // make this one "v4".
        out.append(MineHistoryRow{QStringLiteral("v") + QString::number(versions.size() + 1),
                                  QString::number(results->segments.size()) + QStringLiteral(" segments"),
                                  ResultsFigures::fmtDur(results->keptDuration()), QStringLiteral("current"),
                                  true});
    }
    return out;
}

} // namespace MineHistory
