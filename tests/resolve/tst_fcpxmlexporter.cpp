#include "StoryFixtures.h"
#include "TestMain.h"
#include "FcpxmlGrid.h"
#include "XmlCheck.h"
#include "XmlElements.h"

#include "resolve/EditListFile.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/FCPXMLTime.h"
#include "resolve/XmlEscaped.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <limits>

using Fixture::media;
using Fixture::segment;
using Fixture::subtitle;

class TestFCPXMLExporter : public QObject {
    Q_OBJECT

    // Every document a test makes must pass the DTD and keep its times on the frame grid, its
    // spine gapless and its clips inside their assets.
    static QString exported(const QList<StorySegment>& segments, const QList<MediaFileInfo>& files, double fps = 24,
                            const std::optional<QList<Subtitle>>& subtitles = std::nullopt,
                            const QString& project = QStringLiteral("Orelo Story Edit"))
    {
        const QString document = FCPXMLExporter().exportText(project, segments, files, fps, subtitles);
        QString problems = XmlCheck::fcpxmlProblems(document);
        if (problems.isEmpty())
            problems = FcpxmlGrid::problems(document);
        if (!problems.isEmpty())
            qWarning().noquote() << problems;
        return problems.isEmpty() ? document : QString();
    }

    static QString expectedDocument(const QString& name)
    {
        QFile file(QStringLiteral(ORELO_SOURCE_DIR "/tests/resolve/expected/") + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    // Whole frames of the sequence's rate, in the frame duration's own denominator, and whole
    // seconds where they come out even; the streamed form is the same text.
    void frameTime_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << 24.0 << "0s";
        QTest::addRow("whole seconds") << qint64(72) << 24.0 << "3s";
        QTest::addRow("two and a half") << qint64(60) << 24.0 << "6000/2400s";
        QTest::addRow("below zero") << qint64(-36) << 24.0 << "-3600/2400s";
        QTest::addRow("at 29.97") << qint64(45) << 29.97 << "45045/30000s";
        QTest::addRow("one frame at 29.97") << qint64(1) << 29.97 << "1001/30000s";
        QTest::addRow("23.98 is 23.976") << qint64(12) << 23.98 << "12012/24000s";
        QTest::addRow("an hour at 59.94") << qint64(215784) << 59.94 << "215999784/60000s";
        QTest::addRow("unusable rate taken as 24") << qint64(60) << 0.0 << "6000/2400s";
    }
    void frameTime()
    {
        QFETCH(qint64, count);
        QFETCH(double, fps);
        QFETCH(QString, text);
        QCOMPARE(FCPXMLTime::frames(count, fps), text);
        QByteArray streamed;
        Utf8Out out(streamed);
        FCPXMLTime::appendFrames(out, count, fps);
        QCOMPARE(QString::fromUtf8(streamed), text);
    }

    void frameDuration_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("text");
        QTest::addRow("23.976") << 23.976 << "1001/24000s";
        QTest::addRow("24") << 24.0 << "100/2400s";
        QTest::addRow("25") << 25.0 << "100/2500s";
        QTest::addRow("29.97") << 29.97 << "1001/30000s";
        QTest::addRow("30") << 30.0 << "100/3000s";
        QTest::addRow("50") << 50.0 << "100/5000s";
        QTest::addRow("59.94") << 59.94 << "1001/60000s";
        QTest::addRow("60") << 60.0 << "100/6000s";
        // 23.98 is how many programs label 23.976: the same exact rate.
        QTest::addRow("23.98") << 23.98 << "1001/24000s";
        QTest::addRow("ffprobe's 30000/1001") << 30000.0 / 1001.0 << "1001/30000s";
        // A rate no camera records at is the standard rate nearest to it.
        QTest::addRow("12.5") << 12.5 << "1001/24000s";
        QTest::addRow("variable rate at 29.5") << 29.5 << "1001/30000s";
        QTest::addRow("48") << 48.0 << "100/4800s";
        QTest::addRow("infinite") << std::numeric_limits<double>::infinity() << "100/2400s";
    }
    void frameDuration()
    {
        QFETCH(double, fps);
        QFETCH(QString, text);
        QCOMPARE(FCPXMLTime::frameDuration(fps), text);
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("escaped");
        QTest::addRow("ampersand") << "R&D" << "R&amp;D";
        QTest::addRow("angle brackets") << "<b>" << "&lt;b&gt;";
        QTest::addRow("quotes") << "\"it's\"" << "&quot;it&apos;s&quot;";
        QTest::addRow("entity escaped again") << "&amp;" << "&amp;amp;";
        QTest::addRow("everything else passes") << u"line\nbreak\t\u00e9 \U0001F600"_qs << u"line\nbreak\t\u00e9 \U0001F600"_qs;
        QTest::addRow("characters XML forbids") << QString::fromUtf16(u"a\u0000b\u0001\u001F\uFFFEc\uFFFF", 8)
                                                << u"a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD"_qs;
        QTest::addRow("unpaired surrogates") << QString::fromUtf16(u"x\xD83D y \xDE00", 6) << u"x\uFFFD y \uFFFD"_qs;
    }
    void escaping()
    {
        QFETCH(QString, input);
        QFETCH(QString, escaped);
        QCOMPARE(xmlEscaped(input), escaped);
    }

