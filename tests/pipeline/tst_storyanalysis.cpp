// The story analysis end to end: energy profile on generated media, the request to the
// loopback Messages endpoint, and the answer; plus the style text.
#include "pipeline/LocalPipeline.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "platform/Paths.h"

#include <QNetworkAccessManager>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

namespace {

const QByteArray longKey = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789-XYZ";

FakeHttpServer::Response reply(const QString& text)
{
    return FakeHttpServer::json(QJsonObject{
        {"id", "msg_1"},
        {"type", "message"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
        {"stop_reason", "end_turn"}});
}

QStringList texts(const LocalPipeline& pipeline, qsizetype from = 0)
{
    QStringList out;
    for (qsizetype i = from; i < pipeline.logs().size(); ++i)
        out << pipeline.logs().at(i).text;
    return out;
}

TranscriptResult transcript(const QList<std::tuple<double, double, QString>>& lines, const QString& language)
{
    TranscriptResult t;
    for (const auto& [start, end, text] : lines)
        t.segments.append(TranscriptSegment{start, end, text, language});
    t.language = language;
    return t;
}

// Mono WAV of 5-second passages of a 100 Hz tone at the given RMS levels.
MediaFixtures::Made passages(const QString& folder, const QString& name, const QList<double>& levels)
{
    QStringList graph;
    QString inputs;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, levels.at(i) / 20.0);
        graph << QStringLiteral("aevalsrc=exprs='%1*sin(2*PI*100*t)':s=16000:d=5[a%2]")
                     .arg(QString::number(amplitude, 'f', 8))
                     .arg(i);
        inputs += QStringLiteral("[a%1]").arg(i);
    }
    graph << inputs + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(levels.size());
    const QString out = folder + QLatin1Char('/') + name;
    return MediaFixtures::ffmpeg({QStringLiteral("-filter_complex"), graph.join(QLatin1Char(';')),
                                  QStringLiteral("-map"), QStringLiteral("[out]"), out},
                                 out);
}

QJsonObject segment(qint64 index, double start, double end)
{
    return QJsonObject{{"index", index},         {"startTime", start},       {"endTime", end},
                       {"sourceClip", "talk.wav"}, {"transcript", "words"},  {"translation", "words"},
                       {"chapter", "One"}};
}

// A stage whose log lines go to `log`.
StageContext loggingTo(QStringList& log)
{
    StageContext context;
    context.log = [&log](const QString& text, LogKind) { log << text; };
    context.stale = [] { return false; };
    context.network = std::make_shared<QNetworkAccessManager>();
    context.childOptions = [] { return ChildProcess::Options{}; };
    return context;
}

// ffmpeg as a decode that stops early: the real one, reading only the first 30 seconds.
QCoro::Task<ProcessResult> stopsAt30(QString program, QStringList arguments)
{
    if (program == Tools::ffmpeg())
        arguments = QStringList{"-t", "30"} + arguments;
    co_return co_await ChildProcess::run(std::move(program), std::move(arguments));
}

// ffmpeg as a decode that fails on a damaged file.
QCoro::Task<ProcessResult> damaged(QString program, QStringList arguments)
{
    if (program != Tools::ffmpeg())
        co_return co_await ChildProcess::run(std::move(program), std::move(arguments));
    ProcessResult out;
    out.started = true;
    out.exitCode = 183;
    out.standardError = arguments.at(arguments.indexOf("-i") + 1).toUtf8() + ": Invalid data found when processing input\n";
    co_return out;
}

} // namespace

class TestStoryAnalysis : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeHttpServer* m_server = nullptr;

