#include "WholeFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WholeFile {

namespace {

std::atomic<Flush> flushWith{&::fsync};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The permissions the new file must be given: the old regular file's own (a link's target is not
// ours to copy from); none for a new file, which keeps what the umask left it.
std::optional<mode_t> modeFor(const QByteArray& path, Access access)
{
    if (access == Access::Private)
        return S_IRUSR | S_IWUSR;
    struct stat old{};
    if (::lstat(path.constData(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return std::nullopt;
}

// A new file of a free name from `pattern` (ending in "XXXXXX"), made as open() makes files, so
// the umask applies without being read (reading it means setting it, for every thread at once).
int createFrom(QByteArray& pattern)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const qsizetype at = pattern.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (qsizetype i = at; i < pattern.size(); ++i)
            pattern[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(pattern.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Flushes the folder's entry for the renamed file; some file systems cannot, which is no failure.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    flushWith.load()(fd);
    ::close(fd);
}

} // namespace

void setFlush(Flush flush)
{
    flushWith.store(flush ? flush : &::fsync);
}

Failable<> write(const QString& path, const std::function<bool(QIODevice&)>& produce, Access access)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                             + QStringLiteral(".XXXXXX"));
    const int fd = createFrom(temporary);
    if (fd < 0)
        return Failable<>::failed(systemError(errno));
    const auto fail = [&](int error) {
        ::unlink(temporary.constData());
        return Failable<>::failed(systemError(error));
    };
    if (const std::optional<mode_t> mode = modeFor(target, access); mode && ::fchmod(fd, *mode) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    QFile file;
    // Unbuffered: every short write is seen by the write that made it, not at a later flush.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(EIO);
    }
    errno = 0;
    if (!produce(file)) {
        const int error = errno != 0 ? errno : EIO;
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : systemError(error);
        file.close();
        ::unlink(temporary.constData());
        return Failable<>::failed(reason);
    }
    if (flushWith.load()(fd) != 0) {
        const int error = errno;
        file.close();
        return fail(error);
    }
    file.close();
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errno);
    syncFolder(folder);
    return Failable<>::done();
}

Failable<> write(const QString& path, const QByteArray& bytes, Access access)
{
    return write(
        path, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); }, access);
}

bool openOwn(QFile& file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    struct stat st{};
    if (::lstat(path.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1))
        ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // A link made between the look and the open is still not written through.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        return false;
    }
    return file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
}

} // namespace WholeFile
