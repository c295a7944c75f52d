#pragma once
// The service as its users meet it: the real orelo-service program on a free loopback port with
// a fresh data folder. On PostgreSQL (a case's form, or ORELO_TEST_POSTGRES=1) every start gets a
// fresh database on a PostgreSQL server that the test process starts itself (PostgresServer.h);
// otherwise SQLite.
//
// Whatever a service's sanitizers report, and an end the test did not ask for, fails the test that
// ran it: stop() (also on destruction) and kill() read the service's error output and how it ended.

#include "PostgresServer.h"
#include "SanitizerReports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

class ServiceProcess {
public:
    struct Options {
        QStringList arguments;      // added to the defaults
        QStringList environment;    // NAME=value pairs added to the service's environment
    };

    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { stop(); }

    // Whether services start on PostgreSQL: the current case's form (DatabaseForms.h), else
    // whether ORELO_TEST_POSTGRES=1.
    static bool usesPostgres()
    {
        return s_form ? *s_form : qEnvironmentVariableIntValue("ORELO_TEST_POSTGRES") == 1;
    }
    // The form of the services one case starts, while it lasts.
    class Form {
    public:
        explicit Form(bool postgres) { s_form = postgres; }
        ~Form() { s_form.reset(); }
        Form(const Form&) = delete;
        Form& operator=(const Form&) = delete;
    };

    // Starts the service; an empty text on success, else why it failed.
    QString start(const Options& options = {})
    {
        if (!m_data.isValid())
            return QStringLiteral("no temporary folder");
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"),
                              dataDir(), QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                              QStringLiteral("--plugin-files"), m_data.filePath(QStringLiteral("no-plugin-files"))};
        if (usesPostgres()) {
            if (!m_database) {
                QString why;
                const QString address = PostgresServer::shared().createDatabase(&why);
                if (address.isEmpty())
                    return why;
                m_database = address;
            }
            arguments << QStringLiteral("--database") << *m_database;
        }
        arguments << options.arguments;
        m_errors.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        EndsWithTest::dieWithParent(*m_process);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : options.environment)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        m_process->setProcessEnvironment(environment);
        if (!m_workingDirectory.isEmpty())
            m_process->setWorkingDirectory(m_workingDirectory);
        m_process->start(m_program.isEmpty() ? QStringLiteral(ORELO_SERVICE_EXE) : m_program, arguments);
        if (!m_process->waitForStarted(10000))
            return QStringLiteral("cannot start orelo-service: ") + m_process->errorString();
        static const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (timer.elapsed() < 60000) {
            if (m_process->state() != QProcess::Running) {
                // Kept for stop(), which reads how it ended.
                m_errors += QString::fromUtf8(m_process->readAllStandardError());
                return QStringLiteral("orelo-service ended: ") + m_errors;
            }
            m_process->waitForReadyRead(200);
            out += m_process->readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                m_url = match.captured(1);
                return {};
            }
        }
        return QStringLiteral("orelo-service did not report its address");
    }

    // Another process of the same service: the first one's data folder and database.
    void share(const ServiceProcess& first)
    {
        m_sharedData = first.dataDir();
        m_database = first.databaseAddress();
    }

    // Ends the service at once, as a crash would. What its sanitizers reported until then still
    // counts; the end itself is the test's.
    void kill()
    {
        if (!m_process)
            return;
        if (m_process->state() == QProcess::Running) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
        const QString errors = m_errors + QString::fromUtf8(m_process->readAllStandardError());
        m_errors.clear();
        m_process.reset();
        failOn(findings(errors, End{.killed = true}), errors);
    }

    // Where the program starts; by default where the test runs.
    void setWorkingDirectory(const QString& folder) { m_workingDirectory = folder; }
    // Another program in the service's place (the harness's own test).
    void setProgram(const QString& program) { m_program = program; }

    // Ends the service (SIGTERM, then a kill) and returns what it wrote to standard error. A
    // sanitizer's report in it, or an end by a signal the test did not send (abort_on_error), fails
    // the running test. Its status is the test's to read (lastExitCode()).
    QString stop()
    {
        if (!m_process)
            return {};
        End end;
        if (m_process->state() == QProcess::Running) {
            m_process->terminate();
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
                end.killed = true;
            }
        }
        const QString errors = m_errors + QString::fromUtf8(m_process->readAllStandardError());
        m_errors.clear();
        end.crashed = m_process->exitStatus() == QProcess::CrashExit;
        m_lastExitCode = end.crashed ? -1 : m_process->exitCode();
        m_process.reset();
        failOn(findings(errors, end), errors);
        return errors;
    }

    // How a service ended.
    struct End {
        bool killed = false; // by the test: then the end itself is the test's own
        bool crashed = false; // by a signal
    };
    // What is wrong with a service that wrote `errors` and ended so; empty when nothing is: a
    // sanitizer's report (SanitizerReports.h), or an end by a signal the test did not send.
    static QString findings(const QString& errors, const End& end)
    {
        QStringList found;
        if (const QString report = SanitizerReports::firstIn(errors); !report.isEmpty())
            found << QStringLiteral("a sanitizer reported: ") + report;
        if (end.crashed && !end.killed)
            found << QStringLiteral("ended by a signal the test did not send");
        return found.join(QStringLiteral("; "));
    }

    // Asks the service to stop (SIGTERM) and waits up to `waitMs` for it to end; false when it
    // still runs then (it is left running: stop() ends it).
    bool terminate(int waitMs)
    {
        if (!m_process || m_process->state() != QProcess::Running)
            return true;
        m_process->terminate();
        return m_process->waitForFinished(waitMs);
    }

    // What the service has written to standard error so far (stop() returns it too).
    QString errorsSoFar()
    {
        if (m_process)
            m_errors += QString::fromUtf8(m_process->readAllStandardError());
        return m_errors;
    }

    [[nodiscard]] const QString& url() const { return m_url; }
    [[nodiscard]] QString url(const QString& pathAndQuery) const { return m_url + pathAndQuery; }
    [[nodiscard]] QString dataDir() const { return m_sharedData.isEmpty() ? m_data.path() : m_sharedData; }
    [[nodiscard]] QString sqliteFile() const { return QDir(dataDir()).filePath(QStringLiteral("orelo-service.sqlite3")); }
    [[nodiscard]] const std::optional<QString>& databaseAddress() const { return m_database; }
    [[nodiscard]] bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    [[nodiscard]] qint64 pid() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] int lastExitCode() const { return m_lastExitCode; }

