/*
 * Converts between times on one running axis and times within the files laid along it. A layout is
 * either built end to end from lengths or read back from JSON, and its list order is the order
 * that lookups follow. locate() goes from the axis to a file and toAxis() goes back; both apply
 * the file's clock offset, with opposite signs, so a change to one needs the same change in the
 * other.
 */
#include "MediaAxis.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <utility>

QString AxisFile::filename() const
{
    return QFileInfo(path).fileName();
}

namespace {

// A whole number from 0 up, or absent; anything else is no layout.
bool readIndex(const QJsonValue& value, std::optional<int>& index)
{
    if (value.isUndefined())
        return true;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 1024 || number != std::floor(number))
        return false;
    index = static_cast<int>(number);
    return true;
}

} // namespace

MediaAxis::MediaAxis(QList<AxisFile> files)
    : m_files(std::move(files))
{
}

// Lengths 10, -3 and 5 give the spans 0-10, 10-10 and 10-15. A file without a usable length keeps
// its place in the list, so indexes still match `paths`; surplus lengths are ignored.
MediaAxis MediaAxis::endToEnd(const QStringList& paths, const QList<double>& durations)
{
    QList<AxisFile> files;
    files.reserve(paths.size());
    double at = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        double length = i < durations.size() ? durations.at(i) : 0;
        if (!std::isfinite(length) || length < 0)
            length = 0;
        files.append(AxisFile{paths.at(i), at, at + length});
        at += length;
    }
    return MediaAxis(std::move(files));
}

QStringList MediaAxis::paths() const
{
    QStringList out;
    out.reserve(m_files.size());
    for (const AxisFile& file : m_files)
        out.append(file.path);
    return out;
}

double MediaAxis::duration() const
{
    // Takes the end of the last listed file, not a sum or a maximum, so it relies on the files
    // being in axis order.
    return m_files.isEmpty() ? 0 : m_files.last().end;
}

// With spans 0-10 and 10-15 and a sound start of 0.5 in the second file, 12 gives index 1 and file
// time 12 - 10 + 0.5 = 2.5. The shared edge 10 belongs to the second file.
std::optional<AxisPosition> MediaAxis::locate(double axisTime) const
{
    if (!std::isfinite(axisTime))
        return std::nullopt;
    qsizetype lastWithLength = -1;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const AxisFile& file = m_files.at(i);
        if (file.end <= file.start)
            continue;
        // Remembered so that the axis's end finds a file even when files of zero length follow it.
        lastWithLength = i;
        if (axisTime >= file.start && axisTime < file.end)
            return AxisPosition{i, file.path, axisTime - file.start + file.clockOffset()};
    }
    // Only the exact end is accepted: with a last span of 10-15, 15 resolves but 15.001 does not.
    if (lastWithLength >= 0 && axisTime == m_files.at(lastWithLength).end) {
        const AxisFile& file = m_files.at(lastWithLength);
        return AxisPosition{lastWithLength, file.path, axisTime - file.start + file.clockOffset()};
    }
    return std::nullopt;
}

// When a path is listed twice, only its first place is reachable this way; the overload taking an
// index reaches the others.
std::optional<double> MediaAxis::toAxis(const QString& path, double fileTime) const
{
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (m_files.at(i).path == path)
            return toAxis(i, fileTime);
    }
    return std::nullopt;
}

std::optional<double> MediaAxis::toAxis(qsizetype fileIndex, double fileTime) const
{
    if (fileIndex < 0 || fileIndex >= m_files.size() || !std::isfinite(fileTime))
        return std::nullopt;
    // Undoes locate(): a file starting at 10 with a sound start of 0.5 maps file time 2.5 to 10 +
    // 2.5 - 0.5 = 12.
    return m_files.at(fileIndex).start + fileTime - m_files.at(fileIndex).clockOffset();
}

// Works on a copy and asks `known` only about files that lack a sound start. An empty function
// throws std::bad_function_call as soon as one is needed.
MediaAxis MediaAxis::withSoundStarts(const std::function<std::optional<double>(const QString& path)>& known) const
{
    MediaAxis out = *this;
    for (AxisFile& file : out.m_files)
        if (!file.soundStart)
            file.soundStart = known(file.path);
    return out;
}

bool MediaAxis::knowsSoundStarts() const
{
    // True for an axis without files.
    return std::all_of(m_files.cbegin(), m_files.cend(), [](const AxisFile& file) { return file.soundStart.has_value(); });
}

QJsonValue MediaAxis::toJson() const
{
    QJsonArray files;
    for (const AxisFile& file : m_files) {
        QJsonObject object{{QStringLiteral("path"), file.path},
                           {QStringLiteral("start"), file.start},
                           {QStringLiteral("end"), file.end}};
        // A known start of 0 is written too, which keeps it apart from an unknown one when read
        // back.
        if (file.soundStart)
            object.insert(QStringLiteral("soundStart"), *file.soundStart);
        if (file.soundStream)
            object.insert(QStringLiteral("soundStream"), *file.soundStream);
        if (file.soundChannel)
            object.insert(QStringLiteral("soundChannel"), *file.soundChannel);
        files.append(object);
    }
    return QJsonObject{{QStringLiteral("files"), files}};
}

// One bad entry rejects the whole layout, since dropping it would shift the indexes of the files
// after it.
std::optional<MediaAxis> MediaAxis::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue list = value.toObject().value(QStringLiteral("files"));
    if (!list.isArray())
        return std::nullopt;
    QList<AxisFile> files;
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject object = item.toObject();
        const QJsonValue path = object.value(QStringLiteral("path"));
        const QJsonValue start = object.value(QStringLiteral("start"));
        const QJsonValue end = object.value(QStringLiteral("end"));
        if (!path.isString() || !start.isDouble() || !end.isDouble())
            return std::nullopt;
        const double s = start.toDouble();
        const double e = end.toDouble();
        // Equal start and end pass, because endToEnd() produces such spans for files without
        // length.
        if (!std::isfinite(s) || !std::isfinite(e) || e < s)
            return std::nullopt;
        std::optional<double> soundStart;
        // Only an absent key means "not known"; null or text rejects the layout.
        if (const QJsonValue sound = object.value(QStringLiteral("soundStart")); sound.isDouble() && std::isfinite(sound.toDouble()))
            soundStart = sound.toDouble();
        else if (!sound.isUndefined())
            return std::nullopt;
        // What goes into a decode's map or a channel filter: a whole number from 0, or nothing.
        std::optional<int> soundStream;
        std::optional<int> soundChannel;
        if (!readIndex(object.value(QStringLiteral("soundStream")), soundStream)
            || !readIndex(object.value(QStringLiteral("soundChannel")), soundChannel))
            return std::nullopt;
        files.append(AxisFile{path.toString(), s, e, soundStart, soundStream, soundChannel});
    }
    return MediaAxis(std::move(files));
}

// Times are compared exactly, without tolerance. An unknown sound start differs from a known 0,
// although both give the same clock offset.
bool MediaAxis::operator==(const MediaAxis& other) const
{
    if (m_files.size() != other.m_files.size())
        return false;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const AxisFile& a = m_files.at(i);
        const AxisFile& b = other.m_files.at(i);
        if (a.path != b.path || a.start != b.start || a.end != b.end || a.soundStart != b.soundStart
            || a.soundStream != b.soundStream || a.soundChannel != b.soundChannel)
            return false;
    }
    return true;
}
