// Sending the story to Resolve and building it, re-mining, starting over, and what a build's
// outcome line speaks of.

#include "MineFlowFixture.h"

#include "TestMain.h"

#include "mine/ResultsBuildState.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <cmath>

// Drives a MineViewModel through the end of the flow, from the review step to the done step and
// back to style or setup, and checks what is left in the pipeline, on disk and on the results
// page. Each test makes its own view model, puts results or a saved project in place first, then
// makes the press under test. Builds are asynchronous: the step moves on at once, while
// buildReturned tells when a build has ended, so tests wait for that signal before they read what
// a build left. Tests that must count, hold or script a build replace it through setBuilder().
// Slots ending in _data supply the rows their namesake reads with QFETCH.
class TestMineFlowSending : public MineFlowFixture {
    Q_OBJECT

private slots:
    void sendToResolve_data()
    {
        QTest::addColumn<bool>("haveResults");
        QTest::addColumn<QList<StorySegment>>("edited");
        QTest::addColumn<double>("total");
        // The acts of the results page over the story that was sent (the run's act holds 0, 1, 2).
        QTest::addColumn<QList<Act>>("acts");
        // The total is the sum of the sent lengths: 10 + 12.5 + 7 = 29.5. The act lists positions
        // in the sent story, not segment indices: segment 2 now stands at 0 and segment 0 at 1,
        // while the added segment 5, at position 2, joins no act and the removed segment 1 leaves
        // no gap.
        QTest::addRow("three, reordered, one removed, one added")
            << true << QList<StorySegment>{segment(2, 20, 30), segment(0, 0, 12.5), segment(5, 50, 57)} << 29.5
            << QList<Act>{Act{QStringLiteral("Act I"), {0, 1}}};
        // Control row: 12.5 + 1 + 10 = 23.5, and since each segment's position equals its index,
        // the act comes through as the run made it.
        QTest::addRow("unchanged") << true
                                   << QList<StorySegment>{segment(0, 0, 12.5), segment(1, 14, 15),
                                                          segment(2, 20, 30)}
                                   << 23.5 << QList<Act>{Act{QStringLiteral("Act I"), {0, 1, 2}}};
        // The total and acts here are only fillers: without results the test returns before it
        // compares them.
        QTest::addRow("no results") << false << QList<StorySegment>{segment(1, 0, 3)} << 0.0 << QList<Act>{};
    }

    // Sends an edited story from the review and checks that the stored results, their total, their
    // acts and the segments file all follow the edit. No builder is set here, so the build counted
    // is the one the fixture's recorder sees.
    void sendToResolve()
    {
        QFETCH(bool, haveResults);
        QFETCH(QList<StorySegment>, edited);
        QFETCH(double, total);
        QFETCH(QList<Act>, acts);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        if (haveResults)
            flow.pipeline()->setResults(results({segment(0, 0, 12.5), segment(1, 14, 15), segment(2, 20, 30)}));
        QDir().mkpath(Paths::cacheDir());
        flow.advanceTo(Step::review);

        flow.sendToResolve(edited);

        // The step is checked before any waiting: the move to done belongs to the press and does
        // not depend on the build's end.
        QCOMPARE(flow.currentStep(), Step::done);
        // The build may already have returned inside sendToResolve(), and wait() only notices a
        // signal emitted after it starts, so the count is asked first. Waiting alone would then
        // run out its 5 seconds and fail.
        QVERIFY(built.count() == 1 || built.wait(5000));
        QCOMPARE(recorder.builds, 1);
        // Without results the press still builds once, but the edited list is not turned into new
        // results and no segments file is written from it.
        if (!haveResults) {
            QVERIFY(!flow.pipeline()->results());
            QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
            return;
        }
        const MiningResults& stored = *flow.pipeline()->results();
        QCOMPARE(json(stored.segments), json(edited));
        QCOMPARE(stored.estimatedDuration, total);
        QCOMPARE(stored.structure.acts.size(), acts.size());
        for (qsizetype i = 0; i < acts.size(); ++i) {
            QCOMPARE(stored.structure.acts.at(i).name, acts.at(i).name);
            QCOMPARE(stored.structure.acts.at(i).segments, acts.at(i).segments);
        }
        QCOMPARE(stored.subtitles.size(), 1);
        // The file keeps each segment's own index in the order sent, so the first row expects 2,
        // 0, 5. Renumbering them to 0, 1, 2 would pass the act checks above and fail here.
        QList<qint64> indices;
        for (const StorySegment& s : edited)
            indices.append(s.index);
        QCOMPARE(indicesIn(segmentsFile()), indices);
    }

