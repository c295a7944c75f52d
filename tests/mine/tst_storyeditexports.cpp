// The results page's files: the media list handed to the edit-list writers, the three exports
// with their failures, what a file button reveals, and the mine history of an export folder.

#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "XmlCheck.h"
#include "mine/MineHistory.h"
#include "mine/StoryEditExports.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/StoryExports.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using StoryEditExports::Format;

namespace {

StorySegment segment(double start, double end, const QString& clip, qint64 index = 0)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = clip;
    s.transcript = QStringLiteral("Line ") + QString::number(index);
    return s;
}

MiningResults story()
{
    MiningResults r;
    r.segments = {segment(110, 115, QStringLiteral("a.wav"), 0), segment(20, 24.5, QStringLiteral("b.mov"), 1)};
    // On the media axis, inside the first segment.
    r.subtitles = {Subtitle{111, 113, QStringLiteral("Hello <there> & \"you\"")}};
    r.estimatedDuration = 9.5;
    return r;
}

ProbeResult probe(double duration, std::optional<double> fps, bool video, std::optional<QString> timecode = {},
                  std::optional<QString> codec = {})
{
    ProbeResult p;
    p.path = QStringLiteral("/somewhere/else/probe-own-path.wav");
    p.filename = QStringLiteral("probe-own-name.wav");
    p.duration = duration;
    p.fps = fps;
    p.hasVideo = video;
    p.hasAudio = true;
    p.startTimecode = std::move(timecode);
    p.codec = std::move(codec);
    return p;
}

} // namespace

