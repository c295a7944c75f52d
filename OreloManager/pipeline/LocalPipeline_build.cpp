// Building timelines in Resolve: one build at a time, its outcome published in buildResult.
// The scripts themselves run through ResolveBuild.

#include "LocalPipeline.h"
#include "MediaIngest.h"
#include "ResolveBuild.h"

#include "ExportFolder.h"
#include "MineCheck.h"
#include "ProjectStore.h"

#include "models/ProbeLookup.h"
#include "resolve/MediaRecords.h"
#include "resolve/StoryAnchors.h"
#include "platform/OffThread.h"
#include "platform/SignalWait.h"
#include "platform/StartedTask.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <functional>

namespace {

// Each kept file whose stamp moved since its fingerprint was taken (a copy, a touch) has its
// content read beside the window, 3 MiB a file: the checks that follow find it already taken.
QCoro::Task<void> fingerprintMoved(QList<FileIdentity> kept)
{
    QStringList moved;
    for (const FileIdentity& file : std::as_const(kept)) {
        const FileStamp now = FileStamp::of(file.path);
        if (now.exists() && !file.fingerprintCurrent(now))
            moved.append(file.path);
    }
    if (moved.isEmpty())
        co_return;
    std::function<void()> read = [moved] {
        for (const QString& path : moved)
            (void)contentFingerprint(path);
    };
    co_await OffThread::run(std::move(read));
}

// Raises one of the pipeline's flags while a piece of work runs, and lowers it and says so when
// the work ends, however it ends (a pipeline gone meanwhile is left alone).
class HeldFlag {
public:
    HeldFlag(LocalPipeline* pipeline, bool& flag, void (LocalPipeline::*ended)())
        : m_pipeline(pipeline)
        , m_flag(&flag)
        , m_ended(ended)
    {
        flag = true;
    }
    ~HeldFlag()
    {
        if (!m_pipeline)
            return;
        *m_flag = false;
        (m_pipeline->*m_ended)();
    }
    HeldFlag(const HeldFlag&) = delete;
    HeldFlag& operator=(const HeldFlag&) = delete;

private:
    QPointer<LocalPipeline> m_pipeline;
    bool* m_flag;
    void (LocalPipeline::*m_ended)();
};

} // namespace

// Holds the one build turn; hands it on when the build ends, however it ends.
class LocalPipeline::BuildTurn : public HeldFlag {
public:
    explicit BuildTurn(LocalPipeline* pipeline)
        : HeldFlag(pipeline, pipeline->m_building, &LocalPipeline::buildTurnReleased)
    {
    }
};

