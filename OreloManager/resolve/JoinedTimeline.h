#pragma once

#include "models/MediaAxis.h"
#include "models/MediaModels.h"

#include <QList>
#include <QString>

#include <optional>

// Story times lie on the run's media axis: the layout its extraction recorded or, without one,
// the media played end to end in the order of the list. The three edit-list writers turn such a
// time into a file and a time inside it through these helpers.
namespace JoinedTimeline {

struct OffsetEntry {
    QString filename;
    double seqStart = 0; // where the file begins on the joined axis
    double seqEnd = 0;   // seqStart + duration
    qsizetype mediaIndex = 0; // position of the record in the media list

    friend bool operator==(const OffsetEntry&, const OffsetEntry&) = default;
};

using OffsetMap = QList<OffsetEntry>;

struct SourceHit {
    qsizetype entry = 0; // position in the offset map
    QString filename;
    double offset = 0; // seconds from the file's first sample
};

// A frame rate the writers can divide by: finite and at least 0.01, else 24.
[[nodiscard]] double usableFps(double fps);

// The files where `layout` puts them, in its order; without a layout, or with one of other files
// than the list's, laid end to end in list order at their durations (a negative or non-finite
// duration counts as 0). A start timecode never moves a file.
[[nodiscard]] OffsetMap buildOffsetMap(const QList<MediaFileInfo>& mediaFiles,
                                       const std::optional<MediaAxis>& layout = std::nullopt);

// The entry whose span holds `sequentialTime`; a time at or past the end belongs to the last
// file. A time before the first file (or an empty map) gives nothing.
[[nodiscard]] std::optional<SourceHit> resolveSourceTime(double sequentialTime, const OffsetMap& offsetMap);

// The name without its extension: the last dot of the last path component and what follows
// are removed ("take.02.wav" -> "take.02"; a leading dot does not start an extension).
[[nodiscard]] QString deletingPathExtension(const QString& name);
// The extension after that dot, or "".
[[nodiscard]] QString pathExtension(const QString& name);

// Case-sensitive comparison that treats canonically equivalent texts as equal.
[[nodiscard]] bool sameText(const QString& a, const QString& b);

enum class ClipMatch {
    NameOnly,    // same file name, or same name without extension
    NameOrPath,  // additionally: the record's path contains the clip name
};

[[nodiscard]] bool clipMatches(const MediaFileInfo& file, const QString& sourceClip, ClipMatch rule);

} // namespace JoinedTimeline
