#include "StoryFixtures.h"
#include "TestMain.h"
#include "XmlCheck.h"

#include "resolve/EditListFile.h"
#include "resolve/PremiereXMLExporter.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using Fixture::media;
using Fixture::segment;

namespace {

// What an importer needs beyond well-formed XML: every file a clip refers to is defined, every
// clip's in and out lie inside its file, and the sequence ends where its last clip ends.
QString consistencyProblems(const QString& document)
{
    QStringList out;
    QHash<QString, qint64> fileFrames;
    QHash<QString, qint64> fileTimebase; // a file counts at its own rate, its clip items at the sequence's
    qint64 clipTimebase = 0;
    QXmlStreamReader reader(document);
    QStringList path;
    QHash<QString, qint64> clip;
    QString clipFile;
    qint64 sequenceFrames = -1;
    qint64 lastAudioEnd = 0;
    QString text;
    QString fileId;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path << reader.name().toString();
            text.clear();
            if (path.last() == u"file") {
                fileId = reader.attributes().value(QLatin1String("id")).toString();
                if (path.size() >= 2 && path[path.size() - 2] == u"clipitem")
                    clipFile = fileId;
            }
            if (path.last() == u"clipitem")
                clip.clear();
        } else if (token == QXmlStreamReader::Characters) {
            text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = path.takeLast();
            const QString parent = path.isEmpty() ? QString() : path.last();
            if (name == u"duration" && parent == u"sequence")
                sequenceFrames = text.toLongLong();
            if (name == u"duration" && parent == u"file")
                fileFrames.insert(fileId, text.toLongLong());
            if (name == u"timebase" && path.size() >= 2 && path[path.size() - 2] == u"file")
                fileTimebase.insert(fileId, text.toLongLong());
            if (name == u"timebase" && path.size() >= 2 && path[path.size() - 2] == u"clipitem")
                clipTimebase = text.toLongLong();
            if (parent == u"clipitem" && (name == u"in" || name == u"out" || name == u"end"))
                clip.insert(name, text.toLongLong());
            if (name == u"clipitem") {
                if (!fileFrames.contains(clipFile))
                    out << QStringLiteral("clip refers to undefined ") + clipFile;
                else if (clip.value("in") < 0 || clip.value("in") > clip.value("out")
                         || clip.value("out") * fileTimebase.value(clipFile, clipTimebase)
                                > fileFrames.value(clipFile) * clipTimebase)
                    out << QStringLiteral("clip %1-%2 outside %3").arg(clip.value("in")).arg(clip.value("out")).arg(clipFile);
                if (path.contains(QStringLiteral("audio")))
                    lastAudioEnd = clip.value("end");
            }
            text.clear();
        }
    }
    if (reader.hasError())
        out << reader.errorString();
    if (sequenceFrames != lastAudioEnd)
        out << QStringLiteral("sequence lasts %1 frames, its last clip ends at %2").arg(sequenceFrames).arg(lastAudioEnd);
    return out.join(u'\n');
}

// Every document a test makes must be well-formed and consistent.
QString exported(const QList<StorySegment>& segments, const QList<MediaFileInfo>& files, double fps = 24,
                 const QString& project = QStringLiteral("Orelo Story Edit"))
{
    const QString document = PremiereXMLExporter().exportText(project, segments, files, fps);
    QString problems = XmlCheck::wellFormedProblems(document);
    if (problems.isEmpty())
        problems = consistencyProblems(document);
    if (!problems.isEmpty())
        qWarning().noquote() << problems;
    return problems.isEmpty() ? document : QString();
}

