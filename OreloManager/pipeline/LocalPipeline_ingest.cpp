// The ingest stages of a run: probing into the published state, extraction, chunks and the
// loudness of the lines, each done by MediaIngest within the run's generation.
#include "LocalPipeline.h"

#include "MediaIngest.h"
#include "MineCheck.h"
#include "OrderedTasks.h"
#include "ProjectStore.h"

#include "models/ProbeLookup.h"
#include "models/Timecode.h"
#include "platform/Numbers.h"
#include "platform/Workers.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <algorithm>

namespace {

// The ingest's hold on the run of `guard`.
MediaIngest::Session sessionOf(RunGuard guard)
{
    MediaIngest::Session session;
    session.stale = [guard] { return guard.stale(); };
    session.childOptions = [guard] { return guard.childOptions(); };
    session.log = [guard](const QString& text, LogKind kind) {
        if (!guard.stale())
            guard.pipeline()->log(text, kind);
    };
    return session;
}

} // namespace

QCoro::Task<Failable<ProbeResult>> LocalPipeline::probeMediaFile(QString path)
{
    // The setup page probes outside any run, so this child is not one that a cancel stops. Its
    // answer is kept for the run of these files, which then need not probe them again.
    const MediaIngest::Probe probe = co_await MediaIngest::probeAndKeep(path, ChildProcess::Options{});
    if (!probe.result)
        co_return Failable<ProbeResult>::failed(probe.failure);
    co_return *probe.result;
}

