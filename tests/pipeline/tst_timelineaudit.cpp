// The audit of an existing cut: the clip reader's answer, the marks, the prompt, and the whole run
// against the fake Resolve module and a loopback Messages endpoint.
#include "pipeline/LocalPipeline.h"

#include "CoroTest.h"
#include "TestMain.h"

#include <QFile>
#include <QTest>

namespace {

UsedSegment range(double start, double end)
{
    UsedSegment r;
    r.startTime = start;
    r.endTime = end;
    return r;
}

TranscriptSegment line(double start, double end, const QString& text)
{
    return TranscriptSegment{start, end, text, QStringLiteral("en")};
}

QStringList texts(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& log : pipeline.logs())
        out << log.color + QLatin1Char('|') + log.text;
    return out;
}

} // namespace

class TestTimelineAudit : public QObject {
    Q_OBJECT

private slots:
    void clipAnswer_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("clips"); // -1: no result
        QTest::addColumn<QStringList>("logs");

        const QString item = QStringLiteral(
            R"({"sourceFile": "/m/a.wav", "startFrame": 0, "endFrame": 24, "duration": 1.0, "sourceStart": 2.0, "sourceEnd": 3.0})");
        QTest::addRow("empty array is an empty list") << QStringLiteral("SUCCESS:[]\n") << 0 << QStringList{};
        QTest::addRow("error line, no success")
            << QStringLiteral("ERROR:Timeline not found\n") << -1 << QStringList{QStringLiteral("accent|  ✗ Timeline not found")};
        QTest::addRow("empty output") << QString() << -1 << QStringList{};
        QTest::addRow("leading blanks; later success ignored")
            << QStringLiteral("noise\n   SUCCESS:[%1, %1]\nSUCCESS:[]\n").arg(item) << 2 << QStringList{};
        QTest::addRow("object instead of array")
            << QStringLiteral("SUCCESS:{}\n") << -1 << QStringList{QStringLiteral("accent|  Failed to parse clip JSON")};
        QTest::addRow("array of numbers")
            << QStringLiteral("SUCCESS:[1, 2]\n") << -1 << QStringList{QStringLiteral("accent|  Failed to parse clip JSON")};
        QTest::addRow("fractional frame skipped")
            << QStringLiteral(R"(SUCCESS:[%1, {"sourceFile": "/m/a.wav", "startFrame": 12.5, "endFrame": 24, "duration": 1.0, "sourceStart": 0, "sourceEnd": 1}])")
                   .arg(item)
            << 1 << QStringList{};
        QTest::addRow("error before success is logged")
            << QStringLiteral("ERROR:first\nSUCCESS:[%1]").arg(item) << 1 << QStringList{QStringLiteral("accent|  ✗ first")};
    }

    void clipAnswer()
    {
        QFETCH(QString, output);
        QFETCH(int, clips);
        QFETCH(QStringList, logs);
        LocalPipeline pipeline;
        const auto result = pipeline.readClipOutput(output);
        QCOMPARE(result.has_value(), clips >= 0);
        if (result)
            QCOMPARE(result->size(), clips);
        QCOMPARE(texts(pipeline), logs);
        if (result && !result->isEmpty()) {
            const LocalPipeline::TimelineClip& clip = result->first();
            QCOMPARE(clip.sourceFile, QStringLiteral("/m/a.wav"));
            QCOMPARE(clip.endFrame, qint64(24));
            QCOMPARE(clip.sourceStart, 2.0);
            QCOMPARE(clip.sourceEnd, 3.0);
        }
    }

    void marks_data()
    {
        QTest::addColumn<QList<UsedSegment>>("used");
        QTest::addColumn<QString>("mark");
        QTest::addRow("exact range") << QList<UsedSegment>{range(10.0, 14.0)} << QStringLiteral("[USED]");
        QTest::addRow("range ends early") << QList<UsedSegment>{range(10.0, 13.9)} << QStringLiteral("[UNUSED]");
        QTest::addRow("inside a wider range") << QList<UsedSegment>{range(5.0, 20.0)} << QStringLiteral("[USED]");
        QTest::addRow("split over adjacent ranges")
            << QList<UsedSegment>{range(9.0, 12.0), range(12.0, 15.0)} << QStringLiteral("[UNUSED]");
        QTest::addRow("no ranges") << QList<UsedSegment>{} << QStringLiteral("[UNUSED]");
    }

    void marks()
    {
        QFETCH(QList<UsedSegment>, used);
        QFETCH(QString, mark);
        TranscriptResult transcript;
        transcript.segments = {line(10.0, 14.0, QStringLiteral(" words"))};
        QCOMPARE(LocalPipeline::markedTranscript(transcript, used),
                 mark + QStringLiteral(" [10.0s → 14.0s]  words\n"));
    }

    void promptWordForWord()
    {
        TranscriptResult transcript;
        transcript.segments = {line(12.0, 15.5, QStringLiteral(" I said \"yes\" \\ twice.")),
                               line(15.5, 1800.0, QStringLiteral("été"))};
        const QString marked = LocalPipeline::markedTranscript(transcript, {range(12.0, 15.5)});
        const QString prompt = LocalPipeline::auditPrompt(3, 312.5, 1800.0, 312.5 / 1800.0 * 100, marked);
        QFile golden(QStringLiteral(ORELO_TEST_DATA_DIR "/timeline/audit_prompt.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(prompt, QString::fromUtf8(golden.readAll()));
    }

    void promptWithoutTranscript()
    {
        const QString prompt = LocalPipeline::auditPrompt(0, 0, 1.0, 0, QString());
        QVERIFY(prompt.contains(QStringLiteral("- They used 0% of the total footage (0.0s out of 1s)\n")));
        QVERIFY(prompt.contains(QStringLiteral("\nFULL TRANSCRIPT:\n\n\nRULES:\n")));
        QVERIFY(prompt.contains(QStringLiteral("\"coveragePercent\": 0.0,\n")));
    }

    void promptWithUndefinedCoverage()
    {
        // A transcript that ends at 0 s: the numbers read as the platform writes them.
        const QString prompt = LocalPipeline::auditPrompt(1, 2.0, 0.0, 2.0 / 0.0 * 100, QString());
        QVERIFY(prompt.contains(QStringLiteral("- They used inf% of the total footage (2.0s out of 0s)\n")));
        QVERIFY(prompt.contains(QStringLiteral("\"coveragePercent\": inf,\n")));
    }
};

ORELO_TEST_MAIN(TestTimelineAudit)
#include "tst_timelineaudit.moc"
