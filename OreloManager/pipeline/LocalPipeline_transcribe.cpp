// Speech-to-text of the run's audio chunks, through the Transcription unit.
#include "LocalPipeline.h"
#include "KeyStore.h"

#include <QNetworkAccessManager>

std::shared_ptr<QNetworkAccessManager> LocalPipeline::network()
{
    // Made on first use, and the same manager is given out from then on. Callers get shared
    // ownership, so a holder keeps it alive for as long as it needs it.
    if (!m_network)
        m_network = std::make_shared<QNetworkAccessManager>();
    return m_network;
}

Transcription::Host LocalPipeline::transcriptionHost()
{
    // The callbacks hold a plain `this`, so the host must not be called once the pipeline is gone.
    // The key and the manager are fetched at each call, not when the host is built.
    return Transcription::Host{
        [] { return KeyStore().openaiKey(); },
        [this] { return network(); },
        [this](const QString& text, LogKind kind) { log(text, kind); },
        [this](double value) { setProgress(value); },
    };
}

QCoro::Task<std::optional<TranscriptResult>> LocalPipeline::transcribe(QList<AudioChunk> chunks, QString language,
                                                                       bool keepSilence)
{
    const RunGuard guard = runGuard();
    // A cancel also ends the generation; the flag covers a cancel that came before this call.
    std::function<bool()> ended = [guard] { return guard.stale() || guard.pipeline()->isCancelled(); };
    std::optional<TranscriptResult> transcript =
        co_await m_transcription.transcribe(std::move(chunks), std::move(language), std::move(ended), keepSilence);
    co_return transcript;
}

QCoro::Task<std::optional<HttpExchange::Answer>> LocalPipeline::postForTranscription(QString path, QString granularity,
                                                                                      QString language, int timeoutMs)
{
    const RunGuard guard = runGuard();
    Transcription::Posted posted = co_await m_transcription.post(path, granularity, language, timeoutMs);
    // Tested before log() touches this object again: once the run has ended, both the answer and
    // its failure lines are dropped, and the caller sees nullopt, as it does when there is no
    // answer.
    if (guard.stale())
        co_return std::nullopt;
    for (const QString& line : posted.failures)
        log(line, LogKind::accent);
    co_return std::move(posted.answer);
}
