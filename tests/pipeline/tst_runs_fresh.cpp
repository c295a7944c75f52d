// Fresh mining runs end to end, on real speech files, real ffmpeg/ffprobe and loopback stand-ins for
// the transcription and Messages endpoints: their steps and log, their files, failures and ends.

#include "RunsFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "SrtCheck.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cmath>

// Runs LocalPipeline from start to end and judges it from outside: by the steps and progress it
// publishes, its log, the requests the fake server received and the files left on disk. A test
// scripts the server's answers first, awaits the run, then compares, since an answer set up later
// would miss its request. The slots ending in _data feed rows to the slot of the same name, which
// Qt Test calls once per row. What passes from one run to the next inside a test is on disk, in
// the transcript cache and the export folders, so the order of runs within a test matters.
class TestRunsFresh : public RunsFixture {
    Q_OBJECT

private slots:
    void droppedFilesName_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("name");
        QTest::addRow("one file") << QStringList{"/Media/Interview.take2.wav"} << "Interview.take2";
        // Together with the row above this pins how far the name is cut: a repeated ".wav" goes
        // completely, so "take.wav.wav" gives "take" and not "take.wav", while ".take2" is part of
        // the name and stays.
        QTest::addRow("repeated extension") << QStringList{"/Media/take.wav.wav"} << "take";
        QTest::addRow("no extension") << QStringList{"/Media/README"} << "README";
        // With several files just their number is left in the name, so unrelated selections can
        // share one. The test on folders further down depends on that.
        QTest::addRow("three files") << QStringList{"/a.wav", "/b.wav", "/c.mov"} << "Dropped Files (3)";
        // An empty list takes the counted form, not the form for a single file, so nothing reads a
        // first path that is not there.
        QTest::addRow("none") << QStringList{} << "Dropped Files (0)";
    }

    void droppedFilesName()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, name);
        QCOMPARE(LocalPipeline::droppedFilesName(paths), name);
    }

    // The mode only names the run; a run over nothing ends at the extraction.
    void firstLineAndEarlyFailure_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<QString>("first");
        QTest::addRow("full") << MiningMode::fullMine << "$ orelo mine --files 0 --mode full-mine";
        QTest::addRow("story") << MiningMode::storyMine << "$ orelo mine --files 0 --mode story-mine";
        QTest::addRow("structure") << MiningMode::structure << "$ orelo mine --files 0 --mode structure";
        // The mode words follow no common pattern: structure stands bare while audit becomes
        // "audit-mine". That is why the rows spell out the whole line instead of building it.
        QTest::addRow("audit") << MiningMode::audit << "$ orelo mine --files 0 --mode audit-mine";
    }

    // Runs with no files in the given mode and follows the failure from the first log line to the
    // published state.
    void firstLineAndEarlyFailure()
    {
        QFETCH(MiningMode, mode);
        QFETCH(QString, first);
        LocalPipeline p;
        // This line takes index 0, so the run's own lines are expected from index 1 on. If a run
        // cleared the log at its start, the comparisons at fixed indexes below would fail.
        p.log(QStringLiteral("left from before"));
        // A true result means the run came to its end, not that it succeeded: this one ends in an
        // error. The outcome has to be read from step() and errorMessage().
        QVERIFY(CoroTest::await(mineFiles(p, {}, mode)));
        QCOMPARE(p.logs().at(1).text, first);
        QCOMPARE(p.logs().at(1).kind, LogKind::dim);
        QCOMPARE(p.logs().at(2).text, QStringLiteral("Using 0 dropped files..."));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Audio extraction failed"));
        QCOMPARE(p.logs().last().kind, LogKind::accent);
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Audio extraction failed")));
        // Progress stays where the failing stage had brought it; it neither falls back to 0 nor
        // jumps to 1.
        QCOMPARE(p.progress(), 0.05);
        // The paths are recorded even though the run fails, so the value is a present but empty
        // list, not an absent one.
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(QStringList{}));
        QVERIFY(m_server->requests().isEmpty());
    }

    // Mines the same two files twice on one pipeline. The second half rests on what the first left
    // behind: its cached transcript and its export folder.
    void filesRunEndToEnd()
    {
        // One answer for the single audio chunk, then the word-level answers for the two moments.
        // That makes the three transcription requests counted after the run.
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));

        LocalPipeline p;
        {
            // The recorder lives in this block, so its lists hold this run alone; the second run
            // gets a recorder of its own.
            Recorder record(p);
            QVERIFY(CoroTest::await(mineFiles(p, media())));
            QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::connecting, PipelineStep::extracting,
                                                        PipelineStep::chunking, PipelineStep::transcribing,
                                                        PipelineStep::analyzing, PipelineStep::translating,
                                                        PipelineStep::building, PipelineStep::complete}));
            // Eight values for eight steps. QVERIFY2 prints nothing but its message, so the
            // recorded list is passed along to make a failure readable.
            QVERIFY2(inOrder(record.progress, {0.02, 0.05, 0.1, 0.15, 0.45, 0.7, 0.85, 1.0}),
                     qPrintable(QDebug::toString(record.progress)));
        }
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.progress(), 1.0);
        QVERIFY(!p.errorMessage());

        const QString folder = Paths::exportsDir() + QStringLiteral("/Dropped Files (2)");
        const qsizetype spokenWords = wordsIn(kRiverText) + wordsIn(kLaughText);
        // Each "..." line counts as one word in the transcript's total. The word-level pass covers
        // the two moments alone, so its log line is expected with spokenWords, two fewer.
        const qsizetype transcriptWords = spokenWords + 2; // and the two "..." lines
        // Megabytes are decimal here: 1,920,044 bytes would show as 1.9 MB, where dividing by
        // 1,048,576 would give 1.8. The size is taken from the extracted file itself, so the
        // expectation follows whatever ffmpeg wrote.
        const double megabytes = QFileInfo(MediaIngest::extractedAudioPath()).size() / 1000000.0;
        // The axis says where each file lies on the one joined audio track. Its paths must keep
        // the order in which the files were given, because the checks below take index 0 for the
        // river and index 1 for the laugh.
        const auto axis = MediaIngest::extractedAxis();
        QVERIFY(axis);
        QCOMPARE(axis->paths(), media());
        // The ends are rounded to whole seconds and then printed with one decimal, so an end at
        // 6.4 reads "6.0s". QString::arg fills both places marked %1 with the first value, so the
        // river's end is shown as the laugh's start as well.
        const QString clipMap = QStringLiteral("📋 Source clip map: river.wav: 0.0s–%1s, laugh.mov: %1s–%2s")
                                    .arg(Numbers::fixed(std::round(axis->files().at(0).end), 1),
                                         Numbers::fixed(std::round(axis->files().at(1).end), 1));
        const QString wanted = missingFromLog(
            p, {{"$ orelo mine --files 2 --mode full-mine", "dim"},
                {"Using 2 dropped files...", "muted"},
                {"  → river.wav", "dim"},
                {"  → laugh.mov", "dim"},
                {"Extracting audio from files...", "muted"},
                {"Audio extracted — " + Numbers::fixed(megabytes, 1) + " MB", "muted"},
                {"Preparing audio chunks...", "muted"},
                {"Split into 1 chunk for Whisper", "muted"},
                {"⛏ Transcribing with Whisper...", "accent"},
                {QStringLiteral("4 segments · %1 words").arg(transcriptWords), "muted"},
                {"⛏ Claude analyzing story structure...", "accent"},
                {clipMap, "muted"},
                {"💎 Found 1 acts · 2 moments", "accent"},
                {"⛏ Re-transcribing selected moments at word level...", "accent"},
                {QStringLiteral("✓ %1 words transcribed across 2 segments").arg(spokenWords), "green"},
                {"✓ Exported SRT, transcript, and story brief", "green"},
                {"  Wrote 2 segments to cache", "dim"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --files 2 --mode full-mine"));
        // The closing lines are checked by position, counted from the end, so a line logged after
        // the success message would fail here.
        QCOMPARE(logTexts(p).mid(p.logs().size() - 2),
                 (QStringList{"Segments file written — ready for export", "✓ Complete — we found gems!"}));
        QCOMPARE(p.logs().last().kind, LogKind::green);

        // What the model was given are the lines the transcription heard.
        const auto asked = m_server->requestsTo("POST", kMessages);
        // One request carries the speech of both files. The size is compared before first() is
        // called, because QCOMPARE leaves the test on a mismatch and first() on an empty list is
        // not allowed.
        QCOMPARE(asked.size(), 1);
        const QString prompt = QString::fromUtf8(asked.first().body);
        // The search runs over the raw JSON body, so it works as long as the first 40 characters
        // of both texts hold nothing that JSON would escape, such as a quotation mark.
        QVERIFY(prompt.contains(kRiverText.left(40)) && prompt.contains(kLaughText.left(40)));

        // Published state.
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(media()));
        QCOMPARE(p.lastExportDir(), std::optional<QString>(folder));
        QVERIFY(p.results());
        QCOMPARE(p.results()->segments.size(), 2);
        // Segments stand in story order, not in file order: laugh.mov was given second but opens
        // the story.
        QCOMPARE(p.results()->segments.at(0).sourceClip, QStringLiteral("laugh.mov"));
        QCOMPARE(p.results()->segments.at(1).sourceClip, QStringLiteral("river.wav"));
        QVERIFY(p.lastTranscript());
        QCOMPARE(p.lastTranscript()->segments.size(), 4);
        QCOMPARE(p.probeResults().size(), 2);
        // The run passes through the building step without setting a build result; it ends with
        // its files written and ready for export.
        QVERIFY(!p.buildResult());

        // The export folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"mining_results.json", "project.json", "story_brief.md", "subtitles.srt", "transcript.txt",
                              "word_timestamps.json"}));
        const SrtCheck::Result srt = SrtCheck::read(folder + QStringLiteral("/subtitles.srt"));
        QVERIFY2(srt.parsed, qPrintable(srt.error));
        QVERIFY2(srt.problems.isEmpty(), qPrintable(srt.problems.join("; ")));
        // A lower bound, not an exact count, leaves room for another way of splitting the text
        // into cues, while the first and last words stay pinned below. The accented ending also
        // shows that non-ASCII text survives the writing.
        QVERIFY(srt.cues.size() >= 4);
        QVERIFY(srt.cues.first().text.startsWith(QStringLiteral("Nobody spoke")));
        QVERIFY(srt.cues.last().text.endsWith(QStringLiteral("matin-là.")));
        // The transcript begins with the river, the first file given, although the story begins
        // with the laugh.
        QVERIFY(TestFiles::read(folder + QStringLiteral("/transcript.txt"))
                    .startsWith("# Full Transcript\n\n[0:00] " + kRiverText.toUtf8() + "\n"));
        const QString brief = QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/story_brief.md")));
        QVERIFY(brief.startsWith(QStringLiteral("# Story Brief — Dropped Files (2)\n\n")));
        // The brief counts segments from 0, unlike the log's warning about missing words, which
        // counts from 1.
        QVERIFY(brief.contains(QStringLiteral("### Morning\nSegments: 0, 1\n")));
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 2);

        const SavedProject project = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        QCOMPARE(project.timeline, QStringLiteral("Dropped Files (2)"));
        QCOMPARE(project.mediaPaths, media());
        QCOMPARE(project.transcript.size(), 4);
        QCOMPARE(project.presetId, std::optional<QString>(QStringLiteral("campfire")));
        QCOMPARE(project.targetMinutes, 3.0);
        QVERIFY(project.results);
        QCOMPARE(project.results->segments.at(0).transcript, kLaughText);
        // Each moment is tied to its own file on the run's layout, which is kept with the files'
        // identities, so a reopened mine needs nothing of this run's caches.
        QCOMPARE(project.layout, axis);
        QCOMPARE(project.files.size(), 2);
        QCOMPARE(project.files.at(1).path, m_interviews.laugh);
        QCOMPARE(project.files.at(1).size, QFileInfo(m_interviews.laugh).size());
        QVERIFY(project.files.at(1).hasVideo && project.files.at(1).duration > 0);
        const StorySegment& laugh = project.results->segments.at(0);
        QCOMPARE(laugh.sourcePath, m_interviews.laugh);
        // The moment lies at riverLength + 0.05 on the joined track, and taking off the laugh's
        // own start gives its place inside laugh.mov. With a river of 6.0 s and the laugh starting
        // at 6.0, that is 0.05. The tolerance absorbs the rounding of the sums.
        QVERIFY(qAbs(*laugh.sourceIn - (m_interviews.riverLength + 0.05 - axis->files().at(1).start)) < 1e-6);
        QCOMPARE(project.results->segments.at(1).sourcePath, m_interviews.river);
        // The first file starts the track, so a moment at its beginning needs no shift. QCOMPARE
        // compares doubles relative to their size, so against 0.0 nothing but zero itself passes.
        QCOMPARE(*project.results->segments.at(1).sourceIn, 0.0);

        // The segments file: story order, the clip each starts in (the timecode does not reorder).
        const QJsonArray segments = QJsonDocument::fromJson(TestFiles::read(ExportFolder::segmentsFilePath())).array();
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments.at(0)[QStringLiteral("index")].toInteger(), 0);
        QCOMPARE(segments.at(0)[QStringLiteral("sourceClip")].toString(), QStringLiteral("laugh.mov"));
        QCOMPARE(segments.at(0)[QStringLiteral("chapter")].toString(), QStringLiteral("The Plan"));
        QCOMPARE(segments.at(1)[QStringLiteral("sourceClip")].toString(), QStringLiteral("river.wav"));
        // isNull() is false for a missing key, which reads as undefined, so the segment must carry
        // "chapter" with an explicit null.
        QVERIFY(segments.at(1)[QStringLiteral("chapter")].isNull());
        QCOMPARE(segments.at(1)[QStringLiteral("endTime")].toDouble(), m_interviews.riverSpeech);
        QCOMPARE(segments.at(1)[QStringLiteral("sourcePath")].toString(), m_interviews.river);

        QVERIFY2(!QFileInfo::exists(m_pythonMarker), "a run from files started python3");
        // One request for the chunk and one word-level request for each of the two moments.
        QCOMPARE(m_server->requestsTo("POST", kTranscriptions).size(), 3);

        // The same files again, with another story: the transcript comes from the cache, the
        // earlier result is kept as a version.
        m_server->clearRequests();
        QJsonObject another = story();
        // This change makes the new answer differ from the first one, so the second mine has a
        // different result to save beside the earlier one.
        another[QStringLiteral("estimatedDuration")] = m_interviews.riverSpeech;
        m_server->setDefault("POST", kMessages, messagesAnswer(another));
        // No answer for a chunk is set up this time, just those for the words: the cache stands in
        // for the chunk transcription but not for the word-level pass.
        queueWordAnswers();
        {
            Recorder record(p);
            QVERIFY(CoroTest::await(mineFiles(p, media())));
            // Extracting, chunking and transcribing are absent: a cached transcript leads from
            // connecting straight to the analysis.
            QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::connecting, PipelineStep::analyzing,
                                                        PipelineStep::translating, PipelineStep::building,
                                                        PipelineStep::complete}));
            // Six values for five steps: 0.05 is still reported, although the extracting step it
            // went with in the first run is skipped.
            QVERIFY2(inOrder(record.progress, {0.02, 0.05, 0.45, 0.7, 0.85, 1.0}),
                     qPrintable(QDebug::toString(record.progress)));
        }
        QCOMPARE(p.step(), PipelineStep::complete);
        // The log still holds the first run's lines, so the command line and the closing line
        // could come from either run. The two lines about the cached transcript are what tells
        // this run apart.
        const QString hit = missingFromLog(p, {{"$ orelo mine --files 2 --mode full-mine", "dim"},
                                               {QStringLiteral("✓ Found cached transcript — 4 segments · %1 words").arg(transcriptWords), "green"},
                                               {"  Skipping audio extraction + Whisper (saved ~$1)", "dim"},
                                               {"⛏ Claude analyzing story structure...", "accent"},
                                               {"✓ Complete — we found gems!", "green"}});
        QVERIFY2(hit.isEmpty(), qPrintable(hit));
        // Chunk and word-level requests go to the same endpoint, so counting requests would not
        // do; the helper tells the two kinds apart.
        for (const auto& r : m_server->requestsTo("POST", kTranscriptions))
            QVERIFY2(!isSegmentRequest(r), "the cached transcript was transcribed again");
        // The earlier result moves to a numbered file. The exact listing after the first run had
        // no such file, so this mine made it.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/mining_results_v1.json")));
        QVERIFY(!QFileInfo::exists(m_pythonMarker));
    }

    // A transcript with a chunk that failed serves its run but is not the file's transcript: it is
    // not cached, and the next run on the same file asks again for every chunk.
    void failedChunkIsNotCached_data()
    {
        QTest::addColumn<int>("firstChunk"); // the first chunk's answer status, on the first run only
        QTest::addRow("every chunk answers") << 200;
        QTest::addRow("first chunk answers 500") << 500;
    }

    // Mines one file twice and counts the chunk requests of each run. The first run decides
    // whether a transcript is cached, and the second shows the effect of that.
    void failedChunkIsNotCached()
    {
        QFETCH(int, firstChunk);
        // 301 s: two chunks.
        const auto audio = MediaFixtures::silence(m_media.path(), 301, QStringLiteral("long_pause.wav"));
        QVERIFY2(audio, qPrintable(audio.error));
        const QStringList files{audio.path};
        for (int run = 1; run <= 2; ++run) {
            m_server->clearRequests();
            // Answers are matched by the uploaded file's name, not by arrival, so the test does
            // not depend on which chunk is sent first.
            m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_000.wav\"",
                                  run == 1 && firstChunk != 200 ? FakeHttpServer::text("upstream exploded", firstChunk)
                                                                : heardAnswer(0.5, 1.5, QStringLiteral("first")));
            m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_001.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("second")));
            // A new pipeline for each run leaves the disk cache as the one place from which the
            // second run can take a transcript.
            LocalPipeline p;
            // No story is asked for: the run ends after its transcript.
            CoroTest::await(mineFiles(p, files));
            // The analysis comes after the transcript, so by the time the run fails here the
            // decision to cache or not has been taken and can be checked.
            QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Story analysis failed")));
            const qsizetype asked = std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest);
            const auto cached = ProjectStore::loadCachedTranscript(files, {});
            if (run == 1) {
                // Two requests for two chunks in both rows: a chunk answered with 500 is not sent
                // again within the same run.
                QCOMPARE(asked, 2);
                const bool holed = firstChunk != 200;
                QCOMPARE(logTexts(p).contains(QStringLiteral(
                             "  ⚠ 1 chunk failed: this transcript is not cached, the next run transcribes again")),
                         holed);
                // Together with the log check above this ties the warning to the cache in both
                // directions: a holed transcript is announced and not stored, a whole one is
                // stored without the warning.
                QCOMPARE(cached.has_value(), !holed);
            } else {
                // Only a whole transcript was kept; a holed one is asked for again, and then kept.
                QCOMPARE(asked, firstChunk == 200 ? 0 : 2);
                // After the second run both rows end alike, with a whole transcript in the cache.
                // The holed row got there by asking for both chunks again, including the one that
                // had answered.
                QVERIFY(cached);
                QCOMPARE(cached->segments.size(), 2);
                QCOMPARE(cached->segments.at(0).text, QStringLiteral("first"));
            }
        }
    }

    // Two different pairs of files share the name "Dropped Files (2)": each mine keeps its own
    // folder and project, a later mine of either pair (in any order) and a re-mine of a listed
    // project go back to that pair's folder.
    void droppedMinesOfOneNameKeepTheirFolders()
    {
        const QDir other(m_media.filePath(QStringLiteral("other")));
        QVERIFY(other.mkpath(QStringLiteral(".")));
        const QStringList copies{other.filePath(QStringLiteral("river.wav")), other.filePath(QStringLiteral("laugh.mov"))};
        for (qsizetype i = 0; i < copies.size(); ++i) {
            // QFile::copy does not overwrite and returns false when the target exists, so copies
            // that are already there are left alone.
            if (!QFileInfo::exists(copies.at(i)))
                QVERIFY(QFile::copy(media().at(i), copies.at(i)));
        }
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        // Mines one list of files and returns its export folder, or an empty string if the run did
        // not complete. The Qt Test macros leave with a bare return, which a lambda returning a
        // value cannot use, so a failure shows up in the caller's comparison with a real path.
        const auto mine = [&](const QStringList& files, bool transcribes) {
            if (transcribes)
                m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
            queueWordAnswers();
            LocalPipeline p;
            if (!CoroTest::await(mineFiles(p, files)) || p.step() != PipelineStep::complete)
                return QString();
            return p.lastExportDir().value_or(QString());
        };
        const auto savedMedia = [](const QString& folder) {
            return SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json"))).mediaPaths;
        };

        const QString first = mine(media(), true);
        QCOMPARE(first, Paths::exportsDir() + QStringLiteral("/Dropped Files (2)"));
        const QString second = mine(copies, true);
        // The first (2) is the number of files, the second tells this folder from the one the
        // other pair already holds. The timeline name saved inside stays without that suffix.
        QCOMPARE(second, Paths::exportsDir() + QStringLiteral("/Dropped Files (2) (2)"));
        QCOMPARE(savedMedia(first), media());
        QCOMPARE(savedMedia(second), copies);
        QCOMPARE(SavedProject::decode(TestFiles::read(second + QStringLiteral("/project.json"))).timeline,
                 QStringLiteral("Dropped Files (2)"));
        // The first pair in reverse order, with no chunk answer set up: it must complete without
        // transcribing and land in the folder it had before.
        QCOMPARE(mine({m_interviews.laugh, m_interviews.river}, false), first);
        QCOMPARE(savedMedia(second), copies);
        // Three mines but two projects, since the third went back to the first one's folder.
        QCOMPARE(ProjectStore::listProjects().size(), 2);

        // A re-mine of the second mine, as it is listed.
        SavedProject listed;
        // Both projects carry the same name, so the folder is what identifies the one wanted. If
        // none matches, listed stays default-constructed and the comparison after the loop fails.
        for (const SavedProject& project : ProjectStore::listProjects()) {
            if (project.folder == second)
                listed = project;
        }
        QCOMPARE(listed.folder, second);
        queueWordAnswers();
        LocalPipeline p;
        // The target of 2.0 minutes serves as a mark: the earlier mines were saved with 3.0, so
        // the values read back below show which folder was rewritten and which was left as it was.
        QVERIFY(CoroTest::await(p.runFromProject(listed, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.lastExportDir(), std::optional<QString>(second));
        QCOMPARE(SavedProject::decode(TestFiles::read(second + QStringLiteral("/project.json"))).targetMinutes, 2.0);
        QCOMPARE(savedMedia(first), media());
        QCOMPARE(SavedProject::decode(TestFiles::read(first + QStringLiteral("/project.json"))).targetMinutes, 3.0);
    }

    // A first mine of the files whose answer keeps no moment (all under 5 s) is still saved, so its
    // transcript can be mined again, but the run says its story holds none: never a plain ✓.
    void aFirstMineWithoutAMomentIsSavedAndSaysSo()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        // The one moment runs from 0.5 to 3.5, which is 3 s and so below the 5 s minimum.
        m_server->setDefault("POST", kMessages, messagesAnswer(oneMomentStory(0.5, 3.5, kRiverText)));
        LocalPipeline p;
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.logs().last().text, QStringLiteral("⚠ The mine is saved, but its story holds no moment"));
        QVERIFY(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")));
        const std::optional<SavedProject> saved = ProjectStore::readProject(droppedFolder(media()));
        // Results that are present but hold no segments: the mine itself is on record, and just
        // its list of moments is empty.
        QVERIFY(saved && saved->results);
        QVERIFY(saved->results->segments.isEmpty());
        QCOMPARE(saved->transcript.size(), 4);
    }

    // The analysis fails after a good transcription. No export folder or segments file may be
    // left, so a failed run cannot be taken for a finished mine.
    void storyAnalysisFailure()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        m_server->respond("POST", kMessages, FakeHttpServer::text("{\"error\": \"overloaded\"}", 500));
        LocalPipeline p;
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Story analysis failed")));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Story analysis failed"));
        QCOMPARE(p.progress(), 0.45);
        QVERIFY(!p.results());
        QVERIFY(!QFileInfo::exists(droppedFolder(media())));
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QStringLiteral("/Dropped Files (2)")));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        // The one request is for the chunk. Without a story there are no moments, so no word-level
        // request follows.
        QCOMPARE(m_server->requestsTo("POST", kTranscriptions).size(), 1);
    }

    // A moment whose words could not be had is named with the reason, and the count of moments
    // with words is not shown as the whole story's.
    void aMomentWithoutWordsIsSaid()
    {
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        // Word requests are named by the moment's place in the story, so number 0 is the laugh.
        // Matching on the name keeps the success and the failure on the intended moments in
        // whatever order they are sent.
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_1.wav\"", FakeHttpServer::text("busy", 500));
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(interviewProject(), 2.0, StyleSliders{}, QStringLiteral("sizzle"),
                                                 QString(), false, QString())));
        const QString wanted = missingFromLog(
            p, {{QStringLiteral("⚠ %1 words across 1 of 2 segments").arg(wordsIn(kLaughText)), "accent"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        // The moment with index 1 is called segment 2 in the log. The line must appear exactly
        // once and carry the server's own text along with the status.
        const QStringList said = logTexts(p).filter(QStringLiteral("⚠ No words for segment 2: its request failed: busy (HTTP 500)"));
        QVERIFY2(said.size() == 1, qPrintable(logTexts(p).join('\n')));
    }

    // A run by timeline name that finds no media stops while still connecting, at progress 0.02.
    void timelineNotFound()
    {
        LocalPipeline p;
        p.setLastMediaPaths(QStringList{QStringLiteral("/earlier/run.wav")});
        QVERIFY(CoroTest::await(p.run(QStringLiteral("Main Edit"), MiningMode::storyMine, 3.0, QStringLiteral("auto"),
                                      StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --mode story-mine"));
        QCOMPARE(p.logs().at(1).text, QStringLiteral("Connecting to DaVinci Resolve..."));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Could not find source media for timeline 'Main Edit'"));
        QCOMPARE(p.logs().last().kind, LogKind::accent);
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Could not find source media for timeline 'Main Edit'")));
        QCOMPARE(p.progress(), 0.02);
        // Paths from an earlier run survive, because this one found none to put in their place. A
        // run over an empty list of files differs: it records that empty list.
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(QStringList{QStringLiteral("/earlier/run.wav")}));
    }

    // A cancel while the transcription request is out stops the run where it stands.
    void cancelDuringTranscription()
    {
        FakeHttpServer::Response slow = FakeHttpServer::json(heard());
        // The delay holds the answer back, so that the cancel made when the request arrives falls
        // while the pipeline is still waiting for it.
        slow.delayMs = 1500;
        m_server->respond("POST", kTranscriptions, slow);
        LocalPipeline p;
        // The value -1 means the handler below did not run; the check after the run then fails
        // instead of passing without any cancel.
        qsizetype linesAtCancel = -1;
        const auto connection = connect(m_server, &FakeHttpServer::requestReceived, &p, [&](int i) {
            // The signal reports requests to any endpoint, so the path is checked before
            // cancelling.
            if (m_server->requests().at(i).path == kTranscriptions) {
                linesAtCancel = p.logs().size();
                p.cancel();
            }
        });
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        // The handler writes to a local variable by reference, so it is detached before that value
        // is used.
        disconnect(connection);
        QVERIFY(linesAtCancel > 0);
        // The log has not grown since the cancel: no closing line, no error and no notice of the
        // cancel itself.
        QCOMPARE(p.logs().size(), linesAtCancel);
        QVERIFY(logTexts(p).contains(QStringLiteral("⛏ Transcribing with Whisper...")));
        // A cancelled run keeps its last step and progress and sets no error, so a caller cannot
        // recognise it by PipelineStep::error.
        QCOMPARE(p.step(), PipelineStep::transcribing);
        QCOMPARE(p.progress(), 0.15);
        QVERIFY(!p.errorMessage());
        QVERIFY(!p.lastTranscript());
        QVERIFY(!QFileInfo::exists(ProjectStore::cacheDir(media()) + QStringLiteral("/transcript.json")));
        // The exports folder itself must be absent, not merely empty, which holds only if the test
        // starts without one.
        QVERIFY(!QFileInfo::exists(Paths::exportsDir()));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        QVERIFY(m_server->requestsTo("POST", kMessages).isEmpty());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class, or the test would not link.
ORELO_TEST_MAIN(TestRunsFresh)
#include "tst_runs_fresh.moc"
