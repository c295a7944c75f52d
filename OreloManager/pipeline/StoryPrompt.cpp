/*
 * Writes the text that asks a language model to choose a story's segments from a recording.
 * annotatedLine() puts the times and a loudness marker before one line of speech; such lines,
 * strung together, reach build() as a single value. build() sets that transcript, the target
 * length, the style and the loudness counts inside fixed instructions and ends with a sample of
 * the JSON it wants back. The limits in the text are requests to the model, and nothing here
 * checks the answer against them.
 */
#include "StoryPrompt.h"

#include "platform/Numbers.h"

#include <QStringList>

namespace StoryPrompt {

namespace {
// Takes off spaces and tabs only, unlike QString::trimmed(), which also removes line breaks; a
// text of just a line break therefore does not count as empty in annotatedLine(). When the text is
// all blanks, the first loop runs b up to e, the second has nothing to do and the result is empty.
QString trimSpacesAndTabs(const QString& text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && blank(text.at(b)))
        ++b;
    while (e > b && blank(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}
} // namespace

// A line reads "[12.0-15.5s]", then the marker, then the words. A text of nothing but spaces and
// tabs gives an empty string, so it leaves no blank line in the transcript. The closing line break
// is part of the result: lines can be put together as they are, and build() counts on it for its
// spacing. The marker has to be one of the symbols the legend in build() explains, or the model
// cannot apply the loudness rules to the line.
QString annotatedLine(double start, double end, const QString& text, Loudness::EnergyClass energyClass)
{
    const QString trimmed = trimSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return {};
    return QStringLiteral("[") + Numbers::fixed(start, 1) + QStringLiteral("-") + Numbers::fixed(end, 1)
           + QStringLiteral("s] ") + Loudness::marker(energyClass) + QStringLiteral(" ") + trimmed
           + QStringLiteral("\n");
}

// Expects the transcript to be annotated already. Style, source language and transcript go in as
// they stand, without escaping, so a line break in one of them becomes a line break in the prompt.
// An empty transcript still gives the full instructions, with nothing under the transcript
// heading.
QString build(const Values& v)
{
    // Whole minutes and seconds, each truncated from the unrounded value (2.5 min -> 2 and 150).
    const QString targetMinutes = QString::number(Numbers::toInt64(v.targetMinutes));
    // Multiplied before truncating: 2.25 minutes give 135 s, where the truncated 2 would give 120.
    // A target under one minute reads as 0 minutes, and only the seconds then carry its length.
    const QString targetSeconds = QString::number(Numbers::toInt64(v.targetMinutes * 60));
    // Both totals are taken from the unrounded duration, so the seconds do not inherit the
    // rounding of the minutes. 5400 s reads as 90 min (5400s).
    const QString totalMinutes = Numbers::fixed(v.totalDuration / 60, 0);
    const QString totalSeconds = Numbers::fixed(v.totalDuration, 0);

    QStringList lines;
    // Each item is one line of the prompt and an empty QString() a blank one; + binds tighter than
    // <<, so pieces joined with + stay in one item. The wording steers the model, so an edit here
    // can change which segments come back. The key names in the JSON sample have to change
    // together with the code that reads the answer, and the three symbols of the legend together
    // with Loudness::marker().
    lines << QStringLiteral("You are an expert audio editor and story architect. Your job: select the best moments "
                            "from this recording to build a compelling ")
                 + targetMinutes + QStringLiteral("-minute story.")
          << QString()
          << QStringLiteral("STYLE: ") + v.styleText
          << QString()
          << QStringLiteral("## WHAT YOU'RE LOOKING AT")
          << QString()
          << QStringLiteral("This is a transcript where EVERY line has an energy indicator showing how loud the "
                            "audio is at that moment:")
          << QString()
          << QStringLiteral("🔊 = LOUD — someone is speaking directly into the microphone (on-mic, close, clear)")
          << QStringLiteral("🔉 = medium — audible but not the primary speaker (could be secondary mic, or "
                            "speaking at distance)")
          << QStringLiteral("🔇 = quiet — background audio, distant conversation, ambient (off-mic)")
          << QString()
          << QStringLiteral("Energy stats: ") + QString::number(v.counts.loud) + QStringLiteral(" loud segments, ")
                 + QString::number(v.counts.medium) + QStringLiteral(" medium, ")
                 + QString::number(v.counts.quiet) + QStringLiteral(" quiet")
          << QString()
          << QStringLiteral("## YOUR TASK")
          << QString()
          << QStringLiteral("1. **ANALYZE THE SCENE**: Read the transcript and energy levels to understand:")
          << QStringLiteral("   - How many speakers are there?")
          << QStringLiteral("   - Who is the primary subject? (typically the person who speaks 🔊 LOUD for "
                            "extended periods with substantive content)")
          << QStringLiteral("   - Who is crew/interviewer? (typically the person who speaks 🔇 quiet or 🔉 "
                            "medium with short questions/directions)")
          << QStringLiteral("   - What language(s) are being spoken?")
          << QString()
          << QStringLiteral("2. **SELECT ONLY ON-MIC PRIMARY SPEAKER MOMENTS**:")
          << QStringLiteral("   - ONLY select time ranges where the audio is consistently 🔊 LOUD")
          << QStringLiteral("   - NEVER include time ranges where the audio drops to 🔇 quiet — those are "
                            "crew/background")
          << QStringLiteral("   - If a segment has mixed energy (starts 🔊 then drops to 🔇), trim it to only "
                            "the 🔊 portion")
          << QStringLiteral("   - The waveform in the final edit must be consistently full/loud — NO dips, NO "
                            "quiet sections")
          << QString()
          << QStringLiteral("3. **BUILD A STORY**: Arrange selected moments into a narrative arc with chapters.")
          << QString()
          << QStringLiteral("## CRITICAL RULE: ENERGY = TRUTH")
          << QString()
          << QStringLiteral("The energy level is the GROUND TRUTH of who is speaking on-mic. Text content can "
                            "be misleading (someone far away might say something interesting, but they're "
                            "off-mic and will sound terrible in the edit).")
          << QString()
          << QStringLiteral("**If a line is 🔇 quiet → DO NOT SELECT IT, period.**")
          << QStringLiteral("**If a line is 🔉 medium → only select if it's surrounded by 🔊 LOUD lines from "
                            "the same speaker.**")
          << QStringLiteral("**Only 🔊 LOUD segments make a clean, professional edit.**")
          << QString()
          << QStringLiteral("Your segments must be CONTIGUOUS runs of 🔊 lines. When the energy drops, that's "
                            "your cut point.")
          << QString()
          << QStringLiteral("## SOURCE INFO")
          << QStringLiteral("- Total duration: ") + totalMinutes + QStringLiteral(" min (") + totalSeconds
                 + QStringLiteral("s)")
          << QStringLiteral("- Source language: ") + v.sourceLanguage
          << QStringLiteral("- Target edit: ") + targetMinutes + QStringLiteral(" min (") + targetSeconds
                 + QStringLiteral("s)")
          << QString()
          // The annotated lines each end in "\n"; with the join this leaves the two empty
          // lines that follow the transcript, also when it is empty.
          << QStringLiteral("## TRANSCRIPT (energy-annotated)\n") + v.annotatedTranscript + QStringLiteral("\n")
          << QStringLiteral("## SELECTION RULES")
          << QStringLiteral("1. ONLY select contiguous runs of 🔊 LOUD segments. NEVER cross into 🔇 quiet "
                            "regions.")
          << QStringLiteral("2. Each segment: 8-30 seconds. Ideal: 12-25 seconds.")
          << QStringLiteral("3. Total duration ≈ ") + targetSeconds + QStringLiteral("s (within 15%).")
          << QStringLiteral("4. Skip the first 1-2 seconds of each speaking turn (hesitations, false starts).")
          << QStringLiteral("5. End at natural thought completions — before trailing off.")
          << QStringLiteral("6. Prefer rich, emotional, descriptive, first-person content.")
          << QStringLiteral("7. Avoid meta-conversation (\"let's try again\", \"can you repeat\", \"the answers "
                            "can be shorter\").")
          << QStringLiteral("8. Avoid scripted/directed retakes — if someone gives instructions right before, "
                            "skip that take.")
          << QStringLiteral("9. Build a STORY — narrative arc with chapters, not random clips.")
          << QString()
          << QStringLiteral("## OUTPUT FORMAT")
          << QStringLiteral("Return ONLY a JSON object (no markdown, no code fences):")
          << QStringLiteral("{")
          << QStringLiteral("    \"segments\": [")
          << QStringLiteral("        {")
          << QStringLiteral("            \"index\": 0,")
          << QStringLiteral("            \"startTime\": 125.5,")
          << QStringLiteral("            \"endTime\": 150.2,")
          << QStringLiteral("            \"sourceClip\": \"source\",")
          << QStringLiteral("            \"transcript\": \"original language text from this time range\",")
          << QStringLiteral("            \"translation\": \"natural English translation (flowing, readable "
                            "subtitle)\",")
          << QStringLiteral("            \"chapter\": \"Chapter Name\"")
          << QStringLiteral("        }")
          << QStringLiteral("    ],")
          << QStringLiteral("    \"structure\": {")
          << QStringLiteral("        \"acts\": [{\"name\": \"Act 1: Title\", \"segments\": [0, 1, 2]}],")
          << QStringLiteral("        \"totalDuration\": 298.5")
          << QStringLiteral("    },")
          << QStringLiteral("    \"subtitles\": [")
          << QStringLiteral("        {\"startTime\": 125.5, \"endTime\": 130.1, \"text\": \"English subtitle card\"}")
          << QStringLiteral("    ],")
          << QStringLiteral("    \"estimatedDuration\": 298.5")
          << QStringLiteral("}");
    // Breaks go between items only, so the prompt ends at the closing brace with no line break
    // after it. The transcript item brings breaks of its own, which is how many transcript lines
    // fit into one item.
    return lines.join(QLatin1Char('\n'));
}

} // namespace StoryPrompt
