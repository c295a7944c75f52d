// The setup page's file list: the files taken, their probes, and a wizard closed while its run
// waits.

#include "MineFlowFixture.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

class TestMineFlowFiles : public MineFlowFixture {
    Q_OBJECT

private slots:
    // The extension filter and the one-entry-per-file rule.
    void addFiles_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<bool>>("video");
        QTest::addRow("upper-case extension") << QStringList{"Take1.WAV"} << QStringList{"Take1.WAV"}
                                              << QList<bool>{false};
        QTest::addRow("movie") << QStringList{"clip.MOV", "voice.m4a"} << QStringList{"clip.MOV", "voice.m4a"}
                               << QList<bool>{true, false};
        QTest::addRow("refused") << QStringList{"notes.txt", "README", "archive.wav.zip"} << QStringList{}
                                 << QList<bool>{};
        QTest::addRow("duplicate") << QStringList{"a.flac", "b.mxf", "a.flac"} << QStringList{"a.flac", "b.mxf"}
                                   << QList<bool>{false, true};
        QTest::addRow("all ten") << QStringList{"1.wav", "2.mp3", "3.aiff", "4.aif", "5.flac", "6.mov", "7.mp4",
                                                "8.mxf", "9.m4a", "10.aac"}
                                 << QStringList{"1.wav", "2.mp3", "3.aiff", "4.aif", "5.flac", "6.mov", "7.mp4",
                                                "8.mxf", "9.m4a", "10.aac"}
                                 << QList<bool>{false, false, false, false, false, true, true, true, false, false};
    }

    void addFiles()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, listed);
        QFETCH(QList<bool>, video);
        DroppedFilesModel model; // no pipeline: nothing is probed
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(QUrl::fromLocalFile(QStringLiteral("/media/") + name));
        QCOMPARE(model.addFiles(urls), listed.size());
        model.addFiles(urls); // the same files again add nothing
        QCOMPARE(model.count(), listed.size());
        for (int row = 0; row < model.count(); ++row) {
            const QModelIndex at = model.index(row);
            QCOMPARE(at.data(DroppedFilesModel::FilenameRole).toString(), listed.at(row));
            QCOMPARE(at.data(DroppedFilesModel::IsVideoRole).toBool(), video.at(row));
            QVERIFY(at.data(DroppedFilesModel::IsProbingRole).toBool());
            QCOMPARE(at.data(DroppedFilesModel::FormattedSizeRole).toString(), QStringLiteral("0 B"));
        }
    }

    // Only files on this machine are taken; web links to media are not.
    void addFilesTakesOnlyLocalFiles()
    {
        DroppedFilesModel model;
        const QList<QUrl> urls{QUrl(QStringLiteral("https://example.org/talk.wav")),
                               QUrl(QStringLiteral("http://example.org/clip.mov")),
                               QUrl::fromLocalFile(QStringLiteral("/media/take.wav"))};
        QCOMPARE(model.addFiles(urls), 1);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.index(0).data(DroppedFilesModel::FilenameRole).toString(), QStringLiteral("take.wav"));
        QCOMPARE(model.addFiles(QVariantList{QStringLiteral("https://example.org/b.mp3")}), 0);
        QCOMPARE(model.count(), 1);
    }

    // Each probe's answer reaches only the entry it was started for.
    void probeWriteBack()
    {
        const auto wav = MediaFixtures::tone(m_media.path(), 2.5, -12, QStringLiteral("tone.wav"), 440, 48000);
        QVERIFY2(wav, qPrintable(wav.error));
        const QUrl url = QUrl::fromLocalFile(wav.path);
        const QUrl missing = QUrl::fromLocalFile(m_media.filePath(QStringLiteral("missing.wav")));

        MineViewModel flow;
        DroppedFilesModel& model = *flow.droppedFiles();
        QSignalSpy finished(&model, &DroppedFilesModel::probeFinished);

        // Removed before its answer: nothing is written, nothing is reported.
        model.addFiles(QList<QUrl>{url});
        const QString removedId = model.files().first().idText();
        model.clear();
        // Added again: a new entry with its own probe.
        model.addFiles(QList<QUrl>{url, missing});
        const QString newId = model.files().first().idText();
        QVERIFY(newId != removedId);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 2);
        QVERIFY(!finished.contains(QVariantList{removedId}));

        const QModelIndex probed = model.index(0);
        QVERIFY(!probed.data(DroppedFilesModel::IsProbingRole).toBool());
        QCOMPARE(probed.data(DroppedFilesModel::DurationTextRole).toString(), QStringLiteral("0:02"));
        QCOMPARE(probed.data(DroppedFilesModel::SampleRateTextRole).toString(), QStringLiteral("48000Hz"));
        QVERIFY(probed.data(DroppedFilesModel::FormattedSizeRole).toString().endsWith(QStringLiteral(" KB")));
        // ffprobe answers an empty object for a file it cannot read: no rate, no length.
        const QModelIndex unreadable = model.index(1);
        QVERIFY(!unreadable.data(DroppedFilesModel::IsProbingRole).toBool());
        QCOMPARE(unreadable.data(DroppedFilesModel::SampleRateTextRole).toString(), QString());
        QCOMPARE(unreadable.data(DroppedFilesModel::FormattedSizeRole).toString(), QStringLiteral("0 B"));
        QCOMPARE(model.paths(), (QStringList{wav.path, missing.toLocalFile()}));
    }

    // A file that cannot be heard is named on the setup page once its probe answers, before any
    // run is started on it.
    void filesThatCannotBeHeardAreNamedBeforeStart()
    {
        const auto wav = MediaFixtures::tone(m_media.path(), 1, -12, QStringLiteral("take.wav"));
        QVERIFY2(wav, qPrintable(wav.error));
        const QString empty = m_media.filePath(QStringLiteral("empty.mov"));
        const QString text = m_media.filePath(QStringLiteral("notes.mov"));
        TestFiles::write(empty, QByteArray());
        TestFiles::write(text, "just some notes.\n");
        MineViewModel flow;
        DroppedFilesModel& model = *flow.droppedFiles();
        QSignalSpy finished(&model, &DroppedFilesModel::probeFinished);
        model.addFiles(QList<QUrl>{QUrl::fromLocalFile(wav.path), QUrl::fromLocalFile(empty), QUrl::fromLocalFile(text)});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);
        const auto problem = [&model](int row) { return model.index(row).data(DroppedFilesModel::ProblemRole).toString(); };
        QCOMPARE(problem(0), QString());
        QCOMPARE(problem(1), QStringLiteral("empty file \u2014 nothing to hear"));
        QCOMPARE(model.index(2).data(DroppedFilesModel::FormattedSizeRole).toString(), QStringLiteral("17 B"));
        QVERIFY2(problem(2).startsWith(QStringLiteral("not readable as media: ")) && problem(2).size() > 23,
                 qPrintable(problem(2)));
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
    }

    // What the setup page probed, the run of the same files takes from the probe cache: no
    // second ffprobe. A file written again after it was dropped, or still growing while it was
    // probed (a copy coming in), is probed again.
    void droppedFilesAreProbedOnce()
    {
        const auto wav = MediaFixtures::tone(m_media.path(), 2.5, -12, QStringLiteral("take.wav"), 440, 48000);
        QVERIFY2(wav, qPrintable(wav.error));
        const auto movie = MediaFixtures::video(m_media.path(), 3, QStringLiteral("10:00:00:00"), 25, QStringLiteral("cam.mov"));
        QVERIFY2(movie, qPrintable(movie.error));
        const auto voice = MediaFixtures::mp3Mono(m_media.path(), 3, QStringLiteral("voice.mp3"));
        QVERIFY2(voice, qPrintable(voice.error));
        const auto incoming = MediaFixtures::tone(m_media.path(), 2, -12, QStringLiteral("incoming.wav"));
        QVERIFY2(incoming, qPrintable(incoming.error));
        const QStringList paths{wav.path, movie.path, voice.path, incoming.path};

        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!real.isEmpty());
        StandInPrograms programs;
        const QString runs = programs.marker(QStringLiteral("runs.txt"));
        // incoming.wav grows after ffprobe has read it, as a file being copied does.
        QVERIFY(programs.add(QStringLiteral("ffprobe"),
                             QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nfor a in \"$@\"; do last=\"$a\"; done\n"
                                            "'%2' \"$@\"; status=$?\n"
                                            "case \"$last\" in *incoming.wav) head -c 4096 /dev/zero >> \"$last\";; esac\n"
                                            "exit $status\n")
                                 .arg(runs, real)));
        const auto probed = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };

        MineViewModel flow;
        DroppedFilesModel& model = *flow.droppedFiles();
        QSignalSpy finished(&model, &DroppedFilesModel::probeFinished);
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        QCOMPARE(model.addFiles(urls), 4);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 20000);
        QCOMPARE(probed().size(), 4);
        const QString movieLength = model.index(1).data(DroppedFilesModel::DurationTextRole).toString();

        // The recorder wrote another take under the same name after the drop.
        QVERIFY(QFile::remove(voice.path));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=5", "-ac", "1",
                                       "-c:a", "libmp3lame", voice.path}));

        LocalPipeline& pipeline = *flow.pipeline();
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(model.paths()));
        const QStringList again = probed().mid(4);
        QCOMPARE(again.size(), 2);
        QVERIFY(std::any_of(again.begin(), again.end(), [&voice](const QString& line) { return line.endsWith(voice.path); }));
        QVERIFY(std::any_of(again.begin(), again.end(), [&incoming](const QString& line) { return line.endsWith(incoming.path); }));
        const QMap<QString, ProbeResult> results = pipeline.probeResults();
        QCOMPARE(results.size(), 4);
        QCOMPARE(MediaIngest::formatDuration(results.value(movie.path).duration), movieLength);
        QVERIFY(results.value(movie.path).hasVideo && results.value(movie.path).startTimecode);
        QCOMPARE(MediaIngest::formatDuration(results.value(voice.path).duration), QStringLiteral("0:05"));
        QCOMPARE(results.value(wav.path).sampleRate, std::optional<qint64>(48000));
    }

    // Closing the wizard while its run waits for the transcription: when the answer comes, the
    // old run writes nothing, and a new wizard starts clean.
    void closedMidRun()
    {
        const auto speech = MediaFixtures::speech(m_media.path());
        QVERIFY2(speech, qPrintable(speech.error));
        FakeHttpServer server;
        qputenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz");
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz");
        qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
        FakeHttpServer::Response heard = FakeHttpServer::json(QJsonObject{
            {"text", "The river was quiet."},
            {"language", "english"},
            {"segments", QJsonArray{QJsonObject{{"start", 0.0}, {"end", 2.0}, {"text", "The river was quiet."}}}}});
        heard.delayMs = 1500;
        server.respond("POST", QStringLiteral("/v1/audio/transcriptions"), heard);
        QSignalSpy asked(&server, &FakeHttpServer::requestReceived);
        QSignalSpy answered(&server, &FakeHttpServer::requestAnswered);

        auto flow = std::make_unique<MineViewModel>();
        flow->droppedFiles()->addFiles(QList<QUrl>{QUrl::fromLocalFile(speech.path)});
        flow->startFromStyle();
        QVERIFY(asked.wait(30000));
        QPointer<LocalPipeline> pipeline = flow->pipeline();
        flow.reset();
        QVERIFY(!pipeline);
        QVERIFY(answered.count() == 1 || answered.wait(10000));
        QTest::qWait(300);

        QCOMPARE(server.requests().size(), 1); // no story request followed
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QStringLiteral("/speech")));
        QVERIFY(QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).isEmpty());

        MineViewModel next;
        QCOMPARE(next.currentStep(), Step::setup);
        QVERIFY(next.pipeline()->logs().isEmpty());
    }
};

ORELO_TEST_MAIN(TestMineFlowFiles)

#include "tst_mineflow_files.moc"
