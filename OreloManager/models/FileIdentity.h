#pragma once

#include "MediaModels.h"
#include "platform/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What a mine remembers of each of its files, so that a file rewritten, replaced or gone since
// can be told from the one its moments were taken from. JSON keys are the field names; "start"
// is left out when the file had none.
struct FileIdentity {
    QString path;
    std::int64_t size = -1;     // bytes; -1 when the file could not be read
    std::int64_t modified = -1; // milliseconds since 1970 (UTC); -1 when unknown
    double duration = 0;        // probed length in seconds, 0 when unknown
    std::optional<QString> start; // start label or time of day, as the log shows it
    bool hasAudio = false;
    bool hasVideo = false;
    // Where its sound began on its own clock (ProbeResult::soundStart); absent in identities kept
    // before it was read.
    std::optional<double> soundStart;

    // The file at `path` as it is now, with what `probe` learned of it.
    [[nodiscard]] static FileIdentity of(const QString& path, const std::optional<ProbeResult>& probe);

    // Whether the file at this path is still the one described. Size and modification time must
    // match; where both know a length, it must agree within a millisecond.
    [[nodiscard]] bool matches(const FileIdentity& now) const;

    [[nodiscard]] static FileIdentity fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Why a file can no longer be cut for a mine, as the page and the SKIP lines say it; nothing when
// it is the file the mine was made from (or the mine kept no identity for it).
[[nodiscard]] std::optional<QString> changedSince(const QList<FileIdentity>& identities, const QString& path,
                                                  const std::optional<ProbeResult>& probe);
