/*
 * Measures how much of a transcript a cut's clips use and asks the language model what was left
 * out. The result of `coverage` feeds both `usageLine`, for the log, and `prompt`, whose text the
 * caller then hands to `analyzeAudit`. Those three steps are static and wait for nothing; only the
 * last one talks to the model and needs the stage context.
 */
#include "TimelineAudit.h"

#include "AuditPrompt.h"
#include "ModelRequest.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <utility>

TimelineAudit::TimelineAudit(StageContext context)
    : m_context(std::move(context))
{
}

TimelineAudit::Coverage TimelineAudit::coverage(const QList<TimelineClip>& clips, const MediaAxis& axis,
                                                const TranscriptResult& transcript)
{
    Coverage coverage;
    coverage.used = AuditPrompt::usedRanges(clips, axis);
    for (const UsedSegment& range : std::as_const(coverage.used))
        coverage.usedSeconds += range.endTime - range.startTime;
    // The last segment's end stands for the whole length, so the segments must be in time order.
    // With 312.5 s used of 1800 s the percent is 17.36, which `usageLine` rounds to 17.
    coverage.totalSeconds = transcript.segments.isEmpty() ? 1.0 : transcript.segments.last().end;
    coverage.percent = coverage.usedSeconds / coverage.totalSeconds * 100;
    return coverage;
}

QString TimelineAudit::usageLine(const Coverage& coverage)
{
    return QStringLiteral("  Used: ") + Numbers::fixed(coverage.usedSeconds, 1) + QStringLiteral("s / ")
           + Numbers::fixed(coverage.totalSeconds, 0) + QStringLiteral("s (") + Numbers::fixed(coverage.percent, 0)
           + QStringLiteral("%)");
}

QString TimelineAudit::prompt(qsizetype clipCount, const Coverage& coverage, const TranscriptResult& transcript)
{
    return AuditPrompt::build(clipCount, coverage.usedSeconds, coverage.totalSeconds, coverage.percent,
                              AuditPrompt::markedTranscript(transcript, coverage.used));
}

QCoro::Task<std::optional<AuditReport>> TimelineAudit::analyzeAudit(QString prompt, QList<UsedSegment> usedRanges) const
{
    Q_UNUSED(usedRanges);
    // Copied: the task may outlive the unit.
    const StageContext context = m_context;
    const std::optional<QString> cleaned =
        co_await ModelRequest::ask(context, std::move(prompt), false); // the audit logs nothing about the key
    // Checked before decoding, so a run that ended during the wait logs nothing about its answer.
    if (context.stale() || !cleaned)
        co_return std::nullopt;
    try {
        co_return AuditReport::decode(cleaned->toUtf8());
    } catch (const JsonError& error) {
        context.log(QStringLiteral("  JSON decode error: ") + error.message(), LogKind::accent);
        context.log(QStringLiteral("  Response preview: ") + Text::prefixGraphemes(*cleaned, 300) + QStringLiteral("..."),
                    LogKind::dim);
        co_return std::nullopt;
    }
}
