// Probe + extract + chunk + energy of a two-file interview (a camera file with a stereo AAC track
// and a start timecode, and a stereo recorder WAV) and of the camera file alone, timed against
// the floor of reading the same files once: plain one-file ffmpeg extractions to 16 kHz mono, all
// started at once. Each set runs on the machine as it is and again beside 6 busy processes that
// the bench starts itself, in paired rounds of alternating order; the medians of the paired wall
// and processor-time ratios count.
//
//   bench_ingest [--media DIR] [--rounds N] [--minutes 60|15|…] [--busy N]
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
#include <optional>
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

QStringList plainArguments(const QString& path, const QString& output)
{
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), path,
            QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
            QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), output};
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

double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 == 1 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Processes that keep a processor busy each, as an editor's other programs do, until stopped.
class BusyLoad {
public:
    explicit BusyLoad(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            process->waitForStarted();
            m_processes.push_back(std::move(process));
        }
    }
    ~BusyLoad()
    {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

struct Figures {
    double wall = 0;
    double cpu = 0;
    double wallLow = 0, wallHigh = 0;
    double cpuLow = 0, cpuHigh = 0;
    long long children = 0;
};

// Paired rounds of the ingest and the floor, which one first alternating, so a drift in the
// machine's speed or load falls on both sides; the ratios are taken within each round.
std::optional<Figures> measure(const QStringList& media, int rounds, const QString& folder, const QString& label)
{
    QList<double> walls;
    QList<double> cpus;
    QList<long long> children;
    for (int round = 1; round <= rounds; ++round) {
        const bool ingestFirst = round % 2 == 0;
        PipelineRun run;
        double floorCpu = 0;
        if (ingestFirst)
            run = pipelineRun(media);
        const double floor = sideBySideYardstick(media, folder, floorCpu);
        if (!ingestFirst)
            run = pipelineRun(media);
        if (floor < 0 || run.seconds < 0) {
            out << "a run failed" << Qt::endl;
            return std::nullopt;
        }
        walls.append(run.seconds / floor);
        cpus.append(run.cpu / floorCpu);
        children.append(run.children);
        out << "  " << label << " round " << round << (ingestFirst ? " (ingest first)" : " (floor first)") << ": ingest "
            << fixed(run.seconds) << " s (probe " << fixed(run.probe) << ", extract " << fixed(run.extract) << ", chunk "
            << fixed(run.chunk) << ", energy " << fixed(run.energy) << "), floor " << fixed(floor) << " s, wall ratio "
            << fixed(walls.last()) << "; processor time " << fixed(run.cpu) << " s against " << fixed(floorCpu)
            << " s, ratio " << fixed(cpus.last()) << "; child processes " << run.children << " against " << media.size()
            << ", load " << loadAverage() << Qt::endl;
    }
    Figures figures;
    figures.wall = medianOf(walls);
    figures.cpu = medianOf(cpus);
    figures.wallLow = *std::min_element(walls.cbegin(), walls.cend());
    figures.wallHigh = *std::max_element(walls.cbegin(), walls.cend());
    figures.cpuLow = *std::min_element(cpus.cbegin(), cpus.cend());
    figures.cpuHigh = *std::max_element(cpus.cbegin(), cpus.cend());
    figures.children = *std::max_element(children.cbegin(), children.cend());
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"media", "Folder of the generated interview (made when missing).", "dir",
                      QStringLiteral(ORELO_BENCH_MEDIA_DIR)});
    parser.addOption({"rounds", "Paired rounds of the ingest and the floor per set and load; the medians count.", "n", "7"});
    parser.addOption({"minutes", "Length of the interview (two files of half that each).", "m", "60"});
    parser.addOption({"busy", "Busy processes of the loaded runs.", "n", "6"});
    parser.process(app);
    const int rounds = std::max(1, parser.value("rounds").toInt());
    const int minutes = std::max(1, parser.value("minutes").toInt());
    const int busy = std::max(0, parser.value("busy").toInt());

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
    // Read the files once so neither side pays for a cold disk cache.
    for (const QString& path : {camera, recorder}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 22).isEmpty()) {
            }
    }

    struct Set {
        QString name;
        QStringList media;
    };
    const QList<Set> sets = {
        {QStringLiteral("interview, 2 × %1 min").arg(minutes / 2), {camera, recorder}},
        {QStringLiteral("camera, 1 × %1 min").arg(minutes / 2), {camera}},
    };
    struct Line {
        QString set;
        QString load;
        QString loadAtStart;
        Figures figures;
    };
    QList<Line> lines;
    for (const bool loaded : {false, true}) {
        std::unique_ptr<BusyLoad> load;
        if (loaded)
            load = std::make_unique<BusyLoad>(busy);
        const QString condition = loaded ? QStringLiteral("%1 busy").arg(busy) : QStringLiteral("quiet");
        for (const Set& set : sets) {
            const QString atStart = loadAverage();
            out << set.name << ", " << condition << ", load at start " << atStart << Qt::endl;
            const std::optional<Figures> figures = measure(set.media, rounds, home.path(), set.name + QStringLiteral(", ") + condition);
            if (!figures)
                return 1;
            lines.append({set.name, condition, atStart, *figures});
        }
    }

    out << Qt::endl << "median of " << rounds << " paired rounds against the floor (plain one-file extractions side by side)"
        << Qt::endl;
    for (const Line& line : lines) {
        const bool quiet = line.load == QLatin1String("quiet");
        const double wallGoal = quiet ? 1.0 : 1.1;
        out << line.set << ", " << line.load << " (load at start " << line.loadAtStart << "): wall " << fixed(line.figures.wall)
            << " (" << fixed(line.figures.wallLow) << " to " << fixed(line.figures.wallHigh) << "; goal <= " << fixed(wallGoal)
            << ": " << (line.figures.wall <= wallGoal ? "met" : "MISSED") << "), processor time " << fixed(line.figures.cpu)
            << " (" << fixed(line.figures.cpuLow) << " to " << fixed(line.figures.cpuHigh)
            << "; goal <= 1.15: " << (line.figures.cpu <= 1.15 ? "met" : "MISSED") << "), child processes up to "
            << line.figures.children << Qt::endl;
    }
    out << "peak memory, this process: " << QString::number(double(maxRssKb(RUSAGE_SELF)) / 1024.0, 'f', 1)
        << " MB (goal < 150 MB)" << Qt::endl;
    out << "load average at the end: " << loadAverage() << Qt::endl;
    return 0;
}
