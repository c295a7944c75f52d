/*
 * Converts a finished run to JSON and back: `encode` wraps `toJson`, and `decode` wraps
 * `fromJson`. The two sides must agree on key names and on which keys may be missing, so a new
 * field needs a line in both, and an optional one if older files are still to load.
 */
#include "SavedProject.h"

#include "platform/Numbers.h"

#include <QJsonArray>

#include <cmath>

QString SavedProject::id() const
{
    // A run of "Day1" created at 1700000000.9 gets "Day1_1700000000", so two runs of one source
    // within the same second share an id.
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
    // Segments are filtered on reading, so whatever the filter removes is also gone from the next
    // save.
    if (const auto results = json.optChild(QStringLiteral("results")))
        p.results = MiningResults::fromJson(*results).withoutImpossibleSegments();
    p.presetId = json.optString(QStringLiteral("presetId"));
    p.targetMinutes = json.number(QStringLiteral("targetMinutes"));
    p.sentClips = json.optInteger(QStringLiteral("sentClips"));
    p.directorNotes = json.optString(QStringLiteral("directorNotes"));
    p.layout = MediaAxis::fromJson(json.object().value(QStringLiteral("layout")));
    // Asked for only when the key is there, since older files lack it; they keep the empty list.
    if (json.object().contains(QStringLiteral("files")))
        p.files = json.list<FileIdentity>(QStringLiteral("files"), &FileIdentity::fromJson);
    // Spans that are not two finite numbers in order say nothing and are not read.
    for (const QJsonValue& span : json.object().value(QStringLiteral("failedSpans")).toArray()) {
        // A span that is no array becomes an empty one, and a missing or non-numeric end becomes
        // NaN, so malformed entries fail the test below instead of throwing. [12.5, 20] is kept;
        // [20, 12.5], [5, 5] and ["a", 3] are dropped.
        const QJsonArray pair = span.toArray();
        const double start = pair.at(0).toDouble(qQNaN());
        const double end = pair.at(1).toDouble(qQNaN());
        if (pair.size() == 2 && std::isfinite(start) && std::isfinite(end) && end > start)
            p.failedSpans.append({start, end});
    }
    return p;
}

QJsonObject SavedProject::toJson() const
{
    // These keys are written even when their value is empty, because the reader requires them.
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
    // Leaving out an empty list loses nothing: a missing key reads back as an empty list.
    if (!files.isEmpty())
        o.insert(QStringLiteral("files"), Json::array(files));
    if (!failedSpans.isEmpty()) {
        QJsonArray spans;
        // Each span becomes a two-element array, the shape `fromJson` insists on.
        for (const auto& [start, end] : failedSpans)
            spans.append(QJsonArray{start, end});
        o.insert(QStringLiteral("failedSpans"), spans);
    }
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
