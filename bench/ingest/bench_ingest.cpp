// Probe + extract + chunk of a 60-minute, two-file interview (a 30-minute camera file with a
// stereo AAC track and a start timecode, and a 30-minute stereo recorder WAV), timed against one
// bare ffmpeg extraction of the same media to 16 kHz mono.
//
//   bench_ingest [media folder] [rounds]
//
// The media are generated on the first run and kept for later ones. The pipeline works in a
// private home folder, so no real cache is touched.
#include "BenchMedia.h"
#include "pipeline/LocalPipeline.h"

#include "platform/Paths.h"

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

namespace {

QTextStream out(stdout);

bool runFfmpeg(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(Tools::ffmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double bareExtraction(const QString& camera, const QString& recorder, const QString& output)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = runFfmpeg({"-i", camera, "-i", recorder, "-filter_complex", "[0:a:0][1:a:0]concat=n=2:v=0:a=1[a]",
                               "-map", "[a]", "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", output});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(output);
    return ok ? seconds : -1;
}

struct PipelineRun {
    double seconds = -1;
    double probe = 0, extract = 0, chunk = 0; // stage seconds
    qsizetype chunks = 0;
    double axisSeconds = 0;
};

PipelineRun pipelineRun(const QStringList& media)
{
    LocalPipeline pipeline;
    QElapsedTimer timer;
    timer.start();
    auto work = [&]() -> QCoro::Task<PipelineRun> {
        const RunGuard guard = pipeline.beginRun();
        PipelineRun run;
        co_await pipeline.probeAllMedia(media);
        run.probe = double(timer.nsecsElapsed()) / 1e9;
        const std::optional<QString> audio = co_await pipeline.extractAudio(media);
        if (!audio)
            co_return PipelineRun{};
        run.extract = double(timer.nsecsElapsed()) / 1e9 - run.probe;
        const QList<LocalPipeline::AudioChunk> chunks = co_await pipeline.chunkAudio(*audio);
        run.chunk = double(timer.nsecsElapsed()) / 1e9 - run.probe - run.extract;
        run.chunks = chunks.size();
        run.axisSeconds = pipeline.mediaAxis(media).duration();
        co_return run;
    };
    PipelineRun run = QCoro::waitFor(work());
    if (run.chunks > 0)
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

long maxRssKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mediaFolder = args.size() > 1 ? args.at(1) : QStringLiteral(ORELO_BENCH_MEDIA_DIR);
    const int rounds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 2;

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
    if (!BenchMedia::ensureInterview(mediaFolder, camera, recorder)) {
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

    double bestBare = 1e300;
    double bestOurs = 1e300;
    PipelineRun last;
    for (int round = 1; round <= rounds; ++round) {
        const double bare = bareExtraction(camera, recorder, home.filePath(QStringLiteral("bare.wav")));
        last = pipelineRun(media);
        if (bare < 0 || last.seconds < 0) {
            out << "a run failed" << Qt::endl;
            return 1;
        }
        out << "round " << round << ": bare ffmpeg " << QString::number(bare, 'f', 2) << " s, probe+extract+chunk "
            << QString::number(last.seconds, 'f', 2) << " s (probe " << QString::number(last.probe, 'f', 2)
            << ", extract " << QString::number(last.extract, 'f', 2) << ", chunk " << QString::number(last.chunk, 'f', 2)
            << ")" << Qt::endl;
        bestBare = std::min(bestBare, bare);
        bestOurs = std::min(bestOurs, last.seconds);
    }

    out << "media: 2 files, axis " << QString::number(last.axisSeconds, 'f', 3) << " s, " << last.chunks << " chunks"
        << Qt::endl;
    out << "bare ffmpeg extraction (best): " << QString::number(bestBare, 'f', 2) << " s" << Qt::endl;
    out << "probe + extract + chunk (best): " << QString::number(bestOurs, 'f', 2) << " s" << Qt::endl;
    out << "ratio: " << QString::number(bestOurs / bestBare, 'f', 3) << " (goal <= 1.3)" << Qt::endl;
    out << "peak memory, this process: " << QString::number(double(maxRssKb(RUSAGE_SELF)) / 1024.0, 'f', 1)
        << " MB (goal < 150 MB)" << Qt::endl;
    out << "peak memory, largest child: " << QString::number(double(maxRssKb(RUSAGE_CHILDREN)) / 1024.0, 'f', 1) << " MB"
        << Qt::endl;
    return 0;
}
