/*
 * Turns the language model's answer into a story whose segments can be cut. The strict decoder is
 * tried first; its result loses segments with impossible times, then has long ones trimmed and
 * short or quiet ones rejected, and is renumbered from 0. If the strict decoder throws, a lenient
 * parse picks out the fields it can use and fills in defaults, and that story is returned without
 * the trim or the audit. Acts refer to segments by number, so they are remapped when segments are
 * dropped. Messages are gathered in a list for the caller to log.
 */
#include "StoryAnswer.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace StoryAnswer {

namespace {

// In seconds. A longer segment keeps its start and loses its tail: 12.0–50.0 becomes 12.0–42.0.
// One of exactly 30.0 is left alone.
constexpr double longestSegment = 30.0;
// In seconds. A shorter segment is rejected; one of exactly 5.0 goes on to the level test.
constexpr double shortestSegment = 5.0;
// The answer's times are the prompt's, to a tenth of a second: up to half of that at each end may
// lie outside the lines the moment holds, and the silence there is not the moment's.
constexpr double roundingSlack = 0.05;

// Levels are told apart to a tenth of a dB, as the log shows them.
bool quieterThan(double level, double threshold)
{
    // Against a threshold of -40.0, a level of -40.04 rounds to the same tenth and is not quieter,
    // while -40.06 rounds to -40.1 and is.
    return std::round(level * 10.0) < std::round(threshold * 10.0);
}

// A missing key and a value of another type both give nullopt; a number written as a string is not
// converted.
std::optional<double> number(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> wholeNumber(const QJsonObject& o, const QString& key)
{
    const auto v = number(o, key);
    if (!v || !Numbers::isWholeInt64(*v))
        return std::nullopt;
    return Numbers::toInt64(*v);
}

std::optional<QString> text(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// A list whose elements are all objects; nullopt when any one is not.
std::optional<QList<QJsonObject>> objectList(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

// All or nothing: one element that is not a whole number makes the whole list nullopt, which
// parseLenient() turns into an act without segments.
std::optional<QList<qint64>> wholeNumberList(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QList<qint64> out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isDouble() || !Numbers::isWholeInt64(element.toDouble()))
            return std::nullopt;
        out.append(Numbers::toInt64(element.toDouble()));
    }
    return out;
}

// Acts number the answer's segments by their `index`: each number becomes the position of the kept
// segment with that index, and numbers of segments that are gone are removed.
void pointActsAtPositions(MiningResults& story)
{
    // With kept segments numbered 1, 2 and 4, the positions are 0, 1 and 2, so an act listing 2,
    // 3, 4 ends up with 1, 2. Where two segments share a number, the first one gets it.
    QHash<qint64, qint64> position;
    for (qsizetype i = 0; i < story.segments.size(); ++i) {
        if (!position.contains(story.segments.at(i).index))
            position.insert(story.segments.at(i).index, i);
    }
    for (Act& act : story.structure.acts) {
        QList<qint64> numbers;
        for (const qint64 n : std::as_const(act.segments)) {
            const auto it = position.constFind(n);
            if (it != position.constEnd())
                numbers.append(it.value());
        }
        act.segments = numbers;
    }
}

LogLine droppedLine(qsizetype dropped)
{
    return {QStringLiteral("  ⚠ Dropped ") + QString::number(dropped)
                + (dropped == 1 ? QStringLiteral(" segment") : QStringLiteral(" segments"))
                + QStringLiteral(" with impossible times"),
            LogKind::accent};
}

// Declared ahead because read() calls it before its definition. It adds to *dropped without
// resetting it, so the caller passes a valid pointer to a zero.
std::optional<MiningResults> parseLenient(const QString& answer, qsizetype* dropped);

} // namespace

// Trimming comes first, so that the audit measures the length that will be cut, not the tail that
// goes. Rejected segments leave gaps in the numbering, which the last step closes.
MiningResults trimAndAudit(const MiningResults& decoded, const LevelOf& levelOf, double quietThreshold,
                           QList<LogLine>& log, const NotMeasured& notMeasured)
{
    QList<StorySegment> trimmed;
    trimmed.reserve(decoded.segments.size());
    for (StorySegment segment : decoded.segments) {
        const double d = segment.endTime - segment.startTime;
        if (d > longestSegment) {
            log.append({QStringLiteral("  ⚠ Trimming segment ") + QString::number(segment.index)
                            + QStringLiteral(" from ") + Numbers::fixed(d, 1) + QStringLiteral("s to ")
                            + Numbers::fixed(longestSegment, 0) + QStringLiteral("s"),
                        LogKind::accent});
            segment.endTime = segment.startTime + longestSegment;
        }
        trimmed.append(segment);
    }

    QList<StorySegment> kept;
    int rejected = 0;
    for (const StorySegment& segment : std::as_const(trimmed)) {
        // Gets no log line of its own; it shows only in the rejected count of the summary.
        if (segment.endTime - segment.startTime < shortestSegment) {
            ++rejected;
            continue;
        }
        // Asked before the level, since a level from sound that could not be measured would say
        // nothing about the moment. An empty notMeasured function means that every segment is
        // measured.
        if (const std::optional<QString> why = notMeasured ? notMeasured(segment.startTime, segment.endTime) : std::nullopt) {
            log.append({QStringLiteral("  ⚠ Seg ") + QString::number(segment.index) + QStringLiteral(" kept unmeasured: ") + *why,
                        LogKind::accent});
            kept.append(segment);
            continue;
        }
        const std::optional<double> measured = levelOf(segment.startTime, segment.endTime);
        // Where no file is there is no sound: that, not its level, is why it goes.
        if (!measured) {
            log.append({QStringLiteral("  ✗ Reject seg ") + QString::number(segment.index)
                            + QStringLiteral(": no file holds it (") + Numbers::fixed(segment.startTime, 1)
                            + QStringLiteral("–") + Numbers::fixed(segment.endTime, 1) + QStringLiteral(" s)"),
                        LogKind::accent});
            ++rejected;
            continue;
        }
        double level = *measured;
        // A second chance without the rounding slack. At a threshold of -40.0, a segment at
        // 10.0–20.0 measuring -40.3 is kept if 10.05–19.95 measures -39.9. Taking the maximum
        // means this can only raise the level, and as segments here last at least 5 s, the
        // narrower span cannot turn inside out.
        if (quieterThan(level, quietThreshold))
            level = std::max(level, levelOf(segment.startTime + roundingSlack, segment.endTime - roundingSlack)
                                        .value_or(level));
        if (!quieterThan(level, quietThreshold)) {
            kept.append(segment);
            continue;
        }
        log.append({QStringLiteral("  ✗ Reject seg ") + QString::number(segment.index) + QStringLiteral(": RMS ")
                        + Numbers::fixed(level, 1) + QStringLiteral("dB < ") + Numbers::fixed(quietThreshold, 1)
                        + QStringLiteral("dB"),
                    LogKind::accent});
        ++rejected;
    }
    if (rejected > 0) {
        log.append({QStringLiteral("  Energy audit: ") + QString::number(kept.size()) + QStringLiteral(" passed, ")
                        + QString::number(rejected) + QStringLiteral(" rejected"),
                    LogKind::dim});
    }

    // Renumber from 0 and let the acts follow: an act's numbers are the answer's segment
    // numbers, so each becomes the kept segment's new number and numbers of dropped segments go.
    MiningResults out = decoded;
    out.segments = kept;
    // Must run before the loop below, as it looks segments up by the index that the loop
    // overwrites.
    pointActsAtPositions(out);
    for (qsizetype i = 0; i < out.segments.size(); ++i)
        out.segments[i].index = i;
    return out;
}

Outcome read(const QString& cleanedText, const LevelOf& levelOf, double quietThreshold, const NotMeasured& notMeasured)
{
    Outcome outcome;
    std::optional<MiningResults> decoded;
    QString error;
    try {
        decoded = MiningResults::decode(cleanedText.toUtf8());
    } catch (const JsonError& e) {
        error = e.message();
    }
    if (!decoded) {
        outcome.log.append({QStringLiteral("  JSON decode error: ") + error, LogKind::accent});
        outcome.log.append({QStringLiteral("  Response preview: ") + Text::prefixGraphemes(cleanedText, 300)
                                + QStringLiteral("..."),
                            LogKind::dim});
        // Counted even when the lenient parse fails, so the log can tell that segments were there
        // but had impossible times.
        qsizetype dropped = 0;
        outcome.results = parseLenient(cleanedText, &dropped);
        if (dropped > 0)
            outcome.log.append(droppedLine(dropped));
        if (outcome.results)
            outcome.log.append({QStringLiteral("  ✓ Recovered via manual parse"), LogKind::green});
        return outcome;
    }
    // Segments that cannot be cut never reach the trim; the acts follow there by segment number.
    const qsizetype before = decoded->segments.size();
    decoded->segments.removeIf([](const StorySegment& s) { return !MiningResults::hasPossibleTimes(s); });
    if (decoded->segments.size() < before)
        outcome.log.append(droppedLine(before - decoded->segments.size()));
    outcome.results = trimAndAudit(*decoded, levelOf, quietThreshold, outcome.log, notMeasured);
    return outcome;
}

// The lenient parse on its own, for callers that do not need the number of dropped segments.
std::optional<MiningResults> tryManualParse(const QString& answer)
{
    qsizetype dropped = 0;
    return parseLenient(answer, &dropped);
}

namespace {

// Needs a JSON object with a "segments" list made up of objects, at least one of them usable;
// otherwise the result is nullopt. Other fields may be missing or of the wrong type and get a
// default or are left out.
std::optional<MiningResults> parseLenient(const QString& answer, qsizetype* dropped)
{
    const auto doc = Json::parseObject(answer.toUtf8());
    if (!doc)
        return std::nullopt;
    const QJsonObject& top = *doc;
    const auto segmentObjects = objectList(top.value(QStringLiteral("segments")));
    if (!segmentObjects)
        return std::nullopt;

    MiningResults out;
    double total = 0;
    for (qsizetype p = 0; p < segmentObjects->size(); ++p) {
        const QJsonObject& o = segmentObjects->at(p);
        const auto start = number(o, QStringLiteral("startTime"));
        const auto end = number(o, QStringLiteral("endTime"));
        // Skipped without adding to *dropped, which counts only segments that have both times but
        // impossible ones.
        if (!start || !end)
            continue;
        StorySegment s;
        // The fallback is the place in the answer's list, skipped entries included: a third object
        // without an index gets 2 even if the first was passed over.
        s.index = wholeNumber(o, QStringLiteral("index")).value_or(p);
        s.startTime = *start;
        s.endTime = *end;
        s.sourceClip = text(o, QStringLiteral("sourceClip")).value_or(QStringLiteral("source"));
        s.transcript = text(o, QStringLiteral("transcript")).value_or(QString());
        s.translation = text(o, QStringLiteral("translation")).value_or(QString());
        s.chapter = text(o, QStringLiteral("chapter"));
        if (!MiningResults::hasPossibleTimes(s)) {
            ++*dropped;
            continue;
        }
        out.segments.append(s);
        total += *end - *start;
    }
    if (out.segments.isEmpty())
        return std::nullopt;

    const QJsonValue structure = top.value(QStringLiteral("structure"));
    if (structure.isObject()) {
        // One act that is not an object leaves the story with no acts at all, but does not fail
        // the parse.
        if (const auto acts = objectList(structure.toObject().value(QStringLiteral("acts")))) {
            for (const QJsonObject& a : *acts) {
                Act act;
                act.name = text(a, QStringLiteral("name")).value_or(QStringLiteral("Untitled"));
                act.segments = wholeNumberList(a.value(QStringLiteral("segments"))).value_or(QList<qint64>());
                out.structure.acts.append(act);
            }
        }
    }
    // Summed from the segments taken over, not read from the answer: 10–25 and 40–60 give 35.0.
    // The same sum stands in for estimatedDuration below when the answer has no number there.
    out.structure.totalDuration = total;

    if (const auto cards = objectList(top.value(QStringLiteral("subtitles")))) {
        for (const QJsonObject& c : *cards) {
            const auto start = number(c, QStringLiteral("startTime"));
            const auto end = number(c, QStringLiteral("endTime"));
            const auto cardText = text(c, QStringLiteral("text"));
            // A card lacking a time or its text is left out alone, and the other cards stay.
            if (start && end && cardText)
                out.subtitles.append(Subtitle{*start, *end, *cardText});
        }
    }
    out.estimatedDuration = number(top, QStringLiteral("estimatedDuration")).value_or(total);
    if (*dropped > 0)
        pointActsAtPositions(out);
    return out;
}

} // namespace

} // namespace StoryAnswer
