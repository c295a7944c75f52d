#include "GoldStory.h"

#include "resolve/StoryAnchors.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GoldStory {

namespace {

// Sort key that keeps a time that is not a number out of the comparison (it sorts last).
double timeKey(double value)
{
    return std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
}

} // namespace

QList<StorySegment> segments(const AuditReport& report, const QStringList& selectedIds, const MediaAxis& axis)
{
    const QSet<QString> wanted(selectedIds.cbegin(), selectedIds.cend());
    QSet<QString> taken;
    QList<GoldMoment> moments;
    for (const GoldMoment& moment : report.buriedGold) {
        const QString id = moment.id();
        if (wanted.contains(id) && !taken.contains(id)) {
            taken.insert(id);
            moments.append(moment);
        }
    }
    std::stable_sort(moments.begin(), moments.end(), [](const GoldMoment& a, const GoldMoment& b) {
        if (timeKey(a.startTime) != timeKey(b.startTime))
            return timeKey(a.startTime) < timeKey(b.startTime);
        return timeKey(a.endTime) < timeKey(b.endTime);
    });

    QList<StorySegment> story;
    story.reserve(moments.size());
    for (const GoldMoment& moment : moments) {
        StorySegment segment;
        segment.index = story.size();
        segment.startTime = moment.startTime;
        segment.endTime = moment.endTime;
        segment.transcript = moment.text;
        story.append(segment);
    }
    // Tied to their files on the audited transcript's own layout: the build cuts them there,
    // whichever files the audited cut itself uses. Anchoring names each moment's file; one no
    // file holds has none.
    return StoryAnchors::anchored(std::move(story), axis);
}

} // namespace GoldStory
