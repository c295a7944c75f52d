/*
 * Turns what `stat` reports into a FileStamp and judges by the system clock whether that stamp is
 * old enough to rely on.
 */
#include "FileStamp.h"

#include <QFile>

#include <chrono>

#include <sys/stat.h>

FileStamp FileStamp::of(const QString& path)
{
    FileStamp stamp;
    stamp.path = path;
    struct stat status {};
    // `stat` follows symbolic links, so the target is stamped. Failures and anything but a regular
    // file leave every number at -1.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return stamp;
#ifdef __APPLE__
    const struct timespec modified = status.st_mtimespec;
    const struct timespec changed = status.st_ctimespec;
#else
    const struct timespec modified = status.st_mtim;
    const struct timespec changed = status.st_ctim;
#endif
    stamp.size = status.st_size;
    // 5 s and 123456789 ns give 5123 here and 5123456789 in `changed`.
    stamp.modified = std::int64_t(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
    stamp.changed = std::int64_t(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    stamp.inode = std::int64_t(status.st_ino);
    stamp.device = std::int64_t(status.st_dev);
    return stamp;
}

bool FileStamp::settled() const
{
    constexpr std::int64_t settledNs = 200'000'000;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // A change time in the future gives a negative age, hence not settled.
    return exists() && now - changed >= settledNs;
}
