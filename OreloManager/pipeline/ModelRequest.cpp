/*
 * Sends one prompt to the Messages endpoint and hands back the text of the answer. The work runs
 * as a coroutine in fixed steps: build the body, check the key, post, sort out failures, then
 * parse on another thread. It waits twice, for the reply and for the parse, and after each wait a
 * stale context ends it with nullopt and no log line. The other ways to fail each log one accent
 * line first.
 */
#include "ModelRequest.h"

#include "KeyStore.h"
#include "ModelExchange.h"

#include "platform/HttpExchange.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <memory>

namespace ModelRequest {

// The context and prompt come by value, so the coroutine frame owns them through both waits,
// whatever becomes of the caller's variables.
QCoro::Task<std::optional<QString>> ask(StageContext context, QString prompt, bool reportKey)
{
    const QByteArray body = ModelExchange::requestBody(prompt);
    const KeyStore keys;
    const QString key = keys.anthropicKey();
    // Checked before the status lines and the request, so a refused key gives this one line and
    // nothing goes out.
    if (!HttpExchange::isHeaderSafe(key)) {
        // Sent, it would end the header early and pass the rest off as headers of its own.
        context.log(
            QStringLiteral(
                "  ✗ API key refused: it holds a line break or another control character — check "
                "ANTHROPIC_API_KEY, ~/.config/anthropic/api_key, ~/.orelo/anthropic.key and ~/.zshrc"),
            LogKind::accent);
        co_return std::nullopt;
    }
    if (reportKey) {
        for (const auto& [text, kind] :
             ModelExchange::keyStatusLines(key, key.isEmpty() ? keys.home() : QString()))
            context.log(text, kind);
    }

    QNetworkRequest request(QUrl(BaseUrls::anthropic(QStringLiteral("/v1/messages"))));
    request.setRawHeader("x-api-key", key.toUtf8());
    request.setRawHeader("anthropic-version", ModelExchange::apiVersion);
    request.setRawHeader("content-type", "application/json");
    // Qt counts this limit in time without any bytes moving, not over the whole exchange.
    request.setTransferTimeout(ModelExchange::timeoutMs);

    const HttpExchange::Answer answer =
        co_await HttpExchange::send(context.network.get(), request, "POST", body);
    if (context.stale())
        co_return std::nullopt;
    if (answer.transportFailed) {
        context.log(QStringLiteral("  Claude request failed: ") + answer.transportError,
                    LogKind::accent);
        co_return std::nullopt;
    }
    if (!answer.isSuccess()) {
        context.log(QStringLiteral("  Claude HTTP error: ") +
                        HttpExchange::withStatus(
                            ModelExchange::bodyPreview(answer.body, 300, QStringLiteral("unknown")), answer),
                    LogKind::accent);
        co_return std::nullopt;
    }
    // A long story's answer takes the window's thread long enough to stall it: read it aside.
    auto cleaned = std::make_shared<std::optional<QString>>();
    // The closure holds its own share of the result slot and its own copy of the body, so it reads
    // nothing from this frame. The slot stays empty when answerText gives nothing, and that is
    // what is tested after the wait.
    std::function<void()> read = [cleaned, body = answer.body] {
        if (const std::optional<QString> text = ModelExchange::answerText(body))
            *cleaned = ModelExchange::cleanAnswer(*text);
    };
    co_await OffThread::run(std::move(read));
    if (context.stale())
        co_return std::nullopt;
    if (!*cleaned) {
        context.log(QStringLiteral("  Claude response parse error: ") +
                        ModelExchange::bodyPreview(answer.body, 200, QStringLiteral("empty")),
                    LogKind::accent);
        co_return std::nullopt;
    }
    // The first star opens the shared pointer, the second the optional, known to be filled by now.
    co_return std::move(**cleaned);
}

} // namespace ModelRequest
