/*
 * Turns transcripts from JSON into records and back, and stored lines into working lines and back.
 * Reading runs from bytes through a JsonReader into fromJson, which hands each nested line to that
 * line type's own fromJson; writing runs through toJson to compact bytes. The language is held
 * once per stored transcript, so it is dropped from each line on the way in and given back to each
 * on the way out.
 */
#include "TranscriptModels.h"

#include <QJsonArray>

WhisperSegment WhisperSegment::fromJson(const JsonReader& json)
{
    WhisperSegment s;
    s.start = json.number(QStringLiteral("start"));
    s.end = json.number(QStringLiteral("end"));
    s.text = json.string(QStringLiteral("text"));
    return s;
}

WhisperResponse WhisperResponse::fromJson(const JsonReader& json)
{
    WhisperResponse r;
    r.text = json.string(QStringLiteral("text"));
    // Read as optional, unlike the text, so an answer that names no language can be told from one
    // that does.
    r.language = json.optString(QStringLiteral("language"));
    r.segments = json.list<WhisperSegment>(QStringLiteral("segments"), &WhisperSegment::fromJson);
    return r;
}

WhisperResponse WhisperResponse::decode(const QByteArray& bytes)
{
    return fromJson(JsonReader::fromBytes(bytes));
}

CachedSegment CachedSegment::fromJson(const JsonReader& json)
{
    CachedSegment s;
    s.start = json.number(QStringLiteral("start"));
    s.end = json.number(QStringLiteral("end"));
    s.text = json.string(QStringLiteral("text"));
    return s;
}

// Writes the same three keys fromJson reads; a key renamed in one must be renamed in the other, or
// stored transcripts no longer read back.
QJsonObject CachedSegment::toJson() const
{
    return {{QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("text"), text}};
}

CachedSegment CachedSegment::from(const TranscriptSegment& segment)
{
    return {segment.start, segment.end, segment.text};
}

TranscriptSegment CachedSegment::toTranscriptSegment(const QString& language) const
{
    return {start, end, text, language};
}

// One stored line per working line, in the same order; the lines' own languages are lost here, so
// the caller must keep the language beside the list.
QList<CachedSegment> CachedSegments::from(const QList<TranscriptSegment>& segments)
{
    QList<CachedSegment> out;
    out.reserve(segments.size());
    for (const TranscriptSegment& s : segments)
        out.append(CachedSegment::from(s));
    return out;
}

QList<TranscriptSegment> CachedSegments::toTranscript(const QList<CachedSegment>& segments, const QString& language)
{
    QList<TranscriptSegment> out;
    out.reserve(segments.size());
    for (const CachedSegment& s : segments)
        out.append(s.toTranscriptSegment(language));
    return out;
}

CachedTranscript CachedTranscript::fromJson(const JsonReader& json)
{
    CachedTranscript t;
    t.language = json.string(QStringLiteral("language"));
    t.segments = json.list<CachedSegment>(QStringLiteral("segments"), &CachedSegment::fromJson);
    t.mediaPaths = json.stringList(QStringLiteral("mediaPaths"));
    t.createdAt = json.number(QStringLiteral("createdAt"));
    return t;
}

QJsonObject CachedTranscript::toJson() const
{
    return {{QStringLiteral("language"), language},
            {QStringLiteral("segments"), Json::array(segments)},
            {QStringLiteral("mediaPaths"), QJsonArray::fromStringList(mediaPaths)},
            {QStringLiteral("createdAt"), createdAt}};
}

CachedTranscript CachedTranscript::decode(const QByteArray& bytes)
{
    return fromJson(JsonReader::fromBytes(bytes));
}

QByteArray CachedTranscript::encode() const
{
    return Json::compact(toJson());
}

TranscriptResult CachedTranscript::toTranscriptResult() const
{
    // Only the segments and the language are filled; failedChunks stays 0 and failedSpans and
    // unheard stay empty, as for a transcript without gaps.
    return {CachedSegments::toTranscript(segments, language), language};
}
