// The service's options as its reader takes them: an option wins over its environment variable,
// a value not set keeps its default, and a value out of its range is refused with the reason.
// Through the HTTP limits, whose options are read the way every other option is.

#include "HttpLimits.h"
#include "OptionReader.h"
#include "TestMain.h"

#include <QCommandLineParser>
#include <QScopeGuard>
#include <QTest>

// Each row puts its variables into the environment, parses its arguments and reads the limits from
// both. The row expects either an error text or the six limits, not both.
class TestServiceOptions : public QObject {
    Q_OBJECT

private slots:
    void limitsAreRead_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<QString>("error");           // empty: read
        QTest::addColumn<QList<int>>("limits");       // header, body, idle ms; min rate; connections; per address

        // What HttpLimits holds when neither an option nor a variable is given. The rows below
        // repeat these numbers except for the limit they set, so a value that lands in the wrong
        // field shows.
        const QList<int> defaults{10'000, 30'000, 15'000, 500, 4'000, 64};
        QTest::newRow("nothing set keeps the defaults") << QStringList() << QStringList() << QString() << defaults;
        // Options are given in seconds and kept in whole milliseconds: 0.25 becomes 250 and 2
        // becomes 2000.
        QTest::newRow("seconds with a fraction") << QStringList{"--header-timeout", "0.25", "--body-timeout", "2"}
                                                 << QStringList() << QString()
                                                 << QList<int>{250, 2'000, 15'000, 500, 4'000, 64};
        QTest::newRow("from the environment") << QStringList() << QStringList{"ORELO_SERVICE_IDLE_TIMEOUT=3"} << QString()
                                              << QList<int>{10'000, 30'000, 3'000, 500, 4'000, 64};
        QTest::newRow("an option wins over its variable")
            << QStringList{"--max-connections", "10"} << QStringList{"ORELO_SERVICE_MAX_CONNECTIONS=20"} << QString()
            << QList<int>{10'000, 30'000, 15'000, 500, 10, 64};
        // The upper end of the range is allowed: 86400 seconds are 86,400,000 milliseconds, which
        // still fits an int.
        QTest::newRow("the longest time-out") << QStringList{"--idle-timeout", "86400"} << QStringList() << QString()
                                              << QList<int>{10'000, 30'000, 86'400'000, 500, 4'000, 64};

        // The texts are compared in full. All three time-outs share one text and both connection
        // limits another, whether the value came from an option or from a variable.
        const QString seconds = QStringLiteral("the time-outs want seconds, from 0.05 to 86400");
        const QString rate = QStringLiteral("the body's least rate wants a whole number of bytes per second, at least 1");
        const QString connections = QStringLiteral("the connection limits want a whole number, at least 1");
        QTest::newRow("a time-out too short") << QStringList{"--header-timeout", "0.01"} << QStringList() << seconds
                                              << QList<int>();
        QTest::newRow("a time-out too long") << QStringList{"--body-timeout", "86401"} << QStringList() << seconds
                                             << QList<int>();
        QTest::newRow("a time-out that is no number")
            << QStringList() << QStringList{"ORELO_SERVICE_IDLE_TIMEOUT=soon"} << seconds << QList<int>();
        QTest::newRow("a rate with a fraction") << QStringList{"--body-min-rate", "1.5"} << QStringList() << rate
                                                << QList<int>();
        QTest::newRow("no connections") << QStringList{"--max-connections-per-address", "0"} << QStringList()
                                        << connections << QList<int>();
        // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, so the range
        // has to be checked before the value is narrowed.
        QTest::newRow("more connections than a number holds")
            << QStringList{"--max-connections", "4294967296"} << QStringList() << connections << QList<int>();
        // Once the option is there, the variable's value does not matter, so "none" raises no
        // error.
        QTest::newRow("a wrong variable under a right option")
            << QStringList{"--max-connections", "8"} << QStringList{"ORELO_SERVICE_MAX_CONNECTIONS=none"} << QString()
            << QList<int>{10'000, 30'000, 15'000, 500, 8, 64};
    }

    void limitsAreRead()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, error);
        QFETCH(QList<int>, limits);
        QList<QByteArray> set;
        // A failed check returns from the function early, so the variables are removed by a guard;
        // left behind, they would change the rows that follow. It holds a reference to set, which
        // is declared first and therefore outlives it.
        const auto unset = qScopeGuard([&set] {
            for (const QByteArray& name : std::as_const(set))
                qunsetenv(name.constData());
        });
        for (const QString& pair : std::as_const(environment)) {
            // The name is what stands before the first "=" and the value is all the rest, so a
            // value may hold further "=" signs.
            set.append(pair.section(QLatin1Char('='), 0, 0).toLatin1());
            qputenv(set.last().constData(), pair.section(QLatin1Char('='), 1).toUtf8());
        }
        QCommandLineParser parser;
        parser.addOptions(HttpLimits::options());
        // The parser skips the first entry as the program's name. parse() reports a bad command
        // line through its result, where process() would end the test program.
        QVERIFY2(parser.parse(QStringList{"orelo-service"} + arguments), qPrintable(parser.errorText()));

        HttpLimits read;
        // An empty text means the limits were read. After an error they are not looked at, which
        // is why those rows leave the list empty.
        QCOMPARE(read.readFrom(OptionReader(parser)), error);
        if (!error.isEmpty())
            return;
        // The order must match the "limits" column. The extra parentheses keep the commas inside
        // the braces from being taken as separate macro arguments.
        QCOMPARE((QList<int>{read.headerTimeoutMs, read.bodyTimeoutMs, read.idleTimeoutMs, read.bodyMinRate,
                             read.maxConnections, read.maxConnectionsPerAddress}),
                 limits);
    }
};

ORELO_TEST_MAIN(TestServiceOptions)
#include "tst_serviceoptions.moc"
