#pragma once

#include "AudioChunk.h"

#include "models/ModelEnums.h"
#include "models/TranscriptModels.h"
#include "platform/HttpExchange.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Speech-to-text of a run's audio chunks through the transcription endpoint. A few requests
// travel side by side, but everything the owner sees (progress, log lines, the transcript) comes
// out in chunk order, exactly as if the chunks had been sent one after another.
class Transcription {
public:
    // Requests in flight at once during transcribe().
    static constexpr qsizetype requestsInFlight = 3;
    static constexpr int segmentTimeoutMs = 300 * 1000;

    // What the unit needs of its owner; called only while the run has not ended.
    struct Host {
        std::function<QString()> key; // read afresh for each request
        std::function<std::shared_ptr<QNetworkAccessManager>()> network;
        std::function<void(const QString& text, LogKind kind)> log;
        std::function<void(double)> setProgress;
    };

    explicit Transcription(Host host, qsizetype width = requestsInFlight);

    // The failure lines of one request (colour "accent"), for the owner to log in its own order.
    struct Posted {
        std::optional<HttpExchange::Answer> answer; // nullopt when nothing was sent
        QStringList failures;
    };
    struct Reply {
        std::optional<WhisperResponse> response; // nullopt on every failure
        QStringList failures;
    };

    // Every chunk, its lines placed at the chunk's own offset on the running axis, so a failed
    // chunk (or one whose cut failed) never shifts the later ones. Nullopt when `ended` turned
    // true or no chunk gave a line (with `keepSilence`, only when no chunk answered at all). Once
    // `ended` is true nothing more is sent, logged or published, the answers still to come are
    // dropped, and neither the host nor this object is touched again (the owner may be gone).
    [[nodiscard]] QCoro::Task<std::optional<TranscriptResult>> transcribe(QList<AudioChunk> chunks, QString language,
                                                                          std::function<bool()> ended,
                                                                          bool keepSilence = false);
    // One request at segment granularity for one file.
    [[nodiscard]] QCoro::Task<Reply> transcribeChunk(QString path, QString language,
                                                     const HttpExchange::Cancel* cancel = nullptr);
    // The transcription request for one audio file, at segment or word granularity. Touches
    // nothing of this object once it has been sent.
    [[nodiscard]] QCoro::Task<Posted> post(QString path, QString granularity, QString language, int timeoutMs,
                                           const HttpExchange::Cancel* cancel = nullptr);

private:
    Host m_host;
    qsizetype m_width;
};
