// Moments cut where they were heard: a camera's sound on its own clock, sound past the picture,
// subtitles on the lists' frames, a file whose length is only estimated, and the audit's moments
// from their own files.

#include "MineFlowFixture.h"

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"
#include "SrtCheck.h"
#include "TestMain.h"
#include "XmlCheck.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"
#include "resolve/StoryAnchors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>

class TestMineFlowSound : public MineFlowFixture {
    Q_OBJECT

    // A mine of `file` alone whose transcription hears a line at each of `moments` (seconds of its
    // sound) and whose story takes each of them, in that order; the services answer on `server`.
    // The transcription also hears a line over `silence`, so the loudness check keeps the moments.
    static void mineHeard(MineViewModel& flow, FakeHttpServer& server, const QString& file,
                          const QList<std::pair<double, double>>& moments, std::pair<double, double> silence)
    {
        SpokenInterviews::useServer(server);
        QJsonArray lines;
        QJsonArray segments;
        QJsonArray order;
        QList<std::pair<double, double>> byTime = moments;
        byTime.append(silence);
        std::sort(byTime.begin(), byTime.end());
        for (const auto& [start, end] : byTime)
            lines.append(SpokenInterviews::line(start, end, QStringLiteral("Heard at %1 seconds.").arg(start)));
        for (qsizetype i = 0; i < moments.size(); ++i) {
            const QString text = QStringLiteral("Heard at %1 seconds.").arg(moments[i].first);
            segments.append(QJsonObject{{"index", i}, {"startTime", moments[i].first}, {"endTime", moments[i].second},
                                        {"sourceClip", "source"}, {"transcript", text}, {"translation", text}});
            order.append(i);
        }
        server.respondWhen("POST", SpokenInterviews::kTranscriptions, "name=\"timestamp_granularities[]\"\r\n\r\nsegment",
                           FakeHttpServer::json(QJsonObject{{"text", "heard"}, {"language", "english"}, {"segments", lines}}));
        server.setDefault("POST", SpokenInterviews::kTranscriptions,
                          FakeHttpServer::json(SpokenInterviews::wordsAnswer(QStringLiteral("Heard at last."), 0.1, 0.3)));
        const QJsonObject story{
            {"segments", segments},
            {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "One"}, {"segments", order}}}},
                                      {"totalDuration", 7}}},
            {"subtitles", QJsonArray{}},
            {"estimatedDuration", 7}};
        server.setDefault("POST", SpokenInterviews::kMessages, SpokenInterviews::messagesAnswer(story));
        CoroTest::await(flow.pipeline()->run(QStringList{file}, MiningMode::storyMine, 1.0, QStringLiteral("en"),
                                             StyleSliders{}, std::nullopt, QString(), false, QString()),
                        std::chrono::seconds(60));
        QStringList log;
        for (const PipelineLog& line : flow.pipeline()->logs())
            log.append(line.text);
        const qsizetype kept = flow.pipeline()->results() ? flow.pipeline()->results()->segments.size() : 0;
        QVERIFY2(kept == moments.size(), qPrintable(log.join(u'\n')));
    }

