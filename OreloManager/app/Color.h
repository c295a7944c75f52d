#pragma once

#include <QColor>
#include <QString>

namespace Color {

// A colour from hex text: "1A1612", "#1a1612 ", "FFF", "80FF0000" (alpha first), "0x1234".
// Never fails: characters that are not letters or digits are trimmed from both ends, the hex
// number is read from the start up to the first non-hex character, and the trimmed length
// decides the layout (3: RGB, 6: RRGGBB, 8: AARRGGBB, anything else: opaque black).
[[nodiscard]] QColor fromHex(const QString& text);

} // namespace Color
