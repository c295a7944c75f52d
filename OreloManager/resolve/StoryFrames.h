#pragma once

#include "JoinedTimeline.h"

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A frame rate as an exact fraction: 23.976 is 24000/1001 frames a second, not 23.976.
struct FrameRate {
    std::int64_t numerator = 24; // frames in `denominator` seconds
    std::int64_t denominator = 1;

    // The NTSC rates (within a hundredth of n*1000/1001) exactly, whole rates as themselves, any
    // other rate to the hundredth; a rate that is not finite or below 0.01 is 24.
    [[nodiscard]] static FrameRate of(double fps);

    [[nodiscard]] double fps() const { return double(numerator) / double(denominator); }
    // The frames one timecode second counts: 30 for 29.97, 24 for 23.976.
    [[nodiscard]] std::int64_t nominal() const;
    // The frame nearest to `seconds` (half a frame rounds up); 0 for a time that is not finite.
    [[nodiscard]] std::int64_t nearestFrame(double seconds) const;
    // The whole frames that fit in `seconds` (at least 0), for the length of a media file.
    [[nodiscard]] std::int64_t wholeFrames(double seconds) const;
    [[nodiscard]] double seconds(std::int64_t frame) const;

    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// Where a story lands on a sequence. Every writer (EDL, FCPXML, FCP7 XML, the subtitles and the
// Resolve builds) places segments and captions through this one rule, so each puts a segment on
// the same frames: a segment's start and end on the sequence are its place in the story (the
// running sum of the placed lengths before it) snapped to the nearest frame, its length the
// difference of the two, its source in the nearest frame of its start in its file.
namespace StoryFrames {

struct Clip {
    qsizetype segment = 0;   // position in the story
    qsizetype media = -1;    // position in the media list; -1 without media
    double axisStart = 0;    // where the placed part begins on the media axis
    double storyStart = 0;   // where it begins on the sequence, in seconds
    double length = 0;       // seconds of it inside its file
    double sourceStart = 0;  // where the placed part begins in its file, in seconds
    std::int64_t sourceIn = 0;  // frame of its file, counted from the file's first sample
    std::int64_t recordIn = 0;  // frame of the sequence
    std::int64_t recordOut = 0; // exclusive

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
};

// Places `segments` on a sequence at `fps`. Each segment is cut from the file the media axis puts
// under its start (SourcePart) and keeps only what lies inside it; a segment with nothing inside
// takes no room. Without media files a segment's times are taken as they stand.
[[nodiscard]] Plan place(const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                         const std::optional<MediaAxis>& axis, double fps);

// The rate a run's media share: the one rate of those that know theirs (nullopt: not known, as
// for audio), 24 when none is known or they differ.
[[nodiscard]] double sharedRate(const QList<std::optional<double>>& rates);

// A file's start timecode as a frame count at the rate's nominal count (01:00:00:00 at 29.97 is
// 108000); 0 without one.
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