QCoro::Task<bool> LocalPipeline::waitForBuildTurn(RunGuard guard)
{
    while (m_building) {
        QCoro::Task<void> released = SignalWait::emittedOrGone(this, &LocalPipeline::buildTurnReleased);
        co_await std::move(released);
        if (guard.stale())
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> LocalPipeline::buildTimelineFromSegmentsFile()
{
    const RunGuard guard = runGuard();
    // An older mine's moments are tied to their files first: the segments file then holds them.
    if (m_mineToAnchor) {
        co_await loadMediaProbes();
        if (guard.stale())
            co_return;
    }
    if (!co_await waitForBuildTurn(guard))
        co_return;
    const BuildTurn turn(this);

    setBuildResult(std::nullopt);
    const std::uint64_t story = m_storySerial;
    // The files the segments file's moments are anchored in are cut whatever the run's list holds.
    const QStringList anchored =
        StoryAnchors::anchoredPaths(ExportFolder::readSegments().value_or(QList<StorySegment>()));
    const std::optional<BuildMedia> media = co_await buildMedia(m_lastMediaPaths.value_or(QStringList()), guard, anchored);
    if (!media)
        co_return;
    const std::optional<BuildOutcome> outcome =
        co_await resolveBuild().buildStory(media->axis, m_lastExportDir.value_or(QString()), media->media);
    if (guard.stale() || !outcome)
        co_return;
    // The story was replaced while it was built: the outcome (in the log) is not the new story's.
    if (m_storySerial == story)
        setBuildResult(*outcome);
}

QCoro::Task<bool> LocalPipeline::rebuildTimeline(QString name, QStringList mediaPaths)
{
    const RunGuard guard = runGuard();
    if (m_mineToAnchor) {
        co_await loadMediaProbes();
        if (guard.stale())
            co_return false;
    }
    if (!m_results)
        co_return false;
    log(QStringLiteral("Rebuilding timeline in Resolve..."), LogKind::muted);
    const BuildOutcome outcome = co_await buildResolveTimeline(name, *m_results, mediaPaths);
    if (guard.stale())
        co_return false;
    // A timeline that lacks part of the story is made, but is marked as the story build's is.
    if (outcome.kind != BuildOutcome::Kind::failed)
        log(QStringLiteral("✓ Timeline rebuilt"), outcome.logKind());
    else
        log(QStringLiteral("✗ Timeline rebuild failed"), LogKind::accent);
    co_return outcome.kind != BuildOutcome::Kind::failed;
}

QCoro::Task<BuildOutcome> LocalPipeline::buildResolveTimeline(QString name, MiningResults analysis,
                                                              QStringList mediaPaths)
{
    const BuildOutcome stopped = BuildOutcome::failed(QStringLiteral("The build was stopped"));
    const RunGuard guard = runGuard();
    // It rewrites the segments file the story build reads, so it takes the same turn.
    if (!co_await waitForBuildTurn(guard))
        co_return stopped;
    const BuildTurn turn(this);
    const std::optional<BuildMedia> media =
        co_await buildMedia(mediaPaths, guard, StoryAnchors::anchoredPaths(analysis.segments));
    if (!media)
        co_return stopped;
    const BuildOutcome outcome =
        co_await resolveBuild().buildFrames(name, std::move(analysis), media->axis, media->media);
    co_return guard.stale() ? stopped : outcome;
}

WhileUnchanged<QString>& LocalPipeline::failedProbes()
{
    // For the whole session: a file that did not answer one mine does not answer the next.
    static WhileUnchanged<QString> failed(256);
    return failed;
}

void LocalPipeline::sayOnce(const QString& line, LogKind kind)
{
    if (m_saidOfMine.contains(line))
        return;
    m_saidOfMine.insert(line);
    log(line, kind);
}

QCoro::Task<std::optional<QMap<QString, ProbeResult>>> LocalPipeline::gatherProbes(QStringList mediaPaths,
                                                                                   RunGuard guard, bool anchored)
{
    // What this session probed first, then the probe cache, which holds a file only while it is
    // unchanged, and a file that has gone with the length it had.
    const QMap<QString, ProbeResult> cache = co_await MediaIngest::loadProbeCache(mediaPaths);
    if (guard.stale())
        co_return std::nullopt;
    QMap<QString, ProbeResult> probes;
    QMap<QString, ProbeResult> fresh;
    for (const QString& path : std::as_const(mediaPaths)) {
        const QString name = QFileInfo(path).fileName();
        std::optional<ProbeResult> known = ProbeLookup::find(m_probeResults, path, mediaPaths);
        const bool probedNow = known && known->duration > 0;
        if (!probedNow)
            known = ProbeLookup::find(cache, path, mediaPaths);
        const bool exists = QFileInfo::exists(path);
        if (known && (known->duration > 0 || !exists)) {
            known->path = path;
            probes.insert(path, *known);
            // Said of an earlier session's probe: this run's own are of files it has just read.
            if (!exists && !probedNow)
                log(QStringLiteral("⚠ Media file not found: ") + name + QStringLiteral(" (") + path
                        + QStringLiteral(") — its place is kept from its last probe"),
                    LogKind::accent);
            continue;
        }
        if (!exists) {
            log(QStringLiteral("⚠ Media file not found: ") + name + QStringLiteral(" (") + path + QLatin1Char(')'),
                LogKind::accent);
            continue;
        }
        // A file that did not answer is not asked again until it changes: each try may take the
        // whole probe limit.
        const FileStamp stamp = FileStamp::of(path);
        QString failure;
        if (std::optional<QString> known = failedProbes().find(stamp)) {
            failure = *known;
        } else {
            const MediaIngest::Probe probe = co_await MediaIngest::probe(path, childOptions());
            if (guard.stale())
                co_return std::nullopt;
            if (probe.result) {
                failedProbes().forget(path);
                probes.insert(path, *probe.result);
                fresh.insert(path, *probe.result);
                continue;
            }
            failure = probe.failure;
            failedProbes().keep(stamp, failure);
        }
        sayOnce(QStringLiteral("⚠ Failed to probe ") + name + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure),
                LogKind::accent);
    }
    if (!fresh.isEmpty()) {
        const Failable<> kept = co_await MediaIngest::storeProbeCache(fresh);
        if (guard.stale())
            co_return std::nullopt;
        if (!kept)
            sayOnce(QStringLiteral("⚠ ") + kept.reason(), LogKind::accent);
    }
    // Without a layout a file of unknown length leaves the files after it nowhere to go; with
    // one, or with moments tied to their files, the others keep their places.
    const bool laidOut = anchored || mineLayout(mediaPaths) != nullptr || recordedAxis(mediaPaths)
                         || (m_results && StoryAnchors::anyAnchored(m_results->segments));
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        if (probes.contains(mediaPaths[i]))
            continue;
        const QString name = QFileInfo(mediaPaths[i]).fileName();
        if (laidOut)
            sayOnce(QStringLiteral("⚠ ") + name
                        + QStringLiteral(": its length is not known, so its moments are left out; the other files' moments keep their places"),
                    LogKind::accent);
        else
            sayOnce(QStringLiteral("⚠ ") + name
                        + (i + 1 < mediaPaths.size()
                               ? QStringLiteral(": its length is not known, so its moments and those of the files after it are left out")
                               : QStringLiteral(": its length is not known, so its moments are left out")),
                    LogKind::accent);
        if (!laidOut)
            break;
    }
    co_return probes;
}

