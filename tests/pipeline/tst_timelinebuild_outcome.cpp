// The build run's outcome: the record the script answers, what is said when Resolve or its
// scripting is missing or the story cannot be built, builds in turn, and builds stopped part-way.

#include "TimelineBuildFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/ResolveBuild.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <sys/types.h>

namespace {

// The older build of a named timeline, its answer dropped.
QCoro::Task<void> rebuildNamed(LocalPipeline* pipeline, QString name)
{
    // The name comes in by value and the media list is a local, so both live in this coroutine's
    // frame for as long as the build is awaited. Dropping the answer gives the call the same task
    // type as buildTimelineFromSegmentsFile, which lets a test pick either build in one
    // conditional expression.
    const QStringList media{mediaA, mediaB};
    co_await pipeline->rebuildTimeline(std::move(name), media);
}

} // namespace

class TestTimelineBuildOutcome : public TimelineBuildFixture {
    Q_OBJECT

private slots:
    // The plan's clips point at segments by their place: a plan beside another story's segments
    // file (one that replaced it after the plan was made) would cut one story's moments under the
    // other's. Both build scripts refuse the pair and make no timeline.
    void aPlanBesideAnotherStorysSegmentsIsRefused_data()
    {
        // The one column picks which of the two build scripts is handed the mismatched pair.
        QTest::addColumn<bool>("older");
        QTest::addRow("the story build") << false;
        QTest::addRow("the older build") << true;
    }
    // A real build of story A leaves its plan in the cache folder, then the segments file is
    // overwritten with story B and the script is run directly on the two. The script must answer a
    // failed record and the number of timelines must stay as it was.
    void aPlanBesideAnotherStorysSegmentsIsRefused()
    {
        QFETCH(bool, older);
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Story A"));
        // Both stories have two segments with the indexes 0 and 1, so every place the plan of A
        // points at also exists in B. A check of counts or indexes alone would let the pair
        // through; only the times, files and words differ.
        const QList<StorySegment> storyA{segment(0, 2.0, 4.0, QStringLiteral("a.wav"), QStringLiteral("A one"), std::nullopt),
                                         segment(1, 6.0, 8.0, QStringLiteral("a.wav"), QStringLiteral("A two"), std::nullopt)};
        const QList<StorySegment> storyB{segment(0, 21.0, 23.0, QStringLiteral("b.mov"), QStringLiteral("B one"), std::nullopt),
                                         segment(1, 25.0, 27.0, QStringLiteral("b.mov"), QStringLiteral("B two"), std::nullopt)};
        // The two paths both scripts need. The plan path is where the build of story A below
        // leaves its plan, so the later direct run picks that one up.
        QJsonObject data{{QStringLiteral("segmentsPath"), ExportFolder::segmentsFilePath()},
                         {QStringLiteral("planPath"), Paths::cacheDir() + QStringLiteral("/build_plan.json")}};
        QString script;
        if (older) {
            // The older build takes its story from the pipeline's results, where the story build
            // in the other branch takes it from the segments file. That is why this branch calls
            // setResults and the other calls writeSegments.
            MiningResults a;
            a.segments = storyA;
            pipeline.setResults(a);
            QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Story A"), {mediaA, mediaB})),
                     std::optional<bool>(true));
            script = ResolveBuild::rebuildTimelineScript();
            data.insert(QStringLiteral("timelineName"), QStringLiteral("Story B"));
        } else {
            QVERIFY(ExportFolder::writeSegments(storyA));
            QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
            QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✓ 2/2 clips appended")));
            script = ResolveBuild::buildTimelineScript();
            data.insert(QStringLiteral("cacheDir"), Paths::cacheDir());
            data.insert(QStringLiteral("desktopSrtPath"), QString());
            data.insert(QStringLiteral("exportDir"), QString());
            data.insert(QStringLiteral("timelineNameBase"), QStringLiteral("Story B"));
        }
        // Reads the state anew on each call, so the counts before and after the second run are two
        // separate readings.
        const auto timelines = [this] {
            return m_resolve->read().value(QStringLiteral("project")).toObject().value(QStringLiteral("timelines")).toArray().size();
        };
        // The first build must have left exactly one timeline. This shows that the script can
        // build in this setup, so an unchanged count later means a refusal and not a setup in
        // which nothing could be made.
        const qsizetype before = timelines();
        QCOMPARE(before, 1);

