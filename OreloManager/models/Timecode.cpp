/*
 * Converts between frame counts, elapsed seconds, clock readings and timecode text. FrameRate
 * snaps a measured rate to an exact fraction, ExactTime calculates with fractions in 128 bits, and
 * Timecode holds a signed frame count with its rate and drop-frame flag. Labels pass through
 * Fields: `labelOfFrame` then `fieldsOfLabel` on the way out, `frameOfFields` on the way back.
 * These helpers work on magnitudes, so callers take the sign off first and put it back last.
 */
#include "Timecode.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Wide enough for the product of two 64-bit values.
__extension__ typedef __int128 Wide;

// a / b rounded down, for b above 0.
Wide floorDivide(Wide a, Wide b)
{
    // Integer division truncates toward zero: -7 / 2 gives -3 with a remainder, so one is taken
    // off to reach -4.
    const Wide q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Euclid's algorithm on the magnitudes. Two zeros give 1, so the result can always be divided by.
Wide greatestDivisor(Wide a, Wide b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a == 0 ? 1 : a;
}

// Clamps to the 64-bit limits, where a plain cast would wrap round.
std::int64_t limited(Wide value)
{
    return std::int64_t(std::clamp<Wide>(value, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()));
}

constexpr std::array<FrameRate, 12> kStandardRates{{{24000, 1001},
                                                    {24, 1},
                                                    {25, 1},
                                                    {30000, 1001},
                                                    {30, 1},
                                                    {48000, 1001},
                                                    {48, 1},
                                                    {50, 1},
                                                    {60000, 1001},
                                                    {60, 1},
                                                    {120000, 1001},
                                                    {120, 1}}};

// How far `fps` lies from `rate`, as a ratio: 0.005 is half a percent either way.
double distance(double fps, const FrameRate& rate)
{
    return std::fabs(std::log(fps / rate.fps()));
}

// The same order as distance() without a logarithm: the larger of the two rates over the smaller.
double spread(double fps, const FrameRate& rate)
{
    const double ratio = fps / rate.fps();
    return ratio >= 1 ? ratio : 1 / ratio;
}

// The parts of one label, without a sign.
struct Fields {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;
};

// Labels skipped each minute in drop-frame: 2 at 29.97, 4 at 59.94.
std::int64_t droppedPerMinute(std::int64_t nominal)
{
    // Meant for the nominal rates 30 and 60, the two that `dropsFrames` lets through.
    return nominal / 15;
}

// A count of labels (nominal per second) as fields.
Fields fieldsOfLabel(std::int64_t label, std::int64_t nominal)
{
    // Hours are not wrapped: label 2592000 at 30 per second gives hour 24.
    const std::int64_t whole = label / nominal;
    return {whole / 3600, (whole / 60) % 60, whole % 60, label % nominal};
}

// The label a frame carries (frame >= 0): in drop-frame the labels skipped before it are added.
std::int64_t labelOfFrame(std::int64_t frame, std::int64_t nominal, bool dropFrame)
{
    // Counts near the limit of 64 bits are no clock a file has; they keep their count.
    if (!dropFrame || frame > std::numeric_limits<std::int64_t>::max() / 2)
        return frame;
    // At nominal 30, two labels are dropped in nine of every ten minutes, so ten minutes hold
    // 17982 frames and a shortened minute 1798.
    const std::int64_t dropped = droppedPerMinute(nominal);
    const std::int64_t perTenMinutes = nominal * 600 - 9 * dropped;
    const std::int64_t perMinute = nominal * 60 - dropped;
    const std::int64_t tens = frame / perTenMinutes;
    const std::int64_t rest = frame % perTenMinutes;
    // Each full block of ten minutes has skipped nine times. Within the block the first minute is
    // full length, and taking `dropped` off `rest` lines the minute boundaries up: frame 1799
    // stays label 1799 (00:00:59;29), while frame 1800 becomes label 1802 (00:01:00;02).
    std::int64_t label = frame + 9 * dropped * tens;
    if (rest > dropped)
        label += dropped * ((rest - dropped) / perMinute);
    return label;
}

std::int64_t frameOfFields(const Fields& f, std::int64_t nominal, bool dropFrame)
{
    // The reverse of `labelOfFrame`: every minute except each tenth takes its skipped labels off.
    // 00:01:00;02 at nominal 30 is 1802 - 2 = 1800, and 00:10:00;00 is 18000 - 18 = 17982.
    const std::int64_t minutes = f.hours * 60 + f.minutes;
    std::int64_t frame = (minutes * 60 + f.seconds) * nominal + f.frames;
    if (dropFrame)
        frame -= droppedPerMinute(nominal) * (minutes - minutes / 10);
    return frame;
}

// A label drop-frame never writes: the first labels of a minute that is not a tenth.
bool skipped(const Fields& f, std::int64_t nominal)
{
    return f.seconds == 0 && f.frames < droppedPerMinute(nominal) && f.minutes % 10 != 0;
}

// The most negative count has no magnitude of its own; one frame hardly matters there.
std::int64_t magnitudeOf(std::int64_t frame)
{
    if (frame == std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::max();
    return frame < 0 ? -frame : frame;
}

std::optional<std::int64_t> digits(QStringView field)
{
    // Nine digits at most keep the sum far from overflow. The range test below admits only ASCII
    // digits, so signs, spaces and other scripts' digits are refused.
    if (field.isEmpty() || field.size() > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : field) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

// Picks the nearest standard rate by ratio, however far off it is: 1000 gives 120. Callers who
// need to know whether the match is close ask `isStandard`. A rate that is not finite or not above
// zero gives 24.
FrameRate FrameRate::of(double fps)
{
    if (!std::isfinite(fps) || fps <= 0)
        return {24, 1};
    // Every time an edit list writes asks for the rate of the same few numbers.
    thread_local double lastFps = 0;
    // One remembered result per thread, so no lock is needed. The initial lastFps of 0 can't
    // match, as zero has already returned above.
    thread_local FrameRate lastRate;
    if (fps == lastFps)
        return lastRate;
    const FrameRate* nearest = &kStandardRates.front();
    double nearestSpread = spread(fps, *nearest);
    for (const FrameRate& rate : kStandardRates) {
        const double s = spread(fps, rate);
        if (s < nearestSpread) {
            nearest = &rate;
            nearestSpread = s;
        }
    }
    lastFps = fps;
    lastRate = *nearest;
    return *nearest;
}

// The span points at static data and stays valid for the whole run of the program.
std::span<const FrameRate> FrameRate::standardRates()
{
    return kStandardRates;
}

bool FrameRate::isStandard(double fps)
{
    // The first two tests keep the logarithm's argument positive. 29.9 passes, about 0.2 percent
    // from 30000/1001; 27 fails, being 8 percent from 25.
    return std::isfinite(fps) && fps > 0 && distance(fps, of(fps)) <= 0.005;
}

std::int64_t FrameRate::nominal() const
{
    // Labels per second: 30 for 30000/1001. Never below 1, since other methods divide by it.
    return std::max<std::int64_t>(1, Numbers::roundToInt64(fps()));
}

bool FrameRate::dropsFrames() const
{
    // The remaining rates over 1001 count every label.
    return denominator == 1001 && (numerator == 30000 || numerator == 60000);
}

// Halves go up, also below zero: at 25 fps, 0.5 s is 12.5 frames and gives 13, while -0.5 s gives
// -12.
std::int64_t FrameRate::nearestFrame(double seconds) const
{
    if (!std::isfinite(seconds))
        return 0;
    // The nudge is far below any frame but above the error of the sums that made `seconds`, so
    // a time exactly half-way rounds the same way whichever way it was added up.
    return Numbers::toInt64(std::floor(seconds * double(numerator) / double(denominator) + 0.5 + 1e-6));
}

// Rounds down, unlike `nearestFrame`: 0.99 s at 25 fps is 24.75 frames and gives 24. Zero,
// negative and non-finite lengths give 0.
std::int64_t FrameRate::wholeFrames(double seconds) const
{
    const double exact = seconds * double(numerator) / double(denominator);
    // The nudge keeps a length that is a whole number of frames from losing one to rounding error.
    return std::isfinite(exact) && exact > 0 ? Numbers::toInt64(exact + 1e-6) : 0;
}

double FrameRate::seconds(std::int64_t frame) const
{
    return double(frame) * double(denominator) / double(numerator);
}

QString FrameRate::label() const
{
    if (denominator == 1)
        return QString::number(numerator);
    // 30000/1001 is first written "29.970" and loses its trailing zero.
    QString text = Numbers::fixed(fps(), 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

std::int64_t ExactTime::nearestFrame(const FrameRate& rate) const
{
    // Rounds to the nearest frame in integers alone, as floor(x + 1/2) with both sides doubled.
    // For 1/2 s at 25 fps, top is 25 and bottom 2, so (50 + 2) / 4 gives 13.
    const Wide top = Wide(numerator) * rate.numerator;
    const Wide bottom = Wide(std::max<std::int64_t>(1, denominator)) * rate.denominator;
    return limited(floorDivide(2 * top + bottom, 2 * bottom));
}

ExactTime ExactTime::wrapped() const
{
    // The denominator must be above zero. The remainder keeps the sign of the numerator, so -1 s
    // leaves -1 and a day is added below to give 86399.
    const Wide day = Wide(86400) * denominator;
    const Wide rest = Wide(numerator) % day;
    return {limited(rest < 0 ? rest + day : rest), denominator};
}

ExactTime ExactTime::plusFrames(std::int64_t frames, const FrameRate& rate) const
{
    // Adds the two fractions over a common denominator, with no rounding: 1 s plus one frame at
    // 30000/1001 is 31001/30000. Reducing afterwards keeps repeated additions from growing without
    // need.
    Wide top = Wide(numerator) * rate.numerator + Wide(frames) * rate.denominator * denominator;
    Wide bottom = Wide(denominator) * rate.numerator;
    const Wide divisor = greatestDivisor(top, bottom);
    top /= divisor;
    bottom /= divisor;
    // Past 64 bits (no clock a file has), the nearest time that fits.
    while (bottom > std::numeric_limits<std::int64_t>::max() || top > std::numeric_limits<std::int64_t>::max()
           || top < std::numeric_limits<std::int64_t>::min()) {
        // Halving both parts keeps their ratio nearly unchanged; the floor of 1 keeps the
        // denominator from reaching zero.
        top /= 2;
        bottom = std::max<Wide>(1, bottom / 2);
    }
    return {std::int64_t(top), std::int64_t(bottom)};
}

// The flag survives only on a rate that drops frames, so the other methods can test m_dropFrame
// alone.
Timecode::Timecode(std::int64_t frame, FrameRate rate, bool dropFrame)
    : m_frame(frame)
    , m_rate(rate)
    , m_dropFrame(dropFrame && rate.dropsFrames())
{
}

std::optional<Timecode> Timecode::parse(QStringView text, FrameRate rate)
{
    std::array<QStringView, 4> pieces;
    qsizetype count = 0;
    qsizetype from = 0;
    bool dropNotation = false;
    // Runs one step past the last character, so the final piece is closed like those before a
    // separator.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const QChar c = end ? QChar() : text[i];
        if (!end && c != u':' && c != u';' && c != u'.' && c != u',')
            continue;
        // A fifth piece would fall outside the array.
        if (count == 4)
            return std::nullopt;
        pieces[std::size_t(count++)] = text.mid(from, i - from);
        from = i + 1;
        if (!end && c != u':')
            dropNotation = true;
    }
    if (count != 4)
        return std::nullopt;
    Fields f;
    std::int64_t* targets[4] = {&f.hours, &f.minutes, &f.seconds, &f.frames};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = digits(pieces[i]);
        if (!value)
            return std::nullopt;
        *targets[i] = *value;
    }
    const std::int64_t nominal = rate.nominal();
    // At 25 fps "01:00:00;12" is therefore accepted and read as a plain label.
    const bool dropFrame = dropNotation && rate.dropsFrames();
    // Values out of range are refused, not carried over. At 29.97, "00:01:00;00" is refused too,
    // because drop-frame goes from 00:00:59;29 straight to 00:01:00;02.
    if (f.minutes >= 60 || f.seconds >= 60 || f.frames >= nominal || (dropFrame && skipped(f, nominal)))
        return std::nullopt;
    // "25:00:00:00" is read as one o'clock.
    f.hours %= 24;
    return Timecode(frameOfFields(f, nominal, dropFrame), rate, dropFrame);
}

bool Timecode::writtenDropFrame(QStringView text)
{
    return text.contains(u';') || text.contains(u'.') || text.contains(u',');
}

// `clockSeconds` is what the clock shows, not elapsed time, so it is multiplied by the nominal
// rate. In drop-frame at 29.97, 60 gives label 1800, which is skipped; the frames field moves on
// to 2, which is frame 1800.
Timecode Timecode::fromClock(double clockSeconds, FrameRate rate, bool dropFrame)
{
    if (!std::isfinite(clockSeconds))
        return Timecode(0, rate, dropFrame);
    const bool drop = dropFrame && rate.dropsFrames();
    const std::int64_t nominal = rate.nominal();
    const bool negative = clockSeconds < 0;
    const std::int64_t label = Numbers::toInt64(std::floor(std::fabs(clockSeconds) * double(nominal) + 0.5 + 1e-6));
    Fields f = fieldsOfLabel(label, nominal);
    if (drop && skipped(f, nominal))
        f.frames = droppedPerMinute(nominal); // the next label the clock shows
    const std::int64_t frame = frameOfFields(f, nominal, drop);
    return Timecode(negative ? -frame : frame, rate, drop);
}

double Timecode::seconds() const
{
    // Elapsed time at the exact rate. Frame 108000 at 30000/1001 without drop-frame is 3603.6 s
    // here, though `clockSeconds` reads 3600.
    return m_rate.seconds(m_frame);
}

double Timecode::clockSeconds() const
{
    const std::int64_t nominal = m_rate.nominal();
    const std::int64_t magnitude = magnitudeOf(m_frame);
    // Goes by way of the label, so the skipped numbers count in the reading.
    const Fields f = fieldsOfLabel(labelOfFrame(magnitude, nominal, m_dropFrame), nominal);
    const double clock = double(f.hours * 3600 + f.minutes * 60 + f.seconds) + double(f.frames) / double(nominal);
    return m_frame < 0 ? -clock : clock;
}

double Timecode::clockSecondsAfter(double seconds) const
{
    if (!std::isfinite(seconds))
        return clockSeconds();
    // The position is split into a whole frame, whose label is looked up, and a remainder added in
    // nominal frame lengths, so times between frames keep their place. From frame 0 at 30000/1001,
    // 1.001 s later is 30 frames, or one second on the clock.
    const double position = double(m_frame) + seconds * m_rate.fps();
    const double whole = std::floor(position);
    return Timecode(Numbers::toInt64(whole), m_rate, m_dropFrame).clockSeconds()
           + (position - whole) / double(m_rate.nominal());
}

Timecode Timecode::plus(std::int64_t frames) const
{
    // Stops at the 64-bit limits instead of overflowing.
    return Timecode(Numbers::saturatingAdd(m_frame, frames), m_rate, m_dropFrame);
}

std::int64_t Timecode::framesPerDay() const
{
    const std::int64_t nominal = m_rate.nominal();
    if (!m_dropFrame)
        return 24 * 3600 * nominal;
    // A day is 144 blocks of ten minutes: 2589408 frames at 29.97 drop-frame, against 2592000
    // without dropping.
    return 144 * (nominal * 600 - 9 * droppedPerMinute(nominal));
}

Timecode Timecode::wrapped() const
{
    const std::int64_t day = framesPerDay();
    // The second remainder brings negative counts into the day: frame -1 at 25 fps becomes
    // 2159999.
    return Timecode(((m_frame % day) + day) % day, m_rate, m_dropFrame);
}

// Hours run past 23 unless `wrapped` is called first. The semicolon marks drop-frame, so `parse`
// recovers the same count for frames within one day; a text with a leading minus is not one it
// accepts.
QString Timecode::text() const
{
    const std::int64_t nominal = m_rate.nominal();
    const std::int64_t magnitude = magnitudeOf(m_frame);
    const Fields f = fieldsOfLabel(labelOfFrame(magnitude, nominal, m_dropFrame), nominal);
    return Numbers::formatted(m_dropFrame ? "%s%02lld:%02lld:%02lld;%02lld" : "%s%02lld:%02lld:%02lld:%02lld",
                              m_frame < 0 ? "-" : "", static_cast<long long>(f.hours),
                              static_cast<long long>(f.minutes), static_cast<long long>(f.seconds),
                              static_cast<long long>(f.frames));
}
