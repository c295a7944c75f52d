#pragma once

#include "models/MiningModels.h"

#include <QVariant>

#include <optional>

// A story segment as QML hands it over: a StorySegment value or a plain object with its keys;
// nullopt for anything else.
[[nodiscard]] std::optional<StorySegment> storySegmentFromValue(const QVariant& value);
