#include "StoryAnchors.h"

#include "SourcePart.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace StoryAnchors {

std::optional<FilePart> partOf(double startTime, double endTime, const MediaAxis& layout)
{
    JoinedTimeline::OffsetMap map;
    for (const AxisFile& file : layout.files()) {
        JoinedTimeline::OffsetEntry entry;
        entry.filename = file.filename();
        entry.seqStart = file.start;
        entry.seqEnd = file.end;
        entry.mediaIndex = map.size();
        map.append(entry);
    }
    const auto part = JoinedTimeline::sourcePart(startTime, endTime, map);
    if (!part)
        return std::nullopt;
    const AxisFile& file = layout.files().at(map[part->entry].mediaIndex);
    // The layout counts the file's sound; the part counts the file's own clock, the one its
    // timecode runs on. Sound heard before the first picture lies before that clock begins: the
    // part starts with the picture.
    const double offset = file.clockOffset();
    const double out = std::max(0.0, part->end + offset);
    // A file that gave no audio holds no time: nothing of a moment can come from it.
    const bool held = part->end > part->start && file.end > file.start && std::isfinite(startTime)
                      && std::isfinite(endTime) && endTime > startTime;
    return FilePart{map[part->entry].mediaIndex, std::min(std::max(0.0, part->start + offset), out), out, held};
}

QList<StorySegment> anchored(QList<StorySegment> segments, const MediaAxis& layout)
{
    for (StorySegment& segment : segments) {
        if (segment.isAnchored())
            continue;
        const std::optional<FilePart> part = partOf(segment.startTime, segment.endTime, layout);
        if (!part || !part->held)
            continue;
        const AxisFile& file = layout.files().at(part->file);
        segment.sourcePath = file.path;
        segment.sourceIn = part->in;
        segment.sourceOut = part->out;
        segment.sourceClip = file.filename();
    }
    return segments;
}

MiningResults anchored(MiningResults story, const MediaAxis& layout)
{
    story.segments = anchored(std::move(story.segments), layout);
    return story;
}

namespace {

const AxisFile* fileOf(const MediaAxis& layout, const QString& path)
{
    const auto found = std::find_if(layout.files().cbegin(), layout.files().cend(),
                                    [&path](const AxisFile& file) { return file.path == path; });
    return found == layout.files().cend() ? nullptr : &*found;
}

} // namespace

QList<StorySegment> onFileClocks(QList<StorySegment> segments, const MediaAxis& recorded, const MediaAxis& known)
{
    for (StorySegment& segment : segments) {
        if (!segment.isAnchored())
            continue;
        const AxisFile* before = fileOf(recorded, segment.sourcePath);
        const AxisFile* now = fileOf(known, segment.sourcePath);
        if (!before || before->soundStart || !now || !now->soundStart)
            continue;
        // As partOf() places it: sound heard before the first picture is cut from the picture's start.
        const double offset = *now->soundStart;
        const double out = std::max(0.0, *segment.sourceOut + offset);
        segment.sourceIn = std::min(std::max(0.0, *segment.sourceIn + offset), out);
        segment.sourceOut = out;
    }
    return segments;
}

QStringList unplaced(const QList<StorySegment>& segments, const MediaAxis& layout)
{
    QStringList out;
    for (const QString& path : anchoredPaths(segments)) {
        const AxisFile* file = fileOf(layout, path);
        if (file && !file->soundStart)
            out.append(path);
    }
    return out;
}

std::optional<QList<StorySegment>> withAnchorsOf(QList<StorySegment> saved, const QList<StorySegment>& anchored)
{
    constexpr double tolerance = 1e-9;
    for (StorySegment& segment : saved) {
        const auto same = std::find_if(anchored.cbegin(), anchored.cend(), [&segment](const StorySegment& other) {
            return other.index == segment.index && std::abs(other.startTime - segment.startTime) < tolerance
                   && std::abs(other.endTime - segment.endTime) < tolerance;
        });
        if (same == anchored.cend())
            return std::nullopt;
        segment.sourcePath = same->sourcePath;
        segment.sourceIn = same->sourceIn;
        segment.sourceOut = same->sourceOut;
        if (same->isAnchored())
            segment.sourceClip = same->sourceClip;
    }
    return saved;
}

bool anyAnchored(const QList<StorySegment>& segments)
{
    return std::any_of(segments.cbegin(), segments.cend(), [](const StorySegment& s) { return s.isAnchored(); });
}

QStringList anchoredPaths(const QList<StorySegment>& segments)
{
    QStringList paths;
    QSet<QString> seen;
    for (const StorySegment& segment : segments) {
        if (segment.isAnchored() && !seen.contains(segment.sourcePath)) {
            seen.insert(segment.sourcePath);
            paths.append(segment.sourcePath);
        }
    }
    return paths;
}

double axisStartOf(const StorySegment& segment, double fileLength, double soundStart)
{
    if (!segment.isAnchored())
        return segment.startTime;
    const double in = *segment.sourceIn;
    const double length = *segment.sourceOut - in;
    const double whole = segment.endTime - segment.startTime;
    constexpr double tolerance = 1e-6;
    // Cut at the front only when the part starts where the file's first sound (or its first
    // picture, for sound that starts before it) lies, is shorter than the segment, and does not
    // end with the file (there the segment ran past the end instead).
    const double first = std::max(0.0, soundStart);
    const bool endsWithFile = fileLength > 0 && *segment.sourceOut >= fileLength - tolerance;
    if (in <= first + tolerance && length < whole - tolerance && !endsWithFile)
        return segment.endTime - length;
    return segment.startTime;
}

} // namespace StoryAnchors
