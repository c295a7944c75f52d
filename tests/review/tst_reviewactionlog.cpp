// The review-action log: entries appended after what the file holds, with sorted keys; a file
// that is not a log is kept aside, never lost.
#include "TestFiles.h"
#include "TestMain.h"

#include "review/ReviewActionLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Appends review actions to log files in temporary folders and reads the result back, both as raw
// bytes and parsed as JSON. Two sample actions feed the tests, one with a chapter label and one
// without, so both shapes of an entry are covered. Expected entries come from the actions' own
// toJson(), whose keys have a separate test. Each test that calls append() makes its own temporary
// folder, so the tests share no files and need no order.
const ReviewAction deleteAction{QStringLiteral("delete"), 1700000000.25, 3, QStringLiteral("Intro"),
                                QStringLiteral("index 0, 12.5-20.0s")};
const ReviewAction reorderAction{QStringLiteral("reorder"), 1700000001.5, 7, std::nullopt,
                                 QStringLiteral("moved from 0 to 2")};

} // namespace

class TestReviewActionLog : public QObject {
    Q_OBJECT
private slots:
    void entryKeys()
    {
        const QJsonObject withLabel = deleteAction.toJson();
        QCOMPARE(withLabel.keys(),
                 QStringList({"action", "detail", "segmentId", "segmentLabel", "timestamp"}));
        QCOMPARE(withLabel.value("segmentId").toInteger(), 3);
        // No chapter: no key at all, never null.
        QVERIFY(!reorderAction.toJson().contains(QLatin1String("segmentLabel")));
        // An empty label is not an absent one: the key stays, with an empty text. The default
        // "absent" would come back if the key were missing, so the two cases cannot be confused.
        ReviewAction emptyChapter = reorderAction;
        emptyChapter.segmentLabel = QString();
        QCOMPARE(emptyChapter.toJson().value("segmentLabel").toString(QStringLiteral("absent")), QString());
    }

    void firstSaveCreatesFolderAndFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deep/OreloManager/review_actions.json"));
        // Neither deep nor OreloManager exists yet, so append() has to make both levels before it
        // can write.
        QVERIFY(ReviewActionLog::append(path, {deleteAction, reorderAction}));
        const QByteArray text = TestFiles::read(path);
        const QJsonArray array = QJsonDocument::fromJson(text).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array.at(0).toObject(), deleteAction.toJson());
        QCOMPARE(array.at(1).toObject().value("detail").toString(), QStringLiteral("moved from 0 to 2"));
        QVERIFY(text.contains("\n    {")); // pretty-printed, one member a line
        // Key order is checked in the raw bytes because a parsed QJsonObject lists its keys sorted
        // whatever the file held.
        QVERIFY(text.indexOf("\"action\"") < text.indexOf("\"detail\""));
        QVERIFY(text.indexOf("\"segmentLabel\"") < text.indexOf("\"timestamp\""));
    }

    void emptyListTouchesNothing()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("OreloManager"));
        // Having nothing to add counts as success, and not even the missing folder is made.
        QVERIFY(ReviewActionLog::append(folder + QStringLiteral("/review_actions.json"), {}));
        QVERIFY(!QDir(folder).exists());
    }

    void earlierEntriesKeepTheirKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("review_actions.json"));
        // The old entry has unsorted keys, and two of them, zeta and extra, are not ones a
        // ReviewAction writes. They must survive with their nested values; only their order in the
        // file changes.
        TestFiles::write(path, R"([{"zeta": 1, "action": "delete", "timestamp": 5, "extra": {"b": 1, "a": [2]}}])");
        QVERIFY(ReviewActionLog::append(path, {reorderAction}));
        const QByteArray text = TestFiles::read(path);
        const QJsonArray array = QJsonDocument::fromJson(text).array();
        QCOMPARE(array.size(), 2);
        const QJsonObject kept = array.at(0).toObject();
        QCOMPARE(kept.keys(), QStringList({"action", "extra", "timestamp", "zeta"}));
        QCOMPARE(kept.value("extra").toObject().value("a").toArray().at(0).toInt(), 2);
        QVERIFY(text.indexOf("\"extra\"") < text.indexOf("\"zeta\""));
        QCOMPARE(array.at(1).toObject(), reorderAction.toJson());
        // A readable log is extended in place: no copy set aside and no leftover working file may
        // stay beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"review_actions.json"}));
    }

    void unreadableLogKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("an object") << QByteArray("{}");
        QTest::addRow("not JSON") << QByteArray("[{\"action\": ");
        // One member that is not an object makes the whole array unreadable. Its valid delete
        // entry is not carried over, so the new log holds 1 entry, not 2.
        QTest::addRow("an array with a number") << QByteArray(R"([{"action": "delete"}, 4])");
    }
    void unreadableLogKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("review_actions.json"));
        TestFiles::write(path, content);
        QVERIFY(ReviewActionLog::append(path, {deleteAction}));
        QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("review_actions.unreadable.json"))), content);
        const QJsonArray array = QJsonDocument::fromJson(TestFiles::read(path)).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array.at(0).toObject(), deleteAction.toJson());

        // A second bad file does not replace the first one kept aside.
        TestFiles::write(path, "second");
        // The plain name for a file kept aside is already taken here, so the bytes "second" go to
        // the name ending in -2.
        QVERIFY(ReviewActionLog::append(path, {reorderAction}));
        QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("review_actions.unreadable.json"))), content);
        QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("review_actions.unreadable-2.json"))),
                 QByteArray("second"));
    }
};

ORELO_TEST_MAIN(TestReviewActionLog)
#include "tst_reviewactionlog.moc"
