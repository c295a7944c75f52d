// Writes the database refuses for a while: a lock held past the bound, a full disk, a trigger
// that fails the queuing of a job or refuses one job's end.

#include "ServiceRecoveryFixture.h"

#include "DatabaseForms.h"
#include "ServiceAccounts.h"
#include "ServiceJobs.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ServiceAccounts;

namespace {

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

} // namespace

class TestServiceRecoveryWrites : public ServiceRecoveryFixture {
    Q_OBJECT

private slots:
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

    void aRefusedEndHoldsOnlyItsJob_data() { DatabaseForms::addRows(); }
    // The database refuses one job's end for good (a trigger refusing that row): that job alone
    // stays running with its credit spent, and its end is said at every try, less often as the
    // tries go on. Another user's later jobs run; after a crash the service starts again, the
    // other job the crash left running ends with its credit back, and once the row is let go
    // the held job ends too.
    void aRefusedEndHoldsOnlyItsJob()
    {
        DATABASE_FORM();
        FakeHttpServer models;
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5));
        models.setDefault("POST", ServiceJobs::messages, ServiceJobs::story(m_text, 5));
        ServiceProcess service;
        // A short lease: on PostgreSQL a stopped process's jobs are ended once their lease ran out.
        const ServiceProcess::Options options{serviceArguments(models), {"ORELO_SERVICE_JOB_LEASE_SECONDS=2"}};
        START_SERVICE(service, options);
        const QString heldToken = createAccount(service, "hal@example.com");
        const QString otherToken = createAccount(service, "ivy@example.com");
        QVERIFY(!heldToken.isEmpty() && !otherToken.isEmpty());
        HttpClient api;
        const auto uploaded = upload(api, service, heldToken, m_speech);
        QCOMPARE(uploaded.status, 200);
        const QString held = ServiceJobs::jsonOf(uploaded).value("jobId").toString();
        QVERIFY2(!QUuid::fromString(held).isNull(), qPrintable(held)); // goes into the trigger's text

        SideConnection side(service);
        const QStringList refuse = ServiceProcess::usesPostgres()
            ? QStringList{"CREATE FUNCTION refuse_end() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'end refused'; "
                          "END $$ LANGUAGE plpgsql",
                          "CREATE TRIGGER refuse_end BEFORE UPDATE ON jobs FOR EACH ROW WHEN (OLD.id = '" + held
                              + "' AND NEW.status IN ('complete', 'error')) EXECUTE FUNCTION refuse_end()"}
            : QStringList{"CREATE TRIGGER refuse_end BEFORE UPDATE OF status ON jobs WHEN OLD.id = '" + held
                          + "' AND NEW.status IN ('complete', 'error') BEGIN SELECT RAISE(ABORT, 'end refused'); END"};
        QString why = side.exec(refuse);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const auto started = api.send("POST", service.url("/api/v1/process"),
                                      QJsonDocument(QJsonObject{{"jobId", held}, {"mode", "Story Mine"}}).toJson(),
                                      bearer(heldToken) + HttpClient::Headers{{"Content-Type", "application/json"}});
        QCOMPARE(started.status, 200);
        const QString refused = "cannot record the end of job " + held + " yet";
        QTRY_VERIFY_WITH_TIMEOUT(service.errorsSoFar().count(refused) >= 2, 60000);
        QVERIFY2(service.errorsSoFar().contains("(try 2, tried again in 2 s)"), qPrintable(service.errorsSoFar()));
        const auto statusOf = [&](const QString& token, const QString& jobId) {
            return ServiceJobs::status(api, service.url(), token, jobId);
        };
        QCOMPARE(statusOf(heldToken, held).value("status").toString(), "analyzing");
        QCOMPARE(ServiceJobs::credits(api, service.url(), heldToken), 9);

        // Later jobs run meanwhile.
        QStringList later;
        for (int i = 0; i < 2; ++i) {
            later << ServiceJobs::start(api, service.url(), otherToken, m_speech);
            QVERIFY(!later.constLast().isEmpty());
        }
        for (const QString& jobId : std::as_const(later))
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(otherToken, jobId).value("status").toString(), "complete", 120000);
        QCOMPARE(ServiceJobs::credits(api, service.url(), otherToken), 8);

        // The service dies while another job runs.
        models.setDefault("POST", ServiceJobs::transcriptions, ServiceJobs::heard(m_text, 5, 600000));
        const qsizetype asked = models.requestsTo("POST", ServiceJobs::transcriptions).size();
        const QString crashed = ServiceJobs::start(api, service.url(), otherToken, m_speech);
        QVERIFY(!crashed.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(models.requestsTo("POST", ServiceJobs::transcriptions).size(), asked + 1, 60000);
        service.kill();

        START_SERVICE(service, options);
        const QString stopped = QStringLiteral("The service stopped while this job ran");
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(otherToken, crashed).value("status").toString(), "error", 30000);
        QCOMPARE(statusOf(otherToken, crashed).value("error").toString(), stopped);
        QCOMPARE(ServiceJobs::credits(api, service.url(), otherToken), 8);
        QTRY_VERIFY_WITH_TIMEOUT(service.errorsSoFar().count(refused) >= 2, 30000);
        QCOMPARE(statusOf(heldToken, held).value("status").toString(), "analyzing");
        QCOMPARE(ServiceJobs::credits(api, service.url(), heldToken), 9);

        why = side.exec({"DROP TRIGGER refuse_end" + QString(ServiceProcess::usesPostgres() ? " ON jobs" : "")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(heldToken, held).value("status").toString(), "error", 30000);
        QCOMPARE(statusOf(heldToken, held).value("error").toString(), stopped);
        QCOMPARE(ServiceJobs::credits(api, service.url(), heldToken), 10);
        QCOMPARE(ServiceJobs::credits(api, service.url(), otherToken), 8);
        service.stop();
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
};

ORELO_TEST_MAIN(TestServiceRecoveryWrites)
#include "tst_servicerecovery_writes.moc"
