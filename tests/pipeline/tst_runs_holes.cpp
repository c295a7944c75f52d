// Mining again a mine whose transcript has holes, or whose files have been replaced since: what is
// asked again, what is kept, and what the log says.

#include "RunsFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/WavFiles.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A story of one moment, "second", from 300.2 to 300.8 s: the last second of a 301 s take.
QJsonObject lateMomentStory()
{
    const QJsonObject moment{{QStringLiteral("index"), 0}, {QStringLiteral("startTime"), 300.2},
                             {QStringLiteral("endTime"), 300.8}, {QStringLiteral("sourceClip"), QStringLiteral("source")},
                             {QStringLiteral("transcript"), QStringLiteral("second")},
                             {QStringLiteral("translation"), QStringLiteral("second")}};
    return QJsonObject{
        {QStringLiteral("segments"), QJsonArray{moment}},
        {QStringLiteral("structure"),
         QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                     {QStringLiteral("segments"), QJsonArray{0}}}}},
                     {QStringLiteral("totalDuration"), 0.6}}},
        {QStringLiteral("subtitles"), QJsonArray{}},
        {QStringLiteral("estimatedDuration"), 0.6}};
}

} // namespace

class TestRunsHoles : public RunsFixture {
    Q_OBJECT

private:
    // A mine of one 301 s take whose first chunk's transcription failed, made in `dir` by `first`:
    // `saved` is what it saved, the hole kept. False, with the reason printed, when it was not so.
    bool mineWithAHole(const QString& dir, LocalPipeline& first, SavedProject& saved)
    {
        const auto audio = MediaFixtures::tone(dir, 301, -12, QStringLiteral("long_take.wav"));
        if (!audio) {
            qWarning("%s", qPrintable(audio.error));
            return false;
        }
        m_server->setDefault("POST", kMessages, messagesAnswer(lateMomentStory()));
        m_server->setDefault("POST", kTranscriptions, FakeHttpServer::json(wordsAnswer(QStringLiteral("second"), 0.1, 0.2)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_000.wav\"",
                              FakeHttpServer::text("upstream exploded", 500));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_001.wav\"", heardAnswer(0.2, 0.8, QStringLiteral("second")));
        CoroTest::await(mineFiles(first, {audio.path}, MiningMode::storyMine));
        const QString folder = droppedFolder({audio.path});
        saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;
        if (first.step() != PipelineStep::complete || saved.failedSpans != QList<std::pair<double, double>>{{0.0, 300.0}}) {
            qWarning("the first mine did not keep its hole:\n%s", qPrintable(logTexts(first).join(u'\n')));
            return false;
        }
        return true;
    }

private slots:
    // A mine whose transcription lost a chunk keeps where the hole is. Mining it again asks for
    // that part alone, fills the hole, and says so; once whole, it is not asked for again.
    void remineTranscribesWhatFailed()
    {
        LocalPipeline first;
        SavedProject saved;
        QVERIFY(mineWithAHole(m_media.path(), first, saved));
        const QString folder = saved.folder;
        // It heard less than it was given: it ends saying what and why, not under a plain ✓.
        const QStringList ended = logTexts(first);
        QVERIFY2(ended.contains(QStringLiteral("⚠ 5.0 min of the sound was not heard (0:00–5:00 was not transcribed: "
                                               "Whisper error: upstream exploded (HTTP 500)): moments there cannot be "
                                               "found")),
                 qPrintable(ended.join(u'\n')));
        QVERIFY(ended.filter(QStringLiteral("✓ Complete")).isEmpty());
        QCOMPARE(saved.transcript.size(), 1);

        // Mined again: the lost five minutes are asked for, alone, cut from the extracted audio
        // in place: no ffmpeg run makes the cut.
        m_server->clearRequests();
        m_server->respondWhen("POST", kTranscriptions, "filename=\"missing_0.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("first")));
        LocalPipeline again;
        {
            const QString real = Tools::ffmpeg();
            StandInPrograms tools;
            const QString runs = tools.marker(QStringLiteral("runs.txt"));
            QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                              QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
            QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                    std::chrono::seconds(60)));
            const QString ran = TestFiles::readText(runs);
            QVERIFY2(!ran.contains(QLatin1String("missing_")), qPrintable(ran));
        }
        QCOMPARE(again.step(), PipelineStep::complete);
        // The cut holds the first five minutes of the extracted audio, sample for sample.
        const auto missing = std::find_if(m_server->requests().cbegin(), m_server->requests().cend(),
                                          [](const FakeHttpServer::Request& r) { return r.body.contains("filename=\"missing_0.wav\""); });
        QVERIFY(missing != m_server->requests().cend());
        const qsizetype riff = missing->body.indexOf("RIFF");
        QVERIFY(riff >= 0);
        const QByteArray sent = missing->body.mid(riff, 44 + 300 * 16000 * 2);
        const QByteArray extracted = TestFiles::read(MediaIngest::extractedAudioPath());
        QCOMPARE(sent.size(), 44 + 300 * 16000 * 2);
        QCOMPARE(sent.left(44), WavFiles::header(300 * 16000 * 2));
        QVERIFY(sent.mid(44) == extracted.mid(44, 300 * 16000 * 2));
        const QStringList log = logTexts(again);
        QVERIFY2(!log.contains(QStringLiteral("  Skipping transcription (cached)")), qPrintable(log.join(u'\n')));
        const QString wanted = missingFromLog(again, {{"  ⚠ The saved transcript lacks 5.0 min whose transcription failed: asking again", "accent"},
                                                      {"✓ Transcribed what was missing — 1 segments", "green"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + u'\n' + log.join(u'\n')));
        const qsizetype asked = std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest);
        QCOMPARE(asked, 1);
        saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;
        QVERIFY(saved.failedSpans.isEmpty());
        QCOMPARE(saved.transcript.size(), 2);
        QCOMPARE(saved.transcript.at(0).text, QStringLiteral("first"));
        QCOMPARE(saved.transcript.at(0).start, 0.5);

