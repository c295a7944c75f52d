#pragma once

#include <QString>

#include <cstdint>
#include <limits>

class QCommandLineOption;
class QCommandLineParser;

// Reads the service's options after the command line was parsed: each from the command line,
// else from the environment variable named with it; an option wins. A value that is not set
// leaves what it would fill as it is (its default).
class OptionReader {
public:
    explicit OptionReader(const QCommandLineParser& parser);

    // The option's text, or its variable's; empty when neither is set.
    [[nodiscard]] QString text(const QString& option, const char* variable) const;
    [[nodiscard]] QString text(const QCommandLineOption& option, const char* variable) const;

    // A whole number from `least` to `most`; false when the value is anything else.
    template <class Number>
    [[nodiscard]] bool number(const QString& option, const char* variable, std::int64_t least, std::int64_t most,
                              Number* out) const
    {
        std::int64_t n = 0;
        if (!readNumber(text(option, variable), least, most, &n))
            return false;
        if (n != noValue)
            *out = Number(n);
        return true;
    }
    template <class Number>
    [[nodiscard]] bool number(const QCommandLineOption& option, const char* variable, std::int64_t least,
                              std::int64_t most, Number* out) const
    {
        return number(firstName(option), variable, least, most, out);
    }

    // Seconds, from `least` to `most`, kept as whole milliseconds; false when the value is
    // anything else.
    [[nodiscard]] bool milliseconds(const QString& option, const char* variable, double least, double most,
                                    int* outMs) const;

private:
    static constexpr std::int64_t noValue = std::numeric_limits<std::int64_t>::min();
    // `noValue` in `out` when `text` is empty.
    [[nodiscard]] static bool readNumber(const QString& text, std::int64_t least, std::int64_t most, std::int64_t* out);
    [[nodiscard]] static QString firstName(const QCommandLineOption& option);

    const QCommandLineParser& m_parser;
};
