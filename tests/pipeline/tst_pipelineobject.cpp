// The pipeline object: published state, log, fail, reset, cancel generations, clearCaches.
#include "pipeline/LocalPipeline.h"

#include "CoroTest.h"
#include "TestMain.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestPipelineObject : public QObject {
    Q_OBJECT

private:
    // Makes the parent folders first, since opening a file for writing does not create them. A
    // failed QVERIFY in here returns from this helper only; the calling test is marked as failed
    // but runs on.
    static void touch(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private slots:
    void initialState()
    {
        LocalPipeline pipeline;
        QCOMPARE(pipeline.step(), PipelineStep::idle);
        QCOMPARE(pipeline.stepText(), QStringLiteral("Idle"));
        QCOMPARE(pipeline.progress(), 0.0);
        QVERIFY(pipeline.logs().isEmpty());
        QVERIFY(!pipeline.results());
        // Read by property name through the meta-object, the way QML gets at it, where an unset
        // message has to arrive as null and not as an empty string.
        QVERIFY(pipeline.property("errorMessage").isNull());
        QVERIFY(pipeline.probeResults().isEmpty());
        QVERIFY(!pipeline.isCancelled());
    }

    void logAppendsOneRowPerLine()
    {
        LocalPipeline pipeline;
        QSignalSpy changed(&pipeline, &LocalPipeline::logsChanged);
        QSignalSpy inserted(pipeline.logModel(), &QAbstractItemModel::rowsInserted);
        // Logged without a kind, so the row takes the default, which is checked below to be muted.
        pipeline.log(QStringLiteral("  plain"));
        pipeline.log(QStringLiteral("  plain"), LogKind::green);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(pipeline.logs().size(), 2);
        QCOMPARE(pipeline.logs().at(0).text, QStringLiteral("  plain"));
        QCOMPARE(pipeline.logs().at(0).kind, LogKind::muted);
        QCOMPARE(pipeline.logs().at(1).kind, LogKind::green);
        // Both rows hold the same text, so only the id tells them apart.
        QVERIFY(pipeline.logs().at(0).id != pipeline.logs().at(1).id);
        const QModelIndex row = pipeline.logModel()->index(1, 0);
        QCOMPARE(row.data(PipelineLogModel::TextRole).toString(), QStringLiteral("  plain"));
        QCOMPARE(row.data(PipelineLogModel::ColorRole).toString(), QStringLiteral("green"));
    }

    // Fills every kind of state first, then checks which part survives. fail() changes step,
    // message and log but leaves progress where it stopped. reset() drops step, progress, log,
    // message, results, export folder and build result, and keeps media paths, transcript, audit
    // report and probe results.
    void failThenResetKeepsTheRunsOutputs()
    {
        LocalPipeline pipeline;
        pipeline.setProgress(0.4);
        pipeline.setLastMediaPaths(QStringList{QStringLiteral("/m/a.wav")});
        // fromRecord returns an optional that is dereferenced unchecked, so the record has to stay
        // one it accepts.
        pipeline.setBuildResult(*BuildOutcome::fromRecord({{QStringLiteral("outcome"), QStringLiteral("done")}, {QStringLiteral("text"), QStringLiteral("built")}}));
        pipeline.setLastExportDir(QStringLiteral("/x"));
        pipeline.setResults(MiningResults{});
        pipeline.setLastTranscript(TranscriptResult{});
        pipeline.setAuditReport(AuditReport{});
        pipeline.setProbeResults({{QStringLiteral("a.wav"), ProbeResult{}}});

        pipeline.fail(QStringLiteral("Audio extraction failed"));
        QCOMPARE(pipeline.step(), PipelineStep::error);
        QCOMPARE(pipeline.errorMessage(), std::optional<QString>(QStringLiteral("Audio extraction failed")));
        // Still 0.4: a failed run shows how far it got until reset() puts it back to 0.
        QCOMPARE(pipeline.progress(), 0.4);
        QCOMPARE(pipeline.logs().last().text, QStringLiteral("✗ Audio extraction failed"));
        QCOMPARE(pipeline.logs().last().kind, LogKind::accent);

        pipeline.reset();
        QCOMPARE(pipeline.step(), PipelineStep::idle);
        QCOMPARE(pipeline.progress(), 0.0);
        QVERIFY(pipeline.logs().isEmpty());
        QCOMPARE(pipeline.logModel()->rowCount(), 0);
        QVERIFY(!pipeline.errorMessage());
        QVERIFY(!pipeline.results());
        QVERIFY(!pipeline.lastExportDir());
        QVERIFY(pipeline.lastMediaPaths());
        // The build's line goes with the story it built.
        QVERIFY(!pipeline.buildResult());
        QVERIFY(pipeline.lastTranscript());
        QVERIFY(pipeline.auditReport());
        QCOMPARE(pipeline.probeResults().size(), 1);
    }

    // A guard belongs to the run that beginRun() started and turns stale once that run is over, be
    // it through cancel(), reset() or the next beginRun(). The cancelled flag is separate from
    // that: beginRun() clears it, so a cancel on an idle pipeline does not carry over into the
    // next run.
    void generationsEndOnCancelResetAndNewRun()
    {
        LocalPipeline pipeline;
        pipeline.cancel(); // on an idle pipeline it only sets the flag
        QVERIFY(pipeline.isCancelled());
        const RunGuard first = pipeline.beginRun();
        QVERIFY(!pipeline.isCancelled());
        QVERIFY(!first.stale());
        QVERIFY(pipeline.startTime().isValid());

        pipeline.cancel();
        QVERIFY(first.stale());
        const RunGuard second = pipeline.beginRun();
        QVERIFY(!second.stale());
        pipeline.reset();
        QVERIFY(second.stale());
        const RunGuard third = pipeline.beginRun();
        const RunGuard fourth = pipeline.beginRun(); // a new run ends the one before
        QVERIFY(third.stale());
        QVERIFY(!fourth.stale());
    }

    // The guard is asked after the delete, so stale() must be able to answer without touching the
    // pipeline it came from.
    void guardOfADestroyedPipelineIsStale()
    {
        auto* pipeline = new LocalPipeline;
        const RunGuard guard = pipeline->beginRun();
        delete pipeline;
        QVERIFY(guard.stale());
    }

    // A second load of the files' probes waits for the one under way, and ends however that one
    // ends, the pipeline going meanwhile among them (the window closed): a wait left suspended
    // would keep its coroutine for good.
    void probeLoadWaitingForAnother_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addRow("the first load ends") << false;
        QTest::addRow("the pipeline goes meanwhile") << true;
    }
    void probeLoadWaitingForAnother()
    {
        QFETCH(bool, closed);
        const QString file = QDir::tempPath() + QStringLiteral("/probed/a.wav");
        touch(file);
        auto pipeline = std::make_unique<LocalPipeline>();
        pipeline->setLastMediaPaths(QStringList{file});
        // (What a load sets lives on past a failed check, as the load itself may.)
        const auto load = [](LocalPipeline* p, std::shared_ptr<bool> ended) -> QCoro::Task<void> {
            // The pipeline pointer is used for this call alone and not after the wait, when the
            // pipeline may be gone. Pointer and flag are passed as parameters because a coroutine
            // copies those into its frame, while captures would live only as long as the lambda.
            QCoro::Task<void> loading = p->loadMediaProbes();
            co_await std::move(loading);
            *ended = true;
        };
        const auto firstEnded = std::make_shared<bool>(false);
        const auto secondEnded = std::make_shared<bool>(false);
        // A QCoro task starts at once and runs on when the returned object is dropped. So the load
        // is already under way at the next line, before any event loop has turned.
        load(pipeline.get(), firstEnded);
        QVERIFY(pipeline->loadingMediaProbes());
        load(pipeline.get(), secondEnded);
        // Without this the test could pass with a second load that returned early instead of
        // waiting for the first.
        QVERIFY(!*secondEnded);
        // This is unique_ptr's reset, which destroys the pipeline, and not LocalPipeline::reset().
        // Both loads are suspended at this point.
        if (closed)
            pipeline.reset();
        // QTRY_VERIFY runs the event loop while it waits, which is what lets the suspended loads
        // go on. A load that stays suspended shows up as a timeout here.
        QTRY_VERIFY(*firstEnded);
        QTRY_VERIFY(*secondEnded);
        if (pipeline)
            QVERIFY(!pipeline->loadingMediaProbes());
    }

    void clearCachesKeepsTranscriptsAndChunks()
    {
        const QString cache = Paths::cacheDir();
        touch(cache + QStringLiteral("/transcripts/abc/transcript.json"));
        touch(cache + QStringLiteral("/chunks")); // a plain file of that name stays too
        // Differs from the kept folder in case only. Where file names are case-sensitive it is an
        // entry of its own and has to go; elsewhere it is the transcripts folder itself. The
        // listing expected below is the same either way.
        QDir().mkpath(cache + QStringLiteral("/Transcripts"));
        touch(cache + QStringLiteral("/extracted_audio.wav"));
        touch(cache + QStringLiteral("/probe_results.json"));
        touch(cache + QStringLiteral("/word_seg_0.wav"));
        // The listing below asks for hidden entries as well, otherwise this file could stay behind
        // unnoticed.
        touch(cache + QStringLiteral("/.hidden"));
        const QString desktopCopy = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        touch(desktopCopy);

        LocalPipeline pipeline;
        pipeline.log(QStringLiteral("line"));
        pipeline.clearCaches();

        QDir dir(cache);
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("chunks"), QStringLiteral("transcripts")}));
        QVERIFY(QFile::exists(cache + QStringLiteral("/transcripts/abc/transcript.json")));
        QVERIFY(!QFile::exists(desktopCopy));
        QVERIFY(pipeline.logs().isEmpty());

        // Without any cache folder it still removes the desktop copy and resets.
        QVERIFY(QDir(cache).removeRecursively());
        touch(desktopCopy);
        // Moves the step away from idle, so that the idle checked at the end can only come from
        // clearCaches().
        pipeline.setStep(PipelineStep::complete);
        pipeline.clearCaches();
        QVERIFY(!QFile::exists(desktopCopy));
        QCOMPARE(pipeline.step(), PipelineStep::idle);
    }
};

ORELO_TEST_MAIN(TestPipelineObject)
#include "tst_pipelineobject.moc"
