// Two service processes on one PostgreSQL database and one data folder, behind a real nginx with
// the shipped front proxy configuration (its ports pointed at this test's processes): cloud jobs
// run once each, a process that dies mid-job has its job ended by the other, and both count the
// same failed sign-ins.

#include "EndsWithTest.h"
#include "FakeHttpServer.h"
#include "HttpClient.h"
#include "MediaFixtures.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "ServiceProcess.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace ServiceAccounts;

namespace {

const QByteArray kOpenAIKey = "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz";
const QByteArray kAnthropicKey = "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz";
const QString kPassword = QStringLiteral("correct horse battery");

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A figure of /proc/<pid>/status, in bytes (0 when it cannot be read).
qint64 memoryFigure(qint64 pid, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

QStringList audioUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.wav", "*.mp3", "*.m4a", "*.flac"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace

class TestServiceProxy : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<QTemporaryDir> m_nginxDir;
    QByteArray m_speech;
    const QString m_text = QString::fromUtf8(MediaFixtures::kSpeechText);
    // Each process has endpoints of its own, so the test sees which process runs a job.
    FakeHttpServer m_modelsA;
    FakeHttpServer m_modelsB;
    ServiceProcess m_a;
    ServiceProcess m_b;
    QProcess m_nginx;
    quint16 m_proxyPort = 0;
    QString m_proxy;
    QString m_token;

    QStringList arguments(const FakeHttpServer& models) const
    {
        return {"--openai-key-file", m_dir.filePath("openai.key"), "--anthropic-key-file", m_dir.filePath("anthropic.key"),
                "--openai-url", models.baseUrl(), "--anthropic-url", models.baseUrl(), "--trusted-proxy", "127.0.0.1",
                "--initial-credits", "30", "--sign-in-attempts", "3", "--job-lease-seconds", "3"};
    }

    // Under AddressSanitizer freed memory is held back from reuse (256 MB by default), so a
    // process's resident size grows with every byte it has passed through until that is full: a
    // small hold shows what the process itself keeps.
    static QStringList environment()
    {
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        // A verified token is kept an hour: what one process changes must reach the other by
        // the database's notes.
        return {QStringLiteral("ASAN_OPTIONS=") + QString::fromLatin1(asan) + (asan.isEmpty() ? "" : ":")
                    + QStringLiteral("quarantine_size_mb=4"),
                QStringLiteral("ORELO_SERVICE_TEST_VERIFIED_MS=3600000")};
    }

    // The shipped configuration, its upstreams and listening address set for this test, inside
    // a main configuration that keeps everything of nginx's in a temporary folder.
    QString startNginx()
    {
        m_nginxDir.emplace(QStringLiteral("/tmp/orelo-nginx-XXXXXX"));
        const QString root = m_nginxDir->path();
        QFile shipped(QStringLiteral(ORELO_SOURCE_DIR "/server/deploy/nginx-orelo.conf"));
        if (!shipped.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the shipped nginx configuration");
        QString site = QString::fromUtf8(shipped.readAll());
        const auto port = [](const QString& url) { return url.section(QLatin1Char(':'), -1); };
        site.replace(QStringLiteral("server 127.0.0.1:8765 "), QStringLiteral("server 127.0.0.1:") + port(m_a.url()) + ' ');
        site.replace(QStringLiteral("server 127.0.0.1:8766 "), QStringLiteral("server 127.0.0.1:") + port(m_b.url()) + ' ');
        site.replace(QRegularExpression(QStringLiteral("\\n\\s*listen \\[::\\]:80;")), QString());
        site.replace(QStringLiteral("listen 80;"), QStringLiteral("listen 127.0.0.1:%1;").arg(m_proxyPort));
        // Run as root, nginx hands its workers to an unprivileged account: they need to write here.
        ::chmod(QFile::encodeName(root).constData(), 0755);
        QString temps;
        for (const char* name : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            const QString folder = root + QLatin1Char('/') + QString::fromLatin1(name);
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0777);
            temps += QStringLiteral("    %1_temp_path %2;\n").arg(QString::fromLatin1(name), folder);
        }
        const QString config = (::geteuid() == 0 ? QStringLiteral("user nobody nogroup;\n") : QString())
            + QStringLiteral("worker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log warn;\n"
                             "events { worker_connections 512; }\nhttp {\n    access_log off;\n")
                  .arg(root)
            + temps + site + QStringLiteral("\n}\n");
        if (!TestFiles::tryWrite(root + QStringLiteral("/nginx.conf"), config.toUtf8()))
            return QStringLiteral("cannot write the nginx configuration");
        const QString nginx = QFile::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx")
                                                                              : QStandardPaths::findExecutable("nginx");
        if (nginx.isEmpty())
            return QStringLiteral("nginx is not installed (scripts/install-deps.sh installs it)");
        m_nginx.setProcessChannelMode(QProcess::MergedChannels);
        // Its master ends its workers on the way out.
        EndsWithTest::dieWithParent(m_nginx);
        m_nginx.start(nginx, {"-p", root, "-c", root + "/nginx.conf", "-g", "daemon off;"});
        if (!m_nginx.waitForStarted(10000))
            return QStringLiteral("cannot start nginx: ") + m_nginx.errorString();
        return {};
    }

    QString nginxErrors() const
    {
        QFile log(m_nginxDir->filePath(QStringLiteral("error.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    bool proxyAnswers()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_proxyPort);
        return socket.waitForConnected(1000);
    }

    // Through the proxy, like a person at a browser: the form from one process may be posted to
    // the other.
    HttpClient::Answer signIn(const QString& base, const QString& action, const QString& email, const QString& password,
                              QString* token = nullptr)
    {
        HttpClient browser;
        const auto form = browser.get(base + callbackPage);
        const auto answer = browser.postForm(base + "/plugin-auth",
                                             {{"callback", HttpClient::hiddenField(form.body, "callback")},
                                              {"csrf", HttpClient::hiddenField(form.body, "csrf")},
                                              {"email", email},
                                              {"password", password},
                                              {"name", "Proxy Editor"},
                                              {"action", action}},
                                             {{"Origin", base.toLatin1()}});
        if (token)
            *token = QUrlQuery(QUrl(QString::fromLatin1(answer.header("Location")))).queryItemValue("token");
        return answer;
    }

private slots:
    void initTestCase()
    {
        if (!ServiceProcess::usesPostgres())
            QSKIP("several service processes share a PostgreSQL database (ORELO_TEST_POSTGRES=1)");
        const auto speech = MediaFixtures::speech(m_dir.path(), m_text, 16000, QStringLiteral("take.wav"));
        QVERIFY2(speech, qPrintable(speech.error));
        QFile file(speech.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_speech = file.readAll();
        QVERIFY(TestFiles::tryWrite(m_dir.filePath("openai.key"), kOpenAIKey));
        QVERIFY(TestFiles::tryWrite(m_dir.filePath("anthropic.key"), kAnthropicKey));
        QVERIFY(m_modelsA.isListening() && m_modelsB.isListening());
        m_proxyPort = freePort();
        QVERIFY(m_proxyPort != 0);
        m_proxy = QStringLiteral("http://127.0.0.1:%1").arg(m_proxyPort);
        START_SERVICE(m_a, {arguments(m_modelsA), environment()});
        m_b.share(m_a);
        START_SERVICE(m_b, {arguments(m_modelsB), environment()});
        const QString why = startNginx();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTRY_VERIFY2_WITH_TIMEOUT(proxyAnswers(), qPrintable(QString::fromUtf8(m_nginx.readAll())), 20000);
        const auto created = signIn(m_proxy, "create", "proxy@example.com", kPassword, &m_token);
        QVERIFY2(created.status == 303, qPrintable(QString::number(created.status) + ' ' + nginxErrors()));
        QVERIFY(!m_token.isEmpty());
    }

    void jobsRunOnceEach()
    {
        for (FakeHttpServer* models : {&m_modelsA, &m_modelsB}) {
            models->setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 300));
            models->setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        }
        HttpClient api;
        QStringList jobs;
        for (int i = 0; i < 20; ++i) {
            const QString jobId = ServiceJobs::start(api, m_proxy, m_token, m_speech);
            QVERIFY(!jobId.isEmpty());
            jobs.append(jobId);
        }
        const auto complete = [&] {
            int done = 0;
            for (const QString& jobId : jobs)
                done += ServiceJobs::status(api, m_proxy, m_token, jobId).value("status").toString() == "complete";
            return done;
        };
        QTRY_COMPARE_WITH_TIMEOUT(complete(), 20, 280000);
        const qsizetype heardByA = m_modelsA.requestsTo("POST", ServiceJobs::transcriptions).size();
        const qsizetype heardByB = m_modelsB.requestsTo("POST", ServiceJobs::transcriptions).size();
        QCOMPARE(heardByA + heardByB, 20);
        QCOMPARE(m_modelsA.requestsTo("POST", ServiceJobs::messages).size()
                     + m_modelsB.requestsTo("POST", ServiceJobs::messages).size(),
                 20);
        QVERIFY2(heardByA > 0 && heardByB > 0, qPrintable(QStringLiteral("%1 and %2").arg(heardByA).arg(heardByB)));
        QCOMPARE(ServiceJobs::credits(api, m_proxy, m_token), 10);
        QTRY_COMPARE_WITH_TIMEOUT(audioUnder(m_a.dataDir()), QStringList(), 10000);
    }

    // Each process answers a token it has verified from memory: a sign-out everywhere made
    // through one is refused by that one at once and by the other as soon as the database tells it.
    void aRevokedTokenIsRefusedByEveryProcess()
    {
        HttpClient app;
        const QString token = submit(app, m_a, "create", "revoked@example.com", kPassword, "Rev").token;
        QVERIFY(!token.isEmpty());
        HttpClient browser;
        QCOMPARE(submit(browser, m_a, "sign-in", "revoked@example.com", kPassword, {}, "/plugin-auth").answer.status, 303);
        for (const ServiceProcess* process : {&m_a, &m_b, &m_a, &m_b})
            QCOMPARE(app.get(process->url("/api/v1/me"), bearer(token)).status, 200);

        QCOMPARE(revokeAccessTokens(browser, m_a), 200);
        QCOMPARE(app.get(m_a.url("/api/v1/me"), bearer(token)).status, 401);
        QTRY_COMPARE(app.get(m_b.url("/api/v1/me"), bearer(token)).status, 401);
    }

    void signInLimitsAreShared()
    {
        QCOMPARE(signIn(m_proxy, "create", "other@example.com", kPassword).status, 303);
        // Wrong passwords sent to each process on its own count together.
        for (ServiceProcess* process : {&m_a, &m_b, &m_a}) {
            HttpClient browser;
            QCOMPARE(submit(browser, *process, "sign-in", "proxy@example.com", "not the password").answer.status, 401);
        }
        QCOMPARE(signIn(m_proxy, "sign-in", "proxy@example.com", kPassword).status, 429);
        for (ServiceProcess* process : {&m_a, &m_b}) {
            HttpClient browser;
            QCOMPARE(submit(browser, *process, "sign-in", "proxy@example.com", kPassword).answer.status, 429);
        }
        // Everyone else behind the proxy still signs in.
        QCOMPARE(signIn(m_proxy, "sign-in", "other@example.com", kPassword).status, 303);
    }

    // Behind the front, a request the service refuses from its head is refused before its body
    // has come: the upload and job routes go on to the service as they arrive (held by nginx
    // until whole, 150 MB from anyone would be read first), and nginx bounds other bodies itself.
    void refusedBeforeTheBodyBehindTheProxy_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("status");
        const qint64 large = 150LL * 1024 * 1024;
        QTest::newRow("upload without a token") << QByteArray("/api/v1/upload") << false << QByteArray() << large << 401;
        QTest::newRow("upload with a wrong token") << QByteArray("/api/v1/upload") << false
                                                   << QByteArray("Bearer orelo_not-a-token") << large << 401;
        QTest::newRow("job start without a token") << QByteArray("/api/v1/process") << false << QByteArray()
                                                   << qint64(60000) << 401;
        QTest::newRow("job start over its bound") << QByteArray("/api/v1/process") << true << QByteArray()
                                                  << qint64(10 * 1024 * 1024) << 413;
        QTest::newRow("form over its bound") << QByteArray("/plugin-auth") << false << QByteArray()
                                             << qint64(10 * 1024 * 1024) << 413;
    }
    void refusedBeforeTheBodyBehindTheProxy()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, authorization);
        QFETCH(qint64, length);
        QFETCH(int, status);
        if (signedIn)
            authorization = "Bearer " + m_token.toLatin1();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_proxyPort);
        QVERIFY(socket.waitForConnected(5000));
        QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_proxyPort)
            + "\r\nContent-Type: multipart/form-data; boundary=B0UNDARY\r\nContent-Length: " + QByteArray::number(length)
            + "\r\n";
        if (!authorization.isEmpty())
            head += "Authorization: " + authorization + "\r\n";
        // Half the body at most, and no more: the answer cannot wait for the rest.
        socket.write(head + "\r\n" + QByteArray(int(std::min<qint64>(length / 2, 64 * 1024)), 'x'));
        QByteArray answer;
        QTRY_VERIFY2_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n"), qPrintable(nginxErrors()), 15000);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.left(200).constData());
    }

    // An upload through the front reaches a service process as it is sent and goes to its disk
    // there: the process's memory does not grow with it.
    void uploadStreamsThroughTheProxy()
    {
        const QByteArray data(100 * 1024 * 1024, 'a');
        QHash<qint64, qint64> before;
        for (const ServiceProcess* process : {&m_a, &m_b}) {
            // Writing 5 starts the process's peak resident size afresh.
            QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(process->pid()));
            QVERIFY(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
            clear.close();
            before.insert(process->pid(), memoryFigure(process->pid(), "VmRSS"));
            QVERIFY(before.value(process->pid()) > 0);
        }
        HttpClient api;
        const auto [type, body] = multipart("file", "streamed.raw", data);
        const auto answer = api.send("POST", m_proxy + "/api/v1/upload", body,
                                     bearer(m_token) + HttpClient::Headers{{"Content-Type", type}});
        QCOMPARE(answer.status, 200);
        for (const ServiceProcess* process : {&m_a, &m_b}) {
            const qint64 grown = memoryFigure(process->pid(), "VmHWM") - before.value(process->pid());
            QVERIFY2(grown < 40 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown >> 20)));
        }
        const QString jobId = ServiceJobs::jsonOf(answer).value("jobId").toString();
        QDirIterator it(m_a.dataDir() + "/uploads", {"streamed.raw"}, QDir::Files, QDirIterator::Subdirectories);
        QString stored;
        while (it.hasNext()) {
            if (it.next().contains(jobId))
                stored = it.filePath();
        }
        QCOMPARE(QFileInfo(stored).size(), qint64(data.size()));
        QVERIFY(QDir(QFileInfo(stored).path()).removeRecursively());
    }

    void jobOfAKilledProcessEnds()
    {
        m_modelsA.clearRequests();
        m_modelsB.clearRequests();
        for (FakeHttpServer* models : {&m_modelsA, &m_modelsB})
            models->setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        HttpClient api;
        const qint64 before = ServiceJobs::credits(api, m_proxy, m_token);
        const QString jobId = ServiceJobs::start(api, m_proxy, m_token, m_speech);
        QVERIFY(!jobId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_modelsA.requestsTo("POST", ServiceJobs::transcriptions).size()
                                      + m_modelsB.requestsTo("POST", ServiceJobs::transcriptions).size(),
                                  1, 60000);
        QCOMPARE(ServiceJobs::credits(api, m_proxy, m_token), before - 1);
        ServiceProcess& running = m_modelsA.requestsTo("POST", ServiceJobs::transcriptions).isEmpty() ? m_b : m_a;
        ServiceProcess& other = &running == &m_a ? m_b : m_a;
        running.kill();

        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, m_proxy, m_token, jobId).value("status").toString(),
                                  QStringLiteral("error"), 60000);
        QCOMPARE(ServiceJobs::status(api, m_proxy, m_token, jobId).value("error").toString(),
                 QStringLiteral("The service stopped while this job ran"));
        QCOMPARE(ServiceJobs::credits(api, m_proxy, m_token), before);
        QTRY_COMPARE_WITH_TIMEOUT(audioUnder(m_a.dataDir()), QStringList(), 10000);
        QVERIFY(other.isRunning());
        // The process left alive takes the next job.
        for (FakeHttpServer* models : {&m_modelsA, &m_modelsB})
            models->setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        const QString next = ServiceJobs::start(api, m_proxy, m_token, m_speech);
        QVERIFY(!next.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(ServiceJobs::status(api, m_proxy, m_token, next).value("status").toString(),
                                  QStringLiteral("complete"), 60000);
    }

    void cleanupTestCase()
    {
        if (m_nginx.state() == QProcess::Running) {
            m_nginx.terminate();
            if (!m_nginx.waitForFinished(10000))
                m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
        // Each fails the case on what the service's sanitizers reported.
        m_a.stop();
        m_b.stop();
    }
};

ORELO_TEST_MAIN(TestServiceProxy)
#include "tst_serviceproxy.moc"