private slots:
    // A camera's sound may begin after its picture or before it. A moment is cut where it was
    // heard, on the file's own clock (the one its timecode counts from its first picture), by
    // every list the results page writes and by the build; sound heard before the first picture
    // is left out and the build says the moment lost its start.
    void soundOnItsOwnClock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("inputs"); // ffmpeg's inputs: picture, then sound
        QTest::addColumn<QStringList>("edl");    // each event's source in and out
        QTest::addColumn<QList<qint64>>("frames"); // each clip's first frame in its file
        QTest::addColumn<QString>("outcome");
        const QString picture = QStringLiteral("testsrc=size=160x120:rate=25:duration=30");
        // A tone with a pause from 10 to 15 s of the sound.
        const QString sound = QStringLiteral("aevalsrc='if(between(t,10,15),0,0.5*sin(2*PI*440*t))':s=48000:d=%1");
        QTest::addRow("sound 3 s after the picture")
            << QStringLiteral("C0001.MOV")
            << QStringList{"-f", "lavfi", "-i", picture, "-itsoffset", "3", "-f", "lavfi", "-i",
                           sound.arg(27)}
            << QStringList{"01:00:23:00 01:00:28:00", "01:00:03:05 01:00:09:05"} << QList<qint64>{575, 80}
            << QStringLiteral("✓ 2/2 clips appended");
        QTest::addRow("sound 0.4 s before the picture")
            << QStringLiteral("C0002.mkv")
            << QStringList{"-itsoffset", "0.4", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound.arg(30)}
            << QStringList{"01:00:19:15 01:00:24:15", "01:00:00:00 01:00:05:20"} << QList<qint64>{490, 0}
            << QStringLiteral("✓ 2/2 clips appended — 1 moment cut short at the start of its file");
    }

    void soundOnItsOwnClock()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, edl);
        QFETCH(QList<qint64>, frames);
        QFETCH(QString, outcome);
        QTemporaryDir media;
        const QString camera = media.filePath(name);
        const auto made = MediaFixtures::ffmpeg(inputs + QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
                                                                     "pcm_s16le", "-timecode", "01:00:00:00", camera});
        QVERIFY2(made, qPrintable(made.error));

        // The transcription hears two lines; the story takes both, the later one first.
        FakeHttpServer server;
        MineViewModel flow;
        mineHeard(flow, server, camera, {{20, 25}, {0.2, 6.2}}, {10, 15});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QCOMPARE(flow.pipeline()->results()->segments.size(), 2);

        QStringList notes;
        QStringList events;
        for (const QString& l : exported(flow, ResultsActions::EDL, &notes).split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QCOMPARE(events, edl);

        // FCPXML: each clip's start on the asset's clock, which starts at its timecode.
        const QString fcpxml = exported(flow, ResultsActions::FCPXML, &notes);
        const QRegularExpression clipStart(QStringLiteral("<asset-clip [^>]*start=\"(\\d+)(?:/(\\d+))?s\""));
        QList<qint64> fcpxmlFrames;
        for (auto it = clipStart.globalMatch(fcpxml); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const double seconds = m.captured(1).toDouble() / (m.captured(2).isEmpty() ? 1.0 : m.captured(2).toDouble());
            fcpxmlFrames.append(std::llround((seconds - 3600) * 25));
        }
        QVERIFY2(fcpxmlFrames == frames, qPrintable(fcpxml));

        // FCP7 XML: each clip's in point, in frames of the file.
        const QString fcp7 = exported(flow, ResultsActions::Premiere, &notes);
        const QRegularExpression inPoint(QStringLiteral("<in>(\\d+)</in>"));
        QList<qint64> fcp7Frames;
        for (auto it = inPoint.globalMatch(fcp7); it.hasNext();)
            fcp7Frames.append(it.next().captured(1).toLongLong());
        // The same in points on every track of the sequence (its picture and its sound).
        bool sameOnEveryTrack = !fcp7Frames.isEmpty() && fcp7Frames.size() % frames.size() == 0;
        for (qsizetype i = 0; sameOnEveryTrack && i < fcp7Frames.size(); ++i)
            sameOnEveryTrack = fcp7Frames[i] == frames[i % frames.size()];
        QVERIFY2(sameOnEveryTrack, qPrintable(fcp7));

        // The build cuts the same frames of the pool's clip.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, QStringLiteral("01:00:00:00"), 750)};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QList<qint64> built;
        for (const QJsonValue& item : FakeResolve::trackItems(timeline, QStringLiteral("audio")))
            built.append(item[QStringLiteral("leftOffset")].toInteger());
        QCOMPARE(built, frames);
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()), outcome);
        FakeResolve::uninstall();
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    // A camera whose picture starts 1.001 s into its container (900 frames at 59.94, drop-frame
    // from 14:00:00;00) and whose sound runs on to 18 s. A moment heard after the last frame is no
    // picture: left out of every list and the build, by name; one that runs past it ends with it,
    // and says so. The container's length is not the picture's.
    void soundPastThePicture()
    {
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("pic_late.mkv"));
        // A tone with a pause from 7 to 10 s of the sound.
        const auto made = MediaFixtures::ffmpeg(
            {"-itsoffset", "1.001", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=60000/1001:duration=15.015", "-f",
             "lavfi", "-i", "aevalsrc='if(between(t,7,10),0,0.5*sin(2*PI*440*t))':s=48000:d=18", "-map", "0:v", "-map",
             "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "14:00:00;00", camera});
        QVERIFY2(made, qPrintable(made.error));

        // Heard (on the sound's clock): inside the picture, running 0.484 s past its last frame,
        // and wholly after it. The story is the mine's, anchored on its files as a run anchors it.
        const auto probed = CoroTest::await(MediaIngest::probe(camera, {}));
        QVERIFY(probed && probed->result);
        const QMap<QString, ProbeResult> probes{{camera, *probed->result}};
        const MediaAxis layout = LocalPipeline::mediaAxis({camera}, probes);
        MiningResults story;
        for (const auto& [start, end] : {std::pair{3.0, 6.0}, std::pair{12.0, 16.5}, std::pair{16.4, 17.5}}) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.sourceClip = QStringLiteral("pic_late.mkv");
            segment.transcript = QStringLiteral("Heard at %1 seconds.").arg(start);
            segment.translation = segment.transcript;
            story.segments.append(segment);
        }
        story = StoryAnchors::anchored(story, layout);
        QTemporaryDir folder;
        MineViewModel flow;
        flow.pipeline()->setProbeResults(probes);
        flow.pipeline()->setLastMediaPaths(QStringList{camera});
        flow.pipeline()->setResults(story);
        flow.pipeline()->setLastExportDir(folder.path());
        QVERIFY(QDir().mkpath(Paths::cacheDir()));
        QVERIFY(ExportFolder::writeSegments(story.segments));

        // The picture's 900 frames are 14:00:00;00 to 14:00:15;00: the cut that ran past them
        // ends there.
        QStringList notes;
        QStringList events;
        const QString edl = exported(flow, ResultsActions::EDL, &notes);
        for (const QString& l : edl.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QVERIFY2(events == (QStringList{"14:00:02;00 14:00:05;00", "14:00:10;59 14:00:15;00"}), qPrintable(edl));
        const auto said = [&notes](const QString& part) {
            return std::any_of(notes.cbegin(), notes.cend(), [&part](const QString& n) { return n.contains(part); });
        };
        QVERIFY2(said(QStringLiteral("SKIP seg 2: heard after the last picture of pic_late.mkv")), qPrintable(notes.join(u'\n')));
        QVERIFY2(said(QStringLiteral("seg 1: cut short to 4.0s of 4.5s — it runs past the last picture of pic_late.mkv")),
                 qPrintable(notes.join(u'\n')));

        // FCPXML and FCP7 XML: two clips, none past the picture's last frame.
        const QString fcpxml = exported(flow, ResultsActions::FCPXML, &notes);
        QVERIFY2(XmlCheck::fcpxmlProblems(fcpxml).isEmpty(), qPrintable(XmlCheck::fcpxmlProblems(fcpxml)));
        QCOMPARE(fcpxml.count(QStringLiteral("<asset-clip ")), 2);
        const QString fcp7 = exported(flow, ResultsActions::Premiere, &notes);
        QVERIFY2(XmlCheck::wellFormedProblems(fcp7).isEmpty(), qPrintable(XmlCheck::wellFormedProblems(fcp7)));
        QList<qint64> outs;
        const QRegularExpression outPoint(QStringLiteral("<out>(\\d+)</out>"));
        for (auto it = outPoint.globalMatch(fcp7); it.hasNext();)
            outs.append(it.next().captured(1).toLongLong());
        QVERIFY2(outs == (QList<qint64>{300, 900, 300, 900}), qPrintable(fcp7));

        // The build leaves the moment out, by name, and says what it cut short.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 59.94, QStringLiteral("14:00:00;00"), 900)};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("59.94"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QCOMPARE(FakeResolve::trackItems(timeline, QStringLiteral("audio")).size(), 2);
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()),
                 QStringLiteral("⚠ 2/3 clips appended — 1 moment outside the media — 1 moment cut short at the end of its file"));
        QStringList log;
        for (const PipelineLog& line : flow.pipeline()->logs())
            log.append(line.text);
        QVERIFY2(log.join(u'\n').contains(QStringLiteral("SKIP seg 2: heard after the last picture of pic_late.mkv")),
                 qPrintable(log.join(u'\n')));
        FakeResolve::uninstall();
    }

    // The export folder's subtitles.srt is the lists' own: each caption starts and ends with its
    // clip in the EDL the results page writes (one card per moment here), a moment cut short where
    // its file ends included, and nothing adds up over 5,000 moments. It is written with the
    // lists: a file changed since the mine takes its captions with its moments.
    void subtitlesOnTheListsFrames()
    {
        QTemporaryDir media;
        const MediaFixtures::Made made[] = {
            MediaFixtures::camera(media.path(), 10, QStringLiteral("01:00:00:00"), QStringLiteral("24"), QStringLiteral("cam_a.mov")),
            MediaFixtures::camera(media.path(), 60, QStringLiteral("02:00:00:00"), QStringLiteral("24"), QStringLiteral("cam_b.mov"))};
        QStringList paths;
        QList<double> lengths;
        QMap<QString, ProbeResult> probes;
        for (const MediaFixtures::Made& file : made) {
            QVERIFY2(file, qPrintable(file.error));
            const auto probed = CoroTest::await(MediaIngest::probe(file.path, {}));
            QVERIFY(probed && probed->result);
            paths.append(file.path);
            lengths.append(probed->result->duration);
            probes.insert(file.path, *probed->result);
        }
        const MediaAxis axis = MediaAxis::endToEnd(paths, lengths);
        // One moment inside cam_a, one asked to run 2 s past its end, then 5,000 from cam_b.
        MiningResults story;
        const auto add = [&story](double start, double end) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.sourceClip = QStringLiteral("cam");
            segment.transcript = QStringLiteral("moment %1 here").arg(segment.index);
            segment.translation = segment.transcript;
            story.segments.append(segment);
        };
        add(1.013, 3.371);
        add(8, 12);
        const double b = axis.files()[1].start;
        for (int k = 0; k < 5000; ++k) {
            const double start = b + 0.37 + std::fmod(k * 7.919, 55.0);
            add(start, start + 0.83 + std::fmod(k * 1.37, 3.1));
        }
        story = StoryAnchors::anchored(story, axis);

        QTemporaryDir folder;
        MineViewModel flow;
        flow.pipeline()->setProbeResults(probes);
        flow.pipeline()->setLastMediaPaths(paths);
        flow.pipeline()->setResults(story);
        flow.pipeline()->setLastExportDir(folder.path());
        flow.pipeline()->setFileIdentities({FileIdentity::of(paths[0], probes[paths[0]]),
                                            FileIdentity::of(paths[1], probes[paths[1]])});

        // Each EDL event's record frames, and each cue's, in whole milliseconds as SRT writes them.
        const auto edlSpans = [](const QString& edl) {
            QList<std::pair<qint64, qint64>> spans;
            const auto frame = [](const QString& tc) {
                const QStringList f = tc.split(u':');
                return ((f[0].toLongLong() * 60 + f[1].toLongLong()) * 60 + f[2].toLongLong()) * 24 + f[3].toLongLong();
            };
            const auto millis = [](qint64 frame) { return (frame * 1000 + 12) / 24; };
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    spans.append({millis(frame(columns.at(6))), millis(frame(columns.at(7)))});
            }
            return spans;
        };
        const auto cueSpans = [&folder] {
            QList<std::pair<qint64, qint64>> spans;
            const SrtCheck::Result read = SrtCheck::read(folder.filePath(QStringLiteral("subtitles.srt")));
            if (!read.parsed || !read.problems.isEmpty())
                return spans;
            for (const SrtCheck::Cue& cue : read.cues)
                spans.append({std::llround(cue.start * 1000), std::llround(cue.end * 1000)});
            return spans;
        };
        const auto firstDifference = [](const QList<std::pair<qint64, qint64>>& a, const QList<std::pair<qint64, qint64>>& b) {
            for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
                if (a.value(i) != b.value(i))
                    return QStringLiteral("%1: clip %2–%3 ms, caption %4–%5 ms of %6 and %7")
                        .arg(i)
                        .arg(a.value(i).first)
                        .arg(a.value(i).second)
                        .arg(b.value(i).first)
                        .arg(b.value(i).second)
                        .arg(a.size())
                        .arg(b.size());
            }
            return QString();
        };

        QStringList notes;
        const QList<std::pair<qint64, qint64>> clips = edlSpans(exported(flow, ResultsActions::EDL, &notes));
        QCOMPARE(clips.size(), 5002);
        // The moment past cam_a's end keeps its 2 s: 48 frames.
        QCOMPARE(clips[1].second - clips[1].first, 2000);
        const QList<std::pair<qint64, qint64>> captions = cueSpans();
        QVERIFY2(captions == clips, qPrintable(firstDifference(clips, captions)));

        // cam_b is another take now: its moments leave the lists, and their captions the folder.
        QVERIFY(MediaFixtures::camera(media.path(), 50, QStringLiteral("02:00:00:00"), QStringLiteral("24"),
                                      QStringLiteral("cam_b.mov")));
        const auto again = CoroTest::await(MediaIngest::probe(paths[1], {}));
        QVERIFY(again && again->result);
        probes.insert(paths[1], *again->result);
        flow.pipeline()->setProbeResults(probes);
        const QList<std::pair<qint64, qint64>> kept = edlSpans(exported(flow, ResultsActions::EDL, &notes));
        QCOMPARE(kept.size(), 2);
        QVERIFY2(cueSpans() == kept, qPrintable(firstDifference(kept, cueSpans())));
    }

    // A variable-rate MP3 without a length header: ffprobe estimates its length from its first
    // frames and reads it 29 s short. The decode is what it holds: its last moments are cut.
    void estimatedLengthIsNotTheFile()
    {
        QTemporaryDir media;
        const QString file = media.filePath(QStringLiteral("voice memo.mp3"));
        // Noise, a pause, then a tone: the noise's rate makes ffprobe's estimate short.
        const auto made = MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=10:a=0.5:r=44100", "-f", "lavfi", "-i",
                                                 "anullsrc=r=44100:cl=mono", "-f", "lavfi", "-i",
                                                 "sine=frequency=300:duration=55:sample_rate=44100", "-filter_complex",
                                                 "[1:a]atrim=0:5[s];[0:a][s][2:a]concat=n=3:v=0:a=1", "-c:a", "libmp3lame",
                                                 "-q:a", "6", "-write_xing", "0", file});
        QVERIFY2(made, qPrintable(made.error));
        FakeHttpServer server;
        MineViewModel flow;
        mineHeard(flow, server, file, {{60, 65}, {2, 8}}, {11, 14});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QVERIFY(flow.pipeline()->probeResults().value(file).duration < 50);

        QStringList notes;
        QStringList events;
        for (const QString& l : exported(flow, ResultsActions::EDL, &notes).split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QCOMPARE(events, (QStringList{"00:01:00:00 00:01:05:00", "00:00:02:00 00:00:08:00"}));

        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("memo"), file, 25, QStringLiteral("00:00:00:00"), 1750,
                                                 QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QList<qint64> built;
        for (const QJsonValue& item : FakeResolve::trackItems(timeline, QStringLiteral("audio")))
            built.append(item[QStringLiteral("leftOffset")].toInteger());
        QCOMPARE(built, (QList<qint64>{1500, 50}));
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()), QStringLiteral("✓ 2/2 clips appended"));
        FakeResolve::uninstall();
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    // "Add N moments" builds the moments the audit found, from the files of the transcript it
    // read, on that transcript's layout, whichever files the audited cut itself uses: the whole
    // mine beside a B-roll clip, or only part of the mine. A file gone since the audit leaves out
    // its own moments alone: the others are tied to their files and are built.
    void goldMomentsComeFromTheirFiles_data()
    {
        QTest::addColumn<bool>("wholeMine"); // the cut uses both of the mine's files, else only a.wav
        QTest::addColumn<bool>("gone");      // a.wav is removed before the moments are added
        QTest::addRow("whole mine and a B-roll clip") << true << false;
        QTest::addRow("part of the mine") << false << false;
        QTest::addRow("whole mine, a file gone since the audit") << true << true;
    }

    void goldMomentsComeFromTheirFiles()
    {
        QFETCH(bool, wholeMine);
        QFETCH(bool, gone);
        QTemporaryDir media;
        const QString a = media.filePath(QStringLiteral("interview/a.wav"));
        const QString c = media.filePath(QStringLiteral("interview/c.wav"));
        const QString broll = media.filePath(QStringLiteral("broll/00broll.mov"));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("interview")), 20, -12, QStringLiteral("a.wav")));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("interview")), 20, -12, QStringLiteral("c.wav"), 660));
        QVERIFY(MediaFixtures::video(media.filePath(QStringLiteral("broll")), 6, QStringLiteral("01:00:00:00"), 25,
                                     QStringLiteral("00broll.mov")));
        // The mine extracted c.wav first: c at 0..20 s, a at 20..40 s of its transcript.
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {TranscriptSegment{2, 5, QStringLiteral(" c words"), QStringLiteral("en")},
                               TranscriptSegment{24, 27, QStringLiteral(" a words"), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {a, c}, MediaAxis({AxisFile{c, 0, 20}, AxisFile{a, 20, 40}})));

        const QString cut = QStringLiteral("Rough cut");
        QJsonArray pool{FakeResolve::clip(QStringLiteral("a"), a, 25, QStringLiteral("00:00:00:00"), 500, QStringLiteral("Audio")),
                        FakeResolve::clip(QStringLiteral("c"), c, 25, QStringLiteral("00:00:00:00"), 500, QStringLiteral("Audio")),
                        FakeResolve::clip(QStringLiteral("broll"), broll, 25, QStringLiteral("01:00:00:00"), 150)};
        QJsonArray audio{FakeResolve::item(QStringLiteral("a"), 86400, 86450, 25)};
        QJsonArray video;
        if (wholeMine) {
            audio.append(FakeResolve::item(QStringLiteral("c"), 86450, 86500, 25));
            video.append(FakeResolve::item(QStringLiteral("broll"), 86400, 86450));
        }
        const FakeResolve resolve(m_resolveState->path());
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Harbour"), QStringLiteral("25"), pool, {FakeResolve::timeline(cut, 86400, audio, video)}))));
        resolve.install();

        // The model finds a moment in each of the mine's files, on the transcript's times.
        FakeHttpServer server;
        qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
        const auto gold = [](double start, double end) {
            return QJsonObject{{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end},
                               {QStringLiteral("text"), QStringLiteral("words")}, {QStringLiteral("reason"), QStringLiteral("lands")},
                               {QStringLiteral("emotionalWeight"), 4}};
        };
        const QJsonObject report{{QStringLiteral("coveragePercent"), 10}, {QStringLiteral("usedSegments"), QJsonArray{}},
                                 {QStringLiteral("buriedGold"), QJsonArray{gold(2, 5), gold(24, 27)}},
                                 {QStringLiteral("redundancies"), QJsonArray{}}, {QStringLiteral("alternates"), QJsonArray{}},
                                 {QStringLiteral("themeGaps"), QJsonArray{}}, {QStringLiteral("confidenceScore"), 70},
                                 {QStringLiteral("summary"), QStringLiteral("ok")}};
        server.respond("POST", QStringLiteral("/v1/messages"), FakeHttpServer::json(QJsonObject{
            {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                               {QStringLiteral("text"), QString::fromUtf8(QJsonDocument(report).toJson())}}}}}));

        MineViewModel flow;
        QVERIFY(CoroTest::await(flow.pipeline()->auditTimeline(cut), std::chrono::seconds(60)));
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QStringList ids;
        for (const GoldMoment& moment : flow.pipeline()->auditReport()->buriedGold)
            ids.append(moment.id());
        QCOMPARE(ids.size(), 2);
        if (gone) {
            QVERIFY(QFile::remove(a));
            QFile::remove(MediaIngest::probeCachePath());
        }
        QSignalSpy returned(&flow, &MineViewModel::buildReturned);
        flow.addGoldMoments(ids);
        QVERIFY(returned.count() == 1 || returned.wait(60000));

        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        QVERIFY2(made[QStringLiteral("name")].toString() != cut, qPrintable(outcome));
        QStringList cuts;
        for (const QJsonValue& item : FakeResolve::trackItems(made, QStringLiteral("audio")))
            cuts.append(item[QStringLiteral("clip")].toString() + u'@' + QString::number(item[QStringLiteral("leftOffset")].toInteger()));
        if (gone) {
            QVERIFY2(cuts == (QStringList{"c@50"}), qPrintable(cuts.join(u' ') + u'\n' + outcome));
            QVERIFY2(outcome.startsWith(QStringLiteral("⚠ 1/2 clips appended")), qPrintable(outcome));
            QStringList log;
            for (const PipelineLog& line : flow.pipeline()->logs())
                log.append(line.text);
            QVERIFY2(log.contains(QStringLiteral("⚠ a.wav: its length is not known, so its moments are left out; the "
                                                 "other files' moments keep their places")),
                     qPrintable(log.join(u'\n')));
        } else {
            // c.wav 2–5 s and a.wav 4–7 s, each from its own file.
            QVERIFY2(cuts == (QStringList{"c@50", "a@100"}), qPrintable(cuts.join(u' ') + u'\n' + outcome));
            QVERIFY2(outcome.startsWith(QStringLiteral("✓ 2/2 clips appended")), qPrintable(outcome));
        }
        FakeResolve::uninstall();
        qunsetenv("ANTHROPIC_BASE_URL");
    }
};

ORELO_TEST_MAIN(TestMineFlowSound)

#include "tst_mineflow_sound.moc"
