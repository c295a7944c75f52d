#pragma once

#include "models/AuditModels.h"
#include "models/MediaAxis.h"
#include "models/MiningModels.h"

#include <QList>
#include <QStringList>

// The story that the moments selected on the audit page make, which the wizard builds as a timeline.
namespace GoldStory {

// One segment per selected identity (moments sharing an identity count once, the first in the
// report), in time order, numbered 0…n-1, with the moment's times and words, anchored in the file
// that holds most of it on `axis` (the audited transcript's layout); a moment no file holds keeps
// no anchor and no file name.
[[nodiscard]] QList<StorySegment> segments(const AuditReport& report, const QStringList& selectedIds,
                                           const MediaAxis& axis);

} // namespace GoldStory
