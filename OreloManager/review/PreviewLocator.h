#pragma once

#include "models/MediaAxis.h"

#include <QJsonObject>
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
// the files end to end in list order, each at its probed "duration" from `probeCache` (short
// files included) or, for a file the cache does not know, the length `playerDuration` reads. A
// file with no length from either ends the axis: where the files after it begin is not known.
[[nodiscard]] MediaAxis axisFor(const QStringList& mediaPaths, const std::optional<MediaAxis>& recorded,
                                const QJsonObject& probeCache, const DurationProbe& playerDuration);

// The file whose span holds `time` and the offset in it; a time outside every span plays the
// first file from `time` unchanged, unless that file took no room (it has no sound). Nullopt for
// an empty axis.
[[nodiscard]] std::optional<Target> locate(const MediaAxis& axis, double time);

} // namespace PreviewLocator
