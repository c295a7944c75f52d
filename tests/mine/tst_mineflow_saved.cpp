// The recent mines and what a mine keeps: the story sent, the model's answers, the edits saved
// and the export folder's files that follow them.

#include "MineFlowFixture.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "FileSizeLimit.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "mine/MineHistory.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/StoryExports.h"
#include "platform/Paths.h"
#include "resolve/StoryAnchors.h"
#include "resolve/StoryFrames.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The story on no media: its times as they stand, on a 24 fps sequence.
StoryFrames::Plan unplaced(const MiningResults& story)
{
    return StoryFrames::place(story.segments, {}, std::nullopt, 24);
}

} // namespace

class TestMineFlowSaved : public MineFlowFixture {
    Q_OBJECT

private slots:
    void recentMines()
    {
        for (int i = 0; i < 5; ++i)
            saveOnDisk(project(QStringLiteral("Mine %1").arg(i), 1000 + i, i % 2 == 0, std::nullopt, 5));
        saveOnDisk(project(QStringLiteral("Newest"), 2000.9, true, QStringLiteral("campfire"), 5));
        saveOnDisk(project(QStringLiteral("Second"), 1900, false, std::nullopt, 7.5, 240));

        MineViewModel flow;
        flow.appear();
        QCOMPARE(flow.savedProjects().size(), 7);
        RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 3);
        const QVariantMap newest = rows->get(0);
        QCOMPARE(newest.value("id").toString(), QStringLiteral("Newest_2000"));
        QCOMPARE(newest.value("countText").toString(), QStringLiteral("3 clips"));
        QVERIFY(newest.value("hasResults").toBool());
        QCOMPARE(newest.value("targetText").toString(), QStringLiteral("5m target"));
        QCOMPARE(newest.value("presetId").toString(), QStringLiteral("campfire"));
        const QVariantMap second = rows->get(1);
        QCOMPARE(second.value("countText").toString(), QStringLiteral("240 segments"));
        QCOMPARE(second.value("targetText").toString(), QStringLiteral("7m target"));
        QVERIFY(!second.value("presetId").isValid());
        QCOMPARE(rows->get(2).value("timeline").toString(), QStringLiteral("Mine 4"));
        QCOMPARE(rows->get(3), QVariantMap());

        // Deleting the newest goes through the pipeline and moves the fourth up.
        flow.deleteSavedProject(QStringLiteral("Newest_2000"));
        QVERIFY(!QFileInfo::exists(ProjectStore::projectFolder(QStringLiteral("Newest"))));
        QCOMPARE(rows->count(), 3);
        QCOMPARE(rows->get(0).value("timeline").toString(), QStringLiteral("Second"));
        QCOMPARE(rows->get(2).value("timeline").toString(), QStringLiteral("Mine 3"));

