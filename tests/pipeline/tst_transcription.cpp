// Speech-to-text through the loopback stand-in of the transcription endpoint.
#include "pipeline/KeyStore.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/Transcription.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Checks the speech-to-text code end to end against a local HTTP server that records each request
// and plays back prepared answers. Before each test row a fresh server is started and the base
// address and key are put in the environment, so they must be set before a request is made. Single
// requests go through OneRequest and are judged by the reply they return. Whole transcriptions go
// through a LocalPipeline, or through a bare Transcription whose host callbacks write into an
// Outcome. Answers are tied to chunks by the file name in the request body, because requests
// running side by side have no fixed order of arrival.
const QByteArray openAiKey = "sk-proj-test-0123456789abcdefghijklmnopqrstuvwxyz";

// Builds an answer in the shape the decoder reads. The top-level text is a fixed phrase that no
// expected transcript contains, so a result taken from it instead of from the segments would fail
// the comparisons.
QJsonObject whisper(const QList<std::tuple<double, double, QString>>& lines, const QString& language = QString())
{
    QJsonArray segments;
    for (const auto& [start, end, text] : lines)
        segments.append(QJsonObject{{"id", 0}, {"start", start}, {"end", end}, {"text", text}});
    QJsonObject o{{"text", "whole text"}, {"segments", segments}, {"duration", 300}};
    // With no language given the key is absent, not empty. The last chunk in runningOffsets
    // depends on this: its line is expected to carry "unknown".
    if (!language.isEmpty())
        o.insert("language", language);
    return o;
}

// One request through the unit, with the key the pipeline uses (read afresh from the environment).
struct OneRequest {
    // The unit's network callback captures this and reads the member at call time, so an instance
    // must stay where it was built; a copy's callback would still point into the source object.
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    // Log lines and progress are thrown away here, so tests using this struct look at the failures
    // in the reply.
    Transcription unit{Transcription::Host{[] { return KeyStore().openaiKey(); }, [this] { return network; },
                                           [](const QString&, LogKind) {}, [](double) {}}};
};

// Keeps only the text of each log line, in order. The kind of a line is compared only in the tests
// that use Outcome.
QStringList texts(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& line : pipeline.logs())
        out << line.text;
    return out;
}

// The boundary of a request, checked to be a fresh upper-case UUID.
QByteArray boundaryOf(const FakeHttpServer::Request& request)
{
    // An empty result stands for a missing prefix as well as for a malformed boundary, so a caller
    // that builds on the value has to check for empty first.
    const QByteArray contentType = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    if (!contentType.startsWith(prefix))
        return {};
    const QByteArray boundary = contentType.mid(prefix.size());
    // Anchored at both ends, so quotes around the boundary, a parameter after it or lower-case hex
    // digits all give an empty result.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(QString::fromLatin1(boundary)).hasMatch() ? boundary : QByteArray();
}

// Numbers print in their shortest form, so 290.0 becomes "290" and 600.25 stays as it is. Text and
// language are filled in by one call, which keeps a percent sign in the text from being taken for
// a placeholder.
QStringList lines(const QList<TranscriptSegment>& segments)
{
    QStringList out;
    for (const TranscriptSegment& s : segments)
        out << QStringLiteral("%1-%2 %3 %4").arg(s.start).arg(s.end).arg(s.text, s.language);
    return out;
}

// The multipart text that names a chunk's file, to answer a request by the chunk it carries.
QByteArray fileNamed(const QByteArray& name)
{
    // The quotes are part of the match, so only the whole file name fits, not a longer name that
    // contains it.
    return "filename=\"" + name + "\"";
}

} // namespace

