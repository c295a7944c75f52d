#pragma once

// The records the pipeline publishes and passes around.
#include "models/AuditModels.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"
#include "models/ModelEnums.h"
#include "models/PipelineLog.h"
#include "models/PipelineTypes.h"
#include "models/SavedProject.h"
#include "models/TranscriptModels.h"