QCoro::Task<void> LocalPipeline::probeAllMedia(QStringList paths)
{
    const RunGuard guard = runGuard();
    const qsizetype n = paths.size();
    setProbeResults({});
    log(QStringLiteral("📋 Probing ") + QString::number(n) + QStringLiteral(" source file")
            + (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("..."),
        LogKind::muted);

    m_ingest->forgetProbes();
    // Files without a cached transcript are extracted next: each starts decoding once its probe is in.
    if (!ProjectStore::cachedMediaOrder(paths))
        m_ingest->startDecodes(paths, sessionOf(guard));
    // A file probed before and unchanged since is not probed again: each ffprobe costs a process
    // start, about as much as decoding minutes of sound.
    const QMap<QString, MediaIngest::Probe> cached = co_await MediaIngest::loadCachedProbes(paths);
    if (guard.stale())
        co_return;
    // The probes run side by side, one a processor, their results taken, logged and stored in list
    // order. The load is not asked: a probe mostly waits on its file, not on a processor.
    OrderedTasks<MediaIngest::Probe> probes(n, Workers::processors(), [this, paths, cached](qsizetype i) {
        if (const auto it = cached.constFind(paths.at(i)); it != cached.cend())
            return MediaIngest::known(*it);
        return MediaIngest::probe(paths.at(i), childOptions());
    });
    QMap<QString, MediaIngest::AudioStreams> streams;
    QMap<QString, FileStamp> seen;
    bool stopped = false;
    qsizetype readable = 0;
    for (qsizetype i = 0; i < n && !stopped; ++i) {
        if (guard.stale() || m_cancelled) {
            stopped = true;
            break;
        }
        setProgress(0.02 + 0.03 * static_cast<double>(i) / static_cast<double>(n));
        const QString path = paths.at(i);
        const MediaIngest::Probe probe = co_await probes.take(i);
        if (guard.stale()) {
            stopped = true;
            break;
        }
        const std::optional<ProbeResult>& result = probe.result;
        m_ingest->rememberProbe(path, probe);
        // A failed ffprobe's reason follows the file's line.
        const QString reason = probe.failure.isEmpty() ? QString() : QStringLiteral(": ") + probe.failure;
        if (result) {
            // Under its full path: two cards' files of one name are two files.
            m_probeResults.insert(path, *result);
            streams.insert(path, probe.streams);
            seen.insert(path, probe.seen);
            emit probeResultsChanged();
            const QString timecode = result->startText().value_or(QStringLiteral("none"));
            const QString rate = result->sampleRate ? QString::number(*result->sampleRate) + QStringLiteral("Hz")
                                                    : QStringLiteral("unknown");
            log(QStringLiteral("  ") + result->filename + QStringLiteral(": ") + MediaIngest::formatDuration(result->duration)
                    + QStringLiteral(", TC: ") + timecode + QStringLiteral(", ") + rate,
                LogKind::dim);
            ++readable;
            // A variable-frame-rate recording reports an average; every output cuts it at the
            // standard rate nearest to that.
            if (result->hasVideo && result->fps && !FrameRate::isStandard(*result->fps))
                log(QStringLiteral("  ⚠ ") + result->filename + QStringLiteral(": ") + Numbers::fixed(*result->fps, 2)
                        + QStringLiteral(" fps is no standard frame rate (variable frame rate?): cut at ")
                        + FrameRate::of(*result->fps).label() + QStringLiteral(" fps"),
                    LogKind::accent);
            // A start label that cannot be read at the file's own rate counts from midnight, said here.
            if (result->hasVideo && result->fps) {
                if (const auto warning = unreadableStartWarning(result->filename, result->startTimecode,
                                                                FrameRate::of(*result->fps)))
                    log(QStringLiteral("  ⚠ ") + *warning, LogKind::accent);
            }
        } else {
            log(QStringLiteral("  ⚠ Failed to probe ") + QFileInfo(path).fileName() + reason, LogKind::accent);
        }
    }
    co_await probes.drain();
    if (stopped || guard.stale())
        co_return;

    if (readable > 0)
        log(QStringLiteral("✓ Probed ") + QString::number(readable) + QStringLiteral(" file")
                + (readable == 1 ? QString() : QStringLiteral("s")),
            LogKind::green);
    if (!m_probeResults.isEmpty()) {
        const QMap<QString, ProbeResult> probed = m_probeResults;
        const Failable<> kept = co_await MediaIngest::storeProbeCache(probed, streams, seen);
        if (!kept && !guard.stale())
            log(QStringLiteral("  ⚠ ") + kept.reason(), LogKind::accent);
    }
}

QCoro::Task<Failable<QString>> LocalPipeline::extractAudio(QStringList mediaPaths)
{
    // A restyle run probes nothing, so what the mine's layout, else the cached transcript's, knows
    // counts too: the stream and channel it says each file was heard from are heard again.
    const MediaAxis* mine = mineLayout(mediaPaths);
    std::optional<MediaAxis> recorded = mine ? std::optional<MediaAxis>(*mine) : ProjectStore::loadCachedAxis(mediaPaths);
    // The window may close this pipeline while the extraction runs: nothing of it is touched then.
    const QPointer<LocalPipeline> self(this);
    std::optional<QString> audio = co_await m_ingest->extract(mediaPaths, m_probeResults, std::move(recorded), sessionOf(runGuard()));
    if (!self)
        co_return Failable<QString>::failed(QStringLiteral("the mine was closed"));
    if (!audio)
        co_return Failable<QString>::failed(m_ingest->failure());
    // A file probed again as it was read replaces what the run's probe saw of another state.
    bool reprobed = false;
    const QMap<QString, ProbeResult> again =
        m_ingest->heard() ? m_ingest->heard()->reprobed : QMap<QString, ProbeResult>();
    for (auto it = again.cbegin(); it != again.cend(); ++it) {
        if (m_probeResults.contains(it.key())) {
            m_probeResults.insert(it.key(), it.value());
            reprobed = true;
        }
    }
    if (reprobed)
        emit probeResultsChanged();
    if (m_ingest->heard())
        setHeardNotes(m_ingest->heard()->notes);
    co_return std::move(*audio);
}

void LocalPipeline::setHeardNotes(QStringList notes)
{
    if (m_heardNotes == notes)
        return;
    m_heardNotes = std::move(notes);
    emit heardNotesChanged();
}

QList<FileIdentity> LocalPipeline::heardFiles() const
{
    return m_ingest->heard() ? m_ingest->heard()->files : QList<FileIdentity>();
}

QMap<QString, int> LocalPipeline::heardStreams() const
{
    return m_ingest->heard() ? m_ingest->heard()->streams : QMap<QString, int>();
}

std::optional<MediaAxis> LocalPipeline::heardLayout() const
{
    return m_ingest->heard() ? std::optional<MediaAxis>(m_ingest->heard()->layout) : std::nullopt;
}

QCoro::Task<QList<AudioChunk>> LocalPipeline::chunkAudio(QString path)
{
    co_return co_await MediaIngest::chunk(std::move(path), sessionOf(runGuard()));
}

QCoro::Task<std::optional<EnergyProfile>> LocalPipeline::lineEnergy(QList<TimeSpan> lines)
{
    // A file is measured only while it is the one the mine (or, in the run that makes it, the
    // extraction) heard.
    // (Named, not temporaries: GCC 12 mis-compiles temporaries that span an await.)
    const RunGuard guard = runGuard();
    std::function<std::optional<QString>(const QString&)> notHeard = [guard](const QString& path) -> std::optional<QString> {
        return guard.stale() ? std::nullopt : guard.pipeline()->notAsHeard(path);
    };
    MediaAxis axis = mediaAxis(lastMediaPaths().value_or(QStringList()));
    QCoro::Task<std::optional<EnergyProfile>> measuring =
        m_ingest->lineEnergy(std::move(axis), std::move(lines), sessionOf(guard), std::move(notHeard));
    co_return co_await std::move(measuring);
}

std::optional<QString> LocalPipeline::notAsHeard(const QString& path) const
{
    std::optional<ProbeResult> probe = ProbeLookup::find(m_probeResults, path, {path});
    if (!probe)
        probe = ProbeLookup::find(MediaIngest::readProbeCache(QStringList{path}), path, {path});
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo::exists(path))
        return name + QStringLiteral(" is missing");
    const QList<FileIdentity> heard = m_fileIdentities.isEmpty() ? heardFiles() : m_fileIdentities;
    if (const auto why = changedSince(heard, path, probe))
        return name + u' ' + *why;
    return std::nullopt;
}

