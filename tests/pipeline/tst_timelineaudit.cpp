// The audit of an existing cut: the clip reader's answer, the marks, the prompt, and the whole run
// against the fake Resolve module and a loopback Messages endpoint.
#include "pipeline/AuditPrompt.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ResolveBuild.h"
#include "pipeline/TimelineAudit.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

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
        out << log.colorKey() + QLatin1Char('|') + log.text;
    return out;
}

const QString mediaA = QStringLiteral("/media/interview/a.wav");
const QString mediaB = QStringLiteral("/media/interview/b.mov");

TimelineClip clip(const QString& file, double sourceStart, double sourceEnd)
{
    TimelineClip c;
    c.sourceFile = file;
    c.sourceStart = sourceStart;
    c.sourceEnd = sourceEnd;
    return c;
}
const QString cutName = QStringLiteral("Rough \"cut\" \\ 1");

QJsonObject report(const QJsonValue& weight = 4, double confidence = 72.9)
{
    const QJsonObject gold{{QStringLiteral("startTime"), 3.0}, {QStringLiteral("endTime"), 5.0},
                           {QStringLiteral("text"), QStringLiteral("unused words")},
                           {QStringLiteral("reason"), QStringLiteral("it lands")},
                           {QStringLiteral("emotionalWeight"), weight}};
    return QJsonObject{{QStringLiteral("coveragePercent"), 17.4},
                       {QStringLiteral("usedSegments"), QJsonArray{}},
                       {QStringLiteral("buriedGold"), QJsonArray{gold}},
                       {QStringLiteral("redundancies"), QJsonArray{}},
                       {QStringLiteral("alternates"), QJsonArray{}},
                       {QStringLiteral("themeGaps"), QJsonArray{QStringLiteral("family")}},
                       {QStringLiteral("confidenceScore"), confidence},
                       {QStringLiteral("summary"), QStringLiteral("Tight.")}};
}

