#include "TranscriptSearch.h"

#include <QList>

#include <algorithm>

namespace {

// The line's lower-case form, with the position in the line of the character that produced each
// of its code units.
struct Lowered {
    QString text;
    QList<qsizetype> origin;
};

Lowered lowered(const QString& line)
{
    Lowered out;
    qsizetype i = 0;
    while (i < line.size()) {
        const qsizetype width =
            line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate() ? 2 : 1;
        const QString lower = line.mid(i, width).toLower();
        out.text += lower;
        for (qsizetype k = 0; k < lower.size(); ++k)
            out.origin.append(i);
        i += width;
    }
    return out;
}

// Where the character that starts at `position` of the line ends.
qsizetype characterEnd(const QString& line, qsizetype position)
{
    if (line[position].isHighSurrogate() && position + 1 < line.size() && line[position + 1].isLowSurrogate())
        return position + 2;
    return position + 1;
}

QString colorText(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// Escapes a run for styled text, which would otherwise fold runs of blanks into one and line
// breaks into blanks: a line break becomes <br>, and every blank after the first of a run is
// a non-breaking space, so the line still wraps at its single blanks.
QString keepingBlanks(const QString& text, bool& afterBlank)
{
    QString out;
    qsizetype from = 0;
    const auto flush = [&](qsizetype to) {
        if (to > from)
            out += text.mid(from, to - from).toHtmlEscaped();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSpace()) {
            afterBlank = false;
            continue;
        }
        flush(i);
        from = i + 1;
        if (c == u'\n') {
            out += QStringLiteral("<br>");
            afterBlank = true;
        } else {
            out += afterBlank ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
            afterBlank = true;
        }
    }
    flush(text.size());
    return out;
}

} // namespace

namespace TranscriptSearch {

bool matches(const QString& text, const QString& search)
{
    return search.isEmpty() || text.contains(search, Qt::CaseInsensitive);
}

QList<TranscriptSegment> filter(const QList<TranscriptSegment>& lines, const QString& search)
{
    if (search.isEmpty())
        return lines;
    QList<TranscriptSegment> out;
    for (const TranscriptSegment& line : lines) {
        if (matches(line.text, search))
            out.append(line);
    }
    return out;
}

QList<Run> runs(const QString& text, const QString& search)
{
    if (search.isEmpty())
        return {Run{text, false}};
    const Lowered line = lowered(text);
    const QString needle = search.toLower();
    QList<Run> out;
    qsizetype position = 0;   // in the line
    qsizetype searchFrom = 0; // in the lower-case copy
    while (true) {
        const qsizetype found = needle.isEmpty() ? -1 : line.text.indexOf(needle, searchFrom);
        if (found < 0) {
            if (position < text.size())
                out.append(Run{text.mid(position), false});
            break;
        }
        const qsizetype lastUnit = found + needle.size() - 1;
        // A match that begins or ends inside one character's lower-case form takes the whole character.
        const qsizetype begin = std::max(position, line.origin[found]);
        const qsizetype end = characterEnd(text, line.origin[lastUnit]);
        if (begin > position)
            out.append(Run{text.mid(position, begin - position), false});
        if (end > begin)
            out.append(Run{text.mid(begin, end - begin), true});
        position = std::max(position, end);
        searchFrom = found + needle.size();
    }
    return out;
}

QString highlightedText(const QString& text, const QString& search, const QColor& plain, const QColor& accent)
{
    QString out;
    bool afterBlank = true; // a blank at the start of a line would be dropped too
    for (const Run& run : runs(text, search)) {
        const QString escaped = keepingBlanks(run.text, afterBlank);
        if (run.match)
            out += QStringLiteral("<b><font color=\"%1\">%2</font></b>").arg(colorText(accent), escaped);
        else
            out += QStringLiteral("<font color=\"%1\">%2</font>").arg(colorText(plain), escaped);
    }
    return out;
}

} // namespace TranscriptSearch
