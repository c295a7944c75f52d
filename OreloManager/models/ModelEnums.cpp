/*
 * Gives each enum value its text and finds the value again from that text. The rawValue switches
 * hold the only spelling; the reverse lookups run through a list of values and compare each one's
 * rawValue, so the two directions cannot disagree. A new value needs both a case in its switch and
 * a place in its list, or its text will not be read back. LogKind is only turned into text here.
 */
#include "ModelEnums.h"

namespace {

// The type of E picks the rawValue overload. The match is exact, including case and trailing dots,
// so "full mine" finds nothing. The first match wins, so texts within one enum must be distinct.
template <class E>
std::optional<E> fromRaw(const QList<E>& all, const QString& text)
{
    for (E value : all) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

} // namespace

QString rawValue(MiningMode mode)
{
    // With no default case, a compiler can warn when an enumerator is left out. The return after
    // the switch serves a number cast to the enum that matches no case.
    switch (mode) {
    case MiningMode::fullMine:
        return QStringLiteral("Full Mine");
    case MiningMode::storyMine:
        return QStringLiteral("Story Mine");
    case MiningMode::structure:
        return QStringLiteral("Structure");
    case MiningMode::audit:
        return QStringLiteral("Audit Mine");
    }
    return {};
}

QList<MiningMode> allMiningModes()
{
    return {MiningMode::fullMine, MiningMode::storyMine, MiningMode::structure, MiningMode::audit};
}

std::optional<MiningMode> miningModeFromRawValue(const QString& text)
{
    return fromRaw(allMiningModes(), text);
}

// These texts are also what pipelineStepFromRawValue accepts, so rewording one means the old
// wording is no longer recognised.
QString rawValue(PipelineStep step)
{
    switch (step) {
    case PipelineStep::idle:
        return QStringLiteral("Idle");
    case PipelineStep::connecting:
        return QStringLiteral("Connecting to Resolve...");
    case PipelineStep::extracting:
        return QStringLiteral("Extracting audio...");
    case PipelineStep::chunking:
        return QStringLiteral("Preparing audio chunks...");
    case PipelineStep::transcribing:
        return QStringLiteral("Transcribing with Whisper...");
    case PipelineStep::analyzing:
        return QStringLiteral("Analyzing story structure...");
    case PipelineStep::translating:
        return QStringLiteral("Translating...");
    case PipelineStep::building:
        return QStringLiteral("Building timeline...");
    case PipelineStep::complete:
        return QStringLiteral("Complete");
    case PipelineStep::error:
        return QStringLiteral("Error");
    }
    return {};
}

QList<PipelineStep> allPipelineSteps()
{
    return {PipelineStep::idle,         PipelineStep::connecting, PipelineStep::extracting,
            PipelineStep::chunking,     PipelineStep::transcribing, PipelineStep::analyzing,
            PipelineStep::translating,  PipelineStep::building,   PipelineStep::complete,
            PipelineStep::error};
}

std::optional<PipelineStep> pipelineStepFromRawValue(const QString& text)
{
    return fromRaw(allPipelineSteps(), text);
}

QString rawValue(SourceMode mode)
{
    switch (mode) {
    case SourceMode::files:
        return QStringLiteral("files");
    case SourceMode::resolve:
        return QStringLiteral("resolve");
    }
    return {};
}

std::optional<SourceMode> sourceModeFromRawValue(const QString& text)
{
    // The list is written out here, so a new source mode must be added to it as well as to the
    // switch above.
    return fromRaw(QList<SourceMode>{SourceMode::files, SourceMode::resolve}, text);
}

QString rawValue(LogKind kind)
{
    switch (kind) {
    case LogKind::dim:
        return QStringLiteral("dim");
    case LogKind::muted:
        return QStringLiteral("muted");
    case LogKind::accent:
        return QStringLiteral("accent");
    case LogKind::green:
        return QStringLiteral("green");
    }
    return {};
}
