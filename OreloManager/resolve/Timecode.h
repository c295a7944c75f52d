#pragma once

#include <QString>

#include <cstdint>

// An hours:minutes:seconds:frames position as an edit decision list writes it: a whole count of
// frames, labelled at the nominal rate (30 for 29.97, 24 for 23.976, 60 for 59.94) as
// non-drop-frame timecode does. Every field carries the sign of the count it was made from.
struct Timecode {
    std::int64_t hours = 0; // not wrapped at 24
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;
    double fps = 24;

    Timecode() = default;
    // The frame that `totalSeconds` falls in (see frameOf). A time that is not finite gives
    // 00:00:00:00; an fps that is not finite or not above 0 counts no frames.
    Timecode(double totalSeconds, double framesPerSecond);

    [[nodiscard]] static Timecode zero(double fps);
    [[nodiscard]] static Timecode fromFrames(std::int64_t frameCount, double fps);

    // Whole frames in `seconds` at `fps`, truncated toward zero. A time that is a whole number
    // of frames but lands a hair below it in double precision (1.16 s at 25 fps is
    // 28.999999999999996 frames) still counts that frame.
    [[nodiscard]] static std::int64_t frameOf(double seconds, double fps);
    // The frames in one nominal second: fps to the nearest whole number, at least 1.
    [[nodiscard]] static std::int64_t nominalRate(double fps);

    [[nodiscard]] std::int64_t frameCount() const;
    [[nodiscard]] double totalSeconds() const;
    [[nodiscard]] QString description() const; // "%02d:%02d:%02d:%02d"

    // A new timecode at the left operand's fps; the left side counts whole frames only.
    friend Timecode operator+(const Timecode& timecode, double seconds)
    {
        return Timecode(timecode.totalSeconds() + seconds, timecode.fps);
    }

    friend bool operator==(const Timecode&, const Timecode&) = default;
};
