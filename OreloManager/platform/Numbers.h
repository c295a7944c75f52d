#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Locale-free number text and guarded conversions. Every number that reaches a log line,
// a file, a prompt or a view goes through here, so a German or French locale never turns
// "12.5" into "12,5", and a NaN or a huge value from a file never becomes undefined behaviour.
namespace Numbers {

// printf-style "%.Nf" that always writes '.' (decimals clamped to 0..17). Non-finite values
// give "nan", "inf" or "-inf".
[[nodiscard]] QString fixed(double value, int decimals);

// The shortest text that reads back as the same double, with at least one decimal:
// 0.1 -> "0.1", 12 -> "12.0", 100000 -> "100000.0", 0.0001 -> "0.0001", 1e-05 -> "1e-05",
// 2.2000000000000001 -> "2.2". Exponent form only below 0.0001 and beyond 2^53.
[[nodiscard]] QString shortest(double value);

// Guarded double -> integer conversions (truncating toward zero, like a C cast). NaN gives
// `fallback`; values beyond the type's range clamp to its limits.
[[nodiscard]] std::int64_t toInt64(double value, std::int64_t fallback = 0);
[[nodiscard]] int toInt(double value, int fallback = 0);

// Same, rounding half away from zero first.
[[nodiscard]] std::int64_t roundToInt64(double value, std::int64_t fallback = 0);

// a + b, held at the type's limits instead of overflowing (frame counts from huge times).
[[nodiscard]] std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// Whether `value` is a whole number that fits an int64 exactly (what an integer JSON field accepts).
[[nodiscard]] bool isWholeInt64(double value);

// The whole part of `value`, cut toward zero, as a plain integer (72.9 -> "72"); a value whose whole
// part does not fit an int64, or that is not finite, in its shortest() text (1e30 -> "1e+30").
[[nodiscard]] QString wholePartText(double value);

// Whole numbers laid out by a printf format ("%02lld:%02lld", "%03lld"): the C library's
// formatting, far quicker than QString::asprintf for the short texts of time codes. At most
// 63 characters.
[[nodiscard]] QString formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Numbers

// Text cut by user-perceived characters (grapheme clusters), so an emoji or a letter with a
// combining accent is never split.
namespace Text {

[[nodiscard]] QString prefixGraphemes(const QString& text, int count);
[[nodiscard]] int graphemeCount(const QString& text);

// Bytes read as UTF-8; nullopt when they are not valid UTF-8 (nothing is replaced or guessed).
[[nodiscard]] std::optional<QString> strictUtf8(const QByteArray& bytes);

} // namespace Text
