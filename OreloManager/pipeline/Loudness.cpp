/*
 * Builds the ffmpeg and ffprobe command lines for measuring speech, reads their output, and turns
 * the samples into levels and classes. To pick a channel, the stream is probed, short stretches of
 * both channels are measured in one ffmpeg run, and the means are compared; the resulting filter
 * text, possibly empty, then goes into the decode to 1000 samples per second. Levels of time
 * ranges come from those samples, thresholds are fitted to the levels, and each level is classed
 * against them. The functions share no changing state, but the filter graph and the parser of its
 * log depend on the same numbering of filters and must change together.
 */
#include "Loudness.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Loudness {

// Both ends are clamped into the samples, so no time can read outside them. With 3000 samples at
// 1000 per second, 1.5 to 2.0 s measures samples 1500 to 1999, while a start at 10 s falls back to
// the last sample alone.
double computeRMS(const Samples& pcm, double startSec, double endSec, int sampleRate)
{
    const auto n = static_cast<std::int64_t>(pcm.size());
    if (n == 0)
        return floorLevel;
    // Guarded conversions: times from an answer may be huge, negative or not finite.
    std::int64_t s = Numbers::toInt64(startSec * sampleRate, 0);
    s = std::max<std::int64_t>(std::min<std::int64_t>(s, n - 1), 0);
    std::int64_t e = Numbers::toInt64(endSec * sampleRate, 0);
    // The end is at least one past the start, even for a reversed or empty range, which keeps the
    // division below from being by zero. It cannot pass n, because s is at most n - 1.
    e = std::max<std::int64_t>(std::min<std::int64_t>(e, n), s + 1);
    double sum = 0;
    for (std::int64_t i = s; i < e; ++i) {
        const double v = pcm[static_cast<std::size_t>(i)];
        sum += v * v;
    }
    const double rms = std::sqrt(sum / double(e - s));
    // Under one sample step there is no usable signal, and silence would ask for the logarithm of
    // zero. Otherwise full scale is 0 dB: an RMS of 3276.8 gives -20.
    if (rms < 1.0)
        return floorLevel;
    return 20.0 * std::log10(rms / 32768.0);
}

Samples samplesFromRaw(const QByteArray& raw)
{
    const auto count = static_cast<std::size_t>(raw.size() / 2);
    Samples out(count);
    // Read as unsigned bytes so that a low byte of 0x80 or more is not sign-extended into the high
    // one. The bytes FE FF combine to 0xFFFE, which as a signed sample is -2.
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return out;
}

QStringList channelProbeArguments(const QString& path, std::optional<int> stream)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), path};
    // Without a chosen stream ffprobe lists the streams of every kind; readChannelProbe() passes
    // over those that carry no channel count.
    if (stream)
        arguments << QStringLiteral("-select_streams") << QStringLiteral("a:") + QString::number(*stream);
    return arguments + QStringList{QStringLiteral("-show_entries"), QStringLiteral("stream=channels:format=duration"),
                                   QStringLiteral("-of"), QStringLiteral("json")};
}

ChannelProbe readChannelProbe(const QString& jsonText)
{
    ChannelProbe probe;
    // Output that is not a JSON object reads as no stream at all.
    const QJsonObject top = Json::parseObject(jsonText.toUtf8()).value_or(QJsonObject());
    QList<int> counts;
    for (const QJsonValue& stream : top.value(QStringLiteral("streams")).toArray()) {
        const QJsonValue channels = stream.toObject().value(QStringLiteral("channels"));
        // A stream with a channel count that is not a whole number still counts as a stream, with
        // one channel, so it takes part in the test for a single audio stream.
        if (!channels.isUndefined())
            counts.append(channels.isDouble() && Numbers::isWholeInt64(channels.toDouble())
                              ? Numbers::toInt(channels.toDouble())
                              : 1);
    }
    // One audio stream decides; none or several count as one channel.
    if (counts.size() == 1)
        probe.channels = counts.first();
    bool ok = false;
    // ffprobe writes the duration as a JSON string. A missing or unreadable one fails the
    // conversion, and the default of the probe stays.
    const double duration
        = top.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(&ok);
    if (ok)
        probe.duration = duration;
    return probe;
}

