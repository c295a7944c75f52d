/*
 * Names temporary folders after the process that makes them and clears away those whose process
 * has ended. The two functions depend on one name format, so a change to the template needs the
 * same change in the pattern that reads it back.
 */
#include "TempFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace TempFolders {

QString ownTemplate(const QString& base, const QString& prefix)
{
    return base + QLatin1Char('/') + prefix + QLatin1Char('-') + QString::number(QCoreApplication::applicationPid())
        + QStringLiteral("-XXXXXX");
}

int removeLeftovers(const QString& base, const QString& prefix, const std::function<bool(const QString&)>& remove)
{
    // "orelo-scripts-4242-aB3xYz" with prefix "orelo-scripts" yields 4242; the last six characters
    // are what QTemporaryDir puts in place of the X's.
    const QRegularExpression name(QLatin1Char('^') + QRegularExpression::escape(prefix)
                                  + QStringLiteral("-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
    int removed = 0;
    // The wildcard only narrows the list: prefix "orelo" would also bring up
    // "orelo-scripts-4242-aB3xYz", which the stricter pattern then refuses.
    const QStringList entries =
        QDir(base).entryList({prefix + QStringLiteral("-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = base + QLatin1Char('/') + entry;
        struct stat info {};
        // Another user's folder in a shared temporary folder is not ours to take away.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        // kill() takes zero and negative numbers as process groups, and ten digits can exceed
        // pid_t, where the cast would name another process.
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            continue;
        // A process that still runs (or that this user may not signal) keeps its folder.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (remove(path))
            ++removed;
    }
    return removed;
}

} // namespace TempFolders
