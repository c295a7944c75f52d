#include "TestMain.h"

#include "pipeline/ModelExchange.h"
#include "pipeline/StoryPrompt.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Loudness::EnergyClass;

class TestStoryPrompt : public QObject {
    Q_OBJECT
private slots:
    void annotatedLine_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("energyClass");
        QTest::addColumn<QString>("expected");
        QTest::addRow("loud, spaces around") << 12.34 << 15.0 << " Hello there " << int(EnergyClass::Loud)
                                             << "[12.3-15.0s] 🔊 Hello there\n";
        QTest::addRow("tabs trimmed") << 0.0 << 4.25 << "\tquiet words\t" << int(EnergyClass::Quiet)
                                      << "[0.0-4.2s] 🔇 quiet words\n";
        QTest::addRow("line breaks stay") << 1.0 << 2.0 << "\nmedium\n" << int(EnergyClass::Medium)
                                          << "[1.0-2.0s] 🔉 \nmedium\n\n";
        QTest::addRow("only spaces") << 1.0 << 2.0 << "  \t " << int(EnergyClass::Loud) << "";
        QTest::addRow("empty") << 1.0 << 2.0 << "" << int(EnergyClass::Loud) << "";
    }
    void annotatedLine()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, text);
        QFETCH(int, energyClass);
        QFETCH(QString, expected);
        QCOMPARE(StoryPrompt::annotatedLine(start, end, text, EnergyClass(energyClass)), expected);
    }

    // The whole prompt against a fixture written from the specified text.
    void promptMatchesTheFixture()
    {
        QFile fixture(QStringLiteral(ORELO_TEST_DATA_DIR "/story_prompt_expected.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(fixture.readAll());

        StoryPrompt::Values v;
        v.targetMinutes = 2.5;
        v.styleText = QStringLiteral("Base style: Corporate — Tight, message-driven, clear arc\nModerate pace\n\n"
                                     "DIRECTOR'S NOTES (highest priority — follow these instructions):\nKeep the laugh.");
        v.counts = {2, 1, 1};
        v.totalDuration = 754.6;
        v.sourceLanguage = QStringLiteral("de");
        v.annotatedTranscript = StoryPrompt::annotatedLine(0, 4.2, QStringLiteral(" Guten Tag, ich bin Anna."),
                                                           EnergyClass::Loud)
                                + StoryPrompt::annotatedLine(4.2, 9.9, QStringLiteral("\"Wir\" drehen heute."),
                                                             EnergyClass::Medium)
                                + StoryPrompt::annotatedLine(10.0, 12.0, QStringLiteral("   "), EnergyClass::Loud)
                                + StoryPrompt::annotatedLine(12.34, 15, QStringLiteral("leise Stimme"),
                                                             EnergyClass::Quiet)
                                + StoryPrompt::annotatedLine(600, 754.6, QStringLiteral("Ende. "), EnergyClass::Loud);
        const QString prompt = StoryPrompt::build(v);
        if (prompt != expected) {
            const QStringList a = prompt.split(QLatin1Char('\n'));
            const QStringList b = expected.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
                QCOMPARE(a.at(i), b.at(i));
            QCOMPARE(a.size(), b.size());
        }
        QCOMPARE(prompt, expected);
    }

    void insertedValues_data()
    {
        QTest::addColumn<double>("targetMinutes");
        QTest::addColumn<double>("total");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("five minutes")
            << 5.0 << 1799.6
            << QStringList{"You are an expert audio editor and story architect. Your job: select the best moments from "
                           "this recording to build a compelling 5-minute story.",
                           "- Target edit: 5 min (300s)", "3. Total duration ≈ 300s (within 15%).",
                           "- Total duration: 30 min (1800s)"};
        QTest::addRow("two and a half") << 2.5 << 754.6
                                        << QStringList{"- Target edit: 2 min (150s)",
                                                       "3. Total duration ≈ 150s (within 15%).",
                                                       "- Total duration: 13 min (755s)"};
        QTest::addRow("not finite") << std::nan("") << 0.0
                                    << QStringList{"- Target edit: 0 min (0s)", "- Total duration: 0 min (0s)"};
    }
    void insertedValues()
    {
        QFETCH(double, targetMinutes);
        QFETCH(double, total);
        QFETCH(QStringList, lines);
        StoryPrompt::Values v;
        v.targetMinutes = targetMinutes;
        v.totalDuration = total;
        const QStringList prompt = StoryPrompt::build(v).split(QLatin1Char('\n'));
        for (const QString& line : lines)
            QVERIFY2(prompt.contains(line), qPrintable(line));
    }

    void emptyTranscriptLeavesTwoEmptyLines()
    {
        StoryPrompt::Values v;
        QVERIFY(StoryPrompt::build(v).contains(
            QStringLiteral("## TRANSCRIPT (energy-annotated)\n\n\n## SELECTION RULES\n")));
        QVERIFY(!StoryPrompt::build(v).endsWith(QLatin1Char('\n')));
    }
};

ORELO_TEST_MAIN(TestStoryPrompt)
#include "tst_storyprompt.moc"
