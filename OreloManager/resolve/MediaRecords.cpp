/*
 * Builds the media records that cutting works from, and settles their lengths and the common frame
 * rate. Each path is joined with its probe and its saved identity, and a record that must not be
 * cut gets its reason as text. Length correction reads that reason, so it belongs after the
 * records are built.
 */
#include "MediaRecords.h"

#include "StoryFrames.h"

#include "models/ProbeLookup.h"

#include <QFileInfo>

namespace MediaRecords {

QList<MediaFileInfo> of(const QStringList& paths, const QMap<QString, ProbeResult>& probes,
                        const QList<FileIdentity>& identities, For use)
{
    QList<MediaFileInfo> out;
    out.reserve(paths.size());
    for (const QString& path : paths) {
        MediaFileInfo info;
        info.path = path;
        info.filename = QFileInfo(path).fileName();
        const bool exists = QFileInfo::exists(path);
        // The probe is looked up even for a file no longer on disk, so its length and rate can
        // still be filled in.
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, paths);
        if (probe) {
            info.duration = probe->duration;
            info.startTimecode = probe->startTimecode;
            info.timeReference = probe->timeReference;
            info.timeReferenceRate = probe->timeReferenceRate;
            // A file without a rate of its own (a WAV, a video whose rate was not read) is cut at
            // the rate of the sequence it lands in.
            info.fps = probe->fps.value_or(0);
            info.hasVideo = probe->hasVideo;
            info.hasAudio = probe->hasAudio;
            info.codec = probe->codec;
            info.takeStreams(*probe);
            // A file that has gone keeps its length from its probe; only the pool's clip of it can
            // still be cut.
            if (!exists && use == For::editList)
                info.unavailable = QStringLiteral("is missing");
            else if (const auto changed = changedSince(identities, path, probe))
                info.unavailable = *changed;
            else
                info.unchecked = uncheckedIn(identities, path, probe);
        } else {
            // Without a probe nothing is known, so length and rate stay 0 and a reason is always
            // set.
            info.duration = 0;
            info.fps = 0;
            info.unavailable = exists ? QStringLiteral("could not be read") : QStringLiteral("is missing");
        }
        out.append(info);
    }
    return out;
}

QList<MediaFileInfo> withDecodedLengths(QList<MediaFileInfo> files, const std::optional<MediaAxis>& layout)
{
    if (!layout)
        return files;
    for (MediaFileInfo& file : files) {
        for (const AxisFile& decoded : layout->files()) {
            if (decoded.path != file.path)
                continue;
            // A sound file probed at 58 seconds but decoded at 60 becomes 60. A decode of zero
            // length or a record already marked unavailable changes nothing.
            if (!file.hasVideo && decoded.duration() > 0 && file.unavailable.isEmpty())
                file.duration = decoded.duration();
            break;
        }
    }
    return files;
}

double runRate(const QStringList& paths, const QMap<QString, ProbeResult>& probes, const QList<FileIdentity>& identities)
{
    QList<std::optional<double>> rates;
    for (const QString& path : paths) {
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, paths);
        const FileIdentity* kept = identityOf(identities, path);
        // The saved rate is used only when there is no probe at all; a probe without a rate adds
        // an empty entry.
        rates.append(probe ? probe->fps : kept ? kept->fps : std::nullopt);
    }
    return StoryFrames::sharedRate(rates);
}

QStringList joined(QStringList paths, const QStringList& more)
{
    for (const QString& path : more)
        if (!paths.contains(path))
            paths.append(path);
    return paths;
}

} // namespace MediaRecords
