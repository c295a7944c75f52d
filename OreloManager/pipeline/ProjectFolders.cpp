/*
 * Finds the folder that belongs to a name and records that ownership on disk. folderFor only
 * looks, asking ownerOf about the candidate folders it meets; claim then creates the chosen folder
 * and writes the owner file, by which later lookups find it again. Until claim has run, two names
 * can be offered the same free folder. keepDamagedAside works apart from these, on a single file.
 */
#include "ProjectFolders.h"

#include "models/SavedProject.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace ProjectFolders {

namespace {

// An empty file gives an empty array, not nullopt, so an empty owner file still counts as an
// answer in ownerOf.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString candidateName(const QString& base, qsizetype k)
{
    // The number is filled into the suffix alone, so a "%1" within base stays as it is.
    return k == 1 ? base : base + QStringLiteral(" (%1)").arg(k);
}

} // namespace

std::optional<QString> ownerOf(const QString& folder)
{
    if (const auto owner = readSmallFile(folder + QLatin1Char('/') + QLatin1String(ownerFileName)))
        return QString::fromUtf8(*owner);
    if (const auto project = readSmallFile(folder + QStringLiteral("/project.json"))) {
        try {
            return SavedProject::decode(*project).timeline;
        } catch (const JsonError&) {
        }
    }
    return std::nullopt;
}

QString folderFor(const QString& root, const QString& name)
{
    return folderFor(root, name, name);
}

QString folderFor(const QString& root, const QString& name, const QString& owner)
{
    const QString base = safeFolderName(name);
    // Hidden and system entries, broken links among them, take up names too and must be in the
    // count that bounds the loop.
    const QStringList listed = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QSet<QString> entries(listed.begin(), listed.end());
    // Every candidate that exists is an entry, so one of the first count + 1 is free.
    std::optional<QString> firstUsable;
    // The walk goes on past a free name, since the owner's folder may come later: if only "Cam A
    // (2)" exists and is the owner's, k = 1 is noted as free and k = 2 is returned.
    for (qsizetype k = 1; k <= entries.size() + 1; ++k) {
        const QString entry = candidateName(base, k);
        const QString path = root + QLatin1Char('/') + entry;
        const QFileInfo info(path);
        // A name the listing lacks may still be taken on a file system that ignores case.
        if (!entries.contains(entry) && (firstUsable || !info.exists())) {
            if (!firstUsable)
                firstUsable = path;
            continue;
        }
        // A plain file or a link in the way is never written through.
        if (!info.isDir() || info.isSymLink())
            continue;
        const std::optional<QString> recorded = ownerOf(path);
        if (recorded == owner)
            return path;
        // A folder with no recorded owner ranks with a free name, and the earlier of them is kept;
        // one recorded for another owner is passed over.
        if (!recorded && !firstUsable)
            firstUsable = path;
    }
    return firstUsable.value_or(root + QLatin1Char('/') + base);
}

Failable<> claim(const QString& folder, const QString& name)
{
    // mkpath also succeeds for a folder that is already there, so a name can claim its own folder
    // again.
    if (!QDir().mkpath(folder))
        return Failable<>::failed(QStringLiteral("the folder could not be created"));
    const QString ownerPath = folder + QLatin1Char('/') + QLatin1String(ownerFileName);
    if (QFileInfo(ownerPath).isFile()) {
        if (ownerOf(folder) == name)
            return Failable<>::done();
        return Failable<>::failed(QStringLiteral("the folder belongs to another name"));
    }
    return WholeFile::write(ownerPath, name.toUtf8());
}

std::optional<QString> keepDamagedAside(const QString& path)
{
    const QFileInfo info(path);
    // Only the last suffix is split off: "a.b.json" becomes "a.b.damaged.json".
    const QString stem = info.completeBaseName() + QStringLiteral(".damaged");
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int k = 1; k < 1000; ++k) {
        const QString name = stem + (k == 1 ? QString() : QStringLiteral("-%1").arg(k)) + suffix;
        const QString target = info.absolutePath() + QLatin1Char('/') + name;
        // exists() follows links and reports a broken one as absent, so links are asked about
        // separately.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // QFile::rename does not overwrite, so a target that appears in between ends in nullopt
        // and both files remain.
        if (QFile::rename(path, target))
            return name;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ProjectFolders