class StoryEditExportsTest : public QObject {
    Q_OBJECT

private slots:
    // A file nothing is known of is never an hour at 24 fps: it is marked, and its moments are
    // left out of every list with a line that names it.
    void mediaWithoutProbes()
    {
        QTemporaryDir dir;
        const QString unreadable = dir.filePath(QStringLiteral("Interview.MOV"));
        TestFiles::write(unreadable, "not a movie");
        const QStringList paths{unreadable, QStringLiteral("/v/gone/room.wav")};
        MiningResults r;
        r.segments = {segment(1, 3, QStringLiteral("Interview.MOV"))};
        const auto media = StoryEditExports::generateMediaFileInfo(paths, {}, r);
        QCOMPARE(media.size(), 2);
        QCOMPARE(media[0].filename, QStringLiteral("Interview.MOV"));
        QCOMPARE(media[0].unavailable, QStringLiteral("could not be read"));
        QCOMPARE(media[1].filename, QStringLiteral("room.wav"));
        QCOMPARE(media[1].unavailable, QStringLiteral("is missing"));
        for (const MediaFileInfo& m : media) {
            QCOMPARE(m.duration, 0.0);
            QVERIFY(!m.hasVideo);
        }
        const MediaAxis axis({AxisFile{paths[0], 0, 10}, AxisFile{paths[1], 10, 20}});
        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, axis, {});
        QVERIFY(edl);
        const QString text = QString::fromUtf8(TestFiles::read(*edl));
        QVERIFY2(!text.contains(QStringLiteral("Interview")), qPrintable(text));
    }

    // Two days' "take.wav" are two files: each takes the probe kept under its own path. An entry
    // an older version kept under the bare name answers only for a name no other file shares.
    void mediaWithProbes()
    {
        QTemporaryDir dir;
        const QStringList paths{dir.filePath(QStringLiteral("day1/take.wav")), dir.filePath(QStringLiteral("day2/take.wav")),
                                dir.filePath(QStringLiteral("cam/cam.mxf"))};
        for (const QString& path : paths)
            TestFiles::write(path, "media");
        QMap<QString, ProbeResult> probes;
        probes[paths[0]] = probe(600, std::nullopt, false, QStringLiteral("10:00:00:00"), QStringLiteral("pcm_s24le"));
        probes[paths[1]] = probe(60, std::nullopt, false, QStringLiteral("09:00:00:00"), QStringLiteral("pcm_s16le"));
        probes[QStringLiteral("take.wav")] = probe(1, std::nullopt, false);
        ProbeResult cam = probe(12, 25.0, true);
        cam.path.clear(); // as an older cache kept it
        probes[QStringLiteral("cam.mxf")] = cam;
        const auto media = StoryEditExports::generateMediaFileInfo(paths, probes, story());
        QCOMPARE(media.size(), 3);
        QCOMPARE(media[0].path, paths[0]);
        QCOMPARE(media[0].duration, 600.0);
        QCOMPARE(media[0].startTimecode, QStringLiteral("10:00:00:00"));
        QCOMPARE(media[0].codec, QStringLiteral("pcm_s24le"));
        QCOMPARE(media[1].path, paths[1]);
        QCOMPARE(media[1].duration, 60.0);
        QCOMPARE(media[1].startTimecode, QStringLiteral("09:00:00:00"));
        for (const MediaFileInfo& m : media)
            QVERIFY(m.unavailable.isEmpty());
        QCOMPARE(media[2].fps, 25.0);
        QCOMPARE(media[2].duration, 12.0);
        QVERIFY(media[2].hasVideo); // the probe, not the ending, decides

        // A shared name with no path entries: neither file takes the name's probe.
        probes.remove(paths[0]);
        const auto shared = StoryEditExports::generateMediaFileInfo(paths, probes, story());
        QCOMPARE(shared[0].unavailable, QStringLiteral("could not be read"));
        QCOMPARE(shared[1].duration, 60.0);
        // The run's rate is that of a file's own probe, never one of the same name elsewhere.
        QCOMPARE(StoryEditExports::runFrameRate(paths, probes), 25.0);
    }

    void placeholderMedia_data()
    {
        QTest::addColumn<std::optional<QStringList>>("paths");
        QTest::addRow("no media paths") << std::optional<QStringList>();
        QTest::addRow("empty list") << std::optional<QStringList>(QStringList());
    }
    void placeholderMedia()
    {
        QFETCH(std::optional<QStringList>, paths);
        MiningResults r;
        r.segments = {segment(0, 1, QStringLiteral("A.wav")), segment(1, 2, QStringLiteral("A.wav")),
                      segment(2, 3, QStringLiteral("B.mov"))};
        auto media = StoryEditExports::generateMediaFileInfo(paths, {}, r);
        QCOMPARE(media.size(), 2);
        std::sort(media.begin(), media.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QCOMPARE(media[0].path, QStringLiteral("/path/to/A.wav"));
        QCOMPARE(media[1].path, QStringLiteral("/path/to/B.mov"));
        QCOMPARE(media[1].filename, QStringLiteral("B.mov"));
        for (const auto& m : media) {
            QCOMPARE(m.duration, 3600.0);
            QCOMPARE(m.fps, 24.0);
            QVERIFY(!m.hasVideo);
            QVERIFY(m.hasAudio);
        }
        QVERIFY(StoryEditExports::generateMediaFileInfo(paths, {}, std::nullopt).isEmpty());
        // An empty clip name is a name too.
        r.segments.append(segment(3, 4, QString()));
        QCOMPARE(StoryEditExports::createDummyMediaInfo(r).size(), 3);
    }

    void eachFormatIsWritten()
    {
        QTemporaryDir dir;
        const MiningResults r = story();
        const QStringList paths{dir.filePath(QStringLiteral("a.wav")), dir.filePath(QStringLiteral("b.mov"))};
        QMap<QString, ProbeResult> probes;
        probes[paths[0]] = probe(3600, std::nullopt, false);
        probes[paths[1]] = probe(3600, 24.0, true);
        for (const QString& path : paths)
            TestFiles::write(path, "media");
        const QList<MediaFileInfo> media = StoryEditExports::generateMediaFileInfo(paths, probes, r);
        QStringList console;
        const auto sink = [&](const QString& line) { console.append(line); };

        const auto fcpxml = StoryEditExports::exportEditList(Format::FCPXML, dir.path(), r, media, {}, sink);
        QCOMPARE(fcpxml, dir.filePath(QStringLiteral("story_edit.fcpxml")));
        const QString fcpxmlText = QString::fromUtf8(TestFiles::read(*fcpxml));
        QCOMPARE(XmlCheck::fcpxmlProblems(fcpxmlText), QString());
        QVERIFY(fcpxmlText.contains(QStringLiteral("Orelo Story Edit")));
        QVERIFY(fcpxmlText.contains(QStringLiteral("Hello &lt;there&gt;"))); // the subtitles go in

        const auto premiere = StoryEditExports::exportEditList(Format::Premiere, dir.path(), r, media, {}, sink);
        QCOMPARE(premiere, dir.filePath(QStringLiteral("story_edit_premiere.xml")));
        const QString premiereText = QString::fromUtf8(TestFiles::read(*premiere));
        QCOMPARE(XmlCheck::wellFormedProblems(premiereText), QString());
        QVERIFY(premiereText.contains(QStringLiteral("<timebase>24</timebase>")));

        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, {}, sink);
        QCOMPARE(edl, dir.filePath(QStringLiteral("story_edit.edl")));
        const QStringList lines = QString::fromUtf8(TestFiles::read(*edl)).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("TITLE: Orelo Story Edit"));
        // Both segments lie in a.wav's hour on the axis: the one labelled b.mov is cut from a.wav
        // and named for it, as its reel and times are.
        QCOMPARE(lines.count(QStringLiteral("* FROM CLIP NAME: a.wav")), 2);
        QVERIFY(console.isEmpty());
    }

    // Story times lie on the run's media axis: with a recorded layout that puts b before a,
    // 110 s is 10 s into a, where laying the list end to end would say 60 s into b.
    // The run's rate is that of its first file that knows one.
    void writtenAtTheMediasRate_data()
    {
        QTest::addColumn<QList<std::optional<double>>>("rates"); // a.mov's and b.wav's
        QTest::addColumn<double>("fps");
        QTest::addRow("29.97 video, audio without a rate") << QList<std::optional<double>>{30000.0 / 1001.0, std::nullopt} << 30000.0 / 1001.0;
        QTest::addRow("25 and 25") << QList<std::optional<double>>{25.0, 25.0} << 25.0;
        QTest::addRow("29.97 written two ways") << QList<std::optional<double>>{29.97, 30000.0 / 1001.0} << 30000.0 / 1001.0;
        // Several rates never make the story fall back to 24.
        QTest::addRow("rates differ") << QList<std::optional<double>>{25.0, 30.0} << 25.0;
        QTest::addRow("no rate known") << QList<std::optional<double>>{std::nullopt, std::nullopt} << 24.0;
    }
    void writtenAtTheMediasRate()
    {
        QFETCH(QList<std::optional<double>>, rates);
        QFETCH(double, fps);
        QMap<QString, ProbeResult> probes;
        const QStringList paths{QStringLiteral("/m/a.mov"), QStringLiteral("/m/b.wav")};
        probes[paths[0]] = probe(1000, rates[0], true, QStringLiteral("13:00:00:00"));
        probes[paths[1]] = probe(1000, rates[1], false);
        QCOMPARE(StoryEditExports::runFrameRate(paths, probes), fps);
        QCOMPARE(StoryEditExports::runFrameRate(std::nullopt, probes), 24.0);
    }

    // 29.97 media with a start timecode: the EDL's source timecode is the file's own count and the
    // FCPXML asset starts where its media does.
    void ntscMediaWithATimecode()
    {
        QTemporaryDir dir;
        MiningResults r;
        r.segments = {segment(396.5, 400, QStringLiteral("a.mov"))};
        QMap<QString, ProbeResult> probes;
        const QStringList paths{dir.filePath(QStringLiteral("a.mov"))};
        probes[paths[0]] = probe(1000, 30000.0 / 1001.0, true, QStringLiteral("13:00:00:00"));
        TestFiles::write(paths[0], "media");
        const auto media = StoryEditExports::generateMediaFileInfo(paths, probes, r);
        const double fps = StoryEditExports::runFrameRate(paths, probes);
        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, {}, {}, fps);
        QVERIFY(edl);
        // 396.5 s is frame 11883 of the file: 396 timecode seconds and 3 frames.
        QVERIFY2(QString::fromUtf8(TestFiles::read(*edl)).contains(QStringLiteral("13:06:36:03 13:06:39:18 00:00:00:00 00:00:03:15")),
                 TestFiles::read(*edl).constData());
        const auto fcpxml = StoryEditExports::exportEditList(Format::FCPXML, dir.path(), r, media, {}, {}, fps);
        QVERIFY(fcpxml);
        const QString text = QString::fromUtf8(TestFiles::read(*fcpxml));
        QVERIFY(text.contains(QStringLiteral("frameDuration=\"1001/30000s\"")));
        // 13:00:00:00 is frame 1404000 at 29.97.
        QVERIFY2(text.contains(QStringLiteral("start=\"1405404000/30000s\"")), qPrintable(text));
    }

    // A recorder's time of day (96 kHz, off the whole second) reaches the page's lists exactly: the
    // EDL labels it at the list's rate in the list's drop-frame notation, the FCPXML asset starts
    // at its exact time.
    void recorderTimeOfDay()
    {
        QTemporaryDir dir;
        MiningResults r;
        r.segments = {segment(10, 12, QStringLiteral("cam.mov"), 0), segment(110, 112, QStringLiteral("zoom.wav"), 1)};
        const QStringList paths{dir.filePath(QStringLiteral("cam.mov")), dir.filePath(QStringLiteral("zoom.wav"))};
        for (const QString& path : paths) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QMap<QString, ProbeResult> probes;
        probes[paths[0]] = probe(100, 30000.0 / 1001.0, true, QStringLiteral("00:59:59;28"));
        ProbeResult zoom = probe(100, std::nullopt, false);
        zoom.timeReference = 3456046781; // 10:00:00.4873
        zoom.timeReferenceRate = 96000;
        probes[paths[1]] = zoom;
        const auto media = StoryEditExports::generateMediaFileInfo(paths, probes, r);
        const double fps = StoryEditExports::runFrameRate(paths, probes);
        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, {}, {}, fps);
        QVERIFY(edl);
        // Frame 1078936 at 29.97 (10:00:00;16), 10 s (300 frames) into the recording.
        const QString edlText = QString::fromUtf8(TestFiles::read(*edl));
        QVERIFY2(edlText.contains(QStringLiteral("FCM: DROP FRAME")) && edlText.contains(QStringLiteral("10:00:10;16 10:00:12;16")),
                 qPrintable(edlText));
        const auto fcpxml = StoryEditExports::exportEditList(Format::FCPXML, dir.path(), r, media, {}, {}, fps);
        QVERIFY(fcpxml);
        const QString text = QString::fromUtf8(TestFiles::read(*fcpxml));
        QVERIFY2(text.contains(QStringLiteral("start=\"3456046781/96000s\"")) && text.contains(QStringLiteral("start=\"3457007741/96000s\"")),
                 qPrintable(text));
    }

    // In a 29.97 drop-frame sequence (its camera counts from 14:29:50;00) a recorder that starts at
    // 14:30:00 is labelled in the FCP7 XML as the sequence counts, 14:30:00;02 (frame 1,564,436),
    // as the EDL writes its moment: never the non-drop 14:29:07:26 of the same frame.
    void recorderLabelInADropFrameSequence()
    {
        QTemporaryDir dir;
        const MediaFixtures::Made made[] = {
            MediaFixtures::camera(dir.path(), 20, QStringLiteral("14:29:50;00"), QStringLiteral("30000/1001"),
                                  QStringLiteral("A001.mov")),
            MediaFixtures::broadcastWav(dir.path(), 30, 52200, QStringLiteral("ZOOM0001.WAV"))};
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
        MiningResults r;
        r.segments = {segment(1, 3, QStringLiteral("A001.mov"), 0),
                      segment(axis.files()[1].start + 14, axis.files()[1].start + 16, QStringLiteral("ZOOM0001.WAV"), 1)};
        const auto media = StoryEditExports::generateMediaFileInfo(paths, probes, r);
        const double fps = StoryEditExports::runFrameRate(paths, probes);

        const auto fcp7 = StoryEditExports::exportEditList(Format::Premiere, dir.path(), r, media, axis, {}, fps);
        QVERIFY(fcp7);
        const QString text = QString::fromUtf8(TestFiles::read(*fcp7));
        QVERIFY2(XmlCheck::wellFormedProblems(text).isEmpty(), qPrintable(XmlCheck::wellFormedProblems(text)));
        const QRegularExpression label(QStringLiteral("<name>ZOOM0001.WAV</name>[\\s\\S]*?<timecode>[\\s\\S]*?"
                                                      "<string>([^<]*)</string>\\s*<frame>(\\d+)</frame>\\s*"
                                                      "<displayformat>(\\w+)</displayformat>"));
        const QRegularExpressionMatch zoom = label.match(text);
        QVERIFY2(zoom.hasMatch(), qPrintable(text));
        QCOMPARE(zoom.captured(1), QStringLiteral("14:30:00;02"));
        QCOMPARE(zoom.captured(2), QStringLiteral("1564436"));
        QCOMPARE(zoom.captured(3), QStringLiteral("DF"));

        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, axis, {}, fps);
        QVERIFY(edl);
        const QString edlText = QString::fromUtf8(TestFiles::read(*edl));
        QVERIFY2(edlText.contains(QStringLiteral("FCM: DROP FRAME")) && edlText.contains(QStringLiteral(" 14:30:14;02 ")),
                 qPrintable(edlText));
    }

    void editListFollowsTheMediaAxis()
    {
        QTemporaryDir dir;
        MiningResults r;
        r.segments = {segment(110, 112, QStringLiteral("a.wav"))};
        QMap<QString, ProbeResult> probes;
        const QString a = dir.filePath(QStringLiteral("a.wav"));
        const QString b = dir.filePath(QStringLiteral("b.wav"));
        probes[a] = probe(50, std::nullopt, false);
        probes[b] = probe(100, std::nullopt, false);
        TestFiles::write(a, "media");
        TestFiles::write(b, "media");
        const auto media = StoryEditExports::generateMediaFileInfo(QStringList{a, b}, probes, r);
        const MediaAxis axis({AxisFile{b, 0, 100}, AxisFile{a, 100, 150}});

        const auto edl = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, axis, {});
        QVERIFY(edl);
        QVERIFY2(QString::fromUtf8(TestFiles::read(*edl)).contains(QStringLiteral("00:00:10:00 00:00:12:00")),
                 TestFiles::read(*edl).constData());
        const auto endToEnd = StoryEditExports::exportEditList(Format::EDL, dir.path(), r, media, std::nullopt, {});
        QVERIFY(QString::fromUtf8(TestFiles::read(*endToEnd)).contains(QStringLiteral("00:01:00:00 00:01:02:00")));
    }

    void failuresKeepTheOldFile_data()
    {
        QTest::addColumn<int>("format");
        QTest::addRow("FCPXML") << int(Format::FCPXML);
        QTest::addRow("Premiere") << int(Format::Premiere);
        QTest::addRow("EDL") << int(Format::EDL);
    }
    void failuresKeepTheOldFile()
    {
        QFETCH(int, format);
        const auto f = Format(format);
        QTemporaryDir dir;
        const MiningResults r = story();
        const auto media = StoryEditExports::createDummyMediaInfo(r);
        QStringList console;
        const auto sink = [&](const QString& line) { console.append(line); };

        // A folder that does not exist is not made.
        const QString missing = dir.filePath(QStringLiteral("gone"));
        QCOMPARE(StoryEditExports::exportEditList(f, missing, r, media, {}, sink), std::nullopt);
        QVERIFY(!QFileInfo::exists(missing));
        QCOMPARE(console.size(), 1);
        QVERIFY2(console[0].startsWith(StoryEditExports::consolePrefix(f)), qPrintable(console[0]));
        QVERIFY(console[0].size() > StoryEditExports::consolePrefix(f).size());

        // A write that fails halfway (the disk is full) leaves the earlier file as it was.
        const QString path = dir.filePath(StoryEditExports::fileName(f));
        const QByteArray old("an earlier export\n");
        TestFiles::write(path, old);
        {
            const FileSizeLimit full(8);
            QCOMPARE(StoryEditExports::exportEditList(f, dir.path(), r, media, {}, sink), std::nullopt);
        }
        QCOMPARE(TestFiles::read(path), old);
        QCOMPARE(console.size(), 2);
        QVERIFY(console[1].startsWith(StoryEditExports::consolePrefix(f)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{StoryEditExports::fileName(f)});

        // A second export replaces the first whole.
        QVERIFY(StoryEditExports::exportEditList(f, dir.path(), r, media, {}, sink));
        QVERIFY(TestFiles::read(path) != old);
    }

    // A list whose place holds a folder (no write can replace it, root's neither): the folder is
    // left as it was, with nothing beside it, and the failure is one console line.
    void aFolderInTheListsPlace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("story_edit.edl"));
        TestFiles::write(path + QStringLiteral("/kept.txt"), "old");
        QStringList console;
        const auto result = StoryEditExports::exportEditList(Format::EDL, dir.path(), story(), {}, {},
                                                             [&](const QString& l) { console.append(l); });
        QCOMPARE(result, std::nullopt);
        QCOMPARE(TestFiles::read(path + QStringLiteral("/kept.txt")), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(console.size(), 1);
        QVERIFY2(console[0].startsWith(StoryEditExports::consolePrefix(Format::EDL)), qPrintable(console[0]));
    }

    void consoleLineGoesToStandardOutput()
    {
        // One line, prefix and reason, nothing else.
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("stdout.txt"));
        fflush(stdout);
        const int saved = dup(fileno(stdout));
        FILE* file = std::fopen(out.toLocal8Bit().constData(), "w");
        dup2(fileno(file), fileno(stdout));
        StoryEditExports::printLine(QStringLiteral("EDL export failed: no folder é"));
        fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::fclose(file);
        QCOMPARE(TestFiles::read(out), QByteArray("EDL export failed: no folder \xc3\xa9\n"));
    }

    void revealTarget()
    {
        QTemporaryDir dir;
        TestFiles::write(dir.filePath(QStringLiteral("subtitles.srt")), "1\n");
        QDir(dir.path()).mkdir(QStringLiteral("story_brief.md"));
        QCOMPARE(StoryEditExports::revealTarget(dir.path(), QStringLiteral("subtitles.srt")),
                 dir.filePath(QStringLiteral("subtitles.srt")));
        QCOMPARE(StoryEditExports::revealTarget(dir.path(), QStringLiteral("story_brief.md")),
                 dir.filePath(QStringLiteral("story_brief.md")));
        QCOMPARE(StoryEditExports::revealTarget(dir.path(), QStringLiteral("transcript.txt")), dir.path());
    }

    // A folder of earlier results with names that must not list, and one with a huge length.
    void historyOfTrickyNames()
    {
        QTemporaryDir dir;
        // `segments` segments lasting `duration` together; the answer's estimate says otherwise.
        const auto result = [](int segments, double duration) {
            MiningResults r;
            const double each = duration / segments;
            for (int i = 0; i < segments; ++i)
                r.segments.append(segment(i * each, (i + 1) * each, QStringLiteral("a.wav"), i));
            r.estimatedDuration = 7;
            return r.encode();
        };
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v1.json")), result(1, 59.9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v2.json")), result(14, 247));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v007.json")), result(3, 1e300));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v 4.json")), result(9, 9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_vfinal.json")), result(9, 9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v4 .json")), result(9, 9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v\u0663.json")), result(9, 9)); // Arabic-Indic 3
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v99999999999999999999.json")), result(9, 9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v8.json")), "{\"not\": \"a result\"}");
        TestFiles::write(dir.filePath(QStringLiteral("mining_results_v9.json.bak")), result(9, 9));
        TestFiles::write(dir.filePath(QStringLiteral("mining_results.json")), result(9, 9));
        QDir(dir.path()).mkdir(QStringLiteral("mining_results_v6.json"));

        MiningResults current;
        current.segments = {segment(0, 185.4, QStringLiteral("a.wav"))};
        current.estimatedDuration = 7;
        const auto rows = MineHistory::rows(MineVersions::list(dir.path()), current);
        QStringList tags, segments, durations;
        for (const auto& row : rows) {
            tags << row.versionTag;
            segments << row.segmentsText;
            durations << row.durationText;
            QVERIFY(!row.trailingText.isEmpty());
        }
        QCOMPARE(tags, (QStringList{"v1", "v2", "v7", "v4"}));
        QCOMPARE(segments, (QStringList{"1 segments", "14 segments", "3 segments", "1 segments"}));
        QCOMPARE(durations, (QStringList{"0:59", "4:07", "153722867280912930:07", "3:05"}));
        QVERIFY(rows.last().current);
        QCOMPARE(rows.last().trailingText, QStringLiteral("current"));
        QVERIFY(!rows.first().current);
    }

    void historyWithoutEarlierResults()
    {
        MiningResults current;
        QVERIFY(MineHistory::rows({}, current).isEmpty());
        QTemporaryDir dir;
        QVERIFY(MineHistory::rows(MineVersions::list(dir.filePath(QStringLiteral("none"))), current)
                    .isEmpty());
        // Earlier results without a current one: no current row.
        const auto rows = MineHistory::rows({MineVersion{1, 2, 3, QDateTime::currentDateTime()}}, std::nullopt);
        QCOMPARE(rows.size(), 1);
        QVERIFY(!rows[0].current);
    }
};

ORELO_TEST_MAIN(StoryEditExportsTest)
#include "tst_storyeditexports.moc"
