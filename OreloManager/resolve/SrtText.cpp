#include "SrtText.h"

#include "XmlEscaped.h"


#include <QStringList>

#include <algorithm>

namespace SrtText {

QString cueText(const QString& text)
{
    // Control characters and NUL (where readers stop) go as the XML writers write them.
    QString unified = writableText(text);
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    // Readers that split lines as Python does break at the line and paragraph separators too.
    unified.replace(QChar(0x2028), u'\n');
    unified.replace(QChar(0x2029), u'\n');
    // Repeated until none is left: "--->" would otherwise leave "-->" behind.
    while (unified.contains(QLatin1String("-->")))
        unified.replace(QLatin1String("-->"), QLatin1String("->"));
    QStringList lines;
    for (const QString& line : unified.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines.join(u'\n');
}

namespace {

void appendTime(Utf8Out& out, std::int64_t millis)
{
    millis = std::max<std::int64_t>(0, millis);
    const std::int64_t whole = millis / 1000;
    out.number(whole / 3600, 2) << ':';
    out.number((whole % 3600) / 60, 2) << ':';
    out.number(whole % 60, 2) << ',';
    out.number(millis % 1000, 3);
}

} // namespace

void appendCueBody(Utf8Out& out, std::int64_t startMillis, std::int64_t endMillis, const QString& text)
{
    appendTime(out, startMillis);
    out << " --> ";
    appendTime(out, endMillis);
    out << '\n' << text << "\n\n";
}

void appendCue(Utf8Out& out, std::int64_t number, std::int64_t startMillis, std::int64_t endMillis,
               const QString& text)
{
    out.number(number) << '\n';
    appendCueBody(out, startMillis, endMillis, text);
}

} // namespace SrtText
