#include "StoryFrames.h"

#include "SourcePart.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

FrameRate FrameRate::of(double fps)
{
    if (!std::isfinite(fps) || fps < 0.01)
        return {24, 1};
    // Video rates are n*1000/1001 frames a second; ffprobe reports them as that fraction and a
    // project file as 23.976 or 29.97: both are the same rate.
    const double ntscBase = std::round(fps * 1.001);
    if (ntscBase >= 1 && std::fabs(fps - ntscBase / 1.001) < 0.01 && std::fabs(fps - std::round(fps)) > 0.01)
        return {Numbers::toInt64(ntscBase) * 1000, 1001};
    if (std::fabs(fps - std::round(fps)) < 1e-6)
        return {Numbers::roundToInt64(fps), 1};
    const std::int64_t hundredths = std::max<std::int64_t>(1, Numbers::roundToInt64(fps * 100));
    const std::int64_t common = std::gcd(hundredths, std::int64_t(100));
    return {hundredths / common, 100 / common};
}

std::int64_t FrameRate::nominal() const
{
    return std::max<std::int64_t>(1, Numbers::roundToInt64(fps()));
}

std::int64_t FrameRate::nearestFrame(double seconds) const
{
    if (!std::isfinite(seconds))
        return 0;
    // The nudge is far below any frame but above the error of the sums that made `seconds`, so
    // a time exactly half-way rounds the same way whichever way it was added up.
    return Numbers::toInt64(std::floor(seconds * double(numerator) / double(denominator) + 0.5 + 1e-6));
}

std::int64_t FrameRate::wholeFrames(double seconds) const
{
    const double exact = seconds * double(numerator) / double(denominator);
    // The nudge keeps a length that is a whole number of frames from losing one to rounding error.
    return std::isfinite(exact) && exact > 0 ? Numbers::toInt64(exact + 1e-6) : 0;
}

double FrameRate::seconds(std::int64_t frame) const
{
    return double(frame) * double(denominator) / double(numerator);
}

namespace StoryFrames {

double sharedRate(const QList<std::optional<double>>& rates)
{
    std::optional<FrameRate> shared;
    for (const std::optional<double>& fps : rates) {
        if (!fps)
            continue;
        const FrameRate rate = FrameRate::of(*fps);
        if (shared && !(*shared == rate))
            return 24;
        shared = rate;
    }
    return shared ? shared->fps() : 24;
}

std::int64_t startTimecodeFrame(const MediaFileInfo& file, const FrameRate& rate)
{
    const std::int64_t nominal = rate.nominal();
    const double seconds = JoinedTimeline::timecodeToSeconds(file.startTimecode, double(nominal)).value_or(0.0);
    return std::max<std::int64_t>(0, Numbers::roundToInt64(seconds * double(nominal)));
}

Plan place(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
           const std::optional<MediaAxis>& axis, double fps)
{
    using namespace JoinedTimeline;
    Plan plan;
    plan.rate = FrameRate::of(fps);
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, 24, axis);
    plan.clips.reserve(segments.size());
    plan.clipOfSegment.fill(-1, segments.size());

