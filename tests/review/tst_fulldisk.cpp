// Every file the program keeps, written again on a disk that fills up mid-write: the failure is
// reported and the good file before it is kept as it was.
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectFolders.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/StoryExports.h"
#include "pipeline/WordTiming.h"
#include "resolve/EditListFile.h"
#include "review/ReviewActionLog.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Room for the good files, not for the new ones: every new one is several times this.
constexpr rlim_t diskRoom = 5000;

// Moments start 10 s apart and last 6 s, so they never overlap: index 2 runs from 20 to 26. The
// long transcript makes the written files grow quickly with the number of moments.
StorySegment moment(qint64 index)
{
    StorySegment s;
    s.index = index;
    s.startTime = 10.0 * double(index);
    s.endTime = s.startTime + 6;
    s.sourceClip = QStringLiteral("C0001.MOV");
    s.transcript = QStringLiteral("A line long enough to fill a card of its own, said at moment ") + QString::number(index);
    return s;
}

// Each moment brings a segment and a subtitle with the same text, so files made from either grow
// with `moments`. The estimated duration is the sum of the 6 s segments.
MiningResults storyOf(qsizetype moments)
{
    MiningResults story;
    for (qsizetype i = 0; i < moments; ++i) {
        story.segments.append(moment(i));
        story.subtitles.append(Subtitle{10.0 * double(i), 10.0 * double(i) + 5, story.segments.last().transcript});
    }
    story.estimatedDuration = 6.0 * double(moments);
    return story;
}

// Each segment gets two words of one second under its own index, both inside its 6 s: for moment 2
// they run 20 to 21 and 21 to 22.
QList<WordSegment> wordsOf(const MiningResults& story)
{
    QList<WordSegment> words;
    for (const StorySegment& s : story.segments)
        words.append(WordSegment{s.index, {WordTimestamp{QStringLiteral("moment"), s.startTime, s.startTime + 1},
                                           WordTimestamp{QStringLiteral("words"), s.startTime + 1, s.startTime + 2}}});
    return words;
}

// A write, of `moments` moments' worth of content; true when it says it succeeded.
using Writer = std::function<bool(qsizetype moments)>;

// The path must name the very file that `write` produces, because the test reads it back to
// compare the bytes before and after the failed write.
struct Row {
    QString path; // the file that is written
    Writer write;
};

const StageLog quiet = [](const QString&, LogKind) {};

} // namespace

Q_DECLARE_METATYPE(Row)

class FullDiskTest : public QObject {
    Q_OBJECT

private:
    // All rows share this directory, and some share a folder inside it, as the saved mine and the
    // word timings do. Their file names must therefore stay distinct.
    QTemporaryDir m_dir;
    QString at(const QString& name) const { return m_dir.filePath(name); }

