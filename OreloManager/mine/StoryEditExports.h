#pragma once

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

// The results page's edit-list exports: the media handed to the writers and the three files it
// writes into the export folder.
namespace StoryEditExports {

enum class Format { FCPXML, Premiere, EDL };

[[nodiscard]] QString fileName(Format format);      // "story_edit.fcpxml" …
[[nodiscard]] QString consolePrefix(Format format); // "FCPXML export failed: " …

inline const QString kProjectName = QStringLiteral("Orelo Story Edit");
inline constexpr double kFps = 24;

// One record per media path, in order, then the files the story's moments are anchored in, each
// described by its probe (found by full path) as MediaRecords gives it: a file without a probe, one
// that is no longer on disk, or one that is no longer the file its identity names is marked
// unavailable, so the writers leave its moments out and say so. Without media paths, the
// placeholders of createDummyMediaInfo.
[[nodiscard]] QList<MediaFileInfo> generateMediaFileInfo(const std::optional<QStringList>& lastMediaPaths,
                                                         const QMap<QString, ProbeResult>& probeResults,
                                                         const std::optional<MiningResults>& results,
                                                         const QList<FileIdentity>& identities = {});

// The run's rate: that of the first file whose probe knows one; kFps when none does.
[[nodiscard]] double runFrameRate(const std::optional<QStringList>& lastMediaPaths,
                                  const QMap<QString, ProbeResult>& probeResults,
                                  const QList<FileIdentity>& identities = {});

// One audio-only hour under "/path/to/" per distinct source clip of the story.
[[nodiscard]] QList<MediaFileInfo> createDummyMediaInfo(const std::optional<MiningResults>& results);

// Writes the story in `format` to exportDir + "/" + its file name, its sequence at the rate of
// its first video file in story order (`fps` without one), replacing an older file whole
// or not at all; the folder is never created. Returns the path written. On failure writes the
// format's console prefix and the reason as one line to `console` and returns nothing. What the
// writer has to say of the list (a moment left out, a file at another rate) is printed and given
// to `note`, a line each.
[[nodiscard]] std::optional<QString> exportEditList(Format format, const QString& exportDir,
                                                    const MiningResults& results,
                                                    const QList<MediaFileInfo>& media,
                                                    const std::optional<MediaAxis>& axis,
                                                    const std::function<void(const QString&)>& console,
                                                    double fps = kFps,
                                                    const std::function<void(const QString&)>& note = {});

// Writes the export folder's subtitles.srt for `results` where the lists put its clips (the same
// media, layout and rate exportEditList takes), with the words its mine kept; a story without a
// cue leaves no file. Nothing, or the line that says why it could not be written (or that an
// earlier story's was removed).
[[nodiscard]] std::optional<QString> exportSubtitles(const QString& exportDir, const MiningResults& results,
                                                     const QList<MediaFileInfo>& media,
                                                     const std::optional<MediaAxis>& axis, double fps = kFps);

// What the lists of a story are written with, as the run's pipeline holds it now: the media (see
// generateMediaFileInfo), the layout of a story made before its moments were anchored, the run's
// rate, and a line for each file that cannot be cut.
struct ListInputs {
    QList<MediaFileInfo> media;
    std::optional<MediaAxis> axis;
    double fps = kFps;
    QStringList unavailable;
};
[[nodiscard]] ListInputs listInputs(const std::optional<QStringList>& lastMediaPaths,
                                    const QMap<QString, ProbeResult>& probeResults,
                                    const std::optional<MiningResults>& results, const QList<FileIdentity>& identities,
                                    const std::optional<MediaAxis>& axis);

// The edit lists `exportDir` holds, in the order of Format.
[[nodiscard]] QList<Format> listsIn(const QString& exportDir);

// Prints a line on standard output.
void printLine(const QString& line);

// What a file button reveals: the file in the export folder when something exists under its
// name, else the export folder itself.
[[nodiscard]] QString revealTarget(const QString& exportDir, const QString& file);

} // namespace StoryEditExports
