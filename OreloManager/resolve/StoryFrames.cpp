#include "StoryFrames.h"

#include "MediaRecords.h"
#include "SourcePart.h"
#include "StoryAnchors.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace StoryFrames {

double sharedRate(const QList<std::optional<double>>& rates)
{
    std::optional<FrameRate> shared;
    for (const std::optional<double>& fps : rates) {
        if (!fps)
            continue;
        const FrameRate rate = FrameRate::of(*fps);
        // Files of several rates keep the first one's: falling back to 24 would suit none.
        if (!shared)
            shared = rate;
    }
    return shared ? shared->fps() : 24;
}

std::optional<FrameRate> ownRate(const MediaFileInfo& file)
{
    if (!file.hasVideo || !std::isfinite(file.fps) || file.fps <= 0)
        return std::nullopt;
    return FrameRate::of(file.fps);
}

std::optional<ExactTime> timeOfDay(const MediaFileInfo& file)
{
    if (!startsAtTimeOfDay(file.hasVideo, file.startTimecode, file.timeReference, file.timeReferenceRate))
        return std::nullopt;
    return ExactTime{*file.timeReference, *file.timeReferenceRate}.wrapped();
}

std::optional<Timecode> startTimecode(const MediaFileInfo& file, const FrameRate& fallback, bool dropFrameList)
{
    if (const auto time = timeOfDay(file))
        return Timecode(time->nearestFrame(fallback), fallback, dropFrameList);
    if (!file.startTimecode)
        return std::nullopt;
    const FrameRate rate = ownRate(file).value_or(fallback);
    if (const auto start = Timecode::parse(*file.startTimecode, rate))
        return start;
    // Said by startWarning(); a drop-frame clock stays one.
    return Timecode(0, rate, Timecode::writtenDropFrame(*file.startTimecode));
}

bool dropFrameSequence(const Plan& plan, const QList<MediaFileInfo>& mediaFiles)
{
    for (const Clip& clip : plan.clips) {
        if (clip.media < 0 || !mediaFiles[clip.media].hasVideo)
            continue;
        const auto start = startTimecode(mediaFiles[clip.media], plan.rate);
        return plan.rate.dropsFrames() && start && start->dropFrame() && start->rate() == plan.rate;
    }
    return false;
}

std::optional<QString> startWarning(const MediaFileInfo& file, const FrameRate& rate)
{
    if (timeOfDay(file))
        return std::nullopt;
    const auto warning = unreadableStartWarning(file.filename, file.startTimecode, ownRate(file).value_or(rate));
    return warning ? std::optional<QString>(QStringLiteral("⚠ ") + *warning) : std::nullopt;
}

std::int64_t startTimecodeFrame(const MediaFileInfo& file, const FrameRate& rate)
{
    const auto start = startTimecode(file, rate);
    if (!start)
        return 0;
    return start->rate() == rate ? start->frame() : rate.nearestFrame(start->seconds());
}

double sequenceRate(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                    const std::optional<MediaAxis>& axis, double runRate)
{
    // The clips as every writer places them: the first one cut from a file with a rate of its own.
    const Plan placed = place(segments, mediaFiles, axis, runRate);
    for (const Clip& clip : placed.clips) {
        if (clip.media < 0)
            continue;
        if (const auto rate = ownRate(mediaFiles[clip.media]))
            return rate->fps();
    }
    return runRate;
}

double sequenceRate(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                    const std::optional<MediaAxis>& axis)
{
    QList<std::optional<double>> rates;
    rates.reserve(mediaFiles.size());
    for (const MediaFileInfo& file : mediaFiles)
        rates.append(std::isfinite(file.fps) && file.fps > 0 ? std::optional<double>(file.fps) : std::nullopt);
    return sequenceRate(segments, mediaFiles, axis, sharedRate(rates));
}

namespace {

QString secondsText(double seconds)
{
    return Numbers::fixed(seconds, 1) + u's';
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// A file with picture that knows where its picture ends.
bool picturedUntil(const MediaFileInfo& file)
{
    return file.hasVideo && file.pictureEnd && std::isfinite(*file.pictureEnd) && *file.pictureEnd > 0;
}

} // namespace

double cutEnd(const MediaFileInfo& file)
{
    return picturedUntil(file) ? *file.pictureEnd : file.duration;
}

Plan place(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
           const std::optional<MediaAxis>& axis, double fps)
{
    using namespace JoinedTimeline;
    Plan plan;
    plan.rate = FrameRate::of(fps);
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, axis);
    const auto mediaOf = [&mediaFiles](const QString& path) -> qsizetype {
        for (qsizetype i = 0; i < mediaFiles.size(); ++i)
            if (mediaFiles[i].path == path)
                return i;
        return -1;
    };
    // Lists made without the run's files (stand-ins named after the moments' clips) know none of
    // the anchored paths; those place by the layout as before.
    const QStringList anchoredPaths = StoryAnchors::anchoredPaths(segments);
    const bool anchoredStory = std::any_of(anchoredPaths.cbegin(), anchoredPaths.cend(),
                                           [&mediaOf](const QString& path) { return mediaOf(path) >= 0; });
    plan.clips.reserve(segments.size());
    plan.clipOfSegment.fill(-1, segments.size());

