#pragma once

#include "models/MiningModels.h"

#include <optional>

// A story segment that only has an index and a chapter: what the chapter tables look at.
inline StorySegment chapterSegment(qint64 index, std::optional<QString> chapter)
{
    StorySegment s;
    s.index = index;
    s.chapter = std::move(chapter);
    return s;
}
