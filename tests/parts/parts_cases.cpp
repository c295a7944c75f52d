#include "TestMain.h"

#include <QObject>
#include <QTest>

// Cases for tst_testparts to share out: plain functions and the rows of a data function.
class PartsCases : public QObject {
    Q_OBJECT
private slots:
    void plain() { }
    void rows_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("first") << 1;
        QTest::newRow("second") << 2;
        QTest::newRow("third") << 3;
    }
    void rows() { QFETCH(int, n); QVERIFY(n > 0); }
    void last() { }
};

ORELO_TEST_MAIN(PartsCases)
#include "parts_cases.moc"