    // Builds the table and first creates the media files it refers to, while there is still room
    // on the disk. The test calls each writer with 3 for the good file and with 400 for the one
    // that must not fit, and a new row has to respect both: content for 3 under diskRoom, content
    // for 400 above it.
    QList<std::pair<const char*, Row>> rows()
    {
        const QString mine = at(QStringLiteral("mine"));
        QDir().mkpath(mine);
        const QStringList media{at(QStringLiteral("A/C0001.MOV")), at(QStringLiteral("B/C0001.MOV"))};
        for (const QString& path : media)
            TestFiles::write(path, "picture");
        QStringList probed;
        // The probe cache grows with the number of files and not with moments, so sixty long paths
        // are needed to push it past diskRoom.
        for (int i = 0; i < 60; ++i) {
            probed.append(at(QStringLiteral("cards/card-%1/PRIVATE/M4ROOT/CLIP/interview_take_%1.MXF").arg(i)));
            TestFiles::write(probed.last(), "take");
        }
        return {
            {"story brief",
             {at(QStringLiteral("brief.md")),
              [this](qsizetype n) {
                  // At 100 bytes a moment, 3 moments make 300 bytes and fit, while 400 make 40000
                  // and do not.
                  return bool(StoryExports::writeText(at(QStringLiteral("brief.md")), QByteArray(n * 100, 'b')));
              }}},
            {"subtitles",
             {at(QStringLiteral("subtitles.srt")),
              [this](qsizetype n) {
                  const MiningResults story = storyOf(n);
                  const StoryExports::SrtWrite w = StoryExports::writeSrt(
                      at(QStringLiteral("subtitles.srt")), StoryFrames::place(story.segments, {}, std::nullopt, 24), story, {});
                  // A write without a single cue does not count as success, so an empty subtitles
                  // file cannot pass for a good one.
                  return !w.error && w.cues > 0;
              }}},
            // The folder's own report: a subtitles file that could not be written is kept, and the
            // failure is said, not taken for a story without captions.
            {"export folder",
             {at(QStringLiteral("export/subtitles.srt")),
              [this](qsizetype n) {
                  const MiningResults story = storyOf(n);
                  const StoryExports::FolderReport report = StoryExports::writeExportFolder(
                      at(QStringLiteral("export")), QStringLiteral("Interviews"), story, TranscriptResult{}, {},
                      QDateTime::currentDateTimeUtc(), StoryFrames::place(story.segments, {}, std::nullopt, 24));
                  // The report covers the whole folder, so the row looks for its own file name
                  // among the problems as well as at the overall flag.
                  return report.textsWritten
                         && !report.problems.join(u'\n').contains(QStringLiteral("subtitles.srt"));
              }}},
            {"saved mine",
             {mine + QStringLiteral("/project.json"),
              [mine](qsizetype n) {
                  SavedProject project;
                  project.timeline = QStringLiteral("Interviews");
                  project.mediaPaths = {QStringLiteral("/media/C0001.MOV")};
                  project.results = storyOf(n);
                  return bool(ProjectStore::writeProject(mine, project, quiet));
              }}},
            {"edit list",
             {at(QStringLiteral("story.edl")),
              [this](qsizetype n) {
                  // This writer reports failure by throwing, so the exception is turned into the
                  // bool that a Writer returns. Only the write error is caught; anything else
                  // still fails the test.
                  try {
                      EditListFile::write(at(QStringLiteral("story.edl")), [n](Utf8Out& out) {
                          for (qsizetype i = 0; i < n; ++i)
                              out.next() << "001  C0001    V     C        01:00:00:00 01:00:05:00 00:00:00:00 00:00:05:00\n";
                      });
                      return true;
                  } catch (const EditListWriteError&) {
                      return false;
                  }
              }}},
            {"review log",
             {at(QStringLiteral("review_actions.json")),
              [this](qsizetype n) {
                  // The failed append must leave the first three actions as they were. The last
                  // write of the test then adds its 400 to those three.
                  QList<ReviewAction> actions;
                  for (qsizetype i = 0; i < n; ++i)
                      actions.append(ReviewAction{QStringLiteral("trim"), 1.0, i, QStringLiteral("Opening"),
                                                  QStringLiteral("moved the end by half a second")});
                  // The log grows: the good one is written fresh, the next on top of it.
                  if (n < 10)
                      QFile::remove(at(QStringLiteral("review_actions.json")));
                  return bool(ReviewActionLog::append(at(QStringLiteral("review_actions.json")), actions));
              }}},
            {"word timings",
             {WordTiming::fileIn(mine),
              [mine](qsizetype n) {
                  const MiningResults story = storyOf(n);
                  return bool(WordTiming::save(mine, story.segments, wordsOf(story)));
              }}},
            {"transcript cache",
             {ProjectStore::cacheDir(media) + QStringLiteral("/transcript.json"),
              [media](qsizetype n) {
                  // The cache is saved for the same media list that gave the row its path, so both
                  // lead to the same file.
                  TranscriptResult transcript;
                  transcript.language = QStringLiteral("english");
                  for (const StorySegment& s : storyOf(n).segments)
                      transcript.segments.append(TranscriptSegment{s.startTime, s.endTime, s.transcript, transcript.language});
                  return bool(ProjectStore::saveTranscriptCache(transcript, media, std::nullopt));
              }}},
            {"probe cache",
             {MediaIngest::probeCachePath(),
              [probed](qsizetype n) {
                  QMap<QString, ProbeResult> results;
                  // Here `n` only chooses between the two sizes: one probed file for the good
                  // cache, all sixty for the one that must not fit.
                  for (const QString& path : probed.mid(0, n < 10 ? 1 : probed.size())) {
                      ProbeResult p;
                      p.path = path;
                      p.filename = QFileInfo(path).fileName();
                      p.duration = 600;
                      p.hasAudio = true;
                      results.insert(path, p);
                  }
                  return bool(MediaIngest::saveProbeCache(results));
              }}},
        };
    }

private slots:
    void aFullDiskKeepsEveryGoodFile_data()
    {
        QTest::addColumn<Row>("row");
        for (const auto& [name, row] : rows())
            QTest::newRow(name) << row;
    }

    // Writes a good file, tries a larger one under the size limit, and expects a reported failure
    // with the old bytes intact. The same large write is then repeated without the limit, which
    // shows that the limit alone made it fail.
    void aFullDiskKeepsEveryGoodFile()
    {
        QFETCH(const Row, row);
        row.write(3);
        const QByteArray good = TestFiles::read(row.path);
        QVERIFY(!good.isEmpty());
        bool written = true;
        {
            // The limit lasts only for this block, so the checks and the last write below run
            // without it.
            const FileSizeLimit full(diskRoom);
            written = row.write(400);
        }
        QVERIFY(!written);
        QVERIFY(TestFiles::read(row.path) == good);
        const QString folder = QFileInfo(row.path).absolutePath();
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // Only names starting with a dot count as leftovers, because the folder also holds regular
        // files that belong to other rows.
        left.removeIf([](const QString& f) { return !f.startsWith(QLatin1Char('.')); });
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        // With room again, the same write goes in.
        QVERIFY(row.write(400));
        // Proves that the large content really exceeds the limit. A row whose content stayed below
        // it would not test a full disk.
        QVERIFY(TestFiles::read(row.path).size() > qsizetype(diskRoom));
    }

    // A file that did not exist: nothing is left where it would have been.
    void aNewFileOnAFullDiskIsNotLeftHalfWritten()
    {
        const QString folder = at(QStringLiteral("export/Interviews"));
        // Starts out as a success, so the check below can only pass if claim itself reported the
        // failure.
        Failable<> claimed = Failable<>::done();
        {
            const FileSizeLimit full(diskRoom);
            // The text is 10000 characters long, twice diskRoom, so a file that holds it cannot be
            // completed.
            claimed = ProjectFolders::claim(folder, QString(diskRoom * 2, u'n'));
        }
        QVERIFY(!claimed);
        // Hidden files are listed too, so a temporary file left behind fails the test just like a
        // half-written one.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

ORELO_TEST_MAIN(FullDiskTest)
#include "tst_fulldisk.moc"
