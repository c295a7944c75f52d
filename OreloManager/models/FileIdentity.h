#pragma once

#include "FileStamp.h"
#include "MediaModels.h"
#include "platform/Json.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

// The fingerprint of a file's content: a hash of its size, its first and last MiB, and its middle
// MiB when it is over 3 MiB (a small file whole). Read once per settled stamp of the file in a
// session (WhileUnchanged); empty when it cannot be read.
[[nodiscard]] QString contentFingerprint(const QString& path);

// How a file found at a path compares with what was kept of it.
enum class FileCheck {
    same,      // its content, and what its probe says, agree
    changed,   // another content, or a probe that disagrees
    missing,   // no regular file there
    unchecked, // nothing was kept to compare it with
};

// What is kept of each file (by a mine, a probe, a transcript), so that a file rewritten, replaced
// or gone since can be told from the one that was read. JSON keys are the field names; "start",
// "fingerprint", "fps", "heard" and "unchecked" are left out when unknown or unset, and "changed",
// "inode" and "device" go with "fingerprint".
struct FileIdentity {
    QString path;
    std::int64_t size = -1;     // bytes; -1 when the file could not be read
    std::int64_t modified = -1; // milliseconds since 1970 (UTC); -1 when unknown
    double duration = 0;        // probed length in seconds, 0 when unknown (then nothing of the probe is known)
    std::optional<QString> start; // start label or time of day, as the log shows it
    bool hasAudio = false;
    bool hasVideo = false;
    QString fingerprint;        // contentFingerprint(); empty when not taken
    // The rest of the file's stamp when the fingerprint was taken, kept only when that stamp was
    // settled: while the stamp holds, the content is not read again. -1 when not kept.
    std::int64_t changed = -1;
    std::int64_t inode = -1;
    std::int64_t device = -1;
    std::optional<double> fps;  // its picture's rate, when its probe read one
    double heard = 0;           // the length of its sound as a run laid it out, 0 when unknown
    bool unchecked = false;     // kept without anything the mine had saved to check it against
    // Where its sound began on its own clock (ProbeResult::soundStart); absent in identities kept
    // before it was read.
    std::optional<double> soundStart;

    // The file at `path` as it is now, its content fingerprinted, with what `probe` learned of it.
    [[nodiscard]] static FileIdentity of(const QString& path, const std::optional<ProbeResult>& probe);
    // Only its place on disk: size, times and fingerprint (what a cache keeps beside an entry).
    [[nodiscard]] static FileIdentity stampOf(const QString& path) { return of(path, std::nullopt); }

    // The one rule for "is this still that file": the same size and the same content (the
    // fingerprint, read only when the file's stamp moved; a file kept before fingerprints were
    // taken needs its modification time unchanged instead), with `probe`, when given, agreeing on
    // length, start and streams. The length heard is never compared with a container's length: a
    // record that kept nothing else is unchecked, as is a kept record with nothing to compare.
    [[nodiscard]] FileCheck check(const std::optional<ProbeResult>& probe = std::nullopt) const;
    // A fingerprint was taken and the file is as stamped then (`now`): its content need not be
    // read again.
    [[nodiscard]] bool fingerprintCurrent(const FileStamp& now) const
    {
        return !fingerprint.isEmpty() && FileStamp{path, size, modified, changed, inode, device} == now;
    }

    [[nodiscard]] static FileIdentity fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
    // The stamp a cache keeps beside an entry: path, size, modification time and fingerprint
    // only. Any key may be missing from one read (an entry of an earlier version has no size).
    [[nodiscard]] static FileIdentity fromStamp(const QJsonObject& stamp);
    [[nodiscard]] QJsonObject toStamp() const;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

Q_DECLARE_METATYPE(FileIdentity)

// The words the page and the SKIP lines use for a file that can no longer be cut.
inline QString changedWords()
{
    return QStringLiteral("has changed since this mine was made");
}

// The identity kept for the file at `path`; nothing when the mine kept none.
[[nodiscard]] const FileIdentity* identityOf(const QList<FileIdentity>& identities, const QString& path);

// Why a file can no longer be cut for a mine, as the page and the SKIP lines say it; nothing when
// it is the file the mine was made from, it is gone (said as missing), or the mine kept nothing
// to compare it with.
[[nodiscard]] std::optional<QString> changedSince(const QList<FileIdentity>& identities, const QString& path,
                                                  const std::optional<ProbeResult>& probe);
// Whether the mine kept nothing to check the file at `path` against (its moments are placed, and
// the page says so).
[[nodiscard]] bool uncheckedIn(const QList<FileIdentity>& identities, const QString& path,
                               const std::optional<ProbeResult>& probe);
