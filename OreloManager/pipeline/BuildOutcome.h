#pragma once

#include "models/ModelEnums.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What a build in Resolve came to, read once from the build script's record and then by every
// page and log alike: the whole story placed, part of it (clips left out, refused, subtitles that
// did not all go in, or files the mine could not check), or no timeline at all. `line` is what the
// pages show, its glyph the kind's own: "✓ …" whole, "⚠ …" partial, "✗ …" none.
struct BuildOutcome {
    using Kind = BuildKind;

    Kind kind = Kind::failed;
    // The clips placed and the moments of the story, when the build counted them.
    std::optional<int> placed;
    std::optional<int> total;
    // Why nothing was built, or what the timeline lacks; empty for a whole build.
    QString cause;
    // What is said of the build without making it less than whole (a moment cut at its file's picture).
    QStringList remarks;
    QString line;

    // A build that made no timeline, for `cause` ("Resolve not connected").
    [[nodiscard]] static BuildOutcome failed(const QString& cause);
    // The build script's outcome record (its last line, one JSON object: "outcome", "text",
    // "placed", "total", "lacks", "remarks"); nullopt when `record` is none.
    [[nodiscard]] static std::optional<BuildOutcome> fromRecord(const QJsonObject& record);
    // The glyph a line of that kind starts with.
    [[nodiscard]] static QString glyph(Kind kind);

    // A whole build is green in the log; the others are marked.
    [[nodiscard]] LogKind logKind() const { return kind == Kind::done ? LogKind::green : LogKind::accent; }

    friend bool operator==(const BuildOutcome&, const BuildOutcome&) = default;
};
