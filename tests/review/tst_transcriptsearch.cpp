// Which transcript lines a search keeps, where their matches lie, and the styled text made of them.
#include "TestMain.h"

#include "review/TranscriptSearch.h"

#include <QTest>

using Run = TranscriptSearch::Run;
Q_DECLARE_METATYPE(QList<TranscriptSearch::Run>)

namespace {

Run plain(const QString& text)
{
    return Run{text, false};
}
Run hit(const QString& text)
{
    return Run{text, true};
}

} // namespace

class TestTranscriptSearch : public QObject {
    Q_OBJECT
private slots:
    void runs_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<Run>>("runs");
        QTest::addRow("empty search") << "The end"
                                      << "" << QList<Run>{plain("The end")};
        QTest::addRow("no match") << "abc"
                                  << "x" << QList<Run>{plain("abc")};
        QTest::addRow("two non-overlapping in aaaa") << "aaaa"
                                                     << "aa" << QList<Run>{hit("aa"), hit("aa")};
        QTest::addRow("aaa leaves a plain a") << "aaa"
                                              << "aa" << QList<Run>{hit("aa"), plain("a")};
        QTest::addRow("case kept from the line")
            << "The THE the"
            << "the" << QList<Run>{hit("The"), plain(" "), hit("THE"), plain(" "), hit("the")};
        QTest::addRow("inside a word") << "Other"
                                       << "the" << QList<Run>{plain("O"), hit("the"), plain("r")};
        // U+0130 lower-cases to two code units; the run after it stays on the letters that matched.
        QTest::addRow("dotted capital I before a match")
            << QString::fromUtf8("\u0130stanbul cat") << "cat"
            << QList<Run>{plain(QString::fromUtf8("\u0130stanbul ")), hit("cat")};
        QTest::addRow("two dotted capitals before a match")
            << QString::fromUtf8("\u0130\u0130 ab ab") << "ab"
            << QList<Run>{plain(QString::fromUtf8("\u0130\u0130 ")), hit("ab"), plain(" "), hit("ab")};
        QTest::addRow("search inside a dotted capital takes the whole letter")
            << QString::fromUtf8("x\u0130y") << "i"
            << QList<Run>{plain("x"), hit(QString::fromUtf8("\u0130")), plain("y")};
        QTest::addRow("emoji before a match")
            << QString::fromUtf8("😀 Hi") << "hi" << QList<Run>{plain(QString::fromUtf8("😀 ")), hit("Hi")};
        QTest::addRow("one space") << "a b"
                                   << " " << QList<Run>{plain("a"), hit(" "), plain("b")};
    }
    void runs()
    {
        // The fixture needs a letter whose lower-case form is longer than itself.
        QCOMPARE(QString(QChar(0x130)).toLower().size(), 2);
        QFETCH(QString, line);
        QFETCH(QString, search);
        QFETCH(QList<Run>, runs);
        QCOMPARE(TranscriptSearch::runs(line, search), runs);
    }

    void filterCountsLines()
    {
        QList<TranscriptSegment> lines;
        for (const char* text : {"The cat and the dog", "THE END", "nothing here", "other things"}) {
            TranscriptSegment line;
            line.text = QString::fromUtf8(text);
            lines.append(line);
        }
        QCOMPARE(TranscriptSearch::filter(lines, QString()).size(), 4);
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral("the")).size(),
                 3); // one line, two places: one entry
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral("zebra")).size(), 0);
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral(" ")).size(), 4);
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral("end")).first().text,
                 QStringLiteral("THE END"));
    }

    void styledTextEscapesEveryRun()
    {
        const QString styled =
            TranscriptSearch::highlightedText(QStringLiteral("<b>x</b> & <img src=y> x"), QStringLiteral("x"),
                                              QColor("#F5E6C8"), QColor("#e8440a"));
        QVERIFY(!styled.contains(QLatin1String("<img")));
        QVERIFY(!styled.contains(QLatin1String("<b>x</b> ")));
        QVERIFY(styled.contains(QLatin1String("&lt;b&gt;")));
        QVERIFY(styled.contains(QLatin1String("&amp;")));
        QCOMPARE(styled.count(QLatin1String("<b><font color=\"#ffe8440a\">x</font></b>")), 2);
        // A line with a format placeholder stays as typed.
        QVERIFY(TranscriptSearch::highlightedText(QStringLiteral("%1 %2"), QStringLiteral("%2"), Qt::white,
                                                  Qt::red)
                    .contains(QLatin1String(">%1 </font>")));
    }
};

ORELO_TEST_MAIN(TestTranscriptSearch)
#include "tst_transcriptsearch.moc"
