// Word timing of the chosen segments through the loopback transcription endpoint, and its cache.
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/KeyStore.h"
#include "pipeline/Transcription.h"
#include "pipeline/WordTiming.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Builds one item of a words list. The arguments are QJsonValue so that a test can make a
// malformed item: a time may be passed as text, and an undefined value leaves its key out, so
// word("y", 1, QJsonValue::Undefined) gives an object with "word" and "start" but no "end".
QJsonObject word(const QJsonValue& text, const QJsonValue& start, const QJsonValue& end)
{
    QJsonObject o;
    if (!text.isUndefined())
        o.insert("word", text);
    if (!start.isUndefined())
        o.insert("start", start);
    if (!end.isUndefined())
        o.insert("end", end);
    return o;
}

// The index is the segment's own number, not its place in the story. Cuts and log lines go by
// place, entries by index, so a test that mixes up the two only passes if both happen to agree;
// that is why the tests often give indexes out of order.
StorySegment segment(qint64 index, double start, double end)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = QStringLiteral("talk.wav");
    return s;
}

// Keeps the log's order but drops each line's kind, so comparisons made through this helper cover
// wording and sequence only.
QStringList texts(const LocalPipeline& pipeline)
{
    QStringList out;
    for (const PipelineLog& line : pipeline.logs())
        out << line.text;
    return out;
}

// Bytes of samples in a WAV file written by ffmpeg (after its "data" chunk header).
qint64 sampleBytes(const QString& path)
{
    const QByteArray wav = TestFiles::read(path);
    const qsizetype data = wav.indexOf("data");
    // The 8 skips the chunk's four-byte name and four-byte size. The count runs to the end of the
    // file rather than trusting the size field, so it holds only while no chunk follows the
    // samples. A file without the chunk gives -1, which cannot be taken for an empty cut's 0.
    return data < 0 ? -1 : wav.size() - (data + 8);
}

QByteArray fileNamed(const QByteArray& name)
{
    // The closing quote is part of the match, so a name is found only when it is whole. The same
    // fragment picks the fake server's answer and finds the request afterwards.
    return "filename=\"" + name + "\"";
}

// The request that carried the cut of that name.
FakeHttpServer::Request requestFor(const FakeHttpServer& server, const QByteArray& name)
{
    for (const FakeHttpServer::Request& request : server.requests()) {
        if (request.body.contains(fileNamed(name)))
            return request;
    }
    // With no match a default request comes back, so a check that its body contains something
    // fails, while a check that it lacks something would pass. Pair the second kind with one of
    // the first.
    return {};
}

// The samples of a WAV file (its "data" chunk's bytes).
QByteArray samplesOf(const QString& path)
{
    const QByteArray wav = TestFiles::read(path);
    const qsizetype data = wav.indexOf("data");
    return data < 0 ? QByteArray() : wav.mid(data + 8);
}

// The word pass's hook over the transcription unit: the answer of one posted request.
QCoro::Task<std::optional<HttpExchange::Answer>> answerOf(QCoro::Task<Transcription::Posted> posting)
{
    // The task is a by-value parameter, so this coroutine's frame owns it while it is suspended
    // here. Only the answer is handed on; the rest of the posted result is dropped.
    Transcription::Posted posted = co_await std::move(posting);
    co_return std::move(posted.answer);
}

} // namespace

// Each test gets a fresh loopback server, while the temporary directory, the 20-second tone and
// the cache directory are shared by the whole run. Cuts are written to the cache as
// word_seg_N.wav, N being the segment's place in the story counted from 0, so tests overwrite each
// other's cuts, and a test that checks for a missing cut must delete old ones first.
class TestWordTiming : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives from init() to cleanup() of one test or data row; queued answers and recorded requests
    // therefore do not carry over to the next.
    FakeHttpServer* m_server = nullptr;
    QString m_talk;