        // Only the segments file changes here; the plan of story A stays beside it. The script is
        // run through ResolveScript and not through the pipeline's build methods, so that this old
        // plan is the one it meets.
        QVERIFY(ExportFolder::writeSegments(storyB));
        const std::optional<ProcessResult> answer = CoroTest::await(ResolveScript::run(script, data));
        // This only asks that the script could be started. Whether it refused is read from the
        // record in its output.
        QVERIFY(answer && answer->started);
        const QString out = QString::fromUtf8(answer->standardOutput);
        const std::optional<BuildOutcome> outcome = ResolveBuild::readBuildOutput(out, pipeline.stageLog());
        // The line is matched by its beginning, as more may follow the reason. If the check fails,
        // the script's whole output is printed.
        QVERIFY2(outcome && outcome->kind == BuildKind::failed
                     && outcome->line.startsWith(QStringLiteral("✗ The build's plan was made for another story than the "
                                                                "segments file holds: nothing was built")),
                 qPrintable(out));
        QCOMPARE(timelines(), before);
    }

    // A segments file the build cannot cut answers an ERROR line before any timeline is made.
    void segmentsFileChecked_data()
    {
        // The result column holds the beginning of the expected status line, not all of it, since
        // segmentsFileChecked compares with startsWith.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("result");
        // Infinity is not standard JSON, but Python's parser accepts it, so the value gets past
        // the reading and has to be caught by the check of the times, which prints it as inf.
        QTest::addRow("not finite") << QByteArray(R"([{"index":0,"startTime":Infinity,"endTime":5}])")
                                    << "✗ Segment 0 has impossible times (start inf, end 5)";
        // A number written as text is refused, not converted. The quotes around 2 in the message
        // show the maintainer that the type is wrong and not the value.
        QTest::addRow("time as text") << QByteArray(R"([{"index":0,"startTime":"2","endTime":5}])")
                                      << "✗ Segment 0 has impossible times (start '2', end 5)";
        // A missing key is reported like a bad value and shows as None, Python's word for no
        // value.
        QTest::addRow("time missing") << QByteArray(R"([{"index":0,"endTime":5}])")
                                      << "✗ Segment 0 has impossible times (start None, end 5)";
        QTest::addRow("not an object") << QByteArray(R"([[2,5]])") << "✗ Segment 0 is not an object";
        QTest::addRow("not a list") << QByteArray(R"({"segments":[]})")
                                    << "✗ Segments file does not hold a list of segments";
        // The expected text stops after the colon because what follows is the parser's own
        // message, which this test does not fix.
        QTest::addRow("cut short") << QByteArray("[{\"index\":0,") << "✗ Segments file unreadable: ";
    }
    // Each row's bytes become the segments file of an otherwise ordinary build, which must end
    // with the row's status line and leave the project without a timeline.
    void segmentsFileChecked()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, result);
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Checked"));
        // The bytes are written raw because writeSegments takes typed segments and could not
        // produce files such as these. This comes after prepare, so the bad file is the one in
        // place when the build starts.
        TestFiles::write(ExportFolder::segmentsFilePath(), file);
        // The await's answer says that the task came to its end, not that the build succeeded: it
        // must be true here although the result is a ✗ line.
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY(pipeline.buildResult());
        QVERIFY2(pipeline.buildResult()->startsWith(result), qPrintable(*pipeline.buildResult()));
        QVERIFY(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().isEmpty());
    }

    // A build that fails after making its timeline (here Resolve answers a clip type that is not
    // a text) says why and takes the timeline away again.
    void failurePartWayRemovesTheTimeline()
    {
        // Qt's JSON values are copies, so changing the clip's type means taking out each level,
        // editing the innermost one and putting every level back in reverse order. Leaving out one
        // of the assignments would write the old state back and the build would succeed.
        QJsonObject state = m_resolve->read();
        QJsonObject project = state[QStringLiteral("project")].toObject();
        QJsonObject pool = project[QStringLiteral("mediaPool")].toObject();
        QJsonArray clips = pool[QStringLiteral("clips")].toArray();
        QJsonObject clipA = clips.at(0).toObject();
        QJsonObject properties = clipA[QStringLiteral("properties")].toObject();
        // A number where the script expects text. The project and its clips are otherwise sound,
        // so the build gets as far as making a timeline before it fails.
        properties[QStringLiteral("Type")] = 5;
        clipA[QStringLiteral("properties")] = properties;
        clips[0] = clipA;
        pool[QStringLiteral("clips")] = clips;
        project[QStringLiteral("mediaPool")] = pool;
        state[QStringLiteral("project")] = project;
        QVERIFY(m_resolve->write(state));

        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/PartWay"));
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY(pipeline.buildResult());
        QVERIFY2(pipeline.buildResult()->startsWith(QStringLiteral("✗ Build failed — ")), qPrintable(*pipeline.buildResult()));
        const QStringList log = logLines(pipeline);
        // Without this check the empty list below would also pass for a build that failed before
        // it made anything. The log line proves that a timeline existed and was taken away.
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("dim|  Created timeline: ")); }));
        QVERIFY(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().isEmpty());
    }

    // With a null project in the state Resolve can be reached but has nothing open, which must
    // give its own message and not the one for a missing connection. The story is written first so
    // that the build does not stop earlier for want of a segments file.
    void noProjectOpen()
    {
        QVERIFY(m_resolve->write(QJsonObject{{QStringLiteral("project"), QJsonValue::Null}}));
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✗ No project open in Resolve")));
    }

    // The outcome is the record on the script's last line, read as data: prose in any line is
    // only logged, and a script that ended without a record has no outcome.
    void outcomeRules_data()
    {
        // The output column is what a script prints, fed straight to readBuildOutput. In rows with
        // no outcome the kind is only a filler, since outcomeRules compares it only when a record
        // was read.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("outcome"); // the shown line; empty: no outcome
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("logs");
        const int done = int(BuildKind::done);
        const int partial = int(BuildKind::partial);
        const int failed = int(BuildKind::failed);
        // A stage log line is its colour, a bar, then the text: green for a whole build, accent
        // for a partial or failed one, dim for the script's own LOG lines. The outcome is logged
        // with two spaces before its mark.
        QTest::addRow("whole")
            << QStringLiteral(R"({"outcome": "done", "text": "3/3 clips appended", "placed": 3, "total": 3, "lacks": [], "remarks": []})")
            << QStringLiteral("✓ 3/3 clips appended") << done << QStringList{QStringLiteral("green|  ✓ 3/3 clips appended")};
        // Remarks are added after the dash just as lacks are, but they do not lower the outcome: 4
        // of 4 with a remark keeps its ✓, while a lack in the next row goes with ⚠.
        QTest::addRow("a moment cut at its file's end is whole")
            << QStringLiteral("LOG:Loaded 4 segments\n"
                              R"({"outcome": "done", "text": "4/4 clips appended", "placed": 4, "total": 4, "lacks": [],)"
                              R"( "remarks": ["1 moment cut short at the end of its file"]})")
            << QStringLiteral("✓ 4/4 clips appended — 1 moment cut short at the end of its file") << done
            << QStringList{QStringLiteral("dim|  Loaded 4 segments"),
                           QStringLiteral("green|  ✓ 4/4 clips appended — 1 moment cut short at the end of its file")};
        QTest::addRow("part of the story")
            << QStringLiteral(R"({"outcome": "partial", "text": "2/3 clips appended", "placed": 2, "total": 3,)"
                              R"( "lacks": ["1 moment outside the media"], "remarks": []})")
            << QStringLiteral("⚠ 2/3 clips appended — 1 moment outside the media") << partial
            << QStringList{QStringLiteral("accent|  ⚠ 2/3 clips appended — 1 moment outside the media")};
        // The counts overrule the script's own word: it says done, but 2 placed of 3 makes the
        // outcome partial. The record also has no lacks or remarks, which is read as having none.
        QTest::addRow("called whole, short of the story")
            << QStringLiteral(R"({"outcome": "done", "text": "2/3 clips appended", "placed": 2, "total": 3})")
            << QStringLiteral("⚠ 2/3 clips appended") << partial << QStringList{QStringLiteral("accent|  ⚠ 2/3 clips appended")};
        // All clips are in, 3 of 3, yet the outcome is partial: full clip counts do not lift a
        // record that calls itself partial.
        QTest::addRow("subtitles short")
            << QStringLiteral(R"({"outcome": "partial", "text": "3/3 clips appended", "placed": 3, "total": 3,)"
                              R"( "lacks": ["29 of 40 subtitles placed by Resolve"]})")
            << QStringLiteral("⚠ 3/3 clips appended — 29 of 40 subtitles placed by Resolve") << partial
            << QStringList{QStringLiteral("accent|  ⚠ 3/3 clips appended — 29 of 40 subtitles placed by Resolve")};
        // A failed record needs no counts, and their absence is not taken for a shortfall.
        QTest::addRow("no timeline")
            << QStringLiteral(R"({"outcome": "failed", "text": "Resolve not connected"})") << QStringLiteral("✗ Resolve not connected")
            << failed << QStringList{QStringLiteral("accent|  ✗ Resolve not connected")};
        // Lines that begin with ERROR or SUCCESS carry no meaning of their own: they give neither
        // an outcome nor a log line.
        QTest::addRow("prose answers are no outcome")
            << QStringLiteral("ERROR:first\nSUCCESS:2/2 clips appended\n") << QString() << failed << QStringList{};
        // Only the LOG line reaches the stage log; the lines of the trace are passed over.
        QTest::addRow("log lines, then a trace")
            << QStringLiteral("LOG:Loaded 3 segments\nTraceback (most recent call last):\n  File x\n") << QString() << failed
            << QStringList{QStringLiteral("dim|  Loaded 3 segments")};
        // The record is sound but not last, so it does not count, and it is not logged either. The
        // newline that ends the output is no line of its own and does no harm.
        QTest::addRow("a line after the record")
            << QStringLiteral("{\"outcome\": \"done\", \"text\": \"1/1 clips appended\"}\nLOG:late\n") << QString() << failed
            << QStringList{QStringLiteral("dim|  late")};
    }

    // No build runs here: the pipeline is made only for its stage log, which readBuildOutput
    // writes to while it parses the text. The returned record and the lines logged on the way are
    // checked against the row.
    void outcomeRules()
    {
        QFETCH(QString, output);
        QFETCH(QString, outcome);
        QFETCH(int, kind);
        QFETCH(QStringList, logs);
        LocalPipeline pipeline;
        const std::optional<BuildOutcome> read = ResolveBuild::readBuildOutput(output, pipeline.stageLog());
        // A missing outcome is turned into a null string, which Qt compares equal to an empty one,
        // so the row's empty column stands for no record.
        QCOMPARE(read ? read->line : QString(), outcome);
        if (read)
            QCOMPARE(int(read->kind), kind);
        QCOMPARE(logLines(pipeline), logs);
    }

    // Without a segments file the build ends before any script is run: there is one line in the
    // log, the same text as the status, and no line saying that a build has begun.
    void noSegmentsFile()
    {
        LocalPipeline pipeline;
        // Makes sure that the file is absent even if one was there before this test.
        QFile::remove(ExportFolder::segmentsFilePath());
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        // The way on: the review's send writes the story again and builds it.
        const QString said = QStringLiteral("✗ No story to build: its segments file (") + ExportFolder::segmentsFilePath()
                             + QStringLiteral(") is missing — open “Review Segments” and press “Send to Resolve” to write it "
                                              "again and build");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(said));
        QCOMPARE(logLines(pipeline), QStringList{QStringLiteral("accent|") + said});
        // The debug note is written even when there is nothing to build. It is a single line with
        // the time in UTC, which the fixed +0000 pins down.
        const QByteArray debug = TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_debug.txt"));
        QVERIFY2(QRegularExpression(QStringLiteral("^buildTimelineFromSegmentsFile called at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$"))
                     .match(QString::fromUtf8(debug))
                     .hasMatch(),
                 debug.constData());
        // The script's answer would be kept in this file, so its absence shows that no script was
        // run.
        QVERIFY(!QFile::exists(Paths::cacheDir() + QStringLiteral("/build_output.txt")));
    }

    // Resolve is not running: the status says what to do about it, not only what is wrong.
    void resolveNotRunning()
    {
        // The fake has to go before the build starts, so that the script runs but finds no Resolve
        // to talk to.
        FakeResolve::uninstall();
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString said = QStringLiteral("Resolve not connected: start DaVinci Resolve, open your project in it and "
                                            "allow external scripting (Preferences > System > General > External "
                                            "scripting using: Local), then try again");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(QStringLiteral("✗ ") + said));
        // The start line is there, unlike in noSegmentsFile: this failure is found by the script
        // itself and comes back as a record.
        QCOMPARE(logLines(pipeline), (QStringList{QStringLiteral("muted|Building timeline in Resolve..."),
                                                  QStringLiteral("accent|  ✗ ") + said}));
        // The notes hold both streams under their own headings. The record follows the first
        // heading directly, so the script printed nothing before it.
        const QByteArray notes = TestFiles::read(Paths::cacheDir() + QStringLiteral("/build_output.txt"));
        QVERIFY2(notes.startsWith("STDOUT:\n{\"outcome\": \"failed\"") && notes.contains("\n\n\nSTDERR:\n"), notes.constData());
    }

    // Without Resolve's scripting module the script dies before a word: the status names the
    // module and where the script's whole answer is.
    void scriptingModuleMissing()
    {
        // The directory stays empty and lives until the end of the test, so the script looks for
        // the module in a place that exists but does not hold it.
        QTemporaryDir empty;
        qputenv("RESOLVE_SCRIPT_API", empty.path().toUtf8());
        LocalPipeline pipeline;
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outputPath = Paths::cacheDir() + QStringLiteral("/build_output.txt");
        // The module's name is taken from Python's own error, and the path at the end leads to the
        // file with everything the script wrote.
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("✗ Resolve's scripting module could not be loaded (No module named "
                                                       "'DaVinciResolveScript'): is DaVinci Resolve installed here, with "
                                                       "its scripting files in their usual place? The script's whole "
                                                       "answer is in ")
                                        + outputPath + QLatin1Char('.')));
        QVERIFY(TestFiles::read(outputPath).contains("No module named 'DaVinciResolveScript'"));
        const QStringList log = logLines(pipeline);
        // The three lines are the start, the verdict that nothing came back, and an excerpt of the
        // error stream.
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(1), QStringLiteral("accent|✗ Python returned no output"));
        QVERIFY2(log.at(2).startsWith(QStringLiteral("accent|  stderr: Traceback (most recent call last):")), qPrintable(log.at(2)));
        // The excerpt is cut to at most 200 characters after its label, so a long trace cannot
        // flood the log. The whole of it is in the output file, as checked above.
        QVERIFY(log.at(2).size() <= QStringLiteral("accent|  stderr: ").size() + 200);
    }

    // Other scripts that print nothing: the status gives the last line of what they wrote to their
    // error stream (a traceback's own error), else says nothing came back.
    // A script ended part-way says how far its notes show it got.
    void silentScriptStatus_data()
    {
        // The status column leaves out the closing sentence about where the whole answer is, which
        // silentScriptStatus adds to every row.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("status");
        // The error stream ends with an empty line, which is skipped: the last line that holds
        // text is the one quoted, and the lines of the trace above it are dropped.
        QTest::addRow("traceback") << QString()
                                   << QStringLiteral("Traceback (most recent call last):\n  File \"<string>\", line 3\n"
                                                     "PermissionError: [Errno 13] Permission denied: '/x'\n\n")
                                   << QStringLiteral("The build script stopped before Resolve answered: PermissionError: "
                                                     "[Errno 13] Permission denied: '/x'.");
        QTest::addRow("nothing at all") << QString() << QString()
                                        << QStringLiteral("The build script ended without a word from Resolve: is "
                                                          "DaVinci Resolve open, with external scripting allowed in its "
                                                          "preferences?");
        // The words after PROGRESS become the step named after "while". No line about a created
        // timeline was printed, so the status says that none was made.
        QTest::addRow("ended before a timeline")
            << QStringLiteral("LOG:Loaded 3 segments\nPROGRESS:reading the media pool (Master)\n") << QString()
            << QStringLiteral("The build script ended part-way while reading the media pool (Master), before it made a timeline.");
        // Everything after "Created timeline: " is the name, its dash and the colon in its time
        // included. Once that line is there, the status changes from saying that nothing was made
        // to telling the user what to delete.
        QTest::addRow("ended with a timeline made")
            << QStringLiteral("PROGRESS:creating the timeline\nLOG:Created timeline: Cut — 10:42 AM\n") << QString()
            << QStringLiteral("The build script ended part-way while creating the timeline: the timeline “Cut — 10:42 AM” it "
                              "created is left half-built in Resolve — delete it there and send again.");
    }
    // The text is worked out from the two streams alone, with no build and no pipeline. The path
    // is only quoted in the closing sentence, so it need not exist.
    void silentScriptStatus()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, status);
        QCOMPARE(ResolveBuild::silentBuildText(out, err, QStringLiteral("/c/build_output.txt")),
                 status + QStringLiteral(" The script's whole answer is in /c/build_output.txt."));
    }

    // A build killed part-way (nothing of it runs on to take its timeline back) names the clip it
    // was on and the half-built timeline it leaves in Resolve.
    void killedBuildNamesWhatItLeft()
    {
        // The fake writes this marker when it starts to hold. An old one is removed first, or the
        // wait below would end at once and read a process number from an earlier run.
        const QString held = m_dir.filePath(QStringLiteral("held"));
        QFile::remove(held);
        QJsonObject state = m_resolve->read();
        // The fake stops at the second append and does not answer, which leaves the script alive
        // with a timeline half filled.
        state.insert(QStringLiteral("holdAppend"), QJsonObject{{QStringLiteral("after"), 2}, {QStringLiteral("marker"), held}});
        QVERIFY(m_resolve->write(state));
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Killed"));
        QVERIFY(ExportFolder::writeSegments(story()));
        // A QCoro task starts when it is called and runs to its first suspension, so the build is
        // already under way here. The wait on the next line keeps the event loop turning, which
        // lets it go on.
        QCoro::Task<void> building = pipeline.buildTimelineFromSegmentsFile();
        // The file may exist before its content is complete. The closing newline tells that the
        // whole process number has been written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held) && TestFiles::read(held).endsWith('\n'), 30000);
        const pid_t script = pid_t(TestFiles::read(held).trimmed().toLongLong());
        // Text that is no number reads as 0, and kill with 0 or a negative number signals a whole
        // process group, which could include this test. The number must be checked before it is
        // used.
        QVERIFY(script > 0);
        // SIGKILL cannot be caught, so the script gets no chance to remove its timeline, unlike in
        // the tests that stop a build through the pipeline.
        QCOMPARE(::kill(script, SIGKILL), 0);
        QVERIFY(CoroTest::await(std::move(building), std::chrono::seconds(30)));

        // The name varies from build to build, so it is read from the state and then looked for in
        // the status line.
        const QString name = builtTimeline().value(QStringLiteral("name")).toString();
        QVERIFY(name.startsWith(QStringLiteral("Orelo Build — ")));
        QCOMPARE(pipeline.buildResult(),
                 std::optional<QString>(QStringLiteral("✗ The build script ended part-way while placing clip 2 of 3 (b.mov): "
                                                       "the timeline “") + name
                                        + QStringLiteral("” it created is left half-built in Resolve — delete it there and "
                                                         "send again. The script's whole answer is in ")
                                        + Paths::cacheDir() + QStringLiteral("/build_output.txt.")));
    }

    // A story replaced while its build runs (an edit carried to the exports) gets no outcome line
    // from it: the line would speak of another cut. The build's own story gets its line.
    void anOutcomeIsForTheStoryBuilt()
    {
        // The same build runs twice, once left alone and once with its story replaced, so the
        // missing line in the second case can only come from the replacement.
        for (const bool replaced : {false, true}) {
            LocalPipeline pipeline;
            prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Interview Cut"));
            MiningResults built;
            built.segments = story();
            pipeline.setResults(built);
            QVERIFY(ExportFolder::writeSegments(story()));
            // The build has begun, but the event loop does not run again until the await below.
            // The results are therefore replaced while the build is still open, with no race
            // against its end.
            QCoro::Task<void> build = pipeline.buildTimelineFromSegmentsFile();
            if (replaced) {
                MiningResults edited;
                edited.segments = {story().first()};
                pipeline.setResults(edited);
            }
            QVERIFY(CoroTest::await(std::move(build)));
            // For a replaced story there is no result at all, neither a success nor a failure.
            QCOMPARE(pipeline.buildResult(),
                     replaced ? std::nullopt : std::optional<QString>(QStringLiteral("✓ 3/3 clips appended")));
            // The log gets the line in both cases: it records what the build did, while the status
            // speaks for the story now shown.
            QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 3/3 clips appended")));
        }
    }

    // Two builds are asked for at once, and the order of lines in the log shows that the second
    // waited for the first.
    void buildsTakeTurns()
    {
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Turns"));
        QVERIFY(ExportFolder::writeSegments(story()));
        // The lambda's captures live in the lambda object and not in the coroutine's frame, so it
        // is kept in a named variable that outlasts the await. Both builds are started before
        // either is awaited; awaiting the first at once would put them in order without testing
        // anything.
        auto both = [&]() -> QCoro::Task<void> {
            auto first = pipeline.buildTimelineFromSegmentsFile();
            auto second = pipeline.buildTimelineFromSegmentsFile();
            co_await std::move(first);
            co_await std::move(second);
        };
        QVERIFY(CoroTest::await(both()));
        // The second build starts only after the first has given its verdict.
        const QStringList log = logLines(pipeline);
        const qsizetype firstStart = log.indexOf(QStringLiteral("muted|Building timeline in Resolve..."));
        // The second start has the same text as the first, so the search goes on one place after
        // it. A missing line gives -1, which the next check catches.
        const qsizetype secondStart = log.indexOf(QStringLiteral("muted|Building timeline in Resolve..."), firstStart + 1);
        QVERIFY(secondStart > 0);
        qsizetype firstVerdict = -1;
        // Takes the first line after the first start that carries a success or failure mark,
        // whatever its colour.
        for (qsizetype i = firstStart; i < log.size() && firstVerdict < 0; ++i)
            if (log.at(i).contains(QStringLiteral("|  ✓ ")) || log.at(i).contains(QStringLiteral("|  ✗ ")))
                firstVerdict = i;
        QVERIFY(firstVerdict > firstStart);
        QVERIFY(secondStart > firstVerdict);
    }

    // A clip Resolve will not append is a moment left out: a SKIP line, and an outcome that says
    // so and is not shown as a plain success.
    void refusedAppendIsAPartialOutcome()
    {
        // The clip is 12 seconds long at 24 frames a second, so 288 frames, and is like any other
        // except that the fake refuses to append it.
        QJsonObject refusing = FakeResolve::clip(QStringLiteral("b"), mediaB, 24, QStringLiteral("01:00:00:00"), 12 * 24);
        refusing[QStringLiteral("refusesAppend")] = true;
        // Replaces the whole state, with the refusing clip beside an ordinary one, so that only
        // the moment from b is left out.
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Interview"), QStringLiteral("24"),
            {FakeResolve::clip(QStringLiteral("a"), mediaA, 24, QStringLiteral("00:00:00:00"), 20 * 24, QStringLiteral("Audio")),
             refusing}))));
        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Refused"));
        QVERIFY(ExportFolder::writeSegments(story()));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outcome = QStringLiteral("⚠ 2/3 clips appended — 1 moment refused by Resolve");
        QCOMPARE(pipeline.buildResult(), std::optional<QString>(outcome));
        const QStringList log = logLines(pipeline);
        QCOMPARE(log.last(), QStringLiteral("accent|  ") + outcome);
        // Segments are counted from 0 here, so seg 1 is the second moment of the story.
        QVERIFY2(!log.filter(QStringLiteral("dim|  SKIP seg 1: Resolve refused the clip")).isEmpty(), qPrintable(log.join(u'\n')));
        // The moments on either side of the refused one are both placed. At 24 frames a second,
        // 48-120 is second 2 to second 5 and 240-288 is second 10 to second 12.
        QCOMPARE(placedClips(builtTimeline()), (QStringList{QStringLiteral("a 48-120"), QStringLiteral("a 240-288")}));
    }

    // A build stopped part-way (the run cancelled, or left for another story) takes its unfinished
    // timeline out of Resolve again, for both builds, and a later build runs.
    void stoppedBuildTakesItsTimelineBack_data()
    {
        QTest::addColumn<bool>("rebuild"); // the older build of a named timeline
        QTest::addColumn<bool>("cancel");  // a cancel, else a reset (another story)
        QTest::addRow("story build, another story") << false << false;
        QTest::addRow("story build, cancelled") << false << true;
        QTest::addRow("rebuild, another story") << true << false;
    }
    // The build is held at its second append, stopped through the pipeline, and must both end and
    // leave as many timelines as there were before it.
    void stoppedBuildTakesItsTimelineBack()
    {
        QFETCH(bool, rebuild);
        QFETCH(bool, cancel);
        const QString held = m_dir.filePath(QStringLiteral("held"));
        QFile::remove(held);
        QJsonObject state = m_resolve->read();
        state.insert(QStringLiteral("holdAppend"), QJsonObject{{QStringLiteral("after"), 2}, {QStringLiteral("marker"), held}});
        QVERIFY(m_resolve->write(state));
        // Counted from the state as it was before the build, so the checks below compare with this
        // number and do not assume an empty project.
        const qsizetype before = state[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size();

        LocalPipeline pipeline;
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Stopped"));
        QVERIFY(ExportFolder::writeSegments(story()));
        // The older build reads its story from the results and the story build reads it from the
        // file, so both are filled and one setup serves every row.
        MiningResults results;
        results.segments = story();
        pipeline.setResults(results);
        QCoro::Task<void> building = rebuild ? rebuildNamed(&pipeline, QStringLiteral("Stopped"))
                                             : pipeline.buildTimelineFromSegmentsFile();
        // The marker shows that the script is in the middle of its appends. Stopping before that
        // could end a build that had not made its timeline yet.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);
        // Two clips are in Resolve by now.
        QCOMPARE(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(), before + 1);
        if (cancel)
            pipeline.cancel();
        else
            pipeline.reset();
        QVERIFY(CoroTest::await(std::move(building), std::chrono::seconds(30)));
        // The timeline may still be there when the build's task has ended, so its removal is
        // waited for and not checked just once.
        QTRY_COMPARE_WITH_TIMEOUT(m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(),
                                  before, 10000);
    }

    // A build is bounded by how long Resolve stays silent, not by how long the story takes: with
    // each append taking a while, a build runs well past the bound and finishes; with Resolve
    // stopping at the second clip, the build is stopped, says which clip it was on and takes its
    // timeline out again. Both builds alike.
    void buildBoundedBySilence_data()
    {
        QTest::addColumn<bool>("rebuild"); // the older build of a named timeline
        QTest::addColumn<bool>("stalls");
        QTest::addRow("story build, slow appends") << false << false;
        QTest::addRow("story build, Resolve stops answering") << false << true;
        QTest::addRow("older build, slow appends") << true << false;
        QTest::addRow("older build, Resolve stops answering") << true << true;
    }
    // The bound is set to 2 seconds. Eight appends of half a second each take at least 4 seconds
    // in all, twice the bound, but no single silence comes near it; a held append stays silent
    // until the bound is reached.
    void buildBoundedBySilence()
    {
        QFETCH(bool, rebuild);
        QFETCH(bool, stalls);
        const QString held = m_dir.filePath(QStringLiteral("held"));
        QFile::remove(held);
        QJsonObject state = m_resolve->read();
        // A held append never answers, while a delayed one answers late: the two sides of the
        // rule, with the rest of the setup the same.
        if (stalls)
            state.insert(QStringLiteral("holdAppend"), QJsonObject{{QStringLiteral("after"), 2}, {QStringLiteral("marker"), held}});
        else
            state.insert(QStringLiteral("appendDelay"), 0.5);
        QVERIFY(m_resolve->write(state));
        const qsizetype before = state[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size();

        LocalPipeline pipeline;
        pipeline.setScriptTimeout(std::chrono::seconds(2));
        prepare(pipeline, Paths::exportsDir() + QStringLiteral("/Slow"));
        QList<StorySegment> moments;
        // Eight moments of one second with a second between them: 0 to 1, 2 to 3, and so on up to
        // 14 to 15.
        for (int k = 0; k < 8; ++k)
            moments << segment(k, 2 * k, 2 * k + 1, QStringLiteral("a.wav"), QStringLiteral("w"), std::nullopt);
        QVERIFY(ExportFolder::writeSegments(moments));
        MiningResults results;
        results.segments = moments;
        pipeline.setResults(results);

        // The 2 s is the bound set above, and clip 2 is where the fake was told to hold.
        const QString stopped = QStringLiteral("✗ Resolve gave no answer for 2 s while placing clip 2 of 8 (a.wav): the build was stopped");
        if (rebuild) {
            // The older build gives its verdict as a bool, false when it was stopped, and its text
            // is looked for in the log; the story build's text is read from buildResult.
            QCOMPARE(CoroTest::await(pipeline.rebuildTimeline(QStringLiteral("Slow"), {mediaA, mediaB}), std::chrono::seconds(60)),
                     std::optional<bool>(!stalls));
            if (stalls)
                QVERIFY2(logLines(pipeline).contains(QStringLiteral("accent|  ") + stopped), qPrintable(logLines(pipeline).join(u'\n')));
            else
                QVERIFY(logLines(pipeline).contains(QStringLiteral("green|  ✓ 8 clips appended, 0 failed")));
        } else {
            QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile(), std::chrono::seconds(60)));
            QCOMPARE(pipeline.buildResult(), std::optional<QString>(stalls ? stopped : QStringLiteral("✓ 8/8 clips appended")));
        }
        const auto timelines = [&] { return m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray().size(); };
        if (stalls) {
            QVERIFY(QFile::exists(held));
            // As for a stopped build, the removal may come after the build's end and is given
            // time. A finished build's timeline must already be there, so the other branch checks
            // once.
            QTRY_COMPARE_WITH_TIMEOUT(timelines(), before, 10000);
        } else {
            QCOMPARE(timelines(), before + 1);
        }
    }
};

// The class is defined in a source file and uses Q_OBJECT, so the code moc makes for it is
// included below, after the class it needs to see.
ORELO_TEST_MAIN(TestTimelineBuildOutcome)
#include "tst_timelinebuild_outcome.moc"