void LocalPipeline::adoptProbes(const QStringList& mediaPaths, const QMap<QString, ProbeResult>& probes)
{
    if (!m_lastMediaPaths || *m_lastMediaPaths != mediaPaths)
        return;
    bool changed = false;
    for (auto it = probes.cbegin(); it != probes.cend(); ++it) {
        if (!m_probeResults.contains(it.key())) {
            m_probeResults.insert(it.key(), it.value());
            changed = true;
        }
    }
    if (changed)
        emit probeResultsChanged();
}

QStringList LocalPipeline::otherTakes() const
{
    return MineCheck::otherTakes(m_lastMediaPaths.value_or(QStringList()), m_fileIdentities, m_probeResults);
}

void LocalPipeline::settleFileIdentities(const QMap<QString, ProbeResult>& probes)
{
    bool altered = false;
    for (FileIdentity& kept : m_fileIdentities) {
        const auto probe = probes.constFind(kept.path);
        if (probe == probes.cend())
            continue;
        const FileCheck verdict = kept.check(*probe);
        if (verdict != FileCheck::same && verdict != FileCheck::unchecked)
            continue;
        const FileStamp now = FileStamp::of(kept.path);
        if (kept.duration > 0 && kept.fingerprintCurrent(now))
            continue;
        FileIdentity fresh = FileIdentity::of(kept.path, *probe);
        if (fresh.fingerprint.isEmpty())
            continue;
        fresh.heard = kept.heard;
        fresh.unchecked = verdict == FileCheck::unchecked;
        if (!fresh.fps)
            fresh.fps = kept.fps;
        // (A file changed moments ago is taken again without its stamp, as it was last time.)
        if (fresh == kept)
            continue;
        kept = std::move(fresh);
        altered = true;
    }
    if (altered)
        emit fileIdentitiesChanged();
    // Anchors made on opening are kept with the layout they lie on, once nothing is left to place.
    const QStringList paths = m_lastMediaPaths.value_or(QStringList());
    const MediaAxis* layout = mineLayout(paths);
    const bool anchors = m_anchorsUnsaved && !m_mineToAnchor && m_results && layout;
    if ((altered || m_identitiesUnsaved || anchors) && m_lastExportDir) {
        // Placed worse than the saved mine (a file away, another take): the saved mine stays as it is.
        if (const std::optional<QString> refused = ProjectStore::keepFileIdentities(
                *m_lastExportDir, m_fileIdentities, anchors ? std::optional<MediaAxis>(*layout) : std::nullopt,
                anchors ? m_results->segments : QList<StorySegment>(), MineCheck::otherTakes(paths, m_fileIdentities, probes)))
            sayOnce(QStringLiteral("⚠ The places this opening found for the mine's moments were not saved: ") + *refused
                        + QStringLiteral(" — the saved mine keeps its own"),
                    LogKind::accent);
    }
    m_identitiesUnsaved = false;
    if (anchors)
        m_anchorsUnsaved = false;
}