    double story = 0;
    for (qsizetype position = 0; position < segments.size(); ++position) {
        const StorySegment& segment = segments[position];
        Clip clip;
        clip.segment = position;
        double sourceStart = 0;
        std::int64_t available = -1;
        if (const auto part = sourcePart(segment.startTime, segment.endTime, offsetMap)) {
            clip.media = offsetMap[part->entry].mediaIndex;
            clip.axisStart = offsetMap[part->entry].seqStart + part->start;
            clip.length = part->end - part->start;
            sourceStart = part->start;
            available = plan.rate.wholeFrames(mediaFiles[clip.media].duration);
        } else {
            sourceStart = std::isfinite(segment.startTime) ? std::max(0.0, segment.startTime) : 0.0;
            clip.axisStart = sourceStart;
            const double length = segment.endTime - sourceStart;
            clip.length = std::isfinite(length) ? std::max(0.0, length) : 0.0;
        }
        clip.sourceStart = sourceStart;
        clip.storyStart = story;
        clip.recordIn = plan.rate.nearestFrame(story);
        clip.recordOut = plan.rate.nearestFrame(story + clip.length);
        if (clip.frames() <= 0)
            continue; // nothing of it lies inside its file: it takes no room
        clip.sourceIn = plan.rate.nearestFrame(sourceStart);
        if (available >= 0 && clip.sourceIn + clip.frames() > available) {
            // Rounding may reach one frame past the file's last whole frame; the cut then keeps
            // its in point and ends with the file rather than pointing at media it does not have.
            clip.recordOut = clip.recordIn + std::max<std::int64_t>(0, available - clip.sourceIn);
            if (clip.frames() <= 0)
                continue;
        }
        story += clip.length;
        plan.clipOfSegment[position] = plan.clips.size();
        plan.clips.append(clip);
        plan.endFrame = clip.recordOut;
        plan.longestClip = std::max(plan.longestClip, clip.length);
    }
    plan.clipsOnAxis.resize(plan.clips.size());
    std::iota(plan.clipsOnAxis.begin(), plan.clipsOnAxis.end(), qsizetype(0));
    std::stable_sort(plan.clipsOnAxis.begin(), plan.clipsOnAxis.end(), [&plan](qsizetype a, qsizetype b) {
        return plan.clips[a].axisStart < plan.clips[b].axisStart;
    });
    return plan;
}

std::int64_t frameInClip(const Plan& plan, const Clip& clip, double offset)
{
    const double inside = std::isfinite(offset) ? std::clamp(offset, 0.0, clip.length) : 0.0;
    return std::clamp(plan.rate.nearestFrame(clip.storyStart + inside), clip.recordIn, clip.recordOut);
}

std::optional<CaptionFrames> captionOnAxis(const Plan& plan, double start, double end)
{
    if (!std::isfinite(start))
        return std::nullopt;
    // Of the clips that play `start`, the first in the story. Only clips beginning at most the
    // longest clip's length before it can reach it.
    const auto after = std::upper_bound(plan.clipsOnAxis.cbegin(), plan.clipsOnAxis.cend(), start,
                                        [&plan](double t, qsizetype c) { return t < plan.clips[c].axisStart; });
    qsizetype found = -1;
    for (auto it = after; it != plan.clipsOnAxis.cbegin();) {
        --it;
        const StoryFrames::Clip& clip = plan.clips[*it];
        if (clip.axisStart < start - plan.longestClip)
            break;
        if (start - clip.axisStart < clip.length && (found < 0 || *it < found))
            found = *it;
    }
    if (found < 0)
        return std::nullopt;
    const Clip& clip = plan.clips[found];
    const double offset = start - clip.axisStart;
    CaptionFrames caption;
    caption.clip = found;
    caption.in = frameInClip(plan, clip, offset);
    caption.out = frameInClip(plan, clip, std::isfinite(end) ? end - clip.axisStart : offset);
    caption.out = std::min(std::max(caption.out, caption.in + 1), clip.recordOut);
    if (caption.out <= caption.in)
        return std::nullopt;
    return caption;
}

std::int64_t millisOfFrame(const FrameRate& rate, std::int64_t frame)
{
    // Exact in integers (frame * 1000 * denominator / numerator, to the nearest) for any frame a
    // story can reach; beyond that, in doubles.
    std::int64_t scaled = 0;
    if (frame < 0 || __builtin_mul_overflow(frame, 1000 * rate.denominator, &scaled)
        || scaled > std::numeric_limits<std::int64_t>::max() - rate.numerator)
        return Numbers::roundToInt64(rate.seconds(frame) * 1000.0);
    return (scaled + rate.numerator / 2) / rate.numerator;
}

} // namespace StoryFrames
