#pragma once

#include "RecordListModel.h"
#include "StyleModels.h"

// The fixed table of style presets, in its order.
class StylePresetModel : public RecordListModel {
    Q_OBJECT
public:
    explicit StylePresetModel(QObject* parent = nullptr)
        : RecordListModel(&StylePreset::staticMetaObject, parent)
    {
        setRecords(STYLE_PRESETS);
    }
};
