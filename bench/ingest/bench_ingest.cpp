// Probe + extract + chunk + energy of a two-file interview (a camera file with a stereo AAC track
// and a start timecode, and a stereo recorder WAV), timed against two yardsticks of reading the
// same files once: plain one-file ffmpeg extractions to 16 kHz mono, run side by side (as the
// ingest decodes them; the goal's yardstick) and one after another.
//
//   bench_ingest [--media DIR] [--rounds N] [--minutes 60|15|…]
//
// The media are generated on the first run and kept for later ones. The pipeline works in a
// private home folder, so no real cache is touched.
#include "../BenchFigures.h"
#include "BenchMedia.h"
#include "pipeline/LocalPipeline.h"

#include "platform/Paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using BenchFigures::loadAverage;

QTextStream out(stdout);

// Processor seconds (user and system) this process and its finished children have used so far:
// under a loaded machine the share of the processors a run needs, which the wall time hides.
double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

bool runFfmpeg(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(Tools::ffmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList plainArguments(const QString& path, const QString& output)
{
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), path,
            QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
            QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), output};
}

// Each file extracted on its own, one after another: what reading the media once costs.
double yardstick(const QStringList& media, const QString& output)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : media) {
        if (!runFfmpeg({"-i", path, "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", output}))
            return -1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(output);
    return seconds;
}

// The same extractions all started at once, each to its own file: reading the media once with
// the files decoded side by side.
double sideBySideYardstick(const QStringList& media, const QString& folder, double& cpu)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    QStringList outputs;
    for (qsizetype i = 0; i < media.size(); ++i) {
        outputs << folder + QStringLiteral("/plain_%1.wav").arg(i);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(Tools::ffmpeg(), plainArguments(media.at(i), outputs.last()));
        processes.push_back(std::move(process));
    }
    bool ok = true;
    for (const auto& process : processes)
        ok = process->waitForFinished(-1) && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 && ok;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    cpu = cpuSeconds() - cpuBefore;
    for (const QString& output : outputs)
        QFile::remove(output);
    return ok ? seconds : -1;
}

struct PipelineRun {
    double seconds = -1;
    double cpu = 0; // processor seconds of the run and its children
    double probe = 0, extract = 0, chunk = 0, energy = 0; // stage seconds
    qsizetype chunks = 0;
    double axisSeconds = 0;
    QString energyLine;
};

PipelineRun pipelineRun(const QStringList& media)
{
    LocalPipeline pipeline;
    QElapsedTimer timer;
    timer.start();
    const auto lap = [&timer] {
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        return seconds;
    };
    auto work = [&]() -> QCoro::Task<PipelineRun> {
        const RunGuard guard = pipeline.beginRun();
        PipelineRun run;
        co_await pipeline.probeAllMedia(media);
        run.probe = lap();
        const auto audio = co_await pipeline.extractAudio(media);
        if (!audio)
            co_return PipelineRun{};
        run.extract = lap();
        const QList<AudioChunk> chunks = co_await pipeline.chunkAudio(*audio);
        run.chunk = lap();
        // The energy stage as the story analysis runs it, over 1,200 transcript lines.
        pipeline.setLastMediaPaths(media);
        const double axis = pipeline.mediaAxis(media).duration();
        QList<TimeSpan> lines;
        for (int i = 0; i < 1200; ++i)
            lines.append({axis * i / 1200.0, axis * i / 1200.0 + 2.5});
        timer.restart();
        const std::optional<EnergyProfile> profile = co_await pipeline.lineEnergy(lines);
        run.energy = lap();
        if (!profile)
            co_return PipelineRun{};
        run.energyLine = Loudness::energyLine(profile->counts, profile->thresholds);
        run.chunks = chunks.size();
        run.axisSeconds = axis;
        co_return run;
    };
    const double cpuBefore = cpuSeconds();
    PipelineRun run = QCoro::waitFor(work());
    run.cpu = cpuSeconds() - cpuBefore;
    if (run.chunks > 0)
        run.seconds = run.probe + run.extract + run.chunk + run.energy;
    return run;
}

long maxRssKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

