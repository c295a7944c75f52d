// Media probing: ffprobe answers into ProbeResult records, the timecode texts and the probe cache.
#include "MediaIngest.h"
#include "ProjectStore.h"

#include "models/Timecode.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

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

// A rate as ffprobe writes it ("30000/1001"); nothing for "0/0" or any other text.
std::optional<double> ratio(const QJsonValue& value)
{
    const QStringList parts = value.toString().split(QLatin1Char('/'));
    if (!value.isString() || parts.size() != 2)
        return std::nullopt;
    const auto numerator = readNumber(parts.at(0));
    const auto denominator = readNumber(parts.at(1));
    if (!numerator || !denominator || *denominator <= 0 || *numerator <= 0)
        return std::nullopt;
    return *numerator / *denominator;
}

// A JSON number with a whole value that fits 64 bits.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble() || !Numbers::isWholeInt64(value.toDouble()))
        return std::nullopt;
    return Numbers::toInt64(value.toDouble());
}

// A tag's text under `key` in any letter case (Matroska writes "TIMECODE").
std::optional<QString> tagText(const QJsonObject& owner, QLatin1String key)
{
    const QJsonObject tags = owner.value(QStringLiteral("tags")).toObject();
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0 && it.value().isString())
            return it.value().toString();
    return std::nullopt;
}

// Where a file's start label is written, in the order it is read: the container's tag, a
// timecode track's, the first picture stream's, then any other stream's. The first that reads at
// `rate` wins: a QuickTime file may keep an unreadable text tag beside a timecode track that
// reads. When none reads, the first found is kept as written (and counts from midnight, with a
// warning).
std::optional<QString> startLabel(const QJsonObject& format, const QJsonArray& streams, const FrameRate& rate)
{
    const auto isTimecodeTrack = [](const QJsonObject& stream) {
        return stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("data")
            && stream.value(QStringLiteral("codec_tag_string")).toString() == QLatin1String("tmcd");
    };
    const auto isPicture = [](const QJsonObject& stream) {
        return stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video")
            && stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() != 1;
    };
    QList<QString> labels;
    const auto add = [&labels](const std::optional<QString>& label) {
        if (label)
            labels.append(*label);
    };
    const QLatin1String key("timecode");
    add(tagText(format, key));
    for (const QJsonValue& stream : streams)
        if (isTimecodeTrack(stream.toObject()))
            add(tagText(stream.toObject(), key));
    for (const QJsonValue& stream : streams)
        if (isPicture(stream.toObject())) {
            add(tagText(stream.toObject(), key));
            break;
        }
    for (const QJsonValue& stream : streams)
        add(tagText(stream.toObject(), key));
    for (const QString& label : labels)
        if (Timecode::parse(label, rate))
            return label;
    return labels.isEmpty() ? std::nullopt : std::optional<QString>(labels.first());
}

// "01:02:03.456000000", as Matroska's writers tag a stream's duration.
std::optional<double> clockText(const QString& text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    const auto hours = readInteger(parts[0]);
    const auto minutes = readInteger(parts[1]);
    const auto seconds = readNumber(parts[2]);
    if (!hours || !minutes || !seconds || *hours < 0 || *minutes < 0 || *minutes > 59 || *seconds < 0 || *seconds >= 60)
        return std::nullopt;
    return double(*hours) * 3600 + double(*minutes) * 60 + *seconds;
}

// How long the picture runs from its first frame: the stream's own length where the file keeps
// one (QuickTime, MP4), else its frame count over its rate (a Matroska file's statistics), else
// the end ffmpeg's Matroska writer tags (on the container's clock). A container holds its sound
// too, and may run on after the last frame: its length is the last resort.
std::optional<double> pictureLength(const QJsonObject& stream, const std::optional<double>& fps, double pictureAt,
                                    double containerLength)
{
    if (const QJsonValue length = stream.value(QStringLiteral("duration")); length.isString())
        if (const auto seconds = readNumber(length.toString()); seconds && *seconds > 0)
            return seconds;
    std::optional<qint64> frames;
    if (const QJsonValue count = stream.value(QStringLiteral("nb_frames")); count.isString())
        frames = readInteger(count.toString());
    if (!frames || *frames <= 0)
        if (const auto tagged = tagText(stream, QLatin1String("NUMBER_OF_FRAMES")))
            frames = readInteger(*tagged);
    // The rate as read (a phone's average), not the standard rate nearest to it.
    if (frames && *frames > 0 && fps && *fps > 0)
        return double(*frames) / *fps;
    if (const auto tagged = tagText(stream, QLatin1String("DURATION")))
        if (const auto end = clockText(*tagged); end && *end > pictureAt)
            return *end - pictureAt;
    if (containerLength > pictureAt)
        return containerLength - pictureAt;
    return std::nullopt;
}

} // namespace

