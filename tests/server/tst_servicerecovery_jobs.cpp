// Jobs that do not end well: the service stopped mid-job or mid-upload, a second process on the
// same data folder, a key the speech or model service refuses.

#include "ServiceRecoveryFixture.h"

#include "DatabaseForms.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

using namespace ServiceAccounts;

namespace {

QStringList filesUnder(const QString& folder, const QStringList& patterns)
{
    QStringList found;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

const QStringList audioPatterns{"*.wav", "*.mp3", "*.m4a", "*.flac"};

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

} // namespace

class TestServiceRecoveryJobs : public ServiceRecoveryFixture {
    Q_OBJECT

private slots:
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

ORELO_TEST_MAIN(TestServiceRecoveryJobs)
#include "tst_servicerecovery_jobs.moc"
