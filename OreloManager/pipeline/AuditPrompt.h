#pragma once

#include "PipelineRecords.h"

#include "models/MediaAxis.h"

#include <QList>
#include <QString>

// The request of a timeline audit: the cut's clips placed on the transcript's axis, the transcript
// marked as used or unused, and the prompt asking what the editor missed.
namespace AuditPrompt {

// Each clip's source range placed on `axis`; a clip of a file the axis does not hold is left out.
[[nodiscard]] QList<UsedSegment> usedRanges(const QList<TimelineClip>& clips, const MediaAxis& axis);
// One line per transcript line: "[USED]" when a used range holds it whole, else "[UNUSED]".
[[nodiscard]] QString markedTranscript(const TranscriptResult& transcript, const QList<UsedSegment>& used);
[[nodiscard]] QString build(qsizetype clipCount, double usedSeconds, double totalSeconds, double coverage,
                            const QString& marked);

} // namespace AuditPrompt
