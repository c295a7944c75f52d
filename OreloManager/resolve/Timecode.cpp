/*
 * Converts between seconds, whole frame counts and hours:minutes:seconds:frames labels. Seconds
 * enter through frameOf, which gives a frame count; fromFrames splits that count into fields, and
 * frameCount joins them again. Splitting and joining both use the rounded rate, while the steps
 * from and to seconds use the real fps: 30 frames at 29.97 read 00:00:01:00 but last about 1.001
 * s.
 */
#include "Timecode.h"

#include "platform/Numbers.h"

#include <cmath>
#include <limits>

namespace {

bool usable(double fps)
{
    return std::isfinite(fps) && fps > 0;
}

// Zero never overflows, so comparing the signs alone tells which end of the range to stop at.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return product;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b is enough to
    // pick the limit.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

std::int64_t Timecode::frameOf(double seconds, double fps)
{
    if (!std::isfinite(seconds) || !usable(fps))
        return 0;
    // The nudge is far below any frame but above the error of one multiplication.
    const double exact = seconds * fps;
    // The nudge is added to the magnitude and the sign put back afterwards, so 1.16 s at 25 fps
    // gives 29 and -1.16 s gives -29.
    const double magnitude = std::fabs(exact);
    const double nudged = magnitude + 1e-6 + magnitude * 1e-12;
    const std::int64_t whole = Numbers::toInt64(nudged);
    return exact < 0 ? -whole : whole;
}

std::int64_t Timecode::nominalRate(double fps)
{
    if (!usable(fps))
        return 1;
    return std::max<std::int64_t>(1, Numbers::roundToInt64(fps));
}

Timecode::Timecode(double totalSeconds, double framesPerSecond)
    : Timecode(fromFrames(frameOf(totalSeconds, framesPerSecond), framesPerSecond))
{
}

Timecode Timecode::fromFrames(std::int64_t frameCount, double fps)
{
    Timecode timecode;
    timecode.fps = fps;
    // The fields stay zero but the unusable fps is kept, and totalSeconds then answers 0 instead
    // of dividing by it.
    if (!usable(fps))
        return timecode;
    // At 29.97 the nominal rate is 30, so -1831 frames become -1 minute, -1 second and -1 frame,
    // which frameCount adds back to -1831.
    const std::int64_t nominal = nominalRate(fps);
    // Truncating division keeps the sign in every field.
    timecode.frames = frameCount % nominal;
    const std::int64_t wholeSeconds = frameCount / nominal;
    timecode.seconds = wholeSeconds % 60;
    timecode.minutes = (wholeSeconds / 60) % 60;
    timecode.hours = wholeSeconds / 3600;
    return timecode;
}

Timecode Timecode::zero(double fps)
{
    return fromFrames(0, fps);
}

std::int64_t Timecode::frameCount() const
{
    const std::int64_t nominal = nominalRate(fps);
    std::int64_t count = saturatingProduct(hours, saturatingProduct(3600, nominal));
    count = saturatingSum(count, saturatingProduct(minutes, 60 * nominal));
    count = saturatingSum(count, saturatingProduct(seconds, nominal));
    return saturatingSum(count, frames);
}

double Timecode::totalSeconds() const
{
    return usable(fps) ? double(frameCount()) / fps : 0.0;
}

QString Timecode::description() const
{
    return Numbers::formatted("%02lld:%02lld:%02lld:%02lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(seconds),
                             static_cast<long long>(frames));
}
