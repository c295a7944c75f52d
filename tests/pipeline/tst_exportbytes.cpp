// The bytes every exporter writes for one generated story of a few thousand segments, held as
// hashes: a faster writer must not change a single byte of any output, in memory or passed on to
// its file in chunks (the subtitles go to their file only).
#include "pipeline/StoryExports.h"
#include "resolve/EDLExporter.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"
#include "resolve/StoryFrames.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One set of inputs for all the exporters: the EDL and both XML branches read the segments and
// media, FCPXML also takes the subtitles, and the word timings go to the SRT writer alone.
struct Story {
    MiningResults results;
    QList<MediaFileInfo> media;
    QList<WordSegment> words;
};

// Three files (one with a start timecode, one audio only, one with awkward characters in its
// name), segments in a scrambled order, some pointing at a clip no file describes, texts with
// markup characters, line breaks, arrows, accents and characters outside the BMP.
Story makeStory(int count)
{
    // Everything below is computed from the loop index, with no clock or random source, so each
    // run builds the same story. Changing any number or text here changes the hashes expected
    // further down.
    Story story;
    story.media = {
        MediaFileInfo{QStringLiteral("/media/interview/A001_C002.mov"), QStringLiteral("A001_C002.mov"), 1800.0,
                      QStringLiteral("01:00:00:00"), 24, true, true, QStringLiteral("h264")},
        MediaFileInfo{QStringLiteral("/media/interview/ZOOM0001.WAV"), QStringLiteral("ZOOM0001.WAV"), 1200.0,
                      std::nullopt, 24, false, true, QStringLiteral("pcm_s24le")},
        MediaFileInfo{QStringLiteral("/media/Ünterview & \"B\"/Café 02.mov"), QStringLiteral("Café 02.mov"), 600.0,
                      QStringLiteral("10:00:00:00"), 24, true, true, QStringLiteral("prores")},
    };
    const QStringList vocabulary =
        QStringLiteral("we started the company in a <garage> with three people & no money, at all. but "
                       "a lot of \"stubborn\" hope --> naïve 🎬 l'été über\nnext")
            .split(u' ');
    for (int i = 0; i < count; ++i) {
        StorySegment segment;
        segment.index = i;
        // Lengths run from 2.5 s to 5.46 s in steps of 0.37 s. Segment 1 gets 7 % 9 = 7 steps, so
        // 2.5 + 2.59 = 5.09 s.
        const double length = 2.5 + double((i * 7) % 9) * 0.37;
        // 7919 and 3590 share no factor, so the whole seconds of up to 3590 segments all differ,
        // though they jump about: 0, 739, 1478 for the first three. The small addition of 0 to
        // 0.052 s moves most starts off the whole second.
        segment.startTime = double((i * 7919) % 3590) + 0.013 * (i % 5);
        segment.endTime = segment.startTime + length;
        // Segments 5, 102, 199 and so on name a clip that is absent from the media list: 31 of
        // 3000.
        segment.sourceClip = i % 97 == 5 ? QStringLiteral("missing take.wav") : QStringLiteral("A001_C002.mov");
        QStringList words;
        // Takes 12 to 16 words, every third one of the 26 in the vocabulary and wrapping round.
        // Segment 0 begins "we company <garage> people", and its tenth word is index 27 % 26 = 1,
        // "started".
        for (int w = 0; w < 12 + i % 5; ++w)
            words << vocabulary[(i + w * 3) % vocabulary.size()];
        segment.transcript = words.join(u' ');
        // Every third segment, beginning with the first, has no translation. The others drop the
        // transcript's first word, so an exporter that mixed up the two texts would give other
        // bytes.
        if (i % 3 != 0)
            segment.translation = words.mid(1).join(u' ');
        // Every tenth segment opens a chapter, numbered from 1: segment 20 gets "Chapter <3> &
        // more". The rest leave the chapter unset.
        if (i % 10 == 0)
            segment.chapter = QStringLiteral("Chapter <") + QString::number(i / 10 + 1) + QStringLiteral("> & more");
        story.results.segments.append(segment);
        // Two cues for each segment meet at its midpoint, the first with six words and the second
        // with the remaining 6 to 10. In a segment of 2.5 s they cover 0.2 to 1.25 s and 1.25 to
        // 2.4 s after its start.
        story.results.subtitles.append({segment.startTime + 0.2, segment.startTime + length / 2, words.mid(0, 6).join(u' ')});
        story.results.subtitles.append(
            {segment.startTime + length / 2, segment.startTime + length - 0.1, words.mid(6).join(u' ')});
        // Only even segments get word timings, so the SRT writer meets segments with and without
        // them.
        if (i % 2 == 0) {
            WordSegment timing;
            timing.segmentIndex = i;
            // Times count from zero, not from the segment's start. The step is a twelfth of the
            // length even when there are more words, so late ones run past the end: segment 4
            // lasts 2.87 s, and its sixteenth word starts at about 3.59 s.
            for (int w = 0; w < words.size(); ++w)
                timing.words.append({words[w], w * length / 12.0, (w + 0.8) * length / 12.0});
            story.words.append(timing);
        }
    }
    return story;
}

