// Cloud jobs that do not end well: the service stopped mid-job, a key the speech or model
// service refuses. Run with generated speech against loopback stand-ins for both endpoints.

#include "DatabaseForms.h"
#include "FakeHttpServer.h"
#include "HttpClient.h"
#include "MediaFixtures.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "ServiceProcess.h"
#include "TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ServiceAccounts;

namespace {

const QByteArray kOpenAIKey = "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz";
const QByteArray kAnthropicKey = "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz";

QStringList filesUnder(const QString& folder, const QStringList& patterns)
{
    QStringList found;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

const QStringList audioPatterns{"*.wav", "*.mp3", "*.m4a", "*.flac"};

// An endpoint's answer to a key it refuses; it quotes the key, as real ones do.
FakeHttpServer::Response refusal(const QByteArray& key, int status)
{
    return FakeHttpServer::json(
        QJsonObject{{"error", QJsonObject{{"message", "Incorrect API key provided: " + QString::fromLatin1(key)},
                                          {"type", "invalid_request_error"}}}},
        status);
}

// A small file system of its own mounted on an empty folder (which takes root), to be filled to
// its last page and given room again; it goes at the end, even while a program still uses it.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") != 0)
            m_why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_why.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty, or why it could not be mounted.
    [[nodiscard]] const QString& why() const { return m_why; }

    // Writes a file until the file system has no room left; empty, or why it could not.
    QString fill()
    {
        const int fd = ::open(filler().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        const QByteArray block(64 * 1024, 'x');
        qsizetype size = block.size();
        int error = 0;
        while (error == 0) {
            const ssize_t written = ::write(fd, block.constData(), size_t(size));
            if (written < 0)
                error = errno;
            else if (written < size && size > 1)
                size = 1; // the last pages, a byte at a time
        }
        ::close(fd);
        return error == ENOSPC ? QString() : QString::fromLocal8Bit(std::strerror(error));
    }
    // Gives the room back.
    void empty() { ::unlink(filler().constData()); }

private:
    [[nodiscard]] QByteArray filler() const { return m_folder + "/filler"; }

    QByteArray m_folder;
    QString m_why;
};

// A connection of the test's own to a service's database (its SQLite file, or its PostgreSQL
// database), beside the service's: to hold a lock or add a trigger as another program would.
class SideConnection {
public:
    explicit SideConnection(const ServiceProcess& service)
        : SideConnection(service.databaseAddress(), service.sqliteFile())
    {
    }
    // A PostgreSQL database's own address.
    explicit SideConnection(const QString& postgresAddress)
        : SideConnection(std::optional<QString>(postgresAddress), {})
    {
    }
    SideConnection(const std::optional<QString>& postgresAddress, const QString& sqliteFile)
        : m_name(QStringLiteral("side-%1").arg(++s_count))
    {
        QSqlDatabase db;
        if (const auto& address = postgresAddress) {
            const QUrl url(*address);
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(sqliteFile);
        }
        m_open = db.open();
    }
    ~SideConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs each statement; the first error, or empty.
    QString exec(const QStringList& statements) const
    {
        if (!m_open)
            return QStringLiteral("cannot open the database");
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        for (const QString& sql : statements) {
            if (!query.exec(sql))
                return sql + QStringLiteral(": ") + query.lastError().text();
        }
        return {};
    }

    // The first column of the first row of `sql`, as a number (-1 when it fails).
    [[nodiscard]] qint64 number(const QString& sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return m_open && query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
    }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_open = false;
};

// One request sent on a connection of its own and left there; its answer is read when asked.
class PendingRequest {
public:
    PendingRequest(const QString& base, const QByteArray& method, const QByteArray& path, const HttpClient::Headers& headers,
                   const QByteArray& body = {})
    {
        const QUrl url(base);
        m_socket.connectToHost(url.host(), quint16(url.port()));
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + url.authority().toLatin1()
            + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + value + "\r\n";
        m_socket.write(request + "\r\n" + body);
        // Remembered as it happens: an answer that comes and closes the connection between two
        // looks must not hide that the request went out.
        QObject::connect(&m_socket, &QAbstractSocket::bytesWritten, &m_socket, [this] {
            if (m_socket.bytesToWrite() == 0)
                m_sent = true;
        });
    }
    // Whether the whole request has gone out (sent while the test's event loop ran).
    [[nodiscard]] bool sent() const { return m_sent; }
    // Whether any of the answer has come in (read while the test's event loop ran).
    [[nodiscard]] bool answered() const { return m_socket.bytesAvailable() > 0; }
    // The answer's head once it comes (empty if the connection ends without one).
    QByteArray head()
    {
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(60000)))
            answer += m_socket.readAll();
        return answer.left(answer.indexOf("\r\n\r\n") + 2);
    }

private:
    QTcpSocket m_socket;
    bool m_sent = false;
};

