// Speech-to-text of the run's audio chunks.
#include "LocalPipeline.h"

#include "ModelExchange.h"

#include "platform/Multipart.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace {
constexpr int segmentTimeoutMs = 300 * 1000;
} // namespace

std::shared_ptr<QNetworkAccessManager> LocalPipeline::network()
{
    if (!m_network)
        m_network = std::make_shared<QNetworkAccessManager>();
    return m_network;
}

QCoro::Task<std::optional<TranscriptResult>> LocalPipeline::transcribe(QList<AudioChunk> chunks, QString language)
{
    const RunGuard guard = runGuard();
    QList<TranscriptSegment> segments;
    const qsizetype n = chunks.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (guard.stale() || isCancelled())
            co_return std::nullopt;
        const AudioChunk chunk = chunks.at(i);
        setProgress(0.15 + 0.3 * (double(i) / double(n)));
        log(QStringLiteral("  Transcribing chunk ") + QString::number(i + 1) + QLatin1Char('/') + QString::number(n)
                + QStringLiteral("..."),
            QStringLiteral("dim"));

        std::optional<WhisperResponse> answer;
        if (!chunk.path.isEmpty()) {
            answer = co_await transcribeChunk(chunk.path, language);
            if (guard.stale())
                co_return std::nullopt;
        }
        if (!answer) {
            log(QStringLiteral("  ⚠ Chunk ") + QString::number(i + 1) + QStringLiteral(" failed, skipping"),
                QStringLiteral("accent"));
            continue;
        }
        const QString lineLanguage = answer->language.value_or(QStringLiteral("unknown"));
        for (const WhisperSegment& s : answer->segments)
            segments.append(TranscriptSegment{s.start + chunk.offset, s.end + chunk.offset, s.text, lineLanguage});
    }
    if (segments.isEmpty())
        co_return std::nullopt;
    const QString language0 = segments.first().language;
    co_return TranscriptResult{segments, language0};
}

// One transcription request for an audio file, at segment or word granularity. Nullopt when
// the file cannot be read.
QCoro::Task<std::optional<HttpExchange::Answer>> LocalPipeline::postForTranscription(QString path, QString granularity,
                                                                                      QString language, int timeoutMs)
{
    const QString key = openaiKey();
    if (!HttpExchange::isHeaderSafe(key)) {
        // Sent, it would end the header early and pass the rest off as headers of its own.
        log(QStringLiteral("  ✗ OpenAI API key refused: it holds a line break or another control character — check "
                           "OPENAI_API_KEY and ~/.zshrc"),
            QStringLiteral("accent"));
        co_return std::nullopt;
    }
    const QString boundary = Multipart::newBoundary();
    Multipart::Fields fields = {{"model", "whisper-1"},
                                {"response_format", "verbose_json"},
                                {"timestamp_granularities[]", granularity.toUtf8()}};
    if (language != QLatin1String("auto"))
        fields.append({"language", language.toUtf8()});
    // The audio is read from the file as it is sent.
    const std::unique_ptr<Multipart::FileForm> body = Multipart::fileForm(boundary, fields, path, nullptr);
    if (!body)
        co_return std::nullopt;

    QNetworkRequest request(QUrl(BaseUrls::openAI(QStringLiteral("/v1/audio/transcriptions"))));
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + key.toUtf8());
    request.setRawHeader("Content-Type", Multipart::contentType(boundary));
    request.setTransferTimeout(timeoutMs);
    // The manager is held for the whole request, so it outlives a pipeline that goes away meanwhile.
    const std::shared_ptr<QNetworkAccessManager> manager = network();
    co_return co_await HttpExchange::send(manager.get(), request, "POST", body.get());
}

QCoro::Task<std::optional<WhisperResponse>> LocalPipeline::transcribeChunk(QString path, QString language)
{
    const RunGuard guard = runGuard();
    const std::optional<HttpExchange::Answer> posted =
        co_await postForTranscription(path, QStringLiteral("segment"), language, segmentTimeoutMs);
    if (!posted || guard.stale())
        co_return std::nullopt;
    const HttpExchange::Answer& answer = *posted;
    if (answer.transportFailed) {
        log(QStringLiteral("  Whisper request failed: ") + answer.transportError, QStringLiteral("accent"));
        co_return std::nullopt;
    }
    if (!answer.isSuccess()) {
        log(QStringLiteral("  Whisper error: ")
                + HttpExchange::withStatus(ModelExchange::bodyPreview(answer.body, 200, QStringLiteral("unknown")), answer),
            QStringLiteral("accent"));
        co_return std::nullopt;
    }
    try {
        co_return WhisperResponse::decode(answer.body);
    } catch (const JsonError& e) {
        log(QStringLiteral("  Whisper request failed: ") + e.message(), QStringLiteral("accent"));
    }
    co_return std::nullopt;
}
