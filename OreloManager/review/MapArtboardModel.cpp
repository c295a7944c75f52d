/*
 * Keeps where the cards lie while the map is panned, zoomed and rearranged, and leaves the
 * geometry to MapLayout and MapZoom. The first layout fills a hash keyed by segment id, and a
 * later move overwrites one entry. Both raise the revision before they signal, so a handler
 * already reads the new number.
 */
#include "MapArtboardModel.h"

#include "MapLayout.h"

#include "mine/SegmentValues.h"

#include <QRandomGenerator>

#include <cmath>
#include <random>

namespace {

double uniformJitter()
{
    // Closed interval: the upper end is reachable.
    std::uniform_real_distribution<double> spread(-MapLayout::jitter,
                                                  std::nextafter(MapLayout::jitter, HUGE_VAL));
    return spread(*QRandomGenerator::global());
}

} // namespace

MapArtboardModel::MapArtboardModel(QObject* parent)
    : QObject(parent)
    , m_jitter(uniformJitter)
{
}

void MapArtboardModel::initializePositions(const QVariantList& segments, double width, double /*height*/)
{
    // A repeated call leaves moved cards where they are. A segment added since then gets no place
    // here, so positionOf answers with its fallback.
    if (!m_positions.isEmpty())
        return;
    QList<StorySegment> list;
    for (const QVariant& value : segments) {
        // Values that are no segment are dropped, so group members index `list`, not `segments`.
        if (auto segment = storySegmentFromValue(value))
            list.append(*segment);
    }
    const QList<MapLayout::Group> groups = MapLayout::groups(list);
    for (qsizetype k = 0; k < groups.size(); ++k) {
        const QPointF center = MapLayout::clusterCenter(k, groups.size(), width);
        for (qsizetype j = 0; j < groups[k].members.size(); ++j) {
            const QPointF slot = MapLayout::cardSlot(center, j);
            // Two separate statements fix the order of the draws, x before y, which the arguments
            // of one call would not.
            const double jx = m_jitter();
            const double jy = m_jitter();
            m_positions.insert(list[groups[k].members[j]].id(), slot + QPointF(jx, jy));
        }
    }
    // When nothing was placed there is no signal, and a later call can still do the first layout.
    if (!m_positions.isEmpty()) {
        ++m_revision;
        emit cardPositionsChanged();
    }
}

QPointF MapArtboardModel::positionOf(qint64 segmentId) const
{
    return m_positions.value(segmentId, QPointF(100, 100));
}

void MapArtboardModel::moveCard(qint64 segmentId, double x, double y)
{
    m_positions.insert(segmentId, QPointF(x, y));
    ++m_revision;
    emit cardPositionsChanged();
}

void MapArtboardModel::panChanged(double translationX, double translationY)
{
    // The change counts from the offset reached so far: totals of 10 and then 20 add 3 and then 6,
    // 9 in all.
    MapPan pan(m_offset);
    pan.change(QPointF(translationX, translationY));
    m_offset = pan.offset();
    emit artboardOffsetChanged();
}

void MapArtboardModel::pinchChanged(double magnification)
{
    m_scale = MapZoom::scaleFor(magnification);
    emit artboardScaleChanged();
}

QVariantMap MapArtboardModel::cluster(int k, int groupCount, int members, double width) const
{
    const QPointF center = MapLayout::clusterCenter(k, groupCount, width);
    const QSizeF size = MapLayout::clusterSize(members);
    // x and y are the cluster's centre, not its top left corner.
    return {{QStringLiteral("x"), center.x()},
            {QStringLiteral("y"), center.y()},
            {QStringLiteral("width"), size.width()},
            {QStringLiteral("height"), size.height()},
            {QStringLiteral("labelY"), MapLayout::labelCenterY(center.y(), size.height())}};
}