// An upload sent in two halves over a connection of its own: the first half at once, the rest
// when asked.
class SplitUpload {
public:
    SplitUpload(const QString& base, const QString& token, const QByteArray& data)
    {
        const auto [type, body] = multipart("file", "take.wav", data);
        const QUrl url(base);
        m_socket.connectToHost(url.host(), quint16(url.port()));
        const QByteArray head = "POST /api/v1/upload HTTP/1.1\r\nHost: " + url.authority().toLatin1()
            + "\r\nAuthorization: Bearer " + token.toLatin1() + "\r\nContent-Type: " + type
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        m_socket.write(head + body.left(body.size() / 2));
        m_rest = body.mid(body.size() / 2);
    }
    // The status the service answers once the rest is sent, or 0.
    int finish()
    {
        m_socket.write(m_rest);
        QByteArray answer;
        while (answer.size() < 12 && m_socket.waitForReadyRead(30000))
            answer += m_socket.readAll();
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_rest;
};

// Passes connections on to the PostgreSQL server, on a thread of its own (the test's thread
// waits while the service starts). It can cut the connections whose client sent a given text,
// and hold new ones accepted but unanswered, as a database too busy to take them; and it counts
// what clients sent (a prepared statement's name stands in each of its runs).
class DatabaseRelay {
public:
    explicit DatabaseRelay(quint16 target)
        : m_links(new Links(target))
    {
        m_links->moveToThread(&m_thread);
        m_thread.start();
        on([this] { m_port = m_links->listen(); });
    }
    ~DatabaseRelay()
    {
        on([this] { delete m_links; });
        m_thread.quit();
        m_thread.wait();
    }
    DatabaseRelay(const DatabaseRelay&) = delete;
    DatabaseRelay& operator=(const DatabaseRelay&) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] qsizetype held() const
    {
        qsizetype count = 0;
        on([&] { count = m_links->held.size(); });
        return count;
    }
    void setHolding(bool holding)
    {
        on([&] { m_links->setHolding(holding); });
    }
    // How many times clients sent `text`, on every connection so far, cut ones too.
    [[nodiscard]] qsizetype count(const QByteArray& text) const
    {
        qsizetype found = 0;
        on([&] { found = m_links->count(text); });
        return found;
    }
    // Resets the connections whose client sent `text`.
    void cut(const QByteArray& text)
    {
        on([&] { m_links->cut(text); });
    }
    // The connections whose client sent `text` pass nothing on from now on, either way, and stay
    // open: a server process stopped where it stands, or a network that drops everything.
    void stall(const QByteArray& text)
    {
        on([&] { m_links->stall(text); });
    }
    // The next time a client sends `text`, it goes on to the server, and then that client's
    // connection is reset before the server's answer can reach it.
    void cutAfter(const QByteArray& text)
    {
        on([&] { m_links->cutAfter = text; });
    }
    [[nodiscard]] int cutsAfter() const
    {
        int count = 0;
        on([&] { count = m_links->cutsAfter; });
        return count;
    }

private:
    class Links : public QObject {
    public:
        explicit Links(quint16 target)
            : m_target(target)
        {
        }
        quint16 listen()
        {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* client = m_server->nextPendingConnection()) {
                    client->setParent(this);
                    if (m_holding)
                        held.append(client);
                    else
                        relay(client);
                }
            });
            return m_server->listen(QHostAddress::LocalHost) ? m_server->serverPort() : 0;
        }
        void setHolding(bool holding)
        {
            m_holding = holding;
            if (!holding) {
                for (QTcpSocket* client : std::exchange(held, {}))
                    relay(client);
            }
        }
        void cut(const QByteArray& text)
        {
            for (auto it = m_links.begin(); it != m_links.end();) {
                if (it->sent.contains(text)) {
                    m_cutSent.append(it->sent);
                    it->client->abort();
                    it->upstream->abort();
                    it = m_links.erase(it);
                } else {
                    ++it;
                }
            }
        }

        void stall(const QByteArray& text)
        {
            for (Link& link : m_links) {
                if (link.sent.contains(text))
                    link.stalled = true;
            }
        }
        [[nodiscard]] bool stalled(const QTcpSocket* client) const
        {
            return std::any_of(m_links.cbegin(), m_links.cend(),
                               [client](const Link& link) { return link.client == client && link.stalled; });
        }

        qsizetype count(const QByteArray& text) const
        {
            qsizetype found = 0;
            for (const Link& link : m_links)
                found += link.sent.count(text);
            for (const QByteArray& sent : m_cutSent)
                found += sent.count(text);
            return found;
        }

        QList<QTcpSocket*> held;
        QByteArray cutAfter;
        int cutsAfter = 0;

    private:
        struct Link {
            QTcpSocket* client;
            QTcpSocket* upstream;
            QByteArray sent; // all the client sent: a few kilobytes here
            bool stalled = false;
        };

        void relay(QTcpSocket* client)
        {
            auto* upstream = new QTcpSocket(this);
            m_links.append({client, upstream, {}});
            const auto toUpstream = [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                for (Link& link : m_links) {
                    if (link.client == client)
                        link.sent += bytes;
                }
                upstream->write(bytes);
                if (!cutAfter.isEmpty() && bytes.contains(cutAfter)) {
                    cutAfter.clear();
                    ++cutsAfter;
                    upstream->flush();
                    client->abort();
                    upstream->disconnectFromHost(); // once what was written has gone out
                }
            };
            connect(upstream, &QTcpSocket::connected, client, toUpstream);
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, toUpstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState && !stalled(client))
                    toUpstream();
            });
            connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                if (!stalled(client))
                    client->write(upstream->readAll());
            });
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        }

        quint16 m_target;
        QTcpServer* m_server = nullptr;
        bool m_holding = false;
        QList<Link> m_links;
        QList<QByteArray> m_cutSent;
    };

    template <typename Work>
    void on(Work work) const
    {
        QMetaObject::invokeMethod(m_links, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    Links* m_links;
    quint16 m_port = 0;
};

// A service on a fresh PostgreSQL database that it reaches only through its relay, which can hold
// or cut the service's connections. Start it with START_BEHIND_RELAY.
struct RelayedService {
    // Declared first: the service stops before its relay goes.
    DatabaseRelay relay{PostgresServer::shared().port()};
    ServiceProcess service;

    // The database's own address, not through the relay.
    QString address;

    // Empty, or why it did not start.
    QString start(const ServiceProcess::Options& options = {})
    {
        QString why;
        address = PostgresServer::shared().createDatabase(&why);
        if (address.isEmpty())
            return why;
        if (relay.port() == 0)
            return QStringLiteral("the relay cannot listen");
        QUrl relayed(address);
        relayed.setPort(relay.port());
        return service.start(
            {options.arguments + QStringList{QStringLiteral("--database"), relayed.toString()},
             options.environment});
    }
};

// Starts `relayed` in a case run on both databases; SQLite has no connection to cut, so its row is
// skipped.
#define START_BEHIND_RELAY(relayed, ...)                                                                     \
    do {                                                                                                     \
        if (!ServiceProcess::usesPostgres())                                                                 \
            QSKIP("SQLite has no connection for the relay to cut");                                          \
        const QString why_ = (relayed).start(__VA_ARGS__);                                                   \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                          \
    } while (false)

} // namespace

class TestServiceRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_speech;
    const QString m_text = QString::fromUtf8(MediaFixtures::kSpeechText);

    QStringList serviceArguments(const FakeHttpServer& models) const
    {
        return {"--openai-key-file", m_dir.filePath("openai.key"), "--anthropic-key-file", m_dir.filePath("anthropic.key"),
                "--openai-url", models.baseUrl(), "--anthropic-url", models.baseUrl()};
    }

