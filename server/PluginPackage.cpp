/*
 * Assembles the plugin folder in a temporary staging folder, packs it with the external zip
 * program and puts the result in the output folder. The steps depend on their order: plugin files
 * first, then version.json, then zip, then the copy to the final place. Each step that fails ends
 * the build with a reason, and the staging folder is removed on every return, so a failed run
 * leaves no half-made tree behind.
 */
#include "PluginPackage.h"

#include "platform/WholeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>


namespace {

// Names both the staging subfolder and zip's argument; the two must match, as zip looks it up from
// the staging folder.
const QString pluginFolderName = QStringLiteral("com.tessary.orelo");

// The target should hold none of the files yet: QFile::copy does not overwrite and would fail. A
// failure stops at once and leaves what was copied so far to the caller.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    // Hidden entries are asked for so that dot files are packed too. Links to folders are not
    // entered, because FollowSymlinks is not set.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue; // a link could reach outside the plugin's own files
        // Keeps the layout below the source: with from "/p" and to "/s", the file "/p/a/b.txt"
        // goes to "/s/a/b.txt".
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(info.filePath());
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(info.filePath(), target)) {
            return false;
        }
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return static_cast<bool>(WholeFile::write(path, bytes));
}

} // namespace

namespace PluginPackage {

QString fileName(const QString& version)
{
    QString safe = version;
    // For example, "1.0 beta/2" gives "orelo-plugin-1.0_beta_2.zip". Replacing the slash keeps the
    // name a single path component.
    for (QChar& c : safe) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        if (!allowed)
            c = QLatin1Char('_');
    }
    return QStringLiteral("orelo-plugin-") + safe + QStringLiteral(".zip");
}

QString build(const QString& pluginFiles, const QString& version, const QString& outputFolder, QString* error)
{
    // Lets a failing step set the reason and return the empty path in one statement. On success
    // `error` is left untouched, so judge the outcome by the returned path.
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    QTemporaryDir staging(QDir::tempPath() + QStringLiteral("/orelo-package-XXXXXX"));
    if (!staging.isValid())
        return fail(QStringLiteral("cannot make a staging folder: ") + staging.errorString());
    const QString root = staging.filePath(pluginFolderName);
    // Going through QJsonDocument escapes quotes and backslashes in the version; "1.2" becomes
    // {"version":"1.2"} and a newline.
    const QByteArray versionJson = QJsonDocument(QJsonObject{{QStringLiteral("version"), version}}).toJson(QJsonDocument::Compact) + '\n';
    // A path that is empty, missing or not a folder leads to the minimal plugin, not to a failure.
    if (!pluginFiles.isEmpty() && QFileInfo(pluginFiles).isDir()) {
        if (!copyTree(pluginFiles, root))
            return fail(QStringLiteral("cannot copy the plugin files from ") + pluginFiles);
    } else {
        const QByteArray manifest = QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("Orelo")},
                                                              {QStringLiteral("version"), version}})
                                        .toJson(QJsonDocument::Compact)
            + '\n';
        if (!QDir().mkpath(root) || !writeFile(root + QStringLiteral("/manifest.json"), manifest))
            return fail(QStringLiteral("cannot write the minimal plugin"));
    }
    // Written after the copy so that it replaces a version.json among the plugin files. Written
    // before it, such a file would make copyTree() fail.
    if (!writeFile(root + QStringLiteral("/version.json"), versionJson))
        return fail(QStringLiteral("cannot write version.json"));

    if (!QDir().mkpath(outputFolder))
        return fail(QStringLiteral("cannot make ") + outputFolder);
    const QString zipPath = QDir(QDir(outputFolder).absolutePath()).filePath(fileName(version));
    // zip writes in the staging folder, beside (not inside) the folder it packs.
    const QString builtPath = staging.filePath(fileName(version));
    QProcess zip;
    // zip reports its errors on standard output.
    zip.setProcessChannelMode(QProcess::MergedChannels);
    // zip stores the paths as given, so starting it here with a relative name puts the plugin
    // folder at the top level of the archive.
    zip.setWorkingDirectory(staging.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), builtPath,
                                      pluginFolderName});
    if (!zip.waitForStarted(30000))
        return fail(QStringLiteral("cannot start zip: ") + zip.errorString());
    if (!zip.waitForFinished(120000)) {
        zip.kill();
        // Waits for the killed process to end before the staging folder it works in is removed.
        zip.waitForFinished();
        return fail(QStringLiteral("zip failed: it did not finish within two minutes"));
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
        QString why = QString::fromUtf8(zip.readAll()).trimmed();
        // With no output to quote, a crash is described by QProcess and a plain failure by its
        // number, such as "zip failed: exit code 3".
        if (why.isEmpty())
            why = zip.exitStatus() != QProcess::NormalExit ? zip.errorString()
                                                             : QStringLiteral("exit code %1").arg(zip.exitCode());
        return fail(QStringLiteral("zip failed: ") + why);
    }
    // Other processes may be handing out the package this one replaces: it is written whole
    // beside it, flushed, and renamed over it, so a download finds the old one or the new one,
    // never none nor a part.
    QFile built(builtPath);
    if (!built.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the package zip made: ") + built.errorString());
    // Copies in blocks of 1 MiB, so memory use does not grow with the package: 2.5 MiB takes three
    // rounds. An empty block before the end means a read error; that or a short write returns
    // false, which fails the whole write.
    const Failable<> placed = WholeFile::write(zipPath, [&built](QIODevice& out) {
        while (!built.atEnd()) {
            const QByteArray block = built.read(1 << 20);
            if (block.isEmpty() || out.write(block) != block.size())
                return false;
        }
        return true;
    });
    if (!placed)
        return fail(QStringLiteral("cannot put the package in place at ") + zipPath + QStringLiteral(": ") + placed.reason());
    return zipPath;
}

} // namespace PluginPackage
