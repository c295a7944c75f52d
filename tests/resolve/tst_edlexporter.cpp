/*
 * Feeds small made-up stories to the EDL writer and compares the text it returns, bringing in the
 * FCPXML and FCP7 writers where the lists must agree. Segment times lie on one story axis on which
 * the listed files follow each other end to end, so a test picks a file by choosing a time. A slot
 * ending in _data fills a table, and Qt Test runs the slot of the same name once for each row.
 * Event lines are read by column: the reel starts at 5, the track at 14 and the four timecodes at
 * 29.
 */
#include "StoryFixtures.h"
#include "TestMain.h"
#include "XmlCheck.h"

#include "resolve/EDLExporter.h"
#include "resolve/EditListFile.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Qt Test keeps column values by their meta type, so the optional needs one to serve as a table
// column and be fetched again.
Q_DECLARE_METATYPE(std::optional<int>)

using Fixture::media;
using Fixture::segment;

class TestEDLExporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each list points at the sound the mine heard of each file: a camera whose talk is on a later
    // stream, a recorder heard on one channel. A layout that does not say keeps the first stream.
    void listsPointAtTheHeardSound_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<qint64>("channels"); // of each stream
        // Streams and channels count from zero here, while the track numbers and srcCh values
        // expected of the lists count from one.
        QTest::addColumn<std::optional<int>>("stream");
        QTest::addColumn<std::optional<int>>("channel");
        QTest::addColumn<QString>("asset");   // FCPXML
        QTest::addColumn<QString>("sources"); // FCPXML, on the clip
        QTest::addColumn<int>("track");       // FCP7
        QTest::addColumn<QString>("edlTrack");
        const std::optional<int> none;
        QTest::addRow("camera, talk on its second mono stream")
            << true << qint64(1) << std::optional<int>(1) << none << "audioSources=\"2\" audioChannels=\"2\""
            << "<audio-channel-source srcCh=\"2\" role=\"dialogue\"/>\n"
               "              <audio-channel-source srcCh=\"1\" enabled=\"0\"/>\n"
            << 2 << "V     ";
        // Streams up to the heard one are declared and no further: stream 2 makes three sources of
        // one channel, with source 3 as dialogue and "1, 2" switched off.
        QTest::addRow("camera, talk on the third of four")
            << true << qint64(1) << std::optional<int>(2) << none << "audioSources=\"3\" audioChannels=\"3\""
            << "<audio-channel-source srcCh=\"3\" role=\"dialogue\"/>\n"
               "              <audio-channel-source srcCh=\"1, 2\" enabled=\"0\"/>\n"
            << 3 << "V     ";
        // One stream of two channels: channel 1 becomes srcCh 2 in FCPXML and A2 in the EDL, while
        // FCP7 still points at track 1, since its track follows the stream.
        QTest::addRow("recorder, lav on the right")
            << false << qint64(2) << std::optional<int>(0) << std::optional<int>(1)
            << "audioSources=\"1\" audioChannels=\"2\""
            << "<audio-channel-source srcCh=\"2\" role=\"dialogue\"/>\n"
               "              <audio-channel-source srcCh=\"1\" enabled=\"0\"/>\n"
            << 1 << "A2    ";
        QTest::addRow("layout that does not say") << false << qint64(2) << none << none
                                                  << "audioSources=\"1\" audioChannels=\"2\"" << "" << 1 << "A     ";
    }
    void listsPointAtTheHeardSound()
    {
        QFETCH(bool, video);
        QFETCH(qint64, channels);
        QFETCH(std::optional<int>, stream);
        QFETCH(std::optional<int>, channel);
        QFETCH(QString, asset);
        QFETCH(QString, sources);
        QFETCH(int, track);
        QFETCH(QString, edlTrack);
        MediaFileInfo file = media("/shoot/S2.mov", 30, "10:00:00:00", video);
        file.fps = 25;
        file.channels = channels;
        const MediaAxis axis({AxisFile{file.path, 0, 30, 0.0, stream, channel}});
        const QList<StorySegment> story{segment(2, 5, "S2.mov", "said")};

        FCPXMLExporter fcpxml;
        // The heard stream and channel reach an exporter through the axis, so it is set before
        // exportText; the media record itself tells just the channel count.
        fcpxml.setMediaAxis(axis);
        const QString document = fcpxml.exportText("P", story, {file}, 25);
        QCOMPARE(XmlCheck::fcpxmlProblems(document), QString());
        QVERIFY2(document.contains(asset), qPrintable(document));
        QCOMPARE(document.contains(QStringLiteral("<audio-channel-source")), !sources.isEmpty());
        // Joins the expected elements to the closing tag, so they must be the last children of the
        // clip. With no sources expected, the closing tag has to follow another self-closed
        // element directly.
        QVERIFY2(document.contains(QStringLiteral("/>\n") + (sources.isEmpty() ? QString() : QStringLiteral("              ") + sources)
                                   + QStringLiteral("            </asset-clip>")),
                 qPrintable(document));

        PremiereXMLExporter fcp7;
        fcp7.setMediaAxis(axis);
        const QString xml = fcp7.exportText("P", story, {file}, 25);
        QVERIFY2(xml.contains(QStringLiteral("<mediatype>audio</mediatype>\n              <trackindex>") + QString::number(track)
                              + QStringLiteral("</trackindex>")),
                 qPrintable(xml));
        // The file has a sound track for each stream up to the one heard.
        QCOMPARE(xml.count(QStringLiteral("<channelcount>") + QString::number(channels) + QStringLiteral("</channelcount>")),
                 qsizetype(stream.value_or(0) + 1));

        EDLExporter edl;
        edl.setMediaAxis(axis);
        const QString list = edl.exportText("P", story, {file}, 25);
        QVERIFY2(list.contains(QStringLiteral("001  S2       ") + edlTrack + QStringLiteral("C        ")), qPrintable(list));
    }

    // One whole list compared letter by letter. The first file covers 0 to 100 s of the story and
    // the second 100 to 150 s, so the segment at 110.25 lies 10.25 s into CLIP0001: 10:00:00:12
    // plus 10 s and 6 frames at 24 gives 10:00:10:18.
    void smallStory()
    {
        const QList<MediaFileInfo> files{
            media("/shoot/Interview A.wav", 100, "01:00:00:00"),
            media("/shoot/CLIP0001.mov", 50, "10:00:00:12", true),
        };
        const QString lead = QStringLiteral("So I told them we would build it ourselves, no matter what");
        // The length matters to the cut of the comment: 58 letters, the emoji and the exclamation
        // mark make 60 code points, and the expected text stops there. In UTF-16 units the same
        // text is 61 long, as the emoji takes two.
        QCOMPARE(lead.size(), 58);
        // The first segment carries index 7 and is still expected as event 001, so events are
        // numbered by their place in the list. An absent chapter writes no line, while the empty
        // one of the fourth segment writes "* CHAPTER: " with nothing after it; an empty
        // transcript writes no comment. In the last one, "\r\n" becomes a single space.
        const QList<StorySegment> story{
            segment(12, 17.5, "Interview A.wav", "We started with nothing.", "Beginnings", 7),
            segment(110.25, 113, "CLIP0001.mov", lead + u"\U0001F600! And then we laughed."_qs),
            // Named for a file not on the list: reel, track, name and times all come from the file
            // the axis puts under it.
            segment(20, 22, "interview_take_03.wav", "Take three."),
            segment(140, 141, "", "", ""),
            segment(30, 31, "Interview A.wav", "First line\nsecond line\r\nthird", "Part\ntwo"),
        };
        const QString expected = QStringLiteral(
            "TITLE: Orelo Story Edit\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  Intervie A     C        01:00:12:00 01:00:17:12 00:00:00:00 00:00:05:12\n"
            "* FROM CLIP NAME: Interview A.wav\n"
            "* COMMENT: We started with nothing.\n"
            "* CHAPTER: Beginnings\n"
            "\n"
            "002  CLIP0001 V     C        10:00:10:18 10:00:13:12 00:00:05:12 00:00:08:06\n"
            "* FROM CLIP NAME: CLIP0001.mov\n"
            "* COMMENT: ")
            + lead + u"\U0001F600!\n"_qs
            + QStringLiteral(
                "\n"
                "003  Intervie A     C        01:00:20:00 01:00:22:00 00:00:08:06 00:00:10:06\n"
                "* FROM CLIP NAME: Interview A.wav\n"
                "* COMMENT: Take three.\n"
                "\n"
                "004  CLIP0001 V     C        10:00:40:12 10:00:41:12 00:00:10:06 00:00:11:06\n"
                "* FROM CLIP NAME: CLIP0001.mov\n"
                "* CHAPTER: \n"
                "\n"
                "005  Intervie A     C        01:00:30:00 01:00:31:00 00:00:11:06 00:00:12:06\n"
                "* FROM CLIP NAME: Interview A.wav\n"
                "* COMMENT: First line second line third\n"
                "* CHAPTER: Part two\n"
                "\n");
        QCOMPARE(EDLExporter().exportText("Orelo Story Edit", story, files), expected);
    }

    // With no story and no files the list still has its title, its FCM line and the blank line
    // after them.
    void noSegmentsGiveTheHeaderAlone()
    {
        QCOMPARE(EDLExporter().exportText("Orelo Story Edit", {}),
                 QStringLiteral("TITLE: Orelo Story Edit\nFCM: NON-DROP FRAME\n\n"));
        // A line break in the title would start a bogus line.
        QCOMPARE(EDLExporter().exportText("Orelo\nStory", {}),
                 QStringLiteral("TITLE: Orelo Story\nFCM: NON-DROP FRAME\n\n"));
    }

    // Without media the source times are the story times; each 5.03 s event is cut from the frames
    // nearest its two ends (121 frames at 24), wherever it lands on the record side.
    void withoutMediaTheStoryTimesAreTheSource()
    {
        // At 24 fps, 6.03 s is frame 144.72, rounded to 145, so the first event runs from 24 to
        // 145. The record side adds up whole frames: 121, 242 and 363, the last being 00:00:15:03.
        const QList<StorySegment> story{segment(1, 6.03, "a.wav"), segment(10, 15.03, "b.wav"),
                                        segment(20, 25.03, "c.wav"), segment(9, 8, "d.wav")};
        const QStringList lines = EDLExporter().exportText("P", story).split(u'\n');
        QStringList events;
        for (const QString& line : lines) {
            // Event lines begin with their number; the title, FCM and "*" lines do not, so a
            // leading digit picks the events out.
            if (line.size() > 3 && line[0].isDigit())
                events << line.mid(29);
        }
        QCOMPARE(events, (QStringList{
                             "00:00:01:00 00:00:06:01 00:00:00:00 00:00:05:01",
                             "00:00:10:00 00:00:15:01 00:00:05:01 00:00:10:02",
                             "00:00:20:00 00:00:25:01 00:00:10:02 00:00:15:03",
                             // Ends before it starts: no event, never a backwards one.
                         }));
    }

    // The track letter comes from hasVideo when the file is listed, and otherwise from the clip
    // name's extension, where a name without one counts as video. The reel is padded to eight
    // places, so the letter stands in the same column in each row.
    void reelAndTrack_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("listedWithVideo");
        QTest::addColumn<QString>("field"); // reel field, a space and the track
        QTest::addRow("audio extension") << "interview_take_03.wav" << false << "intervie A";
        QTest::addRow("upper-case extension") << "Boom.FLAC" << false << "Boom     A";
        QTest::addRow("camera file") << "CAM_B.MXF" << false << "CAM_B    V";
        QTest::addRow("no extension") << "Clip" << false << "Clip     V";
        QTest::addRow("empty clip") << "" << false << "AX       V";
        QTest::addRow("spaces and punctuation become _") << "a b,c.d.aiff" << false << "a_b_c_d  A";
        QTest::addRow("listed file decides by hasVideo") << "voice.wav" << true << "voice    V";
        // Five emoji are ten UTF-16 units but give five underscores, one for each character as it
        // is read.
        QTest::addRow("emoji reel") << u"\U0001F3AC\U0001F3AC\U0001F3AC\U0001F3AC\U0001F3AC.mov"_qs << false
                                    << "_____    V";
        QTest::addRow("line break in a name") << "two\nlines.wav" << false << "two_line A";
    }
    void reelAndTrack()
    {
        QFETCH(QString, clip);
        QFETCH(bool, listedWithVideo);
        QFETCH(QString, field);
        QList<MediaFileInfo> files;
        // Listed just for the row that needs it; in the others the list of files stays empty, and
        // the name has to decide.
        if (listedWithVideo)
            files << media("/m/" + clip, 10, std::nullopt, true);
        const QString text = EDLExporter().exportText("P", {segment(0, 1, clip)}, files);
        // The title, the FCM line and a blank line come first, so the first event is at index 3. A
        // line break let through from the clip name would split the event and fail the length
        // check below.
        const QString event = text.split(u'\n').at(3);
        QCOMPARE(event.mid(5, 10), field);
        QCOMPARE(event.mid(15, 14), QStringLiteral("     C        "));
        // 29 columns before the times, four timecodes of 11 characters and the three spaces
        // between them make 76.
        QCOMPARE(event.size(), 29 + 4 * 11 + 3);
    }

    // A file's timecode is a clock: an in point past midnight reads 00:00:…; an out point is the
    // in point plus the length, so an event across midnight ends at 24:00:….
    void sourceTimecodesWrapAtMidnight()
    {
        QList<MediaFileInfo> files{media("/m/night.mov", 60, "23:59:50:00", true)};
        files[0].fps = 25;
        const QString text = EDLExporter().exportText("P", {segment(8, 16, "night.mov"), segment(11, 12, "night.mov")}, files, 25);
        QCOMPARE(text.split(u'\n').at(3).mid(29), QStringLiteral("23:59:58:00 24:00:06:00 00:00:00:00 00:00:08:00"));
        // The segments have no transcript or chapter, so an event takes three lines: itself, its
        // clip name and a blank one. The second event is therefore at index 6.
        QCOMPARE(text.split(u'\n').at(6).mid(29), QStringLiteral("00:00:01:00 00:00:02:00 00:00:08:00 00:00:09:00"));
    }

    // Every file has a reel of its own, also where names give no readable one or the same one,
    // and the same reel on every event that cuts from it.
    void everyFileItsOwnReel()
    {
        const QList<MediaFileInfo> files{media(u"/m/интервью.wav"_qs, 10), media(u"/m/取材.wav"_qs, 10),
                                         media("/m/Take 1.wav", 10), media("/day2/Take 1.wav", 10),
                                         media(u"/m/採訪.mov"_qs, 10)};
        const QStringList reels = EDLExporter::reelNames(files);
        // A name with nothing readable in it becomes R_ and the file's place in the list. The
        // second "Take 1" gets its place, 4, as a suffix, which makes exactly the eight characters
        // a reel may have.
        QCOMPARE(reels, (QStringList{"R_1", "R_2", "Take_1", "Take_1_4", "R_5"}));
        QList<StorySegment> story;
        // The files last ten seconds each, so file i covers i*10 to i*10+10, and two segments fall
        // in it. The clip name "x" matches no file, which leaves the time alone to find the reel.
        for (int i = 0; i < 5; ++i)
            story << segment(i * 10 + 1, i * 10 + 2, "x") << segment(i * 10 + 5, i * 10 + 6, "x");
        const QStringList lines = EDLExporter().exportText("P", story, files).split(u'\n');
        QStringList used;
        for (const QString& line : lines) {
            if (line.size() > 3 && line[0].isDigit())
                used << line.mid(5, 8).trimmed();
        }
        QCOMPARE(used, (QStringList{"R_1", "R_1", "R_2", "R_2", "Take_1", "Take_1", "Take_1_4", "Take_1_4", "R_5", "R_5"}));
    }

    // The reel made from a name by itself, with no list of files to keep it distinct from others.
    void reelName_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("reel");
        QTest::addRow("cut to eight") << "interview_take_03.wav" << "intervie";
        QTest::addRow("last dot only") << "take.02.wav" << "take_02";
        QTest::addRow("case kept") << "CAM_B.MXF" << "CAM_B";
        // The e and its combining accent are two code points but one letter to the reader, so they
        // give one underscore; the space gives the second, and the cut to eight follows:
        // "Caf__Noi".
        QTest::addRow("accented letter is one _") << u"Cafe\u0301 Noir.wav"_qs << "Caf__Noi";
        // Replaced characters are not merged: the space and the opening quote give two underscores
        // in a row.
        QTest::addRow("ampersand and quotes") << "R&D \"x\".mov" << "R_D__x_";
        QTest::addRow("empty") << "" << "AX";
    }
    void reelName()
    {
        QFETCH(QString, clip);
        QFETCH(QString, reel);
        QCOMPARE(EDLExporter::reelName(clip), reel);
    }

    // The source timecode of a file's first frame is its start timecode, at every list rate.
    void startTimecodesAtEachRate_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("startTimecode");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QString>("sourceIn");
        for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0}) {
            QTest::addRow("10:00:00:12 at %g", fps) << fps << "10:00:00:12" << 0.0 << "10:00:00:12";
            QTest::addRow("01:00:00:00 at %g", fps) << fps << "01:00:00:00" << 0.0 << "01:00:00:00";
        }
        // 1.5 s at 25 fps is 37.5 frames, rounded up to 38, so 01:13; at 29.97 it is 44.955,
        // rounded to 45 and read as 01:15 on a clock of 30 labels a second.
        QTest::addRow("a second and a half in at 25") << 25.0 << "01:00:00:00" << 1.5 << "01:00:01:13";
        QTest::addRow("a second and a half in at 29.97") << 29.97 << "01:00:00:00" << 1.5 << "01:00:01:15";
    }
    void startTimecodesAtEachRate()
    {
        QFETCH(double, fps);
        QFETCH(QString, startTimecode);
        QFETCH(double, offset);
        QFETCH(QString, sourceIn);
        // The first file pushes the tested one to 20 s. At 23.976 that is frame 479.52, between
        // two frames, and the first frame must still read the start timecode exactly.
        QList<MediaFileInfo> files{media("/m/first.wav", 20), media("/m/second.mov", 20, startTimecode, true)};
        files[1].fps = fps;
        const QString text = EDLExporter().exportText("P", {segment(20 + offset, 22 + offset, "second.mov")}, files, fps);
        QCOMPARE(text.split(u'\n').at(3).mid(29, 11), sourceIn);
    }

    // An event's source and record sides span the same frames, each record in is the previous
    // record out, and no field is negative, whatever the rate and however the times fall.
    void eventsAreFrameExact_data()
    {
        QTest::addColumn<double>("fps");
        for (const double fps : {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94})
            QTest::addRow("%g fps", fps) << fps;
    }
    void eventsAreFrameExact()
    {
        QFETCH(double, fps);
        const QList<MediaFileInfo> files{media("/m/a.wav", 900, "01:00:00:00"), media("/m/b.mov", 900, "10:00:00:05", true)};
        // The first three are the awkward ones: ends between frames, a start before the first
        // file, and a segment across the join at 900 s.
        QList<StorySegment> story{segment(1.234, 5.678, "a.wav"), segment(-2, 1, "a.wav"), segment(898, 903, "a.wav")};
        for (int i = 0; i < 300; ++i) {
            // The small terms that repeat after 7 and 13 steps, and the third of a second, spread
            // starts and lengths over many parts of a frame. The last segment ends before 1800 s,
            // so the loop's segments stay within the media.
            const double start = i * 5.9 + 0.001 * (i % 7) + 1.0 / 3.0;
            story << segment(start, start + 1.0 + (i % 13) * 0.1237, i < 150 ? "a.wav" : "b.mov");
        }
        const QStringList lines = EDLExporter().exportText("P", story, files, fps).split(u'\n');
        const std::int64_t nominal = std::llround(fps);
        // Turns a label into a frame count: at 24 fps, 01:00:01:06 is 3601 * 24 + 6 = 86430. This
        // holds for colon-separated labels that skip no numbers, as the start timecodes here give,
        // with 23.976 counted as 24 and 59.94 as 60.
        const auto frameOf = [nominal](const QString& timecode) {
            const QStringList f = timecode.split(u':');
            return ((f[0].toLongLong() * 60 + f[1].toLongLong()) * 60 + f[2].toLongLong()) * nominal + f[3].toLongLong();
        };
        std::int64_t recordEnd = 0;
        int events = 0;
        for (const QString& line : lines) {
            if (line.size() < 29 || !line[0].isDigit())
                continue;
            ++events;
            // Neither the reels nor the track letters hold a dash, so one in the line could come
            // just from a negative time.
            QVERIFY2(!line.contains(u'-'), qPrintable(line));
            const QStringList times = line.mid(29).split(u' ');
            QCOMPARE(times.size(), 4);
            for (const QString& time : times)
                QVERIFY2(time.split(u':').at(3).toLongLong() < nominal, qPrintable(line));
            QCOMPARE(frameOf(times[1]) - frameOf(times[0]), frameOf(times[3]) - frameOf(times[2]));
            // recordEnd starts at zero, so this also checks that the first event begins the record
            // side at 00:00:00:00.
            QCOMPARE(frameOf(times[2]), recordEnd);
            recordEnd = frameOf(times[3]);
        }
        // Each of the 303 segments overlaps a file by more than a frame, so none may go missing;
        // without this count, an empty list would pass the loop.
        QCOMPARE(events, story.size());
    }

    // Where a segment reaches outside its file, the event keeps the part inside it.
    void eventsStayInsideTheirFile_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("times");
        // Both ends are rounded and the length is their difference: 29.616 becomes 30 and 136.272
        // becomes 136, which leaves 106 frames, or 04:10. Rounding 4.444 s by itself would give
        // 107.
        QTest::addRow("length counted once") << 1.234 << 5.678 << "01:00:01:06 01:00:05:16 00:00:00:00 00:00:04:10";
        QTest::addRow("before the first file") << -2.0 << 1.0 << "01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00";
        // The segment lies two seconds in each of two files, and such a tie goes to the earlier
        // one.
        QTest::addRow("past the file's end") << 8.0 << 12.0 << "01:00:08:00 01:00:10:00 00:00:00:00 00:00:02:00";
        // Nothing of it inside a file: no event (the XML writers leave it out too).
        QTest::addRow("past the last file") << 31.0 << 33.0 << "";
        // A segment across a join belongs to the file that holds most of it.
        QTest::addRow("mostly before the join") << 19.0 << 20.5 << "02:00:09:00 02:00:10:00 00:00:00:00 00:00:01:00";
        QTest::addRow("mostly after the join") << 19.5 << 21.0 << "02:00:10:00 02:00:11:00 00:00:00:00 00:00:01:00";
    }
    void eventsStayInsideTheirFile()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, times);
        const QList<MediaFileInfo> files{media("/m/a.wav", 10, "01:00:00:00"), media("/m/b.wav", 10, "02:00:00:00"),
                                         media("/m/c.wav", 10, "02:00:10:00")};
        const QString text = EDLExporter().exportText("P", {segment(start, end, "a.wav")}, files);
        // When no event is written, index 3 is the empty string left after the header's last line
        // break, so the expected text is empty as well.
        QCOMPARE(text.split(u'\n').at(3).mid(29), times);
        // Without media nothing is negative either.
        if (start < 0) {
            const QString bare = EDLExporter().exportText("P", {segment(start, end, "a.wav")});
            QCOMPARE(bare.split(u'\n').at(3).mid(29), QStringLiteral("00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00"));
        }
    }

    void writesTheFileWholeOrNotAtAll()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("story_edit.edl");
        const QList<StorySegment> story{segment(0, 1, u"\u00e9t\u00e9.wav"_qs)};
        EDLExporter().exportToFile(path, "Orelo Story Edit", story);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The accented clip name makes the encoding show: the bytes on disk must be the returned
        // text in UTF-8 and nothing more.
        QCOMPARE(written.readAll(), EDLExporter().exportText("Orelo Story Edit", story).toUtf8());
        written.close();

        const QString missingFolder = dir.filePath("missing/story_edit.edl");
        // The folder in the path does not exist. The export must throw, and must not create the
        // folder or the file on its way.
        QVERIFY_THROWS_EXCEPTION(EditListWriteError, EDLExporter().exportToFile(missingFolder, "P", story));
        QVERIFY(!QFile::exists(missingFolder));
        try {
            EDLExporter().exportToFile(missingFolder, "P", story);
        } catch (const EditListWriteError& error) {
            QVERIFY(error.localizedDescription().contains(missingFolder));
        }

        // A path that cannot be written leaves no trace beside it either.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The target is a folder, so it cannot be written as a file. The listing taken before
        // still holds the story_edit.edl of the first export, and comparing the two shows that it
        // survives and that no temporary file is left.
        QVERIFY_THROWS_EXCEPTION(EditListWriteError, EDLExporter().exportToFile(dir.path(), "P", story));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // A file's clock as the list writes it: in its own notation, an out point that runs on past
    // midnight, and for a file at another rate than the list's the list's label nearest to what
    // its clock reads (not to the real time), said once as such.
    void sourceClocks_data()
    {
        QTest::addColumn<QString>("timecode");
        QTest::addColumn<double>("fileFps");
        QTest::addColumn<double>("sequenceFps");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("fcm");
        QTest::addColumn<QString>("times");
        QTest::addColumn<qsizetype>("notes");
        // The exact rate. Rows that pair it with a list at 29.97 expect no note, so the two count
        // as the same rate.
        const double ntsc = 30000.0 / 1001.0;
        QTest::addRow("drop-frame camera") << "00:59:59;28" << ntsc << 29.97 << 0.0 << 2.0 << "DROP FRAME"
                                           << "00:59:59;28 01:00:01;28 00:00:00;00 00:00:02;00" << qsizetype(0);
        // 58 frames from 23:59:59:15: 15 reach midnight and 43 remain, which reads 24:00:01:13.
        QTest::addRow("crossing midnight") << "23:59:59:15" << ntsc << 29.97 << 0.0 << 58 / ntsc << "NON-DROP FRAME"
                                           << "23:59:59:15 24:00:01:13 00:00:00:00 00:00:01:28" << qsizetype(0);
        QTest::addRow("in point past midnight wraps") << "23:59:59:00" << 25.0 << 25.0 << 2.0 << 3.0 << "NON-DROP FRAME"
                                                      << "00:00:01:00 00:00:02:00 00:00:00:00 00:00:01:00" << qsizetype(0);
        // 1.3 s is frame 65 of the camera, which its clock reads as 11:00:01:15. Fifteen fiftieths
        // of a second are 7.5 frames at 25, rounded to 8.
        QTest::addRow("50 fps camera in a 25 list") << "11:00:00:00" << 50.0 << 25.0 << 1.3 << 3.3 << "NON-DROP FRAME"
                                                    << "11:00:01:08 11:00:03:08 00:00:00:00 00:00:02:00" << qsizetype(1);
        // The label 28 out of 30 is 23.33 frames at 25, hence 23. The list takes its own notation
        // from its rate, so it stays NON-DROP although the camera drops.
        QTest::addRow("drop-frame camera in a 25 list") << "00:59:59;28" << ntsc << 25.0 << 0.0 << 2.0 << "NON-DROP FRAME"
                                                        << "00:59:59:23 01:00:01:23 00:00:00:00 00:00:02:00" << qsizetype(1);
        // 10:00:00:00 of a 29.97 clock that does not drop: 1.001 s of it reads one second on.
        QTest::addRow("non-drop 29.97 camera in a 25 list") << "10:00:00:00" << ntsc << 25.0 << 1.001 << 2.001
                                                            << "NON-DROP FRAME"
                                                            << "10:00:01:00 10:00:02:00 00:00:00:00 00:00:01:00" << qsizetype(1);
    }
    void sourceClocks()
    {
        QFETCH(QString, timecode);
        QFETCH(double, fileFps);
        QFETCH(double, sequenceFps);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, fcm);
        QFETCH(QString, times);
        QFETCH(qsizetype, notes);
        MediaFileInfo file = media("/shoot/A001.mov", 60, timecode, true);
        file.fps = fileFps;
        EDLExporter exporter;
        QStringList log;
        exporter.setLog([&log](const QString& line) { log.append(line); });
        // Twice in the story: a file at another rate is still said once.
        const QString text = exporter.exportText("P", {segment(start, end, "A001.mov"), segment(start, end, "A001.mov")},
                                                 {file}, sequenceFps);
        QVERIFY2(text.contains(QStringLiteral("FCM: ") + fcm + u'\n'), qPrintable(text));
        // Both events cut the same source span; the first is matched because its record side
        // starts at zero, as the column expects.
        QVERIFY2(text.contains(QStringLiteral("001  A001     V     C        ") + times + u'\n'), qPrintable(text));
        QCOMPARE(log.size(), notes);
        if (notes) {
            QVERIFY2(log.first().startsWith(QStringLiteral("EDL: /shoot/A001.mov runs at ")), qPrintable(log.first()));
            QVERIFY2(log.first().endsWith(QStringLiteral(
                         ": its source timecodes are its own clock's readings, each rounded to the nearest sequence "
                         "frame (the XML lists cut the frame nearest the real time, which can differ)")),
                     qPrintable(log.first()));
        }
    }

    // CMX 3600 readers refuse a list above 60 fps: such a list is still written, and the log
    // says so once.
    void rateAboveSixtyIsNamed_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("note");
        QTest::addRow("119.88") << 120000.0 / 1001 << "EDL: the sequence runs at 119.88 fps, and CMX 3600 readers refuse rates above 60";
        QTest::addRow("120") << 120.0 << "EDL: the sequence runs at 120 fps, and CMX 3600 readers refuse rates above 60";
        QTest::addRow("59.94") << 60000.0 / 1001 << "";
        QTest::addRow("60") << 60.0 << "";
    }
    void rateAboveSixtyIsNamed()
    {
        QFETCH(double, fps);
        QFETCH(QString, note);
        MediaFileInfo file = media("/shoot/A001.mov", 60, QStringLiteral("01:00:00:00"), true);
        // File and list run at the same rate, so the note about a differing clock cannot add a
        // line to the log counted below.
        file.fps = fps;
        EDLExporter exporter;
        QStringList log;
        exporter.setLog([&log](const QString& line) { log.append(line); });
        const QString text = exporter.exportText("P", {segment(1, 2, "A001.mov"), segment(3, 4, "A001.mov")}, {file}, fps);
        QVERIFY(text.contains(QStringLiteral("002  A001")));
        // Two events are written, yet one line is expected for a rate above 60 and none at exactly
        // 60.
        QCOMPARE(log.size(), note.isEmpty() ? 0 : 1);
        if (!note.isEmpty())
            QVERIFY2(log.first().startsWith(note), qPrintable(log.first()));
    }

    // A moment that runs to the end of a file which stops off the frame grid starts at the frame
    // nearest to its start and ends with the file's last whole frame: its start never moves to
    // keep a length the file does not hold.
    void momentAtAFileEndOffTheGrid_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("event");
        // The file ends at frame 250.5, so 250 is its last whole end. The start, 199.53, rounds to
        // 200 and leaves 50 frames; the length by itself is 50.97 frames, and 51 of them would run
        // past the file or pull the start back.
        QTest::addRow("0.47 frame before frame 200") << 7.9812 << " 00:00:08:00 00:00:10:00 00:00:00:00 00:00:02:00";
        // 8.02 s is frame 200.5, rounded up to 201, which leaves 49 frames, or 01:24.
        QTest::addRow("half a frame after frame 200") << 8.02 << " 00:00:08:01 00:00:10:00 00:00:00:00 00:00:01:24";
    }
    void momentAtAFileEndOffTheGrid()
    {
        QFETCH(double, start);
        QFETCH(QString, event);
        QStringList log;
        EDLExporter edl;
        edl.setLog([&log](const QString& text) { log.append(text); });
        const QString text = edl.exportText("P", {segment(start, 10.02, "a.wav")}, {media("/shoot/a.wav", 10.02)}, 25);
        QVERIFY2(text.contains(event), qPrintable(text));
        // Losing the part of a frame at the file's end is no reason for a line in the log.
        QCOMPARE(log, QStringList{});
    }

    // A segment that ends before it starts is left out of every list alike, with one line each.
    void reversedSegmentLeftOut()
    {
        const QList<MediaFileInfo> files{media("/shoot/a.wav", 100)};
        const QList<StorySegment> story{segment(1, 2, "a.wav", "one"), segment(20, 15, "a.wav", "backwards"),
                                        segment(3, 4, "a.wav", "three")};
        // "seg 1" is the place in the story counted from zero; the segments' own index fields are
        // all 0 here.
        const QString line = QStringLiteral("SKIP seg 1: ends before it starts (20.0s–15.0s)");
        QStringList log;
        const auto into = [&log](const QString& text) { log.append(text); };
        EDLExporter edl;
        edl.setLog(into);
        const QString edlText = edl.exportText("P", story, files, 25);
        QCOMPARE(edlText.count(QStringLiteral("* FROM CLIP NAME: a.wav")), 2);
        // The third segment follows the first on the record side with no gap where the reversed
        // one stood.
        QVERIFY(edlText.contains(QStringLiteral("00:00:03:00 00:00:04:00 00:00:01:00 00:00:02:00")));
        FCPXMLExporter fcpxml;
        fcpxml.setLog(into);
        QCOMPARE(fcpxml.exportText("P", story, files, 25).count(QStringLiteral("<asset-clip")), 2);
        PremiereXMLExporter fcp7;
        fcp7.setLog(into);
        QCOMPARE(fcp7.exportText("P", story, files, 25).count(QStringLiteral("<clipitem")), 2);
        // The three exporters share one log, so three equal lines mean that each wrote the same
        // words once.
        QCOMPARE(log, (QStringList{line, line, line}));
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it; without that, its meta-object code would be missing at link time.
ORELO_TEST_MAIN(TestEDLExporter)
#include "tst_edlexporter.moc"
