#pragma once

#include "ModelVariant.h"
#include "PipelineTypes.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Transcripts in their three forms: the speech-to-text answer (Whisper*), the working form
// (TranscriptSegment/TranscriptResult) and the stored form (Cached*). Times are seconds on the
// running axis unless a record says otherwise.

struct TranscriptSegment {
    Q_GADGET
    Q_PROPERTY(double start MEMBER start)
    Q_PROPERTY(double end MEMBER end)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString language MEMBER language)
public:
    double start = 0;
    double end = 0;
    QString text;
    QString language; // "unknown" when the answer named none
};

struct TranscriptResult {
    Q_GADGET
    Q_PROPERTY(QVariantList segments READ segmentsList)
    Q_PROPERTY(QString language MEMBER language)
public:
    QList<TranscriptSegment> segments; // time order
    QString language;
    // Chunks whose transcription failed: their time holds no lines. Such a transcript serves its
    // run but is not the file's transcript, so it is never cached.
    qsizetype failedChunks = 0;
    // Where those chunks lie on the running axis (start, end), so a later run can ask again for
    // exactly what is missing.
    QList<std::pair<double, double>> failedSpans{};
    // What this run did not hear and why, a line a span ("5:00–10:00 could not be cut: …"); not kept.
    QStringList unheard{};

    [[nodiscard]] QVariantList segmentsList() const { return ModelVariant::list(segments); }
};

// One line of the transcription endpoint's "verbose_json" answer; times count from the start of
// the file that was sent. Only read.
struct WhisperSegment {
    Q_GADGET
public:
    double start = 0;
    double end = 0;
    QString text;

    [[nodiscard]] static WhisperSegment fromJson(const JsonReader& json);
};

struct WhisperResponse {
    Q_GADGET
public:
    QString text;
    std::optional<QString> language;
    QList<WhisperSegment> segments;

    [[nodiscard]] static WhisperResponse fromJson(const JsonReader& json);
    [[nodiscard]] static WhisperResponse decode(const QByteArray& bytes); // throws JsonError
};

// One timed word of a word-level answer, seconds from the start of the clip that was sent: the
// record a story segment keeps its words in.
using WhisperWord = WordTimestamp;

struct CachedSegment {
    Q_GADGET
    Q_PROPERTY(double start MEMBER start)
    Q_PROPERTY(double end MEMBER end)
    Q_PROPERTY(QString text MEMBER text)
public:
    double start = 0;
    double end = 0;
    QString text;

    [[nodiscard]] static CachedSegment fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;

    // Stored lines carry no language; reading back gives them the holder's language.
    [[nodiscard]] static CachedSegment from(const TranscriptSegment& segment);
    [[nodiscard]] TranscriptSegment toTranscriptSegment(const QString& language) const;
};

// One "transcript.json" of the transcript cache. Every key is required.
struct CachedTranscript {
    Q_GADGET
public:
    QString language;
    QList<CachedSegment> segments;
    QStringList mediaPaths; // absolute, in the run's order
    double createdAt = 0;   // seconds since 1970 (UTC)

    [[nodiscard]] static CachedTranscript fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static CachedTranscript decode(const QByteArray& bytes); // throws JsonError
    [[nodiscard]] QByteArray encode() const;                               // compact

    // Every line takes the transcript's language.
    [[nodiscard]] TranscriptResult toTranscriptResult() const;
};

// Helpers shared by the records that store transcript lines.
namespace CachedSegments {
[[nodiscard]] QList<CachedSegment> from(const QList<TranscriptSegment>& segments);
[[nodiscard]] QList<TranscriptSegment> toTranscript(const QList<CachedSegment>& segments, const QString& language);
} // namespace CachedSegments
