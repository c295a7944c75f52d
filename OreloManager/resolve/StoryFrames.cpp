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

QList<int> HeardSound::channels() const
{
    const int first = stream * channelsPerStream + 1;
    if (channel && *channel < channelsPerStream)
        return {first + *channel};
    QList<int> all;
    for (int c = 0; c < channelsPerStream; ++c)
        all.append(first + c);
    return all;
}

HeardSound heardSound(const std::optional<MediaAxis>& axis, const MediaFileInfo& file)
{
    HeardSound heard;
    heard.channelsPerStream = file.channels && *file.channels > 0 ? int(std::min<qint64>(*file.channels, 64)) : 2;
    if (!axis)
        return heard;
    for (const AxisFile& decoded : axis->files()) {
        if (decoded.path != file.path)
            continue;
        heard.stream = std::max(0, decoded.soundStream.value_or(0));
        heard.channel = decoded.soundChannel;
        // A channel past what its stream holds is no channel a list can name: the whole stream.
        if (heard.channel && (*heard.channel < 0 || *heard.channel >= heard.channelsPerStream))
            heard.channel.reset();
        break;
    }
    return heard;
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

namespace {

// What placing one story has at hand, and where its next clip lands.
struct Placing {
    Placing(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles, const std::optional<MediaAxis>& axis,
            double fps)
        : segments(segments)
        , mediaFiles(mediaFiles)
        , offsetMap(JoinedTimeline::buildOffsetMap(mediaFiles, axis))
    {
        plan.rate = FrameRate::of(fps);
    }

    const QList<StorySegment>& segments;
    const QList<MediaFileInfo>& mediaFiles;
    JoinedTimeline::OffsetMap offsetMap;
    bool anchoredStory = false;
    Plan plan;
    std::int64_t recordEnd = 0;

    [[nodiscard]] qsizetype mediaOf(const QString& path) const
    {
        for (qsizetype i = 0; i < mediaFiles.size(); ++i)
            if (mediaFiles[i].path == path)
                return i;
        return -1;
    }
    // "SKIP seg 3: " and why.
    void skip(qsizetype position, const QString& why)
    {
        plan.notes.append(QStringLiteral("SKIP seg ") + QString::number(position) + QStringLiteral(": ") + why);
    }
    // " (12.0s–14.5s)": the moment as the story asked for it.
    [[nodiscard]] QString asked(qsizetype position) const
    {
        const StorySegment& segment = segments[position];
        return QStringLiteral(" (") + secondsText(segment.startTime) + QStringLiteral("–") + secondsText(segment.endTime) + u')';
    }
};

// The part of its file a segment cuts, once found: nothing with `skipped` when it was left out
// (and said), nothing without it when no file describes it.
struct Found {
    std::optional<JoinedTimeline::SourcePart> part;
    bool skipped = false;
};

// An anchored segment names its file and the part of it.
Found anchoredPart(Placing& placing, qsizetype position, Clip& clip)
{
    const StorySegment& segment = placing.segments[position];
    const qsizetype media = placing.mediaOf(segment.sourcePath);
    if (media < 0) {
        placing.skip(position, fileNameOf(segment.sourcePath) + QStringLiteral(" is not among the story's files (")
                                   + segment.sourcePath + u')');
        return {std::nullopt, true};
    }
    const MediaFileInfo& file = placing.mediaFiles[media];
    const double in = std::max(0.0, *segment.sourceIn);
    const double out = std::max(in, *segment.sourceOut);
    clip.axisStart = StoryAnchors::axisStartOf(segment, cutEnd(file), file.soundStart);
    return {JoinedTimeline::SourcePart{media, in, out}, false};
}

// A segment of a story made before anchors: the file the layout puts under it.
Found layoutPart(Placing& placing, qsizetype position, Clip& clip)
{
    using namespace JoinedTimeline;
    const StorySegment& segment = placing.segments[position];
    std::optional<SourcePart> part = sourcePart(segment.startTime, segment.endTime, placing.offsetMap);
    if (!part)
        return {};
    const OffsetEntry& entry = placing.offsetMap[part->entry];
    if (entry.seqEnd <= entry.seqStart && segment.endTime > segment.startTime) {
        // A file that takes no room on the layout holds none of the story: the moment is one whose
        // place was not measured (the sound of a file before it could not be), named by the file
        // its run heard it in, never by the one it fell to.
        const QList<MediaFileInfo>& files = placing.mediaFiles;
        const auto named = std::find_if(files.cbegin(), files.cend(), [&segment](const MediaFileInfo& file) {
            return !segment.sourceClip.isEmpty() && file.filename == segment.sourceClip;
        });
        placing.skip(position, (named != files.cend() ? named->filename + QStringLiteral(": ") : QString())
                                   + QStringLiteral("where it lies is not known") + placing.asked(position));
        return {std::nullopt, true};
    }
    // The layout counts the file's sound; the cut counts its own clock, from its first picture.
    // Sound heard before that picture is left out.
    const double offset = placing.mediaFiles[entry.mediaIndex].soundStart;
    const double in = std::max(0.0, part->start + offset);
    const double out = std::max(in, part->end + offset);
    clip.axisStart = entry.seqStart + in - offset;
    return {SourcePart{entry.mediaIndex, in, out}, false};
}

// The part of a file a segment cuts: its anchor, else its place on the layout, unless the story
// is anchored (then no file held it when the story was made).
Found partOf(Placing& placing, qsizetype position, Clip& clip)
{
    const StorySegment& segment = placing.segments[position];
    if (placing.anchoredStory && segment.isAnchored())
        return anchoredPart(placing, position, clip);
    if (!placing.anchoredStory && !placing.offsetMap.isEmpty())
        return layoutPart(placing, position, clip);
    if (placing.anchoredStory) {
        placing.skip(position, QStringLiteral("no file holds it") + placing.asked(position));
        return {std::nullopt, true};
    }
    return {};
}

// Where a clip's cut lies in its file, in seconds, and how far its file lets it run.
struct Cut {
    double sourceStart = 0;
    double end = 0;                // where its file ends for a cut (cutEnd); 0 without a file
    std::int64_t available = -1;   // whole frames of its file at the sequence's rate; -1: not bounded
    std::int64_t availableOwn = -1; // the same at the file's own rate
};

// Keeps of `part` what its file holds; false (said) when the file is not there to cut.
bool cutInFile(Placing& placing, qsizetype position, JoinedTimeline::SourcePart part, Clip& clip, Cut& cut)
{
    const MediaFileInfo& file = placing.mediaFiles[part.entry];
    if (!file.unavailable.isEmpty()) {
        // Its place on the axis is known; its media is not there to cut.
        placing.skip(position, file.filename + u' ' + file.unavailable + QStringLiteral(" (") + file.path + u')');
        return false;
    }
    // A file with picture holds a moment only where it has picture: sound heard after its last
    // frame (or before its first) is no picture to cut, whatever the container runs to. Known
    // lengths only shorten it: an unknown one (0) cuts what it says.
    cut.end = cutEnd(file);
    if (cut.end > 0) {
        part.end = std::min(part.end, cut.end);
        part.start = std::min(part.start, part.end);
    }
    clip.media = part.entry;
    clip.length = part.end - part.start;
    cut.sourceStart = part.start;
    cut.available = placing.plan.rate.wholeFrames(cut.end);
    clip.fileRate = ownRate(file).value_or(placing.plan.rate);
    cut.availableOwn = clip.fileRate.wholeFrames(cut.end);
    return true;
}

// A segment no file describes is taken as it stands.
void cutAsItStands(const StorySegment& segment, Clip& clip, Cut& cut)
{
    cut.sourceStart = std::isfinite(segment.startTime) ? std::max(0.0, segment.startTime) : 0.0;
    clip.axisStart = cut.sourceStart;
    const double length = segment.endTime - cut.sourceStart;
    clip.length = std::isfinite(length) ? std::max(0.0, length) : 0.0;
}

// The cut is the frames nearest to its two ends in its file, wherever it lands on the sequence:
// the same moment is the same frames in every version of the story. The clips lie end to end on
// the sequence, as they do in a timeline they are appended to.
void frameCut(const Placing& placing, Clip& clip, const Cut& cut)
{
    const FrameRate& rate = placing.plan.rate;
    clip.sourceIn = rate.nearestFrame(cut.sourceStart);
    std::int64_t sourceOut = rate.nearestFrame(cut.sourceStart + clip.length);
    // A moment of at least one of its file's own frames takes at least one of the sequence's,
    // however its ends round at the sequence's rate.
    if (clip.media >= 0 && sourceOut <= clip.sourceIn && clip.length >= clip.fileRate.seconds(1) - 1e-9)
        sourceOut = clip.sourceIn + 1;
    // Rounding may reach past the file's last whole frame: the cut then ends with the file.
    if (cut.available >= 0)
        sourceOut = std::min(sourceOut, cut.available);
    clip.recordIn = placing.recordEnd;
    clip.recordOut = placing.recordEnd + std::max<std::int64_t>(0, sourceOut - clip.sourceIn);
    clip.storyStart = rate.seconds(clip.recordIn);
}

// Less than one of its file's own frames lies inside it (rounding its ends may still make a
// frame of it, which is no cut of the moment), or no frame at all.
bool holdsNoFrame(const Clip& clip)
{
    return clip.frames() <= 0 || (clip.media >= 0 && clip.length < clip.fileRate.seconds(1) - 1e-9);
}

// Says why a segment that takes no room was left out. A moment heard where its file has no
// picture (after the last frame, or before the first) is named.
void nameLeftOut(Placing& placing, qsizetype position, const Clip& clip, const Cut& cut)
{
    if (clip.media < 0)
        return;
    const StorySegment& segment = placing.segments[position];
    const MediaFileInfo& file = placing.mediaFiles[clip.media];
    const double asked = segment.endTime - segment.startTime;
    if (clip.length > 0 && asked - clip.length <= clip.fileRate.seconds(1) / 2) {
        placing.skip(position, QStringLiteral("shorter than one frame") + placing.asked(position));
    } else if (picturedUntil(file) && segment.endTime > segment.startTime) {
        const bool after = cut.sourceStart > 0 && cut.sourceStart >= cut.end - placing.plan.rate.seconds(1);
        const QString why = (after ? QStringLiteral("heard after the last picture of ")
                                   : QStringLiteral("heard before the first picture of "))
                            + file.filename;
        placing.plan.outside.insert(position, why);
        placing.skip(position, why + placing.asked(position));
    } else {
        placing.skip(position, QStringLiteral("outside the media") + placing.asked(position));
    }
}

// The same cut at the file's own rate: the frames nearest to the same two ends.
void frameCutAtOwnRate(Clip& clip, const Cut& cut)
{
    clip.sourceStart = cut.sourceStart;
    clip.fileIn = clip.fileRate.nearestFrame(cut.sourceStart);
    clip.fileOut = clip.fileRate.nearestFrame(cut.sourceStart + clip.length);
    if (cut.availableOwn >= 0)
        clip.fileOut = std::min(clip.fileOut, cut.availableOwn);
    clip.fileOut = std::max(clip.fileOut, clip.fileIn + 1);
}

// A moment that ran past its file's end or over a join keeps only what its file holds; said,
// and counted, so a shorter story never passes for the whole one.
void noteShortened(Placing& placing, qsizetype position, Clip& clip)
{
    const StorySegment& segment = placing.segments[position];
    const double asked = segment.endTime - segment.startTime;
    const double halfFrame = placing.plan.rate.seconds(1) / 2;
    if (clip.media < 0 || !std::isfinite(asked) || asked - clip.length <= halfFrame)
        return;
    clip.shortened = true;
    // Where it was cut: a moment that began before its file (its first sound, or its first
    // picture for sound that starts before it) lost its start, not its end.
    clip.cutAtStart = std::isfinite(segment.startTime) && clip.axisStart - segment.startTime > halfFrame;
    const MediaFileInfo& file = placing.mediaFiles[clip.media];
    const bool pictureEnds = !clip.cutAtStart && picturedUntil(file) && *file.pictureEnd < file.duration;
    placing.plan.notes.append(QStringLiteral("⚠ seg ") + QString::number(position) + QStringLiteral(": cut short to ")
                              + secondsText(clip.length) + QStringLiteral(" of ") + secondsText(asked)
                              + (clip.cutAtStart ? QStringLiteral(" — it begins before what ") + file.filename
                                                       + QStringLiteral(" holds")
                                 : pictureEnds ? QStringLiteral(" — it runs past the last picture of ") + file.filename
                                               : QStringLiteral(" — it runs past what ") + file.filename
                                                     + QStringLiteral(" holds")));
}

// Places the segment at `position` after the clips placed so far, or says why it is left out.
void placeSegment(Placing& placing, qsizetype position)
{
    const StorySegment& segment = placing.segments[position];
    if (segment.endTime < segment.startTime) {
        // Every output leaves it out alike, and says so once.
        placing.skip(position, QStringLiteral("ends before it starts") + placing.asked(position));
        return;
    }
    Clip clip;
    clip.segment = position;
    clip.fileRate = placing.plan.rate;
    Cut cut;
    const Found found = partOf(placing, position, clip);
    if (found.skipped)
        return;
    if (found.part) {
        if (!cutInFile(placing, position, *found.part, clip, cut))
            return;
    } else {
        cutAsItStands(segment, clip, cut);
    }
    frameCut(placing, clip, cut);
    if (holdsNoFrame(clip)) {
        nameLeftOut(placing, position, clip, cut);
        return;
    }
    frameCutAtOwnRate(clip, cut);
    noteShortened(placing, position, clip);
    placing.recordEnd = clip.recordOut;
    Plan& plan = placing.plan;
    plan.clipOfSegment[position] = plan.clips.size();
    plan.clips.append(clip);
    plan.endFrame = clip.recordOut;
    plan.longestClip = std::max(plan.longestClip, clip.length);
}

// The clips in the order of their place on the media axis.
void orderOnAxis(Plan& plan)
{
    plan.clipsOnAxis.resize(plan.clips.size());
    std::iota(plan.clipsOnAxis.begin(), plan.clipsOnAxis.end(), qsizetype(0));
    std::stable_sort(plan.clipsOnAxis.begin(), plan.clipsOnAxis.end(), [&plan](qsizetype a, qsizetype b) {
        return plan.clips[a].axisStart < plan.clips[b].axisStart;
    });
}

} // namespace

Plan place(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
           const std::optional<MediaAxis>& axis, double fps)
{
    Placing placing(segments, mediaFiles, axis, fps);
    // Lists made without the run's files (stand-ins named after the moments' clips) know none of
    // the anchored paths; those place by the layout as before.
    const QStringList anchoredPaths = StoryAnchors::anchoredPaths(segments);
    placing.anchoredStory = std::any_of(anchoredPaths.cbegin(), anchoredPaths.cend(),
                                        [&placing](const QString& path) { return placing.mediaOf(path) >= 0; });
    placing.plan.clips.reserve(segments.size());
    placing.plan.clipOfSegment.fill(-1, segments.size());
    for (const MediaFileInfo& file : mediaFiles) {
        if (const auto warning = startWarning(file, placing.plan.rate))
            placing.plan.notes.append(*warning);
    }
    for (qsizetype position = 0; position < segments.size(); ++position)
        placeSegment(placing, position);
    orderOnAxis(placing.plan);
    return std::move(placing.plan);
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
