#pragma once

#include "models/MiningModels.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>

// The geometry of the review page's map: chapter groups, their cluster outlines, the first
// places of the cards and the pan and zoom arithmetic. All in artboard points.
namespace MapLayout {

struct Group {
    QString name;             // the chapter, "Uncategorized" for none; an empty chapter is its own group
    QList<qsizetype> members; // positions in the story, in story order
    bool operator==(const Group& other) const = default;
};

[[nodiscard]] QList<Group> groups(const QList<StorySegment>& segments);

// Centre of the cluster at place `k` of `groupCount` on a map `width` wide: at least two
// columns, rows 220 pt apart from y = 120.
[[nodiscard]] QPointF clusterCenter(qsizetype k, qsizetype groupCount, double width);
// Outline size of a cluster of `members` segments.
[[nodiscard]] QSizeF clusterSize(qsizetype members);
// The label sits 10 pt below the outline's top edge.
[[nodiscard]] double labelCenterY(double centerY, double height);
// The first place of the card at place `j` of its group, before the random jitter.
[[nodiscard]] QPointF cardSlot(QPointF center, qsizetype j);

inline constexpr double jitter = 8; // each axis moves by a uniform value in [-8, 8]

} // namespace MapLayout

// A pan drag: each change adds 0.3 × the drag's total translation so far to the offset.
class MapPan {
public:
    explicit MapPan(QPointF offset = {})
        : m_offset(offset)
    {
    }
    void change(QPointF totalTranslation) { m_offset += 0.3 * totalTranslation; }
    [[nodiscard]] QPointF offset() const { return m_offset; }

private:
    QPointF m_offset;
};

namespace MapZoom {
// The scale a pinch sets: its magnification since it began, clamped to 0.4…2.0.
[[nodiscard]] double scaleFor(double magnification);
} // namespace MapZoom
