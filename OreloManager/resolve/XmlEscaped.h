#pragma once

#include <QString>

// Every "&", "<", ">", '"' and "'" replaced by its entity, the ampersand first; nothing else
// changes.
[[nodiscard]] QString xmlEscaped(const QString& text);
