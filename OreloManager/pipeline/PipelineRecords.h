#pragma once

// The records the pipeline publishes and passes around. Until the model library provides them
// these are minimal local definitions with the same names and fields; once it does, this header
// only includes the model headers, so code that includes it keeps compiling.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

enum class PipelineStep { idle, connecting, extracting, chunking, transcribing, analyzing, translating, building, complete, error };

[[nodiscard]] inline QString rawValue(PipelineStep step)
{
    switch (step) {
    case PipelineStep::idle: return QStringLiteral("Idle");
    case PipelineStep::connecting: return QStringLiteral("Connecting to Resolve...");
    case PipelineStep::extracting: return QStringLiteral("Extracting audio...");
    case PipelineStep::chunking: return QStringLiteral("Preparing audio chunks...");
    case PipelineStep::transcribing: return QStringLiteral("Transcribing with Whisper...");
    case PipelineStep::analyzing: return QStringLiteral("Analyzing story structure...");
    case PipelineStep::translating: return QStringLiteral("Translating...");
    case PipelineStep::building: return QStringLiteral("Building timeline...");
    case PipelineStep::complete: return QStringLiteral("Complete");
    case PipelineStep::error: return QStringLiteral("Error");
    }
    return {};
}

struct PipelineLog {
    QUuid id;
    QString timestamp;
    QString text;
    QString color;

    [[nodiscard]] static PipelineLog make(const QString& text, const QString& color = QStringLiteral("muted"))
    {
        return PipelineLog{QUuid::createUuid(), QDateTime::currentDateTime().toString(QStringLiteral("mm:ss")), text, color};
    }
};

struct ProbeResult {
    QString path;
    QString filename;
    double duration = 0;
    std::optional<QString> startTimecode;
    std::optional<double> startTimecodeSeconds;
    std::optional<std::int64_t> sampleRate;
    std::optional<double> fps;
    std::optional<QString> codec;
    bool hasVideo = false;
    bool hasAudio = false;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> bitDepth;
};

struct TranscriptSegment {
    double start = 0;
    double end = 0;
    QString text;
    QString language;
};

struct TranscriptResult {
    QList<TranscriptSegment> segments;
    QString language;
};

struct CachedSegment {
    double start = 0;
    double end = 0;
    QString text;
};

struct StorySegment {
    std::int64_t index = 0;
    double startTime = 0;
    double endTime = 0;
    QString sourceClip;
    QString transcript;
    QString translation;
    std::optional<QString> chapter;
};

struct Act {
    QString name;
    QList<std::int64_t> segments;
};

struct StoryStructure {
    QList<Act> acts;
    double totalDuration = 0;
};

struct Subtitle {
    double startTime = 0;
    double endTime = 0;
    QString text;
};

struct MiningResults {
    QList<StorySegment> segments;
    StoryStructure structure;
    QList<Subtitle> subtitles;
    double estimatedDuration = 0;
};

struct SavedProject {
    QString timeline;
    double createdAt = 0;
    QString language;
    QStringList mediaPaths;
    QList<CachedSegment> transcript;
    std::optional<MiningResults> results;
    std::optional<QString> presetId;
    double targetMinutes = 0;
};

struct AuditReport {
    double coveragePercent = 0;
    QString summary;
};
