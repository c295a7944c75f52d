#include "StoryFixtures.h"
#include "TestMain.h"

#include "resolve/EDLExporter.h"
#include "resolve/StoryAnchors.h"
#include "resolve/StoryFrames.h"

#include <QTest>

#include <cmath>
#include <optional>

Q_DECLARE_METATYPE(MediaAxis)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

StorySegment anchoredSegment(double start, double end, const QString& path, double in, double out, qint64 index = 0)
{
    StorySegment s = Fixture::segment(start, end, path.mid(path.lastIndexOf(u'/') + 1), {}, std::nullopt, index);
    s.sourcePath = path;
    s.sourceIn = in;
    s.sourceOut = out;
    return s;
}

// The reel and source in/out of each event of an EDL.
QStringList events(const QString& edl)
{
    QStringList out;
    for (const QString& l : edl.split(u'\n')) {
        const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
        if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
            out.append(columns.at(1) + u' ' + columns.at(4) + u' ' + columns.at(5));
    }
    return out;
}

} // namespace

class TestStoryAnchors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A moment is tied to the file that holds most of it, with the part of that file it covers.
    void anchoring_data()
    {
        QTest::addColumn<MediaAxis>("layout");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("path"); // empty: not anchored
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        // A silent B-roll file gave the extraction nothing: it holds no time.
        const MediaAxis silentFirst({AxisFile{"/card/broll.mov", 0, 0}, AxisFile{"/rec/talk.wav", 0, 120}});
        QTest::addRow("after a silent file") << silentFirst << 10.0 << 15.0 << "/rec/talk.wav" << 10.0 << 15.0;
        const MediaAxis two({AxisFile{"/a/C0001.MOV", 0, 30}, AxisFile{"/b/C0001.MOV", 30, 70}});
        QTest::addRow("second of two same-named files") << two << 40.0 << 45.0 << "/b/C0001.MOV" << 10.0 << 15.0;
        QTest::addRow("over the join, most after it") << two << 29.0 << 35.0 << "/b/C0001.MOV" << 0.0 << 5.0;
        QTest::addRow("over the join, most before it") << two << 25.0 << 31.0 << "/a/C0001.MOV" << 25.0 << 30.0;
        QTest::addRow("past the last file's end") << two << 65.0 << 80.0 << "/b/C0001.MOV" << 35.0 << 40.0;
        QTest::addRow("outside every file") << two << 75.0 << 80.0 << "" << 0.0 << 0.0;
        QTest::addRow("ends before it starts") << two << 12.0 << 11.0 << "" << 0.0 << 0.0;
    }
    void anchoring()
    {
        QFETCH(MediaAxis, layout);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, path);
        QFETCH(double, in);
        QFETCH(double, out);
        const QList<StorySegment> story = StoryAnchors::anchored({Fixture::segment(start, end, QStringLiteral("x"))}, layout);
        QCOMPARE(story.at(0).sourcePath, path);
        QCOMPARE(story.at(0).isAnchored(), !path.isEmpty());
        if (!path.isEmpty()) {
            QCOMPARE(*story.at(0).sourceIn, in);
            QCOMPARE(*story.at(0).sourceOut, out);
            QCOMPARE(story.at(0).sourceClip, path.mid(path.lastIndexOf(u'/') + 1));
            // Already anchored: another layout later changes nothing.
            const MediaAxis other({AxisFile{path, 500, 1000}});
            QCOMPARE(StoryAnchors::anchored(story, other).at(0).toJson(), story.at(0).toJson());
        }
    }

    // The anchors travel with the answer as added keys; an answer without them reads as before.
    void anchorsAreAddedKeys()
    {
        const StorySegment plain = Fixture::segment(1, 2, QStringLiteral("a.wav"));
        QVERIFY(!plain.toJson().contains(QStringLiteral("sourcePath")));
        const StorySegment anchored = anchoredSegment(1, 2, QStringLiteral("/x/a.wav"), 0.5, 1.5);
        const StorySegment back = StorySegment::fromJson(JsonReader(anchored.toJson()));
        QCOMPARE(back.sourcePath, QStringLiteral("/x/a.wav"));
        QCOMPARE(back.sourceIn, std::optional<double>(0.5));
        QCOMPARE(back.sourceOut, std::optional<double>(1.5));
        QCOMPARE(StorySegment::fromJson(JsonReader(plain.toJson())).isAnchored(), false);
    }

    // Every writer places an anchored moment in its own file, whatever layout it is handed: a
    // layout rebuilt later (other lengths, another order, a silent file at full length) moves
    // nothing, and a moment whose file is not there is left out, never taken from another file.
    void placementFollowsTheAnchor()
    {
        using Fixture::media;
        const QList<MediaFileInfo> files{media("/card/broll.mov", 30, "00:00:00:00", true, false),
                                         media("/rec/talk.wav", 120)};
        const QList<StorySegment> story{anchoredSegment(10, 15, "/rec/talk.wav", 10, 15, 0),
                                        anchoredSegment(50, 55, "/rec/talk.wav", 50, 55, 1)};
        // The rebuilt layout of a reopened mine without its cache: B-roll at its full length.
        const MediaAxis rebuilt({AxisFile{"/card/broll.mov", 0, 30}, AxisFile{"/rec/talk.wav", 30, 150}});
        EDLExporter edl;
        edl.setMediaAxis(rebuilt);
        QCOMPARE(events(edl.exportText(QStringLiteral("Story"), story, files, 25)),
                 (QStringList{"talk 00:00:10:00 00:00:15:00", "talk 00:00:50:00 00:00:55:00"}));

        // The same story before anchors, on that layout, cut the B-roll and the wrong second.
        QList<StorySegment> unanchored = story;
        for (StorySegment& s : unanchored) {
            s.sourcePath.clear();
            s.sourceIn.reset();
            s.sourceOut.reset();
        }
        QVERIFY(events(edl.exportText(QStringLiteral("Story"), unanchored, files, 25)).first().startsWith("broll"));

        // Not among the files: left out with its reason, nothing slides into its place.
        const QList<StorySegment> elsewhere{anchoredSegment(10, 15, "/other/talk.wav", 10, 15, 0),
                                            anchoredSegment(50, 55, "/rec/talk.wav", 50, 55, 1)};
        const StoryFrames::Plan plan = StoryFrames::place(elsewhere, files, rebuilt, 25);
        QCOMPARE(plan.clips.size(), 1);
        QCOMPARE(plan.clipOfSegment, (QList<qsizetype>{-1, 0}));
        QCOMPARE(plan.clips.at(0).sourceStart, 50.0);
        QVERIFY(plan.notes.join(u'\n').contains(QStringLiteral("SKIP seg 0: talk.wav is not among the story's files (/other/talk.wav)")));

        // In an anchored story a moment without an anchor is one no file held.
        QList<StorySegment> mixed = story;
        mixed.append(Fixture::segment(40, 45, QStringLiteral("broll.mov"), {}, std::nullopt, 2));
        const StoryFrames::Plan mixedPlan = StoryFrames::place(mixed, files, rebuilt, 25);
        QCOMPARE(mixedPlan.clipOfSegment.at(2), qsizetype(-1));
        QVERIFY(mixedPlan.notes.join(u'\n').contains(QStringLiteral("SKIP seg 2: no file holds it")));
    }

    // A moment that no file holds for a whole frame is no cut: left out and said, whether it is
    // anchored or placed by the layout; one frame of it is a cut.
    void aMomentUnderAFrameIsLeftOut_data()
    {
        QTest::addColumn<bool>("anchored");
        QTest::addColumn<double>("length");
        QTest::addColumn<bool>("kept");
        QTest::addRow("half a frame, anchored") << true << 0.02 << false;
        QTest::addRow("half a frame, on the layout") << false << 0.02 << false;
        QTest::addRow("one frame, anchored") << true << 0.04 << true;
        QTest::addRow("one frame, on the layout") << false << 0.04 << true;
    }
    void aMomentUnderAFrameIsLeftOut()
    {
        QFETCH(bool, anchored);
        QFETCH(double, length);
        QFETCH(bool, kept);
        const QList<MediaFileInfo> files{Fixture::media("/rec/talk.wav", 60)};
        const MediaAxis layout({AxisFile{"/rec/talk.wav", 0, 60, 0.0}});
        StorySegment moment = anchored ? anchoredSegment(8, 8 + length, "/rec/talk.wav", 8, 8 + length, 0)
                                       : Fixture::segment(8, 8 + length, QStringLiteral("talk.wav"));
        const QList<StorySegment> story{anchoredSegment(2, 4, "/rec/talk.wav", 2, 4, 1), moment};
        const QList<StorySegment> used = anchored ? story : QList<StorySegment>{Fixture::segment(2, 4, "talk.wav"), moment};
        const StoryFrames::Plan plan = StoryFrames::place(used, files, layout, 25);
        const QString notes = plan.notes.join(u'\n');
        QCOMPARE(plan.clipOfSegment.at(1) >= 0, kept);
        QCOMPARE(notes.contains(QStringLiteral("SKIP seg 1: shorter than one frame")), !kept);
        if (kept)
            QCOMPARE(plan.clips.at(1).frames(), std::int64_t(1));
    }

    // An older story whose first file's sound could not be measured: no file after it has a place,
    // so each moment is left out with its own file and why, never as a moment of another file.
    void aMomentWithoutAPlaceIsNamedByItsFile()
    {
        using Fixture::media;
        QList<MediaFileInfo> files{media("/away/Z001.MOV", 40, "10:00:00:00", true), media("/cam/B001.MOV", 30, "11:00:00:00", true)};
        for (MediaFileInfo& file : files)
            file.pictureEnd = file.duration;
        const MediaAxis unmeasured({AxisFile{"/away/Z001.MOV", 0, 0, 0.0}, AxisFile{"/cam/B001.MOV", 0, 0, 0.0}});
        const QList<StorySegment> story{Fixture::segment(5, 9, QStringLiteral("Z001.MOV"), {}, std::nullopt, 0),
                                        Fixture::segment(45, 50, QStringLiteral("B001.MOV"), {}, std::nullopt, 1)};
        const StoryFrames::Plan plan = StoryFrames::place(story, files, unmeasured, 25);
        QVERIFY(plan.clips.isEmpty());
        const QString notes = plan.notes.join(u'\n');
        QVERIFY2(notes.contains(QStringLiteral("SKIP seg 0: Z001.MOV: where it lies is not known")), qPrintable(notes));
        QVERIFY2(notes.contains(QStringLiteral("SKIP seg 1: B001.MOV: where it lies is not known")), qPrintable(notes));
        QVERIFY2(!notes.contains(QStringLiteral("picture")), qPrintable(notes));
    }

    // Anchors saved on a layout that did not know where its files' sound begins move onto each
    // file's own clock where the sound start is known now, clamped at the first picture; those
    // of a file still not known, or whose start the layout kept, stay.
    void anchorsOnTheSoundsClockMove()
    {
        const MediaAxis recorded({AxisFile{"/cam/late.mov", 0, 5}, AxisFile{"/cam/early.mov", 5, 15},
                                  AxisFile{"/rec/talk.wav", 15, 30}, AxisFile{"/cam/kept.mov", 30, 40, 1.0}});
        const MediaAxis known({AxisFile{"/cam/late.mov", 0, 5, 0.4}, AxisFile{"/cam/early.mov", 5, 15, -0.5},
                               AxisFile{"/rec/talk.wav", 15, 30}, AxisFile{"/cam/kept.mov", 30, 40, 1.0}});
        const QList<StorySegment> story{anchoredSegment(1.2, 2.2, "/cam/late.mov", 1.2, 2.2, 0),
                                        anchoredSegment(5, 6, "/cam/early.mov", 0, 1, 1),
                                        anchoredSegment(16, 17, "/rec/talk.wav", 1, 2, 2),
                                        anchoredSegment(31, 32, "/cam/kept.mov", 2, 3, 3)};
        const QList<StorySegment> moved = StoryAnchors::onFileClocks(story, recorded, known);
        const QList<std::pair<double, double>> expected{{1.6, 2.6}, {0, 0.5}, {1, 2}, {2, 3}};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(std::abs(*moved.at(i).sourceIn - expected.at(i).first) < 1e-9, qPrintable(QString::number(i)));
            QVERIFY2(std::abs(*moved.at(i).sourceOut - expected.at(i).second) < 1e-9, qPrintable(QString::number(i)));
        }
        QCOMPARE(StoryAnchors::unplaced(moved, known), QStringList{"/rec/talk.wav"});
    }

    // A file that is no longer the one the mine was made from is not cut.
    void aChangedFileIsLeftOut()
    {
        using Fixture::media;
        QList<MediaFileInfo> files{media("/a/C0001.MOV", 300, "15:30:00:00", true), media("/rec/talk.wav", 60)};
        files[0].unavailable = QStringLiteral("has changed since this mine was made");
        const QList<StorySegment> story{anchoredSegment(10, 15, "/a/C0001.MOV", 10, 15, 0),
                                        anchoredSegment(40, 45, "/rec/talk.wav", 10, 15, 1)};
        const StoryFrames::Plan plan = StoryFrames::place(story, files, std::nullopt, 25);
        QCOMPARE(plan.clipOfSegment, (QList<qsizetype>{-1, 0}));
        QCOMPARE(plan.clips.at(0).media, qsizetype(1));
        QCOMPARE(plan.clips.at(0).sourceStart, 10.0);
        QVERIFY(plan.notes.join(u'\n').contains(
            QStringLiteral("SKIP seg 0: C0001.MOV has changed since this mine was made (/a/C0001.MOV)")));
    }

    // A moment that runs past what its file holds is cut to it, said and marked, and the story's
    // figures count what is cut.
    void aMomentCutShortIsSaid_data()
    {
        QTest::addColumn<double>("fileLength");
        QTest::addColumn<double>("length"); // of the placed clip
        QTest::addColumn<bool>("shortened");
        QTest::addRow("whole") << 60.0 << 12.0 << false;
        QTest::addRow("file ends 2 s early") << 50.0 << 10.0 << true;
        QTest::addRow("within half a frame") << 51.99 << 12.0 << false;
    }
    void aMomentCutShortIsSaid()
    {
        QFETCH(double, fileLength);
        QFETCH(double, length);
        QFETCH(bool, shortened);
        const QList<MediaFileInfo> files{Fixture::media("/rec/talk.wav", fileLength)};
        const QList<StorySegment> story{anchoredSegment(40, 52, "/rec/talk.wav", 40, 52)};
        const StoryFrames::Plan plan = StoryFrames::place(story, files, std::nullopt, 25);
        QCOMPARE(plan.clips.size(), 1);
        QVERIFY(qAbs(plan.clips.at(0).length - length) < 0.05);
        QCOMPARE(plan.clips.at(0).shortened, shortened);
        QCOMPARE(plan.notes.join(u'\n').contains(QStringLiteral("cut short")), shortened);

        MiningResults results;
        StorySegment kept = story.first();
        kept.sourceOut = std::min(52.0, fileLength);
        results.segments = {kept};
        QVERIFY(qAbs(results.keptDuration() - std::min(12.0, fileLength - 40)) < 1e-9);
    }
};

ORELO_TEST_MAIN(TestStoryAnchors)
#include "tst_storyanchors.moc"
