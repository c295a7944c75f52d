/*
 * Lays the media files out on one time axis, finds the file and inner offset for a story time, and
 * compares clip names with files. The offset map is built first, from a recorded layout or from
 * the list's own durations, and lookups then work on that map alone. Name matching is independent
 * of it and compares text in composed Unicode form.
 */
#include "JoinedTimeline.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace JoinedTimeline {

namespace {

QString normalized(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

double usableFps(double fps)
{
    return std::isfinite(fps) && fps >= 0.01 ? fps : 24.0;
}

namespace {

// For each file of the axis, the position of its record in the media list; empty when the axis
// and the list do not hold the same files.
QList<qsizetype> recordsOnAxis(const QList<MediaFileInfo>& mediaFiles, const MediaAxis& axis)
{
    // Equal sizes plus one unused record per axis file make the match one to one. An axis of A, B
    // over a list of B, A gives 1, 0.
    if (axis.files().size() != mediaFiles.size())
        return {};
    QList<qsizetype> records;
    QList<bool> taken(mediaFiles.size(), false);
    for (const AxisFile& file : axis.files()) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < mediaFiles.size() && found < 0; ++i) {
            // A path listed twice is matched once per record, in list order, so no record serves
            // two axis files.
            if (!taken[i] && mediaFiles[i].path == file.path)
                found = i;
        }
        if (found < 0)
            return {};
        taken[found] = true;
        records.append(found);
    }
    return records;
}

} // namespace

OffsetMap buildOffsetMap(const QList<MediaFileInfo>& mediaFiles, const std::optional<MediaAxis>& layout)
{
    MediaAxis axis;
    QList<qsizetype> records;
    if (layout)
        records = recordsOnAxis(mediaFiles, *layout);
    // Empty means no layout or one that does not fit; the list order then serves, with records 0,
    // 1, 2 and so on.
    if (!records.isEmpty()) {
        axis = *layout;
    } else {
        QStringList paths;
        QList<double> durations;
        for (const MediaFileInfo& file : mediaFiles) {
            paths.append(file.path);
            durations.append(file.duration);
            records.append(records.size());
        }
        axis = MediaAxis::endToEnd(paths, durations);
    }

    OffsetMap map;
    map.reserve(records.size());
    // Entry i of the axis and of the records describe the same file, so both must keep the same
    // order.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const MediaFileInfo& file = mediaFiles[records[i]];
        OffsetEntry entry;
        entry.filename = file.filename;
        entry.seqStart = axis.files()[i].start;
        entry.seqEnd = axis.files()[i].end;
        entry.mediaIndex = records[i];
        map.append(entry);
    }
    return map;
}

std::optional<SourceHit> resolveSourceTime(double sequentialTime, const OffsetMap& offsetMap)
{
    qsizetype hit = -1;
    for (qsizetype i = 0; i < offsetMap.size(); ++i) {
        // The end is exclusive: with spans 0-10 and 10-15, time 10 belongs to the second file.
        if (offsetMap[i].seqStart <= sequentialTime && sequentialTime < offsetMap[i].seqEnd) {
            hit = i;
            break;
        }
    }
    // Past the end the offset is not clamped: time 20 on those spans gives the second file at
    // offset 10, beyond its 5 seconds. A time in a gap before the last file finds nothing.
    if (hit < 0 && !offsetMap.isEmpty() && offsetMap.last().seqStart <= sequentialTime)
        hit = offsetMap.size() - 1;
    if (hit < 0)
        return std::nullopt;
    const OffsetEntry& entry = offsetMap[hit];
    return SourceHit{hit, entry.filename, sequentialTime - entry.seqStart};
}

namespace {

// Position of the extension's dot in `name`, or -1.
qsizetype extensionDot(const QString& name)
{
    const qsizetype componentStart = name.lastIndexOf(u'/') + 1;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= componentStart)
        return -1; // no dot in the last component, or a hidden file's leading dot
    return dot;
}

} // namespace

QString deletingPathExtension(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool sameText(const QString& a, const QString& b)
{
    return a == b || normalized(a) == normalized(b);
}

bool clipMatches(const MediaFileInfo& file, const QString& sourceClip, ClipMatch rule)
{
    if (sameText(file.filename, sourceClip))
        return true;
    // Every path contains the empty text, so an empty clip name would match any file without this
    // guard.
    if (rule == ClipMatch::NameOrPath && !sourceClip.isEmpty()
        && normalized(file.path).contains(normalized(sourceClip)))
        return true;
    // Under either rule the extension may differ or be absent: "take.wav" matches "take.mp3" and
    // "take".
    return sameText(deletingPathExtension(file.filename), deletingPathExtension(sourceClip));
}

} // namespace JoinedTimeline
