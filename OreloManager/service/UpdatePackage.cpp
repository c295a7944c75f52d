#include "UpdatePackage.h"

#include "UpdateManager.h"

#include "platform/HttpExchange.h"
#include "platform/OffThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An archive entry that would land outside the folder it is unpacked into.
bool leavesFolder(const QString& entryName)
{
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\')))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = entryName.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() || parts.contains(QStringLiteral(".."));
}

// A folder or file name no file system here can hold.
bool hasOverlongPart(const QString& entryName)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = entryName.split(separators, Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](const QString& part) { return part.toUtf8().size() > NAME_MAX; });
}

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A link stored at `entryName` (relative to the unpack folder) whose target, read as written,
// stays inside the plugin folder.
bool linkStaysInPlugin(const QString& entryName, const QString& target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')))
        return false;
    // Resolved against a made-up root, so a ".." past the top cannot be cleaned away.
    const QString root = QStringLiteral("/root");
    const QString resolved =
        QDir::cleanPath(root + QLatin1Char('/') + QFileInfo(entryName).path() + QLatin1Char('/') + target);
    return isInside(resolved, root + QLatin1Char('/') + UpdatePackage::pluginFolderName);
}

// Where `path` leads on disk, every link followed; empty with `loops` set when the system gives
// up following (a loop, or a chain longer than it follows), empty alone when it leads nowhere.
QString resolvedOnDisk(const QString& path, bool* loops)
{
    // Not QFileInfo::canonicalFilePath(): where the system gives up, it hands back the path as given.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) {
        *loops = *loops || errno == ELOOP;
        return {};
    }
    const QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

enum class Links { inPlugin, leaveIt, loop };

// Every link under `root` resolved on disk, links through links included, must reach something
// inside `pluginFolder`.
Links linksStayInPlugin(const QString& root, const QString& pluginFolder)
{
    bool loops = false;
    const QString plugin = resolvedOnDisk(pluginFolder, &loops);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            continue;
        const QString target = resolvedOnDisk(info.filePath(), &loops);
        if (loops)
            return Links::loop;
        if (plugin.isEmpty() || target.isEmpty() || !isInside(target, plugin))
            return Links::leaveIt;
    }
    return Links::inPlugin;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskWriterCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// "<parent>/.<name><suffix>": a hidden folder beside the plugin folder, on the same file system so
// the swap is a rename.
QString besideName(const QString& pluginPath, const QString& suffix)
{
    const QFileInfo info(pluginPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + suffix;
}

// The new plugin is copied in beside the installed one, and only a finished copy replaces it: a
// copy that fails (a full disk, a declined step) leaves the installed plugin as it was.
AdminRunner::Steps replacementSteps(const QString& newPlugin, const QString& pluginPath, bool installed)
{
    const QString incoming = besideName(pluginPath, QStringLiteral(".new"));
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    const QString rm = QStringLiteral("/bin/rm");
    const QString mv = QStringLiteral("/bin/mv");
    const QString force = QStringLiteral("-f");
    const QString dashes = QStringLiteral("--");
    AdminRunner::Steps steps{
        {rm, QStringLiteral("-rf"), dashes, incoming, previous},
        {QStringLiteral("/bin/cp"), QStringLiteral("-R"), dashes, newPlugin, incoming},
    };
    if (installed)
        steps.append({mv, force, dashes, pluginPath, previous});
    steps.append({mv, force, dashes, incoming, pluginPath});
    if (installed)
        steps.append({rm, QStringLiteral("-rf"), dashes, previous});
    return steps;
}

QString downloadFailed(const QString& why)
{
    return UpdateError::downloadFailed(why).localizedDescription();
}

} // namespace