// Qt Test runs init and cleanup around every data row, while the temporary directory lives as long
// as the object. Files written by one row are therefore still there in the next and are
// overwritten when a name is used again.
class TestTranscription : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Parented to the test object but deleted by hand after each row; deleting a QObject takes it
    // off its parent's list, so it is not destroyed twice.
    FakeHttpServer* m_server = nullptr;

    // `count` one-byte chunk files, 300 s apart on the axis.
    QList<AudioChunk> smallChunks(qsizetype count)
    {
        QList<AudioChunk> chunks;
        for (qsizetype i = 0; i < count; ++i) {
            // The zero-padded index starts at 0, so chunk 2 of a log line is chunk_001.wav. The
            // prepared answers rely on these names.
            const QString path = m_dir.filePath(QString::asprintf("chunk_%03lld.wav", static_cast<long long>(i)));
            QFile f(path);
            // QVERIFY returns without a value and cannot be used in a function that returns a
            // list, so a file that fails to open is passed over here.
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
            chunks.append(AudioChunk{path, 300.0 * double(i), 300.0, {}});
        }
        return chunks;
    }

    // What a transcription published and sent.
    struct Outcome {
        QStringList lines; // "colour text"
        QList<double> progress;
        QStringList transcript; // "start-end text language" per line, then the transcript's language
        // The boundary is new for each request and the arrival order can differ between runs;
        // without replacing the one and sorting away the other, two runs could not be compared.
        QList<QByteArray> bodies; // boundary replaced, sorted
        int mostOutstanding = 0;       // requests the server held at once
        int sentBeforeFirstAnswer = 0; // requests that arrived before chunk 1 was answered
        std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();

        // The callbacks hold a pointer to this Outcome, so it must outlive the Transcription's
        // work and must not be moved while that is running.
        Transcription::Host host()
        {
            return {[] { return QString::fromLatin1(openAiKey); }, [this] { return network; },
                    [this](const QString& text, LogKind kind) { lines << rawValue(kind) + QLatin1Char(' ') + text; },
                    [this](double value) { progress << value; }};
        }
    };

