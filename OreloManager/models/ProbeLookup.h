#pragma once

#include "MediaModels.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Finding a file's probe. Probes are kept under each file's full path: two cards' "C0001.MOV"
// are two files, each with its own length, rate and start. Caches and saved mines written before
// that keyed them by file name; such an entry still answers for a file of that name, as long as
// it names no other path and no other file of the run shares the name.
namespace ProbeLookup {

[[nodiscard]] std::optional<ProbeResult> find(const QMap<QString, ProbeResult>& probes, const QString& path,
                                              const QStringList& runPaths);

// Where the file's sound begins on its own clock (ProbeResult::soundStart), from the probe `find`
// finds: the one way every reader learns it. Nothing without a probe, or from a probe saved
// before it was read.
[[nodiscard]] std::optional<double> soundStart(const QMap<QString, ProbeResult>& probes, const QString& path,
                                               const QStringList& runPaths);

} // namespace ProbeLookup
