// The review page's state without a window: live reordering and its log entries, removal, and
// which previews start, with a scripted player.
#include "CoroTest.h"
#include "MediaFixtures.h"
#include "ScriptedAudioPlayer.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "mine/MineViewModel.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"
#include "pipeline/MediaIngest.h"
#include "resolve/StoryAnchors.h"
#include "review/ReviewViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QTest>

#include <cmath>
#include <tuple>

namespace {

// A, B, C, D with indices 20…23; only B has no chapter.
QList<StorySegment> story()
{
    QList<StorySegment> list;
    const QList<std::optional<QString>> chapters{QStringLiteral("Intro"), std::nullopt,
                                                 QStringLiteral("Body"), QStringLiteral("Intro")};
    for (int i = 0; i < 4; ++i)
        list.append(StorySegment{20 + i, 10.0 * i, 10.0 * i + 5, QString(), QStringLiteral("s%1").arg(i),
                                 QString(), chapters[i]});
    return list;
}

QList<qint64> order(const ReviewViewModel& review)
{
    QList<qint64> ids;
    for (const StorySegment& segment : review.segmentList())
        ids.append(segment.id());
    return ids;
}

} // namespace

class TestReviewViewModel : public QObject {
    Q_OBJECT
private slots:
    void reorder_data()
    {
        QTest::addColumn<qint64>("dragged");
        QTest::addColumn<QList<qint64>>("entered");
        QTest::addColumn<QList<qint64>>("order");
        QTest::addColumn<QStringList>("details");
        QTest::addRow("A over C") << qint64(20) << QList<qint64>{22} << QList<qint64>{21, 22, 20, 23}
                                  << QStringList{"moved from 0 to 2"};
        QTest::addRow("D over B") << qint64(23) << QList<qint64>{21} << QList<qint64>{20, 23, 21, 22}
                                  << QStringList{"moved from 3 to 1"};
        QTest::addRow("A across three cards")
            << qint64(20) << QList<qint64>{21, 22, 23} << QList<qint64>{21, 22, 23, 20}
            << QStringList{"moved from 0 to 1", "moved from 1 to 2", "moved from 2 to 3"};
        QTest::addRow("over its own card")
            << qint64(21) << QList<qint64>{21} << QList<qint64>{20, 21, 22, 23} << QStringList{};
        QTest::addRow("over a card no longer listed")
            << qint64(20) << QList<qint64>{99} << QList<qint64>{20, 21, 22, 23} << QStringList{};
    }
    void reorder()
    {
        QFETCH(qint64, dragged);
        QFETCH(QList<qint64>, entered);
        QFETCH(QList<qint64>, order);
        QFETCH(QStringList, details);
        ReviewViewModel review;
        review.setInitialSegments(story());
        review.appear();
        review.startDrag(dragged);
        for (qint64 target : entered)
            review.dropEntered(target);
        QCOMPARE(::order(review), order);
        QStringList logged;
        for (const ReviewAction& action : review.reviewActions()) {
            QCOMPARE(action.action, QStringLiteral("reorder"));
            QCOMPARE(action.segmentId, std::optional<qint64>(dragged));
            logged.append(action.detail.value_or(QString()));
        }
        QCOMPARE(logged, details);
        // A drop ends the drag; a card entered afterwards changes nothing.
        QVERIFY(review.performDrop());
        QVERIFY(!review.dropEntered(23));
        QCOMPARE(::order(review), order);
    }

    void removalKeepsIndicesAndLogs()
    {
        ReviewViewModel review;
        review.setInitialSegments(story());
        review.appear();
        review.deleteSegment(1);
        review.deleteSegment(7); // outside the list: nothing
        QCOMPARE(order(review), (QList<qint64>{20, 22, 23}));
        QCOMPARE(review.headerFigures(), QStringLiteral("3 gems  0:15"));
        QCOMPARE(review.reviewActions().size(), 1);
        const ReviewAction& entry = review.reviewActions().first();
        QCOMPARE(entry.detail, std::optional<QString>(QStringLiteral("index 1, 10.0-15.0s")));
        QVERIFY(!entry.segmentLabel);
        // A later appearance starts again from the run's segments; the log stays.
        review.appear();
        QCOMPARE(order(review).size(), 4);
        QCOMPARE(review.reviewActions().size(), 1);
    }

