/*
 * Runs CloudProcessor through whole jobs against a fake service and checks both the requests it
 * sends and the state it publishes. A job has three stages in a fixed order: upload the audio and
 * receive a job id, start that id, then ask for its status until a story, an error or the last
 * attempt ends it. Job holds the server, the audio file and default answers for upload and start,
 * so a test sets up little more than the status answers or the stage that is to fail. run() turns
 * the outcome into text, while step, progress and results are read from the processor.
 */
#include "ServiceTestSupport.h"
#include "TestMain.h"

#include "service/CloudProcessor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace ServiceTest;
using namespace std::chrono_literals;

namespace {

// A complete story as the service would send it. completeOnFirstAnswer() compares it with the
// story written back by toJson(), so a key or value added here must survive reading and writing
// unchanged.
QJsonObject storyJson()
{
    return QJsonObject{
        {"segments", QJsonArray{QJsonObject{{"index", 1}, {"startTime", 1.5}, {"endTime", 9.25}, {"sourceClip", "a.wav"},
                                            {"transcript", "Hello"}, {"translation", "Hola"}, {"chapter", "Opening"}}}},
        {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "One"}, {"segments", QJsonArray{0}}}}},
                                  {"totalDuration", 7.75}}},
        {"subtitles", QJsonArray{QJsonObject{{"startTime", 1.5}, {"endTime", 3.0}, {"text", "Hello"}}}},
        {"estimatedDuration", 7.75},
    };
}

// Tells a missing result from a null one: without the third argument the key is left out, while
// QJsonValue() fills the optional and puts "result": null into the answer. pollingEndings() needs
// both.
FakeHttpServer::Response status(const QString& word, double progress, std::optional<QJsonValue> result = std::nullopt)
{
    QJsonObject o{{"status", word}, {"progress", progress}};
    if (result)
        o.insert("result", *result);
    return FakeHttpServer::json(o);
}

struct Job {
    // Must stay ahead of the ServiceAt member, which is built from it; members are built in the
    // order of their declaration.
    FakeHttpServer server;
    ServiceAt at{server};
    QTemporaryDir dir;
    QString audio;

    explicit Job(const QString& fileName = QStringLiteral("take.wav"), const QByteArray& bytes = "RIFF\0\1\2data")
    {
        audio = dir.filePath(fileName);
        // The file closes when the constructor ends, so its bytes are written out before a test
        // uploads them.
        QFile f(audio);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Upload and start succeed unless a test sets another answer. Status requests get no
        // default here, so each test that reaches polling has to supply its own.
        server.setDefault("POST", "/api/v1/upload", FakeHttpServer::json(QJsonObject{{"jobId", "job-1"}}));
        server.setDefault("POST", "/api/v1/process", FakeHttpServer::json(QJsonObject{{"ok", true}}));
    }

    // Waits for the job to end and gives its failure text, or "<no failure>" when it ended well.
    // The story itself is then read from the processor.
    QString run(CloudProcessor& processor, MiningMode mode = MiningMode::storyMine)
    {
        return failureText(processor.processAudio(QUrl::fromLocalFile(audio), QStringLiteral("tok-7"), mode));
    }

    [[nodiscard]] qsizetype statusRequests(const QString& path = QStringLiteral("/api/v1/jobs/job-1")) const
    {
        return server.requestsTo("GET", path).size();
    }
};

// Sets both options to zero, so that a test with 120 status requests or repeated starts does not
// spend real time between them.
CloudProcessor::Options fast()
{
    return CloudProcessor::Options{0ms, 0ms};
}

} // namespace

