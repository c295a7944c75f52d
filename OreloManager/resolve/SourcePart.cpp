#include "SourcePart.h"

#include <algorithm>
#include <cmath>

namespace JoinedTimeline {

std::optional<SourcePart> sourcePart(double startTime, double endTime, const OffsetMap& offsetMap)
{
    if (offsetMap.isEmpty())
        return std::nullopt;
    const double from = std::isfinite(startTime) ? std::max(startTime, offsetMap.first().seqStart)
                                                 : offsetMap.first().seqStart;
    const auto hit = resolveSourceTime(from, offsetMap);
    if (!hit)
        return std::nullopt;
    const OffsetEntry& file = offsetMap[hit->entry];
    const double length = file.seqEnd - file.seqStart;
    SourcePart part;
    part.entry = hit->entry;
    part.start = std::clamp(hit->offset, 0.0, length);
    const double end = std::isfinite(endTime) ? endTime - file.seqStart : part.start;
    part.end = std::clamp(end, part.start, length);
    return part;
}

} // namespace JoinedTimeline
