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
#include <functional>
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
    long long children = 0; // child processes the run started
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
    const long long childrenBefore = ChildProcess::startedCount();
    PipelineRun run = QCoro::waitFor(work());
    run.cpu = cpuSeconds() - cpuBefore;
    run.children = ChildProcess::startedCount() - childrenBefore;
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
    parser.addOption({"rounds", "Paired rounds of the ingest and its yardstick; the median ratio counts.", "n", "5"});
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

    // Each round runs the ingest and its yardstick in turn, which one first alternating, so a
    // drift in the machine's speed or load falls on both sides; the ratio is taken within each
    // round, and the median of those is the figure.
    struct Round {
        PipelineRun run;
        double together = 0;
        double togetherCpu = 0;
        double plain = 0;
        [[nodiscard]] double ratio() const { return run.seconds / together; }
    };
    QList<Round> done;
    for (int round = 1; round <= rounds; ++round) {
        Round r;
        const QString loadBefore = loadAverage();
        const bool ingestFirst = round % 2 == 0;
        if (ingestFirst)
            r.run = pipelineRun(media);
        r.together = sideBySideYardstick(media, home.path(), r.togetherCpu);
        if (!ingestFirst)
            r.run = pipelineRun(media);
        r.plain = yardstick(media, home.filePath(QStringLiteral("plain.wav")));
        if (r.plain < 0 || r.together < 0 || r.run.seconds < 0) {
            out << "a run failed" << Qt::endl;
            return 1;
        }
        const PipelineRun& run = r.run;
        out << "round " << round << (ingestFirst ? " (ingest first)" : " (yardstick first)") << ": yardsticks "
            << fixed(r.together) << " s side by side, " << fixed(r.plain)
            << " s one after another; probe+extract+chunk+energy " << fixed(run.seconds) << " s (probe "
            << fixed(run.probe) << ", extract " << fixed(run.extract) << ", chunk " << fixed(run.chunk) << ", energy "
            << fixed(run.energy) << "), ratio " << QString::number(r.ratio(), 'f', 2) << "; processor time "
            << fixed(run.cpu) << " s against " << fixed(r.togetherCpu) << " s, ratio "
            << QString::number(run.cpu / r.togetherCpu, 'f', 2) << "; child processes " << run.children << " against "
            << media.size() << ", load " << loadBefore << Qt::endl;
        done.append(r);
    }
    // The round of the median ratio stands for the stages.
    QList<Round> byRatio = done;
    std::sort(byRatio.begin(), byRatio.end(), [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
    const Round& middle = byRatio.at(byRatio.size() / 2);
    const PipelineRun& best = middle.run;
    const auto medianOf = [&done](const std::function<double(const Round&)>& figure) {
        QList<double> values;
        for (const Round& r : done)
            values.append(figure(r));
        std::sort(values.begin(), values.end());
        const qsizetype n = values.size();
        return n % 2 == 1 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    };
    const double ratioSideBySide = medianOf([](const Round& r) { return r.ratio(); });
    const double ratioOneAfterAnother = medianOf([](const Round& r) { return r.run.seconds / r.plain; });
    const double ratioCpu = medianOf([](const Round& r) { return r.run.cpu / r.togetherCpu; });

    const double goal = minutes >= 60 ? 1.0 : 1.4;
    out << "media: 2 files, axis " << QString::number(best.axisSeconds, 'f', 3) << " s, " << best.chunks << " chunks"
        << Qt::endl;
    out << best.energyLine << Qt::endl;
    out << "stage      the median round's (s)" << Qt::endl;
    out << "probe      " << fixed(best.probe) << Qt::endl;
    out << "extract    " << fixed(best.extract) << Qt::endl;
    out << "chunk      " << fixed(best.chunk) << Qt::endl;
    out << "energy     " << fixed(best.energy) << Qt::endl;
    out << "together   " << fixed(best.seconds) << Qt::endl;
    out << "child processes of the ingest: " << best.children << ", of the yardstick: " << media.size() << Qt::endl;
    out << "yardstick, plain one-file extractions side by side (median): "
        << fixed(medianOf([](const Round& r) { return r.together; })) << " s" << Qt::endl;
    out << "yardstick, plain one-file extractions one after another (median): "
        << fixed(medianOf([](const Round& r) { return r.plain; })) << " s" << Qt::endl;
    out << "ratio against side by side, median of " << done.size() << " paired rounds: "
        << QString::number(ratioSideBySide, 'f', 3) << " (" << QString::number(byRatio.first().ratio(), 'f', 3) << " to "
        << QString::number(byRatio.last().ratio(), 'f', 3) << "; goal <= " << goal << ")" << Qt::endl;
    out << "ratio against one after another, median of paired rounds: " << QString::number(ratioOneAfterAnother, 'f', 3)
        << Qt::endl;
    out << "processor time against side by side, median of paired rounds: " << QString::number(ratioCpu, 'f', 3)
        << Qt::endl;
    out << "peak memory, this process: " << QString::number(double(maxRssKb(RUSAGE_SELF)) / 1024.0, 'f', 1)
        << " MB (goal < 150 MB)" << Qt::endl;
    out << "peak memory, largest child: " << QString::number(double(maxRssKb(RUSAGE_CHILDREN)) / 1024.0, 'f', 1) << " MB"
        << Qt::endl;
    out << "load average at the end: " << loadAverage() << Qt::endl;
    return 0;
}
