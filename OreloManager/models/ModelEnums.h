#pragma once

#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QString>

#include <optional>

// The enumerations of a mining run. Each has a text raw value (what the log, the status line or
// a stored choice shows); making one from a text accepts only an exact match.
namespace ModelEnums {
Q_NAMESPACE

enum class MiningMode { fullMine, storyMine, structure, audit };
Q_ENUM_NS(MiningMode)

enum class PipelineStep {
    idle,
    connecting,
    extracting,
    chunking,
    transcribing,
    analyzing,
    translating,
    building,
    complete,
    error,
};
Q_ENUM_NS(PipelineStep)

enum class SourceMode { files, resolve };
Q_ENUM_NS(SourceMode)

// What a run-log line is; the theme gives each kind its colour.
enum class LogKind { dim, muted, accent, green };
Q_ENUM_NS(LogKind)

// What a build in Resolve came to: none yet, the whole story placed, part of it, or no timeline.
enum class BuildKind { none, done, partial, failed };
Q_ENUM_NS(BuildKind)

} // namespace ModelEnums

using ModelEnums::MiningMode;
using ModelEnums::PipelineStep;
using ModelEnums::SourceMode;
using ModelEnums::LogKind;
using ModelEnums::BuildKind;

// "Full Mine", "Story Mine", "Structure", "Audit Mine".
[[nodiscard]] QString rawValue(MiningMode mode);
[[nodiscard]] std::optional<MiningMode> miningModeFromRawValue(const QString& text);
// Every mode, in the order the setup page lists them.
[[nodiscard]] QList<MiningMode> allMiningModes();

// The status text the processing page shows ("Transcribing with Whisper...").
[[nodiscard]] QString rawValue(PipelineStep step);
[[nodiscard]] std::optional<PipelineStep> pipelineStepFromRawValue(const QString& text);
[[nodiscard]] QList<PipelineStep> allPipelineSteps();

// "files" or "resolve".
[[nodiscard]] QString rawValue(SourceMode mode);
[[nodiscard]] std::optional<SourceMode> sourceModeFromRawValue(const QString& text);

// "dim", "muted", "accent" or "green".
[[nodiscard]] QString rawValue(LogKind kind);