// Hashes the text as UTF-8 and gives lower-case hex, the form of the expected values, so text in
// memory can be compared with the bytes of a file.
QByteArray sha(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestExportBytes : public QObject {
    Q_OBJECT
private slots:
    void everyOutputKeepsItsBytes_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QByteArray>("expected");
        // The output name selects the branch in the test, where a name other than "edl", "fcpxml"
        // or "fcp7" ends up in the SRT branch. Name and rate together make the row's title, such
        // as "fcp7 at 29.97".
        const auto add = [](const char* output, double fps, const char* expected) {
            QTest::addRow("%s at %g", output, fps) << QString::fromLatin1(output) << fps << QByteArray(expected);
        };
        add("edl", 24,
            "183883ba89793f8e0900c37dd571ef7e37cff8b0732537f24716a301d9bcf5d9");
        add("edl", 29.97,
            "a8ecaa218ef441774fdddef218614e09c56af7f79a3ecc875fcfc3f37db03182");
        add("fcpxml", 24,
            "0f30ec313fa596a87b07aeef253633907a432fa278ebdee8db54a1c6f8a9765a");
        add("fcpxml", 29.97,
            "f4644ff441dc1d438c7555285e3f788818e7774ed9ff8e5da28784e0b9822ab3");
        add("fcp7", 24,
            "910da8b51d13d926606949fb40871847c9d7d8ffdfaee5dc2f7b762e988422a5");
        add("fcp7", 29.97,
            "d67ccbefb603e31ebbcb4fe5be0940dd2cb204dbba9fda58ffe103509a6dfe69");
        add("srt", 24,
            "f86595109c9e22142361aef59206d7b2bad9acea676a5041b3d6414b3cfebe7e");
    }
    void everyOutputKeepsItsBytes()
    {
        QFETCH(QString, output);
        QFETCH(double, fps);
        QFETCH(QByteArray, expected);
        // Built once and shared by all rows; being const, it reaches every exporter unchanged,
        // whichever row runs first.
        static const Story story = makeStory(3000);
        const QString project = QStringLiteral("Story <one> & \"two\"");
        // A new folder for each row, removed when the row ends, so no row can read the file of an
        // earlier one.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("out"));
        QString text;
        if (output == u"edl") {
            // Text and file come from separate exporter objects given the same arguments, so both
            // must match the one expected hash.
            text = EDLExporter().exportText(project, story.results.segments, story.media, fps);
            EDLExporter().exportToFile(path, project, story.results.segments, story.media, fps);
        } else if (output == u"fcpxml") {
            text = FCPXMLExporter().exportText(project, story.results.segments, story.media, fps,
                                               story.results.subtitles);
            FCPXMLExporter().exportToFile(path, project, story.results.segments, story.media, fps,
                                          story.results.subtitles);
        } else if (output == u"fcp7") {
            text = PremiereXMLExporter().exportText(project, story.results.segments, story.media, fps);
            PremiereXMLExporter().exportToFile(path, project, story.results.segments, story.media, fps);
        } else {
            // The plan must be made from the same segments that the writer then gets in the
            // results. As there is no text in memory here, the written file is read back for the
            // checks below.
            const StoryFrames::Plan plan = StoryFrames::place(story.results.segments, story.media, std::nullopt, fps);
            QVERIFY(!StoryExports::writeSrt(path, plan, story.results, story.words).error);
            text = QString::fromUtf8(TestFiles::read(path));
        }
        // An empty or badly shortened output fails here by its size, before the hashes, which
        // would only say that something differs.
        QVERIFY(text.size() > 100000);
        QCOMPARE(sha(text), expected);
        // Opened without the Text flag, so line ends are hashed as they lie on disk. An export
        // that wrote no file fails at this open.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex(), expected);
    }
};

QTEST_GUILESS_MAIN(TestExportBytes)
#include "tst_exportbytes.moc"
