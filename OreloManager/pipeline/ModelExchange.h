#pragma once

#include "models/ModelEnums.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The pieces of one exchange with the Messages endpoint that need no network: the request
// body, the answer text inside a reply, the cleaning down to the JSON object, and the key lines.
namespace ModelExchange {

inline const QString model = QStringLiteral("claude-sonnet-4-20250514");
inline const QByteArray apiVersion = QByteArrayLiteral("2023-06-01");
inline constexpr int maxTokens = 8000;
inline constexpr int timeoutMs = 180 * 1000;

// Compact JSON: model, max_tokens and one user message carrying the prompt.
[[nodiscard]] QByteArray requestBody(const QString& prompt);

// The "text" of the first "content" element whose "type" is "text"; nullopt when the body is
// not such a reply.
[[nodiscard]] std::optional<QString> answerText(const QByteArray& body);

// Outer white space off, a leading code fence (its first line and trailing fence lines)
// dropped, then the span from the first "{" to the last "}" when the "{" comes first.
[[nodiscard]] QString cleanAnswer(const QString& text);

// The body as text for an error line: its first `count` user-perceived characters, or
// `fallback` when it is not valid UTF-8.
[[nodiscard]] QString bodyPreview(const QByteArray& body, int count, const QString& fallback);

// The run-log lines that report the key before the story request (text, kind). The key is
// shown only in part and only when it is long enough that its first 12 characters give
// nothing useful away.
[[nodiscard]] QList<std::pair<QString, LogKind>> keyStatusLines(const QString& key, const QString& homeDir);

} // namespace ModelExchange