private slots:
    void initTestCase()
    {
        const auto speech = MediaFixtures::speech(m_dir.path(), m_text, 16000, QStringLiteral("take.wav"));
        QVERIFY2(speech, qPrintable(speech.error));
        QFile file(speech.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_speech = file.readAll();
        for (const auto& [name, key] : {std::pair{"openai.key", kOpenAIKey}, std::pair{"anthropic.key", kAnthropicKey}}) {
            QFile out(m_dir.filePath(QString::fromLatin1(name)));
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(key) == key.size());
        }
    }

    void jobOfAStoppedServiceEndsAndLeavesNoAudio_data() { DatabaseForms::addRows(); }
    // The service dies while a job transcribes. Once it runs again the job has ended with an
    // error, its credit is back, and neither the upload nor the audio made of it is left.
    void jobOfAStoppedServiceEndsAndLeavesNoAudio()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        // The transcription never answers while the first run lives.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        ServiceProcess service;
        // A short lease: on PostgreSQL another process's job is only given up once its lease ran out.
        const ServiceProcess::Options options{serviceArguments(models), {"ORELO_SERVICE_JOB_LEASE_SECONDS=2"}};
        START_SERVICE(service, options);
        const QString token = createAccount(service, "ruth@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString jobId = ServiceJobs::start(api, service.url(), token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(models.requestsTo("POST", ServiceJobs::transcriptions).size(), 1, 60000);
        QVERIFY(!filesUnder(service.dataDir(), audioPatterns).isEmpty());
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);

        service.kill();
        START_SERVICE(service, options);
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("error"), 30000);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("error").toString(),
                 QStringLiteral("The service stopped while this job ran"));
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(service.dataDir(), audioPatterns), QStringList(), 10000);
        QVERIFY(!QFileInfo::exists(service.dataDir() + "/uploads/" + jobId));
        service.stop();
    }

    void uploadOfAStoppedProcessIsRemoved_data() { DatabaseForms::addRows(); }
    // A process dies while an upload arrives: the half-written file goes once another process
    // notices (on SQLite: the next start), and an upload another live process is receiving
    // meanwhile is left alone.
    void uploadOfAStoppedProcessIsRemoved()
    {
        DATABASE_FORM();
        const ServiceProcess::Options options{{}, {"ORELO_SERVICE_JOB_LEASE_SECONDS=2"}};
        ServiceProcess first;
        START_SERVICE(first, options);
        const QString token = createAccount(first, "vera@example.com");
        QVERIFY(!token.isEmpty());
        const QString incoming = first.dataDir() + "/incoming";
        SplitUpload dying(first.url(), token, m_speech);
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(incoming, {"*"}).size(), 1, 30000);
        const QString dyingFile = filesUnder(incoming, {"*"}).constFirst();

        ServiceProcess second;
        second.share(first);
        std::unique_ptr<SplitUpload> living;
        QString livingFile;
        if (ServiceProcess::usesPostgres()) {
            START_SERVICE(second, options);
            living = std::make_unique<SplitUpload>(second.url(), token, m_speech);
            QTRY_COMPARE_WITH_TIMEOUT(filesUnder(incoming, {"*"}).size(), 2, 30000);
            for (const QString& file : filesUnder(incoming, {"*"})) {
                if (file != dyingFile)
                    livingFile = file;
            }
        }
        first.kill();
        if (!ServiceProcess::usesPostgres())
            START_SERVICE(second, options);
        // The file goes first, then its folder: both are looked for until they are gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dyingFile), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(dyingFile).absolutePath()), 10000);
        if (living) {
            QVERIFY(QFileInfo::exists(livingFile));
            QCOMPARE(living->finish(), 200);
            QCOMPARE(filesUnder(second.dataDir() + "/uploads", audioPatterns).size(), 1);
        }
        second.stop();
    }

    void secondProcessOnTheSameFolder_data() { DatabaseForms::addRows(); }
    // SQLite serves one process: a second one started on the same data folder is refused, naming
    // the first, and the first one's running job and its audio stay as they were. On PostgreSQL
    // processes share the folder and the database.
    void secondProcessOnTheSameFolder()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        ServiceProcess first;
        START_SERVICE(first, {serviceArguments(models), {}});
        const QString token = createAccount(first, "uma@example.com");
        HttpClient api;
        const QString jobId = ServiceJobs::start(api, first.url(), token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(models.requestsTo("POST", ServiceJobs::transcriptions).size(), 1, 60000);
        const QStringList audio = filesUnder(first.dataDir(), audioPatterns);
        QVERIFY(!audio.isEmpty());

        ServiceProcess second;
        second.share(first);
        const QString refused = second.start({serviceArguments(models), {}});
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
        } else {
            const QString expected = QStringLiteral("another orelo-service process (pid %1) uses the SQLite database in %2")
                                         .arg(first.pid())
                                         .arg(first.dataDir());
            QVERIFY2(refused.contains(expected), qPrintable(refused));
            QVERIFY(!second.isRunning());
        }
        QCOMPARE(ServiceJobs::status(api, first.url(), token, jobId).value("status").toString(),
                 QStringLiteral("transcribing"));
        QCOMPARE(filesUnder(first.dataDir(), audioPatterns), audio);
        // Once the first has ended, the folder is free again.
        if (!ServiceProcess::usesPostgres()) {
            first.stop();
            START_SERVICE(second, {serviceArguments(models), {}});
        }
    }

    void everyRouteAnswersAgainAfterTheDatabaseRestarts_data() { DatabaseForms::addRows(); }
    // The database server restarts under a running service: while it is down every route that
    // needs it is answered 503 at once, the others as ever; once it is back every route answers
    // again within seconds, without the service being restarted, and the runner takes jobs again.
    void everyRouteAnswersAgainAfterTheDatabaseRestarts()
    {
        DATABASE_FORM();
        if (!ServiceProcess::usesPostgres())
            QSKIP("SQLite has no server to restart");
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models), {}});
        const QString password = QStringLiteral("correct horse battery");
        const QString token = createAccount(service, "pat@example.com", password);
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto startJob = [&](const QString& jobId) {
            return api.send("POST", service.url("/api/v1/process"),
                            QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                            bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        };
        const QString someJob = QStringLiteral("00000000-0000-4000-8000-000000000000");

        QString why;
        QVERIFY2(PostgresServer::shared().stopServer(&why), qPrintable(why));
        // Started again whatever happens here: the next tests need it.
        auto restart = qScopeGuard([] {
            QString ignored;
            PostgresServer::shared().startServer(&ignored);
        });
        const auto refusedUpload = upload(api, service, token, m_speech);
        QCOMPARE(refusedUpload.status, 503);
        QCOMPARE(refusedUpload.header("Retry-After"), QByteArray("5"));
        QCOMPARE(startJob(someJob).status, 503);
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 503);
        QCOMPARE(api.get(service.url("/api/v1/jobs/") + someJob, bearer(token)).status, 503);
        HttpClient browser;
        QCOMPARE(submit(browser, service, "create", "quinn@example.com", password).answer.status, 503);
        QCOMPARE(submit(browser, service, "sign-in", "pat@example.com", password).answer.status, 503);
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);

        restart.dismiss();
        QVERIFY2(PostgresServer::shared().startServer(&why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 15000);
        // Each of the pool's connections looks again at most once a second, so a request may
        // still be told to retry in the moment after the server is back, never for long.
        HttpClient::Answer uploaded;
        QTRY_VERIFY_WITH_TIMEOUT((uploaded = upload(api, service, token, m_speech)).status == 200, 15000);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        QCOMPARE(startJob(jobId).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("complete"), 60000);
        HttpClient again;
        QCOMPARE(submit(again, service, "create", "quinn@example.com", password).answer.status, 303);
        QCOMPARE(submit(again, service, "sign-in", "pat@example.com", password).answer.status, 303);
        const QString log = service.stop();
        // Said once, not by every request or every look for a job while it was down.
        QCOMPARE(log.count("lost the database connection"), 1);
        QVERIFY2(!log.contains("cannot take a job"), qPrintable(log));
    }

    void idleConnectionsEndedAreOpenedAgainUnseen_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<bool>("restart");
        DatabaseForms::row(true, "the server restarts") << true;
        DatabaseForms::row(true, "the server ends the idle connections") << false;
    }
    // The database server ends every connection of an idle service (a restart, an administrator's
    // pg_terminate_backend) and takes new ones again: the requests that come next, many at once
    // on every route that needs the database, are answered as before, none told to retry.
    void idleConnectionsEndedAreOpenedAgainUnseen()
    {
        DATABASE_FORM();
        QFETCH(bool, restart);
        ServiceProcess service;
        START_SERVICE(service, {});
        const QString token = createAccount(service, "ivy@example.com");
        QVERIFY(!token.isEmpty());
        const QByteArray someJob = "/api/v1/jobs/00000000-0000-4000-8000-000000000000";
        HttpClient api;
        const int jobStatus = api.get(service.url(QString::fromLatin1(someJob)), bearer(token)).status;
        QCOMPARE(jobStatus, 404);
        QCOMPARE(api.get(service.url("/api/v1/me"), bearer(token)).status, 200);

        SideConnection side(service);
        if (restart) {
            QString why;
            auto started = qScopeGuard([] {
                QString ignored;
                PostgresServer::shared().startServer(&ignored);
            });
            QVERIFY2(PostgresServer::shared().stopServer(&why), qPrintable(why));
            started.dismiss();
            QVERIFY2(PostgresServer::shared().startServer(&why), qPrintable(why));
        } else {
            // The service's connections as they are now (it may open new ones meanwhile).
            const qint64 now =
                side.number(QStringLiteral("SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint"));
            QVERIFY(now > 0);
            const QString before = QStringLiteral(" FROM pg_stat_activity WHERE datname = current_database()"
                                                  " AND pid <> pg_backend_pid()"
                                                  " AND backend_start < to_timestamp(%1 / 1000000.0)")
                                       .arg(now);
            QVERIFY(side.number(QStringLiteral("SELECT count(*)") + before) > 0);
            QCOMPARE(side.exec({QStringLiteral("SELECT pg_terminate_backend(pid)") + before}), QString());
            QTRY_COMPARE_WITH_TIMEOUT(side.number(QStringLiteral("SELECT count(*)") + before), 0, 20000);
        }

        std::vector<std::unique_ptr<PendingRequest>> asked;
        for (int i = 0; i < 12; ++i) {
            const QByteArray path = i % 3 == 0 ? QByteArray("/api/v1/me") : someJob;
            asked.push_back(std::make_unique<PendingRequest>(service.url(), "GET", path, bearer(token)));
        }
        for (int i = 0; i < 12; ++i) {
            const QByteArray head = asked[std::size_t(i)]->head();
            const QByteArray expected = i % 3 == 0 ? "HTTP/1.1 200 " : "HTTP/1.1 404 ";
            QVERIFY2(head.startsWith(expected), qPrintable(QString::number(i) + QLatin1Char(' ') + QString::fromUtf8(head)
                                                           + service.errorsSoFar()));
        }
    }

    void aStalledDatabaseHoldsOnlyTheRoutesThatNeedIt_data() { DatabaseForms::addRows(); }
    // The database stalls: PostgreSQL stopped where it stands (what a network that drops
    // everything looks like), or another program holding SQLite's write lock. Routes that need no
    // database answer as ever while those that do wait; past the bound those are answered 503
    // with Retry-After, and once the database goes on they answer again, a job charged once.
    void aStalledDatabaseHoldsOnlyTheRoutesThatNeedIt()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "3"}, {}});
        const QString token = createAccount(service, "ros@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, service, token, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        const QByteArray startBody = QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson();
        const HttpClient::Headers json = bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}};

        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        const auto goOn = [&] {
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        };
        // Whatever happens here: the next tests need the server.
        auto release = qScopeGuard(goOn);
        std::vector<std::unique_ptr<PendingRequest>> waiting;
        waiting.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/process", json, startBody));
        if (ServiceProcess::usesPostgres()) {
            // Every read waits too: the account (libpq's own calls), a job (the connections'
            // threads), an upload's token before its body is taken.
            waiting.push_back(std::make_unique<PendingRequest>(service.url(), "GET", "/api/v1/me", bearer(token)));
            waiting.push_back(
                std::make_unique<PendingRequest>(service.url(), "GET", "/api/v1/jobs/" + jobId.toLatin1(), bearer(token)));
            const auto [type, body] = multipart("file", "take.wav", m_speech);
            waiting.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/upload",
                                                               bearer(token) + HttpClient::Headers{{"Content-Type", type}},
                                                               body));
        }
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);
        QCOMPARE(api.get(service.url(callbackPage)).status, 200);
        for (const auto& request : waiting)
            QVERIFY(!request->answered());
        for (const auto& request : waiting) {
            const QByteArray head = request->head();
            QVERIFY2(head.startsWith("HTTP/1.1 503 "), head.constData());
            QVERIFY2(head.contains("\r\nRetry-After: 5\r\n"), head.constData());
        }
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);

        release.dismiss();
        goOn();
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 30000);
        // The spend answered 503 did not happen; tried again it goes in, once.
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), "uploaded");
        const auto again = api.send("POST", service.url("/api/v1/process"), startBody, json);
        QCOMPARE(again.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(again).value("jobId").toString(), jobId);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);
        QVERIFY(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString() != "uploaded");
        service.stop();
    }

    void aStopIsBoundWhileTheDatabaseStalls_data() { DatabaseForms::addRows(); }
    // Asked to stop while the database stalls with a request waiting on it (PostgreSQL stopped
    // where it stands, or SQLite's write lock held elsewhere), the service ends all the same, and
    // says so when it could not wait for the database.
    void aStopIsBoundWhileTheDatabaseStalls()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "2"}, {}});
        const QString token = createAccount(service, "stop@example.com");
        QVERIFY(!token.isEmpty());
        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        const auto release = qScopeGuard([&] {
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        });
        PendingRequest waiting(service.url(), "POST", "/api/v1/process",
                               bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}},
                               R"({"jobId":"none","mode":"Story Mine"})");
        QTRY_VERIFY(waiting.sent());
        // Well past the database's bound and the few seconds the stop gives it, well short of never.
        QVERIFY2(service.terminate(45000), "the service still runs 45 s after it was asked to stop");
        const QString log = service.stop();
        if (ServiceProcess::usesPostgres())
            QVERIFY2(log.contains("the database did not answer within 7 s of the request to stop"), qPrintable(log));
    }

    void spendsAnsweredAtTheBoundDidNotHappen_data() { DatabaseForms::addRows(); }
    // One user starts eight jobs while the database stalls: PostgreSQL stopped where it stands,
    // or another program holding SQLite's write lock, let go just after the first answer. Every
    // answer says what happened: a start answered 503 was not charged and its job is still
    // uploaded, once the database goes on too. Each start tried again answers 200 with its job
    // and is charged once, and a third try charges nothing more.
    void spendsAnsweredAtTheBoundDidNotHappen()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        // Jobs that started stay running: their credits stay spent.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "2"}, {}});
        const QString token = createAccount(service, "ida@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        QStringList jobs;
        for (int i = 0; i < 8; ++i) {
            const auto uploaded = upload(api, service, token, m_speech);
            QCOMPARE(uploaded.status, 200);
            jobs.append(ServiceJobs::jsonOf(uploaded).value("jobId").toString());
        }
        const HttpClient::Headers json = bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}};
        const auto startBody = [](const QString& jobId) {
            return QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson();
        };

        SideConnection side(service);
        QString why;
        if (ServiceProcess::usesPostgres()) {
            QVERIFY2(PostgresServer::shared().pause(&why), qPrintable(why));
        } else {
            why = side.exec({"BEGIN IMMEDIATE", "UPDATE users SET credits = credits"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        bool stalled = true;
        const auto goOn = [&] {
            if (!std::exchange(stalled, false))
                return;
            if (ServiceProcess::usesPostgres())
                PostgresServer::shared().resume();
            else
                side.exec({"ROLLBACK"});
        };
        auto release = qScopeGuard(goOn);
        std::vector<std::unique_ptr<PendingRequest>> starts;
        for (const QString& jobId : std::as_const(jobs))
            starts.push_back(std::make_unique<PendingRequest>(service.url(), "POST", "/api/v1/process", json, startBody(jobId)));
        QTRY_VERIFY(std::all_of(starts.cbegin(), starts.cend(), [](const auto& start) { return start->sent(); }));
        QList<int> answered;
        for (const auto& start : starts) {
            const QByteArray head = start->head();
            QVERIFY2(head.startsWith("HTTP/1.1 "), head.constData());
            answered.append(head.mid(9, 3).toInt());
            // SQLite: the lock ends while the later statements may still wait for it.
            if (!ServiceProcess::usesPostgres())
                goOn();
        }
        if (ServiceProcess::usesPostgres())
            QCOMPARE(answered, QList<int>(8, 503));
        goOn();
        release.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(api.get(service.url("/api/v1/me"), bearer(token)).status, 200, 30000);

        qint64 credits = 10;
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            QVERIFY2(answered.at(i) == 200 || answered.at(i) == 503, qPrintable(QString::number(answered.at(i))));
            const QString status = ServiceJobs::status(api, service.url(), token, jobs.at(i)).value("status").toString();
            QVERIFY2((status == "uploaded") == (answered.at(i) == 503), qPrintable(status));
            if (answered.at(i) == 200)
                --credits;
        }
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), credits);

        for (int round = 0; round < 2; ++round) {
            for (const QString& jobId : std::as_const(jobs)) {
                const auto again = api.send("POST", service.url("/api/v1/process"), startBody(jobId), json);
                QCOMPARE(again.status, 200);
                QCOMPARE(ServiceJobs::jsonOf(again).value("jobId").toString(), jobId);
                QVERIFY(ServiceJobs::jsonOf(again).value("status").toString() != "uploaded");
            }
            QCOMPARE(ServiceJobs::credits(api, service.url(), token), 2);
        }
        service.stop();
    }

    void aJobsEndIsWrittenOnceTheDatabaseTakesIt_data() { DatabaseForms::addRows(); }
    // A job's end meets a lock held past the bound (a backup, another program's transaction): it
    // is written once the lock is gone, with its result and its credit spent, and the job runs
    // once.
    void aJobsEndIsWrittenOnceTheDatabaseTakesIt()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        // Time to take the lock between the question and the story.
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5, 2000));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models) + QStringList{"--database-timeout", "1"}, {}});
        const QString token = createAccount(service, "jo@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString jobId = ServiceJobs::start(api, service.url(), token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(models.requestsTo("POST", ServiceJobs::messages).size(), 1, 60000);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), "analyzing");

        SideConnection side(service);
        const QString why = side.exec(ServiceProcess::usesPostgres()
                                          ? QStringList{"BEGIN", "LOCK TABLE jobs IN EXCLUSIVE MODE"}
                                          : QStringList{"BEGIN IMMEDIATE", "UPDATE jobs SET progress = progress"});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        auto release = qScopeGuard([&] { side.exec({"ROLLBACK"}); });
        // Held until the end has failed to go in.
        QTRY_VERIFY_WITH_TIMEOUT(service.errorsSoFar().contains("cannot record"), 30000);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), "analyzing");
        release.dismiss();
        side.exec({"ROLLBACK"});

        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("complete"), 30000);
        const QJsonObject done = ServiceJobs::status(api, service.url(), token, jobId);
        QCOMPARE(done.value("result").toObject().value("segments").toArray().size(), 1);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);
        QCOMPARE(models.requestsTo("POST", ServiceJobs::transcriptions).size(), 1);
        QCOMPARE(models.requestsTo("POST", ServiceJobs::messages).size(), 1);
        service.stop();
    }

    void aJobsEndIsWrittenOnceTheDiskHasRoomAgain_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<bool>("succeeds");
        for (const bool postgres : {false, true}) {
            DatabaseForms::row(postgres, "its result") << true;
            DatabaseForms::row(postgres, "its error and refund") << false;
        }
    }
    // A job's end meets a full disk: on SQLite a real one (the database on a small file system
    // filled to its last page), on PostgreSQL the server's own disk_full (raised by a trigger, as
    // the server raises it when it cannot extend a file). The job stays running with its credit
    // spent; once there is room again its end is written without a restart, and the credit is
    // spent, or given back once.
    void aJobsEndIsWrittenOnceTheDiskHasRoomAgain()
    {
        DATABASE_FORM();
        QFETCH(bool, succeeds);
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        FakeHttpServer::Response answer = succeeds ? ServiceJobs::story(m_text, 5) : refusal(kAnthropicKey, 401);
        answer.delayMs = 2000; // time to fill the disk between the question and the answer
        models.setDefault("POST", ServiceJobs::messages, answer);
        ServiceProcess service;
        QStringList arguments = serviceArguments(models);
        // The database alone on the small disk: the job's files, removed as it ends, free no room.
        QTemporaryDir databaseFolder;
        std::optional<SmallDisk> disk;
        if (!postgres) {
            if (::geteuid() != 0)
                QSKIP("a disk of its own to fill is mounted, which takes root");
            disk.emplace(databaseFolder.path());
            QVERIFY2(disk->why().isEmpty(), qPrintable(disk->why()));
            arguments << "--database" << "sqlite:" + databaseFolder.filePath("orelo-service.sqlite3");
        }
        START_SERVICE(service, {arguments, {}});
        const QString token = createAccount(service, "dee@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString jobId = ServiceJobs::start(api, service.url(), token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(models.requestsTo("POST", ServiceJobs::messages).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("analyzing"), 10000);

        std::optional<SideConnection> side;
        if (disk) {
            const QString why = disk->fill();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else {
            side.emplace(service);
            const QString why = side->exec(
                {"CREATE FUNCTION disk_full() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                 "'could not extend file: No space left on device' USING ERRCODE = 'disk_full'; END $$ LANGUAGE plpgsql",
                 "CREATE TRIGGER disk_full BEFORE UPDATE ON jobs FOR EACH ROW WHEN (NEW.status IN ('complete', 'error')) "
                 "EXECUTE FUNCTION disk_full()"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        QTRY_VERIFY_WITH_TIMEOUT(service.errorsSoFar().contains("cannot record"), 30000);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), "analyzing");
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);

        if (disk) {
            disk->empty();
        } else {
            const QString why = side->exec({"DROP TRIGGER disk_full ON jobs"});
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  succeeds ? QStringLiteral("complete") : QStringLiteral("error"), 30000);
        const QJsonObject ended = ServiceJobs::status(api, service.url(), token, jobId);
        if (succeeds)
            QCOMPARE(ended.value("result").toObject().value("segments").toArray().size(), 1);
        else
            QCOMPARE(ended.value("error").toString(),
                     QStringLiteral("Story analysis failed: the model service refused the API key (HTTP 401)"));
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), succeeds ? 9 : 10);
        QCOMPARE(models.requestsTo("POST", ServiceJobs::messages).size(), 1);
        service.stop();
    }

    void anUploadsDatabaseWorkSharesOneBound_data() { DatabaseForms::addRows(); }
    // An upload's token check waits on a lock for half the bound, and its job's write then waits
    // on another: the write gets what is left of the bound, so the upload is answered 503 within
    // one bound of database time, not one for each step, while the write still waits.
    void anUploadsDatabaseWorkSharesOneBound()
    {
        DATABASE_FORM();
        if (!ServiceProcess::usesPostgres())
            QSKIP("the waits are seen on PostgreSQL");
        ServiceProcess service;
        START_SERVICE(service, {{"--database-timeout", "4"}, {}});
        const QString token = createAccount(service, "una@example.com");
        QVERIFY(!token.isEmpty());
        // A new job's row waits for a lock the test holds; so does reading a token, until let go.
        SideConnection lock(service);
        QString why = lock.exec({"CREATE FUNCTION hold_new_jobs() RETURNS trigger AS $$ BEGIN "
                                 "PERFORM pg_advisory_xact_lock(6161); RETURN NEW; END $$ LANGUAGE plpgsql",
                                 "CREATE TRIGGER hold_new_jobs BEFORE INSERT ON jobs FOR EACH ROW "
                                 "EXECUTE FUNCTION hold_new_jobs()",
                                 "SELECT pg_advisory_lock(6161)", "BEGIN", "LOCK TABLE tokens IN ACCESS EXCLUSIVE MODE"});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        auto release = qScopeGuard([&] { lock.exec({"ROLLBACK", "SELECT pg_advisory_unlock_all()"}); });
        const auto [type, body] = multipart("file", "upload-past-the-bound.wav", m_speech);
        PendingRequest uploading(service.url(), "POST", "/api/v1/upload",
                                 bearer(token) + HttpClient::Headers{{"Content-Type", type}}, body);
        const SideConnection watch(service);
        const auto waitingOver = [&watch](const char* since) {
            return watch.number(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                               " AND wait_event_type = 'Lock' AND query_start < now() - interval '%1'")
                                    .arg(QLatin1String(since)));
        };
        QTRY_COMPARE_WITH_TIMEOUT(waitingOver("2 seconds"), 1, 10000);
        why = lock.exec({"COMMIT"});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QByteArray head = uploading.head();
        QVERIFY2(head.startsWith("HTTP/1.1 503 "), head.constData());
        // Answered at the request's bound, not at the end of its write: the write still waits (its
        // statement's own bound runs half a bound longer).
        QCOMPARE(watch.number("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                              " AND wait_event_type = 'Lock' AND query LIKE '%upload-past-the-bound.wav%'"),
                 1);
    }

    void aSpendThatCannotQueueKeepsTheCredit_data() { DatabaseForms::addRows(); }
    // The database fails between charging for a job and queuing it (a trigger refuses the
    // queuing): the credit stays, the job stays uploaded, and the next try charges once.
    void aSpendThatCannotQueueKeepsTheCredit()
    {
        DATABASE_FORM();
        // The job, once queued, transcribes for as long as the test runs: its credit stays spent.
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models), {}});
        const QString token = createAccount(service, "sol@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, service, token, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        const auto startJob = [&] {
            return api.send("POST", service.url("/api/v1/process"),
                            QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                            bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        };
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);

        SideConnection side(service);
        const QStringList refuse = ServiceProcess::usesPostgres()
            ? QStringList{"CREATE FUNCTION refuse_queue() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'queue refused'; "
                          "END $$ LANGUAGE plpgsql",
                          "CREATE TRIGGER refuse_queue BEFORE UPDATE ON jobs FOR EACH ROW WHEN (NEW.status = 'queued') "
                          "EXECUTE FUNCTION refuse_queue()"}
            : QStringList{"CREATE TRIGGER refuse_queue BEFORE UPDATE OF status ON jobs WHEN NEW.status = 'queued' "
                          "BEGIN SELECT RAISE(ABORT, 'queue refused'); END"};
        QString why = side.exec(refuse);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const auto refused = startJob();
        QCOMPARE(refused.status, 500);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(), QStringLiteral("uploaded"));

        why = side.exec({"DROP TRIGGER refuse_queue" + QString(ServiceProcess::usesPostgres() ? " ON jobs" : "")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(startJob().status, 200);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);
        QVERIFY(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString() != "uploaded");
        // Asked again, the job it started: charged once.
        const auto again = startJob();
        QCOMPARE(again.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(again).value("jobId").toString(), jobId);
        QVERIFY(ServiceJobs::jsonOf(again).value("status").toString() != "uploaded");
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 9);
    }

    void newReadingConnectionHoldsNoOtherRequest_data() { DatabaseForms::addRows(); }
    // The connection that reads /me breaks, and the database is slow to take a new one: requests
    // that need no database are answered meanwhile, and the read that waits is answered once the
    // new connection is made.
    void newReadingConnectionHoldsNoOtherRequest()
    {
        DATABASE_FORM();
        RelayedService relayed;
        START_BEHIND_RELAY(relayed);
        const QString token =
            createAccount(relayed.service, "pat@example.com", QStringLiteral("correct horse battery"));
        QVERIFY(!token.isEmpty());
        HttpClient api;
        QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);

        relayed.relay.setHolding(true);
        // The reading connection is the one that prepared its statement.
        relayed.relay.cut("token_user");
        const QUrl base(relayed.service.url());
        const QByteArray meRequest = "GET /api/v1/me HTTP/1.1\r\nHost: " + base.authority().toLatin1()
            + "\r\nAuthorization: Bearer " + token.toLatin1() + "\r\nConnection: close\r\n\r\n";
        // A read may meet the broken connection first (answered 503): then the next one asks for a
        // new connection.
        std::unique_ptr<QTcpSocket> waiting;
        const auto newConnectionAskedFor = [&] {
            if (relayed.relay.held() > 0)
                return true;
            if (!waiting || waiting->bytesAvailable() > 0 || waiting->state() == QAbstractSocket::UnconnectedState) {
                waiting = std::make_unique<QTcpSocket>();
                waiting->connectToHost(base.host(), quint16(base.port()));
                waiting->write(meRequest);
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(newConnectionAskedFor(), 20000);

        HttpClient other;
        QCOMPARE(other.get(relayed.service.url("/api/v1/version")).status, 200);
        waiting->waitForReadyRead(0);
        QVERIFY2(waiting->bytesAvailable() == 0, waiting->readAll().constData());

        relayed.relay.setHolding(false);
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += waiting->readAll()).contains("\r\n\r\n"), 20000);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
        QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
    }

    // One account changes (its tokens revoked everywhere, a job charged): the process that made
    // the change reads that account's token again at once, and still answers another account's
    // token from memory. The relay counts the reads of a token's account.
    void oneAccountsChangeLeavesOthersInMemory_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<QString>("change");
        DatabaseForms::row(true, "tokens revoked") << "revoke";
        DatabaseForms::row(true, "a job started") << "job";
    }
    void oneAccountsChangeLeavesOthersInMemory()
    {
        DATABASE_FORM();
        QFETCH(QString, change);
        FakeHttpServer models;
        // A started job transcribes for as long as the test runs: its charge stays.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        RelayedService relayed;
        // Kept an hour: only a change makes a token be read again.
        START_BEHIND_RELAY(
            relayed, {serviceArguments(models), {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString password = QStringLiteral("correct horse battery");
        const QString changing = createAccount(relayed.service, "kim@example.com", password);
        const QString other = createAccount(relayed.service, "lou@example.com", password);
        QVERIFY(!changing.isEmpty() && !other.isEmpty());
        HttpClient api;
        for (const QString& token : {changing, other})
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        for (const QString& token : {changing, other})
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        if (change == QLatin1String("revoke")) {
            HttpClient browser;
            QCOMPARE(
                submit(browser, relayed.service, "sign-in", "kim@example.com", password, {}, "/plugin-auth")
                    .answer.status,
                303);
            QCOMPARE(revokeAccessTokens(browser, relayed.service), 200);
        } else {
            QVERIFY(!ServiceJobs::start(api, relayed.service.url(), changing, m_speech).isEmpty());
        }
        const auto otherMe = api.get(relayed.service.url("/api/v1/me"), bearer(other));
        QCOMPARE(otherMe.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(otherMe).value("email").toString(), QStringLiteral("lou@example.com"));
        QCOMPARE(relayed.relay.count("token_user"), reads);

        const auto changedMe = api.get(relayed.service.url("/api/v1/me"), bearer(changing));
        QCOMPARE(relayed.relay.count("token_user"), reads + 1);
        if (change == QLatin1String("revoke")) {
            QCOMPARE(changedMe.status, 401);
        } else {
            QCOMPARE(changedMe.status, 200);
            QCOMPARE(ServiceJobs::jsonOf(changedMe).value("credits").toInt(), 9);
        }
    }

    void tokensAreReadAgainUntilNotesAreHeard_data() { DatabaseForms::addRows(); }
    // The connection that hears the database's notes breaks, and a new one is slow to come: the
    // tokens verified before are not answered from memory, each request waits for the new
    // connection and reads its token there; once it listens, the memory answers again.
    void tokensAreReadAgainUntilNotesAreHeard()
    {
        DATABASE_FORM();
        RelayedService relayed;
        START_BEHIND_RELAY(relayed, {{}, {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QStringList tokens{createAccount(relayed.service, "ada@example.com"),
                                 createAccount(relayed.service, "bo@example.com")};
        QVERIFY(!tokens[0].isEmpty() && !tokens[1].isEmpty());
        HttpClient api;
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        relayed.relay.setHolding(true);
        // The reading connection is the one that prepared its statement; it also hears the notes.
        relayed.relay.cut("token_user");
        QTRY_VERIFY_WITH_TIMEOUT(relayed.service.errorsSoFar().contains("the reading connection broke"),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(relayed.relay.held() > 0, 20000);
        std::vector<std::unique_ptr<PendingRequest>> asked;
        for (const QString& token : tokens)
            asked.push_back(
                std::make_unique<PendingRequest>(relayed.service.url(), "GET", "/api/v1/me", bearer(token)));
        QTRY_VERIFY(std::all_of(asked.cbegin(), asked.cend(), [](const auto& request) { return request->sent(); }));
        relayed.relay.setHolding(false);
        for (const auto& request : asked) {
            const QByteArray head = request->head();
            QVERIFY2(head.startsWith("HTTP/1.1 200 "), head.constData());
        }
        // The new connection's statement, and one read for each token.
        QCOMPARE(relayed.relay.count("token_user"), reads + 3);
        for (const QString& token : tokens)
            QCOMPARE(api.get(relayed.service.url("/api/v1/me"), bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads + 3);
    }

    void aRevokedTokenIsRefusedOnceTheNotesStall_data() { DatabaseForms::addRows(); }
    // The connection that hears the database's notes stalls without closing (its server process
    // stopped where it stands): a token revoked elsewhere meanwhile is not answered from memory
    // for long. The service learns within a second that it hears nothing, reads the token, and
    // once its reads are given up on the stalled connection, a new one refuses it.
    void aRevokedTokenIsRefusedOnceTheNotesStall()
    {
        DATABASE_FORM();
        RelayedService relayed;
        // Kept an hour: only a note makes a token be read again.
        START_BEHIND_RELAY(relayed, {{QStringLiteral("--database-timeout"), QStringLiteral("3")},
                                     {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString token = createAccount(relayed.service, "mae@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString me = relayed.service.url("/api/v1/me");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        const qsizetype reads = relayed.relay.count("token_user");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        QCOMPARE(relayed.relay.count("token_user"), reads);

        // The reading connection is the one that prepared its statement; it also hears the notes.
        relayed.relay.stall("token_user");
        SideConnection elsewhere(relayed.address);
        QCOMPARE(elsewhere.exec({QStringLiteral("DELETE FROM tokens WHERE kind = 'access'")}), QString());
        // 503 while the read waits on the stalled connection, then 401; never 200 for an hour.
        QTRY_COMPARE_WITH_TIMEOUT(api.get(me, bearer(token)).status, 401, 30000);
    }

    // A tokens table emptied at once (TRUNCATE, which fires no row's trigger; on users it takes
    // the tokens with it) is heard as every account changed: a token held in memory is refused.
    void anEmptiedTableIsHeard_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<QString>("statement");
        DatabaseForms::row(true, "tokens") << "TRUNCATE tokens";
        DatabaseForms::row(true, "users") << "TRUNCATE users CASCADE";
    }
    void anEmptiedTableIsHeard()
    {
        DATABASE_FORM();
        QFETCH(QString, statement);
        ServiceProcess service;
        // Kept an hour: only a note makes a token be read again.
        START_SERVICE(service, {{}, {QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")}});
        const QString token = createAccount(service, "nia@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const QString me = service.url("/api/v1/me");
        QCOMPARE(api.get(me, bearer(token)).status, 200);
        SideConnection elsewhere(service);
        QCOMPARE(elsewhere.exec({statement}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(api.get(me, bearer(token)).status, 401, 30000);
    }

    void aSpendWhoseCommitLostItsAnswer_data() { DatabaseForms::addRows(); }
    // The connection breaks while a spend's commit is on its way, and the commit went in: the
    // start is answered with what happened (200, charged once), asked of the server anew.
    void aSpendWhoseCommitLostItsAnswer()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        RelayedService relayed;
        START_BEHIND_RELAY(relayed, {serviceArguments(models), {}});
        const QString token = createAccount(relayed.service, "lev@example.com");
        QVERIFY(!token.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, relayed.service, token, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString jobId = ServiceJobs::jsonOf(uploaded).value("jobId").toString();

        relayed.relay.cutAfter("COMMIT");
        const auto started =
            api.send("POST", relayed.service.url("/api/v1/process"),
                     QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                     bearer(token) + HttpClient::Headers{{"Content-Type", "application/json"}});
        QCOMPARE(relayed.relay.cutsAfter(), 1);
        QCOMPARE(started.status, 200);
        QCOMPARE(ServiceJobs::jsonOf(started).value("jobId").toString(), jobId);
        QCOMPARE(ServiceJobs::credits(api, relayed.service.url(), token), 9);
        QVERIFY(ServiceJobs::status(api, relayed.service.url(), token, jobId).value("status").toString() !=
                "uploaded");
    }

    // A key the endpoint refuses is named in the job's error and the service's log, without
    // the key itself (the endpoint's answer quotes it, as real ones do).
    void refusedKeyIsNamed_data()
    {
        DatabaseForms::addColumn();
        QTest::addColumn<int>("transcriptionStatus");
        QTest::addColumn<int>("messagesStatus");
        QTest::addColumn<QString>("error");
        for (const bool postgres : {false, true}) {
            DatabaseForms::row(postgres, "speech 401")
                << 401 << 200 << "Transcription failed: the speech service refused the API key (HTTP 401)";
            DatabaseForms::row(postgres, "speech 403")
                << 403 << 200 << "Transcription failed: the speech service refused the API key (HTTP 403)";
            DatabaseForms::row(postgres, "model 401")
                << 200 << 401 << "Story analysis failed: the model service refused the API key (HTTP 401)";
            DatabaseForms::row(postgres, "speech 500") << 500 << 200 << "Transcription failed";
        }
    }

    void refusedKeyIsNamed()
    {
        DATABASE_FORM();
        QFETCH(int, transcriptionStatus);
        QFETCH(int, messagesStatus);
        QFETCH(QString, error);
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions,
                          transcriptionStatus == 200 ? ServiceJobs::heard(m_text, 5) : refusal(kOpenAIKey, transcriptionStatus));
        models.setDefault("POST", ServiceJobs::messages,
                          messagesStatus == 200 ? ServiceJobs::story(m_text, 5) : refusal(kAnthropicKey, messagesStatus));
        ServiceProcess service;
        START_SERVICE(service, {serviceArguments(models), {}});
        const QString token = createAccount(service, "sam@example.com");
        HttpClient api;
        const QString jobId = ServiceJobs::start(api, service.url(), token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, service.url(), token, jobId).value("status").toString(),
                                  QStringLiteral("error"), 120000);
        QCOMPARE(ServiceJobs::status(api, service.url(), token, jobId).value("error").toString(), error);
        QCOMPARE(ServiceJobs::credits(api, service.url(), token), 10);
        const QString log = service.stop();
        QVERIFY2(log.contains(error), qPrintable(log));
        QVERIFY(!log.contains(QString::fromLatin1(kOpenAIKey)) && !log.contains(QString::fromLatin1(kAnthropicKey)));
    }
};

ORELO_TEST_MAIN(TestServiceRecovery)
#include "tst_servicerecovery.moc"
