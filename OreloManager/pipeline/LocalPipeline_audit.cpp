// The audit of an existing Resolve cut: read its clips (ResolveBuild), mark the cached transcript
// as used or unused, and ask the language model what the editor missed.

#include "AuditPrompt.h"
#include "LocalPipeline.h"
#include "ModelRequest.h"
#include "ProjectStore.h"
#include "ResolveBuild.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <QSet>

namespace {

// Splits on the space character alone and skips the empty pieces that repeated spaces leave: "a
// b" gives "a", "" and "b", so 2 words. A tab or line break does not separate words.
qsizetype wordCount(const QString& text)
{
    qsizetype count = 0;
    for (const QStringView piece : QStringView(text).split(QLatin1Char(' ')))
        if (!piece.isEmpty())
            ++count;
    return count;
}

// Gives nothing in three cases: the run is no longer wanted, the model gave no answer, or the
// answer did not decode. Only the last is logged here; the caller turns an empty result into a
// failure if its run is still current.
QCoro::Task<std::optional<AuditReport>> analyzeAudit(StageContext context, QString prompt)
{
    // Refers into the by-value context, which the coroutine keeps for as long as it runs.
    const StageLog& log = context.log;
    const std::optional<QString> cleaned =
        co_await ModelRequest::ask(context, prompt, false); // the audit logs nothing about the key
    if (!context.stillWanted() || !cleaned)
        co_return std::nullopt;
    try {
        co_return AuditReport::decode(cleaned->toUtf8());
    } catch (const JsonError& error) {
        log(QStringLiteral("  JSON decode error: ") + error.message(), QStringLiteral("accent"));
        // At most 300 graphemes of the answer are shown, and the dots follow even a shorter one.
        log(QStringLiteral("  Response preview: ") + Text::prefixGraphemes(*cleaned, 300) +
                QStringLiteral("..."),
            QStringLiteral("dim"));
        co_return std::nullopt;
    }
}

} // namespace

// Runs the audit in one pass, with progress rising from 0.05 to 1.0. After each await the guard is
// tested before the result: an ended run returns silently, and only a current one may call fail()
// or change the pipeline's state.
QCoro::Task<void> LocalPipeline::auditTimeline(QString timeline)
{
    reset();
    const RunGuard guard = beginRun();
    // The earlier report is cleared at the start, so an audit that fails midway does not leave it
    // standing as the result.
    setAuditReport(std::nullopt);
    log(QStringLiteral("$ orelo audit --timeline ") + timeline, QStringLiteral("dim"));
    setStep(PipelineStep::connecting);
    setProgress(0.05);
    log(QStringLiteral("Reading existing timeline from Resolve..."), QStringLiteral("muted"));

    const std::optional<QList<TimelineClip>> clips = co_await resolveBuild().readTimelineClips(timeline);
    if (guard.stale())
        co_return;
    if (!clips) {
        fail(QStringLiteral("Could not read timeline clips from Resolve"));
        co_return;
    }
    // A set, so a file cut several times counts once: three clips from two files are logged as 3
    // clips using 2 source files.
    QSet<QString> sourceFiles;
    for (const TimelineClip& clip : *clips)
        sourceFiles.insert(clip.sourceFile);
    log(QStringLiteral("✓ Found ") + QString::number(clips->size()) + QStringLiteral(" clips using ") +
            QString::number(sourceFiles.size()) + QStringLiteral(" source files"),
        QStringLiteral("green"));
    setProgress(0.15);

    const std::optional<QStringList> mediaPaths = co_await getTimelineMedia(timeline);
    if (guard.stale())
        co_return;
    if (!mediaPaths) {
        fail(QStringLiteral("Could not access source media"));
        co_return;
    }
    // Kept on the pipeline for later work: lineEnergy and the story build take their files from
    // this list.
    setLastMediaPaths(*mediaPaths);
    log(QStringLiteral("✓ Found ") + QString::number(mediaPaths->size()) +
            QStringLiteral(" total source files in media pool"),
        QStringLiteral("green"));
    setProgress(0.25);
    setStep(PipelineStep::analyzing);

    log(QStringLiteral("⛏ Loading cached transcripts..."), QStringLiteral("accent"));
    const std::optional<TranscriptResult> transcript =
        ProjectStore::loadCachedTranscript(*mediaPaths, stageLog());
    // The audit does not transcribe anything itself, so without a cached transcript it ends here.
    if (!transcript) {
        fail(QStringLiteral(
            "No cached transcripts found. Run Full Mine or Story Mine first to generate transcripts."));
        co_return;
    }
    qsizetype words = 0;
    for (const TranscriptSegment& line : transcript->segments)
        words += wordCount(line.text);
    log(QStringLiteral("✓ Loaded transcript — ") + QString::number(transcript->segments.size()) +
            QStringLiteral(" segments · ") + QString::number(words) + QStringLiteral(" words"),
        QStringLiteral("green"));

    setProgress(0.4);
    log(QStringLiteral("Mapping used clips to transcript..."), QStringLiteral("muted"));
    // The transcript's own layout when the cache kept one, else the media's axis.
    const MediaAxis axis = ProjectStore::loadCachedAxis(*mediaPaths).value_or(mediaAxis(*mediaPaths));
    // The axis ties the clips, which refer to source files, to the time line the transcript's
    // segments are on.
    const QList<UsedSegment> used = AuditPrompt::usedRanges(*clips, axis);
    double usedSeconds = 0;
    for (const UsedSegment& range : used)
        usedSeconds += range.endTime - range.startTime;
    // The end of the last segment stands for the whole length. An empty transcript counts as 1
    // second, which keeps the division below from dividing by zero. With 90 s used of 600 s,
    // coverage is 90 / 600 * 100 = 15 %.
    const double totalSeconds = transcript->segments.isEmpty() ? 1.0 : transcript->segments.last().end;
    const double coverage = usedSeconds / totalSeconds * 100;
    log(QStringLiteral("  Used: ") + Numbers::fixed(usedSeconds, 1) + QStringLiteral("s / ") +
            Numbers::fixed(totalSeconds, 0) + QStringLiteral("s (") + Numbers::fixed(coverage, 0) +
            QStringLiteral("%)"),
        QStringLiteral("dim"));
    setProgress(0.5);

    const QString marked = AuditPrompt::markedTranscript(*transcript, used);
    log(QStringLiteral("⛏ Claude analyzing for buried gold..."), QStringLiteral("accent"));
    setProgress(0.6);
    const QString prompt = AuditPrompt::build(clips->size(), usedSeconds, totalSeconds, coverage, marked);

    const std::optional<AuditReport> report = co_await analyzeAudit(stageContext(), prompt);
    // Tested before the report, because analyzeAudit also gives nothing for an ended run, and that
    // must not be shown as a failed analysis.
    if (guard.stale())
        co_return;
    if (!report) {
        fail(QStringLiteral("Claude analysis failed"));
        co_return;
    }
    setAuditReport(*report);
    log(QStringLiteral("💎 Found ") + QString::number(report->buriedGold.size()) +
            QStringLiteral(" gold moments · ") + QString::number(report->redundancies.size()) +
            QStringLiteral(" redundancies"),
        QStringLiteral("accent"));
    log(QStringLiteral("  Confidence score: ") + Numbers::wholePartText(report->confidenceScore) +
            QStringLiteral("/100"),
        QStringLiteral("green"));
    setProgress(1.0);
    setStep(PipelineStep::complete);
    log(QStringLiteral("✓ Audit complete!"), QStringLiteral("green"));
}