    // A character XML forbids, in any text the writer takes, still gives a valid document.
    void forbiddenCharactersInEveryText_data()
    {
        QTest::addColumn<QString>("character");
        for (const char16_t c : {u'\u0000', u'\u0001', u'\u0008', u'\u000B', u'\u000C', u'\u001F', u'\uFFFE', u'\uFFFF'})
            QTest::addRow("U+%04X", unsigned(c)) << QString(QChar(c));
        QTest::addRow("unpaired surrogate") << QString(QChar(0xD800));
    }
    void forbiddenCharactersInEveryText()
    {
        QFETCH(QString, character);
        const QString bad = u'x' + character + u'y';
        const QList<MediaFileInfo> files{media("/Volumes/Card " + bad + "/take " + bad + ".wav", 10, std::nullopt, true)};
        const QList<StorySegment> story{segment(1, 3, "take " + bad + ".wav", "said " + bad, "Act " + bad)};
        const QString document = exported(story, files, 24, QList<Subtitle>{subtitle(1, 2, "cap " + bad)}, "Mine " + bad);
        QVERIFY(!document.isEmpty());
        QVERIFY(!document.contains(character));
        // The project, asset, clip, chapter and caption texts; the path travels percent-encoded.
        QCOMPARE(document.count(u"x\uFFFDy"_qs), 5);
    }

    // The whole document for a small story whose names and paths need escaping.
    void smallStory()
    {
        const QString folder = QStringLiteral("/Volumes/R&D <Shoot>/");
        const QList<MediaFileInfo> files{
            media(folder + "Tom's \"best\" take.wav", 10),
            media(folder + "CAM_B.mov", 20, "01:00:00:00", true),
            media("/Volumes/Card 2/silent.mov", 5, std::nullopt, false, false),
        };
        const QList<StorySegment> story{
            segment(2, 4.5, "Tom's \"best\" take.wav", "Ben & Jerry's <idea>", "Act \"One\"", 9),
            segment(12, 13, "CAM_B.mov", ""),
            // Both reach outside their file and keep the part inside it.
            segment(33, 36, "missing.wav", "Past the end"),
            segment(-1, 0.5, "x.wav", "Before the start"),
            // Nothing of it lies inside a file: no clip, and the spine closes over it.
            segment(40, 41, "gone.wav", "Past every file"),
        };
        // Times on the media axis: inside the first and the second segment.
        const QList<Subtitle> subtitles{subtitle(2.5, 4, "Ben & Jerry"), subtitle(12.5, 13, "<b>")};
        const QString expected = expectedDocument("small_story.fcpxml");
        QCOMPARE(exported(story, files, 24, subtitles, "Orelo & <Story>"), expected);
    }

