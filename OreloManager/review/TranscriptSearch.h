#pragma once

#include "models/TranscriptModels.h"

#include <QColor>
#include <QList>
#include <QString>

// The transcript tab's search: which lines a search keeps and where their matches lie.
namespace TranscriptSearch {

// A stretch of a line, cut from the line itself.
struct Run {
    QString text;
    bool match = false;
    bool operator==(const Run& other) const = default;
};

// Case-insensitive containment; an empty search keeps every line. The search is used as typed.
[[nodiscard]] bool matches(const QString& text, const QString& search);
[[nodiscard]] QList<TranscriptSegment> filter(const QList<TranscriptSegment>& lines, const QString& search);

// The line as plain and matching runs: both sides lower-cased, occurrences found left to right
// without overlap, and each run mapped back to the characters of the line that produced it (a
// character whose lower-case form is longer, like U+0130, keeps its runs on the right letters).
// An empty search gives the whole line as one plain run.
[[nodiscard]] QList<Run> runs(const QString& text, const QString& search);

// The runs as styled text for a Text item: every run's characters escaped, so nothing in a
// transcript line can become markup, and its blanks and line breaks kept as the plain line shows
// them; matches bold in `accent`, the rest in `plain`.
[[nodiscard]] QString highlightedText(const QString& text, const QString& search, const QColor& plain,
                                      const QColor& accent);

} // namespace TranscriptSearch