namespace UpdatePackage {

QCoro::Task<std::optional<QString>> download(QNetworkRequest request, QString path, qint64 limit)
{
    QFile file(path);
    // Unbuffered: a write that fails is seen at once, by the chunk that made it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        co_return downloadFailed(QStringLiteral("the package could not be saved: ") + file.errorString());
    QString writeError;
    HttpExchange::Options options;
    options.answerLimit = limit;
    options.sink = [&file, &writeError](const QByteArray& chunk) {
        // A write cut short by a full disk or a size limit returns what went in and names no
        // cause; writing the rest fails at once and does.
        for (qint64 at = 0; at < chunk.size();) {
            const qint64 written = file.write(chunk.constData() + at, chunk.size() - at);
            if (written <= 0) {
                writeError = file.errorString();
                return false;
            }
            at += written;
        }
        return true;
    };
    const HttpExchange::Answer answer =
        co_await HttpExchange::send(HttpExchange::sharedNetwork(), request, "GET", std::nullopt, options);
    if (answer.tooLarge)
        co_return downloadFailed(QStringLiteral("the package is larger than ") + QString::number(limit)
                                 + QStringLiteral(" bytes"));
    if (!writeError.isEmpty())
        co_return downloadFailed(QStringLiteral("the package could not be saved: ") + writeError);
    if (answer.transportFailed)
        co_return downloadFailed(answer.transportError);
    if (!answer.isSuccess())
        co_return downloadFailed(answer.isHttp ? QStringLiteral("HTTP ") + QString::number(answer.status)
                                               : QStringLiteral("Invalid response"));
    co_return std::nullopt;
}

namespace {

// The unpacking itself, run on a worker thread.
Unpacked unpackNow(const QString& package, const QString& extracted, qint64 maximumBytes)
{
    const auto failed = [&extracted](QString why) {
        // Nothing half-written stays behind.
        removeFolder(extracted);
        Unpacked out;
        out.failure = std::move(why);
        return out;
    };
    if (!QDir().mkpath(extracted))
        return failed(QStringLiteral("Could not create the folder ") + extracted);

    const QString unreadable = downloadFailed(QStringLiteral("the package is not a readable zip archive"));
    const QString escaping = downloadFailed(QStringLiteral("the package holds a path outside its folder"));
    const QString notUtf8 = downloadFailed(QStringLiteral("the package holds a name that is not UTF-8 text"));
    const QString looping = downloadFailed(QStringLiteral("the package holds links that loop or chain deeper than "
                                                          "the system follows"));
    const QString tooDeep = downloadFailed(QStringLiteral("the package holds a path longer than the system can name"));
    const QString tooBig = downloadFailed(QStringLiteral("the package unpacks to more than ")
                                          + QString::number(maximumBytes) + QStringLiteral(" bytes"));
    const QString tooMany = downloadFailed(QStringLiteral("the package holds more than ")
                                           + QString::number(maximumEntries) + QStringLiteral(" entries"));
    const QString tooLong = downloadFailed(QStringLiteral("the package holds a name longer than ")
                                           + QString::number(NAME_MAX) + QStringLiteral(" bytes"));

    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(package).constData(), 64 * 1024) != ARCHIVE_OK)
        return failed(unreadable);
    // The disk writer refuses, on its own too, names with ".." and writing through a link; owners
    // and special bits from the package are never applied.
    std::unique_ptr<archive, DiskWriterCloser> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    // Entries are written by absolute name under a base free of links, which the writer checks.
    const QString base = QFileInfo(extracted).canonicalFilePath();
    // Counted as the bytes come out of the decompressor: the sizes the headers claim are not trusted.
    qint64 written = 0;
    // Each entry costs a file made on disk: a package of countless empty entries is refused early.
    qsizetype entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (++entries > maximumEntries)
            return failed(tooMany);
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return failed(unreadable);
        // A name stored as UTF-8 that is not stops the header with a warning; one in another
        // encoding reads, but has no UTF-8 form.
        const char* rawName = archive_entry_pathname_utf8(entry);
        if (!rawName && (next == ARCHIVE_WARN || archive_entry_pathname(entry)))
            return failed(notUtf8);
        if (next != ARCHIVE_OK)
            return failed(unreadable);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        if (leavesFolder(name) || archive_entry_hardlink(entry) != nullptr)
            return failed(escaping);
        if (hasOverlongPart(name))
            return failed(tooLong);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* rawTarget = archive_entry_symlink_utf8(entry);
            if (!rawTarget && archive_entry_symlink(entry))
                return failed(notUtf8);
            if (!rawTarget || !linkStaysInPlugin(name, QString::fromUtf8(rawTarget)))
                return failed(escaping);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return failed(unreadable);
        }
        // Every entry must be reachable by its whole path: the checks after unpacking, and the
        // copy into Resolve's folder, see the tree that way.
        const QByteArray onDisk = (base + QLatin1Char('/') + name).toUtf8();
        if (onDisk.size() >= PATH_MAX)
            return failed(tooDeep);
        archive_entry_set_pathname_utf8(entry, onDisk.constData());
        // The owner may always read and write what was unpacked, and enter its folders: a
        // package cannot leave anything behind that this program could not take away again.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0600));
        // The size a header claims is not used, not even to cut the data short: the count below decides.
        archive_entry_unset_size(entry);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return failed(escaping);
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return failed(unreadable);
                written += static_cast<qint64>(size);
                if (written > maximumBytes)
                    return failed(tooBig);
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return failed(QString::fromUtf8(archive_error_string(writer.get())));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return failed(QString::fromUtf8(archive_error_string(writer.get())));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return failed(QString::fromUtf8(archive_error_string(writer.get())));

    const QString newPlugin = extracted + QLatin1Char('/') + pluginFolderName;
    const QFileInfo newPluginInfo(newPlugin);
    if (!newPluginInfo.isDir() || newPluginInfo.isSymLink())
        return failed(downloadFailed(QStringLiteral("the package holds no ") + pluginFolderName
                                        + QStringLiteral(" folder")));
    switch (linksStayInPlugin(extracted, newPlugin)) {
    case Links::inPlugin:
        break;
    case Links::leaveIt:
        return failed(escaping);
    case Links::loop:
        return failed(looping);
    }
    Unpacked done;
    done.pluginFolder = newPlugin;
    return done;
}

} // namespace

