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
    if (!storedPath.isEmpty())
        return storedPath == path;
    const QString name = nameOf(path);
    qsizetype sharing = 0;
    for (const QString& other : runPaths)
        if (nameOf(other) == name)
            ++sharing;
    return sharing <= 1;
}

} // namespace

std::optional<ProbeResult> find(const QMap<QString, ProbeResult>& probes, const QString& path,
                                const QStringList& runPaths)
{
    if (const auto exact = probes.constFind(path); exact != probes.cend())
        return *exact;
    const QString name = nameOf(path);
    if (name.isEmpty() || name == path)
        return std::nullopt;
    if (const auto byName = probes.constFind(name);
        byName != probes.cend() && nameEntryFits(byName->path, path, runPaths))
        return *byName;
    return std::nullopt;
}

QJsonObject findEntry(const QJsonObject& probes, const QString& path, const QStringList& runPaths)
{
    if (const QJsonValue exact = probes.value(path); exact.isObject())
        return exact.toObject();
    const QString name = nameOf(path);
    if (name.isEmpty() || name == path)
        return {};
    const QJsonObject byName = probes.value(name).toObject();
    if (!byName.isEmpty() && nameEntryFits(byName.value(QStringLiteral("path")).toString(), path, runPaths))
        return byName;
    return {};
}

} // namespace ProbeLookup
