// The audit of an existing Resolve cut: read its clips, mark the cached transcript as used or
// unused, and ask the language model what the editor missed.

#include "LocalPipeline.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/ResolveScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

namespace {

// A JSON number that is a whole value fitting an int64, as the clip reader writes frame numbers.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble() || !Numbers::isWholeInt64(value.toDouble()))
        return std::nullopt;
    return Numbers::toInt64(value.toDouble());
}

qsizetype wordCount(const QString& text)
{
    qsizetype count = 0;
    for (const QStringView piece : QStringView(text).split(QLatin1Char(' ')))
        if (!piece.isEmpty())
            ++count;
    return count;
}

} // namespace

QString LocalPipeline::readTimelineClipsScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/read_timeline_clips.py"));
}

QCoro::Task<std::optional<QList<LocalPipeline::TimelineClip>>> LocalPipeline::readTimelineClips(QString timeline)
{
    const RunGuard guard = runGuard();
    const QJsonObject data{{QStringLiteral("timelineName"), timeline}};
    const std::optional<QString> out = co_await runPython(readTimelineClipsScript(), data);
    if (guard.stale())
        co_return std::nullopt;
    if (!out) {
        log(QStringLiteral("  Python script failed"), QStringLiteral("accent"));
        co_return std::nullopt;
    }

    co_return readClipOutput(*out);
}

std::optional<QList<LocalPipeline::TimelineClip>> LocalPipeline::readClipOutput(const QString& out)
{
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        QString piece = raw.trimmed();
        if (piece.startsWith(QLatin1String("SUCCESS:"))) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(piece.remove(QStringLiteral("SUCCESS:")).toUtf8(), &error);
            bool objects = error.error == QJsonParseError::NoError && doc.isArray();
            const QJsonArray items = doc.array();
            for (const QJsonValue& item : items)
                objects = objects && item.isObject();
            if (!objects) {
                log(QStringLiteral("  Failed to parse clip JSON"), QStringLiteral("accent"));
                return std::nullopt;
            }
            QList<TimelineClip> clips;
            for (const QJsonValue& item : items) {
                const QJsonObject o = item.toObject();
                const auto start = wholeNumber(o.value(QStringLiteral("startFrame")));
                const auto end = wholeNumber(o.value(QStringLiteral("endFrame")));
                if (!o.value(QStringLiteral("sourceFile")).isString() || !start || !end
                    || !o.value(QStringLiteral("duration")).isDouble()
                    || !o.value(QStringLiteral("sourceStart")).isDouble()
                    || !o.value(QStringLiteral("sourceEnd")).isDouble())
                    continue;
                TimelineClip clip;
                clip.sourceFile = o.value(QStringLiteral("sourceFile")).toString();
                clip.startFrame = *start;
                clip.endFrame = *end;
                clip.duration = o.value(QStringLiteral("duration")).toDouble();
                clip.sourceStart = o.value(QStringLiteral("sourceStart")).toDouble();
                clip.sourceEnd = o.value(QStringLiteral("sourceEnd")).toDouble();
                clips.append(clip);
            }
            return clips;
        }
        if (piece.startsWith(QLatin1String("ERROR:")))
            log(QStringLiteral("  ✗ ") + piece.remove(QStringLiteral("ERROR:")), QStringLiteral("accent"));
    }
    return std::nullopt;
}

QList<UsedSegment> LocalPipeline::mapTimelineClipsToTranscript(const QList<TimelineClip>& clips,
                                                              const QStringList& mediaPaths) const
{
    // The transcript's own layout when the cache kept one, else the media's axis.
    const MediaAxis axis = loadCachedAxis(mediaPaths).value_or(mediaAxis(mediaPaths));
    QList<UsedSegment> used;
    for (const TimelineClip& clip : clips) {
        const auto start = axis.toAxis(clip.sourceFile, clip.sourceStart);
        const auto end = axis.toAxis(clip.sourceFile, clip.sourceEnd);
        if (!start || !end)
            continue;
        UsedSegment range;
        range.startTime = *start;
        range.endTime = *end;
        used.append(range);
    }
    return used;
}

