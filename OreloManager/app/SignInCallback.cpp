/*
 * Takes a callback address apart by hand and passes what it carries to the account manager.
 * handleCallback asks tokenFrom and then stateFrom, and both run the whole address through
 * itemFrom, which checks characters, scheme, host and query in that order. A failed check yields
 * no value, and without a token the account manager is not called. Nothing is kept between calls.
 */
#include "SignInCallback.h"

#include "service/AuthManager.h"

#include <QByteArray>

namespace {

// Characters a URL may carry as they stand: unreserved, reserved and the percent sign.
bool isUrlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // Refuses controls, the space, DEL and everything beyond ASCII, so the toLatin1() in
    // percentDecoded cannot lose a character.
    if (u > 0x7E || u <= 0x20)
        return false;
    switch (u) {
    case u'"':
    case u'<':
    case u'>':
    case u'\\':
    case u'^':
    case u'`':
    case u'{':
    case u'|':
    case u'}':
        return false;
    default:
        return true;
    }
}

bool isSchemeCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    if (first)
        return letter;
    return letter || (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
}

// Gives -1 for anything but a hex digit, which callers must test before combining digits; 'b'
// gives 98 - 97 + 10 = 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding of one query part; malformed escapes or bytes that are not UTF-8 fail.
std::optional<QString> percentDecoded(const QString& part)
{
    const QByteArray in = part.toLatin1();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            out.append(in.at(i));
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2 fails
        // it, while "%41" passes. A plus sign is no escape and stays a plus.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in.at(i + 1));
        const int lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Bytes are collected first and read as UTF-8 together, since one character may span escapes:
    // "%C3%A9" is a single letter. fromUtf8 replaces bad bytes instead of failing, so converting
    // back and comparing exposes them.
    QString decoded = QString::fromUtf8(out);
    if (decoded.toUtf8() != out)
        return std::nullopt;
    return decoded;
}

// The value of the first query item called `itemName` in a valid callback address.
std::optional<QString> itemFrom(const QString& url, const QString& itemName)
{
    for (QChar c : url) {
        if (!isUrlCharacter(c))
            return std::nullopt;
    }
    // Scheme.
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < colon; ++i) {
        if (!isSchemeCharacter(url.at(i), i == 0))
            return std::nullopt;
    }
    if (url.left(colon) != QLatin1String("orelo-manager"))
        return std::nullopt;

    // Host: the authority after "//", without user info and port.
    QString rest = url.mid(colon + 1);
    if (!rest.startsWith(QLatin1String("//")))
        return std::nullopt;
    rest = rest.mid(2);
    // The fragment goes first, so a '?' or '/' behind '#' is not taken for part of the address.
    const qsizetype fragmentAt = rest.indexOf(QLatin1Char('#'));
    if (fragmentAt >= 0)
        rest.truncate(fragmentAt);
    qsizetype authorityEnd = rest.size();
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QString host = rest.left(authorityEnd);
    // User info is cut before the port because it may hold a colon itself: "a:b@callback:80"
    // becomes "callback:80", then "callback". An empty port, as in "callback:", passes.
    const qsizetype at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        host = host.mid(at + 1);
    const qsizetype portAt = host.indexOf(QLatin1Char(':'));
    if (portAt >= 0) {
        const QString port = host.mid(portAt + 1);
        for (QChar c : port) {
            if (!c.isDigit())
                return std::nullopt;
        }
        host.truncate(portAt);
    }
    if (host != QLatin1String("callback"))
        return std::nullopt;

    // Query items, in order.
    const qsizetype queryAt = rest.indexOf(QLatin1Char('?'));
    if (queryAt < 0)
        return std::nullopt;
    const QString query = rest.mid(queryAt + 1);
    struct Item {
        QString name;
        std::optional<QString> value;
    };
    QList<Item> items;
    // Splitting comes before decoding, so "%26" or "%3D" inside a value does not divide it. Only
    // the first '=' separates: "token=a=b" has the value "a=b". One malformed piece rejects the
    // whole address, even after a good token.
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const std::optional<QString> name = percentDecoded(equals < 0 ? piece : piece.left(equals));
        if (!name)
            return std::nullopt;
        std::optional<QString> value;
        if (equals >= 0) {
            value = percentDecoded(piece.mid(equals + 1));
            if (!value)
                return std::nullopt;
        }
        items.append(Item{*name, value});
    }
    // The first match decides even when it has no value: "token&token=x" gives none.
    for (const Item& item : items) {
        if (item.name == itemName)
            return item.value;
    }
    return std::nullopt;
}

} // namespace

namespace SignInCallback {

std::optional<QString> tokenFrom(const QString& url)
{
    return itemFrom(url, QStringLiteral("token"));
}

std::optional<QString> stateFrom(const QString& url)
{
    return itemFrom(url, QStringLiteral("state"));
}

void handleCallback(const QString& url, AuthManager& authManager)
{
    // This tests presence, not content: "token=" still passes an empty token on. A missing state
    // does not stop the call either; it arrives as an empty optional.
    if (const std::optional<QString> token = tokenFrom(url))
        authManager.signInWithCallbackToken(*token, stateFrom(url));
}

} // namespace SignInCallback
