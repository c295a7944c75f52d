// Restyles of a saved mine: the words cut from the sound that holds the talk, a mine saved before
// layouts were kept, and a restyle that cannot lay out or keep its files.

#include "RunsFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/MineVersion.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Every file of a folder, hidden ones too, with its bytes.
QMap<QString, QByteArray> folderBytes(const QString& folder)
{
    QMap<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        out.insert(name, TestFiles::read(folder + u'/' + name));
    return out;
}

QJsonObject moment(double start, double end)
{
    return oneMomentStory(start, end, kRiverText)[QStringLiteral("segments")].toArray().at(0).toObject();
}

} // namespace

class TestRunsRestyles : public RunsFixture {
    Q_OBJECT

    // The interviews mined once with the fixture's story; the folder its mine is saved in.
    QString minedOnce()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        LocalPipeline p;
        if (!CoroTest::await(mineFiles(p, media())) || p.step() != PipelineStep::complete)
            return {};
        m_server->clearRequests();
        return p.lastExportDir().value_or(QString());
    }

private slots:
    // A re-mine, or a second mine of the same files (it saves into the same folder), whose answer
    // keeps no moment saves nothing: the mine, its subtitles and its words stay as they were, and
    // the run ends saying so, never complete.
    void anAnswerThatKeepsNoMomentSavesNothing_data()
    {
        QTest::addColumn<bool>("secondMine"); // else a re-mine of the saved mine
        QTest::addColumn<QJsonArray>("moments");
        const double end = m_interviews.riverLength + m_interviews.laughLength;
        QTest::addRow("a re-mine whose answer holds no moment") << false << QJsonArray{};
        QTest::addRow("a re-mine whose moments are all under 5 s") << false << QJsonArray{moment(0.5, 3.5)};
        QTest::addRow("a re-mine whose moments all lie past the files")
            << false << QJsonArray{moment(end + 10, end + 20)};
        QTest::addRow("a second mine whose answer holds no moment") << true << QJsonArray{};
    }

    void anAnswerThatKeepsNoMomentSavesNothing()
    {
        QFETCH(bool, secondMine);
        QFETCH(QJsonArray, moments);
        const QString folder = minedOnce();
        QVERIFY(!folder.isEmpty());
        const QMap<QString, QByteArray> before = folderBytes(folder);
        QVERIFY(before.contains(QStringLiteral("subtitles.srt")));
        QVERIFY(before.contains(QFileInfo(WordTiming::fileIn(folder)).fileName()));
        QJsonObject answer = story();
        answer[QStringLiteral("segments")] = moments;
        answer[QStringLiteral("structure")] = QJsonObject{{QStringLiteral("acts"), QJsonArray{}},
                                                          {QStringLiteral("totalDuration"), 0}};
        m_server->setDefault("POST", kMessages, messagesAnswer(answer));

        LocalPipeline p;
        if (secondMine)
            QVERIFY(CoroTest::await(mineFiles(p, media())));
        else
            QVERIFY(CoroTest::await(p.runFromProject(*ProjectStore::readProject(folder), 2.0, StyleSliders{},
                                                     QStringLiteral("sizzle"), QString(), false)));
        QCOMPARE(m_server->requestsTo("POST", kMessages).size(), 1);
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral(
                                       "The story holds no moment of these files: nothing was saved, and the mine "
                                       "keeps its saved story of 2 moments")));
        QVERIFY(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")));
        QCOMPARE(folderBytes(folder), before);
    }

    // A re-mine of a mine opened from a folder renamed or copied since it was made saves into that
    // folder alone: never a new folder under the mine's name, nor the original of a copy.
    void aReMineSavesIntoTheFolderItWasOpenedFrom_data()
    {
        QTest::addColumn<bool>("copied"); // else renamed
        QTest::addRow("renamed") << false;
        QTest::addRow("copied") << true;
    }

    void aReMineSavesIntoTheFolderItWasOpenedFrom()
    {
        QFETCH(bool, copied);
        const QString folder = minedOnce();
        QVERIFY(!folder.isEmpty());
        const QString opened = Paths::exportsDir() + QStringLiteral("/Kept by hand");
        if (copied) {
            QVERIFY(QDir().mkpath(opened));
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                QVERIFY(QFile::copy(folder + u'/' + name, opened + u'/' + name));
        } else {
            QVERIFY(QDir().rename(folder, opened));
        }
        const QMap<QString, QByteArray> original = folderBytes(folder);
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(*ProjectStore::readProject(opened), 2.0, StyleSliders{},
                                                 QStringLiteral("sizzle"), QString(), false)));
        QVERIFY2(p.step() == PipelineStep::complete, qPrintable(logTexts(p).join('\n')));
        QCOMPARE(p.lastExportDir(), std::optional<QString>(opened));
        QCOMPARE(ProjectStore::readProject(opened)->presetId, std::optional<QString>(QStringLiteral("sizzle")));
        QCOMPARE(QFileInfo::exists(folder), copied);
        QCOMPARE(folderBytes(folder), original);
        QCOMPARE(QDir(Paths::exportsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), copied ? 2 : 1);
    }

    // A restyle of a camera's mine, whose talk is on its second sound stream, cuts its words from
    // that stream: the run probes nothing, and hears the file as the probe cache knows it.
    void restyleCutsWordsFromTheTalksStream()
    {
        const auto camera = talkOnSecondStream();
        QVERIFY2(camera, qPrintable(camera.error));
        {
            LocalPipeline earlier;
            const RunGuard guard = earlier.beginRun();
            CoroTest::await(earlier.probeAllMedia({camera.path}));
        }
        const double speech = m_interviews.laughSpeechLength;
        SavedProject project;
        project.timeline = QStringLiteral("Camera");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = {camera.path};
        project.transcript = {CachedSegment{0, speech - 1, kLaughText},
                              CachedSegment{speech - 1, durationOf(camera.path), QStringLiteral("...")}};
        m_server->setDefault("POST", kMessages, messagesAnswer(oneMomentStory(0.05, speech - 1, kLaughText)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QVERIFY2(p.step() == PipelineStep::complete, qPrintable(logTexts(p).join(u'\n')));
        const QList<QByteArray> words = wordAudio(*m_server);
        QCOMPARE(words.size(), 1);
        QVERIFY2(peakOf(words.at(0)) > 1000, qPrintable(QString::number(peakOf(words.at(0)))));
    }

    // The restyle run of a mine saved before layouts were kept, on a machine without its caches:
    // the stored transcript with a new style and target, exports and project rewritten under the
    // project's name on its files as they were heard, and a Resolve build that fails without
    // failing the run, but that is never called a success.
    void restyleRun()
    {
        const SavedProject project = interviewProject();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();
        LocalPipeline p;
        p.setBuildResult(*BuildOutcome::fromRecord({{QStringLiteral("outcome"), QStringLiteral("done")}, {QStringLiteral("text"), QStringLiteral("from before")}}));
        Recorder record(p);
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, QStringLiteral("sizzle"), QString(),
                                                 false, QStringLiteral("Keep the laugh."))));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::analyzing, PipelineStep::translating,
                                                    PipelineStep::building, PipelineStep::complete}));
        QVERIFY2(inOrder(record.progress, {0.5, 0.7, 0.85, 1.0}), qPrintable(QDebug::toString(record.progress)));
        const qsizetype spokenWords = wordsIn(kRiverText) + wordsIn(kLaughText);
        const QString wanted =
            missingFromLog(p, {{"$ orelo mine --reload Interview A", "dim"},
                               {"✓ Loaded saved project — 4 segments", "green"},
                               {"  Skipping transcription (cached)", "dim"},
                               {"⛏ Claude analyzing story structure...", "accent"},
                               {"💎 Found 1 acts · 2 moments", "accent"},
                               {"⛏ Re-transcribing selected moments at word level...", "accent"},
                               {QStringLiteral("✓ %1 words across 2 segments").arg(spokenWords), "green"},
                               {"✓ Exported SRT, transcript, and story brief", "green"},
                               {"Building timeline in Resolve...", "muted"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --reload Interview A"));
        QVERIFY(p.buildResult() && p.buildResult()->startsWith(QStringLiteral("✗ ")));
        QCOMPARE(p.logs().last().text,
                 QStringLiteral("⚠ The story is saved, but no timeline was built: ") + *p.buildResult());
        QVERIFY2(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")), qPrintable(logTexts(p).join('\n')));
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(media()));
        QCOMPARE(p.lastExportDir(), std::optional<QString>(ProjectStore::projectFolder(QStringLiteral("Interview A"))));

        const auto asked = m_server->requestsTo("POST", kMessages);
        QCOMPARE(asked.size(), 1);
        QVERIFY(QString::fromUtf8(asked.first().body).contains(QStringLiteral("Keep the laugh.")));
        for (const auto& r : m_server->requestsTo("POST", kTranscriptions))
            QVERIFY(!isSegmentRequest(r));

        const SavedProject saved = SavedProject::decode(
            TestFiles::read(ProjectStore::projectFolder(QStringLiteral("Interview A")) + QStringLiteral("/project.json")));
        QCOMPARE(saved.timeline, QStringLiteral("Interview A"));
        QCOMPARE(saved.presetId, std::optional<QString>(QStringLiteral("sizzle")));
        QCOMPARE(saved.targetMinutes, 2.0);
        QCOMPARE(saved.language, QStringLiteral("en"));
        QVERIFY(saved.results);
        QCOMPARE(saved.results->segments.size(), 2);
        // Its files laid out as they were heard, the recordings end to end, every moment in its file.
        QVERIFY(saved.layout);
        QCOMPARE(saved.layout->paths(), media());
        for (const AxisFile& file : saved.layout->files())
            QVERIFY2(file.duration() > 1, qPrintable(file.path));
        for (const StorySegment& segment : saved.results->segments)
            QVERIFY2(segment.isAnchored(), qPrintable(segment.transcript));
    }

    // A re-mine of an older mine, on a machine without its caches, one of whose files has gone:
    // its files cannot be laid out as they were heard, so nothing is analysed or saved, and the
    // mine is left as it was.
    void restyleOfAnOlderMineThatCannotBeLaidOut()
    {
        QTemporaryDir media;
        const QString river = media.filePath(QStringLiteral("river.wav"));
        const QString laugh = media.filePath(QStringLiteral("laugh.mov"));
        QVERIFY(QFile::copy(m_interviews.river, river));
        SavedProject project = interviewProject();
        project.mediaPaths = {river, laugh}; // the laugh is not here
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QVERIFY(QDir().mkpath(folder));
        TestFiles::write(folder + QStringLiteral("/project.json"), project.encode());
        const QByteArray before = TestFiles::read(folder + QStringLiteral("/project.json"));
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::error);
        QVERIFY2(p.errorMessage() && p.errorMessage()->contains(QStringLiteral("the mine is left as it was")),
                 qPrintable(logTexts(p).join('\n')));
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.json")), before);
        QVERIFY(m_server->requestsTo("POST", kMessages).isEmpty());
        QVERIFY(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")));
    }

    // A run whose project cannot be saved fails and says why instead of reporting its exports;
    // one whose previous result cannot be numbered keeps that result and says why.
    void restyleThatCannotKeepItsFiles_data()
    {
        QTest::addColumn<bool>("projectBlocked"); // else the highest version number is taken
        QTest::addRow("project cannot be saved") << true;
        QTest::addRow("previous result cannot be numbered") << false;
    }

    void restyleThatCannotKeepItsFiles()
    {
        QFETCH(bool, projectBlocked);
        const QString folder = Paths::exportsDir() + QStringLiteral("/Interview A");
        const QStringList texts{QStringLiteral("subtitles.srt"), QStringLiteral("story_brief.md"),
                                QStringLiteral("transcript.txt"), QStringLiteral("mining_results.json")};
        for (const QString& name : texts)
            TestFiles::write(folder + u'/' + name, "from the story before");
        if (projectBlocked) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/project.json")));
        } else {
            TestFiles::write(folder + QStringLiteral("/mining_results.json"), "{\"previous\":true}");
            TestFiles::write(folder + QStringLiteral("/mining_results_v9223372036854775807.json"), "made by hand");
        }
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(interviewProject(), 2.0, StyleSliders{}, QStringLiteral("sizzle"),
                                                 QString(), false, QString())));
        const QStringList log = logTexts(p);
        const QString keptLine = QStringLiteral("  ⚠ mining_results.json still holds the earlier story: its copy to "
                                                "mining_results_v9223372036854775807.json failed (");
        if (projectBlocked) {
            QCOMPARE(p.step(), PipelineStep::error);
            QVERIFY(p.errorMessage());
            QVERIFY2(p.errorMessage()->startsWith(QStringLiteral("Could not save the project in ") + folder + ": "),
                     qPrintable(*p.errorMessage()));
            QCOMPARE(log.last(), QStringLiteral("✗ ") + *p.errorMessage());
            QVERIFY(!log.contains(QStringLiteral("✓ Exported SRT, transcript, and story brief")));
            QVERIFY(!QFileInfo::exists(m_pythonMarker)); // no build
            QVERIFY(QFileInfo(folder + QStringLiteral("/project.json")).isDir());
            // Nothing of the folder was replaced for the story that could not be saved.
            for (const QString& name : texts)
                QVERIFY2(TestFiles::read(folder + u'/' + name) == "from the story before", qPrintable(name));
            QVERIFY(MineVersions::list(folder).isEmpty());
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/word_timestamps.json")));
        } else {
            QCOMPARE(p.step(), PipelineStep::complete);
            QVERIFY(log.contains(QStringLiteral("✓ Exported SRT, transcript, and story brief")));
            QVERIFY2(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(keptLine); }),
                     qPrintable(log.join('\n')));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results.json")), QByteArray("{\"previous\":true}"));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results_v9223372036854775807.json")),
                     QByteArray("made by hand"));
            QCOMPARE(SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json"))).presetId,
                     std::optional<QString>(QStringLiteral("sizzle")));
        }
    }

    // A restyle probes nothing, yet a project holding a file without audio keeps its word
    // timings: the extraction for the word pass skips that file instead of failing.
    void restyleWithVideoOnlyFileKeepsWords()
    {
        const QString picture = m_media.filePath(QStringLiteral("b-roll.mp4"));
        const auto made = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                 QStringLiteral("2"), QStringLiteral("-an"), picture},
                                                picture);
        QVERIFY2(made, qPrintable(made.error));
        SavedProject project;
        project.timeline = QStringLiteral("With B-roll");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = {picture, m_interviews.river};
        project.transcript = {CachedSegment{0, m_interviews.riverSpeech, kRiverText}};
        QJsonObject river = story()[QStringLiteral("segments")].toArray().at(1).toObject();
        river[QStringLiteral("index")] = 0;
        QJsonObject onlyRiver = story();
        onlyRiver[QStringLiteral("segments")] = QJsonArray{river};
        onlyRiver[QStringLiteral("structure")] = QJsonObject{
            {QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Morning")},
                                                            {QStringLiteral("segments"), QJsonArray{0}}}}},
            {QStringLiteral("totalDuration"), m_interviews.riverSpeech}};
        m_server->setDefault("POST", kMessages, messagesAnswer(onlyRiver));
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(QJsonObject{
                                                       {QStringLiteral("text"), kRiverText},
                                                       {QStringLiteral("words"), QJsonArray{QJsonObject{
                                                                                     {QStringLiteral("word"), QStringLiteral("The")},
                                                                                     {QStringLiteral("start"), 0.1},
                                                                                     {QStringLiteral("end"), 0.3}}}}}));

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::complete);
        QVERIFY2(logTexts(p).contains(QStringLiteral("  ⚠ No audio stream in b-roll.mp4 — skipped")),
                 qPrintable(logTexts(p).join('\n')));
        QVERIFY(!logTexts(p).contains(QStringLiteral("  No extracted audio for word-level transcription")));
        const QJsonArray words = QJsonDocument::fromJson(TestFiles::read(WordTiming::fileIn(*p.lastExportDir()))).array();
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.at(0)[QStringLiteral("segmentIndex")].toInteger(), 0);
        QCOMPARE(MediaIngest::extractedAxis()->files().at(0).duration(), 0.0);
    }
    // A re-mine of an older mine (a layout without sound starts) whose camera take was replaced by
    // another whose sound starts later: the layout it saves takes no sound start from the other
    // take's probe, so the heard take's moments are not moved by it.
    void remineTakesNoSoundStartFromAnotherTake()
    {
        QTemporaryDir media;
        // 6 s of picture, 5 s of sound from 0.4 s in.
        QVERIFY(MediaFixtures::lateSoundCamera(media.path()));
        const QString camera = media.filePath(QStringLiteral("late.mov"));
        FileIdentity heard;
        {
            LocalPipeline earlier;
            const RunGuard guard = earlier.beginRun();
            CoroTest::await(earlier.probeAllMedia({camera}));
            heard = FileIdentity::of(camera, earlier.probeResults().value(camera));
        }
        heard.soundStart.reset();
        heard.heard = 5;
        SavedProject project;
        project.timeline = QStringLiteral("Late");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = {camera};
        project.layout = MediaAxis({AxisFile{camera, 0, 5}});
        project.files = {heard};
        project.transcript = {CachedSegment{0.2, 4.5, kLaughText}};
        // Another take, its sound from 1.4 s.
        QVERIFY(QFile::remove(camera));
        const auto other = MediaFixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-itsoffset", "1.4", "-f", "lavfi", "-i",
             "sine=frequency=660:sample_rate=48000:duration=4", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
             "pcm_s16le", "-timecode", "09:00:00:00", camera});
        QVERIFY2(other, qPrintable(other.error));
        m_server->setDefault("POST", kMessages, messagesAnswer(oneMomentStory(0.3, 4.5, kLaughText)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        const std::optional<SavedProject> saved = ProjectStore::readProject(ProjectStore::projectFolder(project.timeline));
        QVERIFY2(saved && saved->layout, qPrintable(logTexts(p).join(u'\n')));
        QCOMPARE(saved->layout->files().at(0).soundStart, std::optional<double>());
    }
};

ORELO_TEST_MAIN(TestRunsRestyles)
#include "tst_runs_restyles.moc"
