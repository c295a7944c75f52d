#pragma once

#include "PipelineRecords.h"
#include "StageContext.h"

#include "models/AuditModels.h"
#include "models/MediaAxis.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The audit stage of an existing cut: how much of the transcript the cut's clips use, the prompt
// built from that, and the language model's report of what the editor missed.
class TimelineAudit {
public:
    // The cut's clips on the transcript's axis.
    struct Coverage {
        QList<UsedSegment> used;
        double usedSeconds = 0;
        double totalSeconds = 1; // the transcript's end; 1 for an empty transcript
        double percent = 0;
    };

    explicit TimelineAudit(StageContext context);

    // Places the clips on `axis` (the transcript's own layout) and measures them against the
    // transcript's length; overlapping clips are each counted in full.
    [[nodiscard]] static Coverage coverage(const QList<TimelineClip>& clips, const MediaAxis& axis,
                                           const TranscriptResult& transcript);
    // "  Used: 312.5s / 1800s (17%)"
    [[nodiscard]] static QString usageLine(const Coverage& coverage);
    // The request: the numbers of the cut and the transcript marked as used or unused.
    [[nodiscard]] static QString prompt(qsizetype clipCount, const Coverage& coverage,
                                        const TranscriptResult& transcript);

    // The model's report as it gave it; nullopt when the exchange or the decoding failed (logged)
    // or the run ended. The used ranges are not sent. The unit is copied into the task, so it may
    // go before the task ends.
    [[nodiscard]] QCoro::Task<std::optional<AuditReport>> analyzeAudit(QString prompt,
                                                                       QList<UsedSegment> usedRanges) const;

private:
    StageContext m_context;
};
