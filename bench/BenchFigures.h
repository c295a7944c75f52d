#pragma once

// Figures every benchmark prints beside its own: the machine's load and the calling thread's
// processor time (which tells work from waiting for a processor on a busy machine).
#include <QFile>
#include <QString>

#include <ctime>

namespace BenchFigures {

// The 1, 5 and 15 minute load averages, or "?".
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace BenchFigures
