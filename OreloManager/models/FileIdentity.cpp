/*
 * Records what a file was when it was read and later decides whether the file at that path is
 * still the same one. A record starts from a FileStamp, gains a content hash and takes what a
 * probe learned; a check stamps the file again and goes from the cheap comparisons to the costly
 * one, reading content only when the stamp cannot settle the matter. Hashes are shared by the
 * whole process through one cache keyed by path and stamp. Records travel as full JSON or as a
 * smaller stamp, and the functions at the end look one up by path and turn its check into an
 * answer.
 */
#include "FileIdentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;

// The fingerprints this session took: enough for every file of several long mines.
WhileUnchanged<QString>& fingerprints()
{
    // Built on the first call, which C++ makes safe between threads; after that the cache's own
    // lock guards it.
    static WhileUnchanged<QString> taken(1024);
    return taken;
}

// Hashes the size and then up to three parts, giving 64 hex digits, or an empty string as soon as
// one step fails. The size comes from the caller's stamp, not from the open file. Stored records
// hold these hashes, so changing the parts, their order or their length makes kept fingerprints
// stop matching.
QString readFingerprint(const QString& path, std::int64_t size)
{
    // Not blocking: a FIFO put in a file's place is turned away, not waited on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QFile file;
    // From here the QFile owns the descriptor and closes it on every return; only when this open
    // fails must it be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A fixed byte order gives the same file the same fingerprint on every machine.
    const quint64 sizeBytes = qToLittleEndian(quint64(size));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&sizeBytes), sizeof sizeBytes));
    // Adds up to 1 MiB starting at `from`, less where the stamped size ends sooner. An empty file
    // adds no bytes and still succeeds, so its fingerprint is the hash of its size alone.
    const auto part = [&](std::int64_t from) {
        if (!file.seek(from))
            return false;
        const QByteArray bytes = file.read(std::min(mebibyte, size - from));
        // A short read means a read error or a file now shorter than its stamp; a hash of what did
        // arrive would pass for a real fingerprint.
        if (bytes.size() != std::min(mebibyte, size - from))
            return false;
        hash.addData(bytes);
        return true;
    };
    // The start of the last part is held at 0, so a file of at most 1 MiB adds the same bytes
    // twice.
    if (!part(0) || !part(std::max<std::int64_t>(0, size - mebibyte)))
        return {};
    // For 10 MiB this part starts at 5 - 0.5 = 4.5 MiB and ends at 5.5 MiB.
    if (size > 3 * mebibyte && !part(size / 2 - mebibyte / 2))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The fingerprint of the file as `stamp` found it; empty when it cannot be read or was written
// meanwhile.
QString fingerprintAt(const FileStamp& stamp)
{
    if (!stamp.exists())
        return {};
    if (std::optional<QString> known = fingerprints().find(stamp))
        return *known;
    const QString read = readFingerprint(stamp.path, stamp.size);
    // A file written while it was read has no fingerprint of this state.
    if (read.isEmpty() || FileStamp::of(stamp.path) != stamp)
        return {};
    // The cache checks the stamp again and refuses one that is not settled, so the fingerprint may
    // be returned here yet be read anew on the next call. Failures are not kept either, and are
    // tried again.
    fingerprints().keep(stamp, read);
    return read;
}

} // namespace

QString contentFingerprint(const QString& path)
{
    return fingerprintAt(FileStamp::of(path));
}

// One stamp supplies the size, the times and the fingerprint, so they describe the same state of
// the file. A missing file keeps the -1 defaults but still takes what the probe says. `heard` and
// `unchecked` are left for the caller to set.
FileIdentity FileIdentity::of(const QString& path, const std::optional<ProbeResult>& probe)
{
    FileIdentity identity;
    identity.path = path;
    const FileStamp stamp = FileStamp::of(path);
    if (stamp.exists()) {
        identity.size = stamp.size;
        identity.modified = stamp.modified;
        identity.fingerprint = fingerprintAt(stamp);
        // A stamp that is not settled may stay as it is through a later write: the content is
        // then read again at each check.
        if (!identity.fingerprint.isEmpty() && stamp.settled()) {
            // Left at -1, these fields do not match the stamp of an existing file, and that is
            // what makes fingerprintCurrent fail and check() read the content.
            identity.changed = stamp.changed;
            identity.inode = stamp.inode;
            identity.device = stamp.device;
        }
    }
    if (probe) {
        // A length that is not finite becomes 0, which check() takes as nothing known from the
        // probe: it then skips length, start and streams.
        identity.duration = std::isfinite(probe->duration) ? probe->duration : 0;
        identity.start = probe->startText();
        identity.hasAudio = probe->hasAudio;
        identity.hasVideo = probe->hasVideo;
        identity.fps = probe->fps;
        identity.soundStart = probe->soundStart;
    }
    return identity;
}

