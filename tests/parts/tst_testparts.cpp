/*
 * Starts two small test programs as child processes, gives each a share of the work through
 * ORELO_TEST_PART as "k/n", and judges by the PASS lines they print which cases ran. The Quick
 * Test program first needs its QML file, which quickInput writes into a folder that must outlive
 * the run, while passed turns the output back into case names. One test adds up the parts and
 * compares them with the full list, one asks for a part beyond the last case, and one names a case
 * on the command line while a part is set.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A QML test file written the ways people write functions: a space before the brackets, several
// spaces after `function`, two on one line, and a data function whose rows are one case.
const char quickCases[] = R"(import QtQuick
import QtTest

TestCase {
    name: "Spelling"
    function test_plain() { }
    function test_spaced () { }
    function   test_wide() { }
    function test_rows_data() { return [{tag: "one"}, {tag: "two"}] }
    function test_rows(row) { verify(row.tag.length > 0) }
    function test_first_on_line() { } function test_second_on_line() { }
}
)";

// The cases a run passed, as "function" or "function(tag)", without the set-up and clean-up.
QStringList passed(const QByteArray& output)
{
    QStringList cases;
    for (const QString& text : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        // "PASS   : Class::function(tag)", a Quick Test's "PASS   : program::TestCase::function()".
        if (!text.startsWith(QLatin1String("PASS   : ")))
            continue;
        // Taking what follows the last "::" serves both forms, whether one or two names stand
        // before the function. "PASS   : PartsCases::plain()" becomes "plain", while "PASS   :
        // PartsCases::rows(first)" keeps its tag, because only empty brackets are cut off.
        QString name = text.trimmed().section(QStringLiteral("::"), -1);
        if (name.endsWith(QLatin1String("()")))
            name.chop(2);
        // Qt Test reports these two as passed in each run, so left in they would repeat once per
        // part and make a part without cases look as if it had run something.
        if (name != QLatin1String("initTestCase") && name != QLatin1String("cleanupTestCase"))
            cases.append(name);
    }
    // Repeated names are kept, which lets the caller notice a case that ran twice.
    return cases;
}

// The arguments that run the QML cases above, written into `dir`; empty when they cannot be.
QStringList quickInput(const QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("tst_spelling.qml"));
    if (!TestFiles::tryWrite(file, quickCases))
        return {};
    return {QStringLiteral("-input"), file};
}

} // namespace

class TestPartsTest : public QObject {
    Q_OBJECT
private slots:
    void everyCaseRunsInExactlyOnePart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("cases");

        const QStringList cases{QStringLiteral("plain"), QStringLiteral("rows(first)"), QStringLiteral("rows(second)"),
                                QStringLiteral("rows(third)"), QStringLiteral("last")};
        const QStringList quick{QStringLiteral("test_plain"),         QStringLiteral("test_spaced"),
                                QStringLiteral("test_wide"),          QStringLiteral("test_rows(one)"),
                                QStringLiteral("test_rows(two)"),     QStringLiteral("test_first_on_line"),
                                QStringLiteral("test_second_on_line")};
        // Here each data row counts as a case, so there are five, and five parts is the most that
        // leaves none empty.
        for (int parts : {1, 2, 3, 5})
            QTest::addRow("Qt Test in %d parts", parts) << QStringLiteral(ORELO_PARTS_CASES) << false << parts << cases;
        // The two rows of test_rows stay together as one case, so the seven names make six cases
        // and six is the highest count that gives each part something to run.
        for (int parts : {1, 2, 4, 6})
            QTest::addRow("Qt Quick Test in %d parts", parts) << QStringLiteral(ORELO_PARTS_QUICK) << true << parts << quick;
    }

    void everyCaseRunsInExactlyOnePart()
    {
        QFETCH(QString, program);
        QFETCH(bool, quick);
        QFETCH(int, parts);
        QFETCH(QStringList, cases);

        QTemporaryDir dir;
        const QStringList arguments = quick ? quickInput(dir) : QStringList();
        QVERIFY(!quick || !arguments.isEmpty());
        QStringList ran;
        for (int k = 1; k <= parts; ++k) {
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // With one part nothing is added to the environment, so that row covers the program
            // run whole.
            if (parts > 1)
                environment.insert(QStringLiteral("ORELO_TEST_PART"), QStringLiteral("%1/%2").arg(k).arg(parts));
            run.setProcessEnvironment(environment);
            run.start(program, arguments);
            // False when the program could not be started as well as when it takes longer than two
            // minutes.
            QVERIFY(run.waitForFinished(120000));
            const QByteArray output = run.readAllStandardOutput();
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     qPrintable(QString::fromUtf8(output + run.readAllStandardError())));
            const QStringList mine = passed(output);
            // The comparison after the loop would not notice an idle part as long as the others
            // covered every case, so it is checked here.
            QVERIFY2(!mine.isEmpty(), qPrintable(QStringLiteral("part %1 ran nothing").arg(k)));
            ran += mine;
        }
        // The parts finish the cases in their own order, so both lists are sorted before
        // comparing. Sorting keeps duplicates: a case run by two parts makes the list too long,
        // and one run by none makes it too short.
        std::sort(ran.begin(), ran.end());
        std::sort(cases.begin(), cases.end());
        QCOMPARE(ran, cases);
    }

    // More parts than cases: the part left without a case says so rather than running every case.
    void aPartWithoutACaseFails_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<QString>("part");
        // Five cases fill at most five parts, so part 6 of 6 has none; the QML file's six cases
        // likewise leave part 8 of 8 empty.
        QTest::newRow("Qt Test") << QStringLiteral(ORELO_PARTS_CASES) << false << QStringLiteral("6/6");
        QTest::newRow("Qt Quick Test") << QStringLiteral(ORELO_PARTS_QUICK) << true << QStringLiteral("8/8");
    }
    void aPartWithoutACaseFails()
    {
        QFETCH(QString, program);
        QFETCH(bool, quick);
        QFETCH(QString, part);
        QTemporaryDir dir;
        const QStringList arguments = quick ? quickInput(dir) : QStringList();
        QVERIFY(!quick || !arguments.isEmpty());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORELO_TEST_PART"), part);
        run.setProcessEnvironment(environment);
        run.start(program, arguments);
        QVERIFY(run.waitForFinished(120000));
        const QByteArray output = run.readAllStandardOutput();
        // A crash counts as a failure too, whatever exit code comes with it.
        QVERIFY(run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0);
        QVERIFY(passed(output).isEmpty());
        QVERIFY(run.readAllStandardError().contains("run the program in fewer parts"));
    }

    // The option's value "0" stands among the arguments before the case name, so it must not be
    // taken for a case. The exact comparison fails if anything besides "plain" passes.
    void namedCasesWinOverThePart()
    {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORELO_TEST_PART"), QStringLiteral("2/2"));
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral(ORELO_PARTS_CASES), {QStringLiteral("-maxwarnings"), QStringLiteral("0"), QStringLiteral("plain")});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(passed(run.readAllStandardOutput()), QStringList{QStringLiteral("plain")});
    }
};

ORELO_TEST_MAIN(TestPartsTest)
#include "tst_testparts.moc"