class TestCloudProcessor : public QObject {
    Q_OBJECT
private slots:
    // The raw text and the label differ in capitals: "Uploading to cloud..." is shown as
    // "Uploading To Cloud...". The error step has progress 0.0, the same as idle, so progress
    // alone does not tell them apart.
    void steps_data()
    {
        QTest::addColumn<ProcessingStep>("step");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("label");
        QTest::addRow("idle") << ProcessingStep::idle << "Idle" << 0.0 << "Idle";
        QTest::addRow("extracting") << ProcessingStep::extracting << "Extracting audio..." << 0.1 << "Extracting Audio...";
        QTest::addRow("uploading") << ProcessingStep::uploading << "Uploading to cloud..." << 0.2 << "Uploading To Cloud...";
        QTest::addRow("transcribing") << ProcessingStep::transcribing << "Transcribing..." << 0.4 << "Transcribing...";
        QTest::addRow("analyzing") << ProcessingStep::analyzing << "Analyzing story structure..." << 0.6
                                   << "Analyzing Story Structure...";
        QTest::addRow("translating") << ProcessingStep::translating << "Translating..." << 0.8 << "Translating...";
        QTest::addRow("complete") << ProcessingStep::complete << "Complete" << 1.0 << "Complete";
        QTest::addRow("error") << ProcessingStep::error << "Error" << 0.0 << "Error";
    }
    void steps()
    {
        QFETCH(ProcessingStep, step);
        QFETCH(QString, raw);
        QFETCH(double, progress);
        QFETCH(QString, label);
        QCOMPARE(rawValue(step), raw);
        // The leading colons are needed because the fetched variable of the same name hides the
        // function.
        QCOMPARE(::progress(step), progress);
        QCOMPARE(stepLabel(step), label);
        QCOMPARE(processingStepFromRawValue(raw), std::optional(step));
        // The way back from raw text asks for an exact match: "idle " in place of "Idle" gives no
        // step.
        QCOMPARE(processingStepFromRawValue(raw.toLower() + QLatin1Char(' ')), std::nullopt);
    }

    void newClientIsIdle()
    {
        CloudProcessor processor;
        QCOMPARE(processor.currentStep(), ProcessingStep::idle);
        QCOMPARE(processor.progress(), 0.0);
        QVERIFY(!processor.errorMessage());
        QVERIFY(!processor.results());
        QCOMPARE(allProcessingSteps().size(), 8);
    }

