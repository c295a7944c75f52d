#pragma once

#include "platform/Failable.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One entry of the review-action log: a removal ("delete") or a move ("reorder").
struct ReviewAction {
    QString action;
    double timestamp = 0; // seconds since 1970, with fraction, taken when the change was made
    std::optional<qint64> segmentId;
    std::optional<QString> segmentLabel; // the segment's chapter; absent when it has none
    std::optional<QString> detail;

    // Absent fields are left out, never written as null.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static double now();
    bool operator==(const ReviewAction& other) const = default;
};

// The log file, a pretty-printed JSON array kept across pages and runs.
namespace ReviewActionLog {

[[nodiscard]] QString path(); // <application data>/review_actions.json

// Appends `actions` after the entries already in the file at `file` (kept as they are, whatever
// their keys) and writes the whole array with sorted keys. A file that is not an array of objects
// is not thrown away: it is moved aside under a name that says so before the new file is
// written. Nothing happens for an empty list. Fails with the reason the entries were not added.
Failable<> append(const QString& file, const QList<ReviewAction>& actions);

// The name a file that could not be read as a log is kept under, beside `file`:
// review_actions.unreadable.json, then review_actions.unreadable-2.json … for later ones.
[[nodiscard]] QString asideName(const QString& file);

} // namespace ReviewActionLog
