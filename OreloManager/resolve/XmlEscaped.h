#pragma once

#include "Utf8Out.h"

#include <QString>

// Every "&", "<", ">", '"' and "'" replaced by its entity, the ampersand first. Characters XML
// cannot carry at all (NUL and the other controls below U+0020 except tab, line feed and carriage
// return; U+FFFE, U+FFFF; unpaired surrogates) become U+FFFD, so the document stays readable.
// Nothing else changes.
[[nodiscard]] QString xmlEscaped(const QString& text);

// Appends xmlEscaped(text) as UTF-8.
void appendXmlEscaped(Utf8Out& out, const QString& text);

// `text` with what no file of text may hold (control characters but tab and line breaks, NUL,
// U+FFFE, U+FFFF and lone surrogates) replaced by U+FFFD, as xmlEscaped() replaces them.
[[nodiscard]] QString writableText(const QString& text);
