// Loudness of the transcript lines on the run's media axis.
#include "LocalPipeline.h"

#include "EnergyProfile.h"

#include "platform/Paths.h"

#include <QFileInfo>

// ---- loudness ----

namespace {
// Children of a run that has ended are not started; a running one is stopped by cancel().
QCoro::Task<ProcessResult> runGuarded(RunGuard guard, QString program, QStringList arguments)
{
    // An ended run yields a default-made ProcessResult here. The check also has to come before
    // guard.pipeline() is used below, and nothing is awaited between the two.
    if (guard.stale())
        co_return ProcessResult{};
    co_return co_await ChildProcess::run(std::move(program), std::move(arguments), guard.pipeline()->childOptions());
}
} // namespace

Loudness::Runner LocalPipeline::loudnessRunner()
{
    // The guard is taken when the runner is made, so the runner stays tied to that run. It is
    // passed by value, so runGuarded keeps its own guard and strings while the child runs, even if
    // the runner itself is gone.
    return [guard = runGuard()](QString program, QStringList arguments) {
        return runGuarded(guard, std::move(program), std::move(arguments));
    };
}

LocalPipeline::MediaStamp LocalPipeline::MediaStamp::of(const QString& path)
{
    const QFileInfo info(path);
    // A path that is no regular file gets size -1, which keeps it apart from an empty file of size
    // 0.
    return {path, info.isFile() ? info.size() : -1, info.lastModified()};
}

std::optional<QString> LocalPipeline::knownChannel(const QString& path) const
{
    // The path is compared first, so the disk is only asked about the file the choice was made
    // for. A file rewritten since then has another size or time, and its old choice is not
    // returned.
    if (m_channelChoice && m_channelChoice->first.path == path && m_channelChoice->first == MediaStamp::of(path))
        return m_channelChoice->second;
    return std::nullopt;
}

QCoro::Task<std::optional<EnergyProfile>> LocalPipeline::lineEnergy(QList<TimeSpan> lines)
{
    const RunGuard guard = runGuard();
    // The source files where the extraction put them on the axis.
    QList<SourceFile> files;
    const MediaAxis axis = mediaAxis(lastMediaPaths().value_or(QStringList()));
    for (const AxisFile& f : axis.files())
        files.append(SourceFile{f.filename(), f.path, f.start, f.end, f.duration()});

    EnergyHooks hooks;
    hooks.run = loudnessRunner();
    hooks.log = [guard](const QString& text) {
        if (!guard.stale())
            guard.pipeline()->log(text, QStringLiteral("dim"));
    };
    hooks.stillWanted = [guard] { return !guard.stale(); };
    hooks.knownChannel = [guard](const QString& path) {
        return guard.stale() ? std::nullopt : guard.pipeline()->knownChannel(path);
    };
    // Samples are reused only when both the file's stamp and the channel filter match: the same
    // file read through another filter counts as not known.
    hooks.knownSamples = [guard](const QString& path, const QString& filter) -> std::optional<Loudness::Samples> {
        if (guard.stale())
            return std::nullopt;
        const MediaStamp now = MediaStamp::of(path);
        for (const ReadLevels& read : guard.pipeline()->m_readLevels) {
            if (read.media == now && read.channelFilter == filter)
                return read.samples;
        }
        return std::nullopt;
    };
    std::optional<EnergyProfile> measured = co_await measureEnergy(files, std::move(lines), hooks);
    // The run may have ended during the measuring, and its result is then dropped.
    if (guard.stale())
        co_return std::nullopt;
    co_return measured;
}

QCoro::Task<QString> LocalPipeline::detectPrimaryChannel(QString wavPath)
{
    co_return co_await Loudness::detectPrimaryChannel(std::move(wavPath), loudnessRunner());
}

QCoro::Task<Loudness::Samples> LocalPipeline::extractPCM(QString wavPath, QString channelFilter)
{
    co_return co_await Loudness::extractPCM(std::move(wavPath), std::move(channelFilter), loudnessRunner());
}

double LocalPipeline::computeRMS(const Loudness::Samples& pcm, double startSec, double endSec, int sampleRate)
{
    return Loudness::computeRMS(pcm, startSec, endSec, sampleRate);
}