private slots:
    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->isListening());
        qputenv("ANTHROPIC_BASE_URL", m_server->baseUrl().toUtf8());
        qputenv("ANTHROPIC_API_KEY", longKey);
    }
    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // Headers in order, the compact body, the prompt's inserted values and the log up to the
    // request, for a run without media (every level at the floor, so every line is loud).
    void request()
    {
        m_server->respond("POST", "/v1/messages",
                          reply(TestFiles::dataText("story/empty_story.json")));
        LocalPipeline pipeline;
        const auto t = transcript({{0, 4.2, " Hallo zusammen."}, {4.2, 9.94, "   "}, {12.34, 15, "Weiter."}}, "de");
        const auto story = CoroTest::await(pipeline.storyAnalysis().analyze(t, 2.5, "auto", "Moderate pace\nBalanced silence"));
        QVERIFY(story && *story);
        QVERIFY((*story)->segments.isEmpty());

        QCOMPARE(m_server->requests().size(), 1);
        const auto r = m_server->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/v1/messages"));
        QVERIFY(r.rawQuery.isEmpty());
        QCOMPARE(r.header("x-api-key"), longKey);
        QCOMPARE(r.header("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QList<qsizetype> order;
        for (const QByteArray name : {"x-api-key", "anthropic-version", "content-type"}) {
            for (qsizetype i = 0; i < r.headers.size(); ++i) {
                if (r.headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
                    order << i;
            }
        }
        QCOMPARE(order.size(), 3);
        QVERIFY(order.at(0) < order.at(1) && order.at(1) < order.at(2));

        QVERIFY(!r.body.contains('\n'));
        const QJsonObject body = r.json().object();
        QCOMPARE(body.keys(), (QStringList{"max_tokens", "messages", "model"}));
        QCOMPARE(body.value("model").toString(), QStringLiteral("claude-sonnet-4-20250514"));
        QCOMPARE(body.value("max_tokens").toInt(), 8000);
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).toObject().value("role").toString(), QStringLiteral("user"));
        const QString prompt = messages.at(0).toObject().value("content").toString();
        const QString annotated = QStringLiteral("[0.0-4.2s] 🔊 Hallo zusammen.\n[12.3-15.0s] 🔊 Weiter.\n");
        QVERIFY(prompt.startsWith("You are an expert audio editor and story architect. Your job: select the best "
                                  "moments from this recording to build a compelling 2-minute story.\n\nSTYLE: "
                                  "Moderate pace\nBalanced silence\n\n## WHAT YOU'RE LOOKING AT\n"));
        QVERIFY(prompt.contains("\nEnergy stats: 3 loud segments, 0 medium, 0 quiet\n"));
        QVERIFY(prompt.contains("\n## SOURCE INFO\n- Total duration: 0 min (15s)\n- Source language: de\n"
                                "- Target edit: 2 min (150s)\n\n## TRANSCRIPT (energy-annotated)\n"
                                + annotated + "\n\n## SELECTION RULES\n"));

        QCOMPARE(texts(pipeline),
                 (QStringList{"  Extracting audio energy profile...",
                              "  Energy: 3 loud, 0 medium, 0 quiet — thresholds: quiet<-60dB<med<-60dB<loud",
                              "  Sending " + QString::number(annotated.size() - 2) + " chars to Claude (energy-annotated)...",
                              "🔑 API key found (sk-ant-api03...)"}));
        QCOMPARE(pipeline.logs().at(3).kind, LogKind::dim);
    }

    void emptyTranscript()
    {
        m_server->respond("POST", "/v1/messages",
                          reply(TestFiles::dataText("story/empty_story.json")));
        LocalPipeline pipeline;
        const auto story = CoroTest::await(pipeline.storyAnalysis().analyze(transcript({}, "en"), 5, "en", "Moderate pace"));
        QVERIFY(story && *story);
        QCOMPARE(texts(pipeline).mid(1, 2),
                 (QStringList{"  Energy: 0 loud, 0 medium, 0 quiet — thresholds: quiet<-60dB<med<-60dB<loud",
                              "  Sending 0 chars to Claude (energy-annotated)..."}));
        const QString prompt = m_server->requests().first().json()["messages"][0]["content"].toString();
        QVERIFY(prompt.contains("## TRANSCRIPT (energy-annotated)\n\n\n## SELECTION RULES"));
    }

    // Generated media on the run's axis: a 6-second intro before the interview. The fenced answer
    // has a 45 s segment (trimmed), a 4.9 s one, a quiet one and one past both files (dropped); the
    // rest is renumbered and the acts follow.
    void fencedAnswerOnRealAudio()
    {
        const auto intro = passages(m_dir.path(), "intro.wav", {-50.0});
        QVERIFY2(intro, qPrintable(intro.error));
        // Six seconds: cut the 5 s passage file's sibling to length with silence padding.
        const auto introSix = MediaFixtures::ffmpeg({"-i", intro.path, "-af", "apad", "-t", "6", m_dir.filePath("intro6.wav")},
                                                    m_dir.filePath("intro6.wav"));
        QVERIFY2(introSix, qPrintable(introSix.error));
        const QList<double> levels{-12, -13, -14, -15, -16, -17, -18, -19, -20, -50, -50, -21};
        const auto talk = passages(m_dir.path(), "talk.wav", levels);
        QVERIFY2(talk, qPrintable(talk.error));

        LocalPipeline pipeline;
        const QStringList media{introSix.path, talk.path};
        QVERIFY(CoroTest::await(pipeline.extractAudio(media)).value());
        pipeline.setLastMediaPaths(media);

        QList<std::tuple<double, double, QString>> lines{{0.5, 5.5, "intro"}};
        for (int i = 0; i < 12; ++i)
            lines.append({6 + 5.0 * i + 0.2, 6 + 5.0 * i + 4.8, QStringLiteral("line %1").arg(i)});

        const QJsonObject answer{
            {"segments", QJsonArray{segment(3, 6, 51), segment(5, 52, 56.9), segment(7, 51.5, 61),
                                    segment(9, 26, 38), segment(11, 70, 75)}},
            {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "Act 1: Start"}, {"segments", QJsonArray{3, 5}}},
                                                         QJsonObject{{"name", "Act 2: End"}, {"segments", QJsonArray{7, 9, 11}}}}},
                                      {"totalDuration", 75.9}}},
            {"subtitles", QJsonArray{QJsonObject{{"startTime", 0}, {"endTime", 3}, {"text", "Hi"}}}},
            {"estimatedDuration", 75.9}};
        m_server->respond("POST", "/v1/messages",
                          reply("```json\n" + QString::fromUtf8(QJsonDocument(answer).toJson()) + "```\n"));

        const auto story = CoroTest::await(
            pipeline.storyAnalysis().analyze(transcript(lines, "en"), 1, "en", "Moderate pace"), std::chrono::minutes(2));
        QVERIFY(story && *story);
        const MiningResults& r = **story;
        QCOMPARE(r.segments.size(), 2);
        QCOMPARE(r.segments.at(0).index, 0);
        QCOMPARE(r.segments.at(0).startTime, 6.0);
        QCOMPARE(r.segments.at(0).endTime, 36.0);
        QCOMPARE(r.segments.at(1).index, 1);
        QCOMPARE(r.segments.at(1).startTime, 26.0);
        QCOMPARE(r.structure.acts.at(0).segments, QList<qint64>{0});
        QCOMPARE(r.structure.acts.at(1).segments, QList<qint64>{1});
        QCOMPARE(r.estimatedDuration, 75.9);

        const QStringList log = texts(pipeline);
        QCOMPARE(log.mid(0, 4),
                 (QStringList{"  Extracting audio energy profile...", "  intro6.wav: 6s extracted",
                              "  talk.wav: 60s extracted",
                              "  Energy: 7 loud, 3 medium, 3 quiet — thresholds: quiet<-21dB<med<-18dB<loud"}));
        QVERIFY(log.at(4).startsWith("  Sending "));
        QCOMPARE(log.mid(5), (QStringList{"🔑 API key found (sk-ant-api03...)",
                                          "  ⚠ Trimming segment 3 from 45.0s to 30s",
                                          "  ✗ Reject seg 7: RMS -50.0dB < -21.0dB",
                                          "  ✗ Reject seg 11: no file holds it (70.0–75.0 s)",
                                          "  Energy audit: 2 passed, 3 rejected"}));
        // The intro's quiet line is annotated as quiet in its place on the axis.
        const QString prompt = m_server->requests().first().json()["messages"][0]["content"].toString();
        QVERIFY(prompt.contains("[0.5-5.5s] 🔇 intro\n[6.2-10.8s] 🔊 line 0\n"));
        QVERIFY(prompt.contains("[51.2-55.8s] 🔇 line 9\n"));
    }

    // Samples that stop short of the file's sound, or none at all, fail the step with the cause:
    // the loud moment past where they stop is never measured as silence and rejected.
    void aShortDecodeFailsTheStep_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("line");
        QTest::addRow("the decode stops early") << 0 << "  ✗ talk.wav: its loudness decode stopped at 30.0 s of 60.0 s";
        QTest::addRow("the decode fails")
            << 1 << "  ✗ talk.wav: its loudness could not be read: Invalid data found when processing input";
        QTest::addRow("the ingest's samples stop early") << 2 << "  ✗ talk.wav: its loudness decode stopped at 30.0 s of 60.0 s";
    }
    void aShortDecodeFailsTheStep()
    {
        QFETCH(int, how);
        QFETCH(QString, line);
        const QList<double> levels{-30, -31, -32, -33, -34, -35, -36, -37, -14, -12, -13, -40};
        const auto talk = passages(m_dir.path(), "talk.wav", levels);
        QVERIFY2(talk, qPrintable(talk.error));
        m_server->respond("POST", "/v1/messages",
                          reply(QString::fromUtf8(QJsonDocument(QJsonObject{
                                    {"segments", QJsonArray{segment(0, 0, 10), segment(1, 40, 55)}},
                                    {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "One"}, {"segments", QJsonArray{0, 1}}}}},
                                                              {"totalDuration", 25}}},
                                    {"subtitles", QJsonArray{}},
                                    {"estimatedDuration", 25}}).toJson())));

        QList<std::tuple<double, double, QString>> lines;
        for (int i = 0; i < 12; ++i)
            lines.append({5.0 * i + 0.2, 5.0 * i + 4.8, QStringLiteral("line %1").arg(i)});
        const QList<SourceFile> files{{"talk.wav", talk.path, 0, 60, 60}};
        QStringList log;
        const StoryAnalysis analysis(loggingTo(log), [files, how](QList<TimeSpan> spans) {
            EnergyHooks hooks{how == 1 ? Loudness::Runner(damaged) : Loudness::Runner(stopsAt30), [](const QString&) {}};
            if (how == 2) {
                hooks.knownSamples = [](const QString&, const QString&) {
                    return std::make_shared<const Loudness::Samples>(30000, std::int16_t(8000));
                };
            }
            return measureEnergy(files, std::move(spans), hooks);
        });
        const auto story = CoroTest::await(analysis.analyze(transcript(lines, "en"), 1, "en", "Moderate pace"),
                                           std::chrono::minutes(1));
        QVERIFY(story);
        QVERIFY2(!*story, qPrintable(log.join('\n')));
        QVERIFY2(log.contains(line), qPrintable(log.join('\n')));
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(log.filter("Reject").isEmpty());
    }

    // Over three lines the thresholds meet at the middle line's level: no line is quiet beside
    // the others by a fit of three, so no moment is rejected by them.
    void thresholdsThatMetRejectNothing()
    {
        const auto talk = passages(m_dir.path(), "three.wav", {-40, -28, -20});
        QVERIFY2(talk, qPrintable(talk.error));
        m_server->respond("POST", "/v1/messages",
                          reply(QString::fromUtf8(QJsonDocument(QJsonObject{
                                    {"segments", QJsonArray{segment(0, 0, 5), segment(1, 5, 10), segment(2, 10, 15)}},
                                    {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "One"}, {"segments", QJsonArray{0, 1, 2}}}}},
                                                              {"totalDuration", 15}}},
                                    {"subtitles", QJsonArray{}},
                                    {"estimatedDuration", 15}}).toJson())));
        const QList<SourceFile> files{{"three.wav", talk.path, 0, 15, 15}};
        QStringList log;
        const StoryAnalysis analysis(loggingTo(log), [files](QList<TimeSpan> spans) {
            return measureEnergy(files, std::move(spans), EnergyHooks{Loudness::directRunner(), [](const QString&) {}});
        });
        const auto story = CoroTest::await(
            analysis.analyze(transcript({{0, 5, "low"}, {5, 10, "middle"}, {10, 15, "high"}}, "en"), 1, "en", "Moderate pace"),
            std::chrono::minutes(1));
        QVERIFY(story && *story);
        QVERIFY(log.contains("  Energy: 2 loud, 0 medium, 1 quiet — thresholds: quiet<-28dB<med<-28dB<loud"));
        QVERIFY2(log.filter("Reject").isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE((*story)->segments.size(), 3);
    }

    // Answers that give no story, each with its line.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        const QByteArray longError = QByteArray(R"({"type":"error","error":{"message":")") + QByteArray(400, 'x') + "\"}}";
        QTest::addRow("500") << 500 << longError
                             << QStringList{"  Claude HTTP error: " + QString::fromUtf8(longError.left(300)) + " (HTTP 500)"};
        QTest::addRow("529, empty body") << 529 << QByteArray() << QStringList{"  Claude HTTP error: HTTP 529"};
        QTest::addRow("empty content") << 200 << QByteArray(R"({"content":[],"id":"m"})")
                                       << QStringList{R"(  Claude response parse error: {"content":[],"id":"m"})"};
        QTest::addRow("body not json") << 200 << QByteArray("<html>gateway</html>")
                                       << QStringList{"  Claude response parse error: <html>gateway</html>"};
        QTest::addRow("no connection") << -1 << QByteArray()
                                       << QStringList{"  Claude request failed: Connection refused"};
        QTest::addRow("answer not json")
            << 200 << reply("Sorry, I can't {help} with that").body
            << QStringList{"  JSON decode error: ", "  Response preview: {help}..."};
        QTest::addRow("no braces")
            << 200 << reply("```\nNo moments found.\n```").body
            << QStringList{"  JSON decode error: ", "  Response preview: No moments found...."};
        QTest::addRow("braces reversed")
            << 200 << reply("} and then {").body
            << QStringList{"  JSON decode error: ", "  Response preview: } and then {..."};
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        if (status < 0)
            qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
        else
            m_server->respond("POST", "/v1/messages", FakeHttpServer::text(body, status, "application/json"));
        LocalPipeline pipeline;
        const auto story = CoroTest::await(
            pipeline.storyAnalysis().analyze(transcript({{0, 5, "Hi"}}, "en"), 5, "en", "Moderate pace"));
        QVERIFY(story);
        QVERIFY(!*story);
        const QStringList log = texts(pipeline, 4);
        QCOMPARE(log.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(log.at(i).startsWith(lines.at(i)), qPrintable(log.at(i)));
        QCOMPARE(pipeline.logs().at(4).kind, LogKind::accent);
    }

    void lenientAnswerIsRecovered()
    {
        m_server->respond("POST", "/v1/messages",
                          reply(TestFiles::dataText("story/prose_around_story.txt")));
        LocalPipeline pipeline;
        const auto story = CoroTest::await(
            pipeline.storyAnalysis().analyze(transcript({{0, 50, "Hi"}}, "en"), 5, "en", "Moderate pace"));
        QVERIFY(story && *story);
        QCOMPARE((*story)->segments.size(), 1);
        QCOMPARE((*story)->segments.first().endTime, 46.0); // read as it came, not trimmed
        QCOMPARE((*story)->estimatedDuration, 45.0);
        const QStringList log = texts(pipeline, 4);
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(0).startsWith("  JSON decode error: "));
        QVERIFY(log.at(1).startsWith(R"(  Response preview: {"segments":[{"index":0)"));
        QCOMPARE(log.at(2), QStringLiteral("  ✓ Recovered via manual parse"));
    }

    // Only a long key shows its first 12 characters; a short one is never shown; an empty one is
    // reported and still sent.
    void keyStatus_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("long") << longKey << QStringList{"🔑 API key found (sk-ant-api03...)"};
        QTest::addRow("short") << QByteArray("sk-short-9") << QStringList{"🔑 API key found (hidden)"};
        QTest::addRow("empty") << QByteArray()
                               << QStringList{"⚠️ API key is EMPTY — checked env, ~/.config/anthropic/api_key, ~/.zshrc",
                                              "  Home dir: " + Paths::passwordDatabaseHome(),
                                              "  Fix: echo $ANTHROPIC_API_KEY > ~/.config/anthropic/api_key"};
    }
    void keyStatus()
    {
        QFETCH(QByteArray, key);
        QFETCH(QStringList, lines);
        qputenv("ANTHROPIC_API_KEY", key);
        m_server->respond("POST", "/v1/messages", FakeHttpServer::text("denied", 401));
        LocalPipeline pipeline;
        QVERIFY(!CoroTest::await(pipeline.storyAnalysis().analyze(transcript({{0, 5, "Hi"}}, "en"), 5, "en", "x")).value());
        QCOMPARE(texts(pipeline).mid(3, lines.size()), lines);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().header("x-api-key"), key);
        if (key.size() < 40 && !key.isEmpty()) {
            for (const PipelineLog& line : pipeline.logs())
                QVERIFY2(!line.text.contains(QString::fromLatin1(key.left(6))), qPrintable(line.text));
        }
    }

    // A key holding a line break or another control character is refused with its own line and
    // never reaches the server, wherever it was found.
    void keyWithControlCharactersIsNeverSent_data()
    {
        QTest::addColumn<QByteArray>("environment"); // empty: unset
        QTest::addColumn<QByteArray>("keyFile");     // ~/.config/anthropic/api_key; empty: none
        QTest::addRow("CR LF in the environment") << QByteArray("sk-ant-abc\r\nX-Injected: yes") << QByteArray();
        QTest::addRow("tab in the environment") << QByteArray("sk-ant-abc\tdef") << QByteArray();
        QTest::addRow("two-line key file") << QByteArray() << QByteArray("sk-ant-one\nsk-ant-two\n");
    }
    void keyWithControlCharactersIsNeverSent()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, keyFile);
        QTemporaryDir home;
        Paths::overridePasswordDatabaseHome(home.path());
        if (environment.isEmpty())
            qunsetenv("ANTHROPIC_API_KEY");
        else
            qputenv("ANTHROPIC_API_KEY", environment);
        if (!keyFile.isEmpty()) {
            QDir().mkpath(home.filePath(".config/anthropic"));
            QFile file(home.filePath(".config/anthropic/api_key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(keyFile);
        }
        m_server->setDefault("POST", "/v1/messages", FakeHttpServer::text("{}", 200));
        LocalPipeline pipeline;
        const auto story = CoroTest::await(pipeline.storyAnalysis().analyze(transcript({{0, 5, "Hi"}}, "en"), 5, "en", "x"));
        Paths::overridePasswordDatabaseHome(QString());
        QVERIFY(story);
        QVERIFY(!*story);
        QVERIFY(m_server->requests().isEmpty());
        const QStringList log = texts(pipeline);
        QVERIFY2(log.last().startsWith("  ✗ API key refused: it holds a line break or another control character"),
                 qPrintable(log.join('\n')));
        for (const QString& line : log)
            QVERIFY2(!line.contains("sk-ant"), qPrintable(line));
    }

    // A cancel while the model is slow to answer: the request is aborted at once, not awaited.
    void cancelAbortsTheRequest()
    {
        auto answer = reply(TestFiles::dataText("story/empty_story.json"));
        answer.delayMs = 60 * 1000;
        m_server->respond("POST", "/v1/messages", answer);
        LocalPipeline pipeline;
        const RunGuard run = pipeline.beginRun();
        connect(m_server, &FakeHttpServer::requestReceived, &pipeline, [&] { pipeline.cancel(); });
        const auto story = CoroTest::await(
            pipeline.storyAnalysis().analyze(transcript({{0, 5, "Hi"}}, "en"), 5, "en", "x"), std::chrono::seconds(20));
        QVERIFY(story);
        QVERIFY(!*story);
        QVERIFY(run.stale());
        QCOMPARE(pipeline.logs().size(), 4);
    }

    // A cancel while the model works: the answer is dropped, nothing more is logged.
    void cancelDuringTheRequest()
    {
        auto answer = reply(TestFiles::dataText("story/empty_story.json"));
        answer.delayMs = 100;
        m_server->respond("POST", "/v1/messages", answer);
        LocalPipeline pipeline;
        const RunGuard run = pipeline.beginRun();
        connect(m_server, &FakeHttpServer::requestReceived, &pipeline, [&] { pipeline.cancel(); });
        QVERIFY(!CoroTest::await(pipeline.storyAnalysis().analyze(transcript({{0, 5, "Hi"}}, "en"), 5, "en", "x")).value());
        QVERIFY(run.stale());
        QCOMPARE(pipeline.logs().size(), 4);
    }

    void styleText_data()
    {
        QTest::addColumn<StyleSliders>("sliders");
        QTest::addColumn<QString>("preset"); // "" : none
        QTest::addColumn<bool>("magic");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("expected");
        const QString moderate = "Moderate pace\nBalanced structure\nModerate emotion\nMedium length segments\n"
                                 "Moderate boldness\nBalanced silence";
        QTest::addRow("defaults") << StyleSliders{} << "" << false << "" << moderate;
        QTest::addRow("corporate") << StyleSliders{0.7, 0.9, 0.3, 0.25, 0.1, 0.2} << "corporate" << false << ""
                                   << "Base style: Corporate — Tight, message-driven, clear arc\nModerate pace\n"
                                      "Rigid, structured\nModerate emotion\nTight cuts, short segments\n"
                                      "Conservative, safe choices\nFill gaps, keep moving";
        QTest::addRow("cinema verite, sliders of the argument")
            << StyleSliders{0.29, 0.71, 0.0, 1.0, 0.3, 0.7} << "cinema-verite" << false << ""
            << "Base style: Cinéma Vérité — Observational, long takes, raw emotion\nMeditative, slow\n"
               "Rigid, structured\nReserved, understated\nExtended, breathing room\nModerate boldness\n"
               "Balanced silence";
        QTest::addRow("unknown preset") << StyleSliders{} << "Corporate" << false << "" << moderate;
        QTest::addRow("magic ignores the rest")
            << StyleSliders{1, 1, 1, 1, 1, 1} << "sizzle" << true << ""
            << "MAGIC MODE: Listen to the content and decide the best style yourself. Match the tone of the speaker "
               "and subject matter. Explain your style choice in the results.";
        QTest::addRow("magic with notes")
            << StyleSliders{} << "" << true << "  Keep the laugh.\nEnd on the river. \n"
            << "MAGIC MODE: Listen to the content and decide the best style yourself. Match the tone of the speaker "
               "and subject matter. Explain your style choice in the results.\n\n"
               "DIRECTOR'S NOTES (highest priority — follow these instructions):\nKeep the laugh.\nEnd on the river.";
        QTest::addRow("notes after sliders") << StyleSliders{} << "" << false << "\tShort!\n"
                                             << moderate + "\n\nDIRECTOR'S NOTES (highest priority — follow these "
                                                           "instructions):\nShort!";
        QTest::addRow("blank notes") << StyleSliders{} << "" << false << " \n\n " << moderate;
    }
    void styleText()
    {
        QFETCH(StyleSliders, sliders);
        QFETCH(QString, preset);
        QFETCH(bool, magic);
        QFETCH(QString, notes);
        QFETCH(QString, expected);
        const std::optional<QString> presetId = preset.isEmpty() ? std::nullopt : std::optional<QString>(preset);
        QCOMPARE(StoryAnalysis::stylePrompt(sliders, presetId, magic, notes), expected);
    }
};

ORELO_TEST_MAIN(TestStoryAnalysis)
#include "tst_storyanalysis.moc"
