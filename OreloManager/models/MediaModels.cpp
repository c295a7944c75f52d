/*
 * Turns probe and source-file records into JSON and back, decides how a file's start is shown, and
 * describes the files on the setup list. A ProbeResult passes its stream facts to a MediaFileInfo
 * through takeStreams, which leaves the path, duration, fps and start alone. startText asks
 * startsAtTimeOfDay first and reads the time reference only when that says yes. Each fromJson and
 * toJson pair is tied together by its key strings alone, so a key changed in one must be changed
 * in the other.
 */
#include "MediaModels.h"

#include "platform/Numbers.h"

#include <QFileInfo>

// path, filename, duration, hasVideo and hasAudio must be present; the rest go through the
// optional readers, so a probe saved before a key existed still loads. A key added later has to be
// optional for the same reason.
ProbeResult ProbeResult::fromJson(const JsonReader& json)
{
    ProbeResult p;
    p.path = json.string(QStringLiteral("path"));
    p.filename = json.string(QStringLiteral("filename"));
    p.duration = json.number(QStringLiteral("duration"));
    p.startTimecode = json.optString(QStringLiteral("startTimecode"));
    p.startTimecodeSeconds = json.optNumber(QStringLiteral("startTimecodeSeconds"));
    p.timeReference = json.optInteger(QStringLiteral("timeReference"));
    p.timeReferenceRate = json.optInteger(QStringLiteral("timeReferenceRate"));
    p.sampleRate = json.optInteger(QStringLiteral("sampleRate"));
    p.fps = json.optNumber(QStringLiteral("fps"));
    p.codec = json.optString(QStringLiteral("codec"));
    p.hasVideo = json.boolean(QStringLiteral("hasVideo"));
    p.hasAudio = json.boolean(QStringLiteral("hasAudio"));
    p.channels = json.optInteger(QStringLiteral("channels"));
    p.bitDepth = json.optInteger(QStringLiteral("bitDepth"));
    p.width = json.optInteger(QStringLiteral("width"));
    p.height = json.optInteger(QStringLiteral("height"));
    p.soundStart = json.optNumber(QStringLiteral("soundStart"));
    p.pictureEnd = json.optNumber(QStringLiteral("pictureEnd"));
    return p;
}

QJsonObject ProbeResult::toJson() const
{
    // These five are the keys fromJson insists on, so they are written even when empty, zero or
    // false.
    QJsonObject o{
        {QStringLiteral("path"), path},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("hasVideo"), hasVideo},
        {QStringLiteral("hasAudio"), hasAudio},
    };
    Json::putOptional(o, QStringLiteral("startTimecode"), startTimecode);
    Json::putOptional(o, QStringLiteral("startTimecodeSeconds"), startTimecodeSeconds);
    Json::putOptional(o, QStringLiteral("timeReference"), timeReference);
    Json::putOptional(o, QStringLiteral("timeReferenceRate"), timeReferenceRate);
    Json::putOptional(o, QStringLiteral("sampleRate"), sampleRate);
    Json::putOptional(o, QStringLiteral("fps"), fps);
    Json::putOptional(o, QStringLiteral("codec"), codec);
    Json::putOptional(o, QStringLiteral("channels"), channels);
    Json::putOptional(o, QStringLiteral("bitDepth"), bitDepth);
    Json::putOptional(o, QStringLiteral("width"), width);
    Json::putOptional(o, QStringLiteral("height"), height);
    Json::putOptional(o, QStringLiteral("soundStart"), soundStart);
    Json::putOptional(o, QStringLiteral("pictureEnd"), pictureEnd);
    return o;
}

// Only the label's presence counts, not whether it can be read. A sound file with both a label and
// a time reference starts at the reference; a file with picture does so only when it has no label.
bool startsAtTimeOfDay(bool hasVideo, const std::optional<QString>& label, const std::optional<qint64>& timeReference,
                       const std::optional<qint64>& timeReferenceRate)
{
    // A reference of 0 is midnight and passes. A rate of 0 or less cannot turn samples into
    // seconds, so it counts as having no reference at all. startText depends on this check before
    // it dereferences both optionals.
    if (!timeReference || !timeReferenceRate || *timeReference < 0 || *timeReferenceRate <= 0)
        return false;
    return !(hasVideo && label);
}

std::optional<QString> ProbeResult::startText() const
{
    if (!startsAtTimeOfDay(hasVideo, startTimecode, timeReference, timeReferenceRate))
        return startTimecode;
    // At 1000 frames a second the nearest frame is the nearest millisecond: 1728023376 samples at
    // 48000 give 36000487, shown as 10:00:00.487. The remainder comes after the rounding because
    // rounding can reach a full day: 4147199999 samples at 48000 round to 86400000, which must
    // show as 00:00:00.000 and not as hour 24.
    const std::int64_t millis = ExactTime{*timeReference, *timeReferenceRate}.wrapped().nearestFrame(FrameRate{1000, 1}) % (86400 * 1000);
    // The casts make the arguments match %lld on platforms where std::int64_t is a plain long.
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", static_cast<long long>(millis / 3600000),
                             static_cast<long long>(millis / 60000 % 60), static_cast<long long>(millis / 1000 % 60),
                             static_cast<long long>(millis % 1000));
}

