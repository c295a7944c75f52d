/*
 * Turns doubles into text and integers without the locale or undefined casts getting in, and cuts
 * or decodes text. The text functions deal with NaN and infinity first and leave the digits to
 * std::to_chars. The conversions compare with the target's limits before they cast, and
 * roundToInt64() and wholePartText() build on toInt64(). The Text functions count grapheme
 * clusters with Qt's boundary finder.
 */
#include "Numbers.h"

#include <QStringDecoder>

#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <limits>

namespace Numbers {

namespace {
QString nonFinite(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}
} // namespace

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    if (decimals < 0)
        decimals = 0;
    if (decimals > 17)
        decimals = 17;
    // Room for the longest case: a sign, 309 digits before the point, the point and 17 decimals
    // make 328 characters.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return QString::number(value, 'f', decimals); // C locale in Qt; unreachable for finite doubles
    QString out = QString::fromLatin1(buf, int(res.ptr - buf));
    // "%.1f" of -0.04 prints "-0.0" in C too; keep printf's behaviour.
    return out;
}

QString shortest(double value)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    // Plain decimals from 0.0001 up to 2^53, exponent form beyond (0.00001 -> "1e-05"). Letting
    // to_chars pick the shorter form would write 100000 as "1e+05" and 0.0001 as "1e-04".
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form, which its small magnitude would otherwise select; it
    // gives "0.0". 2^53 itself is still written plainly.
    const bool exponent = value != 0 && (magnitude < 1e-4 || magnitude > 9007199254740992.0);
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value,
                             exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString out = QString::fromLatin1(buf, int(res.ptr - buf));
    // Only the plain form is completed: 12 becomes "12.0", while "1e-05" would stop being a number
    // with ".0" behind it.
    if (!exponent && !out.contains(QLatin1Char('.')))
        out += QStringLiteral(".0");
    return out;
}

std::int64_t toInt64(double value, std::int64_t fallback)
{
    if (std::isnan(value))
        return fallback;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits, so only values below it are clamped, unlike the upper limit.
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

int toInt(double value, int fallback)
{
    if (std::isnan(value))
        return fallback;
    // The bounds lie one beyond the int range because the cast truncates: 2147483647.5 still fits
    // as 2147483647, and -2147483648.5 as -2147483648.
    if (value >= 2147483648.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // A sum can overflow only when both numbers have the same sign, so the sign of `b` alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t roundToInt64(double value, std::int64_t fallback)
{
    if (std::isnan(value))
        return fallback;
    // 2.5 gives 3 and -2.5 gives -3. Infinities pass through std::round unchanged and are clamped
    // by toInt64().
    return toInt64(std::round(value), fallback);
}

bool isWholeInt64(double value)
{
    // The finite test is needed because an infinity equals its own truncation. The lower bound is
    // included and the upper one is not, since 2^63 is one too large.
    return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0
           && value < 9223372036854775808.0;
}

QString wholePartText(double value)
{
    const double whole = std::trunc(value);
    if (isWholeInt64(whole))
        return QString::number(toInt64(whole));
    return shortest(value);
}

QString formatted(const char* format, ...)
{
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text would need, or a negative number on failure. The
    // clamp turns 70 into the 63 characters really stored, and a failure into an empty text.
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return QString::fromLatin1(text, std::clamp(length, 0, int(sizeof text) - 1));
}

} // namespace Numbers

namespace Text {

// The quick path leaves out control characters because a carriage return with its line feed is one
// grapheme of two characters.
QString prefixGraphemes(const QString& text, int count)
{
    if (count <= 0)
        return {};
    // Printable ASCII is one character to a grapheme: no boundary search needed.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return text.left(count);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // The finder starts at 0, so the first step lands on the end of the first grapheme. Its
    // position counts UTF-16 units, as left() expects; a text with fewer graphemes than `count` is
    // returned whole.
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

} // namespace Text

std::optional<QString> Text::strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens as the result becomes a QString, so hasError() can be asked only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
