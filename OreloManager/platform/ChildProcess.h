#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;

// One finished child process. Both streams are collected while the child runs, so a chatty
// child never blocks on a full pipe.
struct ProcessResult {
    bool started = false;   // false: the program could not be started at all
    bool crashed = false;   // ended by a signal
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorString;    // the start failure, when not started
    bool timedOut = false;  // ended by the time limit (then also `crashed`)
    bool silent = false;    // stopped after writing nothing for Options::silence
};

// Child processes run by program path and argument list, never through a shell, and are awaited
// so the window keeps drawing meanwhile.
namespace ChildProcess {

struct Options {
    std::optional<QProcessEnvironment> environment; // default: the application's own
    QString workingDirectory;
    QByteArray standardInput;                       // written then closed; empty: closed at once
    std::function<void(QProcess*)> onStarted;       // lets an owner keep a handle to kill it
    // When set, that stream goes to this file instead of being collected (QProcess::nullDevice()
    // discards it); the matching ProcessResult field stays empty.
    QString standardOutputFile;
    QString standardErrorFile;
    // A child still running after this long is killed (unset: defaultLimit).
    std::optional<std::chrono::milliseconds> timeout;
    // When set, a child that writes nothing to its standard output (collected, not sent to a file)
    // for this long is stopped as stop() stops it, however long it has run: a long task that says
    // how it gets on may take its time, one that hangs does not.
    std::optional<std::chrono::milliseconds> silence;
    // When set, stop() asks the child to end (SIGTERM) and kills it only after this long, so it
    // can take back what it began (a Resolve script its unfinished timeline).
    std::optional<std::chrono::milliseconds> stopGrace;
};

// No child runs for ever: one that has not ended after this long is killed.
inline constexpr std::chrono::milliseconds defaultLimit{std::chrono::hours(1)};

// Every child ends with the program: on Linux the kernel kills a child whose parent has gone,
// however the program ended, and endAll() (called when the application quits, and at exit)
// kills those still running.
[[nodiscard]] QCoro::Task<ProcessResult> run(QString program, QStringList arguments, Options options = {});
void endAll();
// Ends a child of run() early: asked first when it was started with a stopGrace, else killed.
void stop(QProcess* process);

// How many children run() has started in this process so far (for the benchmarks).
[[nodiscard]] long long startedCount();

// Arguments that run `script` with `python3 -c` and hand it every value it needs as one JSON
// document in sys.argv[1] (read with json.loads). Nothing of the data is pasted into the source.
[[nodiscard]] QStringList pythonScriptArguments(const QString& script, const QJsonValue& data);

} // namespace ChildProcess
