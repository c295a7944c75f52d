/*
 * Stateless arithmetic that sorts segments into chapter groups, spreads the groups over a grid,
 * and places cards around each group's centre.
 */
#include "MapLayout.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace MapLayout {

QList<Group> groups(const QList<StorySegment>& segments)
{
    QList<Group> out;
    QHash<QString, qsizetype> placeOf;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Segments without a chapter share a group with a chapter actually named "Uncategorized".
        const QString name = segments[i].chapter.value_or(QStringLiteral("Uncategorized"));
        const auto found = placeOf.constFind(name);
        if (found == placeOf.constEnd()) {
            placeOf.insert(name, out.size());
            out.append(Group{name, {i}});
        } else {
            out[*found].members.append(i);
        }
    }
    return out;
}

QPointF clusterCenter(qsizetype k, qsizetype groupCount, double width)
{
    // Five groups take 3 columns. On a map 1200 wide these lie 300 apart, so k = 4 lands in column
    // 1, row 1, at (600, 340).
    const auto cols =
        std::max<qsizetype>(2, static_cast<qsizetype>(std::ceil(std::sqrt(static_cast<double>(groupCount)))));
    const qsizetype col = k % cols;
    const qsizetype row = k / cols;
    return {width / static_cast<double>(cols + 1) * static_cast<double>(col + 1),
            120.0 + static_cast<double>(row) * 220.0};
}

QSizeF clusterSize(qsizetype members)
{
    const double m = static_cast<double>(members);
    // The halving rounds up: 5 members count as 3 rows, giving 660 by 360.
    return {std::max(240.0, m * 120 + 60),
            std::max(180.0, static_cast<double>((members + 1) / 2) * 100 + 60)};
}

double labelCenterY(double centerY, double height)
{
    return centerY - height / 2 + 10;
}

QPointF cardSlot(QPointF center, qsizetype j)
{
    // Card j = 4 is in column 1, row 1: 10 right of the centre and 60 below it.
    const qsizetype col = j % 3;
    const qsizetype row = j / 3;
    return {center.x() - 100 + static_cast<double>(col) * 110,
            center.y() - 30 + static_cast<double>(row) * 90};
}

} // namespace MapLayout

namespace MapZoom {

double scaleFor(double magnification)
{
    // NaN compares false with everything and would pass through both clamps unchanged.
    if (std::isnan(magnification))
        return 1.0;
    return std::min(std::max(magnification, 0.4), 2.0);
}

} // namespace MapZoom