private:
    static void failOn(const QString& found, const QString& errors)
    {
        if (found.isEmpty())
            return;
        // The report itself is in `found`; an end without one shows how the output ended.
        const QByteArray text =
            (QStringLiteral("orelo-service: ") + found + QStringLiteral("\n--- its last output:\n") + errors.right(2000))
                .toLocal8Bit();
        // Outside a test function (a fixture destroyed after the run) no failure can be recorded.
        if (QTest::currentTestFunction())
            QTest::qFail(text.constData(), __FILE__, __LINE__);
        else
            qFatal("%s", text.constData());
    }

    static inline std::optional<bool> s_form;
    QTemporaryDir m_data;
    QString m_sharedData;
    std::unique_ptr<QProcess> m_process;
    QString m_errors;
    QString m_url;
    std::optional<QString> m_database;
    QString m_workingDirectory;
    QString m_program;
    int m_lastExitCode = 0;
};

// In a test slot: start the service or fail (PostgreSQL that cannot start: skip with the reason).
#define START_SERVICE(service, ...)                                                                   \
    do {                                                                                              \
        const QString why_ = (service).start(__VA_ARGS__);                                            \
        if (!why_.isEmpty()) {                                                                        \
            if (ServiceProcess::usesPostgres() && PostgresServer::shared().unavailable())             \
                QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot start here: ") + why_));           \
            QFAIL(qPrintable(why_));                                                                  \
        }                                                                                             \
    } while (false)
