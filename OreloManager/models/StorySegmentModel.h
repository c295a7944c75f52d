#pragma once

#include "MiningModels.h"
#include "RecordListModel.h"

// The story's segments as the review page edits them: reorderable and removable.
class StorySegmentModel : public RecordListModel {
    Q_OBJECT
public:
    explicit StorySegmentModel(QObject* parent = nullptr)
        : RecordListModel(&StorySegment::staticMetaObject, parent)
    {
    }
    // Replaces the list with `segments` (a list of storySegment, e.g. results.segments).
    Q_INVOKABLE void assign(const QVariantList& segments) { setValues(segments); }
};
