// Saved mines reopened, in this session or a later one, and mines made by an earlier version:
// their lists and their build cut each moment from its own file at its own time.

#include "MineFlowFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"
#include "resolve/StoryAnchors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>

class TestMineFlowReopened : public MineFlowFixture {
    Q_OBJECT

    // The EDL the results page writes for the wizard's story, and the notes it shows beside the
    // lists; empty when none was written. The page's file manager stays shut.
    static QString exportedEdl(MineViewModel& flow, QStringList* notes)
    {
        return exported(flow, ResultsActions::EDL, notes);
    }

private slots:
    void loadProject_data()
    {
        QTest::addColumn<bool>("withResults");
        QTest::addColumn<QString>("preset"); // empty: the project has none
        QTest::addColumn<double>("minutes");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("presetAfter");
        QTest::addColumn<MiningMode>("chosenMode"); // on the setup page before the mine is opened
        QTest::addRow("results") << true << "campfire" << 12.0 << Step::review << "campfire" << MiningMode::storyMine;
        // The story opens for review, not as an audit without a report.
        QTest::addRow("results, Audit chosen")
            << true << "campfire" << 12.0 << Step::review << "campfire" << MiningMode::audit;
        QTest::addRow("no results, preset, 7.5 min")
            << false << "campfire" << 7.5 << Step::style << "campfire" << MiningMode::storyMine;
        QTest::addRow("no results, no preset, 45 min")
            << false << "" << 45.0 << Step::style << "sizzle" << MiningMode::storyMine;
    }

