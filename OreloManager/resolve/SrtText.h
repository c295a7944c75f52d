#pragma once

#include "Utf8Out.h"

#include <QString>

#include <cstdint>

// The pieces of an SRT file that every writer shares, so no text can change the file's structure.
namespace SrtText {

// A cue's text as it may stand in the file: control characters, NUL, U+FFFE, U+FFFF and lone
// surrogates become U+FFFD (as in the XML edit lists), carriage returns and the line and paragraph
// separators (U+2028, U+2029) become line breaks, blank lines
// (which would end the cue) are dropped, and an arrow "-->" (which readers take as a timing line
// and so as the start of another cue) is written "->".
[[nodiscard]] QString cueText(const QString& text);

// Times are "hh:mm:ss,mmm" from whole milliseconds (at least 0); hours are not limited to two
// digits.
// Appends one cue as UTF-8: its number, timing line, text and the blank line that ends it.
// `text` is written as it stands (see cueText).
void appendCue(Utf8Out& out, std::int64_t number, std::int64_t startMillis, std::int64_t endMillis,
               const QString& text);
// The same cue without its number line: what follows it, up to and with the blank line.
void appendCueBody(Utf8Out& out, std::int64_t startMillis, std::int64_t endMillis, const QString& text);

} // namespace SrtText