    // The upload: exactly two headers of ours, a fresh upper-case UUID boundary, one form part.
    void uploadBytesAndBoundary_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("quotedName");
        // The name stands inside a quoted header value. A quote or backslash gets a backslash in
        // front and line breaks are dropped, so a\b, CR, LF, c.wav becomes a\\bc.wav and cannot
        // end the header line early.
        QTest::addRow("plain") << "take.wav" << QByteArray("take.wav");
        QTest::addRow("space and quote") << "take 1 \"best\".m4a" << QByteArray("take 1 \\\"best\\\".m4a");
        QTest::addRow("backslash and line break") << "a\\b\r\nc.wav" << QByteArray("a\\\\bc.wav");
    }
    void uploadBytesAndBoundary()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, quotedName);
        static const char raw[] = "RIFF\x00\x01\xff\r\n--data";
        // The explicit length keeps the zero byte, where a plain C string would end, and leaves
        // out the terminator: 15 bytes in all. The data also holds a line break followed by two
        // hyphens, which looks like the start of a boundary.
        const QByteArray audio(raw, sizeof raw - 1);
        Job job(fileName, audio);
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 1.0, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));

        const auto uploads = job.server.requestsTo("POST", "/api/v1/upload");
        QCOMPARE(uploads.size(), 1);
        const auto& r = uploads.first();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-7"));
        const QByteArray type = r.header("Content-Type");
        static const QRegularExpression form(
            QStringLiteral("^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const auto match = form.match(QString::fromLatin1(type));
        QVERIFY2(match.hasMatch(), type.constData());
        QVERIFY(!r.header("User-Agent").startsWith("Orelo-Manager"));
        const QByteArray boundary = match.captured(1).toLatin1();
        // The boundary differs on each run, so it is taken from the header and the whole body is
        // rebuilt around it. The part is marked audio/wav whatever the file is called, even for
        // the .m4a row.
        const QByteArray expected = "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"file\"; filename=\"" + quotedName + "\"\r\n"
            + "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n" + "--" + boundary + "--\r\n";
        QCOMPARE(r.body, expected);
    }

    void boundaryIsNewForEachUpload()
    {
        Job job;
        job.server.setDefault("GET", "/api/v1/jobs/job-1", status("complete", 1.0, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        const auto uploads = job.server.requestsTo("POST", "/api/v1/upload");
        QCOMPARE(uploads.size(), 2);
        // The boundary is the only part of this header that varies, so comparing the headers
        // compares the boundaries.
        QVERIFY(uploads.at(0).header("Content-Type") != uploads.at(1).header("Content-Type"));
    }

    void completeOnFirstAnswer()
    {
        Job job;
        // The answer says complete but reports progress 0.1. The status word decides: the job ends
        // after this one request and progress is set to 1.0.
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 0.1, storyJson()));
        CloudProcessor processor(fast());
        auto results = CoroTest::await(processor.processAudio(QUrl::fromLocalFile(job.audio), "tok-7", MiningMode::storyMine));
        QVERIFY(results);
        QCOMPARE(results->segments.size(), 1);
        QCOMPARE(results->segments.first().chapter, std::optional<QString>("Opening"));
        QCOMPARE(results->estimatedDuration, 7.75);
        QCOMPARE(job.statusRequests(), 1);
        QCOMPARE(processor.currentStep(), ProcessingStep::complete);
        QCOMPARE(processor.progress(), 1.0);
        QVERIFY(processor.results());
        QCOMPARE(processor.results()->toJson(), storyJson());

        // The start request: the job id and the mode's display text, with the service's headers.
        const auto starts = job.server.requestsTo("POST", "/api/v1/process");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().json().object(), (QJsonObject{{"jobId", "job-1"}, {"mode", "Story Mine"}}));
        QCOMPARE(starts.first().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(starts.first().header("User-Agent"), QByteArray("Orelo-Manager/1.0.0"));
        QCOMPARE(starts.first().header("Authorization"), QByteArray("Bearer tok-7"));
    }

    void pollingPublishesStepsAndRisingProgress()
    {
        Job job;
        job.server.respond("GET", "/api/v1/jobs/job-1", status("transcribing", 0.5));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("analyzing", 0.3));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("queued", 0.35));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("translating", 0.7));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("transcribing", 0.7));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 0.9, storyJson()));
        CloudProcessor processor(fast());
        QList<double> progress;
        QList<ProcessingStep> steps;
        connect(&processor, &CloudProcessor::progressChanged, this, [&] { progress << processor.progress(); });
        connect(&processor, &CloudProcessor::currentStepChanged, this, [&] { steps << processor.currentStep(); });

        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        // Progress only rises. 0.2 and 0.4 come from the upload and start stages and 0.5 from the
        // first answer; 0.3 and 0.35 lie below that and are skipped, the second 0.7 is no change,
        // and 0.9 is published before completion sets 1.0. Steps are freer: "queued" names none
        // and changes nothing, while the later "transcribing" takes the step back from
        // translating.
        QCOMPARE(progress, (QList<double>{0.2, 0.4, 0.5, 0.7, 0.9, 1.0}));
        // A status that repeats the current step changes nothing and announces nothing.
        QCOMPARE(steps, (QList<ProcessingStep>{ProcessingStep::uploading, ProcessingStep::transcribing,
                                               ProcessingStep::analyzing, ProcessingStep::translating,
                                               ProcessingStep::transcribing, ProcessingStep::complete}));
        QCOMPARE(job.statusRequests(), 6);
    }

    void failedStatusRequestsDoNotEndPolling()
    {
        Job job;
        job.server.respond("GET", "/api/v1/jobs/job-1", FakeHttpServer::text("busy", 503));
        // The status is complete, but a number stands where the list of segments belongs, so the
        // story cannot be read. That counts as a failed request like the 503 and the text that is
        // not JSON: the client asks again, and the fourth answer ends the job.
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 1, QJsonObject{{"segments", 3}}));
        job.server.respond("GET", "/api/v1/jobs/job-1", FakeHttpServer::text("not json"));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 1, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        QCOMPARE(job.statusRequests(), 4);
    }

    void pollingEndings_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<double>("answerProgress");
        QTest::addColumn<bool>("nullResult");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<double>("progressAfter");
        // Unlike a story that cannot be read, a missing or null one ends the job at once. The
        // reported 0.3 is below the 0.4 already reached, so 0.4 stays; in the error row 0.9 is
        // higher and is taken over although the job fails.
        QTest::addRow("complete with null result") << "complete" << 0.3 << true << "Invalid results received from server" << 0.4;
        QTest::addRow("complete without result") << "complete" << 0.3 << false << "Invalid results received from server" << 0.4;
        QTest::addRow("error") << "error" << 0.9 << false << "Processing failed: Server reported error" << 0.9;
    }
    void pollingEndings()
    {
        QFETCH(QString, word);
        QFETCH(double, answerProgress);
        QFETCH(bool, nullResult);
        QFETCH(QString, expected);
        QFETCH(double, progressAfter);
        Job job;
        job.server.respond("GET", "/api/v1/jobs/job-1",
                           nullResult ? status(word, answerProgress, QJsonValue()) : status(word, answerProgress));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), expected);
        QCOMPARE(job.statusRequests(), 1);
        QCOMPARE(processor.progress(), progressAfter);
        QVERIFY(!processor.results());
        QVERIFY(!processor.errorMessage());
        // The failure goes to the caller of processAudio(). The client itself keeps the step it
        // had reached and sets neither the error step nor an error message.
        QCOMPARE(processor.currentStep(), ProcessingStep::transcribing);
    }

    void timesOutAfterTheLastAttempt()
    {
        Job job;
        job.server.setDefault("GET", "/api/v1/jobs/job-1", status("analyzing", 0.6));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("Processing timeout - please try again"));
        // The default answer never changes, so nothing but the limit of 120 requests can end this
        // job.
        QCOMPARE(job.statusRequests(), CloudProcessor::maxPollingAttempts);
        QCOMPARE(CloudProcessor::maxPollingAttempts, 120);
        QCOMPARE(processor.currentStep(), ProcessingStep::analyzing);
    }

    void uploadFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addRow("404 with body") << 404 << QByteArray("not found") << "Upload failed: HTTP 404: not found";
        QTest::addRow("404 empty") << 404 << QByteArray() << "Upload failed: HTTP 404: ";
        // The byte c3 opens a two-byte UTF-8 character and 28 cannot continue it, so the body is
        // replaced by "Unknown error". An empty body is valid text and leaves nothing after the
        // colon, as in the row above.
        QTest::addRow("not UTF-8") << 500 << QByteArray("\xc3\x28") << "Upload failed: HTTP 500: Unknown error";
        QTest::addRow("no jobId") << 200 << QByteArray(R"({"id":"x"})") << "Upload failed: jobId: missing";
    }
    void uploadFailures()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Job job;
        job.server.respond("POST", "/api/v1/upload", FakeHttpServer::text(body, code));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), expected);
        QCOMPARE(processor.currentStep(), ProcessingStep::uploading);
        QCOMPARE(processor.progress(), 0.2);
        QVERIFY(job.server.requestsTo("POST", "/api/v1/process").isEmpty());
    }

    void missingAudioFileSendsNothing()
    {
        Job job;
        QFile::remove(job.audio);
        CloudProcessor processor(fast());
        // The step and its progress are set before the file is read, so the client stands at
        // uploading with 0.2 although no request went out.
        const QString failure = job.run(processor);
        QVERIFY2(failure.contains(QStringLiteral("No such file")), qPrintable(failure));
        QVERIFY(job.server.requests().isEmpty());
        QCOMPARE(processor.currentStep(), ProcessingStep::uploading);
        QCOMPARE(processor.progress(), 0.2);
    }

    void startFailureEndsJob()
    {
        Job job;
        // Only the first start request gets this 500; a second would meet the default good answer.
        // The failure therefore also shows that a 500 is not sent again.
        job.server.respond("POST", "/api/v1/process", FakeHttpServer::text("boom", 500));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor, MiningMode::fullMine), QStringLiteral("Processing failed: Server error 500: boom"));
        QCOMPARE(processor.currentStep(), ProcessingStep::transcribing);
        QCOMPARE(processor.progress(), 0.4);
        QCOMPARE(job.statusRequests(), 0);
    }

    // A start the service answered "try again" may have gone in all the same (charged and queued
    // while the answer was on its way): it is sent again, and whatever the service says of the
    // job then, the client follows it to its story instead of leaving a paid job unseen.
    void startAnsweredTryAgainIsSentAgainAndFollowed_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QByteArray>("lastBody");
        QTest::addRow("retry answered with the job")
            << QList<int>{503, 200} << QByteArray(R"({"jobId":"job-1","status":"queued"})");
        QTest::addRow("older service: already started")
            << QList<int>{503, 409} << QByteArray("This job has already been started");
        QTest::addRow("two refusals, then the job")
            << QList<int>{503, 503, 200} << QByteArray(R"({"jobId":"job-1","status":"analyzing"})");
    }
    void startAnsweredTryAgainIsSentAgainAndFollowed()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QByteArray, lastBody);
        Job job;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            // All codes but the last go out with the "try again" body, and the last one with the
            // row's own. For 503, 503, 200 that makes three start requests, each with the same job
            // id and mode.
            const bool last = i + 1 == codes.size();
            job.server.respond("POST", "/api/v1/process",
                               FakeHttpServer::Response{codes.at(i), {{"Retry-After", "5"}},
                                                        last ? lastBody : QByteArray("Service unavailable: try again shortly")});
        }
        job.server.respond("GET", "/api/v1/jobs/job-1", status("analyzing", 0.6));
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 1.0, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        const auto starts = job.server.requestsTo("POST", "/api/v1/process");
        QCOMPARE(starts.size(), codes.size());
        for (const auto& start : starts)
            QCOMPARE(start.json().object(), (QJsonObject{{"jobId", "job-1"}, {"mode", "Story Mine"}}));
        QCOMPARE(job.statusRequests(), 2);
        QCOMPARE(processor.currentStep(), ProcessingStep::complete);
        QVERIFY(processor.results());
    }

    // Only "try again" is tried again; a service that keeps refusing ends the job after a few sends.
    void startRefusalsThatEndTheJob_data()
    {
        // The status code alone does not decide on a 409: this "Conflict" ends the job after one
        // send, while the text "This job has already been started" in the test above lets it go on
        // to polling.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("expected");
        QTest::addRow("keeps answering 503") << 503 << QByteArray("busy") << CloudProcessor::maxStartAttempts
                                             << "Processing failed: Server error 503: busy";
        QTest::addRow("not enough credits") << 402 << QByteArray("Not enough credits") << 1
                                            << "Processing failed: Server error 402: Not enough credits";
        QTest::addRow("another conflict") << 409 << QByteArray("Conflict") << 1
                                          << "Processing failed: Server error 409: Conflict";
    }
    void startRefusalsThatEndTheJob()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(int, sends);
        QFETCH(QString, expected);
        Job job;
        job.server.setDefault("POST", "/api/v1/process", FakeHttpServer::text(body, code));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), expected);
        QCOMPARE(job.server.requestsTo("POST", "/api/v1/process").size(), sends);
        QCOMPARE(job.statusRequests(), 0);
    }

    // The job id travels as one path segment, whatever it holds.
    void jobIdIsOnePathSegment()
    {
        Job job;
        job.server.respond("POST", "/api/v1/upload", FakeHttpServer::json(QJsonObject{{"jobId", "a/b c?d"}}));
        // The status path for this id is not the one the other tests prepare, so the answer is
        // given to whatever request has no answer of its own.
        job.server.setFallback(status("complete", 1.0, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        const auto& last = job.server.requests().last();
        QCOMPARE(last.method, QByteArray("GET"));
        QVERIFY(last.rawQuery.isEmpty());
        QCOMPARE(last.path, QStringLiteral("/api/v1/jobs/a/b c?d"));
        // The slash, blank and question mark are sent as %2F, %20 and %3F. Unescaped, the slash
        // would split the segment and the question mark would begin a query. In the JSON body the
        // id stays as it is.
        QCOMPARE(last.rawPath, QStringLiteral("/api/v1/jobs/a%2Fb%20c%3Fd"));
        QCOMPARE(job.server.requestsTo("POST", "/api/v1/process").first().json().object().value("jobId"), QJsonValue("a/b c?d"));
    }

    void resetReturnsToIdle()
    {
        Job job;
        job.server.respond("GET", "/api/v1/jobs/job-1", status("complete", 1.0, storyJson()));
        CloudProcessor processor(fast());
        QCOMPARE(job.run(processor), QStringLiteral("<no failure>"));
        QStringList order;
        // Connected after the job has ended, so the list holds only the signals that reset()
        // sends, in their order.
        connect(&processor, &CloudProcessor::currentStepChanged, this, [&] { order << "step"; });
        connect(&processor, &CloudProcessor::progressChanged, this, [&] { order << "progress"; });
        connect(&processor, &CloudProcessor::resultsChanged, this, [&] { order << "results"; });
        connect(&processor, &CloudProcessor::errorMessageChanged, this, [&] { order << "error"; });
        processor.reset();
        // The error text was already empty; the story is an outcome and is announced even so.
        QCOMPARE(order, (QStringList{"step", "progress", "results"}));
        QCOMPARE(processor.currentStep(), ProcessingStep::idle);
        QCOMPARE(processor.progress(), 0.0);
        QVERIFY(!processor.results());
        QVERIFY(!processor.errorMessage());
    }

    // The tab that owns the client can close mid-job; the job then ends without touching it.
    void clientDestroyedWhilePolling()
    {
        Job job;
        job.server.setDefault("GET", "/api/v1/jobs/job-1", status("analyzing", 0.6));
        // On the heap, so that it can be deleted while the test still holds the task. The pause of
        // 20 ms leaves the job waiting between requests.
        auto* processor = new CloudProcessor(CloudProcessor::Options{20ms});
        auto task = processor->processAudio(QUrl::fromLocalFile(job.audio), QStringLiteral("tok-7"), MiningMode::audit);
        // One status request at the server proves that upload and start are done and the job is in
        // its polling stage when the client goes.
        QTRY_VERIFY(job.statusRequests() >= 1);
        delete processor;
        QCOMPARE(failureText(std::move(task)), OperationCancelled().localizedDescription());
    }
};

ORELO_TEST_MAIN(TestCloudProcessor)

#include "tst_cloudprocessor.moc"