QCoro::Task<std::optional<LocalPipeline::BuildMedia>> LocalPipeline::buildMedia(QStringList mediaPaths, RunGuard guard,
                                                                                 QStringList anchored)
{
    const QStringList all = MediaRecords::joined(mediaPaths, anchored);
    const auto probes = co_await gatherProbes(all, guard, !anchored.isEmpty());
    if (!probes || guard.stale())
        co_return std::nullopt;
    adoptProbes(mediaPaths, *probes);
    if (m_lastMediaPaths && *m_lastMediaPaths == mediaPaths) {
        co_await fingerprintMoved(m_fileIdentities);
        if (guard.stale())
            co_return std::nullopt;
        if (m_lastMediaPaths && *m_lastMediaPaths == mediaPaths)
            settleFileIdentities(*probes);
    }
    const MediaAxis* mine = mineLayout(mediaPaths);
    const MediaAxis axis = mine ? *mine : mediaAxis(mediaPaths, *probes);
    co_return BuildMedia{axis, *probes, MediaRecords::of(all, *probes, m_fileIdentities, MediaRecords::For::build)};
}

QCoro::Task<void> LocalPipeline::loadMediaProbes()
{
    const RunGuard guard = runGuard();
    while (m_loadingMediaProbes) {
        QCoro::Task<void> loaded = SignalWait::emittedOrGone(this, &LocalPipeline::mediaProbesLoaded);
        co_await std::move(loaded);
        if (guard.stale())
            co_return;
    }
    const QStringList paths = m_lastMediaPaths.value_or(QStringList());
    const bool lacking = std::any_of(paths.cbegin(), paths.cend(),
                                     [this](const QString& path) { return !m_probeResults.contains(path); });
    if (!lacking && !m_mineToAnchor && !m_anchorsUnsaved)
        co_return;
    const HeldFlag load(this, m_loadingMediaProbes, &LocalPipeline::mediaProbesLoaded);
    QMap<QString, ProbeResult> probes = m_probeResults;
    if (lacking) {
        const auto gathered = co_await gatherProbes(paths, guard);
        if (!gathered || guard.stale())
            co_return;
        probes = *gathered;
        adoptProbes(paths, probes);
        co_await fingerprintMoved(m_fileIdentities);
        if (guard.stale())
            co_return;
    }
    const bool anchoring = m_mineToAnchor || m_anchorsUnsaved;
    co_await anchorOlderMine(guard);
    if (guard.stale())
        co_return;
    if (lacking || anchoring)
        settleFileIdentities(probes);
}

namespace {

// The saved mine in `folder`, still unplaced and of the files `paths`, with its moments tied to
// their files on `layout` and kept with it; why not, when that would place them worse.
std::optional<QString> keepMeasuredMine(const QString& folder, const QStringList& paths, const MediaAxis& layout,
                                        const QStringList& otherTakes)
{
    const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
    if (!saved || !saved->results || saved->mediaPaths != paths
        || StoryAnchors::anyAnchored(saved->results->segments))
        return std::nullopt;
    return ProjectStore::keepFileIdentities(folder, saved->files, layout,
                                            StoryAnchors::anchored(saved->results->segments, layout), otherTakes);
}

} // namespace

