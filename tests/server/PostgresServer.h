#pragma once
// A PostgreSQL server of the test process's own: initdb and pg_ctl in a temporary folder,
// listening on a free loopback port, run as an unprivileged user (the postgres account, else
// nobody) when the tests run as root, since PostgreSQL refuses to run as root. Each
// createDatabase() makes a fresh database. Stopped when the application ends, and by a watcher
// when the test dies without ending (an abort, CTest's kill at its time limit): pg_ctl leaves the
// server outside the test's process tree.

#include "EndsWithTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <optional>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

class PostgresServer {
public:
    static PostgresServer& shared()
    {
        static PostgresServer* instance = [] {
            auto* server = new PostgresServer();
            qAddPostRoutine([] { shared().stop(); });
            return server;
        }();
        return *instance;
    }

    // A fresh database's address, or empty with `why` set.
    QString createDatabase(QString* why)
    {
        if (!m_started && !start(why))
            return {};
        const QString name = QStringLiteral("orelo_test_") + QString::number(++m_databases);
        QString output;
        if (!run(bin(QStringLiteral("createdb")),
                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                  QStringLiteral("-U"), QStringLiteral("orelo"), name},
                 &output)) {
            *why = QStringLiteral("createdb failed: ") + output;
            return {};
        }
        return QStringLiteral("postgresql://orelo@127.0.0.1:%1/%2").arg(m_port).arg(name);
    }

    [[nodiscard]] bool unavailable() const { return m_unavailable; }
    // Whether the server runs, started on the first asking; `why` says why it cannot.
    bool available(QString* why)
    {
        if (!m_started && m_why.isEmpty() && !start(&m_why) && m_why.isEmpty())
            m_why = QStringLiteral("it did not start");
        *why = m_why;
        return m_started;
    }
    [[nodiscard]] quint16 port() const { return m_port; }

    // Stops the running server as an administrator's restart does (open connections are ended),
    // and starts it again on the same port and data; false with `why` when it could not.
    bool stopServer(QString* why)
    {
        QString output;
        if (!m_started || !run(bin(QStringLiteral("pg_ctl")),
                               {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-m"),
                                QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
                               &output, 60000)) {
            *why = QStringLiteral("pg_ctl stop failed: ") + output;
            return false;
        }
        m_started = false;
        return true;
    }
    bool startServer(QString* why)
    {
        if (!launch(why))
            return false;
        m_started = true;
        return true;
    }

    // Stops every process of the running server where it stands (SIGSTOP: what a stuck server
    // or a network that drops everything looks like to its clients); resume() lets them go on.
    // False with `why` when it could not.
    bool pause(QString* why)
    {
        QFile pidFile(m_root + QStringLiteral("/data/postmaster.pid"));
        if (!m_started || !pidFile.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("the server is not running");
            return false;
        }
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLongLong());
        if (postmaster <= 0 || ::kill(postmaster, SIGSTOP) != 0) {
            *why = QStringLiteral("cannot stop the postmaster");
            return false;
        }
        m_paused = {postmaster};
        // Its children (the backends, the background workers): stopped after it, so it starts
        // no new one meanwhile.
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const pid_t pid = pid_t(entry.toLongLong(&isPid));
            if (!isPid)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toLongLong() == postmaster && ::kill(pid, SIGSTOP) == 0)
                m_paused.append(pid);
        }
        return true;
    }
    void resume()
    {
        for (auto it = m_paused.crbegin(); it != m_paused.crend(); ++it)
            ::kill(*it, SIGCONT);
        m_paused.clear();
    }

