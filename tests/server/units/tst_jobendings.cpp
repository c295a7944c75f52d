// A job ended in error, by its own process (failJob) or because its process stopped
// (failAbandonedJobs): either way it ends only from a state it can still fail in, and its charge
// comes back once, whichever of the two comes first and whether the other comes after. And what
// a process gives back after a lost claim.

#include "Database.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

class TestJobEndings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void aJobEndsAndIsRefundedOnce_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("charged");
        QTest::addColumn<bool>("ownProcessEnds"); // failJob ends it
        QTest::addColumn<bool>("abandonEnds");    // failAbandonedJobs ends it
        QTest::addColumn<bool>("ownProcessFirst");
        const struct {
            const char* status;
            qint64 charged;
            bool ownProcessEnds;
            bool abandonEnds;
        } states[] = {
            {"uploaded", 0, false, false}, {"queued", 3, true, false},    {"transcribing", 3, true, true},
            {"analyzing", 3, true, true},  {"complete", 3, false, false}, {"error", 3, false, false},
        };
        for (const auto& state : states) {
            for (const bool ownFirst : {true, false}) {
                QTest::addRow("%s, %s first", state.status, ownFirst ? "its process" : "the abandoned jobs")
                    << QString::fromLatin1(state.status) << state.charged << state.ownProcessEnds
                    << state.abandonEnds << ownFirst;
            }
        }
    }
    void aJobEndsAndIsRefundedOnce()
    {
        QFETCH(QString, status);
        QFETCH(qint64, charged);
        QFETCH(bool, ownProcessEnds);
        QFETCH(bool, abandonEnds);
        QFETCH(bool, ownProcessFirst);
        Database db(QStringLiteral("sqlite:") +
                    m_dir.filePath(QStringLiteral("jobs-%1.sqlite3").arg(++m_files)));
        // The charge was taken when the job was queued.
        const qint64 left = 10 - charged;
        db.createUser({QStringLiteral("u1"), QStringLiteral("u1@example.com"), QStringLiteral("Someone"),
                       QStringLiteral("unused"), left, QStringLiteral("free")});
        Database::Job job;
        job.id = QStringLiteral("j1");
        job.userId = QStringLiteral("u1");
        job.status = status;
        job.mode = QStringLiteral("full");
        job.fileName = QStringLiteral("take.wav");
        job.filePath = QStringLiteral("/nowhere/take.wav");
        job.charged = charged;
        db.createJob(job); // a running job made so holds no lease: its process is gone

        const QString byOwn = QStringLiteral("the transcriber failed");
        const QString byAbandon = QStringLiteral("The service stopped while this job ran");
        const auto endByOwn = [&] { return db.failJob(job.id, byOwn).has_value(); };
        const auto endAsAbandoned = [&] {
            return !db.failAbandonedJobs(std::numeric_limits<std::int64_t>::max(), byAbandon).ended.isEmpty();
        };
        const bool firstEnded = ownProcessFirst ? endByOwn() : endAsAbandoned();
        QCOMPARE(firstEnded, ownProcessFirst ? ownProcessEnds : abandonEnds);
        const bool secondEnded = ownProcessFirst ? endAsAbandoned() : endByOwn();
        QCOMPARE(secondEnded, !firstEnded && (ownProcessFirst ? abandonEnds : ownProcessEnds));

        const bool ended = firstEnded || secondEnded;
        const auto after = db.job(job.id);
        QVERIFY(after);
        QCOMPARE(after->status, ended ? QStringLiteral("error") : status);
        if (ended)
            QCOMPARE(after->error, firstEnded == ownProcessFirst ? byOwn : byAbandon);
        QCOMPARE(db.userById(job.userId)->credits, ended ? 10 : left);
    }

    void aClaimGivenBackKeepsTheJobsWhoseEndIsHeld_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::newRow("none kept") << QStringList();
        QTest::newRow("one kept") << QStringList{QStringLiteral("j2")};
        QTest::newRow("two kept") << QStringList{QStringLiteral("j1"), QStringLiteral("j3")};
    }
    // A process gives back what a lost claim took: the jobs it holds whose end is still to go in
    // stay running, the others are queued again.
    void aClaimGivenBackKeepsTheJobsWhoseEndIsHeld()
    {
        QFETCH(QStringList, keep);
        Database db(QStringLiteral("sqlite:") +
                    m_dir.filePath(QStringLiteral("jobs-%1.sqlite3").arg(++m_files)));
        db.createUser({QStringLiteral("u1"), QStringLiteral("u1@example.com"), QStringLiteral("Someone"),
                       QStringLiteral("unused"), 7, QStringLiteral("free")});
        const QStringList ids{QStringLiteral("j1"), QStringLiteral("j2"), QStringLiteral("j3")};
        for (const QString& id : ids) {
            Database::Job job;
            job.id = id;
            job.userId = QStringLiteral("u1");
            job.status = QStringLiteral("queued");
            job.mode = QStringLiteral("full");
            job.charged = 1;
            db.createJob(job);
        }
        const QString worker = QStringLiteral("w1");
        for (qsizetype i = 0; i < ids.size(); ++i)
            QVERIFY(db.claimJob(worker, std::numeric_limits<std::int64_t>::max()));
        db.releaseClaims(worker, keep);
        for (const QString& id : ids)
            QCOMPARE(db.job(id)->status,
                     keep.contains(id) ? QStringLiteral("transcribing") : QStringLiteral("queued"));
    }
};

ORELO_TEST_MAIN(TestJobEndings)
#include "tst_jobendings.moc"
