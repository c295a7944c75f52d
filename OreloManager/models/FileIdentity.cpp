#include "FileIdentity.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

FileIdentity FileIdentity::of(const QString& path, const std::optional<ProbeResult>& probe)
{
    FileIdentity identity;
    identity.path = path;
    const QFileInfo info(path);
    if (info.exists()) {
        identity.size = info.size();
        identity.modified = info.lastModified().toMSecsSinceEpoch();
    }
    if (probe) {
        identity.duration = std::isfinite(probe->duration) ? probe->duration : 0;
        identity.start = probe->startText();
        identity.hasAudio = probe->hasAudio;
        identity.hasVideo = probe->hasVideo;
        identity.soundStart = probe->soundStart;
    }
    return identity;
}

bool FileIdentity::matches(const FileIdentity& now) const
{
    if (now.size < 0 || size != now.size || modified != now.modified)
        return false;
    if (duration > 0 && now.duration > 0 && std::abs(duration - now.duration) > 0.001)
        return false;
    // Sound that now begins elsewhere on the file's clock is another recording's.
    if (soundStart && now.soundStart && std::abs(*soundStart - *now.soundStart) > 0.001)
        return false;
    return true;
}

FileIdentity FileIdentity::fromJson(const JsonReader& json)
{
    FileIdentity identity;
    identity.path = json.string(QStringLiteral("path"));
    identity.size = json.integer(QStringLiteral("size"));
    identity.modified = json.integer(QStringLiteral("modified"));
    identity.duration = json.number(QStringLiteral("duration"));
    identity.start = json.optString(QStringLiteral("start"));
    identity.hasAudio = json.boolean(QStringLiteral("hasAudio"));
    identity.hasVideo = json.boolean(QStringLiteral("hasVideo"));
    identity.soundStart = json.optNumber(QStringLiteral("soundStart"));
    return identity;
}

QJsonObject FileIdentity::toJson() const
{
    QJsonObject o{{QStringLiteral("path"), path},
                  {QStringLiteral("size"), qint64(size)},
                  {QStringLiteral("modified"), qint64(modified)},
                  {QStringLiteral("duration"), duration},
                  {QStringLiteral("hasAudio"), hasAudio},
                  {QStringLiteral("hasVideo"), hasVideo}};
    Json::putOptional(o, QStringLiteral("start"), start);
    Json::putOptional(o, QStringLiteral("soundStart"), soundStart);
    return o;
}

std::optional<QString> changedSince(const QList<FileIdentity>& identities, const QString& path,
                                    const std::optional<ProbeResult>& probe)
{
    for (const FileIdentity& kept : identities) {
        if (kept.path != path)
            continue;
        if (kept.size < 0)
            return std::nullopt; // nothing was known of it to compare with
        if (!QFileInfo::exists(path))
            return std::nullopt; // a missing file is said as missing
        if (kept.matches(FileIdentity::of(path, probe)))
            return std::nullopt;
        return QStringLiteral("has changed since this mine was made");
    }
    return std::nullopt;
}