MediaAxis LocalPipeline::mediaAxis(const QStringList& mediaPaths) const
{
    const MediaAxis* mine = mineLayout(mediaPaths);
    if (mine && mine->knowsSoundStarts())
        return *mine;
    QMap<QString, ProbeResult> probes = MediaIngest::readProbeCache(mediaPaths);
    for (auto it = m_probeResults.cbegin(); it != m_probeResults.cend(); ++it)
        probes.insert(it.key(), it.value());
    // Another take at a file's path does not say where the heard take's sound begins.
    probes = MineCheck::ofHeardTakes(probes, MineCheck::otherTakes(mediaPaths, m_fileIdentities, probes));
    return mine ? withSoundStarts(*mine, probes) : mediaAxis(mediaPaths, probes);
}

MediaAxis LocalPipeline::withSoundStarts(const MediaAxis& axis, const QMap<QString, ProbeResult>& probes)
{
    // A layout recorded before sound starts were read learns them from the files' probes; a file
    // no probe knows keeps its sound on its clock's start.
    const QStringList paths = axis.paths();
    return axis.withSoundStarts(
        [&probes, &paths](const QString& path) { return ProbeLookup::soundStart(probes, path, paths); });
}

std::optional<MediaAxis> LocalPipeline::recordedAxis(const QStringList& mediaPaths)
{
    if (auto cached = ProjectStore::loadCachedAxis(mediaPaths))
        return cached;
    if (auto extracted = MediaIngest::extractedAxis(); extracted && extracted->paths() == mediaPaths)
        return extracted;
    return std::nullopt;
}

MediaAxis LocalPipeline::mediaAxis(const QStringList& mediaPaths, const QMap<QString, ProbeResult>& probes)
{
    if (auto recorded = recordedAxis(mediaPaths))
        return recorded->knowsSoundStarts() ? *recorded : withSoundStarts(*recorded, probes);

    QList<double> durations;
    durations.reserve(mediaPaths.size());
    bool known = true;
    for (const QString& path : mediaPaths) {
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, mediaPaths);
        // Past a file of unknown length nothing can be placed: the files after it would slide
        // into its place and be cut where its media lies. They keep no room, so their moments
        // fall outside the media and are left out.
        known = known && probe.has_value();
        durations.append(known && probe->hasAudio ? probe->duration : 0.0);
    }
    return withSoundStarts(MediaAxis::endToEnd(mediaPaths, durations), probes);
}

QCoro::Task<std::optional<MediaAxis>> LocalPipeline::heardLayout(QStringList mediaPaths, QMap<QString, ProbeResult> probes,
                                                                 RunGuard guard)
{
    QList<double> lengths(mediaPaths.size(), 0.0);
    qsizetype unknown = -1; // the first file whose length of sound is not known
    for (qsizetype i = 0; i < mediaPaths.size() && unknown < 0; ++i) {
        const QString& path = mediaPaths.at(i);
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, mediaPaths);
        // A file changed since is another recording: its length says nothing of the mine's.
        if (!probe || changedSince(m_fileIdentities, path, probe)) {
            unknown = i;
            break;
        }
        if (!probe->hasAudio)
            continue;
        std::optional<double> heard;
        if (QFileInfo::exists(path)) {
            heard = co_await MediaIngest::heardLength(path, sessionOf(guard));
            if (guard.stale())
                co_return std::nullopt;
        } else if (!probe->hasVideo && probe->codec && probe->codec->startsWith(QLatin1String("pcm_")) && probe->duration > 0) {
            // A recorder's file that has gone: plain samples, whose probed length is its sound's.
            heard = probe->duration;
        }
        if (heard)
            lengths[i] = *heard;
        else
            unknown = i;
    }
    if (unknown >= 0) {
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, mediaPaths.at(unknown), mediaPaths);
        const bool last = std::all_of(mediaPaths.cbegin() + unknown + 1, mediaPaths.cend(), [&](const QString& path) {
            const std::optional<ProbeResult> later = ProbeLookup::find(probes, path, mediaPaths);
            return later && !later->hasAudio;
        });
        if (last && probe && probe->hasAudio && probe->duration > 0) {
            // Nothing after it has sound, so nothing can slide into its place: it holds the
            // moments from where it begins, up to its probed length.
            lengths[unknown] = probe->duration;
        } else {
            const QString name = QFileInfo(mediaPaths.at(unknown)).fileName();
            sayOnce(QStringLiteral("⚠ ") + name
                        + (unknown + 1 < mediaPaths.size()
                               ? QStringLiteral(": the length of its sound is not known, so its moments and those of the files after it are left out")
                               : QStringLiteral(": the length of its sound is not known, so its moments are left out")),
                    LogKind::accent);
        }
    }
    co_return withSoundStarts(MediaAxis::endToEnd(mediaPaths, lengths), probes);
}
