/*
 * Turns a recording's audio chunks into one transcript on the recording's own time axis.
 * `transcribe` keeps up to `m_width` requests out at once but takes the replies in chunk order, so
 * segments, progress and log lines follow the recording. `post` sends one file, `transcribeChunk`
 * reads its answer, and both hand failures back as lines in the reply, which `transcribe` logs
 * when that chunk's turn comes. A lost chunk does not stop the run: its span and cause go into the
 * result.
 */
#include "Transcription.h"

#include "ModelExchange.h"
#include "OrderedTasks.h"
#include "StoryExports.h"

#include "platform/Multipart.h"
#include "platform/Paths.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <utility>

// A width of zero or less becomes 1, so one request can still go out.
Transcription::Transcription(Host host, qsizetype width)
    : m_host(std::move(host)), m_width(std::max<qsizetype>(1, width))
{
}

QCoro::Task<std::optional<TranscriptResult>> Transcription::transcribe(QList<AudioChunk> chunks, QString language,
                                                                       std::function<bool()> ended, bool keepSilence)
{
    const qsizetype n = chunks.size();
    // Ends the requests still out when the run stops, so their answers are neither awaited nor paid for.
    HttpExchange::Cancel stop;
    // The tasks refer to this coroutine's own `chunks`, `language` and `stop`, so none may still
    // be running when it returns.
    OrderedTasks<Reply> replies(n, m_width, [this, &chunks, &language, &stop](qsizetype i) -> QCoro::Task<Reply> {
        const QString& path = chunks.at(i).path;
        // A chunk that could not be cut still takes its place with an empty reply, which keeps
        // reply i matched to chunk i.
        if (path.isEmpty())
            return []() -> QCoro::Task<Reply> { co_return Reply{}; }();
        return transcribeChunk(path, language, &stop);
    });
    // Cancelling comes first so that the drain is short; the drain is needed because the tasks
    // still use this coroutine's variables.
    const auto abandon = [&stop, &replies]() -> QCoro::Task<void> {
        stop.cancel();
        co_await replies.drain();
    };

    QList<TranscriptSegment> segments;
    qsizetype failed = 0;
    QList<std::pair<double, double>> failedSpans;
    QStringList unheard;
    for (qsizetype i = 0; i < n; ++i) {
        if (ended()) {
            co_await abandon();
            co_return std::nullopt;
        }
        // This stage moves the bar from 0.15 towards 0.45: with four chunks, the third starts at
        // 0.15 + 0.3 * 2/4 = 0.30.
        m_host.setProgress(0.15 + 0.3 * (double(i) / double(n)));
        m_host.log(QStringLiteral("  Transcribing chunk ") + QString::number(i + 1) + QLatin1Char('/')
                       + QString::number(n) + QStringLiteral("..."),
                   LogKind::dim);

        // Starts the requests up to i + width - 1 that are not out yet, then waits for chunk i.
        const Reply reply = co_await replies.take(i);
        // Asked again because the run may have ended during the wait; the reply just taken is then
        // dropped unlogged.
        if (ended()) {
            co_await abandon();
            co_return std::nullopt;
        }
        for (const QString& line : reply.failures)
            m_host.log(line, LogKind::accent);
        if (!reply.response) {
            ++failed;
            const AudioChunk& lost = chunks.at(i);
            // A chunk without a known duration is taken to have the nominal chunk length, so the
            // lost span is never empty for want of one.
            const double end = lost.offset + (lost.duration > 0 ? lost.duration : AudioChunk::seconds);
            failedSpans.append({lost.offset, end});
            const QString span = StoryExports::formatTimestamp(lost.offset) + QStringLiteral("–")
                                 + StoryExports::formatTimestamp(end);
            if (lost.path.isEmpty()) {
                // Nothing was sent: what stopped the cut is the cause.
                unheard.append(span + QStringLiteral(" could not be cut: ")
                               + (lost.failure.isEmpty() ? QStringLiteral("no cause given") : lost.failure));
                m_host.log(QStringLiteral("  ⚠ ") + unheard.last() + QStringLiteral(", skipping"), LogKind::accent);
            } else {
                // The last failure line is the cause given in the result, trimmed of its log
                // indent.
                unheard.append(span + QStringLiteral(" was not transcribed: ")
                               + (reply.failures.isEmpty() ? QStringLiteral("no answer")
                                                           : reply.failures.last().trimmed()));
                m_host.log(QStringLiteral("  ⚠ Chunk ") + QString::number(i + 1) + QStringLiteral(" failed, skipping"),
                           LogKind::accent);
            }
            continue;
        }
        const AudioChunk& chunk = chunks.at(i);
        const QString lineLanguage = reply.response->language.value_or(QStringLiteral("unknown"));
        // The answer's times count from the start of the chunk: 3.5 s in a chunk at offset 600
        // becomes 603.5 s.
        for (const WhisperSegment& s : reply.response->segments)
            segments.append(TranscriptSegment{s.start + chunk.offset, s.end + chunk.offset, s.text, lineLanguage});
    }
    // Silence counts as a result only if the caller asks for it and at least one chunk was
    // answered. Of three chunks, two lost and one silent give an empty transcript with `failed` at
    // 2; three lost, or no chunks at all, give nullopt.
    if (segments.isEmpty() && !(keepSilence && failed < n))
        co_return std::nullopt;
    const QString language0 = segments.isEmpty() ? QString() : segments.first().language;
    co_return TranscriptResult{segments, language0, failed, failedSpans, unheard};
}