private slots:
    void initTestCase()
    {
        // Made once because the tests only read it. Its length matters to the callers: the
        // segments they cut lie within 20 seconds, except in the rows that run past the end on
        // purpose.
        const auto talk = MediaFixtures::tone(m_dir.path(), 20, -12, "talk.wav");
        QVERIFY2(talk, qPrintable(talk.error));
        m_talk = talk.path;
    }
    void init()
    {
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->isListening());
        // The address belongs to the server just made, so it has to be set again for each test,
        // before anything is posted. The key is checked later in the Authorization header.
        qputenv("OPENAI_BASE_URL", m_server->baseUrl().toUtf8());
        qputenv("OPENAI_API_KEY", "sk-word-key");
    }
    void cleanup()
    {
        // Deleted here rather than left to the parent, which would keep the servers of earlier
        // tests alive until the test object itself goes.
        delete m_server;
        m_server = nullptr;
    }

    // Entries carry each segment's own index (the story here is reordered and pruned), words
    // keep their times from the segment's start, and failed or word-less answers give no entry.
    void wordsFollowTheSegmentIndex()
    {
        LocalPipeline pipeline;
        QVERIFY(CoroTest::await(pipeline.extractAudio({m_talk})).value());
        const QString route = "/v1/audio/transcriptions";
        // Answered by the cut each request carries: they travel side by side.
        m_server->respondWhen("POST", route, fileNamed("word_seg_0.wav"),
                              FakeHttpServer::json(QJsonObject{
                                  {"text", "Hello"},
                                  {"words", QJsonArray{word("Hello", 0, 0.48), word("\"quoted\" é", 0.5, 1.25),
                                                       word("x", "1", 2), word("y", 1, QJsonValue::Undefined)}}}));
        // A failing status: the segment gets no entry, and the body's text "busy" shows up in the
        // log line.
        m_server->respondWhen("POST", route, fileNamed("word_seg_1.wav"), FakeHttpServer::text("busy", 500));
        // An empty list is still a valid answer, so this segment gets an entry with no words. The
        // next answer has no list at all and gives no entry.
        m_server->respondWhen("POST", route, fileNamed("word_seg_2.wav"),
                              FakeHttpServer::json(QJsonObject{{"text", ""}, {"words", QJsonArray{}}}));
        m_server->respondWhen("POST", route, fileNamed("word_seg_3.wav"),
                              FakeHttpServer::json(QJsonObject{{"text", "no words"}}));

        MiningResults story;
        // Places 0 to 3 carry indexes 4, 1, 7 and 2. The cut word_seg_2.wav thus belongs to index
        // 7, and the log calls it segment 3 of 4.
        story.segments = {segment(4, 1, 3.5), segment(1, 5, 8), segment(7, 10.1, 12.3), segment(2, 13, 15)};
        const auto words = CoroTest::await(pipeline.wordTiming().transcribe(story, {m_talk}, "auto")).value();
        // Places 1 (status 500) and 3 (no list) drop out, which leaves indexes 4 and 7 in story
        // order.
        QCOMPARE(words.size(), 2);
        QCOMPARE(words.at(0).segmentIndex, 4);
        // Four items were sent. "x" has a text as its start and "y" has no end, so both are left
        // out without costing the segment its good words.
        QCOMPARE(words.at(0).words.size(), 2);
        QCOMPARE(words.at(0).words.at(0).word, QStringLiteral("Hello"));
        QCOMPARE(words.at(0).words.at(0).end, 0.48);
        QCOMPARE(words.at(0).words.at(1).word, QStringLiteral("\"quoted\" é"));
        QCOMPARE(words.at(1).segmentIndex, 7);
        QVERIFY(words.at(1).words.isEmpty());

        // The requests travel side by side, yet the log must read as if they went one by one: the
        // warning for segment 2 stands right after that segment's own line and before the line for
        // segment 3.
        QCOMPARE(texts(pipeline), (QStringList{"  Word transcribing segment 1/4...", "  Word transcribing segment 2/4...",
                                               "  ⚠ No words for segment 2: its request failed: busy (HTTP 500)",
                                               "  Word transcribing segment 3/4...", "  Word transcribing segment 4/4...",
                                               "  ⚠ No words for segment 4: its answer holds no list of words"}));
        QCOMPARE(m_server->requests().size(), 4);
        const auto first = requestFor(*m_server, "word_seg_0.wav");
        QVERIFY(first.body.contains("name=\"timestamp_granularities[]\"\r\n\r\nword\r\n"));
        // "auto" is not sent as a language; the field is left out altogether. A real code such as
        // "en" is sent, as cutsOnlyThisRunsAudio checks.
        QVERIFY(!first.body.contains("name=\"language\""));
        QVERIFY(first.body.contains("filename=\"word_seg_0.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFF"));
        QCOMPARE(first.header("Authorization"), QByteArray("Bearer sk-word-key"));
        // Cuts of 2.5 s and 2.2 s of 16 kHz mono 16-bit audio.
        QCOMPARE(sampleBytes(Paths::cacheDir() + "/word_seg_0.wav"), qint64(80000));
        // 2.2 s × 16000 samples × 2 bytes is 70400. 12.3 - 10.1 is not exact in binary floating
        // point, so this also guards against losing or gaining a sample.
        QCOMPARE(sampleBytes(Paths::cacheDir() + "/word_seg_2.wav"), qint64(70400));

        // Kept with the mine, each entry naming the segment it was made for.
        const QString mine = m_dir.filePath(QStringLiteral("mine"));
        QVERIFY(QDir().mkpath(mine));
        QVERIFY(WordTiming::save(mine, story.segments, words));
        const QByteArray file = TestFiles::read(WordTiming::fileIn(mine));
        // The file is compact JSON: neither line breaks nor a space after a key's colon.
        QVERIFY(!file.contains('\n'));
        QVERIFY(!file.contains("\": "));
        const QJsonArray array = QJsonDocument::fromJson(file).array();
        QCOMPARE(array.size(), 2);
        // The times come from the story's segment with the same index, not from the words: index 4
        // was made as segment(4, 1, 3.5), hence 1.0 and 3.5 below. load() needs them to tell
        // whether the entry still fits.
        QCOMPARE(array.at(0).toObject().value("segmentIndex").toInteger(), 4);
        QCOMPARE(array.at(0).toObject().value("startTime").toDouble(), 1.0);
        QCOMPARE(array.at(0).toObject().value("endTime").toDouble(), 3.5);
        const QJsonArray w0 = array.at(0).toObject().value("words").toArray();
        QCOMPARE(w0.size(), 2);
        QCOMPARE(w0.at(0).toObject().value("start").toDouble(), 0.0);
        QCOMPARE(w0.at(0).toObject().value("end").toDouble(), 0.48);
        QCOMPARE(w0.at(1).toObject().value("word").toString(), QStringLiteral("\"quoted\" é"));
        QCOMPARE(array.at(1).toObject().value("segmentIndex").toInteger(), 7);
        QCOMPARE(array.at(1).toObject().value("words").toArray().size(), 0);
        // The entry with an empty word list counts too; it survives being saved and loaded.
        QCOMPARE(WordTiming::load(mine, story.segments).size(), 2);
    }

    // The words belong to the story they were made for: another story of the same mine (its
    // moments moved) or another mine reads none of them, and a pass that yields nothing leaves
    // none of an older story's behind.
    void wordsBelongToTheirStory()
    {
        const QString mine = m_dir.filePath(QStringLiteral("words-mine"));
        const QString other = m_dir.filePath(QStringLiteral("other-mine"));
        QVERIFY(QDir().mkpath(mine) && QDir().mkpath(other));
        WordSegment one;
        one.segmentIndex = 0;
        one.words = {WordTimestamp{"a", 0, 1}};
        const QList<StorySegment> story{segment(0, 5, 9)};
        QVERIFY(WordTiming::save(mine, story, {one}));
        QCOMPARE(WordTiming::load(mine, story).size(), 1);
        QVERIFY(WordTiming::load(other, story).isEmpty());
        // Same index, moved times: the saved entry no longer fits.
        QVERIFY(WordTiming::load(mine, {segment(0, 40, 44)}).isEmpty());
        // Same times, another index: refused as well, so an entry is read back only when index and
        // times both agree with the story.
        QVERIFY(WordTiming::load(mine, {segment(1, 5, 9)}).isEmpty());
        // Saving an empty list succeeds and removes the file. Otherwise the words of the earlier
        // save would still be found for this story.
        QVERIFY(WordTiming::save(mine, story, {}));
        QVERIFY(!QFile::exists(WordTiming::fileIn(mine)));
    }

    // Audio extracted for another run's media is not cut: the pass extracts this run's first.
    void cutsOnlyThisRunsAudio()
    {
        // Silence makes the two sources easy to tell apart in the cut's bytes: its samples are
        // zeros, the tone's mostly are not.
        const auto other = MediaFixtures::silence(m_dir.path(), 30, "other.wav");
        QVERIFY2(other, qPrintable(other.error));
        LocalPipeline pipeline;
        // Leaves another media's audio in the extraction's place, the state in which a pass that
        // only looked for an existing file would cut the wrong sound.
        QVERIFY(CoroTest::await(pipeline.extractAudio({other.path})).value());
        m_server->setDefault("POST", "/v1/audio/transcriptions",
                             FakeHttpServer::json(QJsonObject{{"words", QJsonArray{word("hi", 0, 0.5)}}}));
        MiningResults story;
        story.segments = {segment(0, 2, 4)};
        const auto words = CoroTest::await(pipeline.wordTiming().transcribe(story, {m_talk}, "en")).value();
        QCOMPARE(words.size(), 1);
        // The record of what was extracted must now name only this run's media, which shows that
        // the pass extracted again.
        QCOMPARE(MediaIngest::extractedAxis().value().paths(), QStringList{m_talk});
        // The cut holds the tone of this run's media, not the other run's silence.
        const QByteArray cut = TestFiles::read(Paths::cacheDir() + "/word_seg_0.wav");
        // 44 bytes is the length of the cut's WAV header. Two seconds of silence would be almost
        // entirely zero bytes; for the tone they must stay under half of the file. The size check
        // comes first so that an empty or missing cut does not pass.
        QVERIFY(cut.size() > 44 && cut.mid(44).count('\0') < cut.size() / 2);
        QVERIFY(m_server->requests().first().body.contains("name=\"language\"\r\n\r\nen\r\n"));
    }

    void noMediaNoAudio()
    {
        // Earlier tests leave their extraction behind, and this one needs a state with neither
        // media to extract from nor audio already there.
        QFile::remove(MediaIngest::extractedAudioPath());
        LocalPipeline pipeline;
        MiningResults story;
        story.segments = {segment(0, 2, 4)};
        QVERIFY(CoroTest::await(pipeline.wordTiming().transcribe(story, {}, "en")).value().isEmpty());
        QCOMPARE(texts(pipeline), QStringList{"  No extracted audio for word-level transcription"});
        QVERIFY(m_server->requests().isEmpty());
    }

    // The cut seeks on the input; for the extracted WAV it gives exactly the samples that
    // seeking after decoding from the start gives.
    void inputSeekCutsTheSameSamples()
    {
        const auto speech = MediaFixtures::speech(m_dir.path());
        QVERIFY2(speech, qPrintable(speech.error));
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio({speech.path})).value();
        QVERIFY(extracted);
        // The ranges cover a start at zero, tenths of a second and hundredths, since a seek could
        // round differently for each.
        for (const auto& [start, end] : {std::pair{0.0, 1.5}, std::pair{1.1, 3.3}, std::pair{2.05, 4.0}}) {
            const QString s = Numbers::shortest(start);
            const QString d = Numbers::shortest(end - start);
            const QString slow = m_dir.filePath("slow.wav");
            const QString fast = m_dir.filePath("fast.wav");
            // Both cuts share the same output options, so the place of -ss is the only thing that
            // differs between them.
            const QStringList tail{"-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le"};
            // With -ss after -i, ffmpeg decodes from the beginning and throws away what lies
            // before the start. With -ss before -i, as in the next command, it seeks in the input
            // first.
            QVERIFY(MediaFixtures::ffmpeg(QStringList{"-i", *extracted, "-ss", s, "-t", d} + tail + QStringList{slow}));
            QVERIFY(MediaFixtures::ffmpeg(QStringList{"-ss", s, "-i", *extracted, "-t", d} + tail + QStringList{fast}));
            QCOMPARE(TestFiles::read(fast), TestFiles::read(slow));
        }
    }

    // The answer's words: one item that is not an object refuses the whole answer; an item
    // without a text and two numeric times is left out.
    void readWords_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count"); // -1: refused
        QTest::addRow("two words") << QByteArray(R"({"words":[{"word":"a","start":0,"end":1},{"word":"b","start":1,"end":2}]})") << 2;
        QTest::addRow("no list") << QByteArray(R"({"text":"a"})") << -1;
        QTest::addRow("list of another kind") << QByteArray(R"({"words":"a b"})") << -1;
        // The first item is good and the answer is still refused as a whole (-1). Compare the next
        // row, where an object with a bad time is merely skipped (0).
        QTest::addRow("an item not an object") << QByteArray(R"({"words":[{"word":"a","start":0,"end":1},"b"]})") << -1;
        QTest::addRow("text time") << QByteArray(R"({"words":[{"word":"a","start":"0","end":1}]})") << 0;
        QTest::addRow("no text") << QByteArray(R"({"words":[{"start":0,"end":1}]})") << 0;
        QTest::addRow("not JSON") << QByteArray("<html>") << -1;
        // Valid JSON, but the list must sit under "words" in an object.
        QTest::addRow("a list at the top") << QByteArray("[]") << -1;
    }
    void readWords()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        const auto words = WordTiming::readWords(body);
        // -1 stands for a refused answer and 0 for an accepted one without usable words;
        // transcribe() treats the two differently, so the test keeps them apart.
        QCOMPARE(words ? int(words->size()) : -1, count);
    }

    // The unit on its own: it cuts the audio its hook hands it (in place when it is the
    // extraction's form, through ffmpeg otherwise) and sends each cut; a failed answer gives no
    // entry, and a run that ends stops it: nothing more is cut, sent or logged.
    void unitWithItsOwnHooks_data()
    {
        // The source's rate decides which way of cutting is taken. Both ways must give cuts of the
        // same size, so the expected byte counts do not depend on the row.
        QTest::addColumn<int>("sampleRate");
        QTest::addRow("the extraction's 16 kHz mono") << 16000;
        QTest::addRow("48 kHz, cut by ffmpeg") << 48000;
    }
    void unitWithItsOwnHooks()
    {
        QFETCH(int, sampleRate);
        const auto audio = MediaFixtures::tone(m_dir.path(), 8, -12, QStringLiteral("unit_%1.wav").arg(sampleRate), 440,
                                               sampleRate);
        QVERIFY2(audio, qPrintable(audio.error));
        QStringList logged;
        // The hooks and the context hold this flag, the log and the stop name by reference, so the
        // test can end and revive the run between passes without building a new unit.
        bool wanted = true;
        QString stopAt; // the cut whose sending ends the run
        StageContext context;
        context.log = [&logged](const QString& text, LogKind) { logged << text; };
        context.stale = [&wanted] { return !wanted; };
        context.childOptions = [] { return ChildProcess::Options{}; };
        QMap<QString, qint64> sent; // cut name → bytes of samples
        WordTiming::Hooks hooks;
        // Answers only for the exact order of names, so the pass must hand on the media list
        // unchanged. The reversed list at the end of the test gets no audio.
        hooks.audioOf = [&](QStringList order) -> QCoro::Task<std::optional<QString>> {
            co_return order == QStringList{"a.wav", "b.wav"} ? std::optional<QString>(audio.path) : std::nullopt;
        };
        hooks.postWords = [&](QString path, QString) -> QCoro::Task<std::optional<HttpExchange::Answer>> {
            const QString name = QFileInfo(path).fileName();
            // Measured at the moment of sending, which shows that the cut is already complete on
            // disk when the hook is called.
            sent.insert(name, sampleBytes(path));
            HttpExchange::Answer answer;
            answer.isHttp = true;
            // The 500 answer carries a perfectly good word list too, so only its status can be the
            // reason for the missing entry.
            answer.status = name == "word_seg_1.wav" ? 500 : 200;
            answer.body = R"({"words":[{"word":"hi","start":0,"end":0.5}]})";
            // The run ends before this answer is returned, so the pass first sees it stale when it
            // resumes with the answer in hand.
            if (name == stopAt)
                wanted = false;
            co_return answer;
        };
        const WordTiming words(context, hooks);
        MiningResults story;
        story.segments = {segment(9, 0, 1), segment(3, 2, 2.5), segment(5, 3, 4), segment(6, 5, 6), segment(8, 6, 7.25)};
        const auto all = CoroTest::await(words.transcribe(story, {"a.wav", "b.wav"}, "en")).value();
        // Sizes follow length × 16000 × 2: 1 s gives 32000, 0.5 s gives 16000 and 1.25 s gives
        // 40000, also when the source is 48 kHz.
        QCOMPARE(sent, (QMap<QString, qint64>{{"word_seg_0.wav", 32000}, {"word_seg_1.wav", 16000},
                                              {"word_seg_2.wav", 32000}, {"word_seg_3.wav", 32000},
                                              {"word_seg_4.wav", 40000}}));
        QList<qint64> indexes;
        for (const WordSegment& entry : all)
            indexes << entry.segmentIndex;
        // Index 3, at place 1, is missing because of its 500 answer; the others keep the story's
        // order, not numeric order.
        QCOMPARE(indexes, (QList<qint64>{9, 5, 6, 8}));
        // Five progress lines and one warning. The warning stands at position 2, right after
        // segment 2's own line, so segment 4's line is at position 4.
        QCOMPARE(logged.size(), 6);
        QVERIFY(logged.at(2).startsWith("  ⚠ No words for segment 2: its request failed: "));
        QCOMPARE(logged.at(4), QStringLiteral("  Word transcribing segment 4/5..."));

        // The run ends while the first answer comes: the two sent beside it are the last.
        logged.clear();
        sent.clear();
        stopAt = "word_seg_0.wav";
        QVERIFY(CoroTest::await(words.transcribe(story, {"a.wav", "b.wav"}, "en")).value().isEmpty());
        QVERIFY(sent.contains("word_seg_0.wav"));
        // Cuts 1 and 2 are deliberately not checked, as they may already be on their way beside
        // the first. The fourth and fifth would need a place freed by an answer, and by then the
        // run has ended.
        QVERIFY(!sent.contains("word_seg_3.wav") && !sent.contains("word_seg_4.wav"));
        QCOMPARE(logged, QStringList{"  Word transcribing segment 1/5..."});

        // Without reviving the run the pass would stop as stale, and the missing audio would not
        // be what ends it.
        wanted = true;
        QVERIFY(CoroTest::await(words.transcribe(story, {"b.wav", "a.wav"}, "en")).value().isEmpty());
        QCOMPARE(logged.last(), QStringLiteral("  No extracted audio for word-level transcription"));
    }

    // A cut the disk cannot hold whole (a full cache) is not sent, is not left behind, and the
    // log says which moment got no words and why; the moments beside it get theirs.
    void aCutCutOffIsNoWords_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addRow("cut in place") << 16000;
        QTest::addRow("cut by ffmpeg") << 48000;
    }
    void aCutCutOffIsNoWords()
    {
        QFETCH(int, sampleRate);
        // Made before the size limit applies: ten seconds of sound at either rate is far larger
        // than the limit would allow.
        const auto audio = MediaFixtures::tone(m_dir.path(), 10, -12, QStringLiteral("full_%1.wav").arg(sampleRate), 440,
                                               sampleRate);
        QVERIFY2(audio, qPrintable(audio.error));
        QVERIFY(QDir().mkpath(Paths::cacheDir()));
        // A cut left by another test would make the check for word_seg_1.wav at the end fail for
        // no reason.
        for (int i = 0; i < 3; ++i)
            QFile::remove(Paths::cacheDir() + QStringLiteral("/word_seg_%1.wav").arg(i));
        QStringList logged;
        StageContext context;
        context.log = [&logged](const QString& text, LogKind) { logged << text; };
        context.stale = [] { return false; };
        context.childOptions = [] { return ChildProcess::Options{}; };
        QStringList sent;
        WordTiming::Hooks hooks;
        hooks.audioOf = [&](QStringList) -> QCoro::Task<std::optional<QString>> { co_return audio.path; };
        hooks.postWords = [&](QString path, QString) -> QCoro::Task<std::optional<HttpExchange::Answer>> {
            sent << QFileInfo(path).fileName();
            HttpExchange::Answer answer;
            answer.isHttp = true;
            answer.status = 200;
            answer.body = R"({"words":[{"word":"hi","start":0,"end":0.5}]})";
            co_return answer;
        };
        MiningResults story;
        // The cuts last 1, 3 and 1 seconds, that is 32000, 96000 and 32000 bytes of samples.
        // Against the limit of 49152 bytes only the middle one is too big, and having a good one
        // on either side shows that the pass carries on.
        story.segments = {segment(0, 1, 2), segment(1, 3, 6), segment(2, 7, 8)};
        // One second of cut fits, three do not.
        const FileSizeLimit full(48 * 1024);
        const auto words = CoroTest::await(WordTiming(context, hooks).transcribe(story, {"a.wav"}, "en")).value();
        // Cuts are sent side by side, so their order of arrival at the hook is not part of what is
        // checked.
        sent.sort();
        QVERIFY2(sent == (QStringList{"word_seg_0.wav", "word_seg_2.wav"}), qPrintable(logged.join(QLatin1Char('\n'))));
        QCOMPARE(words.size(), 2);
        QVERIFY(!QFile::exists(Paths::cacheDir() + "/word_seg_1.wav"));
        QCOMPARE(logged.filter("⚠"), QStringList{"  ⚠ No words for segment 2: its cut could not be made: File too large"});
    }

    // The extraction's WAV is cut in place: the same samples as the ffmpeg cut of the same
    // times (read to the microsecond), also past the end; times ffmpeg refuses send nothing.
    void cutsTheSamplesFfmpegCuts_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addRow("whole seconds") << 1.0 << 3.0;
        QTest::addRow("tenths") << 10.1 << 12.3;
        // 2.0000312 s × 16000 is sample 32000.4992, just under the point where rounding would move
        // on to 32001; a slightly different rounding shows up as a shift by one sample.
        QTest::addRow("half a sample short of rounding up") << 2.0000312 << 3.0000309;
        QTest::addRow("digits beyond the microsecond") << 12.0339062 << 13.512;
        QTest::addRow("from the start") << 0.0 << 0.75;
        // Asks for 3.5 seconds where the 20-second tone has only half a second left, so the cut
        // must end with the audio.
        QTest::addRow("running past the end") << 19.5 << 23.0;
        QTest::addRow("starting past the end") << 25.0 << 26.0;
        QTest::addRow("no length") << 4.0 << 4.0;
        QTest::addRow("ending before it starts") << 5.0 << 4.0;
    }
    void cutsTheSamplesFfmpegCuts()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio({m_talk})).value();
        QVERIFY(extracted);
        const QString ours = Paths::cacheDir() + "/word_seg_0.wav";
        // Cuts of earlier tests and rows share this name; removing it makes sure that what is
        // compared at the end was made in this row.
        QFile::remove(ours);

        const QString theirs = m_dir.filePath("ffmpeg_cut.wav");
        // If ffmpeg refuses the times it may write nothing, and the previous row's cut would
        // otherwise still lie here.
        QFile::remove(theirs);
        const int exit = QProcess::execute(
            Tools::ffmpeg(), {"-v", "quiet", "-y", "-ss", Numbers::shortest(start), "-i", *extracted, "-t",
                              Numbers::shortest(end - start), "-ac", "1", "-ar", "16000", "-acodec", "pcm_s16le", theirs});

        StageContext context;
        context.log = [](const QString&, LogKind) {};
        context.stale = [] { return false; };
        context.childOptions = [] { return ChildProcess::Options{}; };
        WordTiming::Hooks hooks;
        hooks.audioOf = [&](QStringList) -> QCoro::Task<std::optional<QString>> { co_return *extracted; };
        std::optional<QByteArray> sent;
        hooks.postWords = [&](QString path, QString) -> QCoro::Task<std::optional<HttpExchange::Answer>> {
            // The bytes are read inside the hook, so they are what would really be sent. Returning
            // no answer then ends the segment without words, which is why the result below is
            // empty in every row.
            sent = TestFiles::read(path);
            co_return std::nullopt;
        };
        MiningResults story;
        story.segments = {segment(0, start, end)};
        QVERIFY(CoroTest::await(WordTiming(context, hooks).transcribe(story, {m_talk}, "en")).value().isEmpty());
        // ffmpeg's exit code is the yardstick: no row states whether its times are acceptable,
        // only that the unit sends a cut exactly when ffmpeg makes one.
        QCOMPARE(sent.has_value(), exit == 0);
        if (sent) {
            QVERIFY(sent->startsWith("RIFF") && sent->mid(8, 4) == "WAVE");
            // The unit's own header is a fixed 44 bytes. ffmpeg may put further chunks before the
            // samples, so its file is searched for the "data" chunk instead.
            QCOMPARE(sent->mid(44), samplesOf(theirs));
            QCOMPARE(samplesOf(ours), samplesOf(theirs));
        }
    }

    // Three cuts travel side by side against the loopback endpoint, answered out of order, and
    // the words, the log and every request are those of one after another.
    void sideBySideAsOneAfterAnother()
    {
        LocalPipeline pipeline;
        const auto extracted = CoroTest::await(pipeline.extractAudio({m_talk})).value();
        QVERIFY(extracted);
        MiningResults story;
        // Each entry is the kind of answer and its delay in milliseconds. The first answer takes
        // 400 and the two beside it 250 and 300, so with three in flight the later ones come back
        // before the first.
        const QStringList kinds = {"ok:400", "500:250", "ok:300", "ok:0", "refused:30", "ok:90", "ok:5", "ok:40"};
        // Indexes count down from 100 as places count up, so sorting by index would show as a
        // wrong order. The last segment ends at 11.75 s, inside the tone.
        for (qsizetype i = 0; i < kinds.size(); ++i)
            story.segments << segment(100 - i, 1.5 * double(i), 1.5 * double(i) + 1.25);

        struct Outcome {
            QStringList log;
            QStringList words;
            QList<QByteArray> bodies;
            int mostOutstanding = 0;
        };
        // Runs the same story against the same answers with the given number of requests in flight
        // and gathers all that must not depend on that number, plus the highest count outstanding,
        // which must.
        const auto runWith = [&](qsizetype width) {
            m_server->clearRequests();
            for (qsizetype i = 0; i < kinds.size(); ++i) {
                const QStringList kind = kinds.at(i).split(':');
                FakeHttpServer::Response answer =
                    kind.at(0) == "ok" ? FakeHttpServer::json(QJsonObject{
                                             {"words", QJsonArray{word(QStringLiteral("w%1").arg(i), 0.25, 0.5 + i)}}})
                    : kind.at(0) == "500" ? FakeHttpServer::text("overloaded", 500)
                                          : FakeHttpServer::text("<html>");
                answer.delayMs = kind.at(1).toInt();
                m_server->respondWhen("POST", "/v1/audio/transcriptions",
                                      fileNamed(QStringLiteral("word_seg_%1.wav").arg(i).toUtf8()), answer);
            }
            Outcome out;
            int outstanding = 0;
            // Counted at the server: up when a request arrives, down when it is answered. The
            // highest value reached is the number that truly travelled together.
            const auto received = connect(m_server, &FakeHttpServer::requestReceived, this,
                                          [&] { out.mostOutstanding = std::max(out.mostOutstanding, ++outstanding); });
            const auto answered = connect(m_server, &FakeHttpServer::requestAnswered, this, [&] { --outstanding; });
            StageContext context;
            const auto network = std::make_shared<QNetworkAccessManager>();
            // The kind is put before the text so that comparing the two logs also catches a line
            // logged with another kind.
            context.log = [&out](const QString& text, LogKind kind) { out.log << rawValue(kind) + QLatin1Char(' ') + text; };
            context.stale = [] { return false; };
            context.childOptions = [] { return ChildProcess::Options{}; };
            WordTiming::Hooks hooks;
            hooks.audioOf = [&](QStringList) -> QCoro::Task<std::optional<QString>> { co_return *extracted; };
            // The posting hook refers to this object, so it has to outlive the awaited pass. It
            // shares the one network manager through the pointer its host hook captures.
            Transcription transcription(Transcription::Host{[] { return KeyStore().openaiKey(); },
                                                            [network] { return network; }, context.log, [](double) {}});
            hooks.postWords = [&](QString path, QString language) {
                return answerOf(transcription.post(path, "word", language, 10000));
            };
            const auto words =
                CoroTest::await(WordTiming(context, hooks, width).transcribe(story, {m_talk}, "de")).value();
            // Both handlers refer to locals of this lambda while the server lives on into the next
            // run; left connected, they would write to variables that no longer exist.
            disconnect(received);
            disconnect(answered);
            for (const WordSegment& entry : words) {
                for (const WordTimestamp& w : entry.words)
                    out.words << QStringLiteral("%1 %2 %3-%4").arg(entry.segmentIndex).arg(w.word).arg(w.start).arg(w.end);
            }
            for (const auto& request : m_server->requests()) {
                const QByteArray type = request.header("Content-Type");
                const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
                // The multipart boundary differs from request to request, so it is replaced by a
                // fixed word before bodies are compared.
                out.bodies << QByteArray(request.body).replace(boundary, "BOUNDARY");
            }
            // Arrival order may differ when requests travel together; sorted, the lists compare as
            // sets of bodies.
            std::sort(out.bodies.begin(), out.bodies.end());
            return out;
        };
        const Outcome oneByOne = runWith(1);
        const Outcome sideBySide = runWith(WordTiming::requestsInFlight);

        // Places 1 and 4, indexes 99 and 96, have no words: one got the 500, the other a page that
        // is not JSON. Each word's end is 0.5 plus its place, which ties every answer to its own
        // segment.
        QCOMPARE(oneByOne.words, (QStringList{"100 w0 0.25-0.5", "98 w2 0.25-2.5", "97 w3 0.25-3.5", "95 w5 0.25-5.5",
                                              "94 w6 0.25-6.5", "93 w7 0.25-7.5"}));
        // The failed answer and the one that is not words each say so.
        QCOMPARE(oneByOne.log.size(), kinds.size() + 2);
        QCOMPARE(oneByOne.mostOutstanding, 1);
        // Must be exactly three: fewer would mean the pass does not use its width, more that it
        // exceeds it.
        QCOMPARE(sideBySide.mostOutstanding, 3);
        QCOMPARE(sideBySide.words, oneByOne.words);
        QCOMPARE(sideBySide.log, oneByOne.log);
        QCOMPARE(sideBySide.bodies.size(), kinds.size());
        QCOMPARE(sideBySide.bodies, oneByOne.bodies);
    }

    // A cancel before the pass sends nothing; one while the first answers are out sends nothing
    // more and cuts nothing more: the pass ends with no words.
    void cancel_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addRow("before the pass") << true;
        QTest::addRow("during the first requests") << false;
    }
    void cancel()
    {
        QFETCH(bool, before);
        LocalPipeline pipeline;
        QVERIFY(CoroTest::await(pipeline.extractAudio({m_talk})).value());
        // The checks at the end look for cuts that must not exist, so those of earlier tests have
        // to go first.
        for (int i = 0; i < 5; ++i)
            QFile::remove(Paths::cacheDir() + QStringLiteral("/word_seg_%1.wav").arg(i));
        auto answer = FakeHttpServer::json(QJsonObject{{"words", QJsonArray{word("hi", 0, 0.5)}}});
        // Long enough that the first answers are still outstanding when the cancel takes effect.
        answer.delayMs = 2000;
        m_server->setDefault("POST", "/v1/audio/transcriptions", answer);
        // Taken after the extraction, so the cancel hits the word pass alone; the guard tells at
        // the end whether the run was really ended.
        const RunGuard run = pipeline.beginRun();
        if (before)
            pipeline.cancel();
        else
            connect(m_server, &FakeHttpServer::requestReceived, &pipeline, [&](int index) {
                // Only the first request cancels; those sent beside it arrive later and must not
                // cancel again.
                if (index == 0)
                    pipeline.cancel();
            });
        MiningResults story;
        story.segments = {segment(0, 1, 3), segment(1, 4, 6), segment(2, 7, 9), segment(3, 10, 12), segment(4, 13, 15)};
        // Counted after the extraction and, in the first row, after the cancel, so their lines do
        // not mix with those of the pass.
        const qsizetype logged = pipeline.logs().size();
        QVERIFY(CoroTest::await(pipeline.wordTiming().transcribe(story, {m_talk}, "en")).value().isEmpty());
        QVERIFY(run.stale());
        QCOMPARE(m_server->requests().isEmpty(), before);
        // The cancel races with the two requests sent beside the first, so any count up to three
        // is right, and cuts 0 to 2 may exist. Cuts 3 and 4 may not.
        QVERIFY(m_server->requests().size() <= 3);
        QCOMPARE(pipeline.logs().size(), logged + (before ? 0 : 1));
        QVERIFY(!QFile::exists(Paths::cacheDir() + "/word_seg_3.wav"));
        QVERIFY(!QFile::exists(Paths::cacheDir() + "/word_seg_4.wav"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included at its
// end, after the definition, for the meta-object code to be built.
ORELO_TEST_MAIN(TestWordTiming)
#include "tst_wordtiming.moc"