    void loadProject()
    {
        QFETCH(bool, withResults);
        QFETCH(QString, preset);
        QFETCH(double, minutes);
        QFETCH(Step, step);
        QFETCH(QString, presetAfter);
        QFETCH(MiningMode, chosenMode);

        MineViewModel flow;
        flow.setSelectedPresetId(QStringLiteral("sizzle"));
        flow.setSelectedMode(chosenMode);
        flow.setSelectedLanguage(QStringLiteral("de"));
        flow.droppedFiles()->addFiles(files({"keep.wav"}));
        // Another run's story waits in the segments file.
        flow.pipeline()->setResults(results({segment(9, 100, 110, QStringLiteral("another run"))}));
        flow.pipeline()->setLastMediaPaths(QStringList{QStringLiteral("/other.wav")});
        QDir().mkpath(Paths::cacheDir());
        QVERIFY(ExportFolder::writeSegments(flow.pipeline()->results()->segments));

        const SavedProject loaded = project(QStringLiteral("Interview: day/2"), 1700000000.75, withResults,
                                            preset.isEmpty() ? std::nullopt : std::optional<QString>(preset), minutes);
        flow.loadProject(loaded);

        QCOMPARE(flow.currentStep(), step);
        QCOMPARE(flow.loadedProject()->id(), loaded.id());
        // Resolve lists no timeline of that name, so the picker keeps its choice.
        QVERIFY(!flow.selectedTimeline());
        QCOMPARE(flow.targetMinutes(), minutes); // never clamped to the slider's range
        QCOMPARE(flow.lengthText(), QString::number(int(minutes)) + QStringLiteral(" min"));
        QCOMPARE(flow.selectedPresetId(), std::optional<QString>(presetAfter));
        QCOMPARE(flow.selectedMode(), MiningMode::storyMine);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("de"));
        // The opened mine is the next run's source, not the files the page held for another run.
        QCOMPARE(flow.droppedFiles()->count(), 0);
        if (withResults) {
            QCOMPARE(flow.pipeline()->results()->segments.size(), 3);
            QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(loaded.mediaPaths));
            QCOMPARE(flow.pipeline()->lastExportDir(),
                     std::optional<QString>(Paths::exportsDir() + QStringLiteral("/Interview: day_2")));
            QCOMPARE(flow.pipeline()->lastTranscript()->segments.size(), 2);
            // A build from here builds the loaded story.
            const QJsonArray written = segmentsFile();
            QCOMPARE(indicesIn(written), (QList<qint64>{0, 1, 2}));
            QCOMPARE(written.at(0)[QStringLiteral("transcript")].toString(), loaded.timeline);
        } else {
            QCOMPARE(flow.pipeline()->results()->segments.at(0).transcript, QStringLiteral("another run"));
            QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(QStringList{"/other.wav"}));
            QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{9}));
        }
    }

    // A mine saved yesterday and opened today in a new session: its edit lists and its build use
    // the files as a fresh run sees them (the probe cache, else a new probe), never an hour at
    // 24 fps, and a file that has gone never lets another slide into its place.
    void reopenedMine_data()
    {
        QTest::addColumn<bool>("keepCache");    // the probe cache still holds yesterday's probes
        // What became of the recorder's file, first in the list: "" kept, "gone", or "text": still
        // there but no longer media (a cloud placeholder), which ffprobe answers with "{}" and an error.
        QTest::addColumn<QString>("interview");
        QTest::addColumn<bool>("cameraGone");
        QTest::addColumn<QString>("cameraEvent"); // the EDL's source in/out of the camera moment; empty: left out
        QTest::addColumn<int>("built");          // clips the build appends
        QTest::addRow("cache kept") << true << "" << false << "01:00:04;28 01:00:06;28" << 2;
        QTest::addRow("cache gone: probed again") << false << "" << false << "01:00:04;28 01:00:06;28" << 2;
        // Resolve's pool still holds the camera's clip (offline): the build cuts it where it lies.
        QTest::addRow("camera gone, place kept") << true << "" << true << "" << 2;
        QTest::addRow("interview gone, place kept") << true << "gone" << false << "01:00:04;28 01:00:06;28" << 1;
        QTest::addRow("interview gone, never probed") << false << "gone" << false << "" << 0;
        // Its length is not known, so nothing after it can be placed either; the camera never
        // slides into its place.
        QTest::addRow("interview no longer media") << true << "text" << false << "" << 0;
    }

    void reopenedMine()
    {
        QFETCH(bool, keepCache);
        QFETCH(QString, interview);
        const bool interviewGone = interview == QLatin1String("gone");
        QFETCH(bool, cameraGone);
        QFETCH(QString, cameraEvent);
        QFETCH(int, built);

        QTemporaryDir media;
        const QString recording = media.filePath(QStringLiteral("rec/ZOOM0001.WAV"));
        const QString camera = media.filePath(QStringLiteral("card/cam.mov"));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("rec")), 10, -12, QStringLiteral("ZOOM0001.WAV")));
        QVERIFY(MediaFixtures::camera(media.filePath(QStringLiteral("card")), 8, QStringLiteral("00:59:59;28"),
                                      QStringLiteral("30000/1001"), QStringLiteral("cam.mov")));
        const QStringList paths{recording, camera};
        {
            // Yesterday's run probed both files.
            LocalPipeline yesterday;
            CoroTest::await(yesterday.probeAllMedia(paths));
            QCOMPARE(yesterday.probeResults().size(), 2);
        }
        // A moment in each: 2–4 s of the recording, 5–7 s of the camera (axis 15–17 s).
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = paths;
        MiningResults story = results({segment(0, 2, 4, QStringLiteral("recorder")), segment(1, 15, 17, QStringLiteral("camera"))});
        story.segments[1].sourceClip = QStringLiteral("cam.mov");
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        saved.results = story;
        saveOnDisk(saved);
        if (!keepCache)
            QFile::remove(MediaIngest::probeCachePath());
        if (interviewGone)
            QVERIFY(QFile::remove(recording));
        if (interview == QLatin1String("text"))
            TestFiles::write(recording, "placeholder: this file lives in the cloud\n");
        if (cameraGone)
            QVERIFY(QFile::remove(camera));

        // Today: a new wizard opens the saved mine from the list.
        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(!edl.contains(QStringLiteral("00:00:05:00")), qPrintable(edl)); // no placeholder's clock
        if (cameraEvent.isEmpty()) {
            QVERIFY2(!edl.contains(QStringLiteral("cam.mov")), qPrintable(edl));
        } else {
            QVERIFY2(edl.contains(QStringLiteral("FCM: DROP FRAME")), qPrintable(edl));
            QVERIFY2(edl.contains(cameraEvent), qPrintable(edl));
        }
        // The recorder's moment comes from the recorder or from nowhere.
        const bool recorderListed = edl.contains(QStringLiteral("ZOOM0001.WAV"));
        QCOMPARE(recorderListed, interview.isEmpty());
        // A file that has gone is named on the page beside the lists.
        const QString shownNotes = notes.join(u'\n');
        QCOMPARE(shownNotes.contains(QStringLiteral("cam.mov is missing")), cameraGone);
        QCOMPARE(shownNotes.contains(QStringLiteral("ZOOM0001.WAV is missing")), interviewGone);
        QCOMPARE(shownNotes.contains(QStringLiteral("ZOOM0001.WAV could not be read")), interview == QLatin1String("text"));
        const QList<PipelineLog>& lines = flow.pipeline()->logs();
        QCOMPARE(std::any_of(lines.cbegin(), lines.cend(), [](const PipelineLog& line) {
                     return line.text.startsWith(QStringLiteral("⚠ Failed to probe ZOOM0001.WAV"));
                 }),
                 interview == QLatin1String("text"));

        // The build: only the camera is in Resolve's pool, so a recording that is gone has no stand-in.
        const FakeResolve resolve(m_resolveState->path());
        QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 29.97, QStringLiteral("00:59:59;28"), 239)};
        if (!interviewGone)
            clips.append(FakeResolve::clip(QStringLiteral("rec"), recording, 29.97, QStringLiteral("00:00:00:00"), 299,
                                           QStringLiteral("Audio")));
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("29.97"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made; // the timeline the build made: the project's last
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(made, QStringLiteral("audio"));
        QVERIFY2(items.size() == built, qPrintable(outcome + u'\n' + QJsonDocument(resolve.read()).toJson()));
        for (const QJsonValue& item : items) {
            // Nothing is ever cut from the camera file but the camera's own moment, 150 frames in.
            if (item[QStringLiteral("clip")].toString() == QLatin1String("cam"))
                QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(), 150);
        }
        // Whole or, on files the mine could not check, partial: every moment placed either way.
        QCOMPARE(outcome.mid(2).startsWith(QStringLiteral("2/2 clips appended")) && !outcome.startsWith(QStringLiteral("✗")),
                 built == 2);
        FakeResolve::uninstall();
    }

    // A moment not tied to its file is counted on the file the lists cut it from: the one that
    // holds most of it, not the one under its start. A moment that starts just before the join
    // between a checked file and one the mine could not check comes from the second.
    void unanchoredMomentIsCountedOnItsListedFile_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("reel");
        QTest::addColumn<bool>("noted");
        QTest::addRow("mostly after the join") << 3.8 << 6.0 << "second" << true;
        QTest::addRow("mostly before the join") << 2.0 << 4.2 << "first" << false;
    }

    void unanchoredMomentIsCountedOnItsListedFile()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, reel);
        QFETCH(bool, noted);
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 4, -12, QStringLiteral("first.wav")));
        QVERIFY(MediaFixtures::tone(media.path(), 8, -12, QStringLiteral("second.wav")));
        const QString first = media.filePath(QStringLiteral("first.wav"));
        const QString second = media.filePath(QStringLiteral("second.wav"));
        const QStringList paths{first, second};
        LocalPipeline pipeline;
        pipeline.setLastMediaPaths(paths);
        CoroTest::await(pipeline.loadMediaProbes());
        QCOMPARE(pipeline.probeResults().size(), 2);
        pipeline.setMineLayout(MediaAxis({AxisFile{first, 0, 4, 0.0}, AxisFile{second, 4, 12, 0.0}}));
        FileIdentity unknown = FileIdentity::of(second, pipeline.probeResults().value(second));
        unknown.unchecked = true;
        pipeline.setFileIdentities({FileIdentity::of(first, pipeline.probeResults().value(first)), unknown});
        pipeline.setResults(results({segment(0, start, end)}));
        pipeline.setLastExportDir(media.path());
        QStringList notes;
        const QString edl = exported(&pipeline, ResultsActions::EDL, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(edl.contains(QStringLiteral("* FROM CLIP NAME: ") + reel + QStringLiteral(".wav")), qPrintable(edl));
        QVERIFY2(notes.contains(QStringLiteral("⚠ 1 moment placed on a file this mine could not check")) == noted,
                 qPrintable(notes.join(u'\n')));
    }

    // A mine reopened where nothing of its run is left but the saved project (another machine, a
    // cache purge, a file touched): its moments are cut from their own files at their own times.
    // A silent B-roll file took no room in the run. A file is known by its content: a copy, a touch
    // or a card reader's whole seconds keep its moments; a card dumped again over the mine's
    // folder, or another content of the same size and time, holds another recording, whose
    // moments are left out and named. A mine saved before it kept what its files were is checked
    // against what it saved (the transcript cache's stamps, its probes); with nothing saved its
    // moments are placed and the page and the build say so.
    void reopenedMineKeepsItsMoments_data()
    {
        QTest::addColumn<QString>("saved");  // "anchored": anchors, layout and file identities; else an older
                                             // mine with "nothing" of its run left, its "transcript" cache, or its "probes"
        QTest::addColumn<QString>("event");  // what became of the camera's C0001.MOV since
        QTest::addColumn<QStringList>("events"); // reel and source in of each EDL event
        QTest::addColumn<int>("built");
        QTest::addColumn<QString>("note");   // said beside the lists and in the build's outcome
        const QStringList both{"C0001 15:30:01:00", "talk 00:00:02:00"};
        const QStringList talkOnly{"talk 00:00:02:00"};
        const QString changed = QStringLiteral("C0001.MOV has changed since this mine was made");
        const QString unchecked = QStringLiteral("2 moments placed on files this mine could not check");
        QTest::addRow("anchored mine, no caches") << "anchored" << "" << both << 2 << "";
        QTest::addRow("older mine, no caches") << "nothing" << "" << both << 2 << unchecked;
        QTest::addRow("anchored mine, card dumped again") << "anchored" << "redumped" << talkOnly << 1 << changed;
        QTest::addRow("anchored mine, file copied") << "anchored" << "copied" << both << 2 << "";
        QTest::addRow("anchored mine, file touched") << "anchored" << "touched" << both << 2 << "";
        QTest::addRow("anchored mine, time cut to seconds") << "anchored" << "seconds" << both << 2 << "";
        QTest::addRow("anchored mine, same size and time, other content") << "anchored" << "replaced" << talkOnly << 1 << changed;
        QTest::addRow("older mine with its transcript cache, left alone") << "transcript" << "" << both << 2 << "";
        QTest::addRow("older mine with its transcript cache, card dumped again") << "transcript" << "redumped" << talkOnly << 1 << changed;
        // It kept no layout, and what the camera's sound was cannot be measured any more: where the
        // recorder's file lay after it is not known, so its moment is left out too, never misplaced.
        QTest::addRow("older mine with its probes, card dumped again") << "probes" << "redumped" << QStringList{} << 0 << changed;
    }

    void reopenedMineKeepsItsMoments()
    {
        QFETCH(QString, saved);
        QFETCH(QString, event);
        QFETCH(QStringList, events);
        QFETCH(int, built);
        QFETCH(QString, note);
        const bool anchored = saved == QLatin1String("anchored");

        QTemporaryDir media;
        const QString card = media.filePath(QStringLiteral("card"));
        const QString camera = card + QStringLiteral("/C0001.MOV");
        const QString broll = card + QStringLiteral("/broll.mov");
        const QString talk = media.filePath(QStringLiteral("rec/talk.wav"));
        QVERIFY(MediaFixtures::camera(card, 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        const auto silent = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                   QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                   QStringLiteral("3"), QStringLiteral("-an"), broll},
                                                  broll);
        QVERIFY2(silent, qPrintable(silent.error));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("rec")), 12, -12, QStringLiteral("talk.wav")));
        const QStringList paths{camera, broll, talk};
        // The camera's time as its card keeps it, with milliseconds.
        const QDateTime shot = QDateTime::fromMSecsSinceEpoch(1699990000456, Qt::UTC);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }

        // The run's layout: the B-roll gave no audio, so the recorder's file follows the camera's.
        const MediaAxis layout({AxisFile{camera, 0, 4}, AxisFile{broll, 4, 4}, AxisFile{talk, 4, 16}});
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6, 8, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths)); // leaves the probe cache behind
        // Made once its files were there, and saved after its run probed them.
        SavedProject project = ::project(QStringLiteral("Harbour"), double(QDateTime::currentSecsSinceEpoch() + 1), true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        if (anchored) {
            story = StoryAnchors::anchored(story, layout);
            project.layout = layout;
            for (const QString& path : paths)
                project.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        }
        project.results = story;
        saveOnDisk(project);
        // What is left of the run: nothing, its transcript cache (with its layout), or its probes.
        if (saved != QLatin1String("probes"))
            QFile::remove(MediaIngest::probeCachePath());
        QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).removeRecursively();
        if (saved == QLatin1String("transcript")) {
            TranscriptResult transcript;
            transcript.language = QStringLiteral("en");
            transcript.segments = {TranscriptSegment{1, 2, QStringLiteral(" camera"), QStringLiteral("en")},
                                   TranscriptSegment{6, 8, QStringLiteral(" talk"), QStringLiteral("en")}};
            QVERIFY(ProjectStore::saveTranscriptCache(transcript, paths, layout));
        }

        QFile file(camera);
        if (event == QLatin1String("redumped")) {
            QVERIFY(QFile::remove(camera));
            QVERIFY(MediaFixtures::camera(card, 8, QStringLiteral("16:00:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        } else if (event == QLatin1String("copied")) {
            // A plain copy back from a backup: the same bytes, today's time.
            QVERIFY(QFile::copy(camera, camera + QStringLiteral(".bak")));
            QVERIFY(QFile::remove(camera));
            QVERIFY(QFile::copy(camera + QStringLiteral(".bak"), camera));
        } else if (event == QLatin1String("touched")) {
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot.addSecs(7200), QFileDevice::FileModificationTime));
        } else if (event == QLatin1String("seconds")) {
            // Through a FAT card reader: the same bytes, the time in whole seconds.
            QVERIFY(file.open(QIODevice::ReadWrite)
                    && file.setFileTime(QDateTime::fromSecsSinceEpoch(shot.toSecsSinceEpoch(), Qt::UTC),
                                        QFileDevice::FileModificationTime));
        } else if (event == QLatin1String("replaced")) {
            // Another take of the same size put back with the old time: its picture differs.
            QByteArray bytes = TestFiles::read(camera);
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 256; ++i)
                bytes[i] = char(~bytes[i]);
            TestFiles::write(camera, bytes);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        file.close();

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QStringList found;
        for (const QString& l : edl.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                found.append(columns.at(1) + u' ' + columns.at(4));
        }
        QVERIFY2(found == events, qPrintable(edl + notes.join(u'\n')));
        const QString shown = notes.join(u'\n');
        QVERIFY2(note.isEmpty() ? !shown.contains(QStringLiteral("changed")) && !shown.contains(QStringLiteral("could not check"))
                                : shown.contains(note),
                 qPrintable(shown));

        // The build cuts the same files, each clip at its own place in its own file.
        const bool longer = event == QLatin1String("redumped");
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, longer ? QStringLiteral("16:00:00:00") : QStringLiteral("15:30:00:00"),
                                                 longer ? 200 : 100),
                               FakeResolve::clip(QStringLiteral("broll"), broll, 25, QStringLiteral("00:00:00:00"), 75, QStringLiteral("Video")),
                               FakeResolve::clip(QStringLiteral("talk"), talk, 25, QStringLiteral("00:00:00:00"), 300, QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(made, QStringLiteral("audio"));
        QVERIFY2(items.size() == built, qPrintable(outcome + u'\n' + QJsonDocument(resolve.read()).toJson()));
        for (const QJsonValue& item : items) {
            const QString clip = item[QStringLiteral("clip")].toString();
            QVERIFY2(clip != QLatin1String("broll"), qPrintable(outcome));
            QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(), clip == QLatin1String("cam") ? 25 : 50);
        }
        // A build short of the story, or on files the mine could not check, is marked as partial.
        const QString glyph = built == 0                                                   ? QStringLiteral("✗")
                              : built < 2 || note.contains(QStringLiteral("could not check")) ? QStringLiteral("⚠")
                                                                                            : QStringLiteral("✓");
        QVERIFY2(outcome.startsWith(glyph + QStringLiteral(" %1/2").arg(built)), qPrintable(outcome));
        if (built == 1)
            QVERIFY2(outcome.contains(QStringLiteral("1 moment whose file is missing or has changed")), qPrintable(outcome));
        if (note.contains(QStringLiteral("could not check")))
            QVERIFY2(outcome.contains(note), qPrintable(outcome));
        else
            QVERIFY2(!outcome.contains(QStringLiteral("could not check")), qPrintable(outcome));
        FakeResolve::uninstall();

        // The mine keeps what it now knows of every file, so the next opening needs no cache.
        const SavedProject kept = ProjectStore::listProjects().value(0);
        QCOMPARE(kept.files.size(), 3);
        for (const FileIdentity& identity : kept.files)
            QVERIFY2(!identity.fingerprint.isEmpty() || identity.path == camera, qPrintable(identity.path));
    }

    // A mine made by an earlier version, reopened: its times count each file's sound as its run
    // heard it, which is not the container's length when a camera's sound starts after its
    // picture (0.4 s here) and ends before it. Whatever it kept (no layout; a layout without
    // identities; identities without fingerprints) and whatever caches are left, every list and
    // the build cut each moment from its own file at its own time, and the untouched camera is
    // never taken for a changed one.
    void olderMineLaidOutAsHeard_data()
    {
        // "nothing", "layout" (without sound starts), "identities" (no fingerprints), or "anchors" (on
        // the sound's clock, with a layout and identities without sound starts)
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("caches"); // "none", "probes" (this version's), or "transcript" (an earlier version's)
        QTest::addColumn<bool>("unchecked"); // the page says some moments lie on files it could not check
        QTest::addRow("no layout, no caches") << "nothing" << "none" << true;
        QTest::addRow("no layout, its probes") << "nothing" << "probes" << false;
        QTest::addRow("no layout, its transcript cache") << "nothing" << "transcript" << false;
        QTest::addRow("layout without identities, no caches") << "layout" << "none" << true;
        QTest::addRow("layout without identities, its transcript cache") << "layout" << "transcript" << false;
        QTest::addRow("identities without fingerprints, no caches") << "identities" << "none" << false;
        QTest::addRow("identities without fingerprints, its transcript cache") << "identities" << "transcript" << false;
        QTest::addRow("anchors on the sound's clock, its probes") << "anchors" << "probes" << false;
        QTest::addRow("anchors on the sound's clock, on another machine") << "anchors" << "none" << false;
    }

    void olderMineLaidOutAsHeard()
    {
        QFETCH(QString, kept);
        QFETCH(QString, caches);
        QFETCH(bool, unchecked);

        QTemporaryDir media;
        // 6 s of picture; 5 s of sound from 0.4 s in.
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const QString camera = paths.at(0);
        const QString talk = paths.at(1);

        // As the run heard them: the camera's 5 s of sound, then the recorder's 12 s. The layouts
        // of that version kept no sound starts.
        const MediaAxis layout({AxisFile{camera, 0, 5}, AxisFile{talk, 5, 17}});
        // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock (frames 40–65); 7–9 s is
        // 2–4 s of the recorder.
        MiningResults story = results({segment(0, 1.2, 2.2, QStringLiteral("camera")), segment(1, 7, 9, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths)); // the probe cache of the run
        SavedProject project = ::project(QStringLiteral("Harbour"), double(QDateTime::currentSecsSinceEpoch() + 1), true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        project.results = story;
        if (kept != QLatin1String("nothing"))
            project.layout = layout;
        if (kept == QLatin1String("anchors")) {
            // That version anchored each moment on the layout, counting the camera's sound.
            project.results->segments[0].sourcePath = camera;
            project.results->segments[0].sourceIn = 1.2;
            project.results->segments[0].sourceOut = 2.2;
            project.results->segments[1].sourcePath = talk;
            project.results->segments[1].sourceIn = 2.0;
            project.results->segments[1].sourceOut = 4.0;
        }
        if (kept == QLatin1String("identities") || kept == QLatin1String("anchors")) {
            for (const QString& path : paths) {
                FileIdentity identity = FileIdentity::of(path, run.probeResults().value(path));
                if (kept == QLatin1String("identities"))
                    identity.fingerprint.clear();
                identity.soundStart.reset();
                identity.heard = path == camera ? 5 : 12;
                project.files.append(identity);
            }
        }
        saveOnDisk(project);
        if (caches != QLatin1String("probes"))
            QFile::remove(MediaIngest::probeCachePath());
        QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).removeRecursively();
        if (caches == QLatin1String("transcript")) {
            TranscriptResult transcript;
            transcript.language = QStringLiteral("en");
            transcript.segments = {TranscriptSegment{1.2, 2.2, QStringLiteral(" camera"), QStringLiteral("en")},
                                   TranscriptSegment{7, 9, QStringLiteral(" talk"), QStringLiteral("en")}};
            QVERIFY(ProjectStore::saveTranscriptCache(transcript, paths, layout));
        }

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        const QStringList events{"late 09:00:01:15", "talk 00:00:02:00"};
        for (const auto format : {ResultsActions::EDL, ResultsActions::FCPXML, ResultsActions::Premiere}) {
            QStringList notes;
            const QString list = exported(flow, format, &notes);
            QVERIFY(!list.isEmpty());
            const QString shown = notes.join(u'\n');
            QVERIFY2(!shown.contains(QStringLiteral("changed")), qPrintable(shown));
            QCOMPARE(shown.contains(QStringLiteral("could not check")), unchecked);
            if (format == ResultsActions::Premiere) {
                // The camera's moment starts 40 frames into its file, the recorder's 2 s in.
                QVERIFY2(list.contains(QStringLiteral("<in>40</in>")) && list.contains(QStringLiteral("<in>50</in>")), qPrintable(list));
                continue;
            }
            if (format == ResultsActions::FCPXML) {
                QVERIFY2(list.contains(QStringLiteral("late.mov")) && list.contains(QStringLiteral("talk.wav")), qPrintable(list));
                continue;
            }
            QStringList found;
            for (const QString& l : list.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    found.append(columns.at(1) + u' ' + columns.at(4));
            }
            QVERIFY2(found == events, qPrintable(list + shown));
        }

        // The build cuts the same frames of the same files.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, QStringLiteral("09:00:00:00"), 150),
                               FakeResolve::clip(QStringLiteral("talk"), talk, 25, QStringLiteral("00:00:00:00"), 300,
                                                 QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject madeTimeline;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            madeTimeline = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(madeTimeline, QStringLiteral("audio"));
        QVERIFY2(items.size() == 2, qPrintable(outcome));
        for (const QJsonValue& item : items)
            QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(),
                     item[QStringLiteral("clip")].toString() == QLatin1String("cam") ? 40 : 50);
        QVERIFY2(outcome.mid(2).startsWith(QStringLiteral("2/2 clips appended")) && !outcome.startsWith(QStringLiteral("✗")),
                 qPrintable(outcome));
        FakeResolve::uninstall();
        if (kept != QLatin1String("anchors"))
            return;

        // The mine keeps its anchors on the files' clocks with the sound starts they were placed
        // by, so the next opening cuts the same frames without moving them again.
        const SavedProject saved = ProjectStore::listProjects().value(0);
        QVERIFY(saved.layout && saved.layout->knowsSoundStarts());
        QVERIFY(saved.results);
        QVERIFY(std::abs(*saved.results->segments.at(0).sourceIn - 1.6) < 0.01);
        QVERIFY(std::abs(*saved.results->segments.at(1).sourceIn - 2.0) < 1e-9);
        MineViewModel again;
        again.loadProject(saved);
        QStringList notes;
        const QString list = exported(again, ResultsActions::EDL, &notes);
        QStringList found;
        for (const QString& l : list.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                found.append(columns.at(1) + u' ' + columns.at(4));
        }
        QVERIFY2(found == events, qPrintable(list));
    }

    // An older mine whose camera take was replaced by another of the same length, copied in with
    // its old time kept (cp -p, rsync -a). Its probe cache entry of the take it was made from tells
    // the other take apart; an entry made by a later run of the other take is not what the mine
    // saw, whatever the file's time says, so the take cannot be checked and the page says so.
    void olderMineTellsARedumpedTake_data()
    {
        QTest::addColumn<bool>("probedSince"); // another run probed the other take before the mine was opened
        QTest::addColumn<QString>("note");
        QTest::addRow("not probed since") << false << "C0001.MOV has changed since this mine was made";
        QTest::addRow("probed by another run since") << true << "1 moment placed on a file this mine could not check";
    }

    void olderMineTellsARedumpedTake()
    {
        QFETCH(bool, probedSince);
        QFETCH(QString, note);
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("C0001.MOV"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::camera(media.path(), 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        const QDateTime shot = QDateTime::fromMSecsSinceEpoch(1699990000456, Qt::UTC);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        const QStringList paths{camera, talk};
        {
            LocalPipeline run; // the mine's run leaves its probes in the cache
            CoroTest::await(run.probeAllMedia(paths));
        }
        SavedProject project = ::project(QStringLiteral("Harbour"), QDateTime::currentMSecsSinceEpoch() / 1000.0, true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6, 8, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        project.results = story;
        saveOnDisk(project);

        // Another take of the same length and start (its picture differs), copied over with the
        // first take's time.
        QByteArray bytes = TestFiles::read(camera);
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 256; ++i)
            bytes[i] = char(~bytes[i]);
        QVERIFY(QFile::remove(camera));
        TestFiles::write(camera, bytes);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        if (probedSince) {
            LocalPipeline later;
            CoroTest::await(later.probeAllMedia(QStringList{camera}));
        }

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(notes.join(u'\n').contains(note), qPrintable(notes.join(u'\n') + u'\n' + edl));
    }

    // A mine whose only camera has gone, reopened without its caches: its lists keep the rate the
    // mine was made at rather than falling back to 24 fps.
    void aGoneCameraKeepsTheMineRate()
    {
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("C0001.MOV"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::camera(media.path(), 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        const MediaAxis layout({AxisFile{camera, 0, 4}, AxisFile{talk, 4, 16}});
        // 2.6 s into talk.wav: frame 65 at 25 fps (02:15), 62 at 24 (02:14).
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6.6, 8.6, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {camera, talk};
        saved.layout = layout;
        saved.results = StoryAnchors::anchored(story, layout);
        {
            LocalPipeline run;
            CoroTest::await(run.probeAllMedia(saved.mediaPaths));
            for (const QString& path : saved.mediaPaths)
                saved.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        }
        saveOnDisk(saved);
        QDir(Paths::cacheDir()).removeRecursively();
        QVERIFY(QFile::remove(camera));

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY2(edl.contains(QStringLiteral("00:00:02:15")) && !edl.contains(QStringLiteral("00:00:02:14")), qPrintable(edl));
        QVERIFY2(notes.join(u'\n').contains(QStringLiteral("C0001.MOV is missing")), qPrintable(notes.join(u'\n')));
    }

    // Another mine opened while an older one's files are still being measured: the measure
    // places the older mine's saved story all the same, with the layout it lies on, so its next
    // opening starts placed; the mine now open is placed as before.
    void olderMineLeftWhileMeasuredIsSavedPlaced()
    {
        QTemporaryDir media;
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const auto other = MediaFixtures::tone(media.path(), 8, -12, QStringLiteral("other.wav"));
        QVERIFY2(other, qPrintable(other.error));
        // As the oldest versions saved them: no layout, no anchors, nothing of what the files were.
        // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock; 7–9 s of the run is 2–4 s of the take.
        SavedProject first = project(QStringLiteral("Harbour"), 1700000100, true, std::nullopt, 5);
        first.mediaPaths = paths;
        first.results = results({segment(0, 1.2, 2.2), segment(1, 7.0, 9.0)});
        saveOnDisk(first);
        SavedProject second = project(QStringLiteral("Other"), 1700000000, true, std::nullopt, 5);
        second.mediaPaths = {other.path};
        second.results = results({segment(0, 1.0, 3.0)});
        saveOnDisk(second);
        const std::optional<SavedProject> older = ProjectStore::readProject(ProjectStore::projectFolder(first.timeline));
        const std::optional<SavedProject> next = ProjectStore::readProject(ProjectStore::projectFolder(second.timeline));
        QVERIFY(older && next);

        MineViewModel flow;
        // Its files probed already: opening it starts measuring their sound at once.
        CoroTest::await(flow.pipeline()->probeAllMedia(paths));
        flow.loadProject(*older);
        QVERIFY(flow.pipeline()->loadingMediaProbes());
        flow.loadProject(*next);
        CoroTest::await(flow.pipeline()->loadMediaProbes());

        const std::optional<SavedProject> kept = ProjectStore::readProject(older->folder);
        QVERIFY(kept && kept->results);
        QVERIFY(kept->layout && kept->layout->knowsSoundStarts());
        QCOMPARE(kept->layout->paths(), paths);
        const QList<StorySegment>& segments = kept->results->segments;
        QCOMPARE(segments.size(), 2);
        for (qsizetype i = 0; i < segments.size(); ++i) {
            QVERIFY2(segments.at(i).isAnchored(), qPrintable(QString::number(i)));
            QCOMPARE(segments.at(i).sourcePath, paths.at(i));
        }
        QVERIFY2(std::abs(*segments.at(0).sourceIn - 1.6) < 0.01, qPrintable(QString::number(*segments.at(0).sourceIn)));
        QVERIFY2(std::abs(*segments.at(1).sourceIn - 2.0) < 0.01, qPrintable(QString::number(*segments.at(1).sourceIn)));

        // The mine open now is the other one, placed on its own file.
        QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(QStringList{other.path}));
        const QList<StorySegment>& open = flow.pipeline()->results()->segments;
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.at(0).sourcePath, other.path);
        QVERIFY(std::abs(*open.at(0).sourceIn - 1.0) < 0.01);
    }

    // A file that gives no answer when probed (a cloud placeholder that blocks its reader) is
    // asked once, not again on every export and build, until it changes; what it costs the mine
    // is said once, and as it is: the other files' moments keep their places.
    void aFileThatDoesNotAnswerIsAskedOnce()
    {
        QTemporaryDir media;
        const QString cloud = media.filePath(QStringLiteral("cloud.wav"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        TestFiles::write(cloud, "placeholder: this file lives in the cloud\n");
        const MediaAxis layout({AxisFile{cloud, 0, 10}, AxisFile{talk, 10, 22}});
        MiningResults story = results({segment(0, 2, 4, QStringLiteral("cloud")), segment(1, 12, 14, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {cloud, talk};
        saved.layout = layout;
        saved.results = StoryAnchors::anchored(story, layout);
        saveOnDisk(saved);

        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!real.isEmpty());
        StandInPrograms programs;
        const QString asked = programs.marker(QStringLiteral("asked"));
        QVERIFY(programs.add(QStringLiteral("ffprobe"),
                             QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\ncase \"$last\" in\n"
                                            "  *cloud.wav) echo x >> '%1'; exec sleep 30;;\nesac\nexec '%2' \"$@\"\n")
                                 .arg(asked, real)));
        const auto limit = MediaIngest::probeLimit();
        MediaIngest::setProbeLimit(std::chrono::milliseconds(5000));
        const auto restore = qScopeGuard([limit] { MediaIngest::setProbeLimit(limit); });
        const auto askings = [&asked] { return TestFiles::read(asked).count('x'); };

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        for (int i = 0; i < 2; ++i) {
            QStringList reels;
            const QString edl = exportedEdl(flow, &notes);
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    reels.append(columns.at(1));
            }
            QVERIFY2(reels == QStringList{QStringLiteral("talk")}, qPrintable(edl));
        }
        QCOMPARE(askings(), 1);
        const auto said = [&flow](const QString& start) {
            QStringList lines;
            for (const PipelineLog& line : flow.pipeline()->logs())
                if (line.text.startsWith(start))
                    lines.append(line.text);
            return lines;
        };
        QCOMPARE(said(QStringLiteral("⚠ Failed to probe cloud.wav")).size(), 1);
        // Its anchors count from its sound, and where that begins no probe tells.
        QCOMPARE(said(QStringLiteral("⚠ Could not place the moments of cloud.wav")).size(), 1);
        QCOMPARE(said(QStringLiteral("⚠ cloud.wav")),
                 QStringList{QStringLiteral("⚠ cloud.wav: its length is not known, so its moments are left out; "
                                            "the other files' moments keep their places")});

        // Once the file changes it is asked again.
        TestFiles::write(cloud, "placeholder: another version of it\n");
        QVERIFY(!exportedEdl(flow, &notes).isEmpty());
        QCOMPARE(askings(), 2);
    }
};

ORELO_TEST_MAIN(TestMineFlowReopened)

#include "tst_mineflow_reopened.moc"