ChannelReadings readVolumes(const QString& stderrText, int points)
{
    // Each volumedetect names itself by its place in the filter graph: point i's left and right
    // readings come from filters 5i+2 and 5i+4 (see volumeProbeArguments).
    static const QString key = QStringLiteral("mean_volume:");
    static const QRegularExpression name(QStringLiteral("\\[Parsed_volumedetect_(\\d+) @"));
    ChannelReadings out;
    const QStringList lines = stderrText.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype at = line.lastIndexOf(key);
        const QRegularExpressionMatch match = name.match(line);
        if (at < 0 || !match.hasMatch())
            continue;
        // Five filters per point make the number tell both point and side: filter 7 has remainder
        // 2 and quotient 1, so it is the left reading of point 1.
        const int filter = match.captured(1).toInt();
        if (filter % 5 != 2 && filter % 5 != 4)
            continue;
        // A filter numbered beyond the points asked for is not one of these readings.
        if (filter / 5 >= points)
            continue;
        QString rest = line.mid(at + key.size());
        qsizetype b = 0;
        qsizetype e = rest.size();
        while (b < e && (rest.at(b) == QLatin1Char(' ') || rest.at(b) == QLatin1Char('\t')))
            ++b;
        while (e > b && (rest.at(e - 1) == QLatin1Char(' ') || rest.at(e - 1) == QLatin1Char('\t')))
            --e;
        // The unit goes after the outer blanks are trimmed, so "-23.4 dB" becomes "-23.4". Text
        // with white space left at either end is then refused rather than left to the number
        // conversion.
        rest = rest.mid(b, e - b).remove(QStringLiteral(" dB"));
        if (rest.isEmpty() || rest.at(0).isSpace() || rest.back().isSpace())
            continue;
        bool ok = false;
        const double value = rest.toDouble(&ok);
        if (ok)
            (filter % 5 == 2 ? out.left : out.right).append(value);
    }
    return out;
}

QString choosePrimaryChannel(const QList<double>& left, const QList<double>& right)
{
    // Three readings on one side and one on the other are enough, but a side without readings has
    // no mean to compare.
    if (left.size() + right.size() < 4 || left.isEmpty() || right.isEmpty())
        return {};
    const auto mean = [](const QList<double>& values) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return sum / double(values.size());
    };
    const double l = mean(left);
    const double r = mean(right);
    // Means of -21 and -30 dB are 9 apart and keep the left channel; -21 and -25 are only 4 apart,
    // so neither test holds and the empty text leaves the channels unfiltered.
    if (clearlyLouder(l, r))
        return leftChannel;
    if (clearlyLouder(r, l))
        return rightChannel;
    return {};
}

bool clearlyLouder(double level, double than)
{
    // The comparison is strict: exactly 5 dB apart is not clearly louder, in either direction.
    return level - than > 5.0;
}

std::optional<QList<double>> readStreamVolumes(const QString& stderrText, int count)
{
    // Here each chain is a single volumedetect, so the filter's number is the stream's index
    // itself, unlike the five per point in readVolumes().
    static const QRegularExpression reading(QStringLiteral("\\[Parsed_volumedetect_(\\d+) @[^\\]]*\\] mean_volume: *(-?[0-9.]+|-inf) dB"));
    QList<std::optional<double>> found(count);
    for (const QString& line : stderrText.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = reading.match(line);
        if (!match.hasMatch())
            continue;
        const int k = match.captured(1).toInt();
        bool ok = false;
        // A silent stream logged as "-inf" is taken as -91 dB, the level windowVolumes() gives
        // silence, so that it counts as a reading and keeps later arithmetic finite.
        const double value = match.captured(2) == QLatin1String("-inf") ? -91.0 : match.captured(2).toDouble(&ok);
        if (k >= 0 && k < count && (ok || match.captured(2) == QLatin1String("-inf")))
            found[k] = value;
    }
    QList<double> out;
    for (const std::optional<double>& level : std::as_const(found)) {
        // A partial list would shift the later streams to wrong indexes, so one gap voids the
        // whole result.
        if (!level)
            return std::nullopt;
        out.append(*level);
    }
    return out;
}

