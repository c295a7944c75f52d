// The Resolve script runner, and a cancel that arrives while a child of the run still runs.
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include "CoroTest.h"
#include "StandInPrograms.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

class TestChildProcesses : public QObject {
    Q_OBJECT

private slots:
    // Several hundred kilobytes on both streams of a script come back whole and nothing stalls.
    void bigOutput()
    {
        LocalPipeline pipeline;
        const char* script = "import sys\nfor i in range(4000):\n    sys.stderr.write('e' * 100)\n    print('%06d' % i + 'x' * 93)\n";
        const auto output = CoroTest::await(pipeline.resolveBuild().run(QString::fromLatin1(script), {}));
        QVERIFY(output && *output);
        QCOMPARE((*output)->size(), 4000 * 100);
        QVERIFY((*output)->endsWith(QLatin1String("003999") + QString(93, QLatin1Char('x')) + QLatin1Char('\n')));
    }

    void runPythonEnvironmentAndData()
    {
        qputenv("PYTHONPATH", "/somewhere/else");
        LocalPipeline pipeline;
        const char* script = "import os, sys, json\n"
                             "data = json.loads(sys.argv[1])\n"
                             "print(os.environ['PYTHONPATH'])\n"
                             "print(data['name'])\n";
        const QString name = QStringLiteral("it's a \"quoted\" \\ name\n'''");
        const auto output = CoroTest::await(pipeline.resolveBuild().run(QString::fromLatin1(script), {{QStringLiteral("name"), name}}));
        qunsetenv("PYTHONPATH");
        QVERIFY(output && *output);
        QCOMPARE(**output, Tools::resolveModulesDir() + QLatin1Char(':') + ResolveScript::helperFolder() + QLatin1Char('\n')
                               + name + QLatin1Char('\n'));

        // No interpreter: no answer at all, which callers treat like an empty one.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        const auto missing = CoroTest::await(pipeline.resolveBuild().run(QStringLiteral("print(1)"), {}));
        qputenv("PATH", path);
        QVERIFY(missing);
        QVERIFY(!*missing);
    }

