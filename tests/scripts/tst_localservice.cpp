// The local set-up of run-app.sh as a user meets it: the real orelo-service, the real scripts and
// xdg-open, with a stand-in for the program that writes down the service it was pointed at and
// stays open like a window until the test closes it. The build steps are stand-ins.
#include "SanitizerReports.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <optional>

namespace {

QStringList lines(const QString& path)
{
    return QString::fromUtf8(TestFiles::read(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

struct Finished {
    int exitCode = -1;
    QByteArray output;
};

Finished finish(QProcess& process)
{
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Who the service on `port` says it is; empty when it does not answer so.
QString serviceId(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /api/v1/service HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || body < 0)
        return {};
    return QJsonDocument::fromJson(answer.mid(body + 4)).object().value(QStringLiteral("id")).toString();
}

// The port of a "<service URL> <arguments>" line the stand-in program wrote; 0 when it names none.
quint16 portOf(const QString& line)
{
    static const QRegularExpression local(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+) "));
    return static_cast<quint16>(local.match(line).captured(1).toUInt());
}

} // namespace

class TestLocalService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_checkout;
    QString m_data;
    QString m_log;
    QString m_window;
    QString m_sanitizerLogs;
    QProcessEnvironment m_env;

    // A fresh log, and the window of the next start stays open until closeWindow().
    void newRound()
    {
        QFile::remove(m_log);
        QFile::remove(m_window + QStringLiteral("/close"));
        QDir(m_window + QStringLiteral("/open")).removeRecursively();
    }
    // Closes the window of `process` and waits for its script to end; what it printed, or
    // nothing when it did not end well.
    static std::optional<QByteArray> closeWindow(const QString& window, QProcess& process)
    {
        if (!TestFiles::tryWrite(window + QStringLiteral("/close"), {}))
            return std::nullopt;
        const Finished closed = finish(process);
        if (closed.exitCode != 0)
            return std::nullopt;
        return closed.output;
    }
    [[nodiscard]] QString rememberedPort() const
    {
        return QString::fromUtf8(TestFiles::read(m_data + QStringLiteral("/OreloManager/service/port"))).trimmed();
    }

    void start(QProcess& process, const QString& program, const QStringList& arguments)
    {
        process.setProcessEnvironment(m_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_checkout);
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_checkout = m_dir.filePath(QStringLiteral("checkout"));
        const QString home = m_dir.filePath(QStringLiteral("home"));
        m_data = home + QStringLiteral("/data");
        m_log = m_dir.filePath(QStringLiteral("started.log"));
        m_window = m_dir.filePath(QStringLiteral("window"));
        QVERIFY(QDir().mkpath(m_checkout + QStringLiteral("/scripts")));
        QVERIFY(QDir().mkpath(m_window));
        for (const char* script : {"run-app.sh", "launch-app.sh", "install-desktop-entry.sh"}) {
            const QString name = QString::fromLatin1(script);
            QVERIFY(QFile::copy(QStringLiteral(ORELO_SOURCE_DIR "/scripts/") + name,
                                m_checkout + QStringLiteral("/scripts/") + name));
        }
        QVERIFY(TestFiles::writeExecutable(m_checkout + QStringLiteral("/scripts/install-deps.sh"), "#!/bin/sh\n"));
        QVERIFY(TestFiles::writeExecutable(m_dir.filePath(QStringLiteral("bin/cmake")), "#!/bin/sh\n"));
        QVERIFY(QDir().mkpath(m_checkout + QStringLiteral("/build/app/server")));
        QVERIFY(TestFiles::tryWrite(m_checkout + QStringLiteral("/build/app/build.ninja"), {}));
        QVERIFY(TestFiles::tryWrite(m_checkout + QStringLiteral("/build/app/CMakeCache.txt"), {}));
        QVERIFY(QFile::link(QStringLiteral(ORELO_SERVICE_EXE), m_checkout + QStringLiteral("/build/app/server/orelo-service")));
        // The program: the first start stays open as the window until "close" appears; a later
        // start, as the program's own second start, hands over to it and ends. One started with
        // --hand-over waits for another start's window to open and then hands over to it, as
        // the program does when two starts meet and the other one's window wins.
        QVERIFY(TestFiles::writeExecutable(
            m_checkout + QStringLiteral("/build/app/OreloManager/app/OreloManager"),
            "#!/bin/bash\n"
            "echo \"${ORELO_SERVICE_URL:-<none>} $*\" >> '" + m_log.toUtf8() + "'\n"
            "if [ \"${1:-}\" = --hand-over ]; then\n"
            "  while [ ! -d '" + m_window.toUtf8() + "/open' ]; do sleep 0.05; done\n"
            "  exit 0\n"
            "fi\n"
            "if mkdir '" + m_window.toUtf8() + "/open' 2>/dev/null; then\n"
            "  while [ ! -e '" + m_window.toUtf8() + "/close' ]; do sleep 0.05; done\n"
            "  rmdir '" + m_window.toUtf8() + "/open'\n"
            "fi\n"));

        m_env.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // The service keeps the run's sanitizer options, its leak check too. Its error output goes
        // wherever the script that started it sends its own, so the reports go to files, read
        // after each case.
        m_sanitizerLogs = m_dir.filePath(QStringLiteral("sanitizer"));
        QVERIFY(QDir().mkpath(m_sanitizerLogs));
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const QString options = qEnvironmentVariable(name);
            m_env.insert(QString::fromLatin1(name), (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                                                        + QStringLiteral("log_path=") + m_sanitizerLogs
                                                        + QStringLiteral("/report"));
        }
        if (qEnvironmentVariableIsSet("LSAN_OPTIONS"))
            m_env.insert(QStringLiteral("LSAN_OPTIONS"), qEnvironmentVariable("LSAN_OPTIONS"));
        // A display is named, so nothing starts Xvfb and xdg-open looks for the scheme's handler;
        // no desktop environment or session bus is there to ask.
        m_env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_env.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/false"));
    }

    // Whatever the services of a case reported fails it (each has ended with its script).
    void cleanup()
    {
        const QString reports = SanitizerReports::takeFrom(m_sanitizerLogs);
        if (!reports.isEmpty())
            QFAIL(qPrintable(QStringLiteral("orelo-service: a sanitizer reported:\n") + reports));
    }

    // run-app.sh, a second run-app.sh while its window is open, the browser's callback through
    // the entry it registered, and the entry again with no window open: all on one local service,
    // on one port that stays the same from start to start.
    void oneServiceOnOnePort()
    {
        const QString runApp = m_checkout + QStringLiteral("/scripts/run-app.sh");
        QProcess first;
        // However the test ends, the window closes and its script stops the service it started.
        const auto closeWindow = qScopeGuard([&] {
            TestFiles::write(m_window + QStringLiteral("/close"), {});
            if (first.state() != QProcess::NotRunning && !first.waitForFinished(30000))
                first.kill();
        });
        start(first, QStringLiteral("/bin/bash"), {runApp});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
        static const QRegularExpression local(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+) $"));
        const auto match = local.match(lines(m_log).at(0));
        QVERIFY2(match.hasMatch(), qPrintable(lines(m_log).at(0)));
        const QString service = match.captured(0).trimmed();
        const auto port = static_cast<quint16>(match.captured(1).toUInt());
        QVERIFY(answers(port));

        // A second start while the window is open: the same service, and the window takes over.
        QProcess second;
        start(second, QStringLiteral("/bin/bash"), {runApp, QStringLiteral("--again")});
        const Finished again = finish(second);
        QVERIFY2(again.exitCode == 0, again.output.constData());
        QCOMPARE(lines(m_log).value(1), service + QStringLiteral(" --again"));

        // The browser's return, through the entry run-app.sh registered.
        const QString callback = QStringLiteral("orelo-manager://callback?token=t&state=s");
        QProcess browser;
        start(browser, QStringLiteral("xdg-open"), {callback});
        const Finished opened = finish(browser);
        QVERIFY2(opened.exitCode == 0, opened.output.constData());
        QCOMPARE(lines(m_log).value(2), service + QLatin1Char(' ') + callback);
        QVERIFY(first.state() == QProcess::Running);

        // The window closes: its service goes with it.
        QVERIFY(TestFiles::tryWrite(m_window + QStringLiteral("/close"), {}));
        const Finished closed = finish(first);
        QVERIFY2(closed.exitCode == 0, closed.output.constData());
        QVERIFY(!answers(port));

        // The entry with no window open starts the service itself, on the same port.
        QProcess later;
        start(later, QStringLiteral("xdg-open"), {callback});
        const Finished laterRun = finish(later);
        QVERIFY2(laterRun.exitCode == 0, laterRun.output.constData());
        QCOMPARE(lines(m_log).value(3), service + QLatin1Char(' ') + callback);
        QCOMPARE(lines(m_log).size(), 4);
        QVERIFY(!answers(port));
    }

    // Two starts at the same moment: one brings the service up, the other waits for it and uses
    // it, and neither reports a failure that did not happen.
    void twoStartsAtOnce()
    {
        newRound();
        const QString runApp = m_checkout + QStringLiteral("/scripts/run-app.sh");
        QProcess a;
        QProcess b;
        start(a, QStringLiteral("/bin/bash"), {runApp});
        start(b, QStringLiteral("/bin/bash"), {runApp});
        const auto closeAll = qScopeGuard([&] {
            TestFiles::write(m_window + QStringLiteral("/close"), {});
            for (QProcess* p : {&a, &b}) {
                if (p->state() != QProcess::NotRunning && !p->waitForFinished(30000))
                    p->kill();
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 2, 60000);
        const QStringList started = lines(m_log);
        QVERIFY(portOf(started.at(0)) != 0);
        QCOMPARE(portOf(started.at(1)), portOf(started.at(0)));
        // The one that handed over has ended.
        QTRY_VERIFY_WITH_TIMEOUT(a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning, 60000);
        QProcess& window = a.state() == QProcess::NotRunning ? b : a;
        QProcess& handedOver = a.state() == QProcess::NotRunning ? a : b;
        const QByteArray handedOverOutput = handedOver.readAll();
        QCOMPARE(handedOver.exitCode(), 0);
        const std::optional<QByteArray> windowOutput = closeWindow(m_window, window);
        QVERIFY(windowOutput);
        const QByteArray output = handedOverOutput + *windowOutput;
        QVERIFY2(!output.contains("another orelo-service") && !output.contains("did not start"), output.constData());
    }

    // The start that brought the service up hands over to a window that another start opened,
    // and ends: the service stays up for that window, and goes when the last window closes.
    void theServiceLivesWhileAWindowUsesIt()
    {
        newRound();
        const QString runApp = m_checkout + QStringLiteral("/scripts/run-app.sh");
        QProcess first;
        QProcess window;
        const auto closeAll = qScopeGuard([&] {
            TestFiles::write(m_window + QStringLiteral("/close"), {});
            for (QProcess* p : {&first, &window}) {
                if (p->state() != QProcess::NotRunning && !p->waitForFinished(30000))
                    p->kill();
            }
        });
        start(first, QStringLiteral("/bin/bash"), {runApp, QStringLiteral("--hand-over")});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
        const quint16 port = portOf(lines(m_log).at(0));
        QVERIFY(port != 0);
        const QString id = serviceId(port);
        QVERIFY(!id.isEmpty());

        start(window, QStringLiteral("/bin/bash"), {runApp});
        const Finished handedOver = finish(first);
        QVERIFY2(handedOver.exitCode == 0, handedOver.output.constData());
        QCOMPARE(portOf(lines(m_log).value(1)), port);
        QVERIFY(window.state() == QProcess::Running);
        QCOMPARE(serviceId(port), id);

        const std::optional<QByteArray> closed = closeWindow(m_window, window);
        QVERIFY(closed);
        QVERIFY2(!answers(port), closed->constData());
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/OreloManager/service/service.pid")));
    }

    // A start stopped by a signal (the desktop session ending) stops the service it brought up,
    // once its window has closed.
    void aStartStoppedBySignalStopsItsService()
    {
        newRound();
        const QString runApp = m_checkout + QStringLiteral("/scripts/run-app.sh");
        QProcess first;
        const auto closeAll = qScopeGuard([&] {
            TestFiles::write(m_window + QStringLiteral("/close"), {});
            if (first.state() != QProcess::NotRunning && !first.waitForFinished(30000))
                first.kill();
        });
        start(first, QStringLiteral("/bin/bash"), {runApp});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
        const quint16 port = portOf(lines(m_log).at(0));
        QVERIFY(port != 0);
        QVERIFY(answers(port));

        first.terminate();
        QVERIFY(TestFiles::tryWrite(m_window + QStringLiteral("/close"), {}));
        const Finished ended = finish(first);
        QVERIFY2(ended.exitCode == 143, ended.output.constData());
        QVERIFY2(!answers(port), ended.output.constData());
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/OreloManager/service/service.pid")));
    }

    // Another program holds the local service's port at a start: the service takes another for
    // that start only, says so, and is the same service there (it says who it is); the next
    // start finds its usual port again.
    void aTakenPortIsLentForOneStart()
    {
        newRound();
        const QString runApp = m_checkout + QStringLiteral("/scripts/run-app.sh");
        QString usualId;
        quint16 usual = 0;
        {
            QProcess first;
            start(first, QStringLiteral("/bin/bash"), {runApp});
            QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
            usual = portOf(lines(m_log).at(0));
            QVERIFY(usual != 0);
            usualId = serviceId(usual);
            QVERIFY(closeWindow(m_window, first));
        }
        QVERIFY(!usualId.isEmpty());
        QCOMPARE(rememberedPort(), QString::number(usual));

        newRound();
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, usual));
        QProcess lent;
        start(lent, QStringLiteral("/bin/bash"), {runApp});
        const auto closeLent = qScopeGuard([&] {
            TestFiles::write(m_window + QStringLiteral("/close"), {});
            if (lent.state() != QProcess::NotRunning && !lent.waitForFinished(30000))
                lent.kill();
        });
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
        const quint16 elsewhere = portOf(lines(m_log).at(0));
        QVERIFY(elsewhere != 0 && elsewhere != usual);
        QCOMPARE(serviceId(elsewhere), usualId);
        QCOMPARE(rememberedPort(), QString::number(usual));
        const QByteArray said = closeWindow(m_window, lent).value_or("(the script did not end well)");
        QVERIFY2(said.contains("port " + QByteArray::number(usual) + " is held by another program"), said.constData());
        other.close();

        newRound();
        QProcess again;
        start(again, QStringLiteral("/bin/bash"), {runApp});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_log).size(), 1, 60000);
        QCOMPARE(portOf(lines(m_log).at(0)), usual);
        QCOMPARE(serviceId(usual), usualId);
        QVERIFY(closeWindow(m_window, again));
    }
};

ORELO_TEST_MAIN(TestLocalService)
#include "tst_localservice.moc"
