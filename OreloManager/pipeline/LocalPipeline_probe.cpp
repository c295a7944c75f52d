// Media probing: ffprobe answers into ProbeResult records, the probe log and the probe cache.
#include "LocalPipeline.h"

#include "OrderedTasks.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cmath>

namespace {

// A number written as text, as ffprobe writes most of its values. Surrounding blanks and
// non-finite values ("nan", "inf") do not count: they would poison every later sum.
std::optional<double> readNumber(const QString& text)
{
    if (text.isEmpty() || text.trimmed().size() != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole decimal numbers only: "48000" gives 48000, while "48000.0", " 48000" and a value past 64
// bits give nullopt.
std::optional<qint64> readInteger(const QString& text)
{
    if (text.isEmpty() || text.trimmed().size() != text.size())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A JSON number with a whole value that fits 64 bits.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble() || !Numbers::isWholeInt64(value.toDouble()))
        return std::nullopt;
    return Numbers::toInt64(value.toDouble());
}

// An absent value is written as an explicit null, so its key stays in the cache entry.
template <class T>
QJsonValue orNull(const std::optional<T>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// For a qint64 this overload is picked before the template, since a plain function wins over a
// template that matches equally well.
QJsonValue orNull(const std::optional<qint64>& value)
{
    return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Minutes are not carried into hours: 3725 seconds give 62:05.
QString LocalPipeline::formatDuration(double seconds)
{
    const qint64 whole = Numbers::toInt64(seconds);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

// Takes four fields: hours, minutes, seconds and frames. 01:00:10:12 at 24 fps is 3600 + 10 +
// 12/24 = 3610.5. Text of any other shape gives 0, which a caller cannot tell from a label at
// midnight.
double LocalPipeline::timecodeToSeconds(const QString& timecode, double fps)
{
    QString text = timecode;
    text.replace(QLatin1Char(';'), QLatin1Char(':'));
    // Empty pieces are skipped before the count, so a doubled or trailing separator still leaves
    // four fields.
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return 0;
    double values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto value = readNumber(pieces.at(i));
        if (!value)
            return 0;
        values[i] = *value;
    }
    const double seconds = values[0] * 3600 + values[1] * 60 + values[2] + values[3] / fps;
    // A zero fps makes the division infinite or not a number; that comes back as 0 too.
    return std::isfinite(seconds) ? seconds : 0;
}

// The way back from timecodeToSeconds: 3610.25 at 24 fps splits into 3610 whole seconds and 0.25 *
// 24 = 6 frames, giving 01:00:10:06.
QString LocalPipeline::secondsToTimecode(double seconds, double fps)
{
    const qint64 whole = Numbers::toInt64(seconds);
    // Infinity less a whole number is still infinity, so a non-finite input gets no fraction and
    // its frames stay at 0.
    const double fraction = std::isfinite(seconds) ? seconds - static_cast<double>(whole) : 0;
    const qint64 frames = Numbers::toInt64(fraction * fps);
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>((whole % 3600) / 60), static_cast<long long>(whole % 60),
                             static_cast<long long>(frames));
}

// Text that is no JSON object, empty text included, gives nullopt, which probeAllMedia logs as a
// failed probe. An object without format or streams still gives a record, with its path and
// filename set and the rest at its defaults.
std::optional<ProbeResult> LocalPipeline::parseProbeOutput(const QString& path, const QString& output)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    ProbeResult result;
    result.path = path;
    result.filename = QFileInfo(path).fileName();

    const QJsonValue format = root.value(QStringLiteral("format"));
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (format.isObject()) {
        const QJsonObject formatObject = format.toObject();
        // ffprobe writes the duration as text. Text that is not a number, such as "N/A", counts as
        // 0.
        if (const QJsonValue duration = formatObject.value(QStringLiteral("duration")); duration.isString())
            result.duration = readNumber(duration.toString()).value_or(0);

        const QJsonObject tags = formatObject.value(QStringLiteral("tags")).toObject();
        const QJsonValue timecode = tags.value(QStringLiteral("timecode"));
        const QJsonValue timeReference = tags.value(QStringLiteral("time_reference"));
        // A timecode tag wins; time_reference is looked at only where there is none.
        if (timecode.isString()) {
            result.startTimecode = timecode.toString();
            result.startTimecodeSeconds = timecodeToSeconds(timecode.toString(), 24);
        } else if (timeReference.isString()) {
            // A count of samples since midnight, at the first stream's rate.
            const auto samples = readNumber(timeReference.toString());
            const QJsonValue rate = streams.isEmpty() ? QJsonValue() : streams.at(0).toObject().value(QStringLiteral("sample_rate"));
            const auto sampleRate = rate.isString() ? readNumber(rate.toString()) : std::nullopt;
            // 172800000 samples at 48000 Hz are 3600 seconds, labelled 01:00:00:00. Without a
            // readable count or a rate above zero both start fields stay unset, and the test also
            // keeps the division from a zero rate.
            if (samples && sampleRate && *sampleRate > 0) {
                const double seconds = *samples / *sampleRate;
                result.startTimecodeSeconds = seconds;
                result.startTimecode = secondsToTimecode(seconds, 24);
            }
        }
    }

    for (const QJsonValue& item : streams) {
        const QJsonObject stream = item.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("video")) {
            result.hasVideo = true;
            const QJsonValue rate = stream.value(QStringLiteral("r_frame_rate"));
            if (rate.isString()) {
                const QStringList parts = rate.toString().split(QLatin1Char('/'));
                // ffprobe gives the rate as a fraction: "30000/1001" is about 29.97. A "0/0" stops
                // at the denominator test below and sets no fps.
                if (parts.size() == 2) {
                    const auto numerator = readNumber(parts.at(0));
                    const auto denominator = readNumber(parts.at(1));
                    if (numerator && denominator && *denominator > 0)
                        result.fps = *numerator / *denominator;
                }
            }
        } else if (type == QLatin1String("audio")) {
            result.hasAudio = true;
            const QJsonValue codecName = stream.value(QStringLiteral("codec_name"));
            // Codec, sample rate and channel count each stay with the first audio stream that
            // gives one; a later stream fills only what is still absent.
            if (!result.codec && codecName.isString())
                result.codec = codecName.toString();
            if (const QJsonValue rate = stream.value(QStringLiteral("sample_rate")); !result.sampleRate && rate.isString())
                result.sampleRate = readInteger(rate.toString());
            // ffprobe writes channels and bits_per_sample as JSON numbers but the sample rate as
            // text, hence the two integer readers.
            if (!result.channels)
                result.channels = jsonInteger(stream.value(QStringLiteral("channels")));
            if (const auto bits = jsonInteger(stream.value(QStringLiteral("bits_per_sample"))))
                result.bitDepth = bits;
            else if (codecName.isString()) {
                // With no whole number in bits_per_sample, the sample format inside the codec's
                // name tells the depth: pcm_s24le gives 24. A name with none of the three leaves
                // the depth as it was.
                const QString name = codecName.toString();
                if (name.contains(QLatin1String("s24")))
                    result.bitDepth = 24;
                else if (name.contains(QLatin1String("s16")))
                    result.bitDepth = 16;
                else if (name.contains(QLatin1String("s32")))
                    result.bitDepth = 32;
            }
        }
    }
    return result;
}

// The record goes to the caller alone: unlike probeAllMedia, this neither logs nor fills
// m_probeResults.
QCoro::Task<std::optional<ProbeResult>> LocalPipeline::probeMediaFile(QString path)
{
    // The setup page probes outside any run, so this child is not one that a cancel stops.
    co_return co_await probeFile(path, false);
}

// The path is taken by value because the coroutine still needs it after the await, when a caller's
// reference might be gone.
QCoro::Task<std::optional<ProbeResult>> LocalPipeline::probeFile(QString path, bool stopOnCancel)
{
    // The two -show options ask for the format and streams parts that parseProbeOutput reads;
    // quiet silences ffprobe's own messages.
    const QStringList arguments = {QStringLiteral("-v"),           QStringLiteral("quiet"),
                                   QStringLiteral("-print_format"), QStringLiteral("json"),
                                   QStringLiteral("-show_format"),  QStringLiteral("-show_streams"),
                                   mediaArgument(path)};
    const QString output = co_await runProcessOutput(Tools::ffprobe(), arguments, stopOnCancel);
    co_return parseProbeOutput(path, output);
}

// Fills m_probeResults, m_channelChoice and the probe cache for one run. After an await the guard
// is asked again before a member is written, because a newer run may own them by then. A stopped
// run still waits for its probes and the channel search, then returns without storing anything
// more.
QCoro::Task<void> LocalPipeline::probeAllMedia(QStringList paths)
{
    // Taken before anything is awaited, so that stale() speaks of the run that started these
    // probes.
    const RunGuard guard = runGuard();
    const qsizetype n = paths.size();
    setProbeResults({});
    // An earlier run's choice is dropped at once, so a run that stops early leaves none behind.
    m_channelChoice.reset();
    log(QStringLiteral("📋 Probing ") + QString::number(n) + QStringLiteral(" source file")
            + (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("..."),
        QStringLiteral("muted"));

    // Meanwhile the first file's louder channel is found, so the extraction can read the
    // loudness samples in the same decode as the transcript audio.
    std::optional<QCoro::Task<QString>> channel;
    MediaStamp first;
    if (n > 0 && QFileInfo(paths.first()).isFile()) {
        // Stamped before the detection reads the file, so the choice is kept with the state the
        // file had beforehand.
        first = MediaStamp::of(paths.first());
        // A QCoro task starts running when it is called, so the detection is under way during the
        // probes and only its answer is awaited below.
        channel.emplace(Loudness::detectPrimaryChannel(paths.first(), loudnessRunner()));
    }
    // The probes run side by side; their results are taken, logged and stored in list order.
    OrderedTasks<std::optional<ProbeResult>> probes(n, QThread::idealThreadCount(), [this, paths](qsizetype i) {
        // These probes belong to the run, so a cancel stops their children, unlike the setup
        // page's.
        return probeFile(paths.at(i), true);
    });
    // The loop sets this instead of returning, so every way out of it still reaches the two awaits
    // below.
    bool stopped = false;
    for (qsizetype i = 0; i < n && !stopped; ++i) {
        // stale() is asked first, so a run that is over does not go on to read m_cancelled.
        if (guard.stale() || m_cancelled) {
            stopped = true;
            break;
        }
        // Probing takes the bar from 0.02 towards 0.05: of three files, the second starts at 0.03
        // and the third at 0.04.
        setProgress(0.02 + 0.03 * static_cast<double>(i) / static_cast<double>(n));
        const QString path = paths.at(i);
        const std::optional<ProbeResult> result = co_await probes.take(i);
        // The run may have ended during the await, so this comes before the result, the signal and
        // the log.
        if (guard.stale()) {
            stopped = true;
            break;
        }
        if (result) {
            m_probeResults.insert(result->filename, *result);
            emit probeResultsChanged();
            const QString timecode = result->startTimecode.value_or(QStringLiteral("none"));
            const QString rate = result->sampleRate ? QString::number(*result->sampleRate) + QStringLiteral("Hz")
                                                    : QStringLiteral("unknown");
            log(QStringLiteral("  ") + result->filename + QStringLiteral(": ") + formatDuration(result->duration)
                    + QStringLiteral(", TC: ") + timecode + QStringLiteral(", ") + rate,
                QStringLiteral("dim"));
        } else {
            // An unreadable file does not end the run: it gets no record and the loop goes on to
            // the next.
            log(QStringLiteral("  ⚠ Failed to probe ") + QFileInfo(path).fileName(), QStringLiteral("accent"));
        }
    }
    co_await probes.drain();
    if (channel) {
        const QString filter = co_await std::move(*channel);
        // An answer that arrives after a stop is discarded; the choice is stored with the stamp of
        // the file it was made for.
        if (!guard.stale() && !stopped)
            m_channelChoice.emplace(first, filter);
    }
    if (stopped || guard.stale())
        co_return;

    // When no file could be probed, nothing is saved and the cache file on disk stays as it was.
    if (!m_probeResults.isEmpty()) {
        const qsizetype count = m_probeResults.size();
        log(QStringLiteral("✓ Probed ") + QString::number(count) + QStringLiteral(" file")
                + (count == 1 ? QString() : QStringLiteral("s")),
            QStringLiteral("green"));
        saveProbeCache();
    }
}

// Writer and reader both take the path from here, so they cannot drift apart.
QString LocalPipeline::probeCachePath()
{
    return cacheFolder() + QStringLiteral("/probe_results.json");
}

// Writes the whole file anew from m_probeResults; entries of earlier runs are not merged in.
void LocalPipeline::saveProbeCache()
{
    // Opening a file for writing does not create its folder, so the folder comes first.
    QDir().mkpath(cacheFolder());
    QJsonObject root;
    for (auto it = m_probeResults.cbegin(); it != m_probeResults.cend(); ++it) {
        const ProbeResult& p = it.value();
        // readProbeCache hands these objects to ProbeResult::fromJson, so a key renamed here has
        // to be renamed there as well.
        root.insert(it.key(), QJsonObject{
                                  {QStringLiteral("path"), p.path},
                                  {QStringLiteral("filename"), p.filename},
                                  {QStringLiteral("duration"), p.duration},
                                  {QStringLiteral("startTimecode"), orNull(p.startTimecode)},
                                  {QStringLiteral("startTimecodeSeconds"), orNull(p.startTimecodeSeconds)},
                                  {QStringLiteral("sampleRate"), orNull(p.sampleRate)},
                                  {QStringLiteral("fps"), orNull(p.fps)},
                                  {QStringLiteral("codec"), orNull(p.codec)},
                                  {QStringLiteral("hasVideo"), p.hasVideo},
                                  {QStringLiteral("hasAudio"), p.hasAudio},
                                  {QStringLiteral("channels"), orNull(p.channels)},
                                  {QStringLiteral("bitDepth"), orNull(p.bitDepth)},
                              });
    }
    QFile file(probeCachePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(Json::pretty(root));
}

// A cache that is missing, cannot be opened or holds no JSON object gives an empty map, just like
// one without entries.
QMap<QString, ProbeResult> LocalPipeline::readProbeCache()
{
    QMap<QString, ProbeResult> out;
    QFile file(probeCachePath());
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return out;
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        // The cache writes null for absent values, which the record reader takes as absent.
        if (!it.value().isObject())
            continue;
        // The try stands inside the loop, so an entry that cannot be read costs only itself.
        try {
            out.insert(it.key(), ProbeResult::fromJson(JsonReader(it.value().toObject())));
        } catch (const JsonError&) {
            // A damaged entry is left out, like a missing file.
        }
    }
    return out;
}
