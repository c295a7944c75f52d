#include "ChildProcess.h"

#include "Json.h"

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// The children still running, so endAll() can stop them.
struct Running {
    QMutex lock;
    QSet<QProcess*> processes;
    bool hooked = false;
};

Running& running()
{
    static Running* all = new Running; // never destroyed: endAll() may run from exit handlers
    return *all;
}

constexpr const char* stopGraceProperty = "orelo.stopGrace";

void endAllAtExit()
{
    ChildProcess::endAll();
}

// Kept in the set while it lives; taken out before it is destroyed.
class Tracked {
public:
    explicit Tracked(QProcess* process)
        : m_process(process)
    {
        Running& all = running();
        const QMutexLocker locker(&all.lock);
        all.processes.insert(process);
        if (!all.hooked) {
            all.hooked = true;
            std::atexit(endAllAtExit);
        }
        if (auto* app = QCoreApplication::instance(); app && !app->property("orelo.childrenHooked").toBool()) {
            app->setProperty("orelo.childrenHooked", true);
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &ChildProcess::endAll);
        }
    }
    ~Tracked()
    {
        Running& all = running();
        const QMutexLocker locker(&all.lock);
        all.processes.remove(m_process);
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

private:
    QProcess* m_process;
};

std::atomic<long long> startedChildren{0};

// Resumes the awaiting coroutine once the process has left the Starting state, whether it started
// or failed to. The resume is queued, so the coroutine never runs inside QProcess's own signal.
class StartWatch {
public:
    explicit StartWatch(QProcess* process)
        : m_process(process)
    {
    }
    bool await_ready() const noexcept { return m_process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_connection = QObject::connect(
            m_process, &QProcess::stateChanged, m_process, [this, awaiting](QProcess::ProcessState state) {
                if (state == QProcess::Starting)
                    return;
                QObject::disconnect(m_connection);
                QMetaObject::invokeMethod(
                    m_process, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
            });
    }
    void await_resume() const noexcept {}

private:
    QProcess* m_process;
    QMetaObject::Connection m_connection;
};

} // namespace

namespace ChildProcess {

long long startedCount()
{
    return startedChildren.load();
}

QCoro::Task<ProcessResult> run(QString program, QStringList arguments, Options options)
{
    ProcessResult result;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    if (options.environment)
        process->setProcessEnvironment(*options.environment);
    if (!options.workingDirectory.isEmpty())
        process->setWorkingDirectory(options.workingDirectory);
    if (!options.standardOutputFile.isEmpty())
        process->setStandardOutputFile(options.standardOutputFile);
    if (!options.standardErrorFile.isEmpty())
        process->setStandardErrorFile(options.standardErrorFile);
#ifdef Q_OS_LINUX
    // The child is killed when the program goes, however it ends. (The kernel ties this to the
    // thread that starts the child: every child is started from the main thread.) A parent gone
    // before the call leaves the child to init: it ends at once.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
#endif

    QProcess* p = process.get();
    const Tracked tracked(p);
    if (options.stopGrace)
        p->setProperty(stopGraceProperty, qint64(options.stopGrace->count()));
    QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                     [p, &result] { result.standardOutput += p->readAllStandardOutput(); });
    QObject::connect(p, &QProcess::readyReadStandardError, p,
                     [p, &result] { result.standardError += p->readAllStandardError(); });

    // Wait for the start or its failure. (QCoro's start() waits out its whole 30 s time-out when the
    // program cannot be started at all.)
    bool started = false;
    QObject::connect(p, &QProcess::started, p, [&started] { started = true; });
    p->start();
    co_await StartWatch(p);
    if (!started) {
        result.errorString = p->errorString();
        co_return result;
    }
    result.started = true;
    ++startedChildren;
    if (options.onStarted)
        options.onStarted(p);
    {
        // A child of the process, so it goes with it.
        auto* limit = new QTimer(p);
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, p, [p, &result] {
            result.timedOut = true;
            p->kill();
        });
        limit->start(options.timeout.value_or(defaultLimit));
    }
    if (options.silence) {
        auto* quiet = new QTimer(p);
        quiet->setSingleShot(true);
        quiet->setInterval(*options.silence);
        QObject::connect(quiet, &QTimer::timeout, p, [p, &result] {
            result.silent = true;
            stop(p);
        });
        // Each answer starts the wait again, until the child is being stopped.
        QObject::connect(p, &QProcess::readyReadStandardOutput, quiet, [quiet, &result] {
            if (!result.silent)
                quiet->start();
        });
        quiet->start();
    }
    if (!options.standardInput.isEmpty())
        p->write(options.standardInput);
    p->closeWriteChannel();

    if (p->state() != QProcess::NotRunning)
        co_await qCoro(p, &QProcess::finished);

    // A stream sent to a file has nothing to read here.
    if (options.standardOutputFile.isEmpty())
        result.standardOutput += p->readAllStandardOutput();
    if (options.standardErrorFile.isEmpty())
        result.standardError += p->readAllStandardError();
    result.crashed = p->exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : p->exitCode();
    p->disconnect();
    co_return result;
}

void endAll()
{
    Running& all = running();
    const QMutexLocker locker(&all.lock);
    for (QProcess* process : std::as_const(all.processes)) {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    }
}

void stop(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const QVariant grace = process->property(stopGraceProperty);
    if (!grace.isValid()) {
        process->kill();
        return;
    }
    process->terminate();
    QTimer::singleShot(std::chrono::milliseconds(grace.toLongLong()), process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

QStringList pythonScriptArguments(const QString& script, const QJsonValue& data)
{
    return {QStringLiteral("-c"), script, QString::fromUtf8(Json::compact(data))};
}

} // namespace ChildProcess
