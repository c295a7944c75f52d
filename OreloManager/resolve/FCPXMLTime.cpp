#include "FCPXMLTime.h"

#include "JoinedTimeline.h"

#include "platform/Numbers.h"

#include <array>
#include <cstdint>

namespace {

struct Rate {
    double fps;
    const char* frameDuration;
    double denominator;
};

// Compared for exact equality, in this order.
constexpr std::array<Rate, 8> standardRates{{
    {23.976, "1001/24000s", 24000},
    {24, "100/2400s", 2400},
    {25, "100/2500s", 2500},
    {29.97, "1001/30000s", 30000},
    {30, "100/3000s", 3000},
    {50, "100/5000s", 5000},
    {59.94, "1001/60000s", 60000},
    {60, "100/6000s", 6000},
}};

// A rate whose denominator would truncate to 0 cannot be written; such rates are taken as 24.
double writableFps(double fps)
{
    const double usable = JoinedTimeline::usableFps(fps);
    return Numbers::toInt64(usable * 100) >= 1 ? usable : 24.0;
}

} // namespace

QString FCPXMLTime::frameDuration(double fps)
{
    const double rate = writableFps(fps);
    for (const Rate& standard : standardRates) {
        if (standard.fps == rate)
            return QString::fromLatin1(standard.frameDuration);
    }
    return QStringLiteral("100/") + QString::number(Numbers::toInt64(rate * 100)) + u's';
}

double FCPXMLTime::standardDenominator(double fps)
{
    for (const Rate& standard : standardRates) {
        if (standard.fps == fps)
            return standard.denominator;
    }
    return fps * 100;
}

QString FCPXMLTime::rational(double seconds, double fps)
{
    if (seconds == 0)
        return QStringLiteral("0s");
    const double denominator = standardDenominator(writableFps(fps));
    const std::int64_t n = Numbers::roundToInt64(seconds * denominator);
    const std::int64_t d = Numbers::toInt64(denominator);
    if (n % d == 0)
        return QString::number(n / d) + u's';
    return QString::number(n) + u'/' + QString::number(d) + u's';
}