QStringList volumeProbeArguments(const QString& path, const QStringList& startTexts, std::optional<int> stream)
{
    const QString taken = QString::number(stream.value_or(0));
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
    QStringList graph;
    QString joined;
    for (qsizetype i = 0; i < startTexts.size(); ++i) {
        // Options placed before -i belong to that input alone, so each point has its own seek and
        // length, and input i is point i.
        args << QStringLiteral("-ss") << startTexts.at(i) << QStringLiteral("-t") << QStringLiteral("5")
             << QStringLiteral("-i") << path;
        const QString n = QString::number(i);
        // The order and number of filters here are what readVolumes() counts on: asplit, pan,
        // volumedetect, pan, volumedetect, which for point i are 5i to 5i+4. Adding, removing or
        // moving one would make readings land on the wrong side or be lost.
        graph << QStringLiteral("[%1:a:%2]asplit=2[l%1][r%1]").arg(n, taken)
              << QStringLiteral("[l%1]pan=1c|c0=c0,volumedetect[vl%1]").arg(n)
              << QStringLiteral("[r%1]pan=1c|c0=c1,volumedetect[vr%1]").arg(n);
        joined += QStringLiteral("[vl%1][vr%1]").arg(n);
    }
    // Every labelled output has to be consumed, so all are joined into one that goes to the null
    // muxer; three points give n=6. The concat comes last and so does not shift the numbers of the
    // filters before it.
    graph << joined + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(2 * startTexts.size());
    args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';')) << QStringLiteral("-map")
         << QStringLiteral("[out]") << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

QStringList readingStarts(double duration)
{
    QStringList starts;
    // The default duration of 300 s gives "60.0", "150.0" and "240.0".
    for (const double point : {0.2, 0.5, 0.8})
        starts << Numbers::fixed(duration * point, 1);
    return starts;
}

QStringList pcmArguments(const QString& path, const QString& channelFilter, std::optional<int> stream)
{
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-nostdin"),
                          QStringLiteral("-i"), path};
    // The index counts audio streams only, so 0:a:1 is the second sound stream wherever the
    // picture stands in the file.
    if (stream)
        arguments << QStringLiteral("-map") << QStringLiteral("0:a:") + QString::number(*stream);
    return arguments + pcmOutput(channelFilter, QStringLiteral("pipe:1"));
}

QStringList pcmOutput(const QString& channelFilter, const QString& outputPath)
{
    // The channel filter stands before the resampler, so the chosen channel is picked out before
    // the output is brought down to one channel. The raw s16le output has no header, which is what
    // samplesFromRaw() expects.
    const QString chain = channelFilter.isEmpty() ? QStringLiteral("aresample=1000")
                                                  : channelFilter + QStringLiteral(",aresample=1000");
    return {QStringLiteral("-vn"), QStringLiteral("-af"),  chain,
            QStringLiteral("-ac"), QStringLiteral("1"),    QStringLiteral("-ar"),
            QStringLiteral("1000"), QStringLiteral("-f"),  QStringLiteral("s16le"),
            QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), outputPath};
}

QStringList windowOutput(const QString& startText, qint64 from, const QString& outputPath)
{
    // The trim counts from where the decode begins: a point at "60.0" in a run that starts at 50
    // becomes start=10.0.
    const QString start = Numbers::fixed(startText.toDouble() - double(from), 1);
    return {QStringLiteral("-vn"), QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-af"),
            QStringLiteral("atrim=start=") + start + QStringLiteral(":duration=5,pan=stereo|c0=c0|c1=c1"),
            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("s16le"),
            QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), outputPath};
}

std::optional<std::pair<double, double>> windowVolumes(const QByteArray& raw)
{
    // One frame is four bytes, two for each channel; an incomplete last frame is dropped.
    const qsizetype pairs = raw.size() / 4;
    if (pairs == 0)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    double power[2] = {0, 0};
    for (qsizetype i = 0; i < pairs; ++i) {
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = static_cast<std::size_t>(4 * i + 2 * c);
            const double v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
            power[c] += v * v;
        }
    }
    // volumedetect's reading: the mean power against full scale, a silent channel at -91 dB.
    const auto volume = [pairs](double sum) {
        // Power against full scale squared, hence 10 and not 20 times the logarithm. A channel
        // held at 16384 has a mean of 0.25 and reads -6.0 dB.
        const double mean = sum / double(pairs) / (32768.0 * 32768.0);
        const double db = mean > 0 ? std::max(10.0 * std::log10(mean), -91.0) : -91.0;
        return std::round(db * 10.0) / 10.0;
    };
    return std::pair{volume(power[0]), volume(power[1])};
}

