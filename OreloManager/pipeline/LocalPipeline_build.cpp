// Building timelines in Resolve: one build at a time, its outcome published in buildResult.
// The scripts themselves run through ResolveBuild.

#include "LocalPipeline.h"
#include "MediaIngest.h"
#include "ResolveBuild.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

// Holds the one build turn; hands it on when the build ends, however it ends.
namespace {

// What the build knows of the media: this run's probes, else the probe cache an earlier run left.
QMap<QString, ProbeResult> probesOrCache(const QMap<QString, ProbeResult>& probes)
{
    return probes.isEmpty() ? MediaIngest::readProbeCache() : probes;
}

} // namespace

class LocalPipeline::BuildTurn {
public:
    explicit BuildTurn(LocalPipeline* pipeline)
        : m_pipeline(pipeline)
    {
        m_pipeline->m_building = true;
    }
    ~BuildTurn()
    {
        if (!m_pipeline)
            return;
        m_pipeline->m_building = false;
        emit m_pipeline->buildTurnReleased();
    }
    BuildTurn(const BuildTurn&) = delete;
    BuildTurn& operator=(const BuildTurn&) = delete;

private:
    QPointer<LocalPipeline> m_pipeline;
};

QCoro::Task<bool> LocalPipeline::waitForBuildTurn(RunGuard guard)
{
    while (m_building) {
        co_await qCoro(this, &LocalPipeline::buildTurnReleased);
        if (guard.stale())
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> LocalPipeline::buildTimelineFromSegmentsFile()
{
    const RunGuard guard = runGuard();
    if (!co_await waitForBuildTurn(guard))
        co_return;
    const BuildTurn turn(this);

    setBuildResult(std::nullopt);
    const MediaAxis axis = m_lastMediaPaths ? mediaAxis(*m_lastMediaPaths) : MediaAxis();
    const std::optional<QString> outcome =
        co_await resolveBuild().buildStory(axis, m_lastExportDir.value_or(QString()), probesOrCache(m_probeResults));
    if (guard.stale() || !outcome)
        co_return;
    setBuildResult(*outcome);
}

QCoro::Task<bool> LocalPipeline::rebuildTimeline(QString name, QStringList mediaPaths)
{
    if (!m_results)
        co_return false;
    const RunGuard guard = runGuard();
    log(QStringLiteral("Rebuilding timeline in Resolve..."), LogKind::muted);
    const bool built = co_await buildResolveTimeline(name, *m_results, mediaPaths);
    if (guard.stale())
        co_return false;
    if (built)
        log(QStringLiteral("✓ Timeline rebuilt"), LogKind::green);
    else
        log(QStringLiteral("✗ Timeline rebuild failed"), LogKind::accent);
    co_return built;
}

QCoro::Task<bool> LocalPipeline::buildResolveTimeline(QString name, MiningResults analysis,
                                                      QStringList mediaPaths)
{
    const RunGuard guard = runGuard();
    // It rewrites the segments file the story build reads, so it takes the same turn.
    if (!co_await waitForBuildTurn(guard))
        co_return false;
    const BuildTurn turn(this);
    const MediaAxis axis = mediaAxis(mediaPaths);
    const bool built =
        co_await resolveBuild().buildFrames(name, std::move(analysis), std::move(mediaPaths), axis, probesOrCache(m_probeResults));
    co_return built && !guard.stale();
}