    // An asset's sound is what the probe found: a mono 96 kHz recorder beside a stereo camera,
    // and 2 channels at 48 kHz only for a file of which nothing is known.
    void assetsCarryTheirSound()
    {
        MediaFileInfo recorder = media("/rec/ZOOM0001.WAV", 10);
        recorder.fps = 0;
        recorder.channels = 1;
        recorder.sampleRate = 96000;
        recorder.bitDepth = 24;
        MediaFileInfo camera = media("/cam/C0001.MOV", 10, "01:00:00:00", true);
        camera.channels = 4;
        camera.sampleRate = 44100;
        const QString document = exported({segment(1, 2, "ZOOM0001.WAV"), segment(12, 13, "C0001.MOV"), segment(21, 22, "x.wav")},
                                          {recorder, camera, media("/m/x.wav", 10)}, 25);
        QCOMPARE(XmlElements::values(document, "asset", "audioChannels"), (QStringList{"1", "4", "2"}));
        QCOMPARE(XmlElements::values(document, "asset", "audioRate"), (QStringList{"96000", "44100", "48000"}));
    }

    void withoutMediaTheSpineIsEmpty()
    {
        const QString document = exported({segment(0, 2.5, "a.wav"), segment(5, 6, "b.wav")}, {}, 24,
                                           QList<Subtitle>{subtitle(0, 1, "lost without a clip")});
        QVERIFY(!document.isEmpty());
        QCOMPARE(XmlElements::values(document, "sequence", "duration"), QStringList{"8400/2400s"});
        QVERIFY(XmlElements::all(document, "asset").isEmpty());
        QVERIFY(XmlElements::all(document, "asset-clip").isEmpty());
        QVERIFY(XmlElements::all(document, "caption").isEmpty());

        const QString empty = exported({}, {media("/m/a.wav", 3)});
        QCOMPARE(XmlElements::values(empty, "sequence", "duration"), QStringList{"0s"});
        QVERIFY(XmlElements::all(empty, "asset-clip").isEmpty());
    }

