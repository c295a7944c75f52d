/*
 * Registers the records of the models library with QML without touching their own headers. Each
 * struct here is an empty carrier for three macros: it holds no data, and a view receives the
 * record itself, not the struct. The includes above the structs bring in the full record types
 * that the macros refer to.
 */
#pragma once

#include "models/AuditModels.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"
#include "models/PipelineLog.h"
#include "models/PipelineTypes.h"
#include "models/SavedProject.h"
#include "models/StyleModels.h"
#include "models/TranscriptModels.h"

#include <QtQml/qqml.h>

// The records of the models library as named QML value types of this module, so a view can
// declare `property storySegment segment`. Reading a record's fields works without this.
struct StorySegmentForeign {
    // moc gathers the class information that the next two macros leave only from a class marked
    // Q_GADGET or Q_OBJECT, so without this line the record would not be registered.
    Q_GADGET
    QML_FOREIGN(StorySegment)
    QML_VALUE_TYPE(storySegment)
};
// QML sees only the lower-case name in QML_VALUE_TYPE. Renaming the struct changes nothing for a
// view, while changing `act` breaks a view that declares `property act current`.
struct ActForeign {
    Q_GADGET
    QML_FOREIGN(Act)
    QML_VALUE_TYPE(act)
};
struct StoryStructureForeign {
    Q_GADGET
    QML_FOREIGN(StoryStructure)
    QML_VALUE_TYPE(storyStructure)
};
struct SubtitleForeign {
    Q_GADGET
    QML_FOREIGN(Subtitle)
    QML_VALUE_TYPE(subtitle)
};
struct MiningResultsForeign {
    Q_GADGET
    QML_FOREIGN(MiningResults)
    QML_VALUE_TYPE(miningResults)
};
struct TranscriptSegmentForeign {
    Q_GADGET
    QML_FOREIGN(TranscriptSegment)
    QML_VALUE_TYPE(transcriptSegment)
};
struct TranscriptResultForeign {
    Q_GADGET
    QML_FOREIGN(TranscriptResult)
    QML_VALUE_TYPE(transcriptResult)
};
struct WordSegmentForeign {
    Q_GADGET
    QML_FOREIGN(WordSegment)
    QML_VALUE_TYPE(wordSegment)
};
struct WordTimestampForeign {
    Q_GADGET
    QML_FOREIGN(WordTimestamp)
    QML_VALUE_TYPE(wordTimestamp)
};
// A further record needs the same three macros in a struct of its own, because one struct can
// carry only one QML_FOREIGN target.
struct CachedSegmentForeign {
    Q_GADGET
    QML_FOREIGN(CachedSegment)
    QML_VALUE_TYPE(cachedSegment)
};
struct SavedProjectForeign {
    Q_GADGET
    QML_FOREIGN(SavedProject)
    QML_VALUE_TYPE(savedProject)
};
struct StyleSlidersForeign {
    Q_GADGET
    QML_FOREIGN(StyleSliders)
    QML_VALUE_TYPE(styleSliders)
};
struct SliderDefinitionForeign {
    Q_GADGET
    QML_FOREIGN(SliderDefinition)
    QML_VALUE_TYPE(sliderDefinition)
};
struct StylePresetForeign {
    Q_GADGET
    QML_FOREIGN(StylePreset)
    QML_VALUE_TYPE(stylePreset)
};
struct PipelineLogForeign {
    Q_GADGET
    QML_FOREIGN(PipelineLog)
    QML_VALUE_TYPE(pipelineLog)
};
struct AuditReportForeign {
    Q_GADGET
    QML_FOREIGN(AuditReport)
    QML_VALUE_TYPE(auditReport)
};
struct UsedSegmentForeign {
    Q_GADGET
    QML_FOREIGN(UsedSegment)
    QML_VALUE_TYPE(usedSegment)
};
struct GoldMomentForeign {
    Q_GADGET
    QML_FOREIGN(GoldMoment)
    QML_VALUE_TYPE(goldMoment)
};
struct RedundancyForeign {
    Q_GADGET
    QML_FOREIGN(Redundancy)
    QML_VALUE_TYPE(redundancy)
};
struct AlternateTakeForeign {
    Q_GADGET
    QML_FOREIGN(AlternateTake)
    QML_VALUE_TYPE(alternateTake)
};
struct ProbeResultForeign {
    Q_GADGET
    QML_FOREIGN(ProbeResult)
    QML_VALUE_TYPE(probeResult)
};
struct MediaFileInfoForeign {
    Q_GADGET
    QML_FOREIGN(MediaFileInfo)
    QML_VALUE_TYPE(mediaFileInfo)
};
struct DroppedFileForeign {
    Q_GADGET
    QML_FOREIGN(DroppedFile)
    QML_VALUE_TYPE(droppedFile)
};
