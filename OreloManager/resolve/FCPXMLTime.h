#pragma once

#include "Utf8Out.h"

#include "models/Timecode.h"

#include <QString>

#include <cstdint>

// Times as FCPXML rational time text ("6000/2400s", "3s", "0s").
struct FCPXMLTime {
    [[nodiscard]] static QString frameDuration(double fps);

    // Times on the frame grid: a whole number of frames of `fps` ("45045/30000s" is 45 frames at
    // 29.97).
    [[nodiscard]] static QString frames(std::int64_t count, double fps);
    // Appends frames(count, fps) as UTF-8.
    static void appendFrames(Utf8Out& out, std::int64_t count, double fps);
    // An exact time as it stands, in lowest terms ("1728023391/48000s"), and the time `count`
    // frames of `fps` after it: a recorder's time of day lies on no frame grid.
    [[nodiscard]] static QString exact(const ExactTime& time);
    [[nodiscard]] static QString framesAfter(const ExactTime& origin, std::int64_t count, double fps);
    // The whole frames that fit in `seconds` (at least 0), for the length of a media file.
    [[nodiscard]] static std::int64_t wholeFrames(double seconds, double fps);
};
