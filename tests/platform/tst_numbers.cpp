/*
 * Checks number formatting, guarded conversion to integers and cutting text by visible characters,
 * all against tables of rows. A slot ending in _data fills the table, and Qt Test runs the slot of
 * the same name once per row. Columns are fetched by name and type, so an addColumn and its QFETCH
 * must change together. The locale belongs to the whole process; the fixed-decimals test switches
 * it to German and back around its one check.
 */
#include "TestMain.h"

#include "platform/Numbers.h"

#include <QLocale>

#include <cmath>
#include <limits>

class TestNumbers : public QObject {
    Q_OBJECT
private slots:
    void fixedIgnoresLocale_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::addRow("one decimal") << 12.34 << 1 << "12.3";
        // 0.25 is exact in binary, so it is a true tie and goes to the even digit, 0.2; 2.5 below
        // becomes 2 the same way.
        QTest::addRow("rounds half even in binary") << 0.25 << 1 << "0.2";
        QTest::addRow("two decimals") << 1234567.891 << 2 << "1234567.89";
        QTest::addRow("zero decimals") << 2.5 << 0 << "2";
        // Not a tie: the double nearest to -3.05 lies slightly closer to zero, so one decimal
        // gives -3.0.
        QTest::addRow("negative") << -3.05 << 1 << "-3.0";
        QTest::addRow("nan") << std::nan("") << 1 << "nan";
        QTest::addRow("inf") << std::numeric_limits<double>::infinity() << 1 << "inf";
    }
    void fixedIgnoresLocale()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        // Qt and the C library keep separate locales, so both are set. A formatter that followed
        // either could write 12,3 for 12.3.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QCOMPARE(Numbers::fixed(value, decimals), expected);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }

    void shortest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::addRow("0.1") << 0.1 << "0.1";
        // Both spellings are the same double, and the shorter one that still reads back to it is
        // wanted.
        QTest::addRow("2.2000000000000001") << 2.2000000000000001 << "2.2";
        QTest::addRow("1e-05") << 1e-05 << "1e-05";
        QTest::addRow("12") << 12.0 << "12.0";
        QTest::addRow("negative whole") << -3.0 << "-3.0";
        QTest::addRow("1/3") << 1.0 / 3.0 << "0.3333333333333333";
        QTest::addRow("zero") << 0.0 << "0.0";
        QTest::addRow("0.0001 stays plain") << 0.0001 << "0.0001";
        // Plain notation starts at 0.0001 and ends before 1e16, as in Python's repr; outside that
        // range the exponent has a sign and at least two digits. Whole numbers in plain notation
        // keep a trailing .0.
        QTest::addRow("below 0.0001") << -0.000099 << "-9.9e-05";
        QTest::addRow("100000 stays plain") << 100000.0 << "100000.0";
        QTest::addRow("1e15 stays plain") << 1e15 << "1000000000000000.0";
        QTest::addRow("2^53") << 9007199254740992.0 << "9007199254740992.0";
        QTest::addRow("beyond 2^53") << 1e16 << "1e+16";
    }
    void shortest()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(Numbers::shortest(value), expected);
        // The text must also read back as the value. QCOMPARE allows doubles a tiny relative
        // difference, so the exact digits are held by the comparison above.
        QCOMPARE(Numbers::shortest(value).toDouble(), value);
    }

    void guardedIntegers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("asInt64");
        QTest::addColumn<int>("asInt");
        QTest::addRow("plain") << 12.9 << qint64(12) << 12;
        QTest::addRow("negative truncates toward zero") << -12.9 << qint64(-12) << -12;
        QTest::addRow("nan") << std::nan("") << qint64(0) << 0;
        // Casting a double that does not fit the integer type is undefined in C++, so the result
        // is clamped to the limits of each type instead.
        QTest::addRow("1e300")
            << 1e300 << std::numeric_limits<qint64>::max() << std::numeric_limits<int>::max();
        QTest::addRow("-inf") << -std::numeric_limits<double>::infinity() << std::numeric_limits<qint64>::min()
                              << std::numeric_limits<int>::min();
    }
    void guardedIntegers()
    {
        QFETCH(double, value);
        QFETCH(qint64, asInt64);
        QFETCH(int, asInt);
        QCOMPARE(qint64(Numbers::toInt64(value)), asInt64);
        QCOMPARE(Numbers::toInt(value), asInt);
    }

    void graphemePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::addRow("ascii") << "abcdef" << 3 << "abc";
        QTest::addRow("shorter than count") << "ab" << 5 << "ab";
        // The thumb and its skin tone are two code points in four UTF-16 units but count as one,
        // so a count of 2 keeps five units.
        QTest::addRow("emoji kept whole") << QString::fromUtf8("a👍🏽b") << 2 << QString::fromUtf8("a👍🏽");
        QTest::addRow("combining accent") << QString::fromUtf8("e\u0301x") << 1 << QString::fromUtf8("e\u0301");
        QTest::addRow("zero") << "abc" << 0 << "";
    }
    void graphemePrefix()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(Text::prefixGraphemes(text, count), expected);
    }
};

ORELO_TEST_MAIN(TestNumbers)
#include "tst_numbers.moc"
