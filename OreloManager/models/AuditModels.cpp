/*
 * Converts an audit report and its parts to and from JSON. AuditReport is the entry point: decode
 * parses bytes and hands each list to the element type's fromJson, while encode builds the object
 * tree through the matching toJson and writes it compactly. Each key appears once for reading and
 * once for writing, and both spellings must stay equal for a report to survive a round trip.
 */
#include "AuditModels.h"

#include "platform/Numbers.h"

#include <QJsonArray>

namespace {

// Builds the ids below from two times, so items of one list with the same pair of times share an
// id.
QString joinTimes(double first, double second)
{
    return Numbers::shortest(first) + QLatin1Char('-') + Numbers::shortest(second);
}

} // namespace

// Derived on each call and not written to JSON, so editing a time also changes the id.
QString UsedSegment::id() const
{
    return joinTimes(startTime, endTime);
}

UsedSegment UsedSegment::fromJson(const JsonReader& json)
{
    UsedSegment s;
    s.startTime = json.number(QStringLiteral("startTime"));
    s.endTime = json.number(QStringLiteral("endTime"));
    s.text = json.string(QStringLiteral("text"));
    return s;
}

QJsonObject UsedSegment::toJson() const
{
    return {{QStringLiteral("startTime"), startTime}, {QStringLiteral("endTime"), endTime},
            {QStringLiteral("text"), text}};
}

QString GoldMoment::id() const
{
    return joinTimes(startTime, endTime);
}

GoldMoment GoldMoment::fromJson(const JsonReader& json)
{
    GoldMoment g;
    g.startTime = json.number(QStringLiteral("startTime"));
    g.endTime = json.number(QStringLiteral("endTime"));
    g.text = json.string(QStringLiteral("text"));
    g.reason = json.string(QStringLiteral("reason"));
    // Read as an integer, unlike the times, which may have fractions.
    g.emotionalWeight = json.integer(QStringLiteral("emotionalWeight"));
    return g;
}

QJsonObject GoldMoment::toJson() const
{
    return {{QStringLiteral("startTime"), startTime}, {QStringLiteral("endTime"), endTime},
            {QStringLiteral("text"), text},           {QStringLiteral("reason"), reason},
            {QStringLiteral("emotionalWeight"), emotionalWeight}};
}

QString Redundancy::id() const
{
    // Uses the start of each passage and leaves the ends out: passages starting at 12.5 and 90
    // give "12.5-90", however long they run.
    return joinTimes(firstStart, secondStart);
}

Redundancy Redundancy::fromJson(const JsonReader& json)
{
    Redundancy r;
    r.firstStart = json.number(QStringLiteral("firstStart"));
    r.firstEnd = json.number(QStringLiteral("firstEnd"));
    r.secondStart = json.number(QStringLiteral("secondStart"));
    r.secondEnd = json.number(QStringLiteral("secondEnd"));
    r.topic = json.string(QStringLiteral("topic"));
    return r;
}

QJsonObject Redundancy::toJson() const
{
    return {{QStringLiteral("firstStart"), firstStart},   {QStringLiteral("firstEnd"), firstEnd},
            {QStringLiteral("secondStart"), secondStart}, {QStringLiteral("secondEnd"), secondEnd},
            {QStringLiteral("topic"), topic}};
}

QString AlternateTake::id() const
{
    // The alternate comes first, the reverse of the field order: an alternate at 40 for an
    // existing take at 12 gives "40-12". Two alternates for the same take thus differ in their
    // ids.
    return joinTimes(alternateStart, existingStart);
}

AlternateTake AlternateTake::fromJson(const JsonReader& json)
{
    AlternateTake a;
    a.existingStart = json.number(QStringLiteral("existingStart"));
    a.existingEnd = json.number(QStringLiteral("existingEnd"));
    a.alternateStart = json.number(QStringLiteral("alternateStart"));
    a.alternateEnd = json.number(QStringLiteral("alternateEnd"));
    a.alternateText = json.string(QStringLiteral("alternateText"));
    a.reason = json.string(QStringLiteral("reason"));
    return a;
}

QJsonObject AlternateTake::toJson() const
{
    return {{QStringLiteral("existingStart"), existingStart},
            {QStringLiteral("existingEnd"), existingEnd},
            {QStringLiteral("alternateStart"), alternateStart},
            {QStringLiteral("alternateEnd"), alternateEnd},
            {QStringLiteral("alternateText"), alternateText},
            {QStringLiteral("reason"), reason}};
}

AuditReport AuditReport::fromJson(const JsonReader& json)
{
    AuditReport r;
    r.coveragePercent = json.number(QStringLiteral("coveragePercent"));
    // Every element goes through its own fromJson, so a new field of a part is added in that part
    // and needs no change here.
    r.usedSegments = json.list<UsedSegment>(QStringLiteral("usedSegments"), &UsedSegment::fromJson);
    r.buriedGold = json.list<GoldMoment>(QStringLiteral("buriedGold"), &GoldMoment::fromJson);
    r.redundancies = json.list<Redundancy>(QStringLiteral("redundancies"), &Redundancy::fromJson);
    r.alternates = json.list<AlternateTake>(QStringLiteral("alternates"), &AlternateTake::fromJson);
    r.themeGaps = json.stringList(QStringLiteral("themeGaps"));
    r.confidenceScore = json.number(QStringLiteral("confidenceScore"));
    r.summary = json.string(QStringLiteral("summary"));
    return r;
}

QJsonObject AuditReport::toJson() const
{
    // Json::array takes the lists of parts, while themeGaps holds plain strings and uses Qt's own
    // conversion.
    return {{QStringLiteral("coveragePercent"), coveragePercent},
            {QStringLiteral("usedSegments"), Json::array(usedSegments)},
            {QStringLiteral("buriedGold"), Json::array(buriedGold)},
            {QStringLiteral("redundancies"), Json::array(redundancies)},
            {QStringLiteral("alternates"), Json::array(alternates)},
            {QStringLiteral("themeGaps"), QJsonArray::fromStringList(themeGaps)},
            {QStringLiteral("confidenceScore"), confidenceScore},
            {QStringLiteral("summary"), summary}};
}

AuditReport AuditReport::decode(const QByteArray& bytes)
{
    // Nothing is caught here, so an exception from reading the bytes or a field reaches the
    // caller, and no half-filled report is returned.
    return fromJson(JsonReader::fromBytes(bytes));
}

QByteArray AuditReport::encode() const
{
    return Json::compact(toJson());
}