    // The run's ffmpeg is still busy when the user cancels: it is stopped, and the old run
    // neither logs, publishes nor writes anything afterwards.
    void cancelWhileExtracting()
    {
        StandInPrograms tools;
        const QString started = tools.marker(QStringLiteral("started"));
        tools.add(QStringLiteral("ffmpeg"), QStringLiteral("#!/bin/sh\ntouch '%1'\nexec sleep 60\n").arg(started));
        QTemporaryDir media;
        const QString source = media.filePath(QStringLiteral("a.wav"));
        QFile(source).open(QIODevice::WriteOnly);

        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        pipeline.log(QStringLiteral("$ orelo mine --files 1 --mode full-mine"), LogKind::dim);
        bool finished = false;
        Failable<QString> result = QStringLiteral("not set");
        const QStringList sources = {source};
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await pipeline.extractAudio(sources);
            finished = true;
            if (guard.stale())
                co_return;
            pipeline.log(QStringLiteral("Audio extracted"));
            pipeline.setProgress(0.3);
        };
        auto task = run();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);

        QSignalSpy logs(&pipeline, &LocalPipeline::logsChanged);
        QSignalSpy progress(&pipeline, &LocalPipeline::progressChanged);
        pipeline.cancel();
        pipeline.reset();
        QCOMPARE(logs.count(), 1); // the reset emptied the log
        QVERIFY(CoroTest::await(std::move(task), std::chrono::seconds(20)));
        QVERIFY(finished);
        QVERIFY(!result);
        QCOMPARE(logs.count(), 1);
        QCOMPARE(progress.count(), 0);
        QVERIFY(pipeline.logs().isEmpty());
        QVERIFY(!QFile::exists(MediaIngest::extractedAudioPath()));
        QVERIFY(!QFile::exists(MediaIngest::extractedLayoutPath()));
        const QStringList work = QDir(Paths::cacheDir()).entryList({QStringLiteral("extract-*")}, QDir::Dirs);
        QVERIFY2(work.isEmpty(), qPrintable(work.join(',')));
    }

    // Each file starts decoding as soon as its probe has answered, before the extraction asks for
    // it, and never before: a decode begun blind is thrown away when the probe says the file is
    // long enough for pieces. An extraction of the files in another order does not take those
    // decodes over, and either way the audio is the plain decode of the files and no work folder
    // stays behind.
    void decodesBeginWhileProbing_data()
    {
        QTest::addColumn<bool>("sameOrder");
        QTest::addRow("the probed order") << true;
        QTest::addRow("another order") << false;
    }
    void decodesBeginWhileProbing()
    {
        QFETCH(bool, sameOrder);
        const QString realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        const QString realFfprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QTemporaryDir media;
        QStringList files;
        for (const QString& name : {QStringLiteral("a.wav"), QStringLiteral("b.wav")}) {
            files << media.filePath(name);
            QCOMPARE(QProcess::execute(realFfmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "sine=frequency=" + QString::number(300 + 200 * files.size())
                                                        + ":sample_rate=44100",
                                                    "-t", "2", "-ac", "2", files.last()}),
                     0);
        }
        StandInPrograms tools;
        const QString runLog = tools.marker(QStringLiteral("runs"));
        tools.add(QStringLiteral("ffmpeg"), QStringLiteral("#!/bin/sh\necho decode >> '%1'\nexec '%2' \"$@\"\n").arg(runLog, realFfmpeg));
        tools.add(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\n'%2' \"$@\"\nstatus=$?\necho probed >> '%1'\nexit $status\n")
                                                 .arg(runLog, realFfprobe));
        const auto lines = [&runLog] {
            QFile f(runLog);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                               : QStringList();
        };

        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        QVERIFY(CoroTest::await(pipeline.probeAllMedia(files), std::chrono::seconds(60)));
        QCOMPARE(pipeline.probeResults().size(), 2);
        QTRY_COMPARE(lines().count(QStringLiteral("decode")), 2);
        QCOMPARE(lines().first(), QStringLiteral("probed"));

        const QStringList order = sameOrder ? files : QStringList{files.at(1), files.at(0)};
        const auto extracted = CoroTest::await(pipeline.extractAudio(order), std::chrono::seconds(60));
        QVERIFY(extracted && *extracted);
        QByteArray plain;
        for (const QString& file : order) {
            const QString alone = media.filePath(QStringLiteral("alone.wav"));
            QCOMPARE(QProcess::execute(realFfmpeg, {"-v", "error", "-y", "-i", file, "-ac", "1", "-ar", "16000", "-acodec",
                                                    "pcm_s16le", "-fflags", "+bitexact", alone}),
                     0);
            QFile f(alone);
            QVERIFY(f.open(QIODevice::ReadOnly));
            plain += f.readAll().mid(44);
        }
        QFile joined(**extracted);
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QVERIFY(joined.readAll().mid(44) == plain);
        const QStringList work = QDir(Paths::cacheDir()).entryList({QStringLiteral("extract-*")}, QDir::Dirs);
        QVERIFY2(work.isEmpty(), qPrintable(work.join(',')));
        // The next case probes into an empty cache.
        QFile::remove(MediaIngest::probeCachePath());
    }

    void cancelWhileProbing()
    {
        StandInPrograms tools;
        const QString started = tools.marker(QStringLiteral("second"));
        // Answers at once for the first file and hangs on the second.
        tools.add(QStringLiteral("ffprobe"),
                  QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\n"
                                 "case \"$last\" in *second*) touch '%1'; exec sleep 60;; esac\n"
                                 "echo '{\"format\":{\"duration\":\"5\"},\"streams\":[{\"codec_type\":\"audio\"}]}'\n")
                      .arg(started));
        LocalPipeline pipeline;
        const RunGuard guard = pipeline.beginRun();
        auto task = pipeline.probeAllMedia({QStringLiteral("/m/first.wav"), QStringLiteral("/m/second.wav"),
                                            QStringLiteral("/m/third.wav")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        // The probes run side by side: the first one's answer can come in after the second began.
        QTRY_COMPARE_WITH_TIMEOUT(pipeline.probeResults().size(), 1, 20000);

        pipeline.cancel();
        pipeline.reset();
        QSignalSpy logs(&pipeline, &LocalPipeline::logsChanged);
        QSignalSpy probes(&pipeline, &LocalPipeline::probeResultsChanged);
        QSignalSpy progress(&pipeline, &LocalPipeline::progressChanged);
        QVERIFY(CoroTest::await(std::move(task), std::chrono::seconds(20)));
        QCOMPARE(logs.count(), 0);
        QCOMPARE(probes.count(), 0);
        QCOMPARE(progress.count(), 0);
        QVERIFY(!QFile::exists(MediaIngest::probeCachePath()));
        QCOMPARE(pipeline.probeResults().size(), 1); // what was stored before the cancel stays

        // A new run right after is not held up by the old one.
        const RunGuard next = pipeline.beginRun();
        QVERIFY(!next.stale());
        QVERIFY(guard.stale());
    }

    // A Resolve that never answers: each of the pipeline's scripts is ended at the time limit and
    // the run says so, instead of waiting for ever.
    void hungResolveScriptsAreEnded_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("lastLine");
        QTest::addRow("timeline media") << "media" << "  ✗ Resolve did not answer within 0.3 s";
        QTest::addRow("audit") << "audit" << "✗ Could not read timeline clips from Resolve";
        QTest::addRow("build") << "build" << "✗ Resolve did not answer within 0.3 s";
    }
    void hungResolveScriptsAreEnded()
    {
        QFETCH(QString, operation);
        QFETCH(QString, lastLine);
        StandInPrograms tools;
        const QString pidFile = tools.marker(QStringLiteral("hung.pid"));
        tools.add(QStringLiteral("python3"), QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile));
        LocalPipeline pipeline;
        pipeline.setScriptTimeout(std::chrono::milliseconds(300));
        bool done = false;
        if (operation == QLatin1String("media")) {
            const auto media = CoroTest::await(pipeline.resolveBuild().timelineMedia(QStringLiteral("Cut")), std::chrono::seconds(20));
            done = media && !*media;
        } else if (operation == QLatin1String("audit")) {
            done = CoroTest::await(pipeline.auditTimeline(QStringLiteral("Cut")), std::chrono::seconds(20));
            QVERIFY(pipeline.logs().size() >= 3);
            QCOMPARE(pipeline.logs().at(pipeline.logs().size() - 3).text,
                     QStringLiteral("  ✗ Resolve did not answer within 0.3 s"));
        } else {
            QDir().mkpath(Paths::cacheDir());
            QFile segments(ExportFolder::segmentsFilePath());
            QVERIFY(segments.open(QIODevice::WriteOnly));
            segments.write("[]");
            segments.close();
            done = CoroTest::await(pipeline.buildTimelineFromSegmentsFile(), std::chrono::seconds(20));
            QCOMPARE(pipeline.buildResult(), std::optional<QString>(lastLine));
        }
        QVERIFY(done);
        QCOMPARE(pipeline.logs().last().text, lastLine);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        QTRY_VERIFY(::kill(pid, 0) != 0); // the child is gone
    }

    // A stage made for a run that has ended (cancelled, or its pipeline gone) may still start a
    // child: it is stopped as soon as it starts, as the ingest's are, instead of running to its
    // time limit.
    void childOfAnEndedRunIsStoppedAtOnce_data()
    {
        QTest::addColumn<bool>("pipelineGone");
        QTest::addRow("the run cancelled") << false;
        QTest::addRow("the pipeline gone") << true;
    }
    void childOfAnEndedRunIsStoppedAtOnce()
    {
        QFETCH(bool, pipelineGone);
        StandInPrograms tools;
        const QString pidFile = tools.marker(QStringLiteral("late.pid"));
        tools.add(QStringLiteral("python3"), QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 3600\n").arg(pidFile));
        auto pipeline = std::make_unique<LocalPipeline>();
        pipeline->setScriptTimeout(std::chrono::hours(1));
        const RunGuard guard = pipeline->beginRun();
        const ResolveBuild build = pipeline->resolveBuild();
        if (pipelineGone)
            pipeline.reset();
        else
            pipeline->cancel();
        QVERIFY(guard.stale());
        const auto answer = CoroTest::await(build.run(QStringLiteral("print(1)"), {}), std::chrono::seconds(30));
        QVERIFY2(answer, "the late child ran on");
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            const pid_t pid = file.readAll().trimmed().toInt();
            QVERIFY(pid > 0);
            QTRY_VERIFY(::kill(pid, 0) != 0);
        }
    }

    // A file that never answers (a stalled network mount; a FIFO nobody writes to behaves alike):
    // ffprobe is stopped at its time limit, the file is named, the stage goes on or fails with its
    // name, a build frees its turn, and no ffprobe is left behind.
    void fileThatDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("line"); // the line that names the file
        QTest::addRow("probing") << "probe" << "  ⚠ Failed to probe pipe.wav: no answer within 1 s";
        QTest::addRow("extraction") << "extract" << "Audio extraction failed: pipe.wav: no answer within 1 s";
        QTest::addRow("build") << "build" << "⚠ Failed to probe pipe.wav: no answer within 1 s";
    }
    void fileThatDoesNotAnswer()
    {
        QFETCH(QString, stage);
        QFETCH(QString, line);
        QTemporaryDir media;
        const QString fifo = media.filePath(QStringLiteral("pipe.wav"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!ffprobe.isEmpty());
        StandInPrograms tools;
        const QString pids = tools.marker(QStringLiteral("ffprobe.pids"));
        tools.add(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nexec '%2' \"$@\"\n").arg(pids, ffprobe));
        tools.add(QStringLiteral("python3"), QStringLiteral("#!/bin/sh\nexit 0\n"));
        const auto limit = MediaIngest::probeLimit();
        MediaIngest::setProbeLimit(std::chrono::milliseconds(1000));
        LocalPipeline pipeline;
        if (stage == QLatin1String("probe")) {
            QVERIFY(CoroTest::await(pipeline.probeAllMedia({fifo}), std::chrono::seconds(20)));
        } else if (stage == QLatin1String("extract")) {
            QVERIFY(CoroTest::await(pipeline.run(QStringList{fifo}, MiningMode::fullMine, 3, QStringLiteral("auto"), StyleSliders{},
                                                 std::nullopt, QString(), false, QString()),
                                    std::chrono::seconds(20)));
            QCOMPARE(pipeline.errorMessage().value_or(QString()), line);
        } else {
            QDir().mkpath(Paths::cacheDir());
            QFile segments(ExportFolder::segmentsFilePath());
            QVERIFY(segments.open(QIODevice::WriteOnly));
            segments.write("[]");
            segments.close();
            pipeline.setLastMediaPaths(QStringList{fifo});
            // The second build waits for the first one's turn.
            for (int build = 0; build < 2; ++build) {
                QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile(), std::chrono::seconds(20)));
                QVERIFY(pipeline.buildResult());
            }
        }
        MediaIngest::setProbeLimit(limit);
        const bool named = std::any_of(pipeline.logs().cbegin(), pipeline.logs().cend(),
                                       [&line](const PipelineLog& l) { return l.text == line; });
        QVERIFY2(named || pipeline.errorMessage() == line, qPrintable(line));
        QFile started(pids);
        QVERIFY(started.open(QIODevice::ReadOnly));
        const QList<QByteArray> list = started.readAll().split('\n');
        for (const QByteArray& pid : list) {
            if (!pid.trimmed().isEmpty())
                QTRY_VERIFY(::kill(pid.trimmed().toInt(), 0) != 0);
        }
    }

    // Every child ends with the program: the kernel kills it when the program goes (Linux), and
    // those still running are killed when the application quits.
    void childrenEndWithTheProgram()
    {
#ifdef Q_OS_LINUX
        // PR_GET_PDEATHSIG (2) as the child sees it.
        const QString script = QStringLiteral("import ctypes\nv = ctypes.c_int()\nctypes.CDLL(None).prctl(2, ctypes.byref(v))\nprint(v.value)\n");
        const auto asked = CoroTest::await(ChildProcess::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script}));
        QVERIFY(asked);
        QCOMPARE(asked->standardOutput.trimmed(), QByteArray::number(SIGKILL));