        // Whole now: nothing is asked for again.
        m_server->clearRequests();
        LocalPipeline whole;
        QVERIFY(CoroTest::await(whole.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QVERIFY(logTexts(whole).contains(QStringLiteral("  Skipping transcription (cached)")));
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
    }

    // A hole that cannot be cut from the audio again (no room for the cut) is asked of no one: the
    // log says why, and the run ends saying what it still lacks.
    void remineThatCannotCutSendsNothingAndSaysWhy()
    {
        LocalPipeline first;
        SavedProject saved;
        QVERIFY(mineWithAHole(m_media.path(), first, saved));

        // A file where the cuts go: nothing can be cut there.
        QVERIFY(QDir(MediaIngest::chunksFolder()).removeRecursively());
        TestFiles::write(MediaIngest::chunksFolder(), "in the way");
        const auto restore = qScopeGuard([] { QFile::remove(MediaIngest::chunksFolder()); });
        m_server->clearRequests();
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QStringList log = logTexts(again);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ The saved transcript still lacks 5.0 min (it could not be cut from the "
                                             "audio: Not a directory): moments there cannot be found")),
                 qPrintable(log.join(u'\n')));
        QVERIFY(log.filter(QStringLiteral("failed again")).isEmpty());
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
        QVERIFY2(log.contains(QStringLiteral("⚠ 5.0 min of the sound was not heard (it could not be cut from the audio: "
                                             "Not a directory): moments there cannot be found")),
                 qPrintable(log.join(u'\n')));
        QVERIFY(log.filter(QStringLiteral("✓ Complete")).isEmpty());
    }

    // A hole in a saved transcript is asked only of the take the mine heard: with another take of
    // the same length in its place, the hole stays, the mine keeps it, and the log says why.
    void remineLeavesAHoleOfAReplacedTake()
    {
        QTemporaryDir card;
        LocalPipeline first;
        SavedProject saved;
        QVERIFY(mineWithAHole(card.path(), first, saved));
        const QString folder = saved.folder;

        // Another take of the same length, louder, in its place.
        QVERIFY(MediaFixtures::tone(card.path(), 301, -6, QStringLiteral("long_take.wav")));
        m_server->clearRequests();
        m_server->respondWhen("POST", kTranscriptions, "filename=\"missing_0.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("first")));
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QStringList log = logTexts(again);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ The saved transcript still lacks 5.0 min (long_take.wav has changed "
                                             "since this mine was made): moments there cannot be found")),
                 qPrintable(log.join(u'\n')));
        QVERIFY(log.filter(QStringLiteral("✓ Transcribed what was missing")).isEmpty());
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
        saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        QCOMPARE(saved.failedSpans, (QList<std::pair<double, double>>{{0.0, 300.0}}));
        QCOMPARE(saved.transcript.size(), 1);
    }

    // A card dumped again after the mine: its movie is another recording now. Mining again takes
    // each moment's words from the file the moment was taken from, and none from the new
    // recording: that moment gets no words, and the log says why.
    void remineAfterRedumpTakesNoWordsFromTheNewRecording()
    {
        QTemporaryDir card;
        const QString river = card.filePath(QStringLiteral("river.wav"));
        const QString laugh = card.filePath(QStringLiteral("laugh.mov"));
        QVERIFY(QFile::copy(m_interviews.river, river));
        QVERIFY(QFile::copy(m_interviews.laugh, laugh));
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        LocalPipeline first;
        CoroTest::await(mineFiles(first, {river, laugh}));
        QCOMPARE(first.step(), PipelineStep::complete);
        const QString folder = droppedFolder({river, laugh});
        SavedProject saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;

        QVERIFY(QFile::remove(laugh));
        // Another take of the same words, longer, as a camera dumps it again.
        QVERIFY(MediaFixtures::video(card.path(), m_interviews.laughLength + 2, QStringLiteral("02:00:00:00"), 25,
                                     QStringLiteral("laugh.mov"), m_interviews.laughSpeech));
        m_server->clearRequests();
        queueWordAnswers();
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QStringList log = logTexts(again);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ No words for segment 1: laugh.mov has changed since this mine was made (")
                              + laugh + u')'),
                 qPrintable(log.join(u'\n')));
        QVERIFY2(wordAudio(*m_server).size() == 1, qPrintable(log.join(u'\n')));
        const QJsonArray words = QJsonDocument::fromJson(TestFiles::read(WordTiming::fileIn(folder))).array();
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.at(0)[QStringLiteral("segmentIndex")].toInteger(), 1);
    }

    // A re-mine after a restart, of a mine whose files are unchanged: it probes nothing, yet its
    // subtitles are placed where its lists put the moments, from the probes the cache kept.
    void remineWritesTheSubtitlesOfItsStory()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        const QString folder = droppedFolder(media());
        {
            LocalPipeline first;
            QVERIFY(CoroTest::await(mineFiles(first, media())));
            QCOMPARE(first.step(), PipelineStep::complete);
        }
        const QString srt = folder + QStringLiteral("/subtitles.srt");
        const QByteArray mined = TestFiles::read(srt);
        QVERIFY(!mined.isEmpty());
        QVERIFY(QFile::remove(srt));

        queueWordAnswers();
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        QVERIFY(saved && saved->layout && saved->layout->knowsSoundStarts());
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(*saved, 3.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QString log = logTexts(again).join(u'\n');
        QVERIFY2(!log.contains(QStringLiteral("No subtitle cues")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Probing")), qPrintable(log));
        QCOMPARE(TestFiles::read(srt), mined);
    }
};

ORELO_TEST_MAIN(TestRunsHoles)
#include "tst_runs_holes.moc"