// Returns at the first disagreement; `compared` notes whether anything could be held against the
// file at all. A touched file, for example, has the same size but another stamp, so its content is
// hashed, found equal, and the result is `same`.
FileCheck FileIdentity::check(const std::optional<ProbeResult>& probe) const
{
    const FileStamp now = FileStamp::of(path);
    if (!now.exists())
        return FileCheck::missing;
    bool compared = false;
    if (size >= 0) {
        compared = true;
        // The size costs no reading, so it is compared before any content.
        if (size != now.size)
            return FileCheck::changed;
        // A file that can no longer be read gives an empty fingerprint, which differs from the
        // kept one and so counts as changed.
        if (!fingerprint.isEmpty()) {
            // Untouched since its fingerprint was taken: nothing to read. Else the content decides,
            // whatever its modification time says (a copy, a touch, a card reader's whole seconds).
            if (!fingerprintCurrent(now) && contentFingerprint(path) != fingerprint)
                return FileCheck::changed;
        } else if (modified != now.modified) {
            return FileCheck::changed;
        }
    } else if (!fingerprint.isEmpty()) {
        // Reached by records without a size, which fromStamp() can produce. The size is part of
        // the hash, so it is still compared indirectly.
        compared = true;
        if (contentFingerprint(path) != fingerprint)
            return FileCheck::changed;
    }
    if (probe && duration > 0) {
        compared = true;
        const double length = std::isfinite(probe->duration) ? probe->duration : 0;
        // Lengths may differ by a millisecond: 12.5 against 12.5004 passes, 12.5 against 12.502
        // does not.
        if (std::abs(duration - length) > 0.001 || start != probe->startText() || hasAudio != probe->hasAudio
            || hasVideo != probe->hasVideo)
            return FileCheck::changed;
    }
    // The length heard is the decoded sound's, which a probe's container length is not (a camera's
    // sound may start late or end early): only a file that no longer has sound tells against it.
    if (probe && heard > 0 && !probe->hasAudio)
        return FileCheck::changed;
    // Sound that now begins elsewhere on the file's clock is another recording's.
    if (probe && soundStart && probe->soundStart && std::abs(*soundStart - *probe->soundStart) > 0.001)
        return FileCheck::changed;
    // The `unchecked` flag only withholds `same`; a disagreement found above has already returned
    // `changed`.
    return compared && !unchecked ? FileCheck::same : FileCheck::unchecked;
}

FileIdentity FileIdentity::fromJson(const JsonReader& json)
{
    FileIdentity identity;
    identity.path = json.string(QStringLiteral("path"));
    identity.size = json.integer(QStringLiteral("size"));
    identity.modified = json.integer(QStringLiteral("modified"));
    identity.duration = json.number(QStringLiteral("duration"));
    identity.start = json.optString(QStringLiteral("start"));
    identity.hasAudio = json.boolean(QStringLiteral("hasAudio"));
    identity.hasVideo = json.boolean(QStringLiteral("hasVideo"));
    identity.fingerprint = json.optString(QStringLiteral("fingerprint")).value_or(QString());
    // The -1 fallbacks make the first check read the content instead of relying on a stamp that
    // was not kept.
    identity.changed = json.optInteger(QStringLiteral("changed")).value_or(-1);
    identity.inode = json.optInteger(QStringLiteral("inode")).value_or(-1);
    identity.device = json.optInteger(QStringLiteral("device")).value_or(-1);
    identity.fps = json.optNumber(QStringLiteral("fps"));
    identity.heard = json.optNumber(QStringLiteral("heard")).value_or(0);
    // toJson() writes this key only when it is true, so its presence is tested before its value is
    // read.
    identity.unchecked = json.has(QStringLiteral("unchecked")) && json.boolean(QStringLiteral("unchecked"));
    identity.soundStart = json.optNumber(QStringLiteral("soundStart"));
    return identity;
}

