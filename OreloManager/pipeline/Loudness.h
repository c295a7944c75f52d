#pragma once

#include "platform/ChildProcess.h"
#include "platform/Failable.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Loudness of recorded speech: which channel of a two-channel recording is the close
// microphone, the audio as 1000 mono samples per second, the level of a time range in dBFS,
// and the loud / medium / quiet classes fitted to the levels of one run.
namespace Loudness {

using Samples = std::vector<std::int16_t>;

// The level of a range without measurable signal.
inline constexpr double floorLevel = -60.0;
inline constexpr int samplesPerSecond = 1000;

// RMS level of the samples from startSec to endSec; at least one sample is always measured.
[[nodiscard]] double computeRMS(const Samples& pcm, double startSec, double endSec,
                                int sampleRate = samplesPerSecond);

// Little-endian 16-bit samples; an odd last byte is dropped.
[[nodiscard]] Samples samplesFromRaw(const QByteArray& raw);

// The number of channels of a file's one audio stream (1 when it has none or several) and the
// file's duration (300 s when unknown), from the output of channelProbeArguments().
struct ChannelProbe {
    int channels = 1;
    double duration = 300;
};
// Of a file with several sound streams, `stream` (counted among them) is the one read, here and
// in each of the reads below that take one; else the one ffmpeg takes by itself.
[[nodiscard]] QStringList channelProbeArguments(const QString& path, std::optional<int> stream = std::nullopt);
[[nodiscard]] ChannelProbe readChannelProbe(const QString& jsonText);

// The readings of both channels at each reading point, from the error output of one run with
// volumeProbeArguments(): readings that are missing are left out.
struct ChannelReadings {
    QList<double> left;
    QList<double> right;
};
[[nodiscard]] ChannelReadings readVolumes(const QString& stderrText, int points);

// The filter that keeps the clearly (more than 5 dB) louder channel, or "" for none. Each
// channel's level is the mean of its own readings; fewer than four readings in all decide nothing.
[[nodiscard]] QString choosePrimaryChannel(const QList<double>& left, const QList<double>& right);

// The rule of the louder of two: more than 5 dB above the other.
[[nodiscard]] bool clearlyLouder(double level, double than);

// Each of `count` streams' mean volume over the whole file, in dB, from the error output of one
// run with a "[0:a:k]volumedetect" chain for each stream k in order; nullopt when one is missing.
[[nodiscard]] std::optional<QList<double>> readStreamVolumes(const QString& stderrText, int count);

inline const QString leftChannel = QStringLiteral("pan=1c|c0=c0");
inline const QString rightChannel = QStringLiteral("pan=1c|c0=c1");

// ffmpeg arguments. One run reads both channels at every reading point ("%.1f" start texts):
// each point is its own input seeked to its start and cut to five seconds, so only those
// seconds of audio are decoded, and never the picture.
[[nodiscard]] QStringList volumeProbeArguments(const QString& path, const QStringList& startTexts,
                                               std::optional<int> stream = std::nullopt);
// The reading points' start texts for a file of this duration: 20, 50 and 80 % of it, "%.1f".
[[nodiscard]] QStringList readingStarts(double duration);
// The file's samples on ffmpeg's standard output: nothing is written to disk.
[[nodiscard]] QStringList pcmArguments(const QString& path, const QString& channelFilter,
                                       std::optional<int> stream = std::nullopt);
// The output options of pcmArguments(): as a further output of a run that already decodes the
// file, they write the same samples from the same decode.
[[nodiscard]] QStringList pcmOutput(const QString& channelFilter, const QString& outputPath);
// The output options that keep one reading point's five seconds of the first two channels as bare
// 16-bit pairs, as a further output of a run that decodes the file: its louder channel is read
// from the same decode. `from` is where that run's decode begins on the file's clock.
[[nodiscard]] QStringList windowOutput(const QString& startText, qint64 from, const QString& outputPath);
// Each channel's mean volume over one windowOutput() file, in dB to a tenth as volumedetect
// reports it; nullopt when the window holds no samples.
[[nodiscard]] std::optional<std::pair<double, double>> windowVolumes(const QByteArray& raw);

// How the loudness tools start a child process; the pipeline passes one that honours its
// cancellation, tests and benchmarks pass ChildProcess::run.
using Runner = std::function<QCoro::Task<ProcessResult>(QString program, QStringList arguments)>;
[[nodiscard]] Runner directRunner();

[[nodiscard]] QCoro::Task<QString> detectPrimaryChannel(QString path, Runner run, std::optional<int> stream = std::nullopt);
// The same choice when the channel count and duration are already known (`probe`).
[[nodiscard]] QCoro::Task<QString> detectPrimaryChannel(QString path, ChannelProbe probe, Runner run,
                                                        std::optional<int> stream = std::nullopt);

// The samples pcmOutput("") writes, from the 16 kHz mono audio of the same decode instead of a
// second resampling of the source: `count` 16-bit samples read from `in` pass a low-pass below
// 485 Hz (a Kaiser-windowed sinc like the resampler's own) and every 16th is kept. Equal to the
// resampler's samples to within a step of rounding, but for the last few milliseconds. Read in
// blocks, so memory stays flat; nullopt when `in` ends early.
[[nodiscard]] std::optional<Samples> stepDown(QIODevice& in, qint64 count);
// The very same samples of the `count` 16-bit samples at byte `offset` of the file at `path`,
// the work shared among up to `threads` threads, each on its own stretch; nullopt when the file
// holds fewer.
[[nodiscard]] std::optional<Samples> stepDown(const QString& path, qint64 offset, qint64 count, int threads);
// stepDown() of a WAV that a decode is still writing: as the file grows, the outputs whose inputs
// are already written are made on a thread of its own, so once the decode ends only its last
// stretch and the end are left. Only a file that begins with the plain 44-byte header of 16 kHz
// mono (a bit-exact ffmpeg's) is followed; of any other, finish() makes every output. The thread
// ends with finish(), stop() or the object.
class GrowingStepDown {
public:
    explicit GrowingStepDown(QString path);
    ~GrowingStepDown();
    GrowingStepDown(const GrowingStepDown&) = delete;
    GrowingStepDown& operator=(const GrowingStepDown&) = delete;
    // The file is written, its `count` samples at byte `offset`: the samples stepDown(path, offset,
    // count, threads) makes, the ones still to make made now; nullopt when the file holds fewer.
    // Blocks until they are made.
    [[nodiscard]] std::optional<Samples> finish(qint64 offset, qint64 count, int threads);
    // How many outputs are made so far, from the start on.
    [[nodiscard]] qint64 made() const;
    // Ends the thread without a result (a decode that failed or was stopped); waits at most for
    // the block it is on.
    void stop();

private:
    struct State;
    static void follow(State& state);
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};
// Takes stepDown()'s sums in the plain loop even where the processor has wider instructions (the
// only loop on processors without them), so that both can be held to the same samples.
void forcePlainSums(bool plain);
// How many samples stepDown() makes of `count`: as many as the resampler would.
[[nodiscard]] qint64 steppedCount(qint64 count);
// The file's samples as pcmArguments() decodes them, or why there are none (ffmpeg's reason).
[[nodiscard]] QCoro::Task<Failable<Samples>> decodeSamples(QString path, QString channelFilter, Runner run,
                                                           std::optional<int> stream = std::nullopt);
// Whether samples decoded from a file whose sound lasts `seconds` cover it (a resampler's last few
// milliseconds aside; an unknown length is not held against them), else where they stop.
[[nodiscard]] Failable<> coversSound(const Samples& samples, double seconds);

// Thresholds fitted to one run's levels: the quiet one minimises the within-class spread of
// the two sides (tried at the observed levels of the middle 80 %), the loud one sits a third of
// the way up the levels at or above it. No levels: both are the floor level.
struct Thresholds {
    double quiet = floorLevel;
    double loud = floorLevel;
};
[[nodiscard]] Thresholds fitThresholds(const QList<double>& levels);

// The level below which a moment is too quiet to keep: the quiet threshold when the fit told the
// classes apart; none (minus infinity) when the thresholds met, as they do over a few lines, and
// the quiet one is only the level of some line.
[[nodiscard]] double rejectBelow(const Thresholds& thresholds);

enum class EnergyClass { Loud, Medium, Quiet };
[[nodiscard]] EnergyClass classify(double level, const Thresholds& thresholds);
[[nodiscard]] QString marker(EnergyClass energyClass);

struct Counts {
    int loud = 0;
    int medium = 0;
    int quiet = 0;
};
[[nodiscard]] Counts countClasses(const QList<double>& levels, const Thresholds& thresholds);

// "  Energy: 4 loud, 2 medium, 4 quiet — thresholds: quiet<-22dB<med<-20dB<loud"
[[nodiscard]] QString energyLine(const Counts& counts, const Thresholds& thresholds);

} // namespace Loudness
