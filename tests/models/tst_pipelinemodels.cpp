/*
 * The pipeline's step texts and its log lines are pinned down here. Step texts work as both
 * display text and lookup key, so they are checked from step to text and back, and near misses
 * must find nothing. Log lines are checked for their colour key, their own identity and their
 * minute and second stamp. The stamp is tested with fixed times first, and that same formatter
 * then judges the lines stamped by the real clock.
 */
#include "TestMain.h"

#include "models/PipelineLog.h"

#include <QTest>

class TestPipelineModels : public QObject {
    Q_OBJECT

private slots:
    void stepTexts_data()
    {
        QTest::addColumn<PipelineStep>("step");
        QTest::addColumn<QString>("text");
        QTest::addRow("idle") << PipelineStep::idle << "Idle";
        QTest::addRow("connecting") << PipelineStep::connecting << "Connecting to Resolve...";
        QTest::addRow("extracting") << PipelineStep::extracting << "Extracting audio...";
        QTest::addRow("chunking") << PipelineStep::chunking << "Preparing audio chunks...";
        QTest::addRow("transcribing") << PipelineStep::transcribing << "Transcribing with Whisper...";
        QTest::addRow("analyzing") << PipelineStep::analyzing << "Analyzing story structure...";
        QTest::addRow("translating") << PipelineStep::translating << "Translating...";
        QTest::addRow("building") << PipelineStep::building << "Building timeline...";
        QTest::addRow("complete") << PipelineStep::complete << "Complete";
        QTest::addRow("error") << PipelineStep::error << "Error";
    }
    void stepTexts()
    {
        QFETCH(PipelineStep, step);
        QFETCH(QString, text);
        QCOMPARE(rawValue(step), text);
        // The way back only works while no two steps share a text, so a new step needs a text of
        // its own.
        QCOMPARE(pipelineStepFromRawValue(text), std::optional(step));
        QVERIFY(!rawValue(step).contains(QChar(0x2026))); // three full stops, never an ellipsis
    }

    void stepsInOrder()
    {
        const QList<PipelineStep> all = allPipelineSteps();
        // A new step changes this count and also needs a row in stepTexts_data; idle must stay
        // first and error last.
        QCOMPARE(all.size(), 10);
        QCOMPARE(all.first(), PipelineStep::idle);
        QCOMPARE(all.last(), PipelineStep::error);
    }

    void unknownStepTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("lower case") << "complete";
        QTest::addRow("without the full stops") << "Connecting to Resolve";
        // This looks almost the same on screen as "Translating...", but it is one character
        // instead of three full stops, and the lookup compares exactly.
        QTest::addRow("ellipsis character") << QStringLiteral("Translating\u2026");
        QTest::addRow("other") << "Done";
        QTest::addRow("empty") << "";
    }
    void unknownStepTexts()
    {
        QFETCH(QString, text);
        QCOMPARE(pipelineStepFromRawValue(text), std::nullopt);
    }

    void logColour_data()
    {
        QTest::addColumn<LogKind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addRow("dim") << LogKind::dim << "dim";
        QTest::addRow("muted") << LogKind::muted << "muted";
        QTest::addRow("accent") << LogKind::accent << "accent";
        QTest::addRow("green") << LogKind::green << "green";
    }
    void logColour()
    {
        QFETCH(LogKind, kind);
        QFETCH(QString, key);
        // The leading spaces and the tick must come through untouched, as the text is not trimmed.
        const PipelineLog line = PipelineLog::make(QStringLiteral("  ✓ done"), kind);
        QCOMPARE(line.kind, kind);
        QCOMPARE(line.colorKey(), key);
        QCOMPARE(line.text, QStringLiteral("  ✓ done"));
    }

    void defaultColourIsMuted()
    {
        // With no kind given, a line is muted.
        QCOMPARE(PipelineLog::make(QStringLiteral("note")).kind, LogKind::muted);
    }

    void freshIdentities()
    {
        // Two lines with equal text still get different ids, so the text can't be used to tell
        // lines apart.
        const PipelineLog a = PipelineLog::make(QStringLiteral("same"));
        const PipelineLog b = PipelineLog::make(QStringLiteral("same"));
        QVERIFY(!a.id.isNull());
        QVERIFY(a.id != b.id);
        // The constructor keeps the stamp it is given, where make() takes one from the clock, and
        // it too creates a new id.
        const PipelineLog c(QStringLiteral("01:02"), QStringLiteral("same"), LogKind::dim);
        QVERIFY(c.id != a.id && c.id != b.id);
        QCOMPARE(c.timestamp, QStringLiteral("01:02"));
        QCOMPARE(c.kind, LogKind::dim);
    }

    // The stamp is minutes and seconds without the hour, so it starts over at each full hour:
    // 09:59:59 gives "59:59" and 10:00:00 gives "00:00". Milliseconds are cut off, not rounded:
    // 14:07:09.999 stays at "07:09".
    void timestamp_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("stamp");
        QTest::addRow("09:00:05") << QTime(9, 0, 5) << "00:05";
        QTest::addRow("09:59:59") << QTime(9, 59, 59) << "59:59";
        QTest::addRow("10:00:00") << QTime(10, 0, 0) << "00:00";
        QTest::addRow("14:07:09.999") << QTime(14, 7, 9, 999) << "07:09";
    }
    void timestamp()
    {
        QFETCH(QTime, time);
        QFETCH(QString, stamp);
        QCOMPARE(PipelineLog::formatTimestamp(QDateTime(QDate(2026, 3, 14), time)), stamp);
    }

    // make() stamps with the local wall clock at the moment it is called.
    void makeUsesTheWallClock()
    {
        // The clock is read on both sides of the call because the second may change in between.
        // The line's stamp then has to equal one of the two readings, whichever side of the change
        // it fell on.
        const QDateTime before = QDateTime::currentDateTime();
        const PipelineLog line = PipelineLog::make(QStringLiteral("x"));
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(line.timestamp == PipelineLog::formatTimestamp(before)
                     || line.timestamp == PipelineLog::formatTimestamp(after),
                 qPrintable(line.timestamp));
    }
};

ORELO_TEST_MAIN(TestPipelineModels)
#include "tst_pipelinemodels.moc"
