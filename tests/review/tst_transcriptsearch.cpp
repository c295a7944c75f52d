// Which transcript lines a search keeps, where their matches lie, and the styled text made of them.
#include "TestMain.h"

#include "review/TranscriptFilterModel.h"
#include "review/TranscriptSearch.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <QTest>

using Run = TranscriptSearch::Run;
// QTest stores the expected runs as a table column, which needs a metatype for the whole list. The
// macro specialises a Qt template, so it stays at global scope, ahead of the first addColumn or
// QFETCH that uses the type.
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

// QTest calls the private slots by name, and a slot ending in _data supplies the rows for the slot
// it is named after, so runs_data and runs must be renamed together.
class TestTranscriptSearch : public QObject {
    Q_OBJECT
private slots:
    void runs_data()
    {
        // Each row streams its values in the order the columns are added, and QFETCH looks them up
        // by these exact names and types.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<Run>>("runs");
        // An empty search gives one plain run holding the whole line, not a series of zero-length
        // hits.
        QTest::addRow("empty search") << "The end"
                                      << "" << QList<Run>{plain("The end")};
        QTest::addRow("no match") << "abc"
                                  << "x" << QList<Run>{plain("abc")};
        // Matches lie at 0 and 2; the one at 1 overlaps the first and is not taken. Hits that
        // touch stay two separate runs.
        QTest::addRow("two non-overlapping in aaaa") << "aaaa"
                                                     << "aa" << QList<Run>{hit("aa"), hit("aa")};
        // After the hit at 0 the scan goes on from 2, where a single letter is too short to match
        // and becomes plain.
        QTest::addRow("aaa leaves a plain a") << "aaa"
                                              << "aa" << QList<Run>{hit("aa"), plain("a")};
        // The line starts and ends with a hit, and no empty plain run is expected at either end.
        QTest::addRow("case kept from the line")
            << "The THE the"
            << "the" << QList<Run>{hit("The"), plain(" "), hit("THE"), plain(" "), hit("the")};
        QTest::addRow("inside a word") << "Other"
                                       << "the" << QList<Run>{plain("O"), hit("the"), plain("r")};
        // U+0130 lower-cases to two code units; the run after it stays on the letters that matched.
        QTest::addRow("dotted capital I before a match")
            << QString::fromUtf8("\u0130stanbul cat") << "cat"
            << QList<Run>{plain(QString::fromUtf8("\u0130stanbul ")), hit("cat")};
        // The drift adds up per letter: in the line the matches start at 3 and 6, but in its
        // lower-cased form at 5 and 8. Offsets found in the lower-cased text therefore can't be
        // used on the line directly.
        QTest::addRow("two dotted capitals before a match")
            << QString::fromUtf8("\u0130\u0130 ab ab") << "ab"
            << QList<Run>{plain(QString::fromUtf8("\u0130\u0130 ")), hit("ab"), plain(" "), hit("ab")};
        // The lower-cased letter is an i followed by a combining dot, so the search matches only
        // its first half. The hit widens to the whole letter, since the line has no half to cut
        // out.
        QTest::addRow("search inside a dotted capital takes the whole letter")
            << QString::fromUtf8("x\u0130y") << "i"
            << QList<Run>{plain("x"), hit(QString::fromUtf8("\u0130")), plain("y")};
        // The emoji takes two UTF-16 code units but keeps its length when lower-cased, so the
        // match starts at 3 in both forms.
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
        // A lone space is a real search, and each of the four lines contains one.
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral(" ")).size(), 4);
        QCOMPARE(TranscriptSearch::filter(lines, QStringLiteral("end")).first().text,
                 QStringLiteral("THE END"));
    }

    // The transcript tab's model narrows and widens in place as the search changes: rows leave
    // and come back, the view is never reset, and the shown lines keep their order.
    void modelFiltersInPlace()
    {
        QList<TranscriptSegment> lines;
        const QStringList texts = {QStringLiteral("Down by the river"), QStringLiteral("Nothing here"),
                                   QStringLiteral("The other boats"), QStringLiteral("THE END")};
        for (qsizetype i = 0; i < texts.size(); ++i)
            lines.append(TranscriptSegment{static_cast<double>(i), static_cast<double>(i) + 1, texts.at(i), {}});
        TranscriptFilterModel model;
        // Attached before the first setLines, so the tester also checks the row signals of the
        // initial load and reports any inconsistency as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setLines(lines);
        QCOMPARE(model.count(), 4);

        // The spies start after the initial load, so they record only what the search changes
        // cause.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&model, &TranscriptFilterModel::countChanged);
        const auto shownTexts = [&model] {
            QStringList out;
            for (const TranscriptSegment& line : model.shownLines())
                out.append(line.text);
            return out;
        };
        // Each step starts from the rows the previous one left: drop one from the middle, keep
        // only the first, widen to all four, empty the list, then fill it again.
        const QList<std::pair<QString, QStringList>> steps = {
            {QStringLiteral("the"), {texts[0], texts[2], texts[3]}},
            {QStringLiteral("the r"), {texts[0]}},
            {QStringLiteral("th"), {texts[0], texts[1], texts[2], texts[3]}},
            {QStringLiteral("zebra"), {}},
            {QString(), texts},
        };
        for (const auto& [search, expected] : steps) {
            model.setSearch(search);
            QCOMPARE(shownTexts(), expected);
            QCOMPARE(model.count(), expected.size());
        }
        QCOMPARE(resets.count(), 0);
        // The row count goes 4, 3, 1, 4, 0, 4, which is five changes; the lower bound avoids
        // fixing an exact number of signals.
        QVERIFY(counts.count() >= 4);
        // The rows carry each line's fields for the delegates.
        const QHash<int, QByteArray> roles = model.roleNames();
        // The last step cleared the search, so row 2 is again the third line, whose start was set
        // to its index.
        QCOMPARE(model.data(model.index(2, 0), roles.key("text")).toString(), texts[2]);
        QCOMPARE(model.data(model.index(2, 0), roles.key("start")).toDouble(), 2.0);

        // New lines are filtered by the search already typed.
        model.setSearch(QStringLiteral("boats"));
        // The first two lines lack the word, so a model that forgot its search on new lines would
        // show 2 here.
        model.setLines(lines.mid(0, 2));
        QCOMPARE(model.count(), 0);
    }

    void styledTextEscapesEveryRun()
    {
        const QString styled =
            TranscriptSearch::highlightedText(QStringLiteral("<b>x</b> & <img src=y> x"), QStringLiteral("x"),
                                              QColor("#F5E6C8"), QColor("#e8440a"));
        QVERIFY(!styled.contains(QLatin1String("<img")));
        // The highlight markup itself opens with a bold tag, so the check looks for the typed
        // fragment with its trailing space instead of the tag alone.
        QVERIFY(!styled.contains(QLatin1String("<b>x</b> ")));
        QVERIFY(styled.contains(QLatin1String("&lt;b&gt;")));
        QVERIFY(styled.contains(QLatin1String("&amp;")));
        // The colour is the last argument with its alpha, ff, written in front. Both places where
        // x occurs must be wrapped, hence 2.
        QCOMPARE(styled.count(QLatin1String("<b><font color=\"#ffe8440a\">x</font></b>")), 2);
        // A line with a format placeholder stays as typed.
        QVERIFY(TranscriptSearch::highlightedText(QStringLiteral("%1 %2"), QStringLiteral("%2"), Qt::white,
                                                  Qt::red)
                    .contains(QLatin1String(">%1 </font>")));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the class definition.
ORELO_TEST_MAIN(TestTranscriptSearch)
#include "tst_transcriptsearch.moc"
