/*
 * Finds a preset by a linear, case-sensitive search of the preset table.
 */
#include "StyleModels.h"

std::optional<StylePreset> stylePreset(const QString& id)
{
    for (const StylePreset& preset : STYLE_PRESETS) {
        if (preset.id == id)
            return preset;
    }
    return std::nullopt;
}