// Leaves out what fromJson() restores as a default, so the two must change together. The qint64
// casts matter where std::int64_t is `long`, which QJsonValue has no exact constructor for.
QJsonObject FileIdentity::toJson() const
{
    QJsonObject o{{QStringLiteral("path"), path},
                  {QStringLiteral("size"), qint64(size)},
                  {QStringLiteral("modified"), qint64(modified)},
                  {QStringLiteral("duration"), duration},
                  {QStringLiteral("hasAudio"), hasAudio},
                  {QStringLiteral("hasVideo"), hasVideo}};
    Json::putOptional(o, QStringLiteral("start"), start);
    if (!fingerprint.isEmpty()) {
        o.insert(QStringLiteral("fingerprint"), fingerprint);
        o.insert(QStringLiteral("changed"), qint64(changed));
        o.insert(QStringLiteral("inode"), qint64(inode));
        o.insert(QStringLiteral("device"), qint64(device));
    }
    if (fps)
        o.insert(QStringLiteral("fps"), *fps);
    if (heard > 0)
        o.insert(QStringLiteral("heard"), heard);
    if (unchecked)
        o.insert(QStringLiteral("unchecked"), true);
    Json::putOptional(o, QStringLiteral("soundStart"), soundStart);
    return o;
}

FileIdentity FileIdentity::fromStamp(const QJsonObject& stamp)
{
    FileIdentity identity;
    identity.path = stamp.value(QStringLiteral("path")).toString();
    // Gives -1 for a key that is missing, is not a number or is not whole: "12" in quotes and 1.5
    // both become -1.
    const auto whole = [&stamp](const char* key) {
        const QJsonValue value = stamp.value(QLatin1String(key));
        return value.isDouble() ? value.toInteger(-1) : std::int64_t(-1);
    };
    identity.size = whole("size");
    identity.modified = whole("modified");
    identity.changed = whole("changed");
    identity.inode = whole("inode");
    identity.device = whole("device");
    identity.fingerprint = stamp.value(QStringLiteral("fingerprint")).toString();
    return identity;
}

QJsonObject FileIdentity::toStamp() const
{
    QJsonObject o{{QStringLiteral("path"), path},
                  {QStringLiteral("size"), qint64(size)},
                  {QStringLiteral("modified"), qint64(modified)}};
    // Without a fingerprint the other stamp fields have no use, since fingerprintCurrent() is then
    // false whatever they hold.
    if (!fingerprint.isEmpty()) {
        o.insert(QStringLiteral("fingerprint"), fingerprint);
        o.insert(QStringLiteral("changed"), qint64(changed));
        o.insert(QStringLiteral("inode"), qint64(inode));
        o.insert(QStringLiteral("device"), qint64(device));
    }
    return o;
}

// Paths are compared as exact text, and the first of several records for one path wins. The
// pointer leads into `identities`, so it must not outlive that list or a change to it; a temporary
// list will not do.
const FileIdentity* identityOf(const QList<FileIdentity>& identities, const QString& path)
{
    const auto kept = std::find_if(identities.cbegin(), identities.cend(),
                                   [&path](const FileIdentity& file) { return file.path == path; });
    return kept == identities.cend() ? nullptr : &*kept;
}

namespace {

std::optional<FileCheck> checkIn(const QList<FileIdentity>& identities, const QString& path,
                                 const std::optional<ProbeResult>& probe)
{
    if (const FileIdentity* kept = identityOf(identities, path))
        return kept->check(probe);
    return std::nullopt;
}

} // namespace

std::optional<QString> changedSince(const QList<FileIdentity>& identities, const QString& path,
                                    const std::optional<ProbeResult>& probe)
{
    // An empty optional equals no FileCheck value, so a path without a record falls through to
    // "nothing"; uncheckedIn() likewise gives false for it.
    if (checkIn(identities, path, probe) == FileCheck::changed)
        return changedWords();
    return std::nullopt;
}

bool uncheckedIn(const QList<FileIdentity>& identities, const QString& path, const std::optional<ProbeResult>& probe)
{
    return checkIn(identities, path, probe) == FileCheck::unchecked;
}