        // Opening a row loads that mine.
        flow.openSavedProject(QStringLiteral("Mine 4_1004"));
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(flow.loadedProject()->timeline, QStringLiteral("Mine 4"));
    }

    // Two mines of one source name have folders of their own; their rows show the number the
    // second folder carries, and a name a folder cannot hold is shown as it is.
    void minesOfOneNameAreToldApart()
    {
        SavedProject first = project(QStringLiteral("Dropped Files (2)"), 1000, true, std::nullopt, 5);
        saveOnDisk(first);
        SavedProject second = project(QStringLiteral("Dropped Files (2)"), 1100, true, std::nullopt, 5);
        const QString secondFolder = Paths::exportsDir() + QStringLiteral("/Dropped Files (2) (2)");
        QDir().mkpath(secondFolder);
        QFile f(secondFolder + QStringLiteral("/project.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(second.encode());
        f.close();
        saveOnDisk(project(QStringLiteral("Day 1/Cam A"), 1200, true, std::nullopt, 5));

        MineViewModel flow;
        flow.appear();
        const RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 3);
        QStringList names;
        for (int i = 0; i < rows->count(); ++i)
            names.append(rows->get(i).value("name").toString());
        QCOMPARE(names, (QStringList{QStringLiteral("Day 1/Cam A"), QStringLiteral("Dropped Files (2) (2)"),
                                     QStringLiteral("Dropped Files (2)")}));
    }

    // A folder copied by hand holds the same project, so its row has the same id: the row's own
    // folder is the one opened and deleted.
    void copiedProjectFolder()
    {
        saveOnDisk(project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5));
        const QString original = ProjectStore::projectFolder(QStringLiteral("Interview"));
        const QString copy = original + QStringLiteral(" copy");
        QDir().mkpath(copy);
        QVERIFY(QFile::copy(original + QStringLiteral("/project.json"), copy + QStringLiteral("/project.json")));

        MineViewModel flow;
        flow.appear();
        const RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 2);
        QCOMPARE(rows->get(0).value("id"), rows->get(1).value("id"));
        const int copyRow = rows->get(0).value("folder").toString() == copy ? 0 : 1;
        const QVariantMap copied = rows->get(copyRow);
        QCOMPARE(copied.value("folder").toString(), copy);

        flow.openSavedProject(copied.value("id").toString(), copy);
        QCOMPARE(flow.pipeline()->lastExportDir(), std::optional<QString>(copy));

        flow.deleteSavedProject(copied.value("id").toString(), copy);
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(QFileInfo::exists(original + QStringLiteral("/project.json")));
        QCOMPARE(flow.recentMines()->count(), 1);
    }

    // A story sent after a review removed moments is what the mine keeps: its card counts the clips
    // sent, and reopening it shows that story, with the same history row the results page showed.
    // Sending an edited story keeps the model's answer it was cut from as a numbered version, with
    // its own figures: moments removed in review can come back without asking the model again.
    void sendingKeepsTheAnswer()
    {
        SavedProject saved = project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5);
        saved.results->estimatedDuration = 123;
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Interview"));
        const QByteArray answer = saved.results->encode();
        QFile answerFile(folder + QStringLiteral("/mining_results.json"));
        QVERIFY(answerFile.open(QIODevice::WriteOnly));
        answerFile.write(answer);
        answerFile.close();

        MineViewModel flow;
        flow.appear();
        flow.openSavedProject(QStringLiteral("Interview_1000"));
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7)});
        QVERIFY(built.count() == 1 || built.wait(5000));

        QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json")), answer);
        const QList<MineVersion> versions = MineVersions::list(folder);
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.first().segments, qint64(3));
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json"))).estimatedDuration, 123.0);
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 1);

        // Sending the same story again keeps no second copy of it.
        flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7)});
        QVERIFY(built.count() == 2 || built.wait(5000));
        QCOMPARE(MineVersions::list(folder).size(), 1);
    }

    void reopenedMineShowsTheSentStory()
    {
        saveOnDisk(project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5));
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Interview"));
        QFile earlier(folder + QStringLiteral("/mining_results_v1.json"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(results({segment(0, 1, 2)}).encode());
        earlier.close();
        const auto currentRow = [](const LocalPipeline& pipeline) {
            const QList<MineHistoryRow> rows = MineHistory::rows(pipeline.listMineVersions(), pipeline.results());
            return rows.isEmpty() ? QString()
                                  : rows.last().versionTag + QLatin1Char(' ') + rows.last().segmentsText
                                        + QLatin1Char(' ') + rows.last().durationText + QLatin1Char(' ')
                                        + rows.last().trailingText;
        };
        {
            MineViewModel flow;
            flow.appear();
            flow.openSavedProject(QStringLiteral("Interview_1000"));
            QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("3 clips"));
            QCOMPARE(currentRow(*flow.pipeline()), QStringLiteral("v2 3 segments 0:04 current"));

            flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7), segment(0, 1, 2)});
            QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));
            QCOMPARE(currentRow(*flow.pipeline()), QStringLiteral("v2 2 segments 0:02 current"));
        }
        // The next run of this source keeps the story sent as its earlier version, so the history
        // row of that run shows what was sent, not the model's answer it was cut from.
        {
            const QString saved = QDir(folder).filePath(QStringLiteral("mining_results.json"));
            QTemporaryDir aside;
            QVERIFY(QFile::copy(saved, aside.filePath(QStringLiteral("sent.json"))));
            const MiningResults next =
                results({segment(0, 1, 4), segment(1, 5, 9), segment(2, 10, 12), segment(3, 13, 14)});
            (void)StoryExports::writeExportFolder(folder, QStringLiteral("Interview"), next, TranscriptResult{}, {},
                                                  QDateTime::currentDateTime(), unplaced(next));
            const QList<MineVersion> versions = MineVersions::list(folder);
            QCOMPARE(versions.size(), 2);
            QCOMPARE(versions.last().segments, qint64(2));
            QCOMPARE(versions.last().duration, 2.0);
            QVERIFY(QFile::remove(saved));
            QVERIFY(QFile::copy(aside.filePath(QStringLiteral("sent.json")), saved));
            QVERIFY(QFile::remove(QDir(folder).filePath(MineVersions::fileName(versions.last().version))));
        }
        QFile file(folder + QStringLiteral("/project.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SavedProject onDisk = SavedProject::decode(file.readAll());
        QCOMPARE(onDisk.sentClips, std::optional<std::int64_t>(2));
        QCOMPARE(onDisk.id(), QStringLiteral("Interview_1000"));

        MineViewModel reopened;
        reopened.appear();
        reopened.openSavedProject(QStringLiteral("Interview_1000"));
        QCOMPARE(reopened.currentStep(), Step::review);
        QList<qint64> shown;
        for (const StorySegment& s : reopened.pipeline()->results()->segments)
            shown.append(s.index);
        QCOMPARE(shown, (QList<qint64>{2, 0}));
        QCOMPARE(currentRow(*reopened.pipeline()), QStringLiteral("v2 2 segments 0:02 current"));
        QCOMPARE(reopened.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));
        // A build from the reopened mine builds the story sent.
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{2, 0}));
    }

    // "Skip to exports" after the review's edits carries them as "Send to Resolve" does, without a
    // build: the story the results page and its edit lists are made from, the segments file, the
    // saved mine, its subtitles and its brief. A send whose build writes nothing (no Resolve here)
    // leaves no removed moment in them either. An empty story stays on the review and changes nothing.
    void skipToExportsCarriesTheEdits_data()
    {
        QTest::addColumn<bool>("send");
        QTest::addRow("skip to exports") << false;
        QTest::addRow("send, and the build writes nothing") << true;
    }

    void skipToExportsCarriesTheEdits()
    {
        QFETCH(bool, send);
        SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        // The subtitles lie where the lists put the moments: on the mine's own recording.
        QTemporaryDir media;
        const auto recording = MediaFixtures::tone(media.path(), 20, -12, QStringLiteral("Harbour.wav"));
        QVERIFY2(recording, qPrintable(recording.error));
        saved.mediaPaths = {recording.path};
        saved.results = results({segment(0, 1, 4, QStringLiteral("first kept words")),
                                 segment(1, 5, 9, QStringLiteral("removed moment here")),
                                 segment(2, 10, 13, QStringLiteral("last kept words"))});
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        TestFiles::write(folder + QStringLiteral("/subtitles.srt"), "1\n00:00:00,000 --> 00:00:03,000\nremoved moment here\n\n");
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        flow.appear();
        flow.openSavedProject(QStringLiteral("Harbour_1000"));
        QCOMPARE(flow.currentStep(), Step::review);

        flow.skipToExports(QList<StorySegment>{});
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(saved.results->segments));

        TestFiles::write(folder + QStringLiteral("/story_brief.md"), "# Story Brief\n> removed moment here\n");
        const QList<StorySegment> edited{saved.results->segments[2], saved.results->segments[0]};
        if (send)
            flow.sendToResolve(edited);
        else
            flow.skipToExports(edited);
        QCOMPARE(flow.currentStep(), Step::done);
        QCOMPARE(recorder.builds, send ? 1 : 0);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(edited));
        QCOMPARE(flow.pipeline()->results()->estimatedDuration, 6.0);
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{2, 0}));

        QFile file(folder + QStringLiteral("/project.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SavedProject onDisk = SavedProject::decode(file.readAll());
        QVERIFY(onDisk.results);
        QCOMPARE(json(onDisk.results->segments), json(edited));
        // Written again once the recording is probed, as the lists are.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/subtitles.srt"))),
                                  QStringLiteral("1\n00:00:00,000 --> 00:00:03,000\nlast kept words\n\n"
                                                 "2\n00:00:03,000 --> 00:00:06,000\nfirst kept words\n\n"),
                                  30000);
        const QString brief = QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/story_brief.md")));
        QVERIFY2(brief.startsWith(QStringLiteral("# Story Brief — Harbour\n")), qPrintable(brief));
        QVERIFY2(!brief.contains(QStringLiteral("removed moment")), qPrintable(brief));
        QVERIFY2(brief.indexOf(QStringLiteral("last kept words")) < brief.indexOf(QStringLiteral("first kept words")),
                 qPrintable(brief));
    }

    // Reopened, edited and re-mined in one session: the row opened again shows what the re-mine
    // saved (its story, its clips), not the story the row was read with before the run, and a
    // build or an export from there takes that story.
    void aReopenedMineOpensAsSaved()
    {
        SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        saved.mediaPaths = {files({"harbour.wav"}).first().toLocalFile()};
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        const MiningResults remined = results({segment(0, 1, 4), segment(1, 5, 9), segment(2, 10, 12), segment(3, 13, 14)});
        MineViewModel flow;
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        // The re-mine saves its story into the mine's folder, as a run does.
        flow.setRunner([&](LocalPipeline& p, MineRunRequest request) -> QCoro::Task<void> {
            TranscriptResult transcript = ProjectStore::loadProject(*request.project);
            (void)ProjectStore::saveProject(request.project->timeline, transcript, request.project->mediaPaths, remined,
                                            std::nullopt, 5, {});
            p.setLastExportDir(folder);
            p.setResults(remined);
            p.setStep(PipelineStep::complete);
            co_return;
        });
        flow.appear();
        const auto openRow = [&flow] {
            const QVariantMap row = flow.recentMines()->get(0);
            flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        };
        openRow();
        flow.skipToExports(QList<StorySegment>{saved.results->segments[0], saved.results->segments[2]});
        QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));

        flow.restyle();
        QVERIFY(flow.startMining());
        QVERIFY(runReturns(returned));
        flow.skipToExports(remined.segments);
        QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("4 clips"));

        // (The first opening's probe reading ends first: the second opening's would wait for it,
        // and the reading would still run when the test ends.)
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
        openRow();
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(remined.segments));
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{0, 1, 2, 3}));
    }

    // What the review's story could not keep on disk is said on the results page, and nothing the
    // editor could still need is written over: a damaged saved mine is kept aside (the story still
    // goes to the result file), and without its numbered copy the earlier result stays whole while
    // the mine saves the edit.
    void aStoryThatCannotBeKeptSaysWhy_data()
    {
        QTest::addColumn<bool>("damaged");     // project.json is damaged, else no version can be kept
        QTest::addColumn<QString>("problem"); // how the page's lines begin
        QTest::addRow("damaged saved mine") << true << QStringLiteral("⚠ The saved project in ");
        QTest::addRow("no number left for the earlier result")
            << false << QStringLiteral("Your edit is saved in project.json, but not every file of its folder could follow it:\n"
                                       "⚠ mining_results.json still holds the earlier story: its copy to "
                                       "mining_results_v9223372036854775807.json failed");
    }

    void aStoryThatCannotBeKeptSaysWhy()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, problem);
        const SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        TestFiles::write(folder + QStringLiteral("/mining_results.json"), saved.results->encode());
        MineViewModel flow;
        flow.appear();
        flow.openSavedProject(QStringLiteral("Harbour_1000"));
        if (damaged)
            TestFiles::write(folder + QStringLiteral("/project.json"), "{\"timeline\": \"Harb");
        else
            TestFiles::write(folder + QStringLiteral("/mining_results_v9223372036854775807.json"), "made by hand");
        const QByteArray projectBefore = TestFiles::read(folder + QStringLiteral("/project.json"));

        const QList<StorySegment> edited{saved.results->segments[2]};
        flow.skipToExports(edited);

        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY2(flow.storyProblems().startsWith(problem), qPrintable(flow.storyProblems()));
        const MiningResults result = MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json")));
        if (damaged) {
            QVERIFY2(flow.storyProblems().contains(QStringLiteral("project.damaged.json")), qPrintable(flow.storyProblems()));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.damaged.json")), projectBefore);
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/project.json")));
            QCOMPARE(json(result.segments), json(edited));
            QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json"))).segments.size(), 3);
        } else {
            QCOMPARE(result.segments.size(), 3);
            const SavedProject onDisk = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
            QCOMPARE(json(onDisk.results->segments), json(edited));
        }
        // The next story that can be kept clears the line. (The opening's probe reading ends first:
        // a second load waits for it, and would still wait when the test ends.)
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
        flow.loadProject(saved);
        QCOMPARE(flow.storyProblems(), QString());
    }

    // A mine made with notes for the story is re-mined, after a restart, from the same notes.
    void aReopenedMineKeepsItsNotes()
    {
        const QString media = files({"notes.wav"}).first().toLocalFile();
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {TranscriptSegment{0, 2, QStringLiteral("hello"), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Notes"), transcript, {media}, results({segment(0, 0, 2)}),
                                          std::nullopt, 5, {}, {}, std::nullopt, {},
                                          QStringLiteral("Only the harbour stories,\nin the order they happened.")));
        MineViewModel flow;
        flow.setDirectorNotes(QStringLiteral("typed for another mine"));
        flow.appear();
        const QVariantMap row = flow.recentMines()->get(0);
        flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        flow.restyle();
        QCOMPARE(flow.currentStep(), Step::style);
        QCOMPARE(flow.directorNotes(), QStringLiteral("Only the harbour stories,\nin the order they happened."));
    }

    // The edit lists in the export folder follow the story: after a review removed a moment, the
    // lists written before are written again for the story as it is now, without a press; a list
    // never written stays unwritten.
    void editListsFollowTheStory()
    {
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 70, -12, QStringLiteral("day2_a.wav")));
        QVERIFY(MediaFixtures::tone(media.path(), 80, -12, QStringLiteral("day2_b.wav")));
        const QStringList paths{media.filePath(QStringLiteral("day2_a.wav")), media.filePath(QStringLiteral("day2_b.wav"))};
        const MediaAxis layout({AxisFile{paths[0], 0, 70}, AxisFile{paths[1], 70, 150}});
        MiningResults story = results({segment(0, 5, 10, QStringLiteral("first")), segment(1, 102.5, 112.5, QStringLiteral("removed")),
                                       segment(2, 20, 25, QStringLiteral("third")), segment(3, 130, 136, QStringLiteral("fourth"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1, 2, 3}}};
        story = StoryAnchors::anchored(story, layout);
        SavedProject saved = project(QStringLiteral("Day 2"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = paths;
        saved.layout = layout;
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths));
        for (const QString& path : paths)
            saved.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        saved.results = story;
        saveOnDisk(saved);

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const auto events = [](const QString& edl) {
            QStringList found;
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    found.append(columns.at(1) + u' ' + columns.at(4));
            }
            return found;
        };
        const QStringList before{"day2_a 00:00:05:00", "day2_b 00:00:32:12", "day2_a 00:00:20:00", "day2_b 00:01:00:00"};
        QCOMPARE(events(exported(flow, ResultsActions::EDL, &notes)), before);
        QCOMPARE(exported(flow, ResultsActions::FCPXML, &notes).count(QStringLiteral("<asset-clip ")), 4);
        const QString folder = *flow.pipeline()->lastExportDir();
        const QString edlPath = folder + QStringLiteral("/story_edit.edl");
        const QString fcpxmlPath = folder + QStringLiteral("/story_edit.fcpxml");

        QList<StorySegment> edited = story.segments;
        edited.removeAt(1);
        flow.skipToExports(edited);
        QCOMPARE(flow.currentStep(), Step::done);
        const QStringList after{"day2_a 00:00:05:00", "day2_a 00:00:20:00", "day2_b 00:01:00:00"};
        QTRY_COMPARE_WITH_TIMEOUT(events(QString::fromUtf8(TestFiles::read(edlPath))), after, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestFiles::read(fcpxmlPath)).count(QStringLiteral("<asset-clip ")), 3, 30000);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/story_edit_premiere.xml")));
    }

    // An edit is saved in the mine first and its folder's files follow what was saved. A mine that
    // cannot be written (a full disk) leaves the edit unsaved, said so, and every file of the
    // folder on the story saved before; a list that cannot follow a saved edit is kept whole and
    // named on the results page, under the line that says the edit is saved.
    void aSavedEditAndItsFolderAgree_data()
    {
        QTest::addColumn<bool>("mineWritable"); // else the disk is full as the edit is carried on
        QTest::addRow("the mine cannot be written") << false;
        QTest::addRow("a list cannot be written") << true;
    }

    void aSavedEditAndItsFolderAgree()
    {
        QFETCH(bool, mineWritable);
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 40, -12, QStringLiteral("quay.wav")));
        const QString path = media.filePath(QStringLiteral("quay.wav"));
        const MediaAxis layout({AxisFile{path, 0, 40}});
        MiningResults story = results({segment(0, 5, 10, QStringLiteral("first")), segment(1, 12, 16, QStringLiteral("removed")),
                                       segment(2, 20, 25, QStringLiteral("third"))});
        story = StoryAnchors::anchored(story, layout);
        SavedProject saved = project(QStringLiteral("Quay"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {path};
        saved.layout = layout;
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(saved.mediaPaths));
        saved.files = {FileIdentity::of(path, run.probeResults().value(path))};
        saved.results = story;
        saveOnDisk(saved);

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        const QString folder = *flow.pipeline()->lastExportDir();
        QStringList notes;
        QVERIFY(exported(flow, ResultsActions::EDL, &notes).contains(QStringLiteral("removed")));
        const QString fcpxml = folder + QStringLiteral("/story_edit.fcpxml");
        if (mineWritable)
            TestFiles::write(fcpxml + QStringLiteral("/kept.txt"), "in the list's place");
        else
            QVERIFY(exported(flow, ResultsActions::FCPXML, &notes).contains(QStringLiteral("removed")));
        TestFiles::write(folder + QStringLiteral("/mining_results.json"), story.encode());
        TestFiles::write(folder + QStringLiteral("/story_brief.md"), "# Story Brief\n> removed\n");
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        QMap<QString, QByteArray> before;
        for (const QString& name : std::as_const(names))
            before.insert(name, TestFiles::read(folder + u'/' + name));

        QList<StorySegment> edited = story.segments;
        edited.removeAt(1);
        {
            std::optional<FileSizeLimit> full;
            if (!mineWritable)
                full.emplace(16);
            flow.skipToExports(edited);
        }
        QCOMPARE(flow.currentStep(), Step::done);
        const QString edl = folder + QStringLiteral("/story_edit.edl");
        const SavedProject onDisk = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        if (!mineWritable) {
            const QString unsaved = QStringLiteral("⚠ Your edit was not saved: Could not save the story in ") + folder
                                    + QStringLiteral("/project.json: ");
            QVERIFY2(flow.storyProblems().startsWith(unsaved), qPrintable(flow.storyProblems()));
            QVERIFY2(flow.storyProblems().contains(QStringLiteral(" — the mine and its folder keep the story before it")),
                     qPrintable(flow.storyProblems()));
            // Nothing follows a story that was not saved, once the files' probes are in either.
            QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
            QCoreApplication::processEvents();
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), names);
            for (const QString& name : std::as_const(names))
                QVERIFY2(TestFiles::read(folder + u'/' + name) == before.value(name), qPrintable(name));
            QCOMPARE(json(onDisk.results->segments), json(story.segments));
        } else {
            QCOMPARE(json(onDisk.results->segments), json(edited));
            QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(!TestFiles::read(edl).contains("removed") && flow.storyProblems().contains(u'\n'),
                                     30000);
            const QStringList lines = flow.storyProblems().split(u'\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("Your edit is saved in project.json, but not every file of its folder could follow it:"));
            QVERIFY2(lines[1].startsWith(QStringLiteral("⚠ story_edit.fcpxml still holds the earlier story: ")),
                     qPrintable(lines[1]));
            QCOMPARE(TestFiles::read(fcpxml + QStringLiteral("/kept.txt")), QByteArray("in the list's place"));
        }
    }

    // A run that saves its mine and then cannot write the segments file: the edit lists made earlier
    // in its folder follow the story it saved, and one that cannot is named as the earlier story's.
    void listsFollowAMineSavedBeforeItsSegmentsFailed_data()
    {
        QTest::addColumn<bool>("edlWritable"); // else a folder stands in its place
        QTest::addRow("the lists can be written") << true;
        QTest::addRow("the EDL cannot be written") << false;
    }

    void listsFollowAMineSavedBeforeItsSegmentsFailed()
    {
        using namespace SpokenInterviews;
        QFETCH(bool, edlWritable);
        const Media m = make(m_media.path());
        QVERIFY2(m, qPrintable(m.error));
        FakeHttpServer server;
        useServer(server);
        server.respond("POST", kTranscriptions,
                       FakeHttpServer::json(QJsonObject{
                           {QStringLiteral("text"), kRiverText + u' ' + kLaughText},
                           {QStringLiteral("language"), QStringLiteral("english")},
                           {QStringLiteral("segments"),
                            QJsonArray{line(0, m.riverSpeech, kRiverText),
                                       line(m.riverLength, m.riverLength + m.laughSpeechLength, kLaughText)}}}));
        server.setDefault("POST", kTranscriptions, FakeHttpServer::json(wordsAnswer(kRiverText, 0.1, 0.28)));
        const auto storyOf = [](const QList<std::pair<double, double>>& spans) {
            QJsonArray moments;
            QJsonArray numbers;
            for (const auto& [start, end] : spans) {
                numbers.append(moments.size());
                moments.append(QJsonObject{{QStringLiteral("index"), moments.size()}, {QStringLiteral("startTime"), start},
                                           {QStringLiteral("endTime"), end}, {QStringLiteral("sourceClip"), QStringLiteral("source")},
                                           {QStringLiteral("transcript"), QStringLiteral("a moment")},
                                           {QStringLiteral("translation"), QStringLiteral("a moment")}});
            }
            return messagesAnswer(QJsonObject{
                {QStringLiteral("segments"), moments},
                {QStringLiteral("structure"),
                 QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                             {QStringLiteral("segments"), numbers}}}},
                             {QStringLiteral("totalDuration"), 20}}},
                {QStringLiteral("subtitles"), QJsonArray{}},
                {QStringLiteral("estimatedDuration"), 20}});
        };
        const auto events = [](const QString& edl) {
            const QStringList lines = edl.split(u'\n');
            return int(std::count_if(lines.cbegin(), lines.cend(), [](const QString& l) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                return columns.size() == 8 && columns.at(3) == QLatin1String("C");
            }));
        };
        server.setDefault("POST", kMessages,
                          storyOf({{0.05, m.riverSpeech}, {m.riverLength + 0.05, m.riverLength + m.laughSpeechLength}}));
        MineViewModel flow;
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        flow.droppedFiles()->addFiles(QList<QUrl>{QUrl::fromLocalFile(m.river), QUrl::fromLocalFile(m.laugh)});
        flow.startFromStyle();
        QVERIFY(runReturns(returned));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        QCOMPARE(events(exported(flow, ResultsActions::EDL, &notes)), 2);
        const QString folder = *flow.pipeline()->lastExportDir();
        const QString edl = folder + QStringLiteral("/story_edit.edl");
        if (!edlWritable) {
            QVERIFY(QFile::remove(edl));
            QVERIFY(QDir().mkpath(edl));
        }

        QVERIFY(QFile::remove(ExportFolder::segmentsFilePath()));
        QVERIFY(QDir().mkpath(ExportFolder::segmentsFilePath()));
        server.setDefault("POST", kMessages, storyOf({{0.05, m.riverSpeech}}));
        flow.startFromStyle();
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 2, 60000);
        QCOMPARE(flow.pipeline()->step(), PipelineStep::error);
        QVERIFY2(flow.pipeline()->errorMessage()->startsWith(QStringLiteral("Could not write the story for Resolve (")),
                 qPrintable(*flow.pipeline()->errorMessage()));
        QCOMPARE(ProjectStore::readProject(folder)->results->segments.size(), 1);
        if (edlWritable)
            QTRY_COMPARE_WITH_TIMEOUT(events(QString::fromUtf8(TestFiles::read(edl))), 1, 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(flow.storyProblems().contains(QStringLiteral("⚠ story_edit.edl still holds the earlier story: ")),
                                     30000);
    }

    // After an edit that could not be saved the page goes on with the saved story: Send builds
    // nothing, and the segments file, the lists exported, the mine's history and a reopen are all
    // of the saved story.
    void afterAnEditThatWasNotSaved_data()
    {
        QTest::addColumn<bool>("send"); // else carried to the exports
        QTest::addRow("Send") << true;
        QTest::addRow("Skip to exports") << false;
    }

    void afterAnEditThatWasNotSaved()
    {
        QFETCH(bool, send);
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 40, -12, QStringLiteral("quay.wav")));
        const QString path = media.filePath(QStringLiteral("quay.wav"));
        const MediaAxis layout({AxisFile{path, 0, 40}});
        MiningResults story = results({segment(0, 5, 10, QStringLiteral("first")), segment(1, 12, 16, QStringLiteral("removed")),
                                       segment(2, 20, 25, QStringLiteral("third"))});
        story = StoryAnchors::anchored(story, layout);
        SavedProject saved = project(QStringLiteral("Quay"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {path};
        saved.layout = layout;
        saved.results = story;
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(saved.timeline);
        TestFiles::write(folder + QStringLiteral("/mining_results_v1.json"), results({segment(0, 1, 2)}).encode());

        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        flow.loadProject(ProjectStore::listProjects().value(0));
        QList<StorySegment> edited = story.segments;
        edited.removeAt(1);
        {
            FileSizeLimit full(16);
            if (send)
                flow.sendToResolve(edited);
            else
                flow.skipToExports(edited);
        }
        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY2(flow.storyProblems().startsWith(QStringLiteral("⚠ Your edit was not saved: ")),
                 qPrintable(flow.storyProblems()));
        QVERIFY2(flow.storyProblems().contains(QStringLiteral(
                     " — the mine and its folder keep the story before it, and what this page shows, builds and "
                     "exports is that story")),
                 qPrintable(flow.storyProblems()));
        QCOMPARE(flow.storyProblems().endsWith(QStringLiteral("; nothing was sent to Resolve")), send);
        QCOMPARE(recorder.builds, 0);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(story.segments));
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{0, 1, 2}));
        QStringList notes;
        QVERIFY(exported(flow, ResultsActions::EDL, &notes).contains(QStringLiteral("removed")));
        const QList<MineHistoryRow> rows =
            MineHistory::rows(flow.pipeline()->listMineVersions(), flow.pipeline()->results());
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.last().current);
        QCOMPARE(rows.last().segmentsText, QStringLiteral("3 segments"));

        MineViewModel reopened;
        reopened.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(json(reopened.pipeline()->results()->segments), json(story.segments));
    }

    // Nothing that places the mine's moments worse than the saved mine is saved over it, whichever
    // road saves: an opening (and the anchoring it starts) while a file is away or another take
    // lies in its place, an edit carried on from such an opening, or an edit whose save failed. The
    // mine on disk stays as it was and the page says what was not done and why.
    void nothingWorseIsSavedOverAMine_data()
    {
        // What the older mine kept: "nothing" (no layout, anchors or identities), "identities" (what
        // its files were, without the lengths heard), "anchors" (on the sound's clock, with a layout
        // without sound starts and identities without them).
        QTest::addColumn<QString>("kept");
        // "away": the camera's drive is not mounted; "take": another take of the camera, its sound
        // from 1.4 s, lies in its place; "full": the disk is full as the files are measured or the
        // edit is saved.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("road"); // "opening", or "skip" (an edit carried on to the exports)
        QTest::addColumn<QString>("line"); // what the page says
        const QString unplaced = QStringLiteral(
            "⚠ The places this opening found for the mine's moments were not saved: it places 0 of the 2 moments the "
            "saved mine holds, leaving out those of late.mov and talk.wav — the saved mine keeps its own");
        QTest::addRow("opening while a file is away") << "nothing" << "away" << "opening" << unplaced;
        QTest::addRow("opening with another take of the first file") << "identities" << "take" << "opening" << unplaced;
        QTest::addRow("opening while the cache is full") << "nothing" << "full" << "opening" << unplaced;
        QTest::addRow("anchoring with another take") << "anchors" << "take" << "opening"
                                                     << "late.mov has changed since this mine was made";
        QTest::addRow("an edit after opening while a file is away")
            << "nothing" << "away" << "skip"
            << "⚠ Your edit was not saved: it places 0 of the 1 moment the saved mine holds, leaving out those of "
               "late.mov — the mine and its folder keep the story before it";
        QTest::addRow("an edit whose save failed") << "anchors" << "full" << "skip"
                                                   << "⚠ Your edit was not saved: Could not save the story in ";
    }

    void nothingWorseIsSavedOverAMine()
    {
        QFETCH(QString, kept);
        QFETCH(QString, event);
        QFETCH(QString, road);
        QFETCH(QString, line);
        QTemporaryDir media;
        // late.mov: 6 s of picture, 5 s of sound from 0.4 s in; talk.wav: 12 s.
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QString camera = made.paths.at(0);
        const QString talk = made.paths.at(1);
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5, 0);
        saved.mediaPaths = made.paths;
        saved.transcript = {CachedSegment{1.2, 2.2, QStringLiteral("camera")}, CachedSegment{7, 9, QStringLiteral("talk")}};
        MiningResults story = results({segment(0, 1.2, 2.2, QStringLiteral("camera")), segment(1, 7, 9, QStringLiteral("talk"))});
        story.segments[0].sourceClip = QStringLiteral("late.mov");
        story.segments[1].sourceClip = QStringLiteral("talk.wav");
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        if (kept == QLatin1String("anchors")) {
            // As that version anchored them: on the camera's sound, which its layout counted.
            saved.layout = MediaAxis({AxisFile{camera, 0, 5}, AxisFile{talk, 5, 17}});
            story.segments[0].sourcePath = camera;
            story.segments[0].sourceIn = 1.2;
            story.segments[0].sourceOut = 2.2;
            story.segments[1].sourcePath = talk;
            story.segments[1].sourceIn = 2.0;
            story.segments[1].sourceOut = 4.0;
        }
        saved.results = story;
        if (kept != QLatin1String("nothing")) {
            LocalPipeline run;
            CoroTest::await(run.probeAllMedia(made.paths));
            for (const QString& path : made.paths) {
                FileIdentity identity = FileIdentity::of(path, run.probeResults().value(path));
                identity.soundStart.reset();
                identity.heard = kept == QLatin1String("anchors") ? (path == camera ? 5 : 12) : 0;
                saved.files.append(identity);
            }
        }
        saveOnDisk(saved);
        QDir(Paths::cacheDir()).removeRecursively();
        const QString folder = ProjectStore::projectFolder(saved.timeline);
        const QString mine = folder + QStringLiteral("/project.json");
        QByteArray before = TestFiles::read(mine);

        if (event == QLatin1String("away")) {
            QVERIFY(QFile::rename(camera, media.filePath(QStringLiteral("elsewhere.mov"))));
        } else if (event == QLatin1String("take")) {
            QVERIFY(QFile::remove(camera));
            const auto other = MediaFixtures::ffmpeg(
                {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-itsoffset", "1.4", "-f", "lavfi", "-i",
                 "sine=frequency=660:sample_rate=48000:duration=4", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
                 "pcm_s16le", "-timecode", "09:00:00:00", camera});
            QVERIFY2(other, qPrintable(other.error));
        }

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList shown;
        if (road == QLatin1String("opening")) {
            // The results page's list probes the files and anchors the story first.
            QStringList notes;
            std::optional<FileSizeLimit> full;
            if (event == QLatin1String("full"))
                full.emplace(16);
            (void)exported(flow, ResultsActions::EDL, &notes);
            shown = notes;
        } else {
            CoroTest::await(flow.pipeline()->loadMediaProbes());
            // What the opening kept, as anchoring the intact files may: the edit is the event.
            before = TestFiles::read(mine);
            {
                std::optional<FileSizeLimit> full;
                if (event == QLatin1String("full"))
                    full.emplace(16);
                flow.skipToExports({flow.pipeline()->results()->segments.at(0)});
            }
            shown.append(flow.storyProblems());
        }
        for (const PipelineLog& log : flow.pipeline()->logs())
            shown.append(log.text);
        QVERIFY2(shown.join(u'\n').contains(line), qPrintable(shown.join(u'\n')));

        // The mine places its moments as it did (what it knows of its files may be kept).
        const SavedProject was = SavedProject::decode(before);
        const SavedProject after = SavedProject::decode(TestFiles::read(mine));
        QCOMPARE(json(after.results->segments), json(was.results->segments));
        if (kept == QLatin1String("anchors") && event == QLatin1String("take")) {
            // The talk's sound start is kept; the camera's is the heard take's, not known yet.
            QVERIFY(after.layout);
            QCOMPARE(after.layout->files().at(0).soundStart, std::optional<double>());
        } else {
            QVERIFY(after.layout == was.layout);
        }
        if (event == QLatin1String("full"))
            QCOMPARE(TestFiles::read(mine), before);
    }
};

ORELO_TEST_MAIN(TestMineFlowSaved)

#include "tst_mineflow_saved.moc"
