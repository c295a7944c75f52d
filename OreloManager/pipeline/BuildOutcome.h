#pragma once

#include "models/ModelEnums.h"

#include <QString>

#include <optional>

// What a build in Resolve came to, read once from the build's answer and then by every page and
// log alike: the whole story placed, part of it (clips left out, refused or cut short, or files
// the mine could not check), or no timeline at all. `line` is what the pages show: "✓ …" for a
// timeline made, "✗ …" for none.
struct BuildOutcome {
    enum class Kind { done, partial, failed };

    Kind kind = Kind::failed;
    // The clips placed and the moments of the story, when the build counted them.
    std::optional<int> placed;
    std::optional<int> total;
    // Why nothing was built, or what the timeline lacks; empty for a whole build.
    QString cause;
    QString line;

    // A build that made no timeline, for `cause` ("Resolve not connected").
    [[nodiscard]] static BuildOutcome failed(const QString& cause);
    // The build script's SUCCESS: answer ("3/3 clips appended", "2/3 clips appended — 1 moment
    // outside the media", or the older build's "2 clips appended, 1 failed").
    [[nodiscard]] static BuildOutcome succeeded(const QString& answer);
    // A shown line read back ("✓ …" or "✗ …"), by the same rule as the answers above.
    [[nodiscard]] static BuildOutcome fromLine(const QString& line);

    // "done", "partial" or "failed", as the pages test it.
    [[nodiscard]] QString kindName() const;
    // A whole build is green in the log; the others are marked.
    [[nodiscard]] LogKind logKind() const { return kind == Kind::done ? LogKind::green : LogKind::accent; }

    friend bool operator==(const BuildOutcome&, const BuildOutcome&) = default;
};
