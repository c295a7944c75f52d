#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The map's own screen state: where each card lies (by segment id), the pan and the zoom. It lives
// as long as the map is shown and is never stored.
class MapArtboardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF artboardOffset READ artboardOffset NOTIFY artboardOffsetChanged)
    Q_PROPERTY(double artboardScale READ artboardScale NOTIFY artboardScaleChanged)
    Q_PROPERTY(int positionsRevision READ positionsRevision NOTIFY cardPositionsChanged)

public:
    explicit MapArtboardModel(QObject* parent = nullptr);

    [[nodiscard]] QPointF artboardOffset() const { return m_offset; }
    [[nodiscard]] double artboardScale() const { return m_scale; }
    [[nodiscard]] int positionsRevision() const { return m_revision; }
    [[nodiscard]] const QHash<qint64, QPointF>& cardPositions() const { return m_positions; }

    // The jitter of the first layout; uniform over [-8, 8] unless a test fixes it.
    void setJitterSource(std::function<double()> source) { m_jitter = std::move(source); }

    // Lays every card out in rows of three inside its chapter's cluster, only while no card has a
    // place yet. `segments`: the page's current story.
    Q_INVOKABLE void initializePositions(const QVariantList& segments, double width, double height);
    // The centre of the card of `segmentId`; (100, 100) for a card without a place.
    Q_INVOKABLE QPointF positionOf(qint64 segmentId) const;
    Q_INVOKABLE void moveCard(qint64 segmentId, double x, double y);
    // A pan drag's change with its total translation since the drag began.
    Q_INVOKABLE void panChanged(double translationX, double translationY);
    // A pinch's change with its magnification since it began.
    Q_INVOKABLE void pinchChanged(double magnification);
    // {x, y, width, height, labelY} of the cluster at place `k` of `groupCount`, with `members`
    // segments, on a map `width` wide.
    Q_INVOKABLE [[nodiscard]] QVariantMap cluster(int k, int groupCount, int members, double width) const;

signals:
    void artboardOffsetChanged();
    void artboardScaleChanged();
    void cardPositionsChanged();

private:
    QHash<qint64, QPointF> m_positions;
    QPointF m_offset;
    double m_scale = 1.0;
    int m_revision = 0;
    std::function<double()> m_jitter;
};
