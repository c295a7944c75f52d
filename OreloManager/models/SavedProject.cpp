#include "SavedProject.h"

#include "platform/Numbers.h"

#include <QJsonArray>

QString SavedProject::id() const
{
    return timeline + QLatin1Char('_') + QString::number(Numbers::toInt64(createdAt, 0));
}

SavedProject SavedProject::fromJson(const JsonReader& json)
{
    SavedProject p;
    p.timeline = json.string(QStringLiteral("timeline"));
    p.createdAt = json.number(QStringLiteral("createdAt"));
    p.language = json.string(QStringLiteral("language"));
    p.mediaPaths = json.stringList(QStringLiteral("mediaPaths"));
    p.transcript = json.list<CachedSegment>(QStringLiteral("transcript"), &CachedSegment::fromJson);
    if (const auto results = json.optChild(QStringLiteral("results")))
        p.results = MiningResults::fromJson(*results).withoutImpossibleSegments();
    p.presetId = json.optString(QStringLiteral("presetId"));
    p.targetMinutes = json.number(QStringLiteral("targetMinutes"));
    p.sentClips = json.optInteger(QStringLiteral("sentClips"));
    p.directorNotes = json.optString(QStringLiteral("directorNotes"));
    p.layout = MediaAxis::fromJson(json.object().value(QStringLiteral("layout")));
    if (json.object().contains(QStringLiteral("files")))
        p.files = json.list<FileIdentity>(QStringLiteral("files"), &FileIdentity::fromJson);
    return p;
}

QJsonObject SavedProject::toJson() const
{
    QJsonObject o{
        {QStringLiteral("timeline"), timeline},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("language"), language},
        {QStringLiteral("mediaPaths"), QJsonArray::fromStringList(mediaPaths)},
        {QStringLiteral("transcript"), Json::array(transcript)},
        {QStringLiteral("targetMinutes"), targetMinutes},
    };
    if (results)
        o.insert(QStringLiteral("results"), results->toJson());
    Json::putOptional(o, QStringLiteral("presetId"), presetId);
    Json::putOptional(o, QStringLiteral("sentClips"), sentClips);
    Json::putOptional(o, QStringLiteral("directorNotes"), directorNotes);
    if (layout)
        o.insert(QStringLiteral("layout"), layout->toJson());
    if (!files.isEmpty())
        o.insert(QStringLiteral("files"), Json::array(files));
    return o;
}

SavedProject SavedProject::decode(const QByteArray& bytes)
{
    return fromJson(JsonReader::fromBytes(bytes));
}

QByteArray SavedProject::encode() const
{
    return Json::compact(toJson());
}
