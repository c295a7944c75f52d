/*
 * Makes text fit to be written to a file by walking its UTF-16 units, keeping surrogate pairs
 * whole and putting U+FFFD in place of units that may not be written. The XML functions also turn
 * the five markup characters into entities, which writableText leaves alone. Both appendXmlEscaped
 * and writableText first test whether the text needs any change, and skip the walk when it does
 * not.
 */
#include "XmlEscaped.h"

#include <algorithm>

QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // Pairs must be taken before the tests below, which would replace each half on its own.
        // The extra step of i consumes the low half; a high surrogate at the very end fails the
        // bound check and is replaced.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        // Only input characters are looked at, so the ampersand of an entity just written is not
        // escaped again, while one already in the input is, even if it begins an entity.
        switch (u) {
        case u'&':
            out += QStringLiteral("&amp;");
            continue;
        case u'<':
            out += QStringLiteral("&lt;");
            continue;
        case u'>':
            out += QStringLiteral("&gt;");
            continue;
        case u'"':
            out += QStringLiteral("&quot;");
            continue;
        case u'\'':
            out += QStringLiteral("&apos;");
            continue;
        default:
            break;
        }
        const bool forbiddenControl = u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
        if (forbiddenControl || u == 0xFFFE || u == 0xFFFF || c.isSurrogate())
            out += QChar(QChar::ReplacementCharacter);
        else
            out += c;
    }
    return out;
}

namespace {

bool unwritable(char16_t u)
{
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF;
}

} // namespace

QString writableText(const QString& text)
{
    const qsizetype n = text.size();
    // A valid pair also fails this test, since single units are checked; the loop below then
    // copies it unchanged.
    const bool clean = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return unwritable(c.unicode()) || c.isSurrogate(); });
    if (clean)
        return text;
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (unwritable(c.unicode()) || c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

void appendXmlEscaped(Utf8Out& out, const QString& text)
{
    // Plain printable ASCII needs no entity and no replacement: copied as it is.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 0x7F && u != u'&' && u != u'<' && u != u'>' && u != u'"' && u != u'\'';
    });
    // Tab, line breaks and U+007F take the slower path too, yet come out unchanged, so the choice
    // affects cost and not the bytes written.
    out << (plain ? text : xmlEscaped(text));
}