// The values of <element> lines, in document order.
QStringList values(const QString& document, const QString& element)
{
    QStringList out;
    const QRegularExpression line(QStringLiteral("<%1>(.*)</%1>").arg(element));
    for (auto it = line.globalMatch(document); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

QStringList fileLines(const QString& document)
{
    QStringList out;
    const QRegularExpression line(QStringLiteral("<file id=\"[^\"]*\"/?>"));
    for (auto it = line.globalMatch(document); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

} // namespace

class TestPremiereXMLExporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An audio-only file of 10 s, then a video file of 20 s starting at one hour.
    void workedExample()
    {
        const QList<MediaFileInfo> files{media("/media/A.wav", 10), media("/media/B.mov", 20, "01:00:00:00", true)};
        const QList<StorySegment> story{segment(2, 4.5, "A.wav", "", "Opening", 3), segment(12, 13, "B.mov"),
                                        segment(5, 6, "A.wav")};
        QFile expected(QStringLiteral(ORELO_SOURCE_DIR "/tests/resolve/expected/worked_example.xml"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QCOMPARE(exported(story, files), QString::fromUtf8(expected.readAll()));
    }

    // A file is described as the probe found it: its sound, its picture's size and its clock (a
    // camera's timecode, a recorder's time of day at the sequence's rate); the usual 2 channels
    // of 16-bit 48 kHz sound and 1920x1080 only for what nothing is known of.
    void filesAsProbed()
    {
        MediaFileInfo recorder = media("/rec/Day2/ZOOM0001.WAV", 10);
        recorder.fps = 0;
        recorder.channels = 1;
        recorder.sampleRate = 96000;
        recorder.bitDepth = 24;
        recorder.timeReference = qint64(36000.25 * 96000);
        recorder.timeReferenceRate = 96000;
        MediaFileInfo camera = media("/cam/C0001.MOV", 10, "01:00:00:00", true);
        camera.fps = 25;
        camera.width = 640;
        camera.height = 360;
        MediaFileInfo phone = media("/phone/IMG_0001.MOV", 10, std::nullopt, true);
        phone.fps = 25;
        const QString document = exported({segment(1, 2, "ZOOM0001.WAV"), segment(12, 13, "C0001.MOV"),
                                           segment(21, 22, "IMG_0001.MOV")},
                                          {recorder, camera, phone}, 25);
        QVERIFY(!document.isEmpty());
        QCOMPARE(values(document, "channelcount"), (QStringList{"1", "2", "2"}));
        QCOMPARE(values(document, "depth"), (QStringList{"24", "16", "16"}));
        QCOMPARE(values(document, "samplerate"), (QStringList{"96000", "48000", "48000"}));
        QCOMPARE(values(document, "width"), (QStringList{"640", "1920"}));
        QCOMPARE(values(document, "height"), (QStringList{"360", "1080"}));
        // 10:00:00.25 is 6.25 frames past the second at 25 fps.
        QCOMPARE(values(document, "string"), (QStringList{"10:00:00:06", "01:00:00:00"}));
        QCOMPARE(values(document, "frame"), (QStringList{"900006", "90000"}));
        QCOMPARE(values(document, "displayformat"), (QStringList{"NDF", "NDF"}));
    }

    void rates_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("timebase");
        QTest::addColumn<QString>("ntsc");
        QTest::addRow("29.97") << 29.97 << "30" << "TRUE";
        QTest::addRow("23.976") << 23.976 << "24" << "TRUE";
        QTest::addRow("59.94") << 59.94 << "60" << "TRUE";
        QTest::addRow("23.98 is 23.976") << 23.98 << "24" << "TRUE";
        // A variable-frame-rate recording is cut at the nearest standard rate.
        QTest::addRow("23.5 is 23.976") << 23.5 << "24" << "TRUE";
        QTest::addRow("24") << 24.0 << "24" << "FALSE";
        QTest::addRow("25") << 25.0 << "25" << "FALSE";
        QTest::addRow("30") << 30.0 << "30" << "FALSE";
    }
    void rates()
    {
        QFETCH(double, fps);
        QFETCH(QString, timebase);
        QFETCH(QString, ntsc);
        MediaFileInfo file = media("/m/a.mov", 10, std::nullopt, true);
        file.fps = fps;
        const QString document = exported({segment(0, 1, "a.mov")}, {file}, fps);
        // The sequence, the audio and video clip items and the file element (at its own rate) all carry it.
        QCOMPARE(values(document, "timebase"), QStringList(4, timebase));
        QCOMPARE(values(document, "ntsc"), QStringList(4, ntsc));
    }

    // Each file is described at its own rate, a WAV at the sequence's; the clip items count at the
    // sequence's (that of the first video file).
    void eachFileAtItsOwnRate()
    {
        MediaFileInfo a = media("/m/a.mov", 20, std::nullopt, true);
        a.fps = 25;
        MediaFileInfo b = media("/m/b.mov", 20, std::nullopt, true);
        b.fps = 50;
        MediaFileInfo c = media("/m/c.wav", 10);
        MediaFileInfo d = media("/m/d.mov", 20, std::nullopt, true);
        d.fps = 30000.0 / 1001;
        const QString document = exported({segment(1, 2, "a.mov"), segment(21, 22, "b.mov"), segment(41, 42, "c.wav"),
                                           segment(51, 52, "d.mov")},
                                          {a, b, c, d}, 25);
        QVERIFY(!document.isEmpty());
        QXmlStreamReader reader(document);
        QStringList files;
        QString name;
        QStringList path;
        QString rate;
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                path << reader.name().toString();
                const QString parent = path.size() > 1 ? path[path.size() - 2] : QString();
                const QString grand = path.size() > 2 ? path[path.size() - 3] : QString();
                if (parent == u"file" && path.last() == u"name")
                    name = reader.readElementText();
                else if (parent == u"file" && path.last() == u"duration")
                    files << name + u' ' + reader.readElementText();
                else if (grand == u"file" && parent == u"rate")
                    files.last() += u' ' + reader.readElementText();
                else
                    continue;
                path.removeLast();
            } else if (token == QXmlStreamReader::EndElement) {
                path.removeLast();
            }
        }
        QCOMPARE(files, (QStringList{"a.mov 500 25 FALSE", "b.mov 1000 50 FALSE", "c.wav 250 25 FALSE", "d.mov 599 30 TRUE"}));
        // The sequence, its four audio and three video clip items, and the files a.mov and c.wav at 25.
        QCOMPARE(values(document, "timebase").count(QStringLiteral("25")), 1 + 4 + 3 + 2);
    }

    // Each clip ends on the frame nearest its place in the story, so the cut never drifts from it.
    void frames()
    {
        const QString pal = exported({segment(1.5, 2.5, "a.wav")}, {media("/m/a.wav", 10)}, 25);
        QCOMPARE(values(pal, "in").first(), QStringLiteral("38"));

        const QList<StorySegment> story{segment(0, 1.02, "a.wav"), segment(1.02, 2.04, "a.wav"),
                                        segment(2.04, 3.06, "a.wav")};
        const QString film = exported(story, {media("/m/a.wav", 10)});
        // 1.02 s is 24.48 frames: the clips end at 24.48, 48.96 and 73.44 frames of the story.
        QCOMPARE(values(film, "end"), (QStringList{"24", "49", "73"}));
        QCOMPARE(values(film, "duration").first(), QStringLiteral("73")); // where the last clip ends

        const QString ntsc = exported({segment(1, 2, "a.wav")}, {media("/m/a.wav", 10)}, 29.97);
        QCOMPARE(values(ntsc, "in").first(), QStringLiteral("30")); // 29.97, never the timebase
    }

    // Without media every clip name becomes an offline file: defined once, long enough for
    // each clip that uses it.
    void withoutMediaFilesAreOffline()
    {
        const QString document = exported({segment(0, 1, "a.wav"), segment(1, 3, "b.mov"), segment(3, 4, "a.wav")}, {});
        QVERIFY(!document.isEmpty());
        QVERIFY(!document.contains(QStringLiteral("<video>")));
        QVERIFY(!document.contains(QStringLiteral("<pathurl>")));
        QCOMPARE(fileLines(document),
                 (QStringList{"<file id=\"file-1\">", "<file id=\"file-2\">", "<file id=\"file-1\"/>"}));
        // Sequence, then each clip item and the file element it defines.
        QCOMPARE(values(document, "duration"), (QStringList{"96", "96", "96", "72", "72", "96"}));
        QCOMPARE(values(document, "in"), (QStringList{"0", "24", "72"}));
    }

    // A segment keeps the part inside its file; one with nothing inside gets no clip item.
    void clipsStayInsideTheirFile_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QStringList>("inOutStartEnd");
        QTest::addRow("before the first file") << -2.0 << 1.0 << QStringList{"0", "24", "0", "24"};
        QTest::addRow("past the file's end") << 8.0 << 12.0 << QStringList{"192", "240", "0", "48"};
        // Across a join, the file that holds most of it.
        QTest::addRow("mostly before the join") << 9.0 << 10.5 << QStringList{"216", "240", "0", "24"};
        QTest::addRow("mostly after the join") << 9.5 << 11.0 << QStringList{"0", "24", "0", "24"};
        QTest::addRow("past the last file") << 25.0 << 26.0 << QStringList{};
        QTest::addRow("ends before it starts") << 5.0 << 4.0 << QStringList{};
    }
    void clipsStayInsideTheirFile()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QStringList, inOutStartEnd);
        const QList<MediaFileInfo> files{media("/m/a.wav", 10), media("/m/b.wav", 10)};
        const QString document = exported({segment(start, end, "a.wav"), segment(0, 1, "a.wav")}, files);
        QVERIFY(!document.isEmpty());
        QStringList first;
        for (const char* element : {"in", "out", "start", "end"}) {
            const QStringList all = values(document, element);
            if (all.size() == 2)
                first << all.first();
        }
        QCOMPARE(first, inOutStartEnd);
    }

    void noVideoFileMeansNoVideoTrack()
    {
        const QString document = exported({segment(0, 1, "a.wav")}, {media("/m/a.wav", 10)});
        QVERIFY(!document.contains(QStringLiteral("<video>")));
        const QString empty = exported({}, {media("/m/v.mov", 10, std::nullopt, true)});
        QCOMPARE(values(empty, "duration"), QStringList{"0"});
        QVERIFY(empty.contains(QStringLiteral("      <video>\n        <track>\n        </track>\n      </video>\n")));
    }

    // The axis decides the file: a segment naming the video file but lying in the audio file's
    // span refers to the audio file and leaves a gap in the video track.
    void axisDecidesTheFile()
    {
        const QList<MediaFileInfo> files{media("/m/voice.wav", 10), media("/m/cam.mov", 10, std::nullopt, true)};
        const QString document = exported({segment(2, 3, "cam.mov"), segment(12, 13, "cam.mov")}, files);
        QCOMPARE(values(document, "pathurl"), (QStringList{"file://localhost/m/voice.wav", "file://localhost/m/cam.mov"}));
        QCOMPARE(document.count(QStringLiteral("<mediatype>video</mediatype>")), 1);
        QCOMPARE(values(document, "start"), (QStringList{"0", "24", "24"}));
    }

    // Same-named files (two cards, or a camera file beside a recorder file with the same base
    // name) are each described and referred to by where the segment lies.
    void sameNamedFilesStayApart()
    {
        const QList<MediaFileInfo> files{media("/cardA/C0001.MP4", 10, std::nullopt, true),
                                         media("/cardB/C0001.MP4", 10, std::nullopt, true),
                                         media("/sound/C0001.wav", 10)};
        const QList<StorySegment> story{segment(12, 13, "C0001.MP4"), segment(2, 3, "C0001.MP4"),
                                        segment(22, 23, "C0001.wav"), segment(14, 15, "C0001.MP4")};
        const QString document = exported(story, files);
        QCOMPARE(values(document, "pathurl"), (QStringList{"file://localhost/cardB/C0001.MP4",
                                                           "file://localhost/cardA/C0001.MP4",
                                                           "file://localhost/sound/C0001.wav"}));
        QCOMPARE(fileLines(document),
                 (QStringList{"<file id=\"file-1\">", "<file id=\"file-2\">", "<file id=\"file-3\">",
                              "<file id=\"file-1\"/>", // audio pass done; the video pass:
                              "<file id=\"file-1\"/>", "<file id=\"file-2\"/>", "<file id=\"file-1\"/>"}));
    }

    void escapesEveryInputText()
    {
        const QList<MediaFileInfo> files{media("/R&D <x>/Tom's \"take\".wav", 10)};
        const QString document =
            exported({segment(0, 1, "Tom's \"take\".wav", "", "Q&A <1>")}, files, 24, "Orelo & 'Story'");
        QVERIFY(!document.isEmpty());
        QCOMPARE(values(document, "name"), (QStringList{"Orelo &amp; &apos;Story&apos;",
                                                        "Tom&apos;s &quot;take&quot;.wav",
                                                        "Tom&apos;s &quot;take&quot;.wav", "Q&amp;A &lt;1&gt;"}));
        // The location is a percent-encoded URL, then escaped for XML.
        QCOMPARE(values(document, "pathurl"),
                 QStringList{"file://localhost/R&amp;D%20%3Cx%3E/Tom&apos;s%20%22take%22.wav"});
        const QString emptyChapter = exported({segment(0, 1, "a.wav", "", "")}, {});
        QVERIFY(emptyChapter.contains(QStringLiteral("<marker>\n              <name></name>")));
    }

    // A character XML forbids, in any text the writer takes, still gives a well-formed document.
    void forbiddenCharactersInEveryText_data()
    {
        QTest::addColumn<QString>("character");
        for (const char16_t c : {u'\u0000', u'\u0001', u'\u0008', u'\u000B', u'\u000C', u'\u001F', u'\uFFFE', u'\uFFFF'})
            QTest::addRow("U+%04X", unsigned(c)) << QString(QChar(c));
        QTest::addRow("unpaired surrogate") << QString(QChar(0xDC00));
    }
    void forbiddenCharactersInEveryText()
    {
        QFETCH(QString, character);
        const QString bad = u'x' + character + u'y';
        const QList<MediaFileInfo> files{media("/Volumes/Card " + bad + "/take " + bad + ".wav", 10)};
        const QList<StorySegment> story{segment(1, 3, "take " + bad + ".wav", "said " + bad, "Act " + bad),
                                        segment(4, 5, "lost " + bad + ".wav")};
        const QString document = exported(story, files, 24, "Mine " + bad);
        QVERIFY(!document.isEmpty());
        QVERIFY(!document.contains(character));
        QVERIFY(values(document, "name").contains(u"Act x\uFFFDy"_qs));
        QVERIFY(values(document, "name").contains(u"lost x\uFFFDy.wav"_qs));
    }

    void writesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("story_edit_premiere.xml");
        const QList<StorySegment> story{segment(0, 1, "a.wav")};
        PremiereXMLExporter().exportToFile(path, "Orelo Story Edit", story, {});
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), PremiereXMLExporter().exportText("Orelo Story Edit", story, {}).toUtf8());
        QVERIFY_THROWS_EXCEPTION(EditListWriteError,
                                 PremiereXMLExporter().exportToFile(dir.filePath("no/such.xml"), "P", story, {}));
    }
};

ORELO_TEST_MAIN(TestPremiereXMLExporter)
#include "tst_premierexmlexporter.moc"
