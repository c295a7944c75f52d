// The numbering of the result versions kept in an export folder.
#include "MineVersion.h"

#include "models/MiningModels.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace MineVersions {

namespace {

// Both fileName and versionNumber use these two, so names written are names recognised.
const QString kVersionPrefix = QStringLiteral("mining_results_v");
const QString kJsonSuffix = QStringLiteral(".json");

// Every entry of the folder; none when it is not a readable folder.
QStringList folderEntries(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return {};
    // Hidden entries and folders are listed as well, so a number taken by any of them is not given
    // out again by next.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

} // namespace

QString fileName(std::int64_t version)
{
    return kVersionPrefix + QString::number(version) + kJsonSuffix;
}

std::optional<std::int64_t> versionNumber(const QString& name)
{
    if (!name.startsWith(kVersionPrefix) || !name.endsWith(kJsonSuffix))
        return std::nullopt;
    QString rest = name;
    rest.remove(kVersionPrefix);
    rest.remove(kJsonSuffix);
    // At least one digit is needed, so a name with nothing between prefix and suffix is no
    // version. A sign and leading zeros pass: "007" reads as 7.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(rest).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = rest.toLongLong(&ok, 10);
    // Digits too many for 64 bits fail here rather than wrap around.
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::int64_t next(const QString& folder)
{
    const QStringList names = folderEntries(folder);
    // Starting at 0 makes the first version 1 and keeps negative numbers from counting. Gaps are
    // not filled: 1, 2 and 5 give 6.
    std::int64_t highest = 0;
    for (const QString& name : names) {
        if (const auto n = versionNumber(name))
            highest = std::max(highest, *n);
    }
    // The largest number has no successor; the copy under that name then fails harmlessly.
    if (highest == std::numeric_limits<std::int64_t>::max())
        return highest;
    return highest + 1;
}

QList<MineVersion> list(const QString& folder)
{
    const QStringList names = folderEntries(folder);
    QList<MineVersion> out;
    for (const QString& name : names) {
        const auto n = versionNumber(name);
        if (!n)
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        // A file that can't be opened or decoded is left out of the list, yet next still counts it
        // by its name. The next number can therefore be more than one above the last version
        // listed.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        auto story = decodeJson<MiningResults>(bytes, &MiningResults::fromJson);
        if (!story)
            continue;
        // Done before counting, so that the number of segments and the duration describe the same
        // set.
        story = story->withoutImpossibleSegments();
        QDateTime date = QFileInfo(path).lastModified();
        if (!date.isValid())
            date = QDateTime::currentDateTime();
        out.append(MineVersion{*n, static_cast<qint64>(story->segments.size()), story->keptDuration(), date});
    }
    // The folder was read unsorted. Names with equal numbers, such as v7 and v07, stay in the
    // order they were read.
    std::stable_sort(out.begin(), out.end(),
                     [](const MineVersion& a, const MineVersion& b) { return a.version < b.version; });
    return out;
}

} // namespace MineVersions
