/*
 * Prepares the text that asks a model what an edit left out. The caller runs three steps in order:
 * clip source ranges are placed on the running axis, each transcript line is marked by whether one
 * of those ranges holds it, and the marked text is set between the instructions and the answer's
 * JSON shape. Ranges and transcript lines must be seconds on the same axis, or the marks mean
 * nothing. The functions keep no state and do not call one another.
 */
#include "AuditPrompt.h"

#include "platform/Numbers.h"

#include <QStringList>

namespace AuditPrompt {

// The result keeps the clips' order but may be shorter than the list, so an index into one is not
// an index into the other. Ranges are neither sorted nor merged: a passage used by two clips
// appears twice, and adding up the lengths would count it twice.
QList<UsedSegment> usedRanges(const QList<TimelineClip>& clips, const MediaAxis& axis)
{
    QList<UsedSegment> used;
    for (const TimelineClip& clip : clips) {
        const auto start = axis.toAxis(clip.sourceFile, clip.sourceStart);
        const auto end = axis.toAxis(clip.sourceFile, clip.sourceEnd);
        // Both ends must have a place on the axis; a clip with only one is dropped whole, since
        // half a range could not be compared with a line.
        if (!start || !end)
            continue;
        UsedSegment range;
        range.startTime = *start;
        range.endTime = *end;
        used.append(range);
    }
    return used;
}

// Tests each line against the ranges one at a time, so the ranges may come in any order and
// overlap. Without ranges every line is marked unused; without lines the result is empty.
QString markedTranscript(const TranscriptResult& transcript, const QList<UsedSegment>& used)
{
    QString marked;
    for (const TranscriptSegment& line : transcript.segments) {
        bool isUsed = false;
        for (const UsedSegment& range : used) {
            // Both bounds are inclusive and the line must lie whole within a single range. With a
            // range of 10 to 20, a line from 12 to 20 is used and one from 12 to 20.5 is not.
            // Ranges are not joined: a line from 14 to 16 stays unused when one clip covers 10 to
            // 15 and the next 15 to 20.
            if (range.startTime <= line.start && line.end <= range.endTime) {
                isUsed = true;
                break;
            }
        }
        // A line reads "[USED] [12.0s → 20.0s] text". The times are rounded only here, after the
        // comparison, so a line ending at 20.04 prints as 20.0s yet counts as outside a range that
        // ends at 20. The prompt in build() names both markers, so a change of wording must be
        // made in both places. The closing line break is part of what build() counts on for its
        // spacing.
        marked += (isUsed ? QStringLiteral("[USED]") : QStringLiteral("[UNUSED]")) + QStringLiteral(" [") +
                  Numbers::fixed(line.start, 1) + QStringLiteral("s → ") + Numbers::fixed(line.end, 1) +
                  QStringLiteral("s] ") + line.text + QLatin1Char('\n');
    }
    return marked;
}

// Coverage is a percentage, not a fraction: it is printed straight before a "%" sign. It is not
// worked out from the two durations here, so the caller must pass figures that agree.
QString build(qsizetype clipCount, double usedSeconds, double totalSeconds, double coverage,
              const QString& marked)
{
    // The list ends on the transcript's heading without an empty entry, because joining puts
    // breaks only between entries; the break after the heading is added when the parts are put
    // together.
    const QStringList head{
        QStringLiteral("You are an expert documentary editor reviewing an existing cut. Your task: find what "
                       "the editor MISSED."),
        QString(),
        QStringLiteral("CONTEXT:"),
        QStringLiteral("- An editor cut together ") + QString::number(clipCount) +
            QStringLiteral(" clips from this interview"),
        QStringLiteral("- They used ") + Numbers::fixed(coverage, 0) +
            QStringLiteral("% of the total footage (") + Numbers::fixed(usedSeconds, 1) +
            QStringLiteral("s out of ") + Numbers::fixed(totalSeconds, 0) + QStringLiteral("s)"),
        QStringLiteral("- Below is the FULL transcript with [USED] and [UNUSED] markers"),
        QString(),
        QStringLiteral("YOUR JOB:"),
        QStringLiteral("1. **Buried Gold** — Find 3-8 UNUSED moments that are:"),
        QStringLiteral("   - Emotionally powerful (humor, pain, insight, surprise)"),
        QStringLiteral("   - Narratively rich (vivid stories, specific details)"),
        QStringLiteral("   - Would strengthen the edit if included"),
        QStringLiteral("2. **Redundancies** — Find moments where the editor made the SAME POINT twice (used "
                       "the same topic/idea in 2+ clips)"),
        QStringLiteral("3. **Alternate Takes** — For key USED moments, find UNUSED versions that tell the "
                       "same story but with more emotion, better pacing, or clearer language"),
        QStringLiteral("4. **Theme Gaps** — What topics/themes appear in the UNUSED footage that are missing "
                       "from the edit?"),
        QStringLiteral("5. **Confidence Score** — Rate 0-100 how comprehensive this edit is (0 = major gaps, "
                       "100 = nothing important missing)"),
        QString(),
        QStringLiteral("FULL TRANSCRIPT:"),
    };
    // The first, empty entry gives the blank line before the rules. In the JSON shape the coverage
    // is the run's real figure, to be handed back as it stands, while the other numbers and texts
    // are only samples. It is written unrounded here but without decimals in the context above:
    // 12.4 appears as 12% there and as 12.4 here.
    const QStringList tail{
        QString(),
        QStringLiteral("RULES:"),
        QStringLiteral("- Each buried gold moment: include exact timestamps, the text, WHY it matters "
                       "(reason), and emotional weight (1-5)"),
        QStringLiteral("- Each redundancy: identify both used segments and what they repeat"),
        QStringLiteral("- Each alternate: compare used vs unused, explain why the alternate is better"),
        QStringLiteral(
            "- Theme gaps: list as simple strings (e.g., \"childhood memories\", \"career struggles\")"),
        QStringLiteral(
            "- Summary: 2-3 sentences about the overall edit quality and biggest missed opportunities"),
        QString(),
        QStringLiteral("Return ONLY a JSON object (no markdown, no fences):"),
        QStringLiteral("{"),
        QStringLiteral("    \"coveragePercent\": ") + Numbers::shortest(coverage) + QStringLiteral(","),
        QStringLiteral("    \"usedSegments\": [{\"startTime\": 0, \"endTime\": 10, \"text\": \"...\"}],"),
        QStringLiteral("    \"buriedGold\": ["),
        QStringLiteral("        {"),
        QStringLiteral("            \"startTime\": 125.5,"),
        QStringLiteral("            \"endTime\": 158.2,"),
        QStringLiteral("            \"text\": \"transcript excerpt\","),
        QStringLiteral("            \"reason\": \"why this matters\","),
        QStringLiteral("            \"emotionalWeight\": 4"),
        QStringLiteral("        }"),
        QStringLiteral("    ],"),
        QStringLiteral("    \"redundancies\": ["),
        QStringLiteral("        {"),
        QStringLiteral("            \"firstStart\": 50.0,"),
        QStringLiteral("            \"firstEnd\": 65.0,"),
        QStringLiteral("            \"secondStart\": 200.0,"),
        QStringLiteral("            \"secondEnd\": 215.0,"),
        QStringLiteral("            \"topic\": \"what they both say\""),
        QStringLiteral("        }"),
        QStringLiteral("    ],"),
        QStringLiteral("    \"alternates\": ["),
        QStringLiteral("        {"),
        QStringLiteral("            \"existingStart\": 100.0,"),
        QStringLiteral("            \"existingEnd\": 120.0,"),
        QStringLiteral("            \"alternateStart\": 450.0,"),
        QStringLiteral("            \"alternateEnd\": 470.0,"),
        QStringLiteral("            \"alternateText\": \"the better version\","),
        QStringLiteral("            \"reason\": \"why it's better\""),
        QStringLiteral("        }"),
        QStringLiteral("    ],"),
        QStringLiteral("    \"themeGaps\": [\"theme 1\", \"theme 2\"],"),
        QStringLiteral("    \"confidenceScore\": 75,"),
        QStringLiteral("    \"summary\": \"Overall assessment...\""),
        QStringLiteral("}"),
    };
    // The marked lines each end with "\n"; with the blank line before "RULES:" that makes two empty
    // lines after the transcript (and after its heading when the transcript is empty).
    return head.join(QLatin1Char('\n')) + QLatin1Char('\n') + marked + QLatin1Char('\n') +
           tail.join(QLatin1Char('\n'));
}

} // namespace AuditPrompt
