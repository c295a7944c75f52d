#pragma once

#include "models/MiningModels.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Which of the six chapter gems each chapter gets: the n-th distinct named chapter of the
// current order takes gem n mod 6. Absent and empty chapters take none (they are drawn muted).
namespace ChapterPalette {

inline constexpr int gemCount = 6;

[[nodiscard]] QHash<QString, int> gemIndices(const QList<StorySegment>& segments);
// The gem of one chapter under that table, -1 for the muted colour. An absent chapter is looked
// up as the empty text, which never has a gem.
[[nodiscard]] int gemFor(const QHash<QString, int>& table, const std::optional<QString>& chapter);

} // namespace ChapterPalette
