// Word timings read from a mine's file for the segments they were made for, and the caption strip's window.
#include "TestMain.h"

#include "review/WordTimings.h"

#include <QTest>

namespace {

QList<WordTimestampData> words(qsizetype count, double firstStart = 0)
{
    QList<WordTimestampData> list;
    for (qsizetype i = 0; i < count; ++i) {
        WordTimestampData word;
        word.word = QStringLiteral("w%1").arg(i);
        word.start = firstStart + static_cast<double>(i);
        word.end = word.start + 0.8;
        list.append(word);
    }
    return list;
}

QStringList texts(const QList<WordTimestampData>& list)
{
    QStringList out;
    for (const auto& word : list)
        out.append(word.word);
    return out;
}

} // namespace

class TestWordTimings : public QObject {
    Q_OBJECT
private slots:
    // Entries are read for the segments of the story shown, each entry naming its segment by
    // index, start and end: another story's words of the same index are not this one's.
    void loader()
    {
        WordTimingCache cache;
        cache.insert(9, words(2)); // a key the file does not mention keeps its list
        QList<StorySegment> story;
        for (int index : {0, 1, 2, 3, 4, 5, 6})
            story.append(StorySegment{index, 10.0 * index, 10.0 * index + 5, QStringLiteral("a.wav"), QString(), QString(), std::nullopt});
        const QByteArray file = R"([
            {"segmentIndex": 0, "startTime": 0, "endTime": 5, "words": [{"word": "old", "start": 0, "end": 1}]},
            {"segmentIndex": 1, "startTime": 10, "endTime": 15,
             "words": [{"word": "a", "start": 0.1, "end": 0.4},
                       {"word": "no end", "start": 0.5},
                       {"word": 7, "start": 0.5, "end": 0.6},
                       {"word": "c", "start": 0.7, "end": 0.9}]},
            {"segmentIndex": 2.5, "startTime": 20, "endTime": 25, "words": [{"word": "skipped", "start": 0, "end": 1}]},
            {"segmentIndex": 3, "startTime": 30, "endTime": 35, "words": {"word": "not a list"}},
            {"segmentIndex": 4, "startTime": 40, "endTime": 45, "words": [1, 2]},
            {"segmentIndex": 5, "startTime": 50, "endTime": 55, "words": [{"start": 0, "end": 1}]},
            {"segmentIndex": 0, "startTime": 0, "endTime": 5,
             "words": [{"word": "later", "start": 0, "end": 1}, {"word": "wins", "start": 1, "end": 2}]},
            {"segmentIndex": 6, "startTime": 61, "endTime": 65, "words": [{"word": "another", "start": 0, "end": 0.1}]},
            {"segmentIndex": 6, "words": [{"word": "unnamed", "start": 0, "end": 0.1}]},
            {"segmentIndex": 7, "startTime": 70, "endTime": 75, "words": [{"word": "gone", "start": 0, "end": 0.1}]}
        ])";
        QVERIFY(WordTimings::load(file, story, cache));
        QCOMPARE(texts(cache.value(0)), QStringList({"later", "wins"}));
        QCOMPARE(texts(cache.value(1)), QStringList({"a", "c"}));
        QCOMPARE(cache.value(1).at(1).start, 0.7);
        QVERIFY(!cache.contains(2) && !cache.contains(3) && !cache.contains(4));
        QVERIFY(cache.contains(5) && cache.value(5).isEmpty()); // every word dropped: an empty list
        // Made for another story (another start, or no segment named at all, or no such segment).
        QVERIFY(!cache.contains(6) && !cache.contains(7));
        QCOMPARE(cache.value(9).size(), 2);
        QVERIFY(cache.value(0).at(0).id != cache.value(0).at(1).id);
    }

    void malformedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("not JSON") << QByteArray("{oops");
        QTest::addRow("an object") << QByteArray(R"({"segmentIndex": 0, "words": []})");
        QTest::addRow("an element that is not an object")
            << QByteArray(R"([{"segmentIndex": 0, "words": []}, 3])");
        QTest::addRow("empty") << QByteArray();
    }
    void malformedFile()
    {
        QFETCH(QByteArray, content);
        WordTimingCache cache;
        cache.insert(0, words(1));
        QVERIFY(!WordTimings::load(content, {}, cache));
        QCOMPARE(cache.size(), 1);
        QCOMPARE(cache.value(0).size(), 1);
    }

    void window_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("firstStart");
        QTest::addColumn<double>("time");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("progress");
        // Words start at firstStart + i and last 0.8 s.
        QTest::addRow("first word at 0 is active at once") << 12 << 0.0 << 0.0 << 0 << 0 << 7 << 0.0;
        QTest::addRow("before the first word") << 12 << 0.2 << 0.0 << -1 << 0 << 7 << 0.0;
        QTest::addRow("active in the middle") << 12 << 0.0 << 5.5 << 5 << 2 << 9 << 5.5 / 11.8;
        QTest::addRow("near the end slides left") << 12 << 0.0 << 10.0 << 10 << 5 << 12 << 10.0 / 11.8;
        QTest::addRow("near the start") << 12 << 0.0 << 1.0 << 1 << 0 << 7 << 1.0 / 11.8;
        QTest::addRow("four words show whole") << 4 << 0.0 << 2.0 << 2 << 0 << 4 << 2.0 / 3.8;
        QTest::addRow("past the last word") << 4 << 0.0 << 99.0 << 3 << 0 << 4 << 1.0;
        QTest::addRow("no words") << 0 << 0.0 << 0.5 << -1 << 0 << 0 << 0.5;
    }
    void window()
    {
        QFETCH(int, count);
        QFETCH(double, firstStart);
        QFETCH(double, time);
        QFETCH(int, active);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(double, progress);
        const CaptionWindow w = CaptionWindow::at(words(count, firstStart), time);
        QCOMPARE(w.activeIndex.value_or(-1), active);
        QCOMPARE(w.start, start);
        QCOMPARE(w.end, end);
        QVERIFY(qFuzzyCompare(1.0 + w.progress, 1.0 + progress));
        if (active >= 0)
            QCOMPARE(*w.activePosition(), active - start);
    }

    void unsortedWordsAndOddTimes()
    {
        // The largest index whose start has passed wins, sorted or not.
        QList<WordTimestampData> list = words(3);
        list[2].start = 0.5;
        QCOMPARE(CaptionWindow::at(list, 1.2).activeIndex.value_or(-1), 2);
        // A last word ending at 0 still divides by at least 0.01; NaN leaves the bar empty.
        list[2].end = 0;
        QCOMPARE(CaptionWindow::at(list, 0.005).progress, 0.5);
        list[2].end = std::nan("");
        QCOMPARE(CaptionWindow::at(list, 1.0).progress, 0.0);
    }
};

ORELO_TEST_MAIN(TestWordTimings)
#include "tst_wordtimings.moc"
