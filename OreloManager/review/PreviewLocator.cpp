#include "PreviewLocator.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "models/ProbeLookup.h"
#include "resolve/StoryAnchors.h"

#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace {

bool sameFiles(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size() && QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
}

} // namespace

namespace PreviewLocator {

std::optional<MediaAxis> recordedLayout(const QStringList& mediaPaths)
{
    if (mediaPaths.isEmpty())
        return std::nullopt;
    if (auto cached = ProjectStore::loadCachedAxis(mediaPaths))
        return cached;
    if (auto extracted = MediaIngest::extractedAxis();
        extracted && sameFiles(extracted->paths(), mediaPaths))
        return extracted;
    return std::nullopt;
}

MediaAxis axisFor(const QStringList& mediaPaths, const std::optional<MediaAxis>& recorded,
                  const QMap<QString, ProbeResult>& probes, const DurationProbe& playerDuration)
{
    // Where each file's sound begins on its own clock, which the player counts in.
    const auto soundStart = [&probes, &mediaPaths](const QString& path) {
        return ProbeLookup::soundStart(probes, path, mediaPaths);
    };
    if (recorded && !recorded->isEmpty() && sameFiles(recorded->paths(), mediaPaths))
        return recorded->withSoundStarts(soundStart);
    QList<AxisFile> files;
    double offset = 0;
    for (const QString& path : mediaPaths) {
        std::optional<double> length;
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, mediaPaths);
        // A file without sound gives the extraction nothing, so it takes no room on the axis.
        if (probe)
            length = probe->hasAudio ? probe->duration : 0.0;
        else if (playerDuration)
            length = playerDuration(path);
        // Where a file's length is not known, the files after it cannot be placed: playing one
        // of them from another's place would play the wrong recording.
        if (!length || !std::isfinite(*length) || *length < 0)
            break;
        files.append(AxisFile{path, offset, offset + *length, soundStart(path)});
        offset += *length;
    }
    return MediaAxis(files);
}

std::optional<Target> locate(const MediaAxis& axis, double time)
{
    if (axis.isEmpty())
        return std::nullopt;
    if (const auto position = axis.locate(time))
        return Target{position->path, position->fileTime};
    // A first file without sound held none of the story: playing it would play something else.
    if (!(axis.files().first().end > axis.files().first().start))
        return std::nullopt;
    return Target{axis.files().first().path, time};
}

std::optional<Target> locateMoment(const MediaAxis& axis, double startTime, double endTime)
{
    if (const auto part = StoryAnchors::partOf(startTime, endTime, axis); part && part->held)
        return Target{axis.files().at(part->file).path, part->in};
    return locate(axis, startTime);
}

} // namespace PreviewLocator
