#pragma once

#include "JoinedTimeline.h"

#include <optional>

namespace JoinedTimeline {

// The part of a story segment that one source file holds. A segment's file is the one that holds
// most of it (the first of equals), so a moment that starts a hair before a join belongs to the
// file after it; a segment no file holds any of takes the file under its start (the first file
// for a start before 0). A segment that begins before its file, runs past its end or across the
// join to the next file keeps only what lies inside it, so no edit ever points at media the file
// does not have.
struct SourcePart {
    qsizetype entry = 0; // position in the offset map
    double start = 0;    // seconds from the file's first sample, 0 <= start <= end
    double end = 0;      // at most the file's duration
};

// Nothing for an empty map. The part can be empty (start == end): the segment lies past the
// last file, ends before 0, or ends before it starts.
[[nodiscard]] std::optional<SourcePart> sourcePart(double startTime, double endTime, const OffsetMap& offsetMap);

} // namespace JoinedTimeline