    for (const MediaFileInfo& file : mediaFiles) {
        if (const auto warning = startWarning(file, plan.rate))
            plan.notes.append(*warning);
    }

    std::int64_t recordEnd = 0;
    for (qsizetype position = 0; position < segments.size(); ++position) {
        const StorySegment& segment = segments[position];
        if (segment.endTime < segment.startTime) {
            // Every output leaves it out alike, and says so once.
            plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position)
                              + QStringLiteral(": ends before it starts (") + secondsText(segment.startTime)
                              + QStringLiteral("–") + secondsText(segment.endTime) + u')');
            continue;
        }
        Clip clip;
        clip.segment = position;
        clip.fileRate = plan.rate;
        double sourceStart = 0;
        double end = 0;
        std::int64_t available = -1;
        std::int64_t availableOwn = -1;
        // An anchored segment names its file and the part of it; anything else is placed by the
        // layout, unless the story is anchored (then no file held it when the story was made).
        std::optional<SourcePart> part;
        if (anchoredStory && segment.isAnchored()) {
            const qsizetype media = mediaOf(segment.sourcePath);
            if (media < 0) {
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position) + QStringLiteral(": ")
                                  + fileNameOf(segment.sourcePath) + QStringLiteral(" is not among the story's files (")
                                  + segment.sourcePath + u')');
                continue;
            }
            const double length = cutEnd(mediaFiles[media]);
            const double in = std::max(0.0, *segment.sourceIn);
            const double out = std::max(in, *segment.sourceOut);
            part = SourcePart{media, in, out};
            clip.axisStart = StoryAnchors::axisStartOf(segment, length, mediaFiles[media].soundStart);
        } else if (!anchoredStory && !offsetMap.isEmpty()) {
            part = sourcePart(segment.startTime, segment.endTime, offsetMap);
            if (part && offsetMap[part->entry].seqEnd <= offsetMap[part->entry].seqStart
                && segment.endTime > segment.startTime) {
                // A file that takes no room on the layout holds none of the story: the moment is
                // one whose place was not measured (the sound of a file before it could not be),
                // named by the file its run heard it in, never by the one it fell to.
                const auto named = std::find_if(mediaFiles.cbegin(), mediaFiles.cend(), [&segment](const MediaFileInfo& file) {
                    return !segment.sourceClip.isEmpty() && file.filename == segment.sourceClip;
                });
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position) + QStringLiteral(": ")
                                  + (named != mediaFiles.cend() ? named->filename + QStringLiteral(": ") : QString())
                                  + QStringLiteral("where it lies is not known (") + secondsText(segment.startTime)
                                  + QStringLiteral("–") + secondsText(segment.endTime) + u')');
                continue;
            }
            if (part) {
                // The layout counts the file's sound; the cut counts its own clock, from its first
                // picture. Sound heard before that picture is left out.
                const OffsetEntry& entry = offsetMap[part->entry];
                const double offset = mediaFiles[entry.mediaIndex].soundStart;
                const double in = std::max(0.0, part->start + offset);
                const double out = std::max(in, part->end + offset);
                clip.axisStart = entry.seqStart + in - offset;
                *part = SourcePart{entry.mediaIndex, in, out};
            }
        } else if (anchoredStory) {
            plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position)
                              + QStringLiteral(": no file holds it (") + secondsText(segment.startTime)
                              + QStringLiteral("–") + secondsText(segment.endTime) + u')');
            continue;
        }
        if (part) {
            const MediaFileInfo& file = mediaFiles[part->entry];
            if (!file.unavailable.isEmpty()) {
                // Its place on the axis is known; its media is not there to cut.
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position) + QStringLiteral(": ")
                                  + file.filename + u' ' + file.unavailable + QStringLiteral(" (") + file.path + u')');
                continue;
            }
            // A file with picture holds a moment only where it has picture: sound heard after
            // its last frame (or before its first) is no picture to cut, whatever the container
            // runs to. Known lengths only shorten it: an unknown one (0) cuts what it says.
            end = cutEnd(file);
            if (end > 0) {
                part->end = std::min(part->end, end);
                part->start = std::min(part->start, part->end);
            }
            clip.media = part->entry;
            clip.length = part->end - part->start;
            sourceStart = part->start;
            available = plan.rate.wholeFrames(end);
            clip.fileRate = ownRate(file).value_or(plan.rate);
            availableOwn = clip.fileRate.wholeFrames(end);
        } else {
            sourceStart = std::isfinite(segment.startTime) ? std::max(0.0, segment.startTime) : 0.0;
            clip.axisStart = sourceStart;
            const double length = segment.endTime - sourceStart;
            clip.length = std::isfinite(length) ? std::max(0.0, length) : 0.0;
        }
        // The cut is the frames nearest to its two ends in its file, wherever it lands on the
        // sequence: the same moment is the same frames in every version of the story. The clips
        // lie end to end on the sequence, as they do in a timeline they are appended to.
        clip.sourceIn = plan.rate.nearestFrame(sourceStart);
        std::int64_t sourceOut = plan.rate.nearestFrame(sourceStart + clip.length);
        // Rounding may reach past the file's last whole frame: the cut then ends with the file.
        if (available >= 0)
            sourceOut = std::min(sourceOut, available);
        clip.recordIn = recordEnd;
        clip.recordOut = recordEnd + std::max<std::int64_t>(0, sourceOut - clip.sourceIn);
        clip.storyStart = plan.rate.seconds(clip.recordIn);
        // Less than a whole frame of it lies inside its file: rounding its ends may still make a
        // frame of it, which is no cut of the moment.
        const double oneFrame = plan.rate.seconds(1);
        const bool underFrame = clip.media >= 0 && clip.length < oneFrame - 1e-9;
        if (clip.frames() <= 0 || underFrame) {
            // Nothing of it lies inside a file for a whole frame: it takes no room. A moment heard
            // where its file has no picture (after the last frame, or before the first) is named.
            const double asked = segment.endTime - segment.startTime;
            if (clip.media >= 0 && clip.length > 0 && asked - clip.length <= oneFrame / 2) {
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position)
                                  + QStringLiteral(": shorter than one frame (") + secondsText(segment.startTime)
                                  + QStringLiteral("–") + secondsText(segment.endTime) + u')');
            } else if (clip.media >= 0 && picturedUntil(mediaFiles[clip.media]) && segment.endTime > segment.startTime) {
                const bool after = sourceStart > 0 && sourceStart >= end - plan.rate.seconds(1);
                const QString why = (after ? QStringLiteral("heard after the last picture of ")
                                           : QStringLiteral("heard before the first picture of "))
                                    + mediaFiles[clip.media].filename;
                plan.outside.insert(position, why);
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position) + QStringLiteral(": ") + why
                                  + QStringLiteral(" (") + secondsText(segment.startTime) + QStringLiteral("–")
                                  + secondsText(segment.endTime) + u')');
            } else if (clip.media >= 0) {
                plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position)
                                  + QStringLiteral(": outside the media (") + secondsText(segment.startTime)
                                  + QStringLiteral("–") + secondsText(segment.endTime) + u')');
            }
            continue;
        }
        clip.sourceStart = sourceStart;
        // At the file's own rate: the frames nearest to the same two ends.
        clip.fileIn = clip.fileRate.nearestFrame(sourceStart);
        clip.fileOut = clip.fileRate.nearestFrame(sourceStart + clip.length);
        if (availableOwn >= 0)
            clip.fileOut = std::min(clip.fileOut, availableOwn);
        clip.fileOut = std::max(clip.fileOut, clip.fileIn + 1);
        // A moment that ran past its file's end or over a join keeps only what its file holds;
        // said, and counted, so a shorter story never passes for the whole one.
        const double asked = segment.endTime - segment.startTime;
        const double halfFrame = plan.rate.seconds(1) / 2;
        if (clip.media >= 0 && std::isfinite(asked) && asked - clip.length > halfFrame) {
            clip.shortened = true;
            // Where it was cut: a moment that began before its file (its first sound, or its first
            // picture for sound that starts before it) lost its start, not its end.
            clip.cutAtStart = std::isfinite(segment.startTime) && clip.axisStart - segment.startTime > halfFrame;
            const MediaFileInfo& file = mediaFiles[clip.media];
            const bool pictureEnds = !clip.cutAtStart && picturedUntil(file) && *file.pictureEnd < file.duration;
            plan.notes.append(QStringLiteral("⚠ seg ") + QString::number(position) + QStringLiteral(": cut short to ")
                              + secondsText(clip.length) + QStringLiteral(" of ") + secondsText(asked)
                              + (clip.cutAtStart ? QStringLiteral(" — it begins before what ") + file.filename
                                                       + QStringLiteral(" holds")
                                 : pictureEnds ? QStringLiteral(" — it runs past the last picture of ") + file.filename
                                               : QStringLiteral(" — it runs past what ") + file.filename
                                                     + QStringLiteral(" holds")));
        }
        recordEnd = clip.recordOut;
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

Plan listPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& records,
              const std::optional<MediaAxis>& axis, double runRate)
{
    const QList<MediaFileInfo> media = MediaRecords::withDecodedLengths(records, axis);
    return place(segments, media, axis, sequenceRate(segments, media, axis, runRate));
}

std::int64_t frameInClip(const Plan& plan, const Clip& clip, double offset)
{
    const double inside = std::isfinite(offset) ? std::clamp(offset, 0.0, clip.length) : 0.0;
    // The clip's end is its last frame's end, however its two ends rounded: a caption that runs
    // to the end of its moment ends with its clip.
    if (inside >= clip.length)
        return clip.recordOut;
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