    // Leaving the page writes the log of its changes; one that cannot be written (a file stands
    // where its folder goes) is said, with where and why, for the page that comes next.
    void aLogThatCannotBeWrittenIsSaid()
    {
        QTemporaryDir dir;
        const QString standing = dir.filePath(QStringLiteral("OreloManager"));
        TestFiles::write(standing, "in the folder's place");
        const QString path = standing + QStringLiteral("/review_actions.json");
        ReviewViewModel review;
        review.setLogPath(path);
        review.setInitialSegments(story());
        review.appear();
        review.deleteSegment(1);
        QSignalSpy said(&review, &ReviewViewModel::reviewActionsNotKept);
        review.disappear();
        QCOMPARE(said.size(), 1);
        const QString line = said.first().first().toString();
        QVERIFY2(line.startsWith(QStringLiteral("⚠ This review's removals and moves were not added to ") + path
                                 + QStringLiteral(": ")),
                 qPrintable(line));
        QCOMPARE(TestFiles::read(standing), QByteArray("in the folder's place"));
    }

    void previews()
    {
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(story());
        review.appear();

        // No media: nothing plays and the card falls back to idle.
        review.togglePlay(21);
        QVERIFY(!review.playingSegment());
        QVERIFY(!review.isPreviewRunning());

        // A file that does not open: the same.
        review.setMediaPaths({QStringLiteral("/m/broken.wav")});
        player.setProperty("durations", QVariantMap{{QStringLiteral("/m/broken.wav"), 100.0}});
        player.setProperty("failingPaths", QStringList{QStringLiteral("/m/broken.wav")});
        review.togglePlay(21);
        QVERIFY(!review.playingSegment());
        QVERIFY(!player.playing());

        // Without a layout or a probe cache the player's length lays the file out.
        player.setProperty("failingPaths", QStringList{});
        review.togglePlay(21);
        QCOMPARE(review.playingSegment(), std::optional<qint64>(21));
        QCOMPARE(player.seekedTo(), 10.0);
        QVERIFY(review.isPreviewRunning());

        // A transcript line stops the segment preview and plays without a playing card.
        review.playTranscriptSegment(42, 44);
        QVERIFY(!review.playingSegment());
        QCOMPARE(review.currentPlaybackTime(), 0.0);
        QCOMPARE(player.seekedTo(), 42.0);
        QVERIFY(player.playing());

        // Leaving the page stops everything.
        review.disappear();
        QVERIFY(!player.playing());
        QVERIFY(!review.isPreviewRunning());
    }

    // The axis is read once, and again when a file it comes from changes: a press does not read
    // the caches or measure the media anew.
    void axisReadOnceAndAgainWhenItsFilesChange()
    {
        QFile::remove(MediaIngest::probeCachePath());
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(story());
        review.setMediaPaths({QStringLiteral("/m/a.wav"), QStringLiteral("/m/b.wav")});
        player.setProperty("durations",
                           QVariantMap{{QStringLiteral("/m/a.wav"), 12.0}, {QStringLiteral("/m/b.wav"), 100.0}});
        review.appear();
        review.togglePlay(22); // 20 s on the axis: 8 s into b
        QCOMPARE(player.openedPath(), QStringLiteral("/m/b.wav"));
        QCOMPARE(player.seekedTo(), 8.0);
        QCOMPARE(player.durationRequests(), 2);
        review.togglePlay(22);
        review.togglePlay(20);
        QCOMPARE(player.openedPath(), QStringLiteral("/m/a.wav"));
        review.togglePlay(22); // the kept axis serves every later press
        QCOMPARE(player.openedPath(), QStringLiteral("/m/b.wav"));
        QCOMPARE(player.seekedTo(), 8.0);
        QCOMPARE(player.durationRequests(), 2);

        // The run's probe cache appears and knows a: only b is measured again.
        review.stopPlayback();
        TestFiles::write(MediaIngest::probeCachePath(),
                         R"({"/m/a.wav":{"path":"/m/a.wav","filename":"a.wav","duration":18,"size":-1,"modified":-1,)"
                         R"("hasAudio":true,"hasVideo":false}})");
        review.togglePlay(22);
        QCOMPARE(player.openedPath(), QStringLiteral("/m/b.wav"));
        QCOMPARE(player.seekedTo(), 2.0);
        QCOMPARE(player.durationRequests(), 3);
        review.disappear();
        QFile::remove(MediaIngest::probeCachePath());
    }