Runner directRunner()
{
    // The parameters are taken by value, so the coroutine's frame owns them while the process
    // runs. Nothing here stops the process early.
    return [](QString program, QStringList arguments) -> QCoro::Task<ProcessResult> {
        co_return co_await ChildProcess::run(std::move(program), std::move(arguments));
    };
}

namespace {
QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}
} // namespace

QCoro::Task<QString> detectPrimaryChannel(QString path, Runner run, std::optional<int> stream)
{
    // The run's exit status needs no test: output that cannot be read leaves one channel in the
    // probe, and the overload below then returns an empty filter without starting ffmpeg.
    const ProcessResult probeRun = co_await run(Tools::ffprobe(), channelProbeArguments(path, stream));
    co_return co_await detectPrimaryChannel(std::move(path), readChannelProbe(text(probeRun.standardOutput)), std::move(run),
                                            stream);
}

QCoro::Task<QString> detectPrimaryChannel(QString path, ChannelProbe probe, Runner run, std::optional<int> stream)
{
    if (probe.channels < 2)
        co_return QString();
    const QStringList starts = readingStarts(probe.duration);
    // volumedetect reports in the log, so the error output is what is read. The run is judged by
    // its readings alone; too few of them lead to no filter.
    const ProcessResult r = co_await run(Tools::ffmpeg(), volumeProbeArguments(path, starts, stream));
    const ChannelReadings readings = readVolumes(text(r.standardError), int(starts.size()));
    co_return choosePrimaryChannel(readings.left, readings.right);
}

namespace {
// ffmpeg's own last word on a failed run of `path` (without the path it begins with), else how
// it ended.
QString failureOf(const ProcessResult& r, const QString& path)
{
    if (!r.started)
        return r.errorString.isEmpty() ? QStringLiteral("ffmpeg could not be started") : r.errorString;
    // Carriage returns split lines too, so text that was rewritten in place on a terminal does not
    // stick to the message after it.
    const QStringList lines = text(r.standardError).split(QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString said = line->trimmed();
        // For the path "/a/b.mp4", the line "/a/b.mp4: Invalid data" becomes "Invalid data"; the 2
        // covers the colon and the blank.
        if (!said.isEmpty())
            return said.startsWith(path + QStringLiteral(": ")) ? said.mid(path.size() + 2) : said;
    }
    return r.crashed ? QStringLiteral("ffmpeg ended by a signal")
                     : QStringLiteral("ffmpeg exit status ") + QString::number(r.exitCode);
}
} // namespace

QCoro::Task<Failable<Samples>> decodeSamples(QString path, QString channelFilter, Runner run, std::optional<int> stream)
{
    // Read from a pipe: a full temporary disk cannot cut the samples short, and a run killed
    // mid-way leaves no file behind.
    const ProcessResult r = co_await run(Tools::ffmpeg(), pcmArguments(path, channelFilter, stream));
    // Samples that arrived before a failure are discarded, so a shortened decode is not passed on
    // as a whole one. A run that succeeds without output gives an empty list, not a failure.
    if (!r.started || r.crashed || r.exitCode != 0)
        co_return Failable<Samples>::failed(failureOf(r, path));
    co_return samplesFromRaw(r.standardOutput);
}

Failable<> coversSound(const Samples& samples, double seconds)
{
    // The sound's length may come from the container, which can outlast the sound by a frame or
    // so; a decode that stops a second or more before the end did not read the file.
    constexpr double slack = 1.0;
    const double decoded = double(samples.size()) / samplesPerSecond;
    // 58500 samples are 58.5 s: enough for a sound of 59.4 s, but a failure for one of 60 s. A
    // length that is zero, negative or not finite passes.
    if (!std::isfinite(seconds) || seconds <= 0 || decoded >= seconds - slack)
        return Failable<>::done();
    return Failable<>::failed(QStringLiteral("its loudness decode stopped at ") + Numbers::fixed(decoded, 1)
                              + QStringLiteral(" s of ") + Numbers::fixed(seconds, 1) + QStringLiteral(" s"));
}