FakeHttpServer::Response answer(const QJsonObject& object)
{
    const QString text = QStringLiteral("Here is the audit:\n```json\n") + QString::fromUtf8(QJsonDocument(object).toJson())
                         + QStringLiteral("\n```");
    return FakeHttpServer::json(QJsonObject{
        {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                           {QStringLiteral("text"), text}}}}});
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
        QTest::addRow("empty list") << QStringLiteral("{\"clips\": []}\n") << 0 << QStringList{};
        QTest::addRow("an error")
            << QStringLiteral("{\"error\": \"Timeline not found\"}\n") << -1 << QStringList{QStringLiteral("accent|  ✗ Timeline not found")};
        QTest::addRow("empty output") << QString() << -1 << QStringList{};
        QTest::addRow("notes before the answer")
            << QStringLiteral("noise\nLOG:read\n   {\"clips\": [%1, %1]}\n\n").arg(item) << 2 << QStringList{};
        QTest::addRow("a line after the answer")
            << QStringLiteral("{\"clips\": [%1]}\nnoise\n").arg(item) << -1 << QStringList{};
        QTest::addRow("object instead of list")
            << QStringLiteral("{\"clips\": {}}\n") << -1 << QStringList{QStringLiteral("accent|  Failed to parse clip JSON")};
        QTest::addRow("list of numbers")
            << QStringLiteral("{\"clips\": [1, 2]}\n") << -1 << QStringList{QStringLiteral("accent|  Failed to parse clip JSON")};
        QTest::addRow("fractional frame skipped")
            << QStringLiteral(R"({"clips": [%1, {"sourceFile": "/m/a.wav", "startFrame": 12.5, "endFrame": 24, "duration": 1.0, "sourceStart": 0, "sourceEnd": 1}]})")
                   .arg(item)
            << 1 << QStringList{};
        QTest::addRow("the older prose answer is none") << QStringLiteral("SUCCESS:[%1]\n").arg(item) << -1 << QStringList{};
    }

    void clipAnswer()
    {
        QFETCH(QString, output);
        QFETCH(int, clips);
        QFETCH(QStringList, logs);
        LocalPipeline pipeline;
        const auto result = ResolveBuild::readClipOutput(output, pipeline.stageLog());
        QCOMPARE(result.has_value(), clips >= 0);
        if (result)
            QCOMPARE(result->size(), clips);
        QCOMPARE(texts(pipeline), logs);
        if (result && !result->isEmpty()) {
            const TimelineClip& clip = result->first();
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
        QCOMPARE(AuditPrompt::markedTranscript(transcript, used),
                 mark + QStringLiteral(" [10.0s → 14.0s]  words\n"));
    }

    // The used time is measured on the transcript's axis against the transcript's end; a clip of
    // a file the axis does not hold adds nothing, and an empty transcript does not divide by 0.
    void coverage_data()
    {
        QTest::addColumn<QList<TimelineClip>>("clips");
        QTest::addColumn<QList<TranscriptSegment>>("lines");
        QTest::addColumn<QString>("usage");
        const QList<TranscriptSegment> lines{line(0, 10, QStringLiteral("a")), line(10, 40, QStringLiteral("b"))};
        QTest::addRow("second file's range lands after the first")
            << QList<TimelineClip>{clip(mediaB, 1, 4)} << lines << QStringLiteral("  Used: 3.0s / 40s (8%)");
        QTest::addRow("file off the axis adds nothing")
            << QList<TimelineClip>{clip(mediaA, 0, 5), clip(QStringLiteral("/elsewhere/c.wav"), 0, 30)} << lines
            << QStringLiteral("  Used: 5.0s / 40s (12%)");
        QTest::addRow("empty transcript counts one second")
            << QList<TimelineClip>{clip(mediaA, 0, 0.5)} << QList<TranscriptSegment>{}
            << QStringLiteral("  Used: 0.5s / 1s (50%)");
    }

    void coverage()
    {
        QFETCH(QList<TimelineClip>, clips);
        QFETCH(QList<TranscriptSegment>, lines);
        QFETCH(QString, usage);
        TranscriptResult transcript;
        transcript.segments = lines;
        const MediaAxis axis({AxisFile{mediaA, 0, 20}, AxisFile{mediaB, 20, 40}});
        QCOMPARE(TimelineAudit::usageLine(TimelineAudit::coverage(clips, axis, transcript)), usage);
    }

    void promptWordForWord()
    {
        TranscriptResult transcript;
        transcript.segments = {line(12.0, 15.5, QStringLiteral(" I said \"yes\" \\ twice.")),
                               line(15.5, 1800.0, QStringLiteral("été"))};
        const QString marked = AuditPrompt::markedTranscript(transcript, {range(12.0, 15.5)});
        const QString prompt = AuditPrompt::build(3, 312.5, 1800.0, 312.5 / 1800.0 * 100, marked);
        QFile golden(QStringLiteral(ORELO_TEST_DATA_DIR "/timeline/audit_prompt.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(prompt, QString::fromUtf8(golden.readAll()));
    }

    void promptWithoutTranscript()
    {
        const QString prompt = AuditPrompt::build(0, 0, 1.0, 0, QString());
        QVERIFY(prompt.contains(QStringLiteral("- They used 0% of the total footage (0.0s out of 1s)\n")));
        QVERIFY(prompt.contains(QStringLiteral("\nFULL TRANSCRIPT:\n\n\nRULES:\n")));
        QVERIFY(prompt.contains(QStringLiteral("\"coveragePercent\": 0.0,\n")));
    }

    void promptWithUndefinedCoverage()
    {
        // A transcript that ends at 0 s: the numbers read as the platform writes them.
        const QString prompt = AuditPrompt::build(1, 2.0, 0.0, 2.0 / 0.0 * 100, QString());
        QVERIFY(prompt.contains(QStringLiteral("- They used inf% of the total footage (2.0s out of 0s)\n")));
        QVERIFY(prompt.contains(QStringLiteral("\"coveragePercent\": inf,\n")));
    }

private:
    QTemporaryDir m_dir;
    std::optional<FakeResolve> m_resolve;
    FakeHttpServer m_server;

    // The cut uses 2..5 s of a.wav and 1..3 s of b.mov (b's video and audio both on the timeline,
    // one use of the file).
    void writeCut()
    {
        const QJsonObject state = FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio")),
             FakeResolve::clip(QStringLiteral("b"), mediaB, 24, QStringLiteral("01:00:00:00"), 12 * 24)},
            {FakeResolve::timeline(cutName, 86400,
                                   {FakeResolve::item(QStringLiteral("a"), 86400, 86472, 48),
                                    FakeResolve::item(QStringLiteral("b"), 86472, 86520, 24)},
                                   {FakeResolve::item(QStringLiteral("b"), 86472, 86520, 24)})}));
        QVERIFY(m_resolve->write(state));
    }

    // The transcript was extracted with b.mov first: b at 0..12 s, a at 12..32 s on its axis.
    static void cacheTranscript()
    {
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {line(1.0, 3.0, QStringLiteral(" b words")), line(3.0, 5.0, QStringLiteral(" b more")),
                               line(14.0, 17.0, QStringLiteral(" a words  here")), line(17.0, 20.0, QStringLiteral(" a more")),
                               line(31.0, 32.0, QStringLiteral("end"))};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {mediaA, mediaB}, MediaAxis({AxisFile{mediaB, 0, 12}, AxisFile{mediaA, 12, 32}})));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.isListening());
        m_resolve.emplace(m_dir.path());
        qputenv("ANTHROPIC_BASE_URL", m_server.baseUrl().toUtf8());
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-key-0123456789");
    }

    void init()
    {
        m_resolve->install();
        m_server.clearRequests();
        QDir(Paths::cacheDir()).removeRecursively();
        writeCut();
    }

    void auditsTheCut()
    {
        LocalPipeline pipeline;
        cacheTranscript();
        m_server.respond("POST", QStringLiteral("/v1/messages"), answer(report()));

        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        QCOMPARE(pipeline.step(), PipelineStep::complete);
        QCOMPARE(pipeline.progress(), 1.0);
        QCOMPARE(pipeline.lastMediaPaths(), std::optional<QStringList>(QStringList{mediaA, mediaB}));
        QVERIFY(pipeline.auditReport());
        QCOMPARE(pipeline.auditReport()->coveragePercent, 17.4); // the model's figure, as given
        QCOMPARE(pipeline.auditReport()->buriedGold.size(), 1);

        QCOMPARE(texts(pipeline), (QStringList{
                                      QStringLiteral("dim|$ orelo audit --timeline ") + cutName,
                                      QStringLiteral("muted|Reading existing timeline from Resolve..."),
                                      QStringLiteral("green|✓ Found 2 clips using 2 source files"),
                                      QStringLiteral("green|✓ Found 2 total source files in media pool"),
                                      QStringLiteral("accent|⛏ Loading cached transcripts..."),
                                      QStringLiteral("green|✓ Loaded transcript — 5 segments · 10 words"),
                                      QStringLiteral("muted|Mapping used clips to transcript..."),
                                      QStringLiteral("dim|  Used: 5.0s / 32s (16%)"),
                                      QStringLiteral("accent|⛏ Claude analyzing for buried gold..."),
                                      QStringLiteral("accent|💎 Found 1 gold moments · 0 redundancies"),
                                      QStringLiteral("green|  Confidence score: 72/100"),
                                      QStringLiteral("green|✓ Audit complete!"),
                                  }));

        // Each item's source range lands where its file lies on the transcript's own axis.
        const QList<FakeHttpServer::Request> requests = m_server.requestsTo("POST", QStringLiteral("/v1/messages"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("x-api-key"), QByteArray("sk-ant-test-key-0123456789"));
        const QString prompt = requests.first().json()[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
        QVERIFY(prompt.contains(QStringLiteral("\nFULL TRANSCRIPT:\n"
                                               "[USED] [1.0s → 3.0s]  b words\n"
                                               "[UNUSED] [3.0s → 5.0s]  b more\n"
                                               "[USED] [14.0s → 17.0s]  a words  here\n"
                                               "[UNUSED] [17.0s → 20.0s]  a more\n"
                                               "[UNUSED] [31.0s → 32.0s] end\n\n\nRULES:\n")));
        QVERIFY(prompt.contains(QStringLiteral("- An editor cut together 2 clips from this interview\n")));
        QVERIFY(prompt.contains(QStringLiteral("- They used 16% of the total footage (5.0s out of 32s)\n")));
        QVERIFY(prompt.contains(QStringLiteral("\"coveragePercent\": 15.625,\n")));
    }

    // The transcript cache of an earlier version kept no sound starts, and its probes are gone: a
    // camera whose sound starts 0.4 s after its picture is read on its own clock from today's
    // probe, so the line the cut holds is sent as used.
    void anEarlierCacheHearsTheCameraOnItsClock()
    {
        QTemporaryDir media;
        const auto made = MediaFixtures::lateSoundCamera(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QString camera = made.path;
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {line(0.5, 1.9, QStringLiteral(" before")), line(2.0, 4.0, QStringLiteral(" cut")),
                               line(4.1, 5.0, QStringLiteral(" after"))};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {camera}, MediaAxis({AxisFile{camera, 0, 5}})));
        QFile::remove(MediaIngest::probeCachePath());
        // The cut holds 2.4–4.4 s of the camera's clock: frames 60–110.
        const QString cut = QStringLiteral("Late cut");
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("25"),
            {FakeResolve::clip(QStringLiteral("cam"), camera, 25, QStringLiteral("09:00:00:00"), 150)},
            {FakeResolve::timeline(cut, 90000, {FakeResolve::item(QStringLiteral("cam"), 90000, 90050, 60)},
                                   {FakeResolve::item(QStringLiteral("cam"), 90000, 90050, 60)})}))));
        LocalPipeline pipeline;
        m_server.respond("POST", QStringLiteral("/v1/messages"), answer(report()));

        QVERIFY(CoroTest::await(pipeline.auditTimeline(cut), std::chrono::seconds(30)));
        QCOMPARE(pipeline.step(), PipelineStep::complete);
        const QList<FakeHttpServer::Request> requests = m_server.requestsTo("POST", QStringLiteral("/v1/messages"));
        QCOMPARE(requests.size(), 1);
        const QString prompt = requests.first().json()[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
        QVERIFY2(prompt.contains(QStringLiteral("[UNUSED] [0.5s → 1.9s]  before\n"
                                                "[USED] [2.0s → 4.0s]  cut\n"
                                                "[UNUSED] [4.1s → 5.0s]  after\n")),
                 qPrintable(prompt));
    }

    // A clip at another speed plays another range of its file than its record length: the lines
    // it plays are sent as used, and only those.
    void readsWhatEachClipPlays_data()
    {
        QTest::addColumn<qint64>("sourceFrames");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("used");
        // One second of record frames from 2 s of a.wav.
        QTest::addRow("normal speed") << qint64(24)
                                      << QStringLiteral("[USED] [2.0s → 2.4s]  first\n[USED] [2.6s → 2.9s]  late\n"
                                                        "[UNUSED] [3.1s → 3.9s]  second\n")
                                      << QStringLiteral("1.0s");
        QTest::addRow("double speed") << qint64(48)
                               << QStringLiteral("[USED] [2.0s → 2.4s]  first\n[USED] [2.6s → 2.9s]  late\n"
                                                 "[USED] [3.1s → 3.9s]  second\n")
                               << QStringLiteral("2.0s");
        QTest::addRow("half speed") << qint64(12)
                              << QStringLiteral("[USED] [2.0s → 2.4s]  first\n[UNUSED] [2.6s → 2.9s]  late\n"
                                                "[UNUSED] [3.1s → 3.9s]  second\n")
                              << QStringLiteral("0.5s");
    }
    void readsWhatEachClipPlays()
    {
        QFETCH(qint64, sourceFrames);
        QFETCH(QString, marked);
        QFETCH(QString, used);
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {line(2.0, 2.4, QStringLiteral(" first")), line(2.6, 2.9, QStringLiteral(" late")),
                               line(3.1, 3.9, QStringLiteral(" second"))};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {mediaA}, MediaAxis({AxisFile{mediaA, 0, 20}})));
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio"))},
            {FakeResolve::timeline(cutName, 86400, {FakeResolve::item(QStringLiteral("a"), 86400, 86424, 48, sourceFrames)})}))));
        LocalPipeline pipeline;
        m_server.respond("POST", QStringLiteral("/v1/messages"), answer(report()));

        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        QCOMPARE(pipeline.step(), PipelineStep::complete);
        const QStringList log = texts(pipeline);
        QVERIFY2(std::any_of(log.cbegin(), log.cend(),
                             [&used](const QString& text) {
                                 return text.startsWith(QStringLiteral("dim|  Used: ") + used + QStringLiteral(" / 4s ("));
                             }),
                 qPrintable(log.join(u'\n')));
        const QList<FakeHttpServer::Request> requests = m_server.requestsTo("POST", QStringLiteral("/v1/messages"));
        QCOMPARE(requests.size(), 1);
        const QString prompt = requests.first().json()[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
        QVERIFY2(prompt.contains(QStringLiteral("\nFULL TRANSCRIPT:\n") + marked), qPrintable(prompt));
    }

    // A cut that uses only some of a mine's files, and one file no mine transcribed: the audit
    // runs on the mine's transcript and layout and names the file it has no transcript for.
    void auditsACutOfPartOfTheMine()
    {
        const QString mediaC = QStringLiteral("/media/interview/c.wav");
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {line(2.0, 5.0, QStringLiteral(" a used")), line(6.0, 9.0, QStringLiteral(" a unused")),
                               line(21.0, 24.0, QStringLiteral(" c unused"))};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {mediaA, mediaC}, MediaAxis({AxisFile{mediaA, 0, 20}, AxisFile{mediaC, 20, 40}})));
        // A newer mine of other files is no transcript of this cut.
        TranscriptResult other;
        other.language = QStringLiteral("en");
        other.segments = {line(0.0, 1.0, QStringLiteral(" other"))};
        QVERIFY(ProjectStore::saveTranscriptCache(other, {QStringLiteral("/elsewhere/x.wav")}, std::nullopt));
        LocalPipeline pipeline;
        m_server.respond("POST", QStringLiteral("/v1/messages"), answer(report()));

        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        QCOMPARE(pipeline.step(), PipelineStep::complete);
        const QStringList log = texts(pipeline);
        QVERIFY2(log.contains(QStringLiteral("accent|⚠ No transcript for 1 file of this timeline, left out of the audit: b.mov (")
                              + mediaB + u')'),
                 qPrintable(log.join(u'\n')));
        QVERIFY(log.contains(QStringLiteral("green|✓ Loaded transcript — 3 segments · 6 words")));
        const QList<FakeHttpServer::Request> requests = m_server.requestsTo("POST", QStringLiteral("/v1/messages"));
        QCOMPARE(requests.size(), 1);
        const QString prompt = requests.first().json()[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
        QVERIFY2(prompt.contains(QStringLiteral("[USED] [2.0s → 5.0s]  a used\n"
                                                "[UNUSED] [6.0s → 9.0s]  a unused\n"
                                                "[UNUSED] [21.0s → 24.0s]  c unused\n")),
                 qPrintable(prompt));
    }

    // A file rewritten since its mine was transcribed takes its transcript with it: the refusal
    // names that file instead of saying no mine was ever made.
    void refusalNamesTheRewrittenFile()
    {
        QTemporaryDir media;
        const QString a = media.path() + QStringLiteral("/a.wav");
        const QString b = media.path() + QStringLiteral("/b.mov");
        TestFiles::write(a, "the take that was heard");
        TestFiles::write(b, "the other file");
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {line(1.0, 3.0, QStringLiteral(" a words")), line(11.0, 13.0, QStringLiteral(" b words"))};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {a, b}, MediaAxis({AxisFile{a, 0, 10}, AxisFile{b, 10, 20}})));
        TestFiles::write(a, "another take, written over the first");
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), a, 24, QStringLiteral("00:00:00:00"), 10 * 24, QStringLiteral("Audio")),
             FakeResolve::clip(QStringLiteral("b"), b, 24, QStringLiteral("00:00:00:00"), 10 * 24)},
            {FakeResolve::timeline(cutName, 86400,
                                   {FakeResolve::item(QStringLiteral("a"), 86400, 86448, 24),
                                    FakeResolve::item(QStringLiteral("b"), 86448, 86496, 24)},
                                   {})}))));
        LocalPipeline pipeline;
        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        QCOMPARE(pipeline.step(), PipelineStep::error);
        QCOMPARE(pipeline.errorMessage(),
                 std::optional<QString>(QStringLiteral("No transcript fits this cut: a.wav (") + a
                                        + QStringLiteral(") has been rewritten since it was transcribed. Run Full Mine "
                                                         "or Story Mine on this timeline again.")));
        QCOMPARE(m_server.requestsTo("POST", QStringLiteral("/v1/messages")).size(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("timeline");
        QTest::addColumn<QJsonObject>("reply"); // empty: no request expected
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("calleeLine");
        QTest::addRow("fractional emotional weight")
            << true << cutName << report(4.5) << QStringLiteral("Claude analysis failed")
            << QStringLiteral("accent|  JSON decode error: ");
        QJsonObject noSummary = report();
        noSummary.insert(QStringLiteral("summary"), QJsonValue());
        QTest::addRow("summary null") << true << cutName << noSummary << QStringLiteral("Claude analysis failed")
                                      << QStringLiteral("dim|  Response preview: {");
        QTest::addRow("no cached transcript")
            << false << cutName << QJsonObject{}
            << QStringLiteral("No cached transcripts found. Run Full Mine or Story Mine first to generate transcripts.")
            << QString();
        QTest::addRow("no such timeline") << true << QStringLiteral("Rough \"cut\" 2") << QJsonObject{}
                                          << QStringLiteral("Could not read timeline clips from Resolve")
                                          << QStringLiteral("accent|  ✗ Timeline not found");
    }

    void failures()
    {
        QFETCH(bool, cached);
        QFETCH(QString, timeline);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        QFETCH(QString, calleeLine);
        LocalPipeline pipeline;
        if (cached)
            cacheTranscript();
        if (!reply.isEmpty())
            m_server.respond("POST", QStringLiteral("/v1/messages"), answer(reply));
        QVERIFY(CoroTest::await(pipeline.auditTimeline(timeline)));
        QCOMPARE(pipeline.step(), PipelineStep::error);
        QCOMPARE(pipeline.errorMessage(), std::optional<QString>(error));
        QVERIFY(!pipeline.auditReport());
        const QStringList log = texts(pipeline);
        QCOMPARE(log.last(), QStringLiteral("accent|✗ ") + error);
        if (!calleeLine.isEmpty()) {
            bool found = false;
            for (const QString& l : log)
                found = found || l.startsWith(calleeLine);
            QVERIFY2(found, qPrintable(log.join(QLatin1Char('\n'))));
        }
        QCOMPARE(m_server.requestsTo("POST", QStringLiteral("/v1/messages")).size(), reply.isEmpty() ? 0 : 1);
    }

    void resolveNotRunning()
    {
        FakeResolve::uninstall();
        LocalPipeline pipeline;
        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        QCOMPARE(texts(pipeline).mid(2), (QStringList{QStringLiteral("accent|  ✗ Resolve not connected: start DaVinci "
                                                                     "Resolve, open your project in it and allow "
                                                                     "external scripting (Preferences > System > "
                                                                     "General > External scripting using: Local), "
                                                                     "then try again"),
                                                      QStringLiteral("accent|✗ Could not read timeline clips from Resolve")}));
    }

    void cancelDuringTheRequest()
    {
        LocalPipeline pipeline;
        cacheTranscript();
        m_server.respond("POST", QStringLiteral("/v1/messages"), answer(report()));
        const auto connection = connect(&m_server, &FakeHttpServer::requestReceived, &pipeline, &LocalPipeline::cancel);
        QVERIFY(CoroTest::await(pipeline.auditTimeline(cutName)));
        disconnect(connection);
        QVERIFY(!pipeline.auditReport());
        QCOMPARE(pipeline.step(), PipelineStep::analyzing);
        QCOMPARE(pipeline.progress(), 0.6);
        QCOMPARE(texts(pipeline).last(), QStringLiteral("accent|⛏ Claude analyzing for buried gold..."));
    }
};

ORELO_TEST_MAIN(TestTimelineAudit)
#include "tst_timelineaudit.moc"
