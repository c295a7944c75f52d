/*
 * Reads and writes the story of a run, and measures or prunes it. decode parses a document and
 * fromJson hands each part to the record that owns it; encode goes the opposite way through
 * toJson. hasPossibleTimes is the shared test behind the kept duration, the kept subtitle count
 * and the pruning, so all three agree on which segments count. Acts point at segments by list
 * position, not by their index field, so code that removes or reorders segments must renumber the
 * acts too.
 */
#include "MiningModels.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

StorySegment StorySegment::fromJson(const JsonReader& json)
{
    StorySegment s;
    s.index = json.integer(QStringLiteral("index"));
    s.startTime = json.number(QStringLiteral("startTime"));
    s.endTime = json.number(QStringLiteral("endTime"));
    s.sourceClip = json.string(QStringLiteral("sourceClip"));
    s.transcript = json.string(QStringLiteral("transcript"));
    s.translation = json.string(QStringLiteral("translation"));
    s.chapter = json.optString(QStringLiteral("chapter"));
    // Added keys: answers and files written before them read as not anchored.
    s.sourcePath = json.optString(QStringLiteral("sourcePath")).value_or(QString());
    s.sourceIn = json.optNumber(QStringLiteral("sourceIn"));
    s.sourceOut = json.optNumber(QStringLiteral("sourceOut"));
    return s;
}

QJsonObject StorySegment::toJson() const
{
    QJsonObject o{
        {QStringLiteral("index"), index},
        {QStringLiteral("startTime"), startTime},
        {QStringLiteral("endTime"), endTime},
        {QStringLiteral("sourceClip"), sourceClip},
        {QStringLiteral("transcript"), transcript},
        {QStringLiteral("translation"), translation},
    };
    Json::putOptional(o, QStringLiteral("chapter"), chapter);
    // The three anchor keys are written together or not at all, so a half-filled anchor is not
    // saved. The test also makes the two dereferences below valid.
    if (isAnchored()) {
        o.insert(QStringLiteral("sourcePath"), sourcePath);
        o.insert(QStringLiteral("sourceIn"), *sourceIn);
        o.insert(QStringLiteral("sourceOut"), *sourceOut);
    }
    return o;
}

Act Act::fromJson(const JsonReader& json)
{
    Act a;
    a.name = json.string(QStringLiteral("name"));
    a.segments = json.int64List(QStringLiteral("segments"));
    return a;
}

QJsonObject Act::toJson() const
{
    QJsonArray numbers;
    for (qint64 n : segments)
        numbers.append(n);
    return {{QStringLiteral("name"), name}, {QStringLiteral("segments"), numbers}};
}

StoryStructure StoryStructure::fromJson(const JsonReader& json)
{
    StoryStructure s;
    s.acts = json.list<Act>(QStringLiteral("acts"), &Act::fromJson);
    s.totalDuration = json.number(QStringLiteral("totalDuration"));
    return s;
}

QJsonObject StoryStructure::toJson() const
{
    return {{QStringLiteral("acts"), Json::array(acts)}, {QStringLiteral("totalDuration"), totalDuration}};
}

Subtitle Subtitle::fromJson(const JsonReader& json)
{
    Subtitle s;
    s.startTime = json.number(QStringLiteral("startTime"));
    s.endTime = json.number(QStringLiteral("endTime"));
    s.text = json.string(QStringLiteral("text"));
    return s;
}

QJsonObject Subtitle::toJson() const
{
    return {{QStringLiteral("startTime"), startTime}, {QStringLiteral("endTime"), endTime},
            {QStringLiteral("text"), text}};
}

bool MiningResults::hasPossibleTimes(const StorySegment& segment)
{
    // The finite checks are needed beside the comparison, since an infinite end would pass it. A
    // segment of zero length is possible.
    return std::isfinite(segment.startTime) && std::isfinite(segment.endTime) && segment.endTime >= segment.startTime;
}

// An anchored segment from 10 to 20 whose file part runs from 95 to 100 adds 5, not 10. The clamp
// turns a reversed file part into 0 and never lets one exceed the segment's own length; its upper
// bound cannot be negative because hasPossibleTimes has already passed. A file part whose length
// is not finite falls back to the segment's times.
double MiningResults::keptDuration() const
{
    double total = 0;
    for (const StorySegment& segment : segments) {
        if (!hasPossibleTimes(segment))
            continue;
        // A moment that ran past its file's end is as long as what its file holds of it.
        if (segment.isAnchored() && std::isfinite(*segment.sourceOut - *segment.sourceIn))
            total += std::clamp(*segment.sourceOut - *segment.sourceIn, 0.0, segment.endTime - segment.startTime);
        else
            total += segment.endTime - segment.startTime;
    }
    return total;
}

qsizetype MiningResults::keptSubtitleCount() const
{
    qsizetype count = 0;
    for (const Subtitle& subtitle : subtitles) {
        // The start is included and the end is not, so a subtitle starting exactly where a segment
        // ends is outside it. One that starts inside two overlapping segments is still counted
        // once.
        const bool inside = std::any_of(segments.cbegin(), segments.cend(), [&subtitle](const StorySegment& segment) {
            return hasPossibleTimes(segment) && subtitle.startTime >= segment.startTime
                   && subtitle.startTime < segment.endTime;
        });
        if (inside)
            ++count;
    }
    return count;
}

MiningResults MiningResults::withoutImpossibleSegments() const
{
    // Maps each old position to its new one, with -1 for a dropped segment. If the middle one of
    // three is dropped this holds 0, -1, 1, and an act listing 0, 1, 2 becomes 0, 1.
    QList<qint64> newPosition(segments.size(), -1);
    // Starting from a copy carries the subtitles, totalDuration and estimatedDuration over
    // unchanged; they are not worked out again for the shorter story.
    MiningResults out = *this;
    out.segments.clear();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!hasPossibleTimes(segments.at(i)))
            continue;
        newPosition[i] = out.segments.size();
        out.segments.append(segments.at(i));
    }
    // Nothing was dropped, so every position still holds and the acts need no renumbering.
    if (out.segments.size() == segments.size())
        return *this;
    // An act that loses all its segments stays in the story with an empty list.
    for (Act& act : out.structure.acts) {
        QList<qint64> numbers;
        for (const qint64 n : std::as_const(act.segments)) {
            if (n < 0 || n >= newPosition.size())
                numbers.append(n); // pointed nowhere before, points nowhere now
            else if (newPosition.at(n) >= 0)
                numbers.append(newPosition.at(n));
        }
        act.segments = numbers;
    }
    return out;
}

MiningResults MiningResults::fromJson(const JsonReader& json)
{
    MiningResults r;
    r.segments = json.list<StorySegment>(QStringLiteral("segments"), &StorySegment::fromJson);
    r.structure = StoryStructure::fromJson(json.child(QStringLiteral("structure")));
    r.subtitles = json.list<Subtitle>(QStringLiteral("subtitles"), &Subtitle::fromJson);
    r.estimatedDuration = json.number(QStringLiteral("estimatedDuration"));
    return r;
}

QJsonObject MiningResults::toJson() const
{
    return {{QStringLiteral("segments"), Json::array(segments)},
            {QStringLiteral("structure"), structure.toJson()},
            {QStringLiteral("subtitles"), Json::array(subtitles)},
            {QStringLiteral("estimatedDuration"), estimatedDuration}};
}

MiningResults MiningResults::decode(const QByteArray& bytes)
{
    return fromJson(JsonReader::fromBytes(bytes));
}

QByteArray MiningResults::encode() const
{
    return Json::compact(toJson());
}