QString MediaIngest::formatDuration(double seconds)
{
    const qint64 whole = Numbers::toInt64(seconds);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

std::optional<ProbeResult> MediaIngest::parseProbeOutput(const QString& path, const QString& output)
{
    const auto document = Json::parseObject(output.toUtf8());
    if (!document)
        return std::nullopt;
    const QJsonObject& root = *document;

    ProbeResult result;
    result.path = path;
    result.filename = QFileInfo(path).fileName();

    const QJsonValue format = root.value(QStringLiteral("format"));
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (format.isObject()) {
        const QJsonObject formatObject = format.toObject();
        if (const QJsonValue duration = formatObject.value(QStringLiteral("duration")); duration.isString())
            result.duration = readNumber(duration.toString()).value_or(0);

        const QJsonObject tags = formatObject.value(QStringLiteral("tags")).toObject();
        // A recorder's count of samples since midnight, at the first stream's rate: kept as it is,
        // exact, and made into a label only where an edit list writes one, at that list's rate.
        const QJsonValue timeReference = tags.value(QStringLiteral("time_reference"));
        const QJsonValue rate = streams.isEmpty() ? QJsonValue() : streams.at(0).toObject().value(QStringLiteral("sample_rate"));
        const auto samples = timeReference.isString() ? readInteger(timeReference.toString()) : std::nullopt;
        const auto sampleRate = rate.isString() ? readInteger(rate.toString()) : std::nullopt;
        if (samples && *samples >= 0 && sampleRate && *sampleRate > 0) {
            result.timeReference = samples;
            result.timeReferenceRate = sampleRate;
        }
    }

    // Each stream's first time on the container's clock: the first picture's and the first sound's.
    std::optional<double> pictureAt;
    std::optional<double> soundAt;
    QJsonObject picture;
    const auto startOf = [](const QJsonObject& stream) {
        const QJsonValue start = stream.value(QStringLiteral("start_time"));
        return start.isString() ? readNumber(start.toString()) : std::nullopt;
    };
    for (const QJsonValue& item : streams) {
        const QJsonObject stream = item.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // A cover picture (an attached picture stream, which ffprobe gives a rate of 90000) is no
        // picture of the recording: it neither makes a file video nor sets its rate.
        const bool attachedPicture =
            stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1;
        if (type == QLatin1String("video") && !attachedPicture) {
            if (!result.hasVideo) {
                pictureAt = startOf(stream);
                picture = stream;
            }
            result.hasVideo = true;
            if (const auto width = jsonInteger(stream.value(QStringLiteral("width"))); width && *width > 0)
                result.width = width;
            if (const auto height = jsonInteger(stream.value(QStringLiteral("height"))); height && *height > 0)
                result.height = height;
            // A phone may write a standard nominal rate over frames that come at another: its
            // average then tells it is a variable-rate recording.
            const auto nominal = ratio(stream.value(QStringLiteral("r_frame_rate")));
            const auto average = ratio(stream.value(QStringLiteral("avg_frame_rate")));
            if (nominal && average && std::fabs(*average - *nominal) > 0.005 * *nominal)
                result.fps = average;
            else if (nominal)
                result.fps = nominal;
        } else if (type == QLatin1String("audio")) {
            if (!result.hasAudio)
                soundAt = startOf(stream);
            result.hasAudio = true;
            const QJsonValue codecName = stream.value(QStringLiteral("codec_name"));
            if (!result.codec && codecName.isString())
                result.codec = codecName.toString();
            if (const QJsonValue rate = stream.value(QStringLiteral("sample_rate")); !result.sampleRate && rate.isString())
                result.sampleRate = readInteger(rate.toString());
            if (!result.channels)
                result.channels = jsonInteger(stream.value(QStringLiteral("channels")));
            if (const auto bits = jsonInteger(stream.value(QStringLiteral("bits_per_sample"))))
                result.bitDepth = bits;
            else if (codecName.isString()) {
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
    // The file's clock starts with its first picture (a file without one, with its sound); the
    // sound may start later (a camera that primes its encoder) or earlier. A stream that gives no
    // start starts with the file.
    result.soundStart = result.hasVideo && result.hasAudio ? soundAt.value_or(0) - pictureAt.value_or(0) : 0.0;
    if (result.hasVideo)
        result.pictureEnd = pictureLength(picture, result.fps, pictureAt.value_or(0), result.duration);
    result.startTimecode = startLabel(format.toObject(), streams, result.fps ? FrameRate::of(*result.fps) : FrameRate());
    // A timecode's frame field counts frames of the media's own rate (24 without one); the time
    // is what its clock reads. A recorder's time reference gives the time of a file without
    // video exactly. A text that is no timecode gives no time.
    if (startsAtTimeOfDay(result.hasVideo, result.startTimecode, result.timeReference, result.timeReferenceRate)) {
        result.startTimecodeSeconds = double(*result.timeReference) / double(*result.timeReferenceRate);
    } else if (result.startTimecode) {
        const FrameRate rate = result.fps ? FrameRate::of(*result.fps) : FrameRate();
        if (const auto start = Timecode::parse(*result.startTimecode, rate))
            result.startTimecodeSeconds = start->clockSeconds();
    }
    return result;
}

namespace {

std::atomic<std::chrono::milliseconds::rep> probeLimitMs{30 * 1000};

QMutex& probeCacheLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

std::chrono::milliseconds MediaIngest::probeLimit()
{
    return std::chrono::milliseconds(probeLimitMs.load());
}

void MediaIngest::setProbeLimit(std::chrono::milliseconds limit)
{
    probeLimitMs.store(limit.count());
}

QCoro::Task<MediaIngest::Probe> MediaIngest::probe(QString path, ChildProcess::Options options)
{
    if (!options.timeout)
        options.timeout = probeLimit();
    const std::chrono::milliseconds limit = *options.timeout;
    // Errors only on the error output: the reason of a failed probe, and nothing else.
    const QString argument = mediaArgument(path);
    const QStringList arguments = {QStringLiteral("-v"),           QStringLiteral("error"),
                                   QStringLiteral("-print_format"), QStringLiteral("json"),
                                   QStringLiteral("-show_format"),  QStringLiteral("-show_streams"),
                                   argument};
    // Stamped before it is read: a file written to meanwhile no longer matches the stamp.
    auto seen = std::make_shared<FileStamp>();
    std::function<void()> look = [seen, path] { *seen = FileStamp::of(path); };
    co_await OffThread::run(std::move(look));
    const ProcessResult run = co_await ChildProcess::run(Tools::ffprobe(), arguments, std::move(options));
    const QString output = run.started ? Text::strictUtf8(run.standardOutput).value_or(QString()) : QString();
    Probe probed{parseProbeOutput(path, output), toolFailure(run, argument), {}, false, {}};
    probed.seen = *seen;
    // An ffprobe that ended in error, or read no stream of sound or picture, read no media: the
    // file is not one of length 0 (ffprobe answers "{}" for a text file or a cloud placeholder).
    if (run.timedOut) {
        probed.unanswered = true;
        probed.failure = QStringLiteral("no answer within ") + Numbers::fixed(double(limit.count()) / 1000.0, 0)
                         + QStringLiteral(" s");
    }
    if (!probed.failure.isEmpty())
        probed.result.reset();
    else if (probed.result && !probed.result->hasAudio && !probed.result->hasVideo) {
        probed.result.reset();
        probed.failure = QStringLiteral("no audio or video stream");
    }
    // The same answer tells the louder-channel choice what it would ask ffprobe itself.
    probed.streams.choice = Loudness::readChannelProbe(output);
    if (probed.result)
        probed.streams.duration = probed.result->duration;
    // Output that is not a JSON object has no streams.
    const QJsonArray streams =
        Json::parseObject(output.toUtf8()).value_or(QJsonObject()).value(QStringLiteral("streams")).toArray();
    // Each sound stream's own start on the file's clock, which counts from its first picture (a
    // file without one, from its first sound), as the probe's sound start does for the first.
    std::optional<double> clockAt;
    std::optional<double> firstSoundAt;
    for (const QJsonValue& stream : streams) {
        const QJsonObject object = stream.toObject();
        const QString type = object.value(QStringLiteral("codec_type")).toString();
        const bool cover = object.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1;
        const QJsonValue start = object.value(QStringLiteral("start_time"));
        const double at = start.isString() ? readNumber(start.toString()).value_or(0) : 0.0;
        if (type == QLatin1String("video") && !cover && !clockAt)
            clockAt = at;
        if (type == QLatin1String("audio") && !firstSoundAt)
            firstSoundAt = at;
    }
    for (const QJsonValue& stream : streams) {
        const QJsonObject object = stream.toObject();
        if (object.value(QStringLiteral("codec_type")).toString() != QLatin1String("audio"))
            continue;
        const QJsonValue start = object.value(QStringLiteral("start_time"));
        probed.streams.soundStarts.append((start.isString() ? readNumber(start.toString()).value_or(0) : 0.0)
                                          - clockAt.value_or(firstSoundAt.value_or(0)));
        probed.streams.maxChannels = std::max(probed.streams.maxChannels,
                                              static_cast<int>(std::clamp<qint64>(
                                                  jsonInteger(object.value(QStringLiteral("channels"))).value_or(0), 0, 1024)));
        // An MP3's length is worked out from its first frame's rate: of a VBR file, a guess.
        const QJsonValue length = object.value(QStringLiteral("duration"));
        const bool guessed = object.value(QStringLiteral("codec_name")).toString() == QLatin1String("mp3");
        probed.streams.soundLengths.append(
            length.isString() && !guessed ? std::max(0.0, readNumber(length.toString()).value_or(0)) : 0.0);
    }
    co_return probed;
}

QString MediaIngest::probeCachePath()
{
    return Paths::cacheDir() + QStringLiteral("/probe_results.json");
}

namespace {

const QString streamsKey = QStringLiteral("audioStreams");

const QString louderKey = QStringLiteral("louderChannel");

const QString soundLengthsKey = QStringLiteral("soundLengths");

const QString talkKey = QStringLiteral("talkStream");

const QString soundStartsKey = QStringLiteral("soundStarts");

// The chosen channel by name: what the cache holds goes into a filter only as one of the
// program's own filters.
QString channelName(const QString& channel)
{
    if (channel == Loudness::leftChannel)
        return QStringLiteral("left");
    if (channel == Loudness::rightChannel)
        return QStringLiteral("right");
    return QStringLiteral("neither");
}

std::optional<QString> channelOfName(const QJsonValue& name)
{
    if (name == QLatin1String("left"))
        return Loudness::leftChannel;
    if (name == QLatin1String("right"))
        return Loudness::rightChannel;
    if (name == QLatin1String("neither"))
        return QString();
    return std::nullopt;
}

QJsonObject streamsToJson(const MediaIngest::AudioStreams& streams)
{
    QJsonObject object{{QStringLiteral("channels"), streams.choice.channels},
                       {QStringLiteral("readingLength"), streams.choice.duration},
                       {QStringLiteral("mostChannels"), streams.maxChannels}};
    QJsonArray lengths;
    for (const double length : streams.soundLengths)
        lengths.append(length);
    object.insert(soundLengthsKey, lengths);
    if (streams.louderChannel)
        object.insert(louderKey, channelName(*streams.louderChannel));
    if (streams.talkStream)
        object.insert(talkKey, *streams.talkStream);
    if (!streams.soundStarts.isEmpty()) {
        QJsonArray starts;
        for (const double start : streams.soundStarts)
            starts.append(start);
        object.insert(soundStartsKey, starts);
    }
    return object;
}

std::optional<MediaIngest::AudioStreams> streamsFromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue channels = object.value(QStringLiteral("channels"));
    const QJsonValue length = object.value(QStringLiteral("readingLength"));
    const QJsonValue most = object.value(QStringLiteral("mostChannels"));
    if (!channels.isDouble() || !length.isDouble() || !most.isDouble() || !Numbers::isWholeInt64(channels.toDouble())
        || !Numbers::isWholeInt64(most.toDouble()) || !std::isfinite(length.toDouble()))
        return std::nullopt;
    MediaIngest::AudioStreams streams;
    streams.choice.channels = static_cast<int>(std::clamp<qint64>(Numbers::toInt64(channels.toDouble()), 0, 1024));
    streams.choice.duration = length.toDouble();
    streams.maxChannels = static_cast<int>(std::clamp<qint64>(Numbers::toInt64(most.toDouble()), 0, 1024));
    streams.louderChannel = channelOfName(object.value(louderKey));
    // Kept before the sound streams were counted: probed again, so a second stream is not missed.
    const QJsonValue lengths = object.value(soundLengthsKey);
    if (!lengths.isArray())
        return std::nullopt;
    for (const QJsonValue& length : lengths.toArray()) {
        if (!length.isDouble() || !std::isfinite(length.toDouble()) || length.toDouble() < 0)
            return std::nullopt;
        streams.soundLengths.append(length.toDouble());
    }
    // Only a stream the file has: what the cache holds goes into a decode's map.
    if (const QJsonValue talk = object.value(talkKey); talk.isDouble()) {
        const double k = talk.toDouble();
        if (k >= 0 && k < double(streams.soundLengths.size()) && k == std::floor(k))
            streams.talkStream = int(k);
    }
    // Kept before each stream's start was read: not known, and asked again where it matters.
    if (const QJsonValue starts = object.value(soundStartsKey); starts.isArray() && starts.toArray().size() == streams.soundLengths.size()) {
        for (const QJsonValue& start : starts.toArray())
            streams.soundStarts.append(start.isDouble() && std::isfinite(start.toDouble()) ? start.toDouble() : 0.0);
    }
    return streams;
}

QJsonObject readCacheFile()
{
    QFile file(MediaIngest::probeCachePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parseObject(file.readAll()).value_or(QJsonObject());
}

// Replaced whole, so a reader never sees half of it. A cache that cannot be written keeps what it
// held: the files are probed again next time.
Failable<> writeCacheFile(const QJsonObject& root)
{
    const QString path = MediaIngest::probeCachePath();
    if (const Failable<> written = WholeFile::write(path, Json::pretty(root)); !written)
        return Failable<>::failed(QStringLiteral("Could not keep the files' probes in ") + path + QStringLiteral(": ")
                                  + written.reason() + QStringLiteral(" — they are probed again next time"));
    return Failable<>::done();
}

} // namespace

Failable<> MediaIngest::saveProbeCache(const QMap<QString, ProbeResult>& results,
                                       const QMap<QString, AudioStreams>& streams, const QMap<QString, FileStamp>& seen)
{
    // One writer at a time: each keeps what the others wrote.
    const QMutexLocker locker(&probeCacheLock());
    QDir().mkpath(Paths::cacheDir());
    // Earlier runs' entries stay while their files do: a mine opened later finds its files' probes
    // here. Entries of files gone, or rewritten since their probe, are never read again: pruned.
    // Each file has one entry, under its full path; an entry an older version kept under the
    // file's name gives way to it.
    QJsonObject root = readCacheFile();
    for (auto it = root.begin(); it != root.end();) {
        const QJsonObject entry = it.value().toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (path.isEmpty() || !QFileInfo::exists(path) || !ProjectStore::sameMedia(QJsonArray{entry}))
            it = root.erase(it);
        else
            ++it;
    }
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        const QJsonValue named = root.value(it->filename);
        if (it.key() != it->filename && named.isObject()
            && named.toObject().value(QStringLiteral("path")).toString() == it->path)
            root.remove(it->filename);
    }
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        const ProbeResult& p = it.value();
        if (const auto stamp = seen.constFind(it.key()); stamp != seen.cend() && FileStamp::of(p.path) != *stamp)
            continue;
        // The probe as a saved mine keeps it, with the cache's own keys beside it.
        QJsonObject entry = p.toJson();
        // The file's stamp beside its probe: a file rewritten since is probed again, a copy is not.
        const QJsonObject stamp = ProjectStore::mediaStamps({p.path}).at(0).toObject();
        for (auto key = stamp.begin(); key != stamp.end(); ++key)
            if (key.key() != QLatin1String("path"))
                entry.insert(key.key(), key.value());
        // When the entry was first made of the file as it is: a mine saved later may take it as
        // what its run saw. An entry of this state of the file kept since keeps its time.
        const QJsonValue madeBefore = root.value(it.key()).toObject().value(QStringLiteral("probedAt"));
        entry.insert(QStringLiteral("probedAt"),
                     madeBefore.isDouble() ? madeBefore : QJsonValue(qint64(QDateTime::currentMSecsSinceEpoch())));
        if (const auto given = streams.constFind(it.key()); given != streams.cend()) {
            QJsonObject kept = streamsToJson(*given);
            // A probe taken again of the unchanged file keeps the channel chosen of it: the entry
            // before it is still here only while the file is as it was.
            // A channel chosen before the sound streams were counted was read of whichever stream
            // ffmpeg took by itself: of a file with several, not kept.
            const QJsonValue earlier = root.value(it.key()).toObject().value(streamsKey);
            const QJsonValue before = earlier.toObject().value(louderKey);
            const std::optional<AudioStreams> counted = streamsFromJson(earlier);
            if (!given->louderChannel && channelOfName(before) && (given->soundLengths.size() <= 1 || counted))
                kept.insert(louderKey, before);
            if (!given->talkStream && counted && counted->talkStream && counted->soundLengths == given->soundLengths)
                kept.insert(talkKey, *counted->talkStream);
            entry.insert(streamsKey, kept);
        }
        root.insert(it.key(), entry);
    }
    return writeCacheFile(root);
}

QMap<QString, ProbeResult> MediaIngest::readProbeCache()
{
    return readProbeCache(std::nullopt);
}

QMap<QString, ProbeResult> MediaIngest::readProbeCache(const std::optional<QStringList>& paths)
{
    return probesIn(readCacheFile(), paths);
}

QMap<QString, ProbeResult> MediaIngest::probesIn(const QJsonObject& root, const std::optional<QStringList>& paths)
{
    QMap<QString, ProbeResult> out;
    // The entries of these files: under their paths, or under a name an older version used.
    QSet<QString> keys;
    if (paths) {
        for (const QString& path : *paths) {
            keys.insert(path);
            keys.insert(QFileInfo(path).fileName());
        }
    }
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (paths && !keys.contains(it.key()))
            continue;
        // The cache writes null for absent values, which the record reader takes as absent.
        if (!it.value().isObject() || !ProjectStore::sameMedia(QJsonArray{it.value()}))
            continue;
        try {
            ProbeResult probe = ProbeResult::fromJson(JsonReader(it.value().toObject()));
            // Older versions kept a failed probe as a file without streams: no probe at all. A
            // probe of sound and picture made before the sound's start was read is read again:
            // taking its sound as starting with the picture could cut every moment early. One of
            // picture made before its end was read is read again too: its container may run on.
            if ((probe.hasAudio || probe.hasVideo) && (probe.soundStart || !(probe.hasAudio && probe.hasVideo))
                && (probe.pictureEnd || !probe.hasVideo))
                out.insert(it.key(), std::move(probe));
        } catch (const JsonError&) {
            // A damaged entry is left out, like a missing file.
        }
    }
    return out;
}

QCoro::Task<QMap<QString, ProbeResult>> MediaIngest::loadProbeCache(QStringList paths)
{
    auto read = std::make_shared<QMap<QString, ProbeResult>>();
    std::function<void()> work = [read, paths] { *read = readProbeCache(paths); };
    co_await OffThread::run(std::move(work));
    co_return std::move(*read);
}

QCoro::Task<Failable<>> MediaIngest::storeProbeCache(QMap<QString, ProbeResult> results,
                                                     QMap<QString, AudioStreams> streams, QMap<QString, FileStamp> seen)
{
    auto kept = std::make_shared<Failable<>>(Failable<>::done());
    std::function<void()> work = [kept, results, streams, seen] { *kept = saveProbeCache(results, streams, seen); };
    co_await OffThread::run(std::move(work));
    co_return *kept;
}

namespace {

// Each of `paths` with a cache entry of its own that holds its sound streams: only an entry under
// the file's own path, of that path, since an older one kept under a name may be another card's
// file of that name.
template <typename Take>
void eachCachedEntry(const QJsonObject& root, const QMap<QString, ProbeResult>& valid, const QStringList& paths,
                     Take take)
{
    for (const QString& path : paths) {
        const auto probe = valid.constFind(path);
        if (probe == valid.cend() || probe->path != path)
            continue;
        if (const auto streams = streamsFromJson(root.value(path).toObject().value(streamsKey)))
            take(path, *probe, *streams);
    }
}

} // namespace

QCoro::Task<QMap<QString, MediaIngest::Probe>> MediaIngest::loadCachedProbes(QStringList paths)
{
    auto read = std::make_shared<QMap<QString, Probe>>();
    std::function<void()> work = [read, paths] {
        const QJsonObject root = readCacheFile();
        eachCachedEntry(root, probesIn(root, paths), paths,
                        [&](const QString& path, const ProbeResult& probe, const AudioStreams& streams) {
            Probe known{probe, QString(), streams, false, {}};
            known.streams.duration = probe.duration;
            // The entry matched the file as it is now.
            known.seen = FileStamp::of(path);
            read->insert(path, std::move(known));
        });
    };
    co_await OffThread::run(std::move(work));
    co_return std::move(*read);
}

QMap<QString, qsizetype> MediaIngest::cachedSoundStreams(const QStringList& paths)
{
    QMap<QString, qsizetype> out;
    const QJsonObject root = readCacheFile();
    eachCachedEntry(root, probesIn(root, paths), paths,
                    [&](const QString& path, const ProbeResult&, const AudioStreams& streams) {
        out.insert(path, streams.soundLengths.size());
    });
    return out;
}

namespace {

// Keeps `value` under `key` with the streams of the file's probe cache entry, when the entry and
// the file are both still as `stamp` says.
void keepWithStreams(const FileStamp& stamp, const QString& key, const QJsonValue& value)
{
    const QMutexLocker locker(&probeCacheLock());
    QJsonObject root = readCacheFile();
    QJsonObject entry = root.value(stamp.path).toObject();
    const QJsonValue streams = entry.value(streamsKey);
    // Only onto the probe of the very file read: one rewritten since, or probed again after it
    // changed, keeps no choice made of what it held before.
    if (!streams.isObject() || entry.value(QStringLiteral("path")).toString() != stamp.path
        || !ProjectStore::sameMedia(QJsonArray{entry}) || FileStamp::of(stamp.path) != stamp)
        return;
    QJsonObject kept = streams.toObject();
    kept.insert(key, value);
    entry.insert(streamsKey, kept);
    root.insert(stamp.path, entry);
    if (const Failable<> written = writeCacheFile(root); !written)
        qWarning().noquote() << written.reason();
}

} // namespace

void MediaIngest::saveChannelChoice(const FileStamp& stamp, const QString& channel)
{
    keepWithStreams(stamp, louderKey, channelName(channel));
}

void MediaIngest::saveTalkStream(const FileStamp& stamp, int stream)
{
    keepWithStreams(stamp, talkKey, stream);
}

QCoro::Task<void> MediaIngest::storeTalkStreams(QMap<QString, std::pair<FileStamp, int>> streams)
{
    std::function<void()> work = [streams] {
        for (const auto& [stamp, stream] : streams)
            saveTalkStream(stamp, stream);
    };
    co_await OffThread::run(std::move(work));
}

QCoro::Task<void> MediaIngest::storeChannelChoice(FileStamp stamp, QString channel)
{
    std::function<void()> work = [stamp, channel] { saveChannelChoice(stamp, channel); };
    co_await OffThread::run(std::move(work));
}

QCoro::Task<MediaIngest::Probe> MediaIngest::probeAndKeep(QString path, ChildProcess::Options options)
{
    Probe probed = co_await probe(path, std::move(options));
    if (!probed.result)
        co_return probed;
    // A file written to since it was probed (a copy still coming in) keeps no entry: the probe
    // may have read part of it, and the stamp kept would be of the whole.
    // (Named, not temporaries: GCC mis-compiles braced lists that span an await.)
    const QMap<QString, ProbeResult> results{{path, *probed.result}};
    const QMap<QString, AudioStreams> streams{{path, probed.streams}};
    const QMap<QString, FileStamp> seen{{path, probed.seen}};
    if (const Failable<> kept = co_await storeProbeCache(results, streams, seen); !kept)
        qWarning().noquote() << kept.reason();
    co_return probed;
}

QCoro::Task<MediaIngest::Probe> MediaIngest::known(Probe probe)
{
    co_return probe;
}
