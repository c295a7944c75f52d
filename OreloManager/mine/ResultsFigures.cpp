/*
 * Works out the figures and texts of the results page from mining results, probes and subtitle
 * text, with no state kept between calls. Source length flows from sourceSeconds into timeSaved,
 * and act length from actDuration into actBarWidth. The subtitle count is split so that
 * subtitleCards only reads the file and subtitleCardsIn does the parsing on plain text.
 */
#include "ResultsFigures.h"

#include "pipeline/MediaIngest.h"
#include "platform/Numbers.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ResultsFigures {

QString fmtDur(double seconds)
{
    return MediaIngest::formatDuration(seconds);
}

QString countLine(const MiningResults& results)
{
    return QString::number(results.segments.size()) + QStringLiteral(" story moments  ")
           + fmtDur(results.keptDuration());
}

double sourceSeconds(const QMap<QString, ProbeResult>& probeResults)
{
    double total = 0;
    for (const ProbeResult& probe : probeResults)
        total += probe.duration;
    return total;
}

TimeSaved timeSaved(double sourceSeconds)
{
    const double sourceHours = sourceSeconds / 3600;
    const double savedHours = sourceHours * 8;
    TimeSaved out;
    // A NaN length fails this comparison as well, so the card stays hidden and both texts stay
    // empty.
    out.shows = sourceHours > 0.01;
    if (!out.shows)
        return out;
    // 168 s of source is 0.0467 h, times 8 is 0.373 h, which is under an hour and reads "~22
    // minutes"; 3 h of source reads "~24 hours".
    if (savedHours < 1)
        out.headline = QStringLiteral("~") + QString::number(Numbers::roundToInt64(savedHours * 60))
                       + QStringLiteral(" minutes");
    else
        out.headline = QStringLiteral("~") + QString::number(Numbers::roundToInt64(savedHours))
                       + QStringLiteral(" hours");
    // Precise enough that the source times 8 gives the headline: "0.0 hrs" under "~22 minutes"
    // says nothing true.
    const QString source = sourceHours < 1
                               ? Numbers::fixed(sourceSeconds / 60, 1) + QStringLiteral(" min source")
                               : Numbers::fixed(sourceHours, 2) + QStringLiteral(" hrs source");
    out.sourceLine = source + QStringLiteral(" \u00d7 8 hrs/hr industry avg");
    return out;
}

qsizetype subtitleCardsIn(const QString& srtText)
{
    // Cues are blocks between blank lines: a number, a timing line with "-->", then text lines.
    qsizetype cards = 0;
    // CRLF must go first: a leftover "\r" would make a separator line non-empty, and the loop
    // would take it for a spacer and never close the cue.
    const QStringList lines = QString(srtText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    bool inCue = false;
    bool hasText = false;
    for (const QString& line : lines) {
        // Whitespace alone neither ends the cue nor counts as text, so a cue holding just " " adds
        // no card.
        if (line.trimmed().isEmpty() && !line.isEmpty() && inCue) {
            continue; // the one space of a blank spacer
        }
        if (line.isEmpty()) {
            if (inCue && hasText)
                ++cards;
            inCue = false;
            hasText = false;
            continue;
        }
        if (!inCue) {
            // Lines before the timing line, such as the cue number, are skipped. Once inside a
            // cue, a line with "-->" counts as text.
            if (line.contains(QStringLiteral("-->")))
                inCue = true;
            continue;
        }
        hasText = true;
    }
    // The last cue may end with the text, with no empty line after it to close it.
    if (inCue && hasText)
        ++cards;
    return cards;
}

qsizetype subtitleCards(const QString& srtPath)
{
    QFile file(srtPath);
    if (srtPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    return subtitleCardsIn(QString::fromUtf8(file.readAll()));
}

double actDuration(const Act& act, const QList<StorySegment>& segments)
{
    double total = 0;
    for (const qint64 p : act.segments) {
        if (p >= 0 && p < segments.size())
            total += segments.at(p).endTime - segments.at(p).startTime;
    }
    return total;
}

double actBarWidth(double actDuration, double storyDuration, double rowWidth)
{
    // An act of 30 s in a story of 120 s takes 100 of a 400-point row; one of 5 s would get 16.7
    // and is raised to 30.
    const double width = rowWidth * (actDuration / std::max(storyDuration, 1.0));
    // NaN falls back to the minimum; a huge share is cut by the section's clip anyway, so it
    // stops well past any window instead of reaching the layout as infinity.
    if (!(width >= 30))
        return 30;
    return std::min(width, 100000.0);
}

int tickCount(qsizetype segmentCount)
{
    // Shares its limit of 30 with tickOverflowText: 34 segments give 30 ticks and "+4". The two
    // must change together.
    return int(std::clamp<qsizetype>(segmentCount, 0, 30));
}

QString tickOverflowText(qsizetype segmentCount)
{
    if (segmentCount <= 30)
        return {};
    return QStringLiteral("+") + QString::number(segmentCount - 30);
}

QPointF ringDisplacement(int index, bool shown)
{
    if (!shown)
        return {0, 0};
    const double theta = 30.0 * index * std::numbers::pi / 180.0;
    return {55 * std::cos(theta), 55 * std::sin(theta)};
}

} // namespace ResultsFigures
