/*
 * Turns a prompt into the bytes of a request and a reply back into usable text, sending nothing
 * itself. A reply passes through answerText, which finds the text inside it, and then cleanAnswer,
 * which narrows that text to what a JSON decoder can take. The remaining functions word log lines.
 * A reply of the wrong shape comes back as nullopt.
 */
#include "ModelExchange.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ModelExchange {

QByteArray requestBody(const QString& prompt)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")},
                              {QStringLiteral("content"), prompt}};
    // Just one message is sent, so the prompt must carry all the context the model needs.
    const QJsonObject body{{QStringLiteral("model"), model},
                           {QStringLiteral("max_tokens"), maxTokens},
                           {QStringLiteral("messages"), QJsonArray{message}}};
    return Json::compact(body);
}

std::optional<QString> answerText(const QByteArray& body)
{
    const auto doc = Json::parseObject(body);
    if (!doc)
        return std::nullopt;
    const QJsonValue content = doc->value(QStringLiteral("content"));
    if (!content.isArray())
        return std::nullopt;
    const QJsonArray blocks = content.toArray();
    // The whole array is checked first: one element that is not an object rejects the reply, even
    // when a good text block stands before it.
    for (const QJsonValue& block : blocks) {
        if (!block.isObject())
            return std::nullopt;
    }
    for (const QJsonValue& block : blocks) {
        const QJsonObject o = block.toObject();
        if (o.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("text")))
            continue;
        const QJsonValue text = o.value(QStringLiteral("text"));
        // The first text block decides; if its text is not a string, later blocks are not tried.
        if (!text.isString())
            return std::nullopt;
        return text.toString();
    }
    return std::nullopt;
}

QString cleanAnswer(const QString& text)
{
    static const QString fence = QStringLiteral("```");
    QString out = text.trimmed();
    if (out.startsWith(fence)) {
        QStringList lines = out.split(QLatin1Char('\n'));
        // The opening line goes whole, with any language name after the fence. If it was the only
        // line, the result is empty.
        lines.removeFirst();
        const auto spacesAndTabsTrimmed = [](const QString& line) {
            qsizetype b = 0;
            qsizetype e = line.size();
            const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
            while (b < e && blank(line.at(b)))
                ++b;
            while (e > b && blank(line.at(e - 1)))
                --e;
            return line.mid(b, e - b);
        };
        // Stops at the first line from the end that is no fence. Words after the closing fence
        // therefore keep it in, and the brace span below cuts both off.
        while (!lines.isEmpty() && spacesAndTabsTrimmed(lines.last()).startsWith(fence))
            lines.removeLast();
        out = lines.join(QLatin1Char('\n'));
    }
    // Taking the last "}" keeps nested objects whole: `Here: {"a":{"b":1}} done` becomes
    // `{"a":{"b":1}}`.
    const qsizetype open = out.indexOf(QLatin1Char('{'));
    const qsizetype close = out.lastIndexOf(QLatin1Char('}'));
    // A "}" before the first "{" gives no span; the text then fails to decode like any other
    // text that is not an object.
    if (open >= 0 && close > open)
        out = out.mid(open, close - open + 1);
    return out;
}

QString bodyPreview(const QByteArray& body, int count, const QString& fallback)
{
    // A single invalid byte anywhere gives the fallback, even if the first `count` characters are
    // fine.
    const std::optional<QString> text = Text::strictUtf8(body);
    return text ? Text::prefixGraphemes(*text, count) : fallback;
}

QList<std::pair<QString, LogKind>> keyStatusLines(const QString& key, const QString& homeDir)
{
    // Must come before the length test, or an empty key would be reported as found.
    if (key.isEmpty()) {
        return {{QStringLiteral("⚠️ API key is EMPTY — checked env, ~/.config/anthropic/api_key, ~/.zshrc"),
                 LogKind::accent},
                {QStringLiteral("  Home dir: ") + homeDir, LogKind::dim},
                {QStringLiteral("  Fix: echo $ANTHROPIC_API_KEY > ~/.config/anthropic/api_key"),
                 LogKind::dim}};
    }
    // A key of 40 characters shows 12 and keeps 28 out of the log; one of 39 shows none.
    if (key.size() >= 40)
        return {{QStringLiteral("🔑 API key found (") + key.left(12) + QStringLiteral("...)"), LogKind::dim}};
    return {{QStringLiteral("🔑 API key found (hidden)"), LogKind::dim}};
}

} // namespace ModelExchange
