#pragma once

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"
#include "models/MediaModels.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The story's files as every edit list and both Resolve builds cut them: one record per path, from
// that file's own probe. A file that is gone, could not be read, or is no longer the file the mine
// was made from carries why in `unavailable`, and nothing is cut from it; no made-up length or rate
// ever stands in for what is not known.
namespace MediaRecords {

// Who cuts from the records: an edit list needs the file on disk; a build cuts Resolve's own clip of
// it, which stays in the pool (offline) when the file has gone, at the place its probe gives.
enum class For { editList, build };

[[nodiscard]] QList<MediaFileInfo> of(const QStringList& paths, const QMap<QString, ProbeResult>& probes,
                                      const QList<FileIdentity>& identities = {}, For use = For::editList);

// The records with each sound-only file as long as `layout` decoded it: its probe may only estimate
// the length (a variable-rate MP3 without a length header reads short); the decode is what the file
// holds. A file with picture keeps its container's length.
[[nodiscard]] QList<MediaFileInfo> withDecodedLengths(QList<MediaFileInfo> files, const std::optional<MediaAxis>& layout);

// The run's rate: that of the first of `paths` whose probe knows one (a file that has gone keeps
// the one its identity saved, so the lists keep the mine's rate); 24 when none does.
[[nodiscard]] double runRate(const QStringList& paths, const QMap<QString, ProbeResult>& probes,
                             const QList<FileIdentity>& identities = {});

// `paths` followed by those of `more` that it does not hold yet.
[[nodiscard]] QStringList joined(QStringList paths, const QStringList& more);

} // namespace MediaRecords
