/*
 * Shortens a path to the fewest trailing parts that no other listed file shares.
 */
#include "FileNames.h"

#include <QDir>

#include <algorithm>

namespace FileNames {

QString distinctName(const QString& path, const QStringList& others)
{
    const auto partsOf = [](const QString& p) {
        return QDir::cleanPath(QDir::fromNativeSeparators(p)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    const QStringList parts = partsOf(path);
    if (parts.isEmpty())
        return path;
    // The most trailing parts this path shares with any other file.
    qsizetype shared = 0;
    const QString self = parts.join(QLatin1Char('/'));
    for (const QString& other : others) {
        const QStringList otherParts = partsOf(other);
        if (otherParts.join(QLatin1Char('/')) == self)
            continue;
        qsizetype same = 0;
        while (same < parts.size() && same < otherParts.size()
               && parts.at(parts.size() - 1 - same) == otherParts.at(otherParts.size() - 1 - same))
            ++same;
        shared = std::max(shared, same);
    }
    // Happens when this path is itself the ending of a longer one, so no shorter form is distinct.
    if (shared >= parts.size())
        return path;
    // One part more than the longest shared ending: /a/CARD_B/C1.MOV beside /a/CARD_A/C1.MOV
    // shares 1, which leaves CARD_B/C1.MOV.
    return parts.mid(parts.size() - 1 - shared).join(QLatin1Char('/'));
}

} // namespace FileNames
