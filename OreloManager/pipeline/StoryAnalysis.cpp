/*
 * Turns a transcript into a story by way of the language model, and composes the style text that
 * goes into the request. The stages run in a fixed order: measure the loudness of the transcript
 * lines, write that loudness into the text, ask the model, then read and audit its answer on
 * another thread. The energy profile serves twice, first to annotate the lines and later to judge
 * the moments the model chose. After each await the run is tested for having ended, and a stale
 * run returns nullopt without logging.
 */
#include "StoryAnalysis.h"

#include "Loudness.h"
#include "ModelRequest.h"
#include "StoryAnswer.h"
#include "StoryPrompt.h"

#include "platform/Numbers.h"
#include "platform/OffThread.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

// ---- style text ----

namespace {
QString phrase(double v, const char* low, const char* moderate, const char* high)
{
    if (v < 0.3)
        return QString::fromUtf8(low);
    if (v > 0.7)
        return QString::fromUtf8(high);
    return QString::fromUtf8(moderate); // 0.3 and 0.7 included, and NaN
}
} // namespace

// Magic mode leaves the preset and all sliders out; the director's notes are added in both modes.
// A preset id that stylePreset() does not know adds no line, and the slider phrases still follow.
QString StoryAnalysis::stylePrompt(const StyleSliders& sliders, const std::optional<QString>& presetId,
                                   bool isMagicMode, const QString& directorNotes)
{
    QStringList parts;
    if (isMagicMode) {
        parts << QStringLiteral(
            "MAGIC MODE: Listen to the content and decide the best style yourself. Match the tone "
            "of the speaker and subject matter. Explain your style choice in the results.");
    } else {
        if (presetId) {
            if (const std::optional<StylePreset> preset = stylePreset(*presetId))
                parts << QStringLiteral("Base style: ") + preset->name + QStringLiteral(" — ") +
                             preset->description;
        }
        parts << phrase(sliders.pace, "Meditative, slow", "Moderate pace", "Fast-paced, energetic")
              << phrase(sliders.structure, "Loose, freeform", "Balanced structure", "Rigid, structured")
              << phrase(sliders.emotion, "Reserved, understated", "Moderate emotion", "Raw, emotional")
              << phrase(sliders.length, "Tight cuts, short segments", "Medium length segments",
                        "Extended, breathing room")
              << phrase(sliders.boldness, "Conservative, safe choices", "Moderate boldness",
                        "Bold, unexpected choices")
              << phrase(sliders.silence, "Fill gaps, keep moving", "Balanced silence",
                        "Let it breathe, embrace silence");
    }
    // Notes of white space alone count as none. The heading's own line break, on top of the one
    // join() puts in, sets the notes off by a blank line.
    const QString notes = directorNotes.trimmed();
    if (!notes.isEmpty())
        parts << QStringLiteral("\nDIRECTOR'S NOTES (highest priority — follow these instructions):\n") +
                     notes;
    return parts.join(QLatin1Char('\n'));
}

// ---- the story ----