    void rates_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("frameDuration");
        QTest::addColumn<QString>("clipDuration");
        // A second and a half is 44.955 frames at 29.97: the clip is 45 whole frames.
        QTest::addRow("29.97") << 29.97 << "1001/30000s" << "45045/30000s";
        QTest::addRow("23.98") << 23.98 << "1001/24000s" << "36036/24000s";
        QTest::addRow("24") << 24.0 << "100/2400s" << "3600/2400s";
    }
    void rates()
    {
        QFETCH(double, fps);
        QFETCH(QString, frameDuration);
        QFETCH(QString, clipDuration);
        const QString document = exported({segment(1, 2.5, "a.wav")}, {media("/m/a.wav", 10)}, fps);
        QCOMPARE(XmlElements::values(document, "format", "frameDuration"), QStringList{frameDuration});
        QCOMPARE(XmlElements::values(document, "asset-clip", "duration"), QStringList{clipDuration});
        QCOMPARE(XmlElements::values(document, "chapter-marker", "duration"), QStringList{frameDuration});
    }

    // Which asset a clip refers to, and where in it the clip starts.
    void clipChoice_data()
    {
        QTest::addColumn<QList<MediaFileInfo>>("files");
        QTest::addColumn<QList<StorySegment>>("story");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QStringList>("starts");
        const QList<MediaFileInfo> cards{media("/cardA/C0001.MP4", 10, std::nullopt, true),
                                         media("/cardB/C0001.MP4", 10, std::nullopt, true)};
        QTest::addRow("same file name on two cards")
            << cards << QList<StorySegment>{segment(2, 3, "C0001.MP4"), segment(12, 13, "C0001.MP4")}
            << QStringList{"r2", "r3"} << QStringList{"2s", "2s"};
        QTest::addRow("unknown clip takes the file under its start")
            << QList<MediaFileInfo>{media("/m/a.wav", 10), media("/m/b.wav", 10)}
            << QList<StorySegment>{segment(15, 16, "gone.wav")} << QStringList{"r3"} << QStringList{"5s"};
        // The clip start is a time inside the file the axis names, so the clip refers to that file.
        QTest::addRow("the axis decides over a folder holding the clip name")
            << QList<MediaFileInfo>{media("/shoot/CAM_A/0001.mov", 10), media("/other/CAM_A", 10)}
            << QList<StorySegment>{segment(12, 13, "CAM_A")} << QStringList{"r3"} << QStringList{"2s"};
        QTest::addRow("name without extension")
            << QList<MediaFileInfo>{media("/m/a.wav", 10), media("/m/Interview A.wav", 10)}
            << QList<StorySegment>{segment(11, 12, "Interview A.mov")} << QStringList{"r3"} << QStringList{"1s"};
        // The asset starts at the file's start timecode and the clip counts from it, so it relinks.
        QTest::addRow("start timecode counts in the clip start")
            << QList<MediaFileInfo>{media("/m/a.mov", 10, "01:00:00:12", true)}
            << QList<StorySegment>{segment(4, 5, "a.mov")} << QStringList{"r2"} << QStringList{"8650800/2400s"};
        QTest::addRow("every segment counts from its file's timecode")
            << QList<MediaFileInfo>{media("/m/a.mov", 10, "01:00:00:00", true), media("/m/b.mov", 10, "02:00:00:00", true)}
            << QList<StorySegment>{segment(-3, 1, "a.mov"), segment(12, 13, "a.mov")} << QStringList{"r2", "r3"}
            << QStringList{"3600s", "7202s"};
    }
    void clipChoice()
    {
        QFETCH(QList<MediaFileInfo>, files);
        QFETCH(QList<StorySegment>, story);
        QFETCH(QStringList, refs);
        QFETCH(QStringList, starts);
        const QString document = exported(story, files);
        QVERIFY(!document.isEmpty());
        QCOMPARE(XmlElements::values(document, "asset", "id").size(), files.size());
        QCOMPARE(XmlElements::values(document, "asset-clip", "ref"), refs);
        QCOMPARE(XmlElements::values(document, "asset-clip", "start"), starts);
    }

    // A story whose segment times fall between frames keeps a gapless spine on the grid at every
    // rate (the check runs in exported()).
    void gridAndGaplessAtEveryRate_data()
    {
        QTest::addColumn<double>("fps");
        for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 48.0})
            QTest::addRow("%g fps", fps) << fps;
    }
    void gridAndGaplessAtEveryRate()
    {
        QFETCH(double, fps);
        const QList<MediaFileInfo> files{media("/m/a.wav", 700.123, "01:00:00:00"),
                                         media("/m/b.mov", 1200, "10:00:00:05", true)};
        QList<StorySegment> story{segment(0, 1.001, "a.wav"), segment(10, 11.001, "a.wav"), segment(20, 21.001, "a.wav"),
                                  segment(-1, 0.3, "a.wav"), segment(699.9, 705, "a.wav"), segment(1950, 1960, "b.mov")};
        QList<Subtitle> subtitles;
        for (int i = 0; i < 300; ++i) {
            const double start = i * 6.1 + 1.0 / 3.0 + 0.0007 * (i % 11);
            const double end = start + 0.9 + 0.0371 * (i % 17);
            story << segment(start, end, i % 2 ? "a.wav" : "b.mov");
            subtitles << subtitle(start, start + (end - start) / 2, QStringLiteral("line %1").arg(i));
        }
        const QString document = exported(story, files, fps, subtitles);
        QVERIFY(!document.isEmpty());
        QCOMPARE(XmlElements::all(document, "asset-clip").size(), story.size() - 1);
        QCOMPARE(XmlElements::all(document, "caption").size(), subtitles.size());
    }

    // A recorder's time of day starts its asset exactly, on no frame grid; every clip, caption and
    // chapter inside it lies whole frames after that (the grid check reads them so).
    void recorderTimeOfDay_data()
    {
        QTest::addColumn<double>("fps");
        for (const double fps : {23.976, 25.0, 29.97, 50.0, 59.94})
            QTest::addRow("%g fps", fps) << fps;
    }
    void recorderTimeOfDay()
    {
        QFETCH(double, fps);
        MediaFileInfo recorder = media("/m/ZOOM0001.WAV", 60);
        recorder.timeReference = 3456046781; // 10:00:00.4873 at 96 kHz
        recorder.timeReferenceRate = 96000;
        const QList<StorySegment> story{segment(1.37, 4.2, "ZOOM0001.WAV"), segment(20.01, 23.5, "ZOOM0001.WAV")};
        const QString document = exported(story, {recorder}, fps, QList<Subtitle>{subtitle(2, 3, "one"), subtitle(21, 22, "two")});
        QVERIFY(!document.isEmpty());
        QCOMPARE(XmlElements::values(document, "asset", "start"), QStringList{"3456046781/96000s"});
        QCOMPARE(XmlElements::values(document, "caption", "offset").size(), 2);
    }

    // At 24 fps a 1.001 s segment is 24 frames: the clips sit at 0, 1 and 2 s with no breaks.
    void segmentsBetweenFramesCloseUp()
    {
        const QList<StorySegment> story{segment(0, 1.001, "a.wav"), segment(10, 11.001, "a.wav"),
                                        segment(20, 21.001, "a.wav")};
        const QString document = exported(story, {media("/m/a.wav", 30)});
        QCOMPARE(XmlElements::values(document, "asset-clip", "offset"), (QStringList{"0s", "1s", "2s"}));
        QCOMPARE(XmlElements::values(document, "asset-clip", "duration"), (QStringList{"1s", "1s", "1s"}));
        QCOMPARE(XmlElements::values(document, "sequence", "duration"), QStringList{"3s"});

        const QString ntsc = exported(story, {media("/m/a.wav", 30, "01:00:00:00")}, 29.97);
        QCOMPARE(XmlElements::values(ntsc, "asset", "start"), QStringList{"108108000/30000s"});
        QCOMPARE(XmlElements::values(ntsc, "asset-clip", "offset"),
                 (QStringList{"0s", "30030/30000s", "60060/30000s"}));
        QCOMPARE(XmlElements::values(ntsc, "asset-clip", "start"),
                 (QStringList{"108108000/30000s", "108408300/30000s", "108707599/30000s"}));
    }

    // The media location is a file URL that reads back as the same path.
    void mediaUrls_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("src");
        QTest::addRow("space") << "/Volumes/Card 2/a.mov" << "file:///Volumes/Card%202/a.mov";
        QTest::addRow("hash and question mark") << "/m/take #1?.wav" << "file:///m/take%20%231%3F.wav";
        QTest::addRow("accent and emoji") << u"/m/\u00c7a \U0001F600.wav"_qs << "file:///m/%C3%87a%20%F0%9F%98%80.wav";
        QTest::addRow("percent sign") << "/m/100%.wav" << "file:///m/100%25.wav";
    }
    void mediaUrls()
    {
        QFETCH(QString, path);
        QFETCH(QString, src);
        const QString document = exported({segment(0, 1, "x")}, {media(path, 10)});
        const QStringList sources = XmlElements::values(document, "media-rep", "src");
        QCOMPARE(sources, QStringList{src});
        QCOMPARE(QUrl(sources.first(), QUrl::StrictMode).toLocalFile(), path);
    }

    void namesAndChapters()
    {
        // A 60-character transcript whose 50th character is "&": the name ends in "&amp;".
        const QString transcript = QString(49, u'x') + u'&' + QString(10, u'y');
        const QList<StorySegment> story{
            segment(0, 1, "a.wav", transcript, std::nullopt, 40),
            segment(1, 2, "a.wav", u"\U0001F600"_qs.repeated(60), QString(), 41),
            segment(2, 3, "a.wav", "", std::nullopt, 42),
        };
        const QString document = exported(story, {media("/m/a.wav", 10)});
        QCOMPARE(XmlElements::values(document, "asset-clip", "name"),
                 (QStringList{QString(49, u'x') + u'&', u"\U0001F600"_qs.repeated(50), ""}));
        QVERIFY(document.contains(QString(49, u'x') + QStringLiteral("&amp;\"")));
        QCOMPARE(XmlElements::values(document, "chapter-marker", "value"), (QStringList{"Chapter 1", "", "Chapter 3"}));
    }

    // A caption's times lie on the media axis: it hangs from the clip of the segment that plays
    // it, at its place in that clip, wherever the clip landed. One no segment plays is left out.
    void captionsFollowTheirSegments()
    {
        const QList<StorySegment> story{segment(10, 12, "a.wav"), segment(0, 1, "gone.mov"), segment(30, 33, "b.wav")};
        const QList<MediaFileInfo> files{media("/m/a.wav", 20), media("/m/b.wav", 20)};
        // The second segment has no file of its own but lies in a.wav's span, so every segment has a clip.
        const QList<Subtitle> subtitles{subtitle(31, 32, "three"), subtitle(10.5, 11.5, "one"),
                                        subtitle(0.25, 0.75, "two"), subtitle(15, 16, "in no segment")};
        const QString document = exported(story, files, 24, subtitles);
        QVERIFY(!document.isEmpty());
        QCOMPARE(XmlElements::values(document, "asset-clip", "offset"), (QStringList{"0s", "2s", "3s"}));
        QCOMPARE(XmlElements::values(document, "asset-clip", "start"), (QStringList{"10s", "0s", "10s"}));
        // Grouped by clip: "one" half a second into the first clip (10.5 s of a.wav), "two" a
        // quarter second into the second, "three" a second into the third (11 s of b.wav).
        const qsizetype one = document.indexOf("<text>one</text>");
        const qsizetype two = document.indexOf("<text>two</text>");
        const qsizetype three = document.indexOf("<text>three</text>");
        QVERIFY(one > 0 && one < two && two < three);
        QVERIFY(!document.contains("in no segment"));
        QCOMPARE(XmlElements::values(document, "caption", "offset"), (QStringList{"25200/2400s", "600/2400s", "11s"}));
        QCOMPARE(XmlElements::values(document, "caption", "duration"), (QStringList{"1s", "1200/2400s", "1s"}));
        QCOMPARE(XmlElements::values(document, "caption", "lane"), (QStringList{"1", "1", "1"}));

        QVERIFY(XmlElements::all(exported(story, files, 24, QList<Subtitle>{}), "caption").isEmpty());
        QVERIFY(XmlElements::all(exported(story, files), "caption").isEmpty());
    }

    void writesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("story_edit.fcpxml");
        const QList<StorySegment> story{segment(0, 1, "a.wav", "hello")};
        const QList<MediaFileInfo> files{media("/m/a.wav", 10)};
        FCPXMLExporter().exportToFile(path, "Orelo Story Edit", story, files);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), FCPXMLExporter().exportText("Orelo Story Edit", story, files).toUtf8());
        QVERIFY_THROWS_EXCEPTION(EditListWriteError,
                                 FCPXMLExporter().exportToFile(dir.filePath("no/such.fcpxml"), "P", story, files));
    }
};

ORELO_TEST_MAIN(TestFCPXMLExporter)
#include "tst_fcpxmlexporter.moc"
