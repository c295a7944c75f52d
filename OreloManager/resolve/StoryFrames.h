#pragma once

#include "JoinedTimeline.h"

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"
#include "models/Timecode.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Where a story lands on a sequence. Every writer (EDL, FCPXML, FCP7 XML, the subtitles and the
// Resolve builds) places segments and captions through this one rule, so each puts a segment on
// the same frames: a segment is cut from the frames of its file nearest to its start and its end
// there, whatever its place in the story, and the cuts lie end to end on the sequence.
namespace StoryFrames {

struct Clip {
    qsizetype segment = 0;   // position in the story
    qsizetype media = -1;    // position in the media list; -1 without media
    double axisStart = 0;    // where the placed part begins on the media axis
    double storyStart = 0;   // where it begins on the sequence, in seconds (its first record frame)
    double length = 0;       // seconds of it inside its file
    double sourceStart = 0;  // where it begins in its file, seconds on the file's own clock
    std::int64_t sourceIn = 0;  // frame of its file at the sequence's rate, from the file's first sample
    std::int64_t recordIn = 0;  // frame of the sequence
    std::int64_t recordOut = 0; // exclusive
    // The same cut counted at the file's own rate (the sequence's for a file without one, such
    // as a WAV): its first frame and the frame after its last.
    FrameRate fileRate;
    std::int64_t fileIn = 0;
    std::int64_t fileOut = 0;
    // Shorter than the segment asked for by more than half a frame: its file ends (or the next
    // file begins) before the moment does.
    bool shortened = false;
    // Shortened at its start, not its end: it began before what its file holds.
    bool cutAtStart = false;

    [[nodiscard]] std::int64_t frames() const { return recordOut - recordIn; }
};

struct Plan {
    FrameRate rate;
    // The segments that hold at least one frame inside their file, in story order, end to end.
    QList<Clip> clips;
    std::int64_t endFrame = 0;
    // For each story position, the index of its clip in `clips`; -1 when it was left out.
    QList<qsizetype> clipOfSegment;
    // The clips in the order of their place on the media axis, and the longest clip, so a time
    // on the axis finds the clips that may play it without reading them all.
    QList<qsizetype> clipsOnAxis;
    double longestClip = 0;
    // The moments left out for lying where their file has no picture, by story position: why
    // ("heard after the last picture of A001.mkv").
    QHash<qsizetype, QString> outside;
    // What was left out and why, one line each ("SKIP seg 3: ends before it starts …"), and the
    // files whose start label could not be read ("⚠ A001.MOV: start timecode … cannot be read …").
    QStringList notes;
};

// Places `segments` on a sequence at `fps`. An anchored segment is cut from its own file (found by
// its full path among `mediaFiles`) at its anchor; in a story made before anchors, each segment is
// cut from the file the media axis puts under it (SourcePart). Either keeps only what lies inside
// the file; a segment with nothing inside takes no room. Without media files a segment's times
// are taken as they stand.
[[nodiscard]] Plan place(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                         const std::optional<MediaAxis>& axis, double fps);

// Where a cut from `file` ends at the latest, on its own clock: with its last picture where it
// has picture and its probe read where that ends; else with the file (its length; 0: not known).
[[nodiscard]] double cutEnd(const MediaFileInfo& file);

// The plan every edit list of a story is written from, and the export folder's subtitles with
// them: `records` (MediaRecords::of) with each sound-only file as long as `axis` decoded it, on a
// sequence at the rate of the first video file in story order (`runRate` without one).
[[nodiscard]] Plan listPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& records,
                            const std::optional<MediaAxis>& axis, double runRate);

// The sound of a file an edit list points at: the stream its mine heard, counted among the file's
// sound streams, and the channel of it (nothing: all of them), from `axis`; the first stream, all
// channels, where it does not say. Streams of one file are taken to hold as many channels as its
// first (`MediaFileInfo::channels`, 2 when not known).
struct HeardSound {
    int stream = 0;
    std::optional<int> channel;
    int channelsPerStream = 2;

    [[nodiscard]] bool known() const { return stream > 0 || channel.has_value(); }
    // The channels heard, 1-based among every channel of the file's streams up to the heard one.
    [[nodiscard]] QList<int> channels() const;
    // How many channels the file's streams up to the heard one hold.
    [[nodiscard]] int channelCount() const { return (stream + 1) * channelsPerStream; }
};
[[nodiscard]] HeardSound heardSound(const std::optional<MediaAxis>& axis, const MediaFileInfo& file);

// The run's rate: that of the first file that knows its own (nullopt: not known, as for audio),
// 24 when none does.
[[nodiscard]] double sharedRate(const QList<std::optional<double>>& rates);

// The rate of a file that has a video rate; nothing for one without (a WAV), which takes the
// rate of whatever it is cut into.
[[nodiscard]] std::optional<FrameRate> ownRate(const MediaFileInfo& file);

// The rate an edit list's sequence runs at: that of the first video file in story order, else
// `runRate` (the rate the run's media share).
[[nodiscard]] double sequenceRate(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                                  const std::optional<MediaAxis>& axis, double runRate);
// The same, with the rate the files of `mediaFiles` share as the run's.
[[nodiscard]] double sequenceRate(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                                  const std::optional<MediaAxis>& axis);

// A recorder's time of day where the file keeps one (a Broadcast WAV's time reference), exact
// and within one day; nothing without one, or for a video file whose label gives its start.
[[nodiscard]] std::optional<ExactTime> timeOfDay(const MediaFileInfo& file);

// A file's start timecode: a time of day as the nearest frame of `fallback` (the list's rate), in
// drop-frame when `dropFrameList`; else its label read at the file's own rate (`fallback` for a
// file without one) and in drop-frame where it is written so. A label that cannot be read counts
// from 00:00:00:00 (in the notation it is written in). Nothing without either.
[[nodiscard]] std::optional<Timecode> startTimecode(const MediaFileInfo& file, const FrameRate& fallback,
                                                    bool dropFrameList = false);

// Whether the sequence of `plan` counts in drop-frame: its rate has it and the file of its first
// clip with picture counts so at that rate.
[[nodiscard]] bool dropFrameSequence(const Plan& plan, const QList<MediaFileInfo>& mediaFiles);

// The warning for a file whose start label cannot be read where a list at `rate` reads it;
// nothing when it reads or is not used.
[[nodiscard]] std::optional<QString> startWarning(const MediaFileInfo& file, const FrameRate& rate);

// A file's start timecode as a frame of a sequence at `rate`: its own count at that rate, the
// nearest frame to its time at another; 0 without one.
[[nodiscard]] std::int64_t startTimecodeFrame(const MediaFileInfo& file, const FrameRate& rate);

// The sequence frame `offset` seconds into `clip`, kept inside the clip.
[[nodiscard]] std::int64_t frameInClip(const Plan& plan, const Clip& clip, double offset);

// A caption as frames of the sequence: `clip` is the index of the clip it belongs to.
struct CaptionFrames {
    qsizetype clip = 0;
    std::int64_t in = 0;
    std::int64_t out = 0; // exclusive, at least one frame after `in` unless the clip is shorter
};

// A caption timed on the media axis follows the segment that plays its start to where that
// segment lands; cut to that segment's end. Nothing when no placed segment plays its start.
[[nodiscard]] std::optional<CaptionFrames> captionOnAxis(const Plan& plan, double start, double end);

// A frame time as SRT writes it, in whole milliseconds to the nearest, so it reads back as the
// same frame.
[[nodiscard]] std::int64_t millisOfFrame(const FrameRate& rate, std::int64_t frame);

} // namespace StoryFrames
