#pragma once

#include "models/MediaAxis.h"
#include "models/MediaModels.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Turns a time of the run's axis into the media file and offset the preview plays.
namespace PreviewLocator {

struct Target {
    QString path;
    double localStart = 0; // seconds into that file
    bool operator==(const Target& other) const = default;
};

using DurationProbe = std::function<std::optional<double>(const QString& path)>;

// The layout the run recorded for these media (the transcript cache's, else the last
// extraction's), when it holds exactly these files.
[[nodiscard]] std::optional<MediaAxis> recordedLayout(const QStringList& mediaPaths);

// The axis the preview walks: the recorded layout when there is one for these files; otherwise
// the files end to end in list order, each at the length its probe in `probes` found (short files
// included) or, for a file no probe knows, the length `playerDuration` reads. A file with no
// length from either ends the axis: where the files after it begin is not known. Each file's
// sound start comes from its probe, found as ProbeLookup finds it.
[[nodiscard]] MediaAxis axisFor(const QStringList& mediaPaths, const std::optional<MediaAxis>& recorded,
                                const QMap<QString, ProbeResult>& probes, const DurationProbe& playerDuration);

// The file whose span holds `time` and the offset in it; a time outside every span plays the
// first file from `time` unchanged, unless that file took no room (it has no sound). Nullopt for
// an empty axis. A transcript line is heard from one file: its start is where it plays.
[[nodiscard]] std::optional<Target> locate(const MediaAxis& axis, double time);

// A moment not tied to its file plays from the file the lists and builds cut it from, the one
// that holds most of it (StoryAnchors::partOf), at the start of its part; a moment no file holds
// plays as `locate` finds its start.
[[nodiscard]] std::optional<Target> locateMoment(const MediaAxis& axis, double startTime, double endTime);

} // namespace PreviewLocator
