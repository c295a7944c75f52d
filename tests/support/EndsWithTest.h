#pragma once

// Servers a test starts end with the test, however the test ends: a failed check, a sanitizer's
// abort, or CTest's kill at its time limit (which ends the test's process tree, but not what has
// left it, such as a daemon).
//
//   QProcess nginx;
//   EndsWithTest::dieWithParent(nginx);   // a child that stays one: the kernel signals it
//   EndsWithTest::afterExit({"pg_ctl", "-D", data, "-m", "immediate", "stop"});   // a daemon

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace EndsWithTest {

// `process`, once started, gets `signal` when the test's thread that started it ends.
inline void dieWithParent(QProcess& process, int signal = SIGTERM)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([signal, parent] {
        ::prctl(PR_SET_PDEATHSIG, signal);
        // The test may have died between the fork and the line above.
        if (::getppid() != parent)
            ::raise(signal);
    });
}

// Runs `command` once this process has ended, from a watcher outside the test's process tree (so
// a kill of the tree spares it). The command must be harmless when the test has already cleaned
// up after itself. The watcher looks once a second.
inline bool afterExit(const QStringList& command)
{
    if (command.isEmpty())
        return false;
    static const QString script = QStringLiteral("test=$1; shift\n"
                                                 "while kill -0 \"$test\" 2>/dev/null; do sleep 1; done\n"
                                                 "exec \"$@\" >/dev/null 2>&1\n");
    QProcess watcher;
    watcher.setProgram(QStringLiteral("/bin/sh"));
    watcher.setArguments(QStringList{QStringLiteral("-c"), script, QStringLiteral("test-watcher"),
                                     QString::number(QCoreApplication::applicationPid())}
                         + command);
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    return watcher.startDetached();
}

} // namespace EndsWithTest