    // An empty story is not sent: no build, no step, the story and its segments file kept.
    void emptyStoryIsNotSent()
    {
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        const MiningResults run = results({segment(0, 0, 12.5), segment(1, 14, 15)});
        flow.pipeline()->setResults(run);
        QDir().mkpath(Paths::cacheDir());
        // The run's story is put on disk beforehand so that a send which emptied or rewrote the
        // file would show in the last check; with no file there, nothing could be proved kept.
        QVERIFY(ExportFolder::writeSegments(run.segments));
        flow.advanceTo(Step::review);

        // Both overloads are pressed, the typed list and the QVariantList, because each one has to
        // turn an empty story away.
        flow.sendToResolve(QList<StorySegment>{});
        flow.sendToResolve(QVariantList{});

        QCOMPARE(flow.currentStep(), Step::review);
        QVERIFY(!flow.isBuilding());
        QCOMPARE(recorder.builds, 0);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(run.segments));
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{0, 1}));
    }

    // One build at a time: presses while a build runs (results page, audit page) start nothing.
    void oneBuildAtATime()
    {
        MineViewModel flow;
        Gate gate;
        int builds = 0;
        flow.setBuilder([&](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_await qCoro(&gate, &Gate::open);
        });
        QSignalSpy returned(&flow, &MineViewModel::buildReturned);
        flow.pipeline()->setResults(results({segment(0, 1, 2)}));
        flow.sendToResolve(QList<StorySegment>{segment(0, 1, 2)});
        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY(flow.isBuilding());
        // These presses are dropped, not queued: once the gate opens, the flow is no longer
        // building, and the next press brings the count to 2, not higher.
        flow.buildTimeline();
        flow.buildTimeline();
        QCOMPARE(builds, 1);

        emit gate.open();
        QVERIFY(returned.count() == 1 || returned.wait(10000));
        QVERIFY(!flow.isBuilding());
        flow.buildTimeline();
        QCOMPARE(builds, 2);
        QVERIFY(flow.isBuilding());
        // The second build waits on the gate anew, as the first emission only released the first
        // build. Opening it again lets that coroutine finish before the test's locals go away.
        emit gate.open();
        QVERIFY(returned.count() == 2 || returned.wait(10000));
        QVERIFY(!flow.isBuilding());
    }

    // The re-mine names its project after the source of the run that made the results.
    void restyleName_data()
    {
        QTest::addColumn<SourceMode>("source");
        QTest::addColumn<QStringList>("fileNames");
        QTest::addColumn<QString>("timeline");
        QTest::addColumn<QString>("name");
        // A single file gives its name without the extension; several files give only their count,
        // as in the next row.
        QTest::addRow("one file") << SourceMode::files << QStringList{"interview.mov"} << "" << "interview";
        QTest::addRow("three files") << SourceMode::files << QStringList{"a.wav", "b.wav", "c.mov"} << ""
                                     << "Dropped Files (3)";
        QTest::addRow("timeline") << SourceMode::resolve << QStringList{} << "Cut 2" << "Cut 2";
        // With neither files nor a timeline to name it after, the project still gets a name.
        QTest::addRow("no timeline") << SourceMode::resolve << QStringList{} << "" << "Unknown";
    }

    // Makes a run from the setup choices, puts results in place by hand, changes the setup page
    // and re-mines. The project must describe the run, not the page as it stands now: reading the
    // page would give "es" as "ja" and the name as "other" or "Another cut".
    void restyleName()
    {
        QFETCH(SourceMode, source);
        QFETCH(QStringList, fileNames);
        QFETCH(QString, timeline);
        QFETCH(QString, name);

        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        flow.droppedFiles()->addFiles(files(fileNames));
        flow.setSourceMode(source);
        flow.setSelectedTimeline(timeline.isEmpty() ? std::nullopt : std::optional<QString>(timeline));
        flow.setSelectedLanguage(QStringLiteral("es"));
        flow.setSelectedPresetId(QStringLiteral("essay"));
        flow.setTargetMinutes(8);
        // Asked before the start, since it decides whether a run will come back at all. A row with
        // no run has no signal to wait for and skips the later change of setup too.
        const bool runs = flow.chooseRun().has_value();
        flow.startFromStyle();
        if (runs)
            QVERIFY(runReturns(returned));
        // Set only after the run has returned, so that its own outcome cannot replace the results,
        // media paths and transcript the checks below rely on.
        flow.pipeline()->setResults(results({segment(0, 1, 2)}));
        flow.pipeline()->setLastMediaPaths(QStringList{QStringLiteral("/m/a.wav")});
        TranscriptResult heard;
        heard.segments = {TranscriptSegment{0, 1.5, QStringLiteral("hello"), QStringLiteral("es")}};
        flow.pipeline()->setLastTranscript(heard);
        flow.advanceTo(Step::done);

        // The setup page moves on before the re-mine: other files, another source and language.
        if (runs) {
            flow.droppedFiles()->clear();
            flow.droppedFiles()->addFiles(files({"other.wav"}));
            flow.setSourceMode(source == SourceMode::files ? SourceMode::resolve : SourceMode::files);
            flow.setSelectedTimeline(QStringLiteral("Another cut"));
            flow.setSelectedLanguage(QStringLiteral("ja"));
        }

        flow.restyle();
        QCOMPARE(flow.currentStep(), Step::style);
        QVERIFY(flow.loadedProject());
        // A copy, because the second re-mine further down is compared with this project's id.
        const SavedProject made = *flow.loadedProject();
        QCOMPARE(made.timeline, name);
        QCOMPARE(made.language, QStringLiteral("es"));
        QCOMPARE(made.mediaPaths, QStringList{QStringLiteral("/m/a.wav")});
        // The project's transcript keeps start, end and text of each line; the language of the
        // single line is not part of a CachedSegment here and is checked on the project itself.
        QCOMPARE(json(made.transcript), json(QList<CachedSegment>{CachedSegment{0, 1.5, QStringLiteral("hello")}}));
        QCOMPARE(made.results->segments.size(), 1);
        QCOMPARE(made.presetId, std::optional<QString>(QStringLiteral("essay")));
        QCOMPARE(made.targetMinutes, 8.0);
        // createdAt counts seconds since the epoch, hence the division of Qt's milliseconds by
        // 1000. The minute of slack covers the time the test takes.
        QVERIFY(std::abs(made.createdAt - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);
        QVERIFY(!QFileInfo::exists(ProjectStore::projectFolder(name))); // not written to disk

        // A second re-mine keeps the loaded project as it is.
        flow.advanceTo(Step::done);
        // With the results gone, a project made afresh could not hold the segment, so the same id
        // together with the one segment shows that the loaded project was reused.
        flow.pipeline()->setResults(std::nullopt);
        flow.restyle();
        QCOMPARE(flow.loadedProject()->id(), made.id());
        QCOMPARE(flow.loadedProject()->results->segments.size(), 1);
    }

    void startOver_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QStringList>("cacheLeft");
        QTest::addColumn<bool>("desktopCopyLeft");
        // Listed in name order, because the check compares it with a directory listing sorted by
        // name. Files made in subfolders appear only as "chunks" and "transcripts".
        const QStringList everything{"chunks", "extracted_audio.wav", "probe_results.json", "segments.json",
                                     "transcripts", "word_timestamps.json"};
        QTest::addRow("resetFlow") << false << everything << true;
        // A fresh start removes the loose working files and the subtitles copy on the desktop, but
        // keeps the transcript and chunk folders; resetFlow() touches none of them.
        QTest::addRow("startFresh") << true << QStringList{"chunks", "transcripts"} << false;
    }

    // Fills the disk and the view model with something in every place a new start might clear,
    // then starts over either way. Both ways must leave the same state in memory; the rows differ
    // only in the files left behind.
    void startOver()
    {
        QFETCH(bool, fresh);
        QFETCH(QStringList, cacheLeft);
        QFETCH(bool, desktopCopyLeft);
        const QString cache = Paths::cacheDir();
        for (const char* file : {"extracted_audio.wav", "probe_results.json", "segments.json", "word_timestamps.json",
                                 "transcripts/abc/transcript.json", "chunks/chunk_000.wav"})
            touch(cache + QLatin1Char('/') + QLatin1String(file));
        const QString desktopCopy = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        touch(desktopCopy);
        // One project is saved and another, below, is only loaded. Afterwards the list must hold
        // the saved one alone, and no project may be loaded.
        saveOnDisk(project(QStringLiteral("On disk"), 5, true, std::nullopt, 5));

        MineViewModel flow;
        flow.setSelectedTimeline(QStringLiteral("Cut 1"));
        flow.setSelectedMode(MiningMode::structure);
        flow.setTargetMinutes(14);
        flow.setSelectedLanguage(QStringLiteral("it"));
        flow.setSelectedPresetId(QStringLiteral("wayfarer"));
        flow.setDirectorNotes(QStringLiteral("notes"));
        flow.setRating(1);
        flow.loadProject(project(QStringLiteral("Loaded"), 9, true, std::nullopt, 5));
        flow.droppedFiles()->addFiles(files({"kept.wav"}));
        flow.pipeline()->log(QStringLiteral("a line"));
        flow.advanceTo(Step::done);

        if (fresh)
            flow.startFresh();
        else
            flow.resetFlow();

        QCOMPARE(flow.currentStep(), Step::setup);
        QVERIFY(!flow.rating());
        QVERIFY(!flow.loadedProject());
        QCOMPARE(flow.savedProjects().size(), 1);
        QCOMPARE(flow.savedProjects().first().timeline, QStringLiteral("On disk"));
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(flow.pipeline()->logs().isEmpty() && !flow.pipeline()->results());
        QCOMPARE(flow.droppedFiles()->count(), 1);
        QCOMPARE(flow.selectedTimeline(), std::optional<QString>(QStringLiteral("Cut 1")));
        QCOMPARE(flow.selectedMode(), MiningMode::structure);
        // The target is 5 minutes again, not the 14 chosen above, whereas timeline, mode,
        // language, preset, notes and dropped files all outlive the new start.
        QCOMPARE(flow.targetMinutes(), 5.0);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("it"));
        QCOMPARE(flow.selectedPresetId(), std::optional<QString>(QStringLiteral("wayfarer")));
        QCOMPARE(flow.directorNotes(), QStringLiteral("notes"));
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), cacheLeft);
        // The listing above sees only the top level, so a "transcripts" folder that had been
        // emptied would pass it; this looks at the file inside.
        QCOMPARE(QFileInfo::exists(cache + QStringLiteral("/transcripts/abc/transcript.json")), true);
        QCOMPARE(QFileInfo::exists(desktopCopy), desktopCopyLeft);
    }

    // A build's outcome line speaks of the story it built: another story shown afterwards (a
    // reopened mine, an edit carried to the exports, a new start) shows none on its results page.
    // Opening a saved mine hands its story to the build: where the segments file cannot be
    // written (a folder stands in its place) the review says the build failed and why, and a Send
    // builds nothing until the story can be written.
    void aStoryThatCannotBeHandedOnIsNotBuilt()
    {
        saveOnDisk(project(QStringLiteral("First"), 1000, true, std::nullopt, 5));
        const QString segmentsPath = ExportFolder::segmentsFilePath();
        // A folder at the file's own path makes the write fail without any change of permissions.
        QVERIFY(QDir().mkpath(segmentsPath));
        MineViewModel flow;
        int builds = 0;
        flow.setBuilder([&builds](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_return;
        });
        flow.appear();
        flow.openSavedProject(QStringLiteral("First_1000"));
        QCOMPARE(flow.currentStep(), Step::review);
        // The text after the colon is the reason for the failed write, which depends on the
        // system, so only the beginning and the end of the line are compared.
        const QString cause = QStringLiteral("✗ Could not write the story for Resolve (") + segmentsPath + QStringLiteral("): ");
        // The first pass looks at the outcome left by opening the mine, the second at the one left
        // by the send. The send still moves to done, but the builder's count stays at 0 both
        // times.
        for (const bool sent : {false, true}) {
            if (sent) {
                flow.sendToResolve(flow.pipeline()->results()->segments);
                QCOMPARE(flow.currentStep(), Step::done);
            }
            const std::optional<BuildOutcome>& outcome = flow.pipeline()->buildOutcome();
            QVERIFY(outcome);
            QCOMPARE(outcome->kind, BuildOutcome::Kind::failed);
            QVERIFY2(outcome->line.startsWith(cause) && outcome->line.endsWith(QStringLiteral(" — nothing was built")),
                     qPrintable(outcome->line));
            QCOMPARE(builds, 0);
        }
        // Opening a mine also starts loading its media probes; the test lets that finish before
        // the view model is destroyed.
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
    }

    void anOutcomeLineBelongsToItsBuild_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addRow("another mine opened") << QStringLiteral("open");
        QTest::addRow("an edit carried to the exports") << QStringLiteral("edit");
        QTest::addRow("started over") << QStringLiteral("over");
        QTest::addRow("the same story carried on") << QStringLiteral("same");
    }

    // Builds a story, shows its outcome line on a results page, then carries on in one of four
    // ways. The line stays only when the story shown is still the one that was built.
    void anOutcomeLineBelongsToItsBuild()
    {
        QFETCH(QString, after);
        saveOnDisk(project(QStringLiteral("First"), 1000, true, std::nullopt, 5));
        saveOnDisk(project(QStringLiteral("Second"), 2000, true, std::nullopt, 5));
        // The line BuildOutcome makes of the record below: the warning sign for "partial", then
        // its text, then what it lacks, set off by a dash.
        const QString line = QStringLiteral("⚠ 1/2 clips appended — 1 moment not in Resolve's media pool");
        MineViewModel flow;
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        flow.setBuilder([&line](LocalPipeline& p) -> QCoro::Task<void> {
            p.setBuildResult(BuildOutcome::fromRecord(
                {{QStringLiteral("outcome"), QStringLiteral("partial")}, {QStringLiteral("text"), QStringLiteral("1/2 clips appended")},
                 {QStringLiteral("placed"), 1}, {QStringLiteral("total"), 2},
                 {QStringLiteral("lacks"), QJsonArray{QStringLiteral("1 moment not in Resolve's media pool")}}}));
            co_return;
        });
        flow.appear();
        flow.openSavedProject(QStringLiteral("First_1000"));
        // Copied out now, since opening another mine or starting over replaces the pipeline's
        // results.
        const QList<StorySegment> sent{flow.pipeline()->results()->segments[0], flow.pipeline()->results()->segments[1]};
        flow.sendToResolve(sent);
        QVERIFY(built.count() == 1 || built.wait(5000));

        // This page is connected before the story changes and must follow the change; `shown`,
        // made afterwards, must find the same state at its start. Checking one alone would miss a
        // page that is not told or one that reads stale text.
        ResultsBuildState page;
        page.setPipeline(flow.pipeline());
        QCOMPARE(page.statusText(), line);
        if (after == QLatin1String("open")) {
            QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes()); // no second load left waiting at the end
            flow.openSavedProject(QStringLiteral("Second_2000"));
            flow.skipToExports(flow.pipeline()->results()->segments);
        } else if (after == QLatin1String("edit")) {
            // The same steps as in the last branch, but with one of the two built segments left
            // out. It is therefore the changed story that drops the line, not the way through the
            // review.
            flow.goToReview();
            flow.skipToExports(QList<StorySegment>{sent[1]});
        } else if (after == QLatin1String("over")) {
            flow.resetFlow();
        } else {
            flow.goToReview();
            flow.skipToExports(sent);
        }
        ResultsBuildState shown;
        shown.setPipeline(flow.pipeline());
        const QString expected = after == QLatin1String("same") ? line : QString();
        QCOMPARE(page.statusText(), expected);
        QCOMPARE(shown.statusText(), expected);
    }
};

// Q_OBJECT stands in a .cpp here, so moc's output has to be included at the end, after the class
// it describes.
ORELO_TEST_MAIN(TestMineFlowSending)

#include "tst_mineflow_sending.moc"