private:
    PostgresServer() = default;

    QString bin(const QString& tool) const { return m_binDir + QLatin1Char('/') + tool; }

    // A PostgreSQL tool's command line, as the unprivileged user when we are root.
    QStringList asUser(const QString& program, const QStringList& arguments) const
    {
        if (m_user.isEmpty())
            return QStringList{program} + arguments;
        return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), m_user, QStringLiteral("--"), program} + arguments;
    }

    bool run(const QString& program, const QStringList& arguments, QString* output, int timeoutMs = 60000) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_root);
        const QStringList command = asUser(program, arguments);
        process.start(command.first(), command.mid(1));
        const bool finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs);
        if (output)
            *output = QString::fromUtf8(process.readAll()).trimmed();
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool start(QString* why)
    {
        m_unavailable = true;
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                                                          QDir::Name | QDir::Reversed);
        for (const QString& v : versions) {
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/") + v + QStringLiteral("/bin/initdb"))) {
                m_binDir = QStringLiteral("/usr/lib/postgresql/") + v + QStringLiteral("/bin");
                break;
            }
        }
        if (m_binDir.isEmpty()) {
            *why = QStringLiteral("no initdb under /usr/lib/postgresql (is the postgresql package installed?)");
            return false;
        }
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (uid == 0) {
            const passwd* account = ::getpwnam("postgres");
            if (!account)
                account = ::getpwnam("nobody");
            if (!account) {
                *why = QStringLiteral("running as root and no unprivileged account to run PostgreSQL as");
                return false;
            }
            m_user = QString::fromLocal8Bit(account->pw_name);
            uid = account->pw_uid;
            gid = account->pw_gid;
        }
        // Under /tmp itself: the test's private temporary folder is closed to other users.
        m_folder.emplace(QStringLiteral("/tmp/orelo-postgres-XXXXXX"));
        if (!m_folder->isValid()) {
            *why = QStringLiteral("cannot make a folder under /tmp");
            return false;
        }
        m_root = m_folder->path();
        if (::chown(QFile::encodeName(m_root).constData(), uid, gid) != 0) {
            *why = QStringLiteral("cannot hand the folder to ") + m_user;
            return false;
        }
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *why = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
        probe.close();
        QString output;
        if (!run(bin(QStringLiteral("initdb")),
                 {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-A"), QStringLiteral("trust"),
                  QStringLiteral("-U"), QStringLiteral("orelo"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                 &output, 120000)) {
            *why = QStringLiteral("initdb failed: ") + output;
            return false;
        }
        // Before the server starts, so no moment leaves it unwatched. A server the test paused is
        // let go on first, or it would never take the signal to stop.
        const QStringList stop = asUser(bin(QStringLiteral("pg_ctl")),
                                        {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-m"),
                                         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
        static const QString cleanup = QStringLiteral(
            "root=$1; shift\n"
            "pid=$(head -n 1 \"$root/data/postmaster.pid\" 2>/dev/null)\n"
            "if [ -n \"$pid\" ]; then kill -CONT \"$pid\"; pkill -CONT -P \"$pid\"; fi 2>/dev/null\n"
            "\"$@\"\n"
            "rm -rf -- \"$root\"\n");
        if (!EndsWithTest::afterExit(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), cleanup,
                                                 QStringLiteral("postgres-cleanup"), m_root}
                                     + stop)) {
            *why = QStringLiteral("cannot start the watcher that stops the server after the test");
            return false;
        }
        if (!launch(why))
            return false;
        m_started = true;
        m_unavailable = false;
        return true;
    }

    bool launch(QString* why)
    {
        QString output;
        const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                               "-c synchronous_commit=off -c full_page_writes=off")
                                    .arg(m_port)
                                    .arg(m_root);
        if (!run(bin(QStringLiteral("pg_ctl")),
                 {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-o"), options, QStringLiteral("-l"),
                  m_root + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                  QStringLiteral("start")},
                 &output, 90000)) {
            QFile log(m_root + QStringLiteral("/server.log"));
            log.open(QIODevice::ReadOnly);
            *why = QStringLiteral("pg_ctl start failed: ") + output + QLatin1Char(' ') + QString::fromUtf8(log.readAll());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_started) {
            run(bin(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")},
                nullptr, 30000);
            m_started = false;
        }
        m_folder.reset();
    }

    std::optional<QTemporaryDir> m_folder;
    QString m_root;
    QString m_binDir;
    QString m_user;
    quint16 m_port = 0;
    int m_databases = 0;
    bool m_started = false;
    bool m_unavailable = false;
    QString m_why; // why it could not start, once it was tried
    QList<pid_t> m_paused;
};
