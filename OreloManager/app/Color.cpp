#include "Color.h"

#include <QTextBoundaryFinder>

#include <cstdint>

namespace {

bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Trims code points from both ends; surrogate pairs are handled as one code point.
QString trimmedToAlphanumerics(const QString& text)
{
    const QList<uint> codePoints = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && !isAlphanumeric(codePoints.at(first)))
        ++first;
    while (last > first && !isAlphanumeric(codePoints.at(last - 1)))
        --last;
    const QList<uint> kept = codePoints.mid(first, last - first);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// An unsigned hex number from the start of the text: an optional 0x/0X, then digits. No digit
// gives 0. Only texts of at most eight characters are ever split into channels, so a longer
// number may simply wrap.
std::uint64_t scanHex(const QString& text)
{
    qsizetype i = 0;
    if (text.size() >= 3 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X')
        && hexDigit(text.at(2)) >= 0)
        i = 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text.at(i));
        if (d < 0)
            break;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

namespace Color {

QColor fromHex(const QString& text)
{
    const QString trimmed = trimmedToAlphanumerics(text);
    const std::uint64_t v = scanHex(trimmed);
    int a = 255;
    int r = 0;
    int g = 0;
    int b = 0;
    switch (characterCount(trimmed)) {
    case 3:
        r = static_cast<int>(((v >> 8) & 0xF) * 17);
        g = static_cast<int>(((v >> 4) & 0xF) * 17);
        b = static_cast<int>((v & 0xF) * 17);
        break;
    case 6:
        r = static_cast<int>((v >> 16) & 0xFF);
        g = static_cast<int>((v >> 8) & 0xFF);
        b = static_cast<int>(v & 0xFF);
        break;
    case 8:
        a = static_cast<int>((v >> 24) & 0xFF);
        r = static_cast<int>((v >> 16) & 0xFF);
        g = static_cast<int>((v >> 8) & 0xFF);
        b = static_cast<int>(v & 0xFF);
        break;
    default:
        break;
    }
    return QColor::fromRgb(r, g, b, a);
}

} // namespace Color