// Tries observed levels as the split between a lower and an upper side and keeps the one with the
// least total spread. For -40, -38, -20, -18, -16 the split at -20 scores 2 + 8 = 10, against 308
// at -38 and about 245 at -18, so quiet is -20. The upper side has three levels, and the one at a
// third of it, -18, becomes loud.
Thresholds fitThresholds(const QList<double>& levels)
{
    const qsizetype n = levels.size();
    if (n == 0)
        return {};
    QList<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());

    // The median stands when no split can be tried, as with a single level or when all are equal.
    double quiet = sorted.at(n / 2);
    double best = std::numeric_limits<double>::infinity();
    const auto spread = [&](qsizetype from, qsizetype to) {
        double sum = 0;
        for (qsizetype k = from; k < to; ++k)
            sum += sorted.at(k);
        const double mean = sum / double(to - from);
        double squares = 0;
        for (qsizetype k = from; k < to; ++k) {
            const double d = sorted.at(k) - mean;
            squares += d * d;
        }
        // count × population variance
        return double(to - from) * (squares / double(to - from));
    };
    for (qsizetype i = n / 10; i < (9 * n) / 10; ++i) {
        const double t = sorted.at(i);
        // Levels below t form the lower side; the list is sorted, so both sides are slices.
        const qsizetype split = std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin();
        // An empty side has no mean. A split of 0 comes up when t equals the lowest level.
        if (split == 0 || split == n)
            continue;
        const double score = spread(0, split) + spread(split, n);
        // Of equal scores the first, and so the lowest, level is kept.
        if (score < best) {
            best = score;
            quiet = t;
        }
    }

    const qsizetype firstUpper = std::lower_bound(sorted.begin(), sorted.end(), quiet) - sorted.begin();
    const qsizetype upperCount = n - firstUpper;
    // The division is whole: with fewer than three upper levels it gives 0, and loud equals quiet.
    // As the list is sorted, loud does not fall below quiet.
    const double loud = upperCount > 0 ? sorted.at(firstUpper + upperCount / 3) : quiet;
    return {quiet, loud};
}

double rejectBelow(const Thresholds& thresholds)
{
    // For -40, -38, -20, -18 both thresholds come out at -20, and nothing is rejected. The negated
    // comparison also takes this way if a threshold is not a number.
    if (!(thresholds.loud > thresholds.quiet))
        return -std::numeric_limits<double>::infinity();
    return thresholds.quiet;
}

EnergyClass classify(double level, const Thresholds& thresholds)
{
    // Loud is tested first and both limits are inclusive, so when the thresholds meet, a level
    // exactly on them is loud and no level is medium.
    if (level >= thresholds.loud)
        return EnergyClass::Loud;
    if (level >= thresholds.quiet)
        return EnergyClass::Medium;
    return EnergyClass::Quiet;
}

QString marker(EnergyClass energyClass)
{
    switch (energyClass) {
    case EnergyClass::Loud:
        return QStringLiteral("🔊");
    case EnergyClass::Medium:
        return QStringLiteral("🔉");
    // Quiet leaves the switch for the return at the end, so the function returns a marker on every
    // path.
    case EnergyClass::Quiet:
        break;
    }
    return QStringLiteral("🔇");
}

Counts countClasses(const QList<double>& levels, const Thresholds& thresholds)
{
    // Each level adds to exactly one count, so the three sum to the number of levels.
    Counts c;
    for (double level : levels) {
        switch (classify(level, thresholds)) {
        case EnergyClass::Loud:
            ++c.loud;
            break;
        case EnergyClass::Medium:
            ++c.medium;
            break;
        case EnergyClass::Quiet:
            ++c.quiet;
            break;
        }
    }
    return c;
}

QString energyLine(const Counts& counts, const Thresholds& thresholds)
{
    // The thresholds are shown without decimals, so two that differ slightly, such as -20.4 and
    // -19.6, can look the same in the line.
    return QStringLiteral("  Energy: ") + QString::number(counts.loud) + QStringLiteral(" loud, ")
           + QString::number(counts.medium) + QStringLiteral(" medium, ") + QString::number(counts.quiet)
           + QStringLiteral(" quiet — thresholds: quiet<") + Numbers::fixed(thresholds.quiet, 0)
           + QStringLiteral("dB<med<") + Numbers::fixed(thresholds.loud, 0) + QStringLiteral("dB<loud");
}

} // namespace Loudness