QCoro::Task<Unpacked> unpack(QString package, QString extracted, qint64 maximumBytes)
{
    Unpacked result;
    std::function<void()> work = [&result, &package, &extracted, maximumBytes] {
        result = unpackNow(package, extracted, maximumBytes);
    };
    co_await OffThread::run(std::move(work));
    co_return result;
}

bool removeFolder(const QString& path)
{
    const QByteArray top = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(top.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(top.constData()) == 0;
    // Walked by open folders, one level at a time, so no path grows longer than one name and
    // no more than two folders are open at once.
    ::chmod(top.constData(), 0700);
    int folder = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    std::vector<std::string> below; // the names from `path` down to `folder`
    for (;;) {
        const int listing = ::dup(folder);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            ::close(folder);
            return false;
        }
        std::string subfolder;
        bool stuck = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat entryInfo {};
            if (::fstatat(folder, name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(entryInfo.st_mode)) {
                subfolder = name;
                break;
            }
            if (::unlinkat(folder, name.c_str(), 0) != 0)
                stuck = true;
        }
        ::closedir(dir);
        if (stuck) {
            ::close(folder);
            return false;
        }
        if (!subfolder.empty()) {
            ::fchmodat(folder, subfolder.c_str(), 0700, 0);
            const int inner = ::openat(folder, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                // Nothing can be listed there; it goes only if it is empty.
                const bool gone = ::unlinkat(folder, subfolder.c_str(), AT_REMOVEDIR) == 0;
                if (!gone) {
                    ::close(folder);
                    return false;
                }
                continue;
            }
            ::close(folder);
            folder = inner;
            below.push_back(subfolder);
            continue;
        }
        // This folder is empty now: step up and remove it.
        if (below.empty()) {
            ::close(folder);
            return ::rmdir(top.constData()) == 0;
        }
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        if (parent < 0 || ::unlinkat(parent, below.back().c_str(), AT_REMOVEDIR) != 0) {
            if (parent >= 0)
                ::close(parent);
            return false;
        }
        below.pop_back();
        folder = parent;
    }
}

QCoro::Task<std::optional<QString>> install(std::shared_ptr<AdminRunner> runner, QString newPlugin, QString pluginPath)
{
    const QFileInfo pluginInfo(pluginPath);
    AdminRunner::Steps steps = replacementSteps(newPlugin, pluginPath, pluginInfo.exists() || pluginInfo.isSymLink());
    const AdminRunner::Outcome outcome = co_await runner->run(std::move(steps));
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    const QString incoming = besideName(pluginPath, QStringLiteral(".new"));
    std::optional<QString> notRestored;
    const bool moveBack = !outcome.ok() && !QFileInfo::exists(pluginPath) && QFileInfo(previous).isDir();
    // A copy cut short (a full disk) leaves its part beside the plugin, holding the space it took.
    const bool halfCopied = !outcome.ok() && (QFileInfo::exists(incoming) || QFileInfo(incoming).isSymLink());
    if (moveBack || halfCopied) {
        AdminRunner::Steps undo;
        if (moveBack)
            undo.append(QStringList{QStringLiteral("/bin/mv"), QStringLiteral("-f"), QStringLiteral("--"), previous,
                                    pluginPath});
        if (halfCopied)
            undo.append(QStringList{QStringLiteral("/bin/rm"), QStringLiteral("-rf"), QStringLiteral("--"), incoming});
        const AdminRunner::Outcome undone = co_await runner->run(std::move(undo));
        if (moveBack && !QFileInfo::exists(pluginPath))
            notRestored = undone.failure(QStringLiteral("Could not run installer"), QStringLiteral("no reason given"));
    }
    if (std::optional<QString> failure =
            outcome.failure(QStringLiteral("Could not run installer"), QStringLiteral("Install error"))) {
        if (!failure->endsWith(QLatin1Char('.')))
            *failure += QLatin1Char('.');
        // The installed plugin is whole, only moved aside: the user can put it back by hand.
        if (notRestored)
            *failure += QStringLiteral(" The installed plugin could not be put back (") + *notRestored
                        + QStringLiteral("): it waits at ") + previous + QLatin1Char('.');
        // Where the plugin goes, which only the administrator may change: the user can put it
        // there another way once the reason is mended.
        *failure += QStringLiteral(" The plugin goes to ") + pluginPath + QLatin1Char('.');
        co_return UpdateError::installFailed(*failure).localizedDescription();
    }
    co_return std::nullopt;
}

} // namespace UpdatePackage
