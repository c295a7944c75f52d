/*
 * Looks each setting up as text, command line before environment, then parses it within bounds;
 * empty text succeeds and leaves the caller's value alone.
 */
#include "OptionReader.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QProcessEnvironment>

OptionReader::OptionReader(const QCommandLineParser& parser)
    : m_parser(parser)
{
}

QString OptionReader::text(const QString& option, const char* variable) const
{
    // An option given with an empty value still hides the variable, so the default stays.
    return m_parser.isSet(option) ? m_parser.value(option)
                                  : QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(variable));
}

QString OptionReader::text(const QCommandLineOption& option, const char* variable) const
{
    return text(firstName(option), variable);
}

QString OptionReader::firstName(const QCommandLineOption& option)
{
    return option.names().constFirst();
}

bool OptionReader::readNumber(const QString& text, std::int64_t least, std::int64_t most, std::int64_t* out)
{
    // The marker lets number() tell an unset value from a real 0.
    if (text.isEmpty()) {
        *out = noValue;
        return true;
    }
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && *out >= least && *out <= most;
}

bool OptionReader::milliseconds(const QString& option, const char* variable, double least, double most,
                                int* outMs) const
{
    const QString value = text(option, variable);
    if (value.isEmpty())
        return true;
    bool ok = false;
    const double s = value.toDouble(&ok);
    // The bounds are in seconds; the conversion then drops any fraction of a millisecond: 2.5
    // gives 2500, 0.0019 gives 1.
    if (!ok || s < least || s > most)
        return false;
    *outMs = int(s * 1000);
    return true;
}
