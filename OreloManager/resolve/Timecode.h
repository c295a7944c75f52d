#pragma once

#include <QString>

#include <cstdint>

// An hours:minutes:seconds:frames position as an edit decision list writes it. Every field is
// truncated toward zero and carries the sign of the seconds it was made from.
struct Timecode {
    std::int64_t hours = 0; // not wrapped at 24
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;
    double fps = 24;

    Timecode() = default;
    // A time that is not finite gives 00:00:00:00; an fps that is not finite or not above 0
    // gives no frames.
    Timecode(double totalSeconds, double framesPerSecond);

    [[nodiscard]] static Timecode zero(double fps);

    [[nodiscard]] double totalSeconds() const;
    [[nodiscard]] QString description() const; // "%02d:%02d:%02d:%02d"

    // A new timecode at the left operand's fps; the left side counts whole frames only.
    friend Timecode operator+(const Timecode& timecode, double seconds)
    {
        return Timecode(timecode.totalSeconds() + seconds, timecode.fps);
    }

    friend bool operator==(const Timecode&, const Timecode&) = default;
};