    // A file the run heard on a later sound stream previews that stream, a moment tied to its
    // file too; a file its layout says nothing of plays its first.
    void thePreviewPlaysTheHeardStream()
    {
        QFile::remove(MediaIngest::probeCachePath());
        QDir(Paths::cacheDir()).removeRecursively();
        const QString talk = QStringLiteral("/m/a.wav");
        const QString camera = QStringLiteral("/m/cam.mov");
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {TranscriptSegment{0, 1, QStringLiteral("words"), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveTranscriptCache(
            transcript, {talk, camera}, MediaAxis({AxisFile{talk, 0, 12}, AxisFile{camera, 12, 112, 0.0, 1, 0}})));
        StorySegment anchored{24, 60, 65, QStringLiteral("cam.mov"), QStringLiteral("tied"), QString(), std::nullopt};
        anchored.sourcePath = camera;
        anchored.sourceIn = 48;
        anchored.sourceOut = 53;
        QList<StorySegment> segments = story();
        segments.append(anchored);
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(segments);
        review.setMediaPaths({talk, camera});
        review.appear();
        const QList<std::tuple<qint64, QString, int>> presses{{22, camera, 1}, {20, talk, 0}, {24, camera, 1}};
        for (const auto& [id, path, stream] : presses) {
            review.togglePlay(id);
            QTRY_COMPARE(player.openedPath(), path);
            QCOMPARE(player.openedStream(), stream);
            review.stopPlayback();
        }
        review.disappear();
        QDir(Paths::cacheDir()).removeRecursively();
    }

    // A moment not tied to its file plays from the file the lists cut it from, the one that holds
    // most of it: one that starts just before a join plays the file after it from its start. A
    // transcript line plays from the file under its start.
    void anUnanchoredMomentPlaysFromTheFileThatHoldsMostOfIt()
    {
        QFile::remove(MediaIngest::probeCachePath());
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments({StorySegment{20, 11.8, 20, QStringLiteral("a.wav"), QStringLiteral("words"), QString(), std::nullopt}});
        review.setMediaPaths({QStringLiteral("/m/a.wav"), QStringLiteral("/m/b.wav")});
        player.setProperty("durations",
                           QVariantMap{{QStringLiteral("/m/a.wav"), 12.0}, {QStringLiteral("/m/b.wav"), 100.0}});
        review.appear();
        review.togglePlay(20);
        QTRY_COMPARE(player.openedPath(), QStringLiteral("/m/b.wav"));
        QCOMPARE(player.seekedTo(), 0.0);
        review.playTranscriptSegment(11.8, 12.5);
        QTRY_COMPARE(player.openedPath(), QStringLiteral("/m/a.wav"));
        QVERIFY(std::abs(player.seekedTo() - 11.8) < 1e-9);
        review.disappear();
    }

    // While a length is measured the page takes presses: the later one plays, the earlier never.
    void aPressWhileALengthIsMeasuredTakesOver()
    {
        QFile::remove(MediaIngest::probeCachePath());
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(story());
        review.setMediaPaths({QStringLiteral("/m/a.wav")});
        player.setProperty("durations", QVariantMap{{QStringLiteral("/m/a.wav"), 100.0}});
        player.setProperty("holdDurations", true);
        review.appear();
        review.togglePlay(21);
        QCOMPARE(review.playingSegment(), std::optional<qint64>(21));
        QVERIFY(!player.playing());
        review.togglePlay(23);
        QCOMPARE(review.playingSegment(), std::optional<qint64>(23));
        player.releaseDurations();
        QTRY_VERIFY(player.playing());
        QCOMPARE(player.playCount(), 1);
        QCOMPARE(player.seekedTo(), 30.0);
        QCOMPARE(review.playingSegment(), std::optional<qint64>(23));
        // A stop while measuring: nothing plays.
        review.togglePlay(23);
        player.setProperty("durations", QVariantMap{{QStringLiteral("/m/c.wav"), 100.0}});
        review.setMediaPaths({QStringLiteral("/m/c.wav")});
        player.setProperty("holdDurations", true);
        review.togglePlay(20);
        review.stopPlayback();
        player.releaseDurations();
        QTRY_COMPARE(player.durationAnswers(), player.durationRequests());
        QCOMPARE(player.playCount(), 1);
        QVERIFY(!review.playingSegment());
        review.disappear();
    }

    // A moment whose file is no longer the one the mine was made from plays nothing, and the page
    // says what the lists and builds say; a copy of the same file still plays.
    void aMomentOfAnotherRecordingIsNotPlayed_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("plays");
        QTest::addRow("left alone") << "" << true;
        QTest::addRow("copied") << "copied" << true;
        QTest::addRow("card dumped again") << "redumped" << false;
        QTest::addRow("same size and time, other content") << "replaced" << false;
    }
    void aMomentOfAnotherRecordingIsNotPlayed()
    {
        QFETCH(QString, event);
        QFETCH(bool, plays);
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("C0001.MOV"));
        QVERIFY(MediaFixtures::camera(media.path(), 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"),
                                      QStringLiteral("C0001.MOV")));
        const QList<FileIdentity> identities{FileIdentity::of(camera, std::nullopt)};
        QFile file(camera);
        const QDateTime then = file.fileTime(QFileDevice::FileModificationTime);
        if (event == QLatin1String("copied")) {
            QVERIFY(QFile::copy(camera, camera + QStringLiteral(".copy")));
            QVERIFY(QFile::remove(camera));
            QVERIFY(QFile::rename(camera + QStringLiteral(".copy"), camera));
        } else if (event == QLatin1String("redumped")) {
            QVERIFY(QFile::remove(camera));
            QVERIFY(MediaFixtures::camera(media.path(), 8, QStringLiteral("16:00:00:00"), QStringLiteral("25"),
                                          QStringLiteral("C0001.MOV")));
        } else if (event == QLatin1String("replaced")) {
            QByteArray bytes = TestFiles::read(camera);
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
                bytes[i] = char(~bytes[i]);
            TestFiles::write(camera, bytes);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(then, QFileDevice::FileModificationTime));
            file.close();
        }

        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        StorySegment moment;
        moment.index = 20;
        moment.endTime = 1;
        moment.sourceClip = QStringLiteral("C0001.MOV");
        moment.transcript = QStringLiteral("words");
        moment.sourcePath = camera;
        moment.sourceIn = 1;
        moment.sourceOut = 2;
        review.setInitialSegments({moment});
        review.setMediaPaths({camera});
        review.setFileIdentities(identities);
        player.setProperty("durations", QVariantMap{{camera, 8.0}});
        review.appear();
        review.togglePlay(20);
        QCOMPARE(player.playing(), plays);
        QCOMPARE(review.playingSegment().has_value(), plays);
        QCOMPARE(player.openedPath().isEmpty(), !plays);
        QCOMPARE(review.previewProblem(),
                 plays ? QString() : QStringLiteral("C0001.MOV has changed since this mine was made: its moments are left out"));
        review.disappear();
    }

    // A mine of an earlier version opened where none of its caches are: its camera's sound starts
    // 0.4 s after the picture and ends before it. Each moment plays from its own file at its own
    // time, as its run heard the files, never from the next file or from the container's length.
    void anOlderMinePlaysWhereItWasHeard()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QTemporaryDir media;
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const QString camera = paths.at(0);
        const QString talk = paths.at(1);
        {
            LocalPipeline run; // its run probed the files, on the machine the mine was made on
            CoroTest::await(run.probeAllMedia(paths));
        }
        // The camera's 5 s of sound, then the recorder: 1.2 s of the sound is 1.6 s of the camera's
        // clock, 7 s of the run is 2 s into talk.wav.
        SavedProject project;
        project.timeline = QStringLiteral("Harbour");
        project.createdAt = double(QDateTime::currentSecsSinceEpoch() + 1);
        project.language = QStringLiteral("en");
        project.mediaPaths = paths;
        MiningResults story;
        for (const auto& [index, start, end] : {std::tuple<qint64, double, double>{0, 1.2, 2.2}, {1, 7.0, 9.0}}) {
            StorySegment moment;
            moment.index = index;
            moment.startTime = start;
            moment.endTime = end;
            moment.sourceClip = QStringLiteral("source");
            moment.transcript = QStringLiteral("words");
            story.segments.append(moment);
        }
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        project.results = story;
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QVERIFY(QDir().mkpath(folder));
        TestFiles::write(folder + QStringLiteral("/project.json"), project.encode());
        QDir(Paths::cacheDir()).removeRecursively(); // another machine

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        CoroTest::await(flow.pipeline()->loadMediaProbes());
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(flow.pipeline()->results()->segments);
        review.setMediaPaths(paths);
        review.setFileIdentities(flow.pipeline()->fileIdentities());
        review.appear();
        review.togglePlay(1);
        QTRY_COMPARE(player.openedPath(), talk);
        QVERIFY2(std::abs(player.seekedTo() - 2.0) < 0.001, qPrintable(QString::number(player.seekedTo())));
        review.togglePlay(0);
        QTRY_COMPARE(player.openedPath(), camera);
        QVERIFY2(std::abs(player.seekedTo() - 1.6) < 0.001, qPrintable(QString::number(player.seekedTo())));
        review.disappear();
    }

    // A mine that heard its camera on the second of its sound streams, opened where none of its
    // caches are: its moments play that stream, as its saved layout says, and the recorder's its
    // only one; the page is given the layout as the wizard binds it.
    void aReopenedMinePreviewsTheStreamItHeard()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QTemporaryDir media;
        const auto camera = MediaFixtures::cameraWithSoundStreams(
            media.path(), 6,
            {QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono"),
             QStringLiteral("sine=frequency=440:sample_rate=48000")});
        QVERIFY2(camera, qPrintable(camera.error));
        const auto talk = MediaFixtures::tone(media.path(), 4, -12, QStringLiteral("talk.wav"));
        QVERIFY2(talk, qPrintable(talk.error));
        const QStringList paths{camera.path, talk.path};
        SavedProject project;
        project.timeline = QStringLiteral("Harbour");
        project.createdAt = double(QDateTime::currentSecsSinceEpoch() + 1);
        project.language = QStringLiteral("en");
        project.mediaPaths = paths;
        project.layout = MediaAxis({AxisFile{camera.path, 0, 6, 0.0, 1, std::nullopt}, AxisFile{talk.path, 6, 10, 0.0}});
        MiningResults story;
        for (const auto& [index, start, end] : {std::tuple<qint64, double, double>{0, 1.0, 2.0}, {1, 7.0, 8.0}}) {
            StorySegment moment;
            moment.index = index;
            moment.startTime = start;
            moment.endTime = end;
            moment.sourceClip = QStringLiteral("source");
            moment.transcript = QStringLiteral("words");
            story.segments.append(moment);
        }
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        project.results = story;
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QVERIFY(QDir().mkpath(folder));
        TestFiles::write(folder + QStringLiteral("/project.json"), project.encode());

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(flow.pipeline()->results()->segments);
        review.setMediaPaths(flow.pipeline()->lastMediaPaths().value_or(QStringList()));
        review.setLayoutValue(flow.pipeline()->property("mineLayout"));
        review.appear();
        const QList<std::tuple<qint64, QString, int>> presses{{0, camera.path, 1}, {1, talk.path, 0}};
        for (const auto& [index, path, stream] : presses) {
            review.togglePlay(index);
            QTRY_COMPARE(player.openedPath(), path);
            QCOMPARE(player.openedStream(), stream);
            review.stopPlayback();
        }
        // A transcript line of the camera plays the stream too.
        review.playTranscriptSegment(3.0, 4.0);
        QTRY_COMPARE(player.openedPath(), camera.path);
        QCOMPARE(player.openedStream(), 1);
        review.disappear();
    }

    // A mine of an earlier version, saved without layout or anchors, reopened: the page opens
    // before its files are measured, and once the mine ties its moments to their files the cards
    // name each file and give the time in it with its clock, as a new mine's do. The mine is then
    // saved tied to its files with the layout they lie on, whether the story is carried on after
    // that or before it.
    void anOlderMineIsPlacedWhileReviewed_data()
    {
        QTest::addColumn<bool>("skipFirst"); // "Skip to exports" (with a card removed) before the mine is placed
        QTest::addRow("placed, then carried on") << false;
        QTest::addRow("carried on, then placed") << true;
    }
    void anOlderMineIsPlacedWhileReviewed()
    {
        QFETCH(bool, skipFirst);
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QTemporaryDir media;
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const QString camera = paths.at(0);
        const QString talk = paths.at(1);
        // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock; 7–9 s of the run is 2–4 s of
        // talk.wav, 12–16 s is 7–11 s.
        SavedProject project;
        project.timeline = QStringLiteral("Harbour");
        project.createdAt = double(QDateTime::currentSecsSinceEpoch() + 1);
        project.language = QStringLiteral("en");
        project.mediaPaths = paths;
        MiningResults story;
        for (const auto& [index, start, end] :
             {std::tuple<qint64, double, double>{0, 1.2, 2.2}, {1, 7.0, 9.0}, {2, 12.0, 16.0}}) {
            StorySegment moment;
            moment.index = index;
            moment.startTime = start;
            moment.endTime = end;
            moment.sourceClip = QStringLiteral("late.mov");
            moment.transcript = QStringLiteral("words");
            story.segments.append(moment);
        }
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1, 2}}};
        project.results = story;
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QVERIFY(QDir().mkpath(folder));
        TestFiles::write(folder + QStringLiteral("/project.json"), project.encode());

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        ReviewViewModel review;
        // As the page binds its story to the pipeline's.
        review.setInitialSegments(flow.pipeline()->results()->segments);
        QObject::connect(flow.pipeline(), &LocalPipeline::resultsChanged, &review, [&review, &flow] {
            review.setInitialSegments(flow.pipeline()->results()->segments);
        });
        review.setMediaPaths(paths);
        review.appear();
        const auto carryOn = [&review, &flow] {
            review.deleteSegment(2);
            flow.skipToExports(review.segmentList());
        };
        if (skipFirst)
            carryOn();
        CoroTest::await(flow.pipeline()->loadMediaProbes());
        QVERIFY(StoryAnchors::anyAnchored(flow.pipeline()->results()->segments));

        const QList<StorySegment> cards = review.segmentList();
        QCOMPARE(cards.size(), skipFirst ? 2 : 3);
        const QStringList expected{QStringLiteral("late.mov 0:01 \u2192 0:02 TC 09:00:01:15"),
                                   QStringLiteral("talk.wav 0:02 \u2192 0:04 ")};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const StorySegment& card = cards.at(i);
            const QVariantMap times = review.sourceTimes(card.sourceClip, card.startTime, card.endTime, card.sourcePath,
                                                         card.sourceInValue(), card.sourceOutValue());
            const QString shown = review.sourceFileText(card.sourceClip, card.startTime, card.endTime, card.sourcePath)
                                  + u' ' + times.value(QStringLiteral("range")).toString() + u' '
                                  + times.value(QStringLiteral("clock")).toString();
            QCOMPARE(shown, expected.at(i));
        }
        if (!skipFirst)
            carryOn();

        // Saved tied to its files, with the layout they lie on: the next opening starts placed.
        const SavedProject saved = ProjectStore::listProjects().value(0);
        QVERIFY(saved.layout && saved.layout->knowsSoundStarts());
        QVERIFY(saved.results);
        QCOMPARE(saved.results->segments.size(), 2);
        for (const StorySegment& segment : saved.results->segments)
            QVERIFY2(segment.isAnchored(), qPrintable(QString::number(segment.index)));
        QVERIFY(std::abs(*saved.results->segments.at(0).sourceIn - 1.6) < 0.01);
        QCOMPARE(saved.results->segments.at(1).sourcePath, talk);
        review.disappear();
    }

    // A camera whose sound runs on after its last picture: a moment heard past it is cut at that
    // picture by every list, so its card gives that range and length, says it was cut, and the
    // story's total counts what is cut.
    void aCardHoldsTheCutLength()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QTemporaryDir media;
        // 5 s of picture from 10:00:00:00 at 25 fps; 6.5 s of sound from its first picture.
        const QString camera = media.filePath(QStringLiteral("cam.mov"));
        const auto made = MediaFixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=6.5", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4",
             "-c:a", "pcm_s16le", "-timecode", "10:00:00:00", camera});
        QVERIFY2(made, qPrintable(made.error));
        {
            LocalPipeline run;
            CoroTest::await(run.probeAllMedia({camera}));
        }
        StorySegment past;
        past.index = 0;
        past.startTime = 0.6;
        past.endTime = 6.2;
        past.sourceClip = QStringLiteral("cam.mov");
        past.sourcePath = camera;
        past.sourceIn = 0.6;
        past.sourceOut = 6.2;
        StorySegment inside = past;
        inside.index = 1;
        inside.startTime = inside.sourceIn.emplace(1);
        inside.endTime = inside.sourceOut.emplace(3);
        ReviewViewModel review;
        review.setInitialSegments({past, inside});
        review.setMediaPaths({camera});
        review.appear();
        const QVariantMap cut = review.sourceTimes(past.sourceClip, past.startTime, past.endTime, past.sourcePath,
                                                   past.sourceInValue(), past.sourceOutValue());
        QCOMPARE(cut.value(QStringLiteral("range")).toString(), QStringLiteral("0:00 \u2192 0:05"));
        QVERIFY(std::abs(cut.value(QStringLiteral("length")).toDouble() - 4.4) < 0.05);
        QCOMPARE(cut.value(QStringLiteral("cut")).toString(),
                 QStringLiteral("Cut short to 4s \u2014 it runs past the last picture of cam.mov"));
        const QVariantMap whole = review.sourceTimes(inside.sourceClip, inside.startTime, inside.endTime,
                                                     inside.sourcePath, inside.sourceInValue(), inside.sourceOutValue());
        QCOMPARE(whole.value(QStringLiteral("range")).toString(), QStringLiteral("0:01 \u2192 0:03"));
        QCOMPARE(whole.value(QStringLiteral("length")).toDouble(), 2.0);
        QCOMPARE(whole.value(QStringLiteral("cut")).toString(), QString());
        QCOMPARE(review.headerFigures(), QStringLiteral("2 gems  0:06"));
        review.disappear();
    }

    // A mine whose interview is gone, with a silent B-roll file first: the B-roll held none of the
    // story, so nothing plays in its place.
    void aSilentFileNeverStandsIn()
    {
        QFile::remove(MediaIngest::probeCachePath());
        QTemporaryDir media;
        const QString broll = media.filePath(QStringLiteral("broll.mov"));
        const auto made = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                 QStringLiteral("3"), QStringLiteral("-an"), broll},
                                                broll);
        QVERIFY2(made, qPrintable(made.error));
        {
            LocalPipeline run; // the run probed the B-roll: it has no sound
            CoroTest::await(run.probeAllMedia({broll}));
            QCOMPARE(run.probeResults().size(), 1);
        }
        const QString talk = media.filePath(QStringLiteral("talk.wav")); // gone
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        review.setInitialSegments(story());
        review.setMediaPaths({broll, talk});
        player.setProperty("durations", QVariantMap{{broll, 3.0}});
        review.appear();
        review.togglePlay(20);
        QTRY_VERIFY(!review.previewProblem().isEmpty());
        QVERIFY(!review.playingSegment());
        QVERIFY(player.openedPath().isEmpty());
        review.disappear();
        QFile::remove(MediaIngest::probeCachePath());
    }

    void previewEndsAfterItsLength()
    {
        ScriptedAudioPlayer player;
        ReviewViewModel review;
        review.setPlayer(&player);
        QList<StorySegment> segments = story();
        segments[0].endTime = segments[0].startTime - 1; // ends before it starts
        review.setInitialSegments(segments);
        review.setMediaPaths({QStringLiteral("/m/a.wav")});
        player.setProperty("durations", QVariantMap{{QStringLiteral("/m/a.wav"), 100.0}});
        review.appear();
        review.togglePlay(20);
        QCOMPARE(review.playingSegment(), std::optional<qint64>(20));
        QTRY_VERIFY_WITH_TIMEOUT(!review.playingSegment(), 2000);
        QVERIFY(!player.playing());
    }
};

ORELO_TEST_MAIN(TestReviewViewModel)
#include "moc_ScriptedAudioPlayer.cpp"
#include "tst_reviewviewmodel.moc"
