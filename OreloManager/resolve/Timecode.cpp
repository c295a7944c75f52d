#include "Timecode.h"

#include "platform/Numbers.h"

#include <cmath>

namespace {

bool usable(double fps)
{
    return std::isfinite(fps) && fps > 0;
}

} // namespace

Timecode::Timecode(double totalSeconds, double framesPerSecond)
    : fps(framesPerSecond)
{
    if (!std::isfinite(totalSeconds))
        return;
    // Sums of frame durations land a hair below a frame or second boundary (1:05 at 24 fps is
    // 1.2083333333333333, whose frames come to 4.999999999999998). Truncating that would lose a
    // frame, so the magnitude is nudged up by far less than any frame before it is cut.
    const double magnitude = std::fabs(totalSeconds);
    const double nudged = magnitude + 1e-7 + magnitude * 1e-15;
    const std::int64_t sign = totalSeconds < 0 ? -1 : 1;
    hours = sign * Numbers::toInt64(nudged / 3600.0);
    minutes = sign * Numbers::toInt64(std::fmod(nudged, 3600.0) / 60.0);
    seconds = sign * Numbers::toInt64(std::fmod(nudged, 60.0));
    frames = usable(fps) ? sign * Numbers::toInt64(std::fmod(nudged, 1.0) * fps) : 0;
}

Timecode Timecode::zero(double fps)
{
    return Timecode(0.0, fps);
}

double Timecode::totalSeconds() const
{
    const double frameSeconds = usable(fps) ? double(frames) / fps : 0.0;
    return double(hours) * 3600.0 + double(minutes) * 60.0 + double(seconds) + frameSeconds;
}

QString Timecode::description() const
{
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(seconds),
                             static_cast<long long>(frames));
}