#endif
        bool running = false;
        ChildProcess::Options options;
        options.onStarted = [&running](QProcess*) { running = true; };
        auto sleeper = ChildProcess::run(QStringLiteral("sleep"), {QStringLiteral("60")}, options);
        QTRY_VERIFY(running);
        ChildProcess::endAll();
        const auto ended = CoroTest::await(std::move(sleeper), std::chrono::seconds(20));
        QVERIFY(ended);
        QVERIFY(ended->crashed);
    }

    // A helper suspended in the pipeline finds its guard stale when the object is gone.
    void pipelineDestroyedWhileAChildRuns()
    {
        StandInPrograms tools;
        const QString started = tools.marker(QStringLiteral("started"));
        tools.add(QStringLiteral("ffprobe"), QStringLiteral("#!/bin/sh\ntouch '%1'\nsleep 1\necho 12.0\n").arg(started));
        auto* pipeline = new LocalPipeline;
        const RunGuard guard = pipeline->beginRun();
        bool sawStale = false;
        auto run = [&]() -> QCoro::Task<void> {
            co_await pipeline->chunkAudio(QStringLiteral("/m/a.wav"));
            sawStale = guard.stale();
        };
        auto task = run();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        delete pipeline;
        QVERIFY(CoroTest::await(std::move(task), std::chrono::seconds(20)));
        QVERIFY(sawStale);
    }
};

ORELO_TEST_MAIN(TestChildProcesses)
#include "tst_childprocesses.moc"
