/*
 * Looks a probe up under the full path first, then under the bare file name, and takes a name
 * entry only when it can't be another file's. `soundStart` goes through `find`, so both accept
 * exactly the same entries.
 */
#include "ProbeLookup.h"

#include <QFileInfo>

namespace ProbeLookup {

namespace {

QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Whether an entry stored under the bare file name may stand for `path`.
bool nameEntryFits(const QString& storedPath, const QString& path, const QStringList& runPaths)
{
    // A stored path settles the matter alone, however many files of the run share the name.
    if (!storedPath.isEmpty())
        return storedPath == path;
    const QString name = nameOf(path);
    qsizetype sharing = 0;
    for (const QString& other : runPaths)
        if (nameOf(other) == name)
            ++sharing;
    // `path` counts itself when the run lists it, so one match is allowed; a second "C0001.MOV"
    // makes it two and the entry is refused.
    return sharing <= 1;
}

} // namespace

std::optional<ProbeResult> find(const QMap<QString, ProbeResult>& probes, const QString& path,
                                const QStringList& runPaths)
{
    if (const auto exact = probes.constFind(path); exact != probes.cend())
        return *exact;
    const QString name = nameOf(path);
    // A path that is already a bare name was tried by the exact lookup above.
    if (name.isEmpty() || name == path)
        return std::nullopt;
    if (const auto byName = probes.constFind(name);
        byName != probes.cend() && nameEntryFits(byName->path, path, runPaths))
        return *byName;
    return std::nullopt;
}

std::optional<double> soundStart(const QMap<QString, ProbeResult>& probes, const QString& path,
                                 const QStringList& runPaths)
{
    const std::optional<ProbeResult> probe = find(probes, path, runPaths);
    return probe ? probe->soundStart : std::nullopt;
}

} // namespace ProbeLookup