std::optional<QString> unreadableStartWarning(const QString& filename, const std::optional<QString>& label,
                                              const FrameRate& rate)
{
    if (!label || Timecode::parse(*label, rate))
        return std::nullopt;
    // Taken from how the label is written, not from the rate, so the zero start in the message
    // uses the label's own way of counting.
    const bool dropFrame = Timecode::writtenDropFrame(*label);
    return filename + QStringLiteral(": start timecode ") + *label + QStringLiteral(" cannot be read at ")
           + rate.label() + QStringLiteral(" fps: counted from ") + Timecode(0, rate, dropFrame).text();
}

// Unlike a probe, this record must carry fps. The field unchecked is not among the keys, so a
// record read from JSON has it false.
MediaFileInfo MediaFileInfo::fromJson(const JsonReader& json)
{
    MediaFileInfo m;
    m.path = json.string(QStringLiteral("path"));
    m.filename = json.string(QStringLiteral("filename"));
    m.duration = json.number(QStringLiteral("duration"));
    m.startTimecode = json.optString(QStringLiteral("startTimecode"));
    m.timeReference = json.optInteger(QStringLiteral("timeReference"));
    m.timeReferenceRate = json.optInteger(QStringLiteral("timeReferenceRate"));
    m.fps = json.number(QStringLiteral("fps"));
    m.hasVideo = json.boolean(QStringLiteral("hasVideo"));
    m.hasAudio = json.boolean(QStringLiteral("hasAudio"));
    m.codec = json.optString(QStringLiteral("codec"));
    // A missing reason reads as empty, which means the file can be cut.
    m.unavailable = json.optString(QStringLiteral("unavailable")).value_or(QString());
    m.channels = json.optInteger(QStringLiteral("channels"));
    m.sampleRate = json.optInteger(QStringLiteral("sampleRate"));
    m.bitDepth = json.optInteger(QStringLiteral("bitDepth"));
    m.width = json.optInteger(QStringLiteral("width"));
    m.height = json.optInteger(QStringLiteral("height"));
    m.soundStart = json.optNumber(QStringLiteral("soundStart")).value_or(0);
    m.pictureEnd = json.optNumber(QStringLiteral("pictureEnd"));
    return m;
}

QJsonObject MediaFileInfo::toJson() const
{
    QJsonObject o{
        {QStringLiteral("path"), path},   {QStringLiteral("filename"), filename},
        {QStringLiteral("duration"), duration}, {QStringLiteral("fps"), fps},
        {QStringLiteral("hasVideo"), hasVideo}, {QStringLiteral("hasAudio"), hasAudio},
    };
    Json::putOptional(o, QStringLiteral("startTimecode"), startTimecode);
    Json::putOptional(o, QStringLiteral("timeReference"), timeReference);
    Json::putOptional(o, QStringLiteral("timeReferenceRate"), timeReferenceRate);
    Json::putOptional(o, QStringLiteral("codec"), codec);
    // Written only when there is a reason; fromJson turns the missing key back into the empty
    // string. soundStart below does the same with 0.
    if (!unavailable.isEmpty())
        o.insert(QStringLiteral("unavailable"), unavailable);
    Json::putOptional(o, QStringLiteral("channels"), channels);
    Json::putOptional(o, QStringLiteral("sampleRate"), sampleRate);
    Json::putOptional(o, QStringLiteral("bitDepth"), bitDepth);
    Json::putOptional(o, QStringLiteral("width"), width);
    Json::putOptional(o, QStringLiteral("height"), height);
    if (soundStart != 0)
        o.insert(QStringLiteral("soundStart"), soundStart);
    Json::putOptional(o, QStringLiteral("pictureEnd"), pictureEnd);
    return o;
}

// Overwrites without merging: a value the probe lacks clears the one held here, and a missing
// soundStart becomes 0.
void MediaFileInfo::takeStreams(const ProbeResult& probe)
{
    channels = probe.channels;
    sampleRate = probe.sampleRate;
    bitDepth = probe.bitDepth;
    width = probe.width;
    height = probe.height;
    soundStart = probe.soundStart.value_or(0);
    // The probe's own hasVideo decides, not this record's, so a picture end stored in a probe
    // without picture is not carried over.
    pictureEnd = probe.hasVideo ? probe.pictureEnd : std::nullopt;
}

// id and probeFailure take their default initializers, so a file built here gets a new id, while a
// copy of an existing record keeps the old one.
DroppedFile::DroppedFile(QUrl url, std::optional<ProbeResult> probeResult, bool isProbing)
    : url(std::move(url))
    , probeResult(std::move(probeResult))
    , isProbing(isProbing)
{
}

QString DroppedFile::filename() const
{
    return url.fileName();
}

qint64 DroppedFile::fileSize() const
{
    // A fresh QFileInfo each time: the size is read when asked, never cached.
    const QFileInfo info(url.toLocalFile());
    // A url that is not a local file gives an empty path, which does not exist, so it also reports
    // 0.
    if (!info.exists())
        return 0;
    return info.size();
}

QString DroppedFile::formattedSize() const
{
    return formatSize(fileSize());
}

// The unit is chosen from the exact size before rounding, largest unit first. 999999 bytes is
// below the MB limit and rounds up to "1000 KB"; 1000000 gives "1.0 MB".
QString DroppedFile::formatSize(qint64 bytes)
{
    const double size = static_cast<double>(bytes);
    if (size >= 1'000'000'000.0)
        return Numbers::fixed(size / 1'000'000'000.0, 1) + QStringLiteral(" GB");
    if (size >= 1'000'000.0)
        return Numbers::fixed(size / 1'000'000.0, 1) + QStringLiteral(" MB");
    if (size >= 1000.0)
        return Numbers::fixed(size / 1000.0, 0) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}
