// Record lists as views see them: a role per field, whole records, moves and removals.
#include "models/RecordListModel.h"
#include "models/StorySegmentModel.h"
#include "models/StylePresetModel.h"

#include "TestMain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// The values follow from the index so that each can be worked out in a check: segment(4) runs from
// 40 to 45 and reads "t4". It has no chapter.
StorySegment segment(qint64 index)
{
    return StorySegment{
        index,     index * 10.0, index * 10.0 + 5, QStringLiteral("a.wav"), QStringLiteral("t%1").arg(index),
        QString(), std::nullopt};
}

// Reduces the model's records to their index numbers, so that an order can be compared as a plain
// list.
QList<qint64> indices(const StorySegmentModel& model)
{
    QList<qint64> out;
    for (const StorySegment& s : model.records<StorySegment>())
        out.append(s.index);
    return out;
}

// Finds a role by its name, the reverse of how roleNames() is keyed. It gives -1 when no role has
// that name.
int role(const QAbstractItemModel& model, const QByteArray& name)
{
    return model.roleNames().key(name, -1);
}

} // namespace

class TestRecordListModel : public QObject {
    Q_OBJECT

private slots:
    void fieldsAreNamedRoles()
    {
        StorySegmentModel model;
        // Follows the model's signals and checks them against its contents, reporting any mismatch
        // as a test failure. It is attached before the records are set so that this change is
        // watched too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        StorySegment withChapter = segment(4);
        withChapter.chapter = QStringLiteral("Origins");
        // Index 3 sits on row 0 and index 4 on row 1, so a mix-up of row and index would show.
        model.setRecords(QList<StorySegment>{segment(3), withChapter});
        const QModelIndex second = model.index(1, 0);
        QCOMPARE(second.data(role(model, "startTime")).toDouble(), 40.0);
        QCOMPARE(second.data(role(model, "transcript")).toString(), QStringLiteral("t4"));
        QCOMPARE(second.data(role(model, "chapter")).toString(), QStringLiteral("Origins"));
        // An absent chapter must come out as an invalid variant, which differs from an empty text.
        QVERIFY(!model.index(0, 0).data(role(model, "chapter")).isValid());
        const auto record = second.data(RecordListModel::RecordRole).value<StorySegment>();
        QCOMPARE(record.index, 4);
        QCOMPARE(record.chapter, withChapter.chapter);
        // A delegate's `index` is its row, so the field of that name is only read through `record`.
        QCOMPARE(role(model, "index"), -1);
    }

    void textListHasNameRole()
    {
        // The base model also takes a plain list of texts, which then has one role called "name".
        RecordListModel model(nullptr);
        model.setRecords(QStringList{QStringLiteral("Interview"), QStringLiteral("B-Roll")});
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.index(1, 0).data(role(model, "name")).toString(), QStringLiteral("B-Roll"));
    }

    void move_data()
    {
        QTest::addColumn<int>("from");
        // The row where the record ends up, not the row it is put before as in Qt's beginMoveRows.
        // Moving 0 to 2 in 0, 1, 2, 3 gives 1, 2, 0, 3.
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QList<qint64>>("order");
        QTest::addRow("down") << 0 << 2 << true << QList<qint64>{1, 2, 0, 3};
        QTest::addRow("up") << 3 << 1 << true << QList<qint64>{0, 3, 1, 2};
        QTest::addRow("to the end") << 0 << 3 << true << QList<qint64>{1, 2, 3, 0};
        QTest::addRow("one down") << 1 << 2 << true << QList<qint64>{0, 2, 1, 3};
        // Counts as success although nothing changes. beginMoveRows refuses a move onto the same
        // row, so the model can't rely on its answer here.
        QTest::addRow("in place") << 2 << 2 << true << QList<qint64>{0, 1, 2, 3};
        // Four records have rows 0 to 3, so 4 is refused and the order must stay as it was.
        QTest::addRow("past the end") << 0 << 4 << false << QList<qint64>{0, 1, 2, 3};
        QTest::addRow("negative") << -1 << 0 << false << QList<qint64>{0, 1, 2, 3};
    }
    void move()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, moved);
        QFETCH(QList<qint64>, order);
        StorySegmentModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecords(QList<StorySegment>{segment(0), segment(1), segment(2), segment(3)});
        QCOMPARE(model.move(from, to), moved);
        QCOMPARE(indices(model), order);
    }

    void removeAndCount()
    {
        StorySegmentModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&model, &RecordListModel::countChanged);
        // Three records arrive in one assignment and must raise countChanged once, not once per
        // record.
        model.assign(QVariantList{QVariant::fromValue(segment(0)), QVariant::fromValue(segment(1)),
                                  QVariant::fromValue(segment(2))});
        QCOMPARE(count.count(), 1);
        QVERIFY(model.remove(1));
        // Row 2 existed before the removal above, but only rows 0 and 1 are left now.
        QVERIFY(!model.remove(2));
        QVERIFY(!model.remove(-1));
        QCOMPARE(indices(model), (QList<qint64>{0, 2}));
        // One signal from the assignment and one from the successful removal; the two refused ones
        // must stay silent.
        QCOMPARE(count.count(), 2);
        QCOMPARE(model.get(1).value<StorySegment>().index, 2);
        QVERIFY(!model.get(2).isValid());
    }

    void presetsInTableOrder()
    {
        // The model fills itself on construction and keeps the order of STYLE_PRESETS, so a row
        // number works in both.
        StylePresetModel presets;
        QCOMPARE(presets.count(), STYLE_PRESETS.size());
        for (int i = 0; i < presets.count(); ++i)
            QCOMPARE(presets.index(i, 0).data(role(presets, "id")).toString(), STYLE_PRESETS.at(i).id);
    }
};

ORELO_TEST_MAIN(TestRecordListModel)
#include "tst_recordlistmodel.moc"