QString LocalPipeline::markedTranscript(const TranscriptResult& transcript, const QList<UsedSegment>& used)
{
    QString marked;
    for (const TranscriptSegment& line : transcript.segments) {
        bool isUsed = false;
        for (const UsedSegment& range : used) {
            if (range.startTime <= line.start && line.end <= range.endTime) {
                isUsed = true;
                break;
            }
        }
        marked += (isUsed ? QStringLiteral("[USED]") : QStringLiteral("[UNUSED]")) + QStringLiteral(" [")
                  + Numbers::fixed(line.start, 1) + QStringLiteral("s → ") + Numbers::fixed(line.end, 1)
                  + QStringLiteral("s] ") + line.text + QLatin1Char('\n');
    }
    return marked;
}

QString LocalPipeline::auditPrompt(qsizetype clipCount, double usedSeconds, double totalSeconds, double coverage,
                                   const QString& marked)
{
    const QStringList head{
        QStringLiteral("You are an expert documentary editor reviewing an existing cut. Your task: find what the editor MISSED."),
        QString(),
        QStringLiteral("CONTEXT:"),
        QStringLiteral("- An editor cut together ") + QString::number(clipCount) + QStringLiteral(" clips from this interview"),
        QStringLiteral("- They used ") + Numbers::fixed(coverage, 0) + QStringLiteral("% of the total footage (")
            + Numbers::fixed(usedSeconds, 1) + QStringLiteral("s out of ") + Numbers::fixed(totalSeconds, 0)
            + QStringLiteral("s)"),
        QStringLiteral("- Below is the FULL transcript with [USED] and [UNUSED] markers"),
        QString(),
        QStringLiteral("YOUR JOB:"),
        QStringLiteral("1. **Buried Gold** — Find 3-8 UNUSED moments that are:"),
        QStringLiteral("   - Emotionally powerful (humor, pain, insight, surprise)"),
        QStringLiteral("   - Narratively rich (vivid stories, specific details)"),
        QStringLiteral("   - Would strengthen the edit if included"),
        QStringLiteral("2. **Redundancies** — Find moments where the editor made the SAME POINT twice (used the same topic/idea in 2+ clips)"),
        QStringLiteral("3. **Alternate Takes** — For key USED moments, find UNUSED versions that tell the same story but with more emotion, better pacing, or clearer language"),
        QStringLiteral("4. **Theme Gaps** — What topics/themes appear in the UNUSED footage that are missing from the edit?"),
        QStringLiteral("5. **Confidence Score** — Rate 0-100 how comprehensive this edit is (0 = major gaps, 100 = nothing important missing)"),
        QString(),
        QStringLiteral("FULL TRANSCRIPT:"),
    };
    const QStringList tail{
        QString(),
        QStringLiteral("RULES:"),
        QStringLiteral("- Each buried gold moment: include exact timestamps, the text, WHY it matters (reason), and emotional weight (1-5)"),
        QStringLiteral("- Each redundancy: identify both used segments and what they repeat"),
        QStringLiteral("- Each alternate: compare used vs unused, explain why the alternate is better"),
        QStringLiteral("- Theme gaps: list as simple strings (e.g., \"childhood memories\", \"career struggles\")"),
        QStringLiteral("- Summary: 2-3 sentences about the overall edit quality and biggest missed opportunities"),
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
    return head.join(QLatin1Char('\n')) + QLatin1Char('\n') + marked + QLatin1Char('\n') + tail.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<AuditReport>> LocalPipeline::analyzeAudit(QString prompt, QList<UsedSegment> usedRanges)
{
    Q_UNUSED(usedRanges) // the request carries the prompt only
    const RunGuard guard = runGuard();
    const std::optional<QString> cleaned = co_await askClaude(prompt, false); // the audit logs nothing about the key
    if (guard.stale() || !cleaned)
        co_return std::nullopt;
    try {
        co_return AuditReport::decode(cleaned->toUtf8());
    } catch (const JsonError& error) {
        log(QStringLiteral("  JSON decode error: ") + error.message(), QStringLiteral("accent"));
        log(QStringLiteral("  Response preview: ") + Text::prefixGraphemes(*cleaned, 300) + QStringLiteral("..."),
            QStringLiteral("dim"));
        co_return std::nullopt;
    }
}

QCoro::Task<void> LocalPipeline::auditTimeline(QString timeline)
{
    reset();
    const RunGuard guard = beginRun();
    setAuditReport(std::nullopt);
    log(QStringLiteral("$ orelo audit --timeline ") + timeline, QStringLiteral("dim"));
    setStep(PipelineStep::connecting);
    setProgress(0.05);
    log(QStringLiteral("Reading existing timeline from Resolve..."), QStringLiteral("muted"));

    const std::optional<QList<TimelineClip>> clips = co_await readTimelineClips(timeline);
    if (guard.stale())
        co_return;
    if (!clips) {
        fail(QStringLiteral("Could not read timeline clips from Resolve"));
        co_return;
    }
    QSet<QString> sourceFiles;
    for (const TimelineClip& clip : *clips)
        sourceFiles.insert(clip.sourceFile);
    log(QStringLiteral("✓ Found ") + QString::number(clips->size()) + QStringLiteral(" clips using ")
            + QString::number(sourceFiles.size()) + QStringLiteral(" source files"),
        QStringLiteral("green"));
    setProgress(0.15);

    const std::optional<QStringList> mediaPaths = co_await getTimelineMedia(timeline);
    if (guard.stale())
        co_return;
    if (!mediaPaths) {
        fail(QStringLiteral("Could not access source media"));
        co_return;
    }
    setLastMediaPaths(*mediaPaths);
    log(QStringLiteral("✓ Found ") + QString::number(mediaPaths->size()) + QStringLiteral(" total source files in media pool"),
        QStringLiteral("green"));
    setProgress(0.25);
    setStep(PipelineStep::analyzing);

    log(QStringLiteral("⛏ Loading cached transcripts..."), QStringLiteral("accent"));
    const std::optional<TranscriptResult> transcript = loadCachedTranscript(*mediaPaths);
    if (!transcript) {
        fail(QStringLiteral("No cached transcripts found. Run Full Mine or Story Mine first to generate transcripts."));
        co_return;
    }
    qsizetype words = 0;
    for (const TranscriptSegment& line : transcript->segments)
        words += wordCount(line.text);
    log(QStringLiteral("✓ Loaded transcript — ") + QString::number(transcript->segments.size())
            + QStringLiteral(" segments · ") + QString::number(words) + QStringLiteral(" words"),
        QStringLiteral("green"));

    setProgress(0.4);
    log(QStringLiteral("Mapping used clips to transcript..."), QStringLiteral("muted"));
    const QList<UsedSegment> used = mapTimelineClipsToTranscript(*clips, *mediaPaths);
    double usedSeconds = 0;
    for (const UsedSegment& range : used)
        usedSeconds += range.endTime - range.startTime;
    const double totalSeconds = transcript->segments.isEmpty() ? 1.0 : transcript->segments.last().end;
    const double coverage = usedSeconds / totalSeconds * 100;
    log(QStringLiteral("  Used: ") + Numbers::fixed(usedSeconds, 1) + QStringLiteral("s / ")
            + Numbers::fixed(totalSeconds, 0) + QStringLiteral("s (") + Numbers::fixed(coverage, 0) + QStringLiteral("%)"),
        QStringLiteral("dim"));
    setProgress(0.5);

    const QString marked = markedTranscript(*transcript, used);
    log(QStringLiteral("⛏ Claude analyzing for buried gold..."), QStringLiteral("accent"));
    setProgress(0.6);
    const QString prompt = auditPrompt(clips->size(), usedSeconds, totalSeconds, coverage, marked);

    const std::optional<AuditReport> report = co_await analyzeAudit(prompt, used);
    if (guard.stale())
        co_return;
    if (!report) {
        fail(QStringLiteral("Claude analysis failed"));
        co_return;
    }
    setAuditReport(*report);
    log(QStringLiteral("💎 Found ") + QString::number(report->buriedGold.size()) + QStringLiteral(" gold moments · ")
            + QString::number(report->redundancies.size()) + QStringLiteral(" redundancies"),
        QStringLiteral("accent"));
    log(QStringLiteral("  Confidence score: ") + Numbers::wholePartText(report->confidenceScore) + QStringLiteral("/100"),
        QStringLiteral("green"));
    setProgress(1.0);
    setStep(PipelineStep::complete);
    log(QStringLiteral("✓ Audit complete!"), QStringLiteral("green"));
}
