/*
 * Picks the file that holds most of a time span and turns the span into seconds within that file.
 * Spans that overlap no file, or whose times are reversed or not finite, are placed by their start
 * through resolveSourceTime.
 */
#include "SourcePart.h"

#include <algorithm>
#include <cmath>

namespace JoinedTimeline {

std::optional<SourcePart> sourcePart(double startTime, double endTime, const OffsetMap& offsetMap)
{
    if (offsetMap.isEmpty())
        return std::nullopt;
    if (std::isfinite(startTime) && std::isfinite(endTime) && endTime > startTime) {
        qsizetype best = -1;
        double most = 0;
        for (qsizetype i = 0; i < offsetMap.size(); ++i) {
            // Negative when the two do not overlap. With files at 0–10 and 10–30, a span of 9.5–14
            // gives 0.5 and 4, so the second file wins with part 0–4.
            const double held = std::min(endTime, offsetMap[i].seqEnd) - std::max(startTime, offsetMap[i].seqStart);
            if (held > most) {
                best = i;
                most = held;
            }
        }
        if (best >= 0) {
            const OffsetEntry& file = offsetMap[best];
            const double length = file.seqEnd - file.seqStart;
            SourcePart part;
            part.entry = best;
            part.start = std::clamp(std::max(startTime, file.seqStart) - file.seqStart, 0.0, length);
            part.end = std::clamp(std::min(endTime, file.seqEnd) - file.seqStart, part.start, length);
            return part;
        }
    }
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
    // Without a finite end the part is empty; the clamp below does the same for an end before the
    // start.
    const double end = std::isfinite(endTime) ? endTime - file.seqStart : part.start;
    part.end = std::clamp(end, part.start, length);
    return part;
}

} // namespace JoinedTimeline