namespace {

// A free function taking its arguments by value, so the coroutine frame owns them all. The
// references log and lines point into that frame and stay valid across the awaits.
QCoro::Task<std::optional<MiningResults>> analyzeWith(StageContext context,
                                                      StoryAnalysis::LineEnergy lineEnergy,
                                                      TranscriptResult transcript, double targetMinutes,
                                                      QString language, QString stylePrompt)
{
    const StageLog& log = context.log;
    const QList<TranscriptSegment>& lines = transcript.segments;
    // Takes the last line's end as the length, which rests on the lines being in time order.
    const double totalDuration = lines.isEmpty() ? 0.0 : lines.last().end;
    const QString sourceLanguage = language == QLatin1String("auto") ? transcript.language : language;
    log(QStringLiteral("  Extracting audio energy profile..."), LogKind::dim);

    // One span for each line, in the same order and with none skipped: the loop below pairs
    // levels.at(k) with lines.at(k).
    QList<TimeSpan> spans;
    spans.reserve(lines.size());
    for (const TranscriptSegment& line : lines)
        spans.append({line.start, line.end});
    const std::optional<EnergyProfile> measured = co_await lineEnergy(spans);
    if (context.stale() || !measured)
        co_return std::nullopt;
    const EnergyProfile& profile = *measured;
    // Levels measured on part of the sound would pass silence off as quiet moments.
    if (!profile.failure.isEmpty()) {
        log(QStringLiteral("  ✗ ") + profile.failure, LogKind::accent);
        co_return std::nullopt;
    }
    log(Loudness::energyLine(profile.counts, profile.thresholds), LogKind::dim);

    QString annotated;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const TranscriptSegment& line = lines.at(k);
        // A line whose file could not be heard now is neither loud nor quiet to the model.
        annotated += StoryPrompt::annotatedLine(line.start, line.end, line.text,
                                                profile.notHeardAt(line.start)
                                                    ? Loudness::EnergyClass::Medium
                                                    : Loudness::classify(profile.levels.at(k), profile.thresholds));
    }
    log(QStringLiteral("  Sending ") + QString::number(Text::graphemeCount(annotated)) +
            QStringLiteral(" chars to Claude (energy-annotated)..."),
        LogKind::dim);

    StoryPrompt::Values values;
    values.targetMinutes = targetMinutes;
    values.styleText = stylePrompt;
    values.counts = profile.counts;
    values.totalDuration = totalDuration;
    values.sourceLanguage = sourceLanguage;
    values.annotatedTranscript = annotated;
    const std::optional<QString> cleaned =
        co_await ModelRequest::ask(context, StoryPrompt::build(values), true);
    if (context.stale() || !cleaned)
        co_return std::nullopt;

    // Decoding and auditing a long story's answer is the window's thread's work no longer. The
    // profile and text go along as copies: the run may end while they are read.
    auto outcomeRead = std::make_shared<StoryAnswer::Outcome>();
    // The job returns nothing, so its result travels through the shared outcomeRead. The coroutine
    // reads it only after the await below, when the worker has finished writing.
    std::function<void()> read = [outcomeRead, answer = *cleaned, profile] {
        const auto levelOf = [&profile](double start, double end) -> std::optional<double> {
            // Only the start decides whether a file holds the moment, and a file's end is
            // exclusive. For a file at 0–300, a moment at 295–310 is held and measured, while one
            // starting at 300 needs another file there. The nullopt lets the audit tell "no file"
            // from "too quiet".
            const bool held = std::any_of(profile.files.cbegin(), profile.files.cend(), [start](const SourceFile& f) {
                return f.seqStart <= start && start < f.seqEnd;
            });
            return held ? std::optional<double>(profile.levelOf(start, end)) : std::nullopt;
        };
        *outcomeRead = StoryAnswer::read(answer, levelOf, Loudness::rejectBelow(profile.thresholds),
                                         [&profile](double start, double) { return profile.notHeardAt(start); });
    };
    co_await OffThread::run(std::move(read));
    if (context.stale())
        co_return std::nullopt;
    const StoryAnswer::Outcome& outcome = *outcomeRead;
    // The reader collects its lines as data instead of logging from the worker. They are written
    // here, after the stale test, in the order they arose.
    for (const StoryAnswer::LogLine& line : outcome.log)
        log(line.text, line.kind);
    co_return outcome.results;
}

} // namespace

StoryAnalysis::StoryAnalysis(StageContext context, LineEnergy lineEnergy)
    : m_context(std::move(context))
    , m_lineEnergy(std::move(lineEnergy))
{
}

QCoro::Task<std::optional<MiningResults>> StoryAnalysis::analyze(TranscriptResult transcript,
                                                                 double targetMinutes, QString language,
                                                                 QString stylePrompt) const
{
    // Not a coroutine itself: it hands copies of the members to the free function, so the task
    // keeps no pointer to this object.
    return analyzeWith(m_context, m_lineEnergy, std::move(transcript), targetMinutes, std::move(language),
                       std::move(stylePrompt));
}
