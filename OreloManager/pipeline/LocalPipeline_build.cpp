// Building timelines in Resolve: one build at a time, its outcome published in buildResult.
// The scripts themselves run through ResolveBuild.

#include "LocalPipeline.h"
#include "MediaIngest.h"
#include "ResolveBuild.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QPointer>

// Holds the one build turn; hands it on when the build ends, however it ends.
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
    const std::optional<BuildMedia> media = co_await buildMedia(m_lastMediaPaths.value_or(QStringList()), guard);
    if (!media)
        co_return;
    const std::optional<QString> outcome =
        co_await resolveBuild().buildStory(media->axis, m_lastExportDir.value_or(QString()), media->probes);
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
    const std::optional<BuildMedia> media = co_await buildMedia(mediaPaths, guard);
    if (!media)
        co_return false;
    const bool built =
        co_await resolveBuild().buildFrames(name, std::move(analysis), std::move(mediaPaths), media->axis, media->probes);
    co_return built && !guard.stale();
}

QCoro::Task<std::optional<LocalPipeline::BuildMedia>> LocalPipeline::buildMedia(QStringList mediaPaths, RunGuard guard)
{
    QMap<QString, ProbeResult> probes = MediaIngest::readProbeCache();
    for (auto it = m_probeResults.cbegin(); it != m_probeResults.cend(); ++it)
        probes.insert(it.key(), it.value());
    for (const QString& path : std::as_const(mediaPaths)) {
        const QString name = QFileInfo(path).fileName();
        const auto known = probes.constFind(name);
        if (known != probes.cend() && (known->path.isEmpty() || known->path == path) && known->duration > 0)
            continue;
        probes.remove(name); // another file's, or no length
        if (!QFileInfo::exists(path)) {
            log(QStringLiteral("⚠ Media file not found: ") + name + QStringLiteral(" (") + path + QLatin1Char(')'),
                LogKind::accent);
            continue;
        }
        const MediaIngest::Probe fresh = co_await MediaIngest::probe(path, childOptions());
        if (guard.stale())
            co_return std::nullopt;
        if (fresh.result)
            probes.insert(name, *fresh.result);
    }
    co_return BuildMedia{mediaAxis(mediaPaths, probes), probes};
}