QString fixed(double v)
{
    return QString::number(v, 'f', 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"media", "Folder of the generated interview (made when missing).", "dir",
                      QStringLiteral(ORELO_BENCH_MEDIA_DIR)});
    parser.addOption({"rounds", "Timed repetitions; the fastest counts.", "n", "2"});
    parser.addOption({"minutes", "Length of the interview (two files of half that each).", "m", "60"});
    parser.process(app);
    const int rounds = std::max(1, parser.value("rounds").toInt());
    const int minutes = std::max(1, parser.value("minutes").toInt());

    // A private home: the pipeline's cache folder lives in it.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    Paths::overridePasswordDatabaseHome(home.path());

    QString camera;
    QString recorder;
    if (!BenchMedia::ensureInterview(parser.value("media"), camera, recorder, minutes)) {
        out << "could not generate the media" << Qt::endl;
        return 1;
    }
    const QStringList media = {camera, recorder};

    // Read both files once so neither side pays for a cold disk cache.
    for (const QString& path : media) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 22).isEmpty()) {
            }
    }

    double bestYardstick = 1e300;
    double bestSideBySide = 1e300;
    PipelineRun best;
    for (int round = 1; round <= rounds; ++round) {
        const double plain = yardstick(media, home.filePath(QStringLiteral("plain.wav")));
        double togetherCpu = 0;
        const double together = sideBySideYardstick(media, home.path(), togetherCpu);
        const QString loadBefore = loadAverage();
        const PipelineRun run = pipelineRun(media);
        if (plain < 0 || together < 0 || run.seconds < 0) {
            out << "a run failed" << Qt::endl;
            return 1;
        }
        out << "round " << round << ": yardsticks " << fixed(together) << " s side by side, " << fixed(plain)
            << " s one after another; probe+extract+chunk+energy " << fixed(run.seconds) << " s (probe "
            << fixed(run.probe) << ", extract " << fixed(run.extract) << ", chunk " << fixed(run.chunk) << ", energy "
            << fixed(run.energy) << "), ratio " << QString::number(run.seconds / together, 'f', 2)
            << "; processor time " << fixed(run.cpu) << " s against " << fixed(togetherCpu) << " s, ratio "
            << QString::number(run.cpu / togetherCpu, 'f', 2) << ", load " << loadBefore << Qt::endl;
        bestYardstick = std::min(bestYardstick, plain);
        bestSideBySide = std::min(bestSideBySide, together);
        if (best.seconds < 0 || run.seconds < best.seconds)
            best = run;
    }

    const double goal = minutes >= 60 ? 1.2 : 1.4;
    out << "media: 2 files, axis " << QString::number(best.axisSeconds, 'f', 3) << " s, " << best.chunks << " chunks"
        << Qt::endl;
    out << best.energyLine << Qt::endl;
    out << "stage      best (s)" << Qt::endl;
    out << "probe      " << fixed(best.probe) << Qt::endl;
    out << "extract    " << fixed(best.extract) << Qt::endl;
    out << "chunk      " << fixed(best.chunk) << Qt::endl;
    out << "energy     " << fixed(best.energy) << Qt::endl;
    out << "together   " << fixed(best.seconds) << Qt::endl;
    out << "yardstick, plain one-file extractions side by side (best): " << fixed(bestSideBySide) << " s" << Qt::endl;
    out << "yardstick, plain one-file extractions one after another (best): " << fixed(bestYardstick) << " s" << Qt::endl;
    out << "ratio against side by side: " << QString::number(best.seconds / bestSideBySide, 'f', 3) << " (goal <= " << goal
        << ")" << Qt::endl;
    out << "ratio against one after another: " << QString::number(best.seconds / bestYardstick, 'f', 3) << Qt::endl;
    out << "peak memory, this process: " << QString::number(double(maxRssKb(RUSAGE_SELF)) / 1024.0, 'f', 1)
        << " MB (goal < 150 MB)" << Qt::endl;
    out << "peak memory, largest child: " << QString::number(double(maxRssKb(RUSAGE_CHILDREN)) / 1024.0, 'f', 1) << " MB"
        << Qt::endl;
    out << "load average at the end: " << loadAverage() << Qt::endl;
    return 0;
}
