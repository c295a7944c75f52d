#pragma once

#include "models/ModelEnums.h"
#include "models/RecordListModel.h"
#include "models/StorySegmentModel.h"
#include "models/StylePresetModel.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/PipelineLogModel.h"
#include "service/AuthManager.h"
#include "service/CloudProcessor.h"
#include "service/PluginManager.h"
#include "service/UpdateManager.h"

#include <QtQml/qqml.h>

// The engine's objects as types of this module. The engine libraries are plain static libraries;
// the views' module registers what the views declare (`LocalPipeline { }`) or use as one shared
// instance (`AuthManager.isSignedIn`).

struct LocalPipelineForeign {
    Q_GADGET
    QML_FOREIGN(LocalPipeline)
    QML_NAMED_ELEMENT(LocalPipeline)
};

struct PipelineLogModelForeign {
    Q_GADGET
    QML_FOREIGN(PipelineLogModel)
    QML_NAMED_ELEMENT(PipelineLogModel)
    QML_UNCREATABLE("The pipeline owns its log")
};

struct CloudProcessorForeign {
    Q_GADGET
    QML_FOREIGN(CloudProcessor)
    QML_NAMED_ELEMENT(CloudProcessor)
};

// The three service singletons: QML gets the same instance the C++ side uses (T::create()).
struct AuthManagerForeign {
    Q_GADGET
    QML_FOREIGN(AuthManager)
    QML_NAMED_ELEMENT(AuthManager)
    QML_SINGLETON
};

struct PluginManagerForeign {
    Q_GADGET
    QML_FOREIGN(PluginManager)
    QML_NAMED_ELEMENT(PluginManager)
    QML_SINGLETON
};

struct UpdateManagerForeign {
    Q_GADGET
    QML_FOREIGN(UpdateManager)
    QML_NAMED_ELEMENT(UpdateManager)
    QML_SINGLETON
};

// The enumerations the published state is typed with: `ModelEnums.PipelineStep.complete`,
// `CloudSteps.ProcessingStep.uploading`.
namespace ModelEnumsForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ModelEnums)
QML_NAMED_ELEMENT(ModelEnums)
} // namespace ModelEnumsForeign

namespace CloudStepsForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(CloudSteps)
QML_NAMED_ELEMENT(CloudSteps)
} // namespace CloudStepsForeign

// The engine's lists: owned by the objects above and offered as their properties; a page makes
// its own StorySegmentModel to edit a story, and a StylePresetModel to list the presets.
struct RecordListModelForeign {
    Q_GADGET
    QML_FOREIGN(RecordListModel)
    QML_NAMED_ELEMENT(RecordListModel)
    QML_UNCREATABLE("Lists belong to the object that offers them")
};

struct StorySegmentModelForeign {
    Q_GADGET
    QML_FOREIGN(StorySegmentModel)
    QML_NAMED_ELEMENT(StorySegmentModel)
};

struct StylePresetModelForeign {
    Q_GADGET
    QML_FOREIGN(StylePresetModel)
    QML_NAMED_ELEMENT(StylePresetModel)
};