private slots:
    // Setting both variables for every row also undoes what a test changed, such as the
    // unreachable address in failedRequests or the key removed in keyWithLineBreakIsNeverSent.
    void init()
    {
        // A new server starts with no recorded requests, which lets the tests compare absolute
        // request counts.
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->isListening());
        qputenv("OPENAI_BASE_URL", m_server->baseUrl().toUtf8());
        qputenv("OPENAI_API_KEY", openAiKey);
    }
    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    // Both requests byte for byte: field order, the language field only when it is not
    // exactly "auto", the file part's headers, and the closing delimiter.
    void multipartBodies_data()
    {
        QTest::addColumn<bool>("words");
        QTest::addColumn<QString>("language");
        QTest::addRow("segments, en") << false << "en";
        QTest::addRow("segments, auto") << false << "auto";
        QTest::addRow("words, de") << true << "de";
        QTest::addRow("words, Auto is sent") << true << "Auto";
        QTest::addRow("segments, empty language is sent") << false << "";
    }
    void multipartBodies()
    {
        QFETCH(bool, words);
        QFETCH(QString, language);
        // The explicit length keeps the zero byte after RIFF from ending the array early. The line
        // break with two dashes resembles a delimiter and the last byte is not valid UTF-8, so the
        // body matches only if the audio is passed through raw.
        const QByteArray audio("RIFF\x00\x01\r\n--fake audio bytes\xff", 28);
        const QString path = m_dir.filePath(words ? "word_seg_3.wav" : "chunk_001.wav");
        {
            // The inner block closes the file, which flushes its bytes to disk before the request
            // reads them.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(audio);
        }
        // The answer carries both an empty segments list and an empty words list, so one default
        // serves the two kinds of request.
        m_server->setDefault("POST", "/v1/audio/transcriptions",
                             FakeHttpServer::json(QJsonObject{{"text", "hi"},
                                                              {"segments", QJsonArray{}},
                                                              {"words", QJsonArray{}}}));
        OneRequest one;
        QStringList failures;
        // Word timestamps are asked for through post, which takes the granularity as an argument;
        // transcribeChunk is expected to ask for segments by itself.
        if (words) {
            const auto posted = CoroTest::await(one.unit.post(path, QStringLiteral("word"), language, 120000));
            QVERIFY(posted && posted->answer);
            failures = posted->failures;
        } else {
            const auto reply = CoroTest::await(one.unit.transcribeChunk(path, language));
            QVERIFY(reply && reply->response);
            failures = reply->failures;
        }

        QCOMPARE(m_server->requests().size(), 1);
        const auto request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/v1/audio/transcriptions"));
        QCOMPARE(request.header("Authorization"), "Bearer " + openAiKey);
        const QByteArray b = boundaryOf(request);
        // The expected body is built from this boundary, so an empty one has to stop the test
        // here.
        QVERIFY2(!b.isEmpty(), request.header("Content-Type").constData());

        QByteArray expected = "--" + b + "\r\n"
                              "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
                              "--" + b + "\r\n"
                              "Content-Disposition: form-data; name=\"response_format\"\r\n\r\nverbose_json\r\n"
                              "--" + b + "\r\n"
                              "Content-Disposition: form-data; name=\"timestamp_granularities[]\"\r\n\r\n"
                              + (words ? "word" : "segment") + "\r\n";
        // The comparison is case-sensitive and makes no exception for an empty string: "Auto" is
        // sent as written, and "" gives a language field with an empty value.
        if (language != QLatin1String("auto"))
            expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n" + language.toUtf8()
                        + "\r\n";
        // Only the file's own name is expected, without the directory it lies in.
        expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
                    + (words ? "word_seg_3.wav" : "chunk_001.wav") + "\"\r\nContent-Type: audio/wav\r\n\r\n" + audio
                    + "\r\n--" + b + "--\r\n";
        QCOMPARE(request.body, expected);
        QVERIFY(failures.isEmpty());
    }

    // Both requests go through the same unit, so a boundary made once per unit and reused would
    // fail.
    void everyRequestHasItsOwnBoundary()
    {
        const QString path = m_dir.filePath("a.wav");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        m_server->setDefault("POST", "/v1/audio/transcriptions", FakeHttpServer::json(whisper({})));
        OneRequest one;
        QVERIFY(CoroTest::await(one.unit.transcribeChunk(path, "en")));
        QVERIFY(CoroTest::await(one.unit.transcribeChunk(path, "en")));
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(boundaryOf(m_server->requests().at(0)) != boundaryOf(m_server->requests().at(1)));
    }

    // 601 s of audio in three chunks: lines land at their chunk's offset, also when the middle
    // chunk fails, whether its request failed or its cut did.
    void runningOffsets_data()
    {
        QTest::addColumn<int>("middleStatus"); // 0: the middle chunk's cut failed
        QTest::addRow("all answer") << 200;
        QTest::addRow("chunk 2 answers 500") << 500;
        QTest::addRow("chunk 2 was not cut") << 0;
    }
    void runningOffsets()
    {
        QFETCH(int, middleStatus);
        // 601 s is one second more than two full chunks: the cut gives 300, 300 and 1 s, and the
        // third chunk starts at 600.
        const auto audio = MediaFixtures::silence(m_dir.path(), 601, "long.wav");
        QVERIFY2(audio, qPrintable(audio.error));
        LocalPipeline pipeline;
        auto chunks = CoroTest::await(pipeline.chunkAudio(audio.path)).value();
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(chunks.at(2).offset, 600.0);
        if (middleStatus == 0) {
            // An empty path together with a failure text stands for a chunk whose cut failed,
            // without having to provoke a real disk error.
            chunks[1].path.clear();
            chunks[1].failure = QStringLiteral("No space left on device");
        }

        const QString route = "/v1/audio/transcriptions";
        m_server->respondWhen("POST", route, fileNamed("chunk_000.wav"),
                              FakeHttpServer::json(whisper({{0.0, 2.5, " First."}, {290, 299.5, "Two"}}, "en")));
        if (middleStatus == 200)
            m_server->respondWhen("POST", route, fileNamed("chunk_001.wav"),
                                  FakeHttpServer::json(whisper({{10, 12, "Middle"}}, "de")));
        else if (middleStatus == 500)
            m_server->respondWhen("POST", route, fileNamed("chunk_001.wav"),
                                  FakeHttpServer::text("upstream exploded", 500));
        m_server->respondWhen("POST", route, fileNamed("chunk_002.wav"),
                              FakeHttpServer::json(whisper({{0.25, 0.75, "Last"}})));

        const auto transcript = CoroTest::await(pipeline.transcribe(chunks, "auto")).value();
        QVERIFY(transcript);
        QStringList got;
        for (const TranscriptSegment& s : transcript->segments)
            got << QStringLiteral("%1-%2 %3 %4").arg(s.start).arg(s.end).arg(s.text, s.language);
        QStringList expected{"0-2.5  First. en", "290-299.5 Two en"};
        // The chunk's offset is added to each time: 300 + 10 gives 310 and 300 + 12 gives 312. In
        // the last chunk 600 + 0.25 gives 600.25, whether or not the middle one failed.
        if (middleStatus == 200)
            expected << "310-312 Middle de";
        expected << "600.25-600.75 Last unknown";
        QCOMPARE(got, expected);
        QCOMPARE(transcript->language, QStringLiteral("en"));
        // A chunk that was not cut counts as failed, just like one whose request was refused.
        QCOMPARE(transcript->failedChunks, middleStatus == 200 ? 0 : 1);
        // The middle chunk covers 300 to 600 s, hence 5:00–10:00. The empty entry for status 200
        // is not compared, since the check below then expects an empty list.
        const QStringList unheard{middleStatus == 0     ? "5:00–10:00 could not be cut: No space left on device"
                                  : middleStatus == 500 ? "5:00–10:00 was not transcribed: Whisper error: upstream "
                                                          "exploded (HTTP 500)"
                                                        : ""};
        QCOMPARE(transcript->unheard, middleStatus == 200 ? QStringList() : unheard);
        QCOMPARE(m_server->requests().size(), middleStatus == 0 ? 2 : 3);
        for (const auto& r : m_server->requests())
            QVERIFY(!r.body.contains("name=\"language\"")); // "auto" leaves the field out

        // Lines are expected strictly in chunk order although requests may overlap: what goes
        // wrong with chunk 2 is logged after its own start line and before that of chunk 3. An
        // uncut chunk gets a start line too.
        QStringList log{"  Transcribing chunk 1/3...", "  Transcribing chunk 2/3..."};
        if (middleStatus == 500)
            log << "  Whisper error: upstream exploded (HTTP 500)";
        if (middleStatus == 500)
            log << "  ⚠ Chunk 2 failed, skipping";
        // Nothing was sent of a chunk that was not cut: its span and the cut's cause are named.
        if (middleStatus == 0)
            log << "  ⚠ 5:00–10:00 could not be cut: No space left on device, skipping";
        log << "  Transcribing chunk 3/3...";
        QCOMPARE(texts(pipeline), log);
        // Progress is set when a chunk's turn comes, as 0.15 + 0.3 × index / count. For the third
        // of three chunks that is 0.15 + 0.3 × 2/3 = 0.35, and finishing it adds nothing.
        QCOMPARE(pipeline.progress(), 0.15 + 0.3 * (2.0 / 3.0));
        for (const PipelineLog& line : pipeline.logs())
            QVERIFY(!line.text.contains(QString::fromLatin1(openAiKey)));
    }

    void nothingTranscribedGivesNoTranscript()
    {
        LocalPipeline pipeline;
        // An empty chunk list ends with no transcript, no log line and progress left at zero.
        QVERIFY(!CoroTest::await(pipeline.transcribe({}, "en")).value());
        QVERIFY(pipeline.logs().isEmpty());
        QCOMPARE(pipeline.progress(), 0.0);

        const QString path = m_dir.filePath("quiet.wav");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // The request succeeds but holds no segments. That also gives no transcript, yet it is no
        // failure, so only the start line is logged.
        m_server->setDefault("POST", "/v1/audio/transcriptions", FakeHttpServer::json(whisper({})));
        QVERIFY(!CoroTest::await(pipeline.transcribe({{path, 0, 1, {}}}, "en")).value());
        QCOMPARE(texts(pipeline), QStringList{"  Transcribing chunk 1/1..."});
    }

    void failedRequests_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line"); // "" : no line at all
        // Longer than the 200 characters expected in the message, so the row shows that the
        // server's text is cut.
        const QByteArray longBody(500, 'e');
        QTest::addRow("error status, long body") << 429 << longBody << "  Whisper error: " + QString(200, 'e') + " (HTTP 429)";
        QTest::addRow("error status, empty body") << 503 << QByteArray() << "  Whisper error: HTTP 503";
        QTest::addRow("error body not UTF-8") << 400 << QByteArray("\xff\xfe\xfd") << "  Whisper error: unknown";
        QTest::addRow("success, undecodable") << 200 << QByteArray(R"({"text":"x"})")
                                              << "  Whisper request failed: segments";
        // Negative values are not HTTP statuses but choose a setup below: -1 points the address at
        // a closed port, -2 uses a path with no file.
        QTest::addRow("no connection") << -1 << QByteArray() << "  Whisper request failed: Connection refused";
        QTest::addRow("unreadable file") << -2 << QByteArray() << "";
    }
    void failedRequests()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QString path = m_dir.filePath("one.wav");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused at once.
        if (status == -1)
            qputenv("OPENAI_BASE_URL", "http://127.0.0.1:1");
        if (status == -2)
            path = m_dir.filePath("missing.wav");
        if (status >= 0)
            m_server->respond("POST", "/v1/audio/transcriptions", FakeHttpServer::text(body, status));
        OneRequest one;
        const auto reply = CoroTest::await(one.unit.transcribeChunk(path, "en"));
        QVERIFY(reply && !reply->response);
        // A file that cannot be read is found before anything is sent: the reply has no response,
        // no failure line, and the server sees no request.
        if (line.isEmpty()) {
            QVERIFY(reply->failures.isEmpty());
            QVERIFY(m_server->requests().isEmpty());
            return;
        }
        QCOMPARE(reply->failures.size(), 1);
        // Only the start is compared, because more can follow the fixed part, such as the rest of
        // a network error's text.
        QVERIFY2(reply->failures.first().startsWith(line), qPrintable(reply->failures.first()));
    }

    // An OpenAI key with a line break never reaches the server.
    void keyWithLineBreakIsNeverSent()
    {
        const QString path = m_dir.filePath("key.wav");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        qputenv("OPENAI_API_KEY", "sk-abc\r\nX-Injected: yes");
        // A request that did go out would get a good answer, so the missing response below can
        // only come from the key being refused beforehand.
        m_server->setDefault("POST", "/v1/audio/transcriptions", FakeHttpServer::json(whisper({{0, 1, "x"}}, "en")));
        OneRequest one;
        const auto reply = CoroTest::await(one.unit.transcribeChunk(path, "en"));
        // Done before the checks, because a failing QVERIFY returns at once and would skip it.
        qunsetenv("OPENAI_API_KEY");
        QVERIFY(reply && !reply->response);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(reply->failures.size(), 1);
        QVERIFY(reply->failures.first().startsWith(
            "  ✗ OpenAI API key refused: it holds a line break or another control character"));
    }

    // A cancel while three requests are out: nothing more is sent, logged or published, the
    // answers still to come (and one already in) are dropped without being waited for, and no
    // transcript comes back.
    void cancelWhileRequestsAreOut()
    {
        const QList<AudioChunk> chunks = smallChunks(6);
        auto late = FakeHttpServer::json(whisper({{1, 2, "x"}}, "en"));
        // Longer than the 20 s limit on the await below, so a cancel that waited for these answers
        // would show up as a timeout.
        late.delayMs = 30000;
        m_server->setDefault("POST", "/v1/audio/transcriptions", late);
        // Chunk 2 is answered at once while chunk 1 is still out. Its result has to wait for its
        // turn and must be dropped by the cancel.
        m_server->respondWhen("POST", "/v1/audio/transcriptions", fileNamed("chunk_001.wav"),
                              FakeHttpServer::json(whisper({{1, 2, "early"}}, "en")));
        LocalPipeline pipeline;
        const RunGuard run = pipeline.beginRun();
        // Indexes start at 0, so the cancel comes as the third request arrives. With the pipeline
        // as context object the connection ends when it is destroyed.
        connect(m_server, &FakeHttpServer::requestReceived, &pipeline, [&](int index) {
            if (index == 2)
                pipeline.cancel();
        });
        const auto transcript = CoroTest::await(pipeline.transcribe(chunks, "en"), std::chrono::seconds(20));
        // The outer optional says whether the await finished in time, the inner one whether there
        // is a transcript; a cancel must give the first without the second.
        QVERIFY2(transcript, "the cancelled transcription waited for the answers it drops");
        QVERIFY(!*transcript);
        QVERIFY(run.stale());
        QCOMPARE(m_server->requests().size(), 3);
        // Chunk 2 has no start line though its request was sent and answered, since lines are
        // published in chunk order and chunk 1 never finished.
        QCOMPARE(texts(pipeline), QStringList{"  Transcribing chunk 1/6..."});
        QCOMPARE(pipeline.progress(), 0.15);
    }

    // Requests side by side against one after another, answered out of order with failures
    // between: the bodies sent, every published line and progress value, and the transcript are
    // the same, and never more than three requests are out.
    void sideBySideAsOneByOne_data()
    {
        // Per chunk: "ok:DELAY", "500:DELAY", "bad:DELAY" (undecodable), "gone" (unreadable file),
        // "uncut" (its cut failed).
        QTest::addColumn<QStringList>("chunks");
        // In every row chunk 1 succeeds and has the longest delay. The count of requests sent
        // before its answer depends on that, so a new row should keep it.
        QTest::addRow("chunk 2 answers before chunk 1")
            << QStringList{"ok:400", "ok:0", "ok:150", "ok:0", "ok:50"};
        QTest::addRow("failing chunk in the middle answers first")
            << QStringList{"ok:300", "500:0", "ok:100", "ok:0"};
        QTest::addRow("unreadable, uncut and undecodable chunks")
            << QStringList{"ok:300", "bad:0", "gone", "uncut", "ok:100", "ok:0"};
    }
    void sideBySideAsOneByOne()
    {
        QFETCH(QStringList, chunks);
        QList<AudioChunk> list = smallChunks(chunks.size());
        QList<TranscriptSegment> expected;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            if (chunks.at(i) == "gone")
                QVERIFY(QFile::remove(list.at(i).path));
            if (chunks.at(i) == "uncut")
                list[i].path.clear();
            // Failed chunks add no line and do not shift later ones. Chunk index 1 gives 301.5 to
            // 302.5 with "de", and even indexes give "en".
            if (chunks.at(i).startsWith("ok"))
                expected << TranscriptSegment{1.5 + 300.0 * double(i), 2.5 + 300.0 * double(i),
                                              QStringLiteral(" line %1").arg(i), i % 2 ? "de" : "en"};
        }

        // Runs the same chunks with at most `width` requests out at once. The request list is
        // cleared first so that indexes and bodies belong to this run alone.
        const auto runWith = [&](qsizetype width) {
            m_server->clearRequests();
            for (qsizetype i = 0; i < chunks.size(); ++i) {
                const QStringList kind = chunks.at(i).split(':');
                // "gone" and "uncut" have no delay part; no request is expected for them, so no
                // answer is prepared.
                if (kind.size() < 2)
                    continue;
                FakeHttpServer::Response answer =
                    kind.at(0) == "ok" ? FakeHttpServer::json(whisper({{1.5, 2.5, QStringLiteral(" line %1").arg(i)}},
                                                                      i % 2 ? "de" : "en"))
                    : kind.at(0) == "500" ? FakeHttpServer::text("overloaded", 500)
                                          : FakeHttpServer::json(QJsonObject{{"text", "no segments"}});
                answer.delayMs = kind.at(1).toInt();
                m_server->respondWhen("POST", "/v1/audio/transcriptions",
                                      fileNamed(QFileInfo(list.at(i).path).fileName().toUtf8()), answer);
            }
            Outcome out;
            int outstanding = 0;
            int firstChunk = -1; // its request's index; every row answers it late
            bool firstAnswered = false;
            const auto received = connect(m_server, &FakeHttpServer::requestReceived, this, [&](int index) {
                out.mostOutstanding = std::max(out.mostOutstanding, ++outstanding);
                // The first chunk's request is recognised by its file name, since with several
                // requests out it need not be the first to arrive.
                if (m_server->requests().at(index).body.contains(fileNamed("chunk_000.wav")))
                    firstChunk = index;
                // Chunk 1's own request is counted as well, which is why the run with width 1 is
                // expected to give 1.
                if (!firstAnswered)
                    ++out.sentBeforeFirstAnswer;
            });
            const auto answered = connect(m_server, &FakeHttpServer::requestAnswered, this, [&](int index) {
                --outstanding;
                firstAnswered = firstAnswered || index == firstChunk;
            });
            Transcription transcription(out.host(), width);
            // The predicate never asks to stop. A timeout is folded into "no transcript", which
            // leaves the list empty and fails the comparison with the expected lines.
            const auto transcript =
                CoroTest::await(transcription.transcribe(list, "fr", [] { return false; })).value_or(std::nullopt);
            // Both slots hold references to locals of this lambda, so they must be disconnected
            // before it returns; the server lives on into the next run.
            disconnect(received);
            disconnect(answered);
            if (transcript)
                out.transcript = lines(transcript->segments) << transcript->language;
            for (const auto& request : m_server->requests())
                out.bodies << QByteArray(request.body).replace(boundaryOf(request), "BOUNDARY");
            std::sort(out.bodies.begin(), out.bodies.end());
            return out;
        };
        const Outcome oneByOne = runWith(1);
        const Outcome sideBySide = runWith(3);

        // "fr" was requested, but each line takes the language of its answer, and the transcript
        // takes "en" from chunk 1.
        QCOMPARE(oneByOne.transcript, lines(expected) << "en");
        QCOMPARE(oneByOne.mostOutstanding, 1);
        QCOMPARE(oneByOne.sentBeforeFirstAnswer, 1);
        // Not an exact count, because a quick answer can leave before the third request arrives.
        QVERIFY(sideBySide.mostOutstanding <= 3);
        const auto sent = [](const QString& kind) { return kind.contains(':'); };
        // The window moves on only when the earliest chunk is done: chunk 2 answering early does
        // not let chunk 4 start. Of the first three chunks those with a delay part send something,
        // so "ok:300", "bad:0", "gone" gives 2.
        QCOMPARE(sideBySide.sentBeforeFirstAnswer, std::count_if(chunks.cbegin(), chunks.cbegin() + 3, sent));
        QCOMPARE(sideBySide.lines, oneByOne.lines);
        QCOMPARE(sideBySide.progress, oneByOne.progress);
        QCOMPARE(sideBySide.transcript, oneByOne.transcript);
        QCOMPARE(sideBySide.bodies, oneByOne.bodies);
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this .cpp, and its
// generated code needs to see the full definition.
ORELO_TEST_MAIN(TestTranscription)
#include "tst_transcription.moc"
