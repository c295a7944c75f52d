// The stages a run is made of, each given what it may use of this run (StageContext) and the
// pipeline's own steps it builds on.
#include "LocalPipeline.h"
#include "MediaIngest.h"

#include "models/ProbeLookup.h"

#include <QFileInfo>

#include <utility>

namespace {

constexpr int wordTimeoutMs = 120 * 1000;

template <class T> QCoro::Task<std::optional<T>> nothing()
{
    co_return std::nullopt;
}

// Cut only from audio extracted from this run's media in the order of its axis (the order the
// transcript's times were laid out in); the cached audio may be another run's or another order's.
QCoro::Task<std::optional<QString>> audioOf(RunGuard guard, QStringList order)
{
    const QString audio = MediaIngest::extractedAudioPath();
    const std::optional<MediaAxis> extracted = MediaIngest::extractedAxis();
    if (QFileInfo::exists(audio) && extracted && extracted->paths() == order)
        co_return audio;
    if (guard.stale())
        co_return std::nullopt;
    Failable<QString> extractedNow = co_await guard.pipeline()->extractAudio(std::move(order));
    if (!extractedNow)
        co_return std::nullopt;
    co_return std::move(*extractedNow);
}

} // namespace

StageLog LocalPipeline::stageLog()
{
    return [self = QPointer<LocalPipeline>(this)](const QString& text, LogKind kind) {
        if (self)
            self->log(text, kind);
    };
}

StageContext LocalPipeline::stageContext()
{
    StageContext context;
    context.log = stageLog();
    context.stale = [guard = runGuard()] { return guard.stale(); };
    context.network = network();
    context.childOptions = [guard = runGuard()] { return guard.childOptions(); };
    return context;
}

StoryAnalysis LocalPipeline::storyAnalysis()
{
    return StoryAnalysis(stageContext(), [guard = runGuard()](QList<TimeSpan> lines) {
        return guard.stale() ? nothing<EnergyProfile>() : guard.pipeline()->lineEnergy(std::move(lines));
    });
}

ResolveBuild LocalPipeline::resolveBuild()
{
    return ResolveBuild(stageContext(), m_scriptTimeout);
}

SourceClips LocalPipeline::sourceClips()
{
    return SourceClips(stageContext(), [self = QPointer<LocalPipeline>(this)](const QStringList& paths) {
        return self ? self->mediaAxis(paths) : MediaAxis();
    });
}

TimelineAudit LocalPipeline::timelineAudit()
{
    return TimelineAudit(stageContext());
}

WordTiming LocalPipeline::wordTiming()
{
    WordTiming::Hooks hooks;
    hooks.audioOf = [guard = runGuard()](QStringList order) { return audioOf(guard, std::move(order)); };
    // The audio audioOf() gives is the last extraction's, and where each file's sound lies in it
    // is that extraction's layout, whatever layout the story's times were made on.
    hooks.layoutOf = [guard = runGuard()](QStringList order) -> std::optional<MediaAxis> {
        const std::optional<MediaAxis> extracted = MediaIngest::extractedAxis();
        if (guard.stale() || !extracted || extracted->paths() != order)
            return std::nullopt;
        QMap<QString, ProbeResult> probes = MediaIngest::readProbeCache(order);
        for (auto it = guard.pipeline()->probeResults().cbegin(); it != guard.pipeline()->probeResults().cend(); ++it)
            probes.insert(it.key(), it.value());
        return withSoundStarts(*extracted, probes);
    };
    hooks.changed = [guard = runGuard()](QString path) -> std::optional<QString> {
        return guard.stale() ? std::nullopt : guard.pipeline()->notAsHeard(path);
    };
    hooks.postWords = [guard = runGuard()](QString path, QString language) {
        return guard.stale() ? nothing<HttpExchange::Answer>()
                             : guard.pipeline()->postForTranscription(std::move(path), QStringLiteral("word"),
                                                                      std::move(language), wordTimeoutMs);
    };
    StageContext context = stageContext();
    // A word pass asked for after a cancel does not begin either.
    context.stale = [guard = runGuard()] { return guard.stale() || guard.pipeline()->isCancelled(); };
    return WordTiming(std::move(context), std::move(hooks));
}