QCoro::Task<Transcription::Reply> Transcription::transcribeChunk(QString path, QString language,
                                                                 const HttpExchange::Cancel* cancel)
{
    // Without an answer, the reply carries only the failure lines `post` gave, possibly none.
    Posted posted = co_await post(path, QStringLiteral("segment"), language, segmentTimeoutMs, cancel);
    Reply reply{std::nullopt, std::move(posted.failures)};
    if (!posted.answer)
        co_return reply;
    const HttpExchange::Answer& answer = *posted.answer;
    if (answer.transportFailed) {
        reply.failures << QStringLiteral("  Whisper request failed: ") + answer.transportError;
        co_return reply;
    }
    if (!answer.isSuccess()) {
        reply.failures << QStringLiteral("  Whisper error: ")
                              + HttpExchange::withStatus(
                                  ModelExchange::bodyPreview(answer.body, 200, QStringLiteral("unknown")), answer);
        co_return reply;
    }
    // An undecodable answer leaves `response` empty, so the chunk counts as lost; a decoded answer
    // without segments counts as heard.
    try {
        reply.response = WhisperResponse::decode(answer.body);
    } catch (const JsonError& e) {
        reply.failures << QStringLiteral("  Whisper request failed: ") + e.message();
    }
    co_return reply;
}

QCoro::Task<Transcription::Posted> Transcription::post(QString path, QString granularity, QString language,
                                                       int timeoutMs, const HttpExchange::Cancel* cancel)
{
    const QString key = m_host.key();
    if (!HttpExchange::isHeaderSafe(key)) {
        // Sent, it would end the header early and pass the rest off as headers of its own.
        co_return Posted{std::nullopt,
                         {QStringLiteral("  ✗ OpenAI API key refused: it holds a line break or another control "
                                         "character — check OPENAI_API_KEY and ~/.zshrc")}};
    }
    const QString boundary = Multipart::newBoundary();
    Multipart::Fields fields = {{"model", "whisper-1"},
                                {"response_format", "verbose_json"},
                                {"timestamp_granularities[]", granularity.toUtf8()}};
    // Leaving the field out lets the service detect the language itself.
    if (language != QLatin1String("auto"))
        fields.append({"language", language.toUtf8()});
    // The audio is read from the file as it is sent.
    const std::unique_ptr<Multipart::FileForm> body = Multipart::fileForm(boundary, fields, path, nullptr);
    // No failure line is given here, so `transcribe` reports this chunk with "no answer".
    if (!body)
        co_return Posted{};

    QNetworkRequest request(QUrl(BaseUrls::openAI(QStringLiteral("/v1/audio/transcriptions"))));
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + key.toUtf8());
    request.setRawHeader("Content-Type", Multipart::contentType(boundary));
    // Qt's transfer timeout runs while no bytes move, so it does not cap the length of a request
    // that keeps progressing.
    request.setTransferTimeout(timeoutMs);
    // Held for the whole request, so the manager outlives an owner that goes away meanwhile.
    const std::shared_ptr<QNetworkAccessManager> manager = m_host.network();
    HttpExchange::Options options;
    options.cancel = cancel;
    Posted posted;
    // The request and the body belong to this coroutine and stay alive until the exchange is over.
    posted.answer = co_await HttpExchange::send(manager.get(), request, "POST", body.get(), options);
    co_return posted;
}
