/*
 * Turns frame counts and exact times into rational second text. The grid functions go through one
 * fraction per frame, so a count and a frame length written at the same rate share a denominator.
 * Exact times take a separate path that reduces to lowest terms. Every function given a rate
 * passes it through the same fallback first, so they agree on what an unusable rate means.
 */
#include "FCPXMLTime.h"

#include "JoinedTimeline.h"
#include "StoryFrames.h"

#include "platform/Numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// A rate whose denominator would truncate to 0 cannot be written; such rates are taken as 24.
double writableFps(double fps)
{
    const double usable = JoinedTimeline::usableFps(fps);
    return Numbers::toInt64(usable * 100) >= 1 ? usable : 24.0;
}

// One frame as a fraction of a second: numerator and denominator, in the form FCPXML writers
// use ("100/2400s" for 24, "1001/30000s" for 29.97).
std::pair<std::int64_t, std::int64_t> frameFraction(double fps)
{
    const FrameRate rate = FrameRate::of(writableFps(fps));
    // Whole rates are scaled to a numerator of 100: 24 fps is 1/24, scale 100, so 100/2400. For
    // 29.97 the denominator 1001 does not divide 100, so 1001/30000 stays as it is.
    const std::int64_t scale = 100 % rate.denominator == 0 ? 100 / rate.denominator : 1;
    return {rate.denominator * scale, rate.numerator * scale};
}

} // namespace

QString FCPXMLTime::frameDuration(double fps)
{
    const auto [numerator, denominator] = frameFraction(fps);
    return QString::number(numerator) + u'/' + QString::number(denominator) + u's';
}

QString FCPXMLTime::frames(std::int64_t count, double fps)
{
    if (count == 0)
        return QStringLiteral("0s");
    const auto [numerator, denominator] = frameFraction(fps);
    std::int64_t n = 0;
    // An overflowing product is held at the limit of its sign instead of wrapping to a time of the
    // other sign.
    if (__builtin_mul_overflow(count, numerator, &n))
        n = count > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    // Only whole seconds are shortened: at 24 fps, 48 frames give 4800/2400 and "2s", while 45
    // stay "4500/2400s".
    if (n % denominator == 0)
        return QString::number(n / denominator) + u's';
    return QString::number(n) + u'/' + QString::number(denominator) + u's';
}

void FCPXMLTime::appendFrames(Utf8Out& out, std::int64_t count, double fps)
{
    if (count == 0) {
        out << "0s";
        return;
    }
    const auto [numerator, denominator] = frameFraction(fps);
    std::int64_t n = 0;
    // Must saturate and shorten exactly as frames() does, since both promise the same text.
    if (__builtin_mul_overflow(count, numerator, &n))
        n = count > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    if (n % denominator == 0) {
        out.number(n / denominator) << 's';
        return;
    }
    out.number(n) << '/';
    out.number(denominator) << 's';
}

QString FCPXMLTime::exact(const ExactTime& time)
{
    // Adding zero frames keeps the value and yields the reduced form, which the denominator test
    // below relies on to spot whole seconds.
    const ExactTime reduced = time.plusFrames(0, FrameRate{1, 1});
    if (reduced.numerator == 0)
        return QStringLiteral("0s");
    if (reduced.denominator == 1)
        return QString::number(reduced.numerator) + u's';
    return QString::number(reduced.numerator) + u'/' + QString::number(reduced.denominator) + u's';
}

QString FCPXMLTime::framesAfter(const ExactTime& origin, std::int64_t count, double fps)
{
    return exact(origin.plusFrames(count, FrameRate::of(writableFps(fps))));
}

std::int64_t FCPXMLTime::wholeFrames(double seconds, double fps)
{
    return FrameRate::of(writableFps(fps)).wholeFrames(seconds);
}
