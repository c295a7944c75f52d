// The energy stage of a story analysis (channel detection on the first file, 1000-per-second
// samples of every file, one level per transcript line, thresholds) on a 60-minute, two-file
// interview with a 1,200-line transcript, against one bare ffmpeg decode of the same audio.
//
//   energy_bench [--media DIR] [--runs N] [--specified]
//
// The interview is the one bench_ingest uses (BenchMedia), made on the first run of either.
//
// --specified also times the channel detection in the slower form that seeks after decoding
// from the start of the file, with the picture decoded too.
#include "BenchMedia.h"
#include "pipeline/EnergyProfile.h"
#include "pipeline/Loudness.h"
#include "platform/ChildProcess.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <limits>
#include <optional>

namespace {

// Turns a coroutine into a plain blocking call: the wrapper stores the task's result and ends a
// local event loop, which keeps events coming meanwhile. The optional spares T a default
// constructor.
template <class T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> out;
    auto wrapper = [&]() -> QCoro::Task<void> {
        out.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = wrapper();
    // A task that finished without suspending has filled out by now; its quit came before exec and
    // would not end it, so entering the loop would hang.
    if (!out)
        loop.exec();
    return std::move(*out);
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Asks ffprobe for the container's duration as a bare number in seconds; output that is no number
// gives 0.
double probeDuration(const QString& path)
{
    QProcess p;
    p.start(Tools::ffprobe(), {"-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"media", "Folder of the generated interview (made when missing).", "dir",
                      QStringLiteral(ORELO_BENCH_MEDIA_DIR)});
    parser.addOption({"runs", "Timed repetitions; the fastest counts.", "n", "3"});
    parser.addOption({"specified", "Also time the channel detection in its slower, decode-from-start form."});
    parser.process(app);

    QString camera;
    QString recorder;
    if (!BenchMedia::ensureInterview(parser.value("media"), camera, recorder)) {
        std::fprintf(stderr, "could not make the interview media\n");
        return 1;
    }
    const QStringList media{camera, recorder};
    QList<SourceFile> files;
    double at = 0;
    // The files lie end to end on one time axis: two of 1800 s cover 0 to 1800 and 1800 to 3600.
    for (const QString& path : media) {
        const double d = probeDuration(path);
        files.append({QFileInfo(path).fileName(), path, at, at + d, d});
        at += d;
    }
    QList<TimeSpan> lines;
    for (int i = 0; i < 1200; ++i)
        lines.append({at * i / 1200.0, at * i / 1200.0 + 2.5});
    // Text that is no number parses as 0; at least one round keeps the minimums finite.
    const int runs = std::max(1, parser.value("runs").toInt());

    double bare = std::numeric_limits<double>::infinity();
    double stage = std::numeric_limits<double>::infinity();
    double detect = std::numeric_limits<double>::infinity();
    EnergyProfile last;
    QString channel;
    // Each figure keeps its own minimum, so the three may come from different rounds.
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        for (const QString& path : media) {
            // Only the first audio stream is mapped, so the camera's picture is not decoded; the
            // files are read one after the other and the null output discards the result.
            if (!run(Tools::ffmpeg(), {"-v", "error", "-nostats", "-i", path, "-map", "0:a:0", "-f", "null", "-"}))
                return 1;
        }
        bare = std::min(bare, seconds(t));

        t.restart();
        // Timed by itself only for the report; the channel found here is not handed to
        // measureEnergy.
        channel = await(Loudness::detectPrimaryChannel(media.first(), Loudness::directRunner()));
        detect = std::min(detect, seconds(t));

        t.restart();
        EnergyHooks hooks{Loudness::directRunner(), [](const QString&) {}};
        auto profile = await(measureEnergy(files, lines, hooks));
        stage = std::min(stage, seconds(t));
        if (profile)
            last = std::move(*profile);
    }

    std::printf("energy stage: 2 files, %.0f s of audio, %lld lines\n", at, static_cast<long long>(lines.size()));
    std::printf("  bare ffmpeg decode of the audio: %.2f s\n", bare);
    std::printf("  channel detection alone:         %.2f s (filter: \"%s\")\n", detect, qPrintable(channel));
    std::printf("  energy stage:                    %.2f s\n", stage);
    // Both times cover the two files: a stage of 3 s against a bare 2 s gives 1.50.
    std::printf("  ratio: %.2f (goal <= 2.0)\n", stage / bare);
    std::printf("  %s\n", qPrintable(Loudness::energyLine(last.counts, last.thresholds)));

    if (parser.isSet("specified")) {
        QElapsedTimer t;
        t.start();
        const double duration = probeDuration(media.first());
        for (const double point : {0.2, 0.5, 0.8}) {
            for (const char* channel : {"pan=1c|c0=c0,volumedetect", "pan=1c|c0=c1,volumedetect"}) {
                QProcess p;
                // With -ss after -i ffmpeg decodes and drops everything up to the point. On 1800 s
                // the points are 360, 900 and 1440, so with the 5 s measured each channel costs
                // 2715 s of decoding, both 5430.
                p.start(Tools::ffmpeg(), {"-hide_banner", "-nostats", "-i", media.first(), "-ss",
                                          Numbers::fixed(duration * point, 1), "-t", "5", "-af", channel, "-f",
                                          "null", "-"});
                p.waitForFinished(-1);
            }
        }
        std::printf("  channel detection, decode-from-start form: %.2f s\n", seconds(t));
    }
    return 0;
}