QCoro::Task<void> LocalPipeline::anchorOlderMine(RunGuard guard)
{
    if (!m_mineToAnchor || !m_results || !m_lastMediaPaths)
        co_return;
    const QStringList paths = *m_lastMediaPaths;
    const std::optional<QString> folder = m_lastExportDir;
    std::optional<MediaAxis> layout;
    std::optional<MediaAxis> recorded;
    // Only the probe of the take the mine heard says where a file's sound begins.
    const QStringList others = otherTakes();
    const QMap<QString, ProbeResult> heard = MineCheck::ofHeardTakes(m_probeResults, others);
    if (const MediaAxis* mine = mineLayout(paths)) {
        // Where each file's sound begins, from today's probe of it where the layout did not keep it.
        recorded = *mine;
        layout = withSoundStarts(*mine, heard);
    } else {
        QMap<QString, ProbeResult> probes = heard;
        const bool any = std::any_of(paths.cbegin(), paths.cend(), [&probes](const QString& path) {
            const auto probe = probes.constFind(path);
            return probe != probes.cend() && probe->hasAudio && QFileInfo::exists(path);
        });
        if (any)
            log(QStringLiteral("Measuring the sound of this mine's files, as its run heard them..."), LogKind::muted);
        layout = co_await heardLayout(paths, std::move(probes), guard);
        if (guard.stale() || !layout)
            co_return;
        // Another mine took the pipeline while this one's files were measured: the measure still
        // places this one's saved story, so that it opens placed, never measured again.
        if (!m_mineToAnchor || m_lastMediaPaths != paths || m_lastExportDir != folder) {
            if (folder)
                if (const std::optional<QString> refused = keepMeasuredMine(*folder, paths, *layout, others))
                    log(QStringLiteral("⚠ The mine in ") + *folder + QStringLiteral(" was not saved with its files as measured now: ")
                            + *refused + QStringLiteral(" — it is kept as it was"),
                        LogKind::accent);
            co_return;
        }
        // The mine remembers what was heard of each file, so it is not measured again.
        bool kept = false;
        for (FileIdentity& identity : m_fileIdentities) {
            const auto file = std::find_if(layout->files().cbegin(), layout->files().cend(),
                                           [&identity](const AxisFile& axis) { return axis.path == identity.path; });
            if (file != layout->files().cend() && file->duration() > 0 && identity.heard <= 0) {
                identity.heard = file->duration();
                kept = true;
            }
        }
        if (kept) {
            m_identitiesUnsaved = true;
            emit fileIdentitiesChanged();
        }
    }
    // Another mine or run took the pipeline meanwhile.
    if (!m_mineToAnchor || !m_results || m_lastMediaPaths != paths)
        co_return;
    m_mineToAnchor = false;
    setMineLayout(layout);
    // The story as it is now (an edit made meanwhile keeps the mine's times). Anchors saved on a
    // layout that did not know where the sound begins count from that sound: they move onto their
    // files' own clocks, and those of a file no probe can tell it of are not placed.
    MiningResults story = *m_results;
    if (recorded)
        story.segments = StoryAnchors::onFileClocks(std::move(story.segments), *recorded, *layout);
    for (const QString& path : StoryAnchors::unplaced(story.segments, *layout)) {
        // Another take's moments are said to be changed already.
        if (others.contains(path))
            continue;
        sayOnce(QStringLiteral("⚠ Could not place the moments of ") + QFileInfo(path).fileName()
                    + QStringLiteral(": where its sound begins is not known"),
                LogKind::accent);
    }
    story = StoryAnchors::anchored(std::move(story), *layout);
    m_anchorsUnsaved = true;
    setResults(story);
    // Without its segments file the story cannot be built: the build says why instead.
    if (const Failable<> written = ExportFolder::writeSegments(story.segments); !written)
        segmentsNotHandedOn(written.reason());
}

void LocalPipeline::startLoadingMediaProbes()
{
    // Nobody awaits it: a failure escaping it is logged rather than lost with the task.
    // (Named, not temporaries: GCC 12 mis-compiles temporaries that span an await.)
    [](QPointer<LocalPipeline> self) -> QCoro::Task<void> {
        const StartedTask::Report report = [self](std::exception_ptr failure) {
            if (self)
                self->log(QStringLiteral("⚠ ") + StartedTask::text(failure), LogKind::accent);
        };
        QCoro::Task<void> loading = self->loadMediaProbes();
        QCoro::Task<void> reported = StartedTask::reportingFailures(std::move(loading), report);
        co_await std::move(reported);
    }(this);
}
