// Saved projects on disk: which folder a name gets, damaged project files, and deleting the
// folder a project was listed from.
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "resolve/StoryAnchors.h"
#include "platform/Paths.h"

#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <tuple>

namespace {

// Without an entry it gives the projects folder itself, otherwise the path of that entry inside
// it. It only builds the path; nothing has to exist there.
QString projects(const QString& entry = QString())
{
    return entry.isEmpty() ? Paths::exportsDir() : Paths::exportsDir() + QLatin1Char('/') + entry;
}

// The smallest transcript worth saving: a single line from 0 to 1. Tests give each save its own
// text, so savedText can tell which save a folder holds.
TranscriptResult oneLine(const QString& text)
{
    TranscriptResult result;
    result.language = QStringLiteral("en");
    result.segments = {TranscriptSegment{0, 1, text, QStringLiteral("en")}};
    return result;
}

// Reads project.json from the folder directly, past the lookup by name under test. value(0) gives
// an empty line for an empty transcript, so a missing text fails the comparison and does not crash
// the test.
QString savedText(const QString& folder)
{
    return SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json"))).transcript.value(0).text;
}

// Sorted by name, so that "X" comes before "X (2)" and a test can compare the whole list. Plain
// files in the projects folder are left out.
QStringList folderNames()
{
    return QDir(projects()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Lets a MediaAxis be a column of a QTest data table, which stores its values by metatype.
Q_DECLARE_METATYPE(MediaAxis)

class TestProjectStore : public QObject {
    Q_OBJECT

private slots:
    // projectThatCannotBeWritten leaves a plain file where the projects folder belongs, so both
    // forms are cleared: QFile::remove takes away the file and removeRecursively the folder, and
    // whichever does not apply has no effect.
    void init()
    {
        QFile::remove(projects());
        QDir(projects()).removeRecursively();
    }

    // Two names that make the same folder name each keep a folder of their own, and every later
    // save, export and lookup of either finds its own again.
    void namesSharingAFolderNameStayApart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("firstSavedBefore"); // the first project predates folder owners
        QTest::addColumn<QString>("firstFolder");
        // The names differ only after 126 characters, past the cut at 100. Each of these letters
        // takes two bytes in UTF-8, so the folder name has 200 bytes, and 204 with " (2)" behind
        // it.
        const QString longName = QString(120, QChar(0xE9)) + QStringLiteral(" take ");
        // The slash becomes an underscore, which makes the first name's folder exactly the second
        // name.
        QTest::addRow("slash and underscore")
            << "Day 1/Cam A" << "Day 1_Cam A" << false << "Day 1_Cam A";
        QTest::addRow("older project of the other name")
            << "Day 1/Cam A" << "Day 1_Cam A" << true << "Day 1_Cam A";
        QTest::addRow("too long, cut alike")
            << longName + QStringLiteral("one") << longName + QStringLiteral("two") << false << QString(100, QChar(0xE9));
    }
    // Saves the first name, exports and saves the second, then saves the first again: four writes
    // that must end in two folders. The first name holds the plain folder name and the second gets
    // " (2)", whichever of save or export comes to it first.
    void namesSharingAFolderNameStayApart()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, firstSavedBefore);
        QFETCH(QString, firstFolder);
        LocalPipeline pipeline;
        // The folder is written by hand with project.json as its only file, so nothing but the
        // timeline inside it can tell that it belongs to the first name.
        if (firstSavedBefore) {
            SavedProject older;
            older.timeline = first;
            older.language = QStringLiteral("en");
            older.transcript = {CachedSegment{0, 1, QStringLiteral("first 1")}};
            TestFiles::write(projects(firstFolder) + QStringLiteral("/project.json"), older.encode());
        } else {
            QVERIFY(ProjectStore::saveProject(first, oneLine(QStringLiteral("first 1")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        }
        // Here the second name meets a folder already taken by the first. The export has to move
        // on to " (2)" and must not add its files to a stranger's project.
        QCOMPARE(ExportFolder::write(second, MiningResults{}, oneLine(QStringLiteral("second")), {}, StoryFrames::Plan{}),
                 projects(firstFolder + QStringLiteral(" (2)")));
        // The save has to find the folder the export made; a new search for a free name would end
        // in " (3)".
        QVERIFY(ProjectStore::saveProject(second, oneLine(QStringLiteral("second 1")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        QVERIFY(ProjectStore::saveProject(first, oneLine(QStringLiteral("first 2")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));

        QCOMPARE(folderNames(), (QStringList{firstFolder, firstFolder + QStringLiteral(" (2)")}));
        // Counted in bytes, not characters, because common file systems allow 255 bytes for one
        // name. The number put behind the name counts as well.
        for (const QString& name : folderNames())
            QVERIFY(name.toUtf8().size() <= 255);
        QCOMPARE(ProjectStore::projectFolder(first), projects(firstFolder));
        QCOMPARE(ProjectStore::projectFolder(second), projects(firstFolder + QStringLiteral(" (2)")));
        // The first folder holds the later of its two saves and the second its own text, so
        // neither save went to the other's folder.
        QCOMPARE(savedText(projects(firstFolder)), QStringLiteral("first 2"));
        QCOMPARE(savedText(projects(firstFolder + QStringLiteral(" (2)"))), QStringLiteral("second 1"));

        const QList<SavedProject> listed = ProjectStore::listProjects();
        // Listing and lookup have to agree: the folder an entry was listed from is the one its
        // name leads to.
        QCOMPARE(listed.size(), 2);
        for (const SavedProject& p : listed)
            QCOMPARE(p.folder, ProjectStore::projectFolder(p.timeline));

        // The first folder gone, the second name still finds its own.
        QVERIFY(QDir(projects(firstFolder)).removeRecursively());
        // The plain name is free again, yet the second project must not move to it, or its saved
        // files would be left behind in " (2)".
        QCOMPARE(ProjectStore::projectFolder(second), projects(firstFolder + QStringLiteral(" (2)")));
        // The first name gets its old path back although no folder exists there any more, and is
        // not sent to the one the second owns.
        QCOMPARE(ProjectStore::projectFolder(first), projects(firstFolder));
    }

    // A project file that cannot be read is never written over: the next save keeps it beside,
    // under a name that says so, and the run's log says where.
    void damagedProjectKeptAside()
    {
        const QString folder = projects(QStringLiteral("Interview"));
        // JSON cut off after the first field, as an interrupted write would leave it.
        TestFiles::write(folder + QStringLiteral("/project.json"), "{\"timeline\":\"Interview\",");
        QVERIFY(ProjectStore::listProjects().isEmpty());

        LocalPipeline pipeline;
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview"), oneLine(QStringLiteral("new")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        // The damaged file is compared byte by byte: it is set aside as it was, with no attempt to
        // repair it.
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.damaged.json")), QByteArray("{\"timeline\":\"Interview\","));
        QCOMPARE(savedText(folder), QStringLiteral("new"));
        QCOMPARE(pipeline.logs().size(), 1);
        QCOMPARE(pipeline.logs().first().text, QStringLiteral("  ⚠ The saved project in ") + folder
                                                   + QStringLiteral(" could not be read — kept as project.damaged.json"));
        QCOMPARE(pipeline.logs().first().kind, LogKind::accent);

        // Damaged again: the earlier damaged copy stays too.
        TestFiles::write(folder + QStringLiteral("/project.json"), "");
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview"), oneLine(QStringLiteral("newer")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.damaged.json")), QByteArray("{\"timeline\":\"Interview\","));
        QVERIFY(QFileInfo(folder + QStringLiteral("/project.damaged-2.json")).isFile());
        QCOMPARE(savedText(folder), QStringLiteral("newer"));
        // One project, although two damaged copies lie beside it: the listing does not take them
        // for projects.
        QCOMPARE(ProjectStore::listProjects().size(), 1);
    }

    // Only a regular file is read as a project: a FIFO (which would block) or a link to a device
    // without end (which would grow) in a project's place is passed over, and the others listed.
    void listingReadsOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("FIFO") << "fifo";
        QTest::addRow("link to /dev/zero") << "zero";
        QTest::addRow("link to a project elsewhere") << "link";
    }
    void listingReadsOnlyRegularFiles()
    {
        QFETCH(QString, kind);
        LocalPipeline pipeline;
        // A sound project next to the odd one. It must be listed in every row, which shows that
        // the odd entry does not end the listing early.
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Kept"), oneLine(QStringLiteral("kept")), {}, pipeline.results(),
                                          std::nullopt, 1, pipeline.stageLog()));
        const QString odd = projects(QStringLiteral("Odd"));
        QVERIFY(QDir().mkpath(odd));
        const QString path = odd + QStringLiteral("/project.json");
        // Declared outside the branches because it deletes its folder when it goes out of scope;
        // the link has to lead to an existing file until the listing is done.
        QTemporaryDir elsewhere;
        if (kind == QLatin1String("fifo")) {
            // Nothing ever opens this FIFO for writing, so a plain open for reading would wait
            // without end and hang the test instead of failing it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            SavedProject other;
            other.timeline = QStringLiteral("Odd");
            other.language = QStringLiteral("en");
            TestFiles::write(elsewhere.filePath(QStringLiteral("project.json")), other.encode());
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("project.json")), path));
        }
        QStringList listed;
        for (const SavedProject& project : ProjectStore::listProjects())
            listed.append(project.timeline);
        // Sorted here so that the check does not depend on the order in which listProjects finds
        // the folders.
        listed.sort();
        // A link is judged by what it leads to: the one to a regular file is listed, the one to
        // the device is not.
        QCOMPARE(listed, kind == QLatin1String("link") ? (QStringList{"Kept", "Odd"}) : QStringList{"Kept"});
    }

    // Blocks the save at two depths: at project.json itself, with the project's folder in order,
    // and at the projects folder, under which nothing can be made at all.
    void projectThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("blocker"); // made a folder where a file must go
        QTest::addColumn<QString>("name");
        QTest::addRow("project file is a folder") << "Interview/project.json" << "Interview";
        QTest::addRow("projects folder is a file") << "" << "Interview";
    }
    void projectThatCannotBeWritten()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, name);
        if (blocker.isEmpty()) {
            // Only the parent is made, since the projects folder's own path has to become a plain
            // file. init() clears it away before the next test.
            QDir().mkpath(QFileInfo(projects()).absolutePath());
            TestFiles::write(projects(), "a file");
        } else {
            QVERIFY(QDir().mkpath(projects(blocker)));
        }
        LocalPipeline pipeline;
        // The failure comes back as a value that tests false and carries a reason, and that reason
        // must not be empty.
        const Failable<> saved = ProjectStore::saveProject(name, oneLine(QStringLiteral("x")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog());
        QVERIFY(!saved);
        QVERIFY(!saved.reason().isEmpty());
    }

    // Deleting removes the folder the entry was listed from, also when another folder holds a
    // project of the same name (a copy made by hand), and nothing that is not a project folder.
    void deleteRemovesTheListedFolder_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("kept");
        QTest::addRow("the copy") << "Interview copy" << "Interview";
        QTest::addRow("the original") << "Interview" << "Interview copy";
    }
    void deleteRemovesTheListedFolder()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, kept);
        LocalPipeline pipeline;
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview"), oneLine(QStringLiteral("x")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        // A copy made by hand: the same files, the same project inside.
        QDir().mkpath(projects(QStringLiteral("Interview copy")));
        // Hidden files are copied too, so that the copy matches the original in everything the
        // folder holds and not only in project.json.
        for (const QString& file : QDir(projects(QStringLiteral("Interview"))).entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::copy(projects(QStringLiteral("Interview/")) + file, projects(QStringLiteral("Interview copy/")) + file));

        const QList<SavedProject> listed = ProjectStore::listProjects();
        QCOMPARE(listed.size(), 2);
        // Both entries carry the timeline "Interview", so only the folder can pick one out.
        // deleteProject faces the same choice: going by name, it would hit the same folder in both
        // rows.
        const auto entry = std::find_if(listed.begin(), listed.end(),
                                        [&](const SavedProject& p) { return p.folder == projects(chosen); });
        QVERIFY(entry != listed.end());
        ProjectStore::deleteProject(*entry);
        QCOMPARE(folderNames(), QStringList{kept});
    }

    // Three places that are not direct children of the projects folder: one level too deep, next
    // to it, and the folder itself, whose removal would take every project along.
    void deleteRefusesFoldersOutsideTheProjectsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addRow("nested") << projects(QStringLiteral("Interview/inner"));
        QTest::addRow("beside") << QFileInfo(projects()).absolutePath() + QStringLiteral("/Interview");
        QTest::addRow("the projects folder") << projects();
    }
    void deleteRefusesFoldersOutsideTheProjectsFolder()
    {
        QFETCH(QString, folder);
        LocalPipeline pipeline;
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview"), oneLine(QStringLiteral("x")), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        // The one project saved so far. Its record stays genuine and only the folder in it is
        // changed below, so a refusal can rest on nothing but that path.
        SavedProject project = ProjectStore::listProjects().first();
        const QByteArray file = TestFiles::read(project.folder + QStringLiteral("/project.json"));
        // Each of the three places gets a readable project.json, so none of them is spared merely
        // because it holds no project. All three are filled in every row, and afterwards all three
        // must still be there.
        for (const QString& other : {projects(QStringLiteral("Interview/inner")),
                                     QFileInfo(projects()).absolutePath() + QStringLiteral("/Interview"), projects()})
            TestFiles::write(other + QStringLiteral("/project.json"), file);
        project.folder = folder;
        ProjectStore::deleteProject(project);
        QVERIFY(QFileInfo::exists(projects(QStringLiteral("Interview/inner/project.json"))));
        QVERIFY(QFileInfo::exists(QFileInfo(projects()).absolutePath() + QStringLiteral("/Interview/project.json")));
        QVERIFY(QFileInfo::exists(projects(QStringLiteral("project.json"))));
        // This folder lies beside the projects folder, where init() does not reach, so it has to
        // be removed by hand.
        QDir(QFileInfo(projects()).absolutePath() + QStringLiteral("/Interview")).removeRecursively();
    }
    // What an opening or its anchoring found of a mine's files is kept only when it places the
    // mine's moments at least as well: a recorder's take and a camera's, 10–15 s and 40–45 s on
    // the run's layout. A file whose length was not known, a layout that puts a moment in another
    // file, or another take's sound start leaves project.json as it was, and says why.
    void placingsWorseThanTheMineAreNotKept_data()
    {
        // What the mine kept: "nothing" (no layout, no anchors), "layout" (without anchors), or "anchors"
        // (on a layout without sound starts)
        QTest::addColumn<QString>("kept");
        QTest::addColumn<MediaAxis>("found");
        QTest::addColumn<QStringList>("otherTakes");
        QTest::addColumn<QString>("refusal"); // empty: kept
        const QString rec = QStringLiteral("/media/REC0001.WAV");
        const QString cam = QStringLiteral("/media/M4S3.MOV");
        // Each file is given with its start and end on the common layout. The moment at 10–15
        // falls into the recorder's 0–30 and the one at 40–45 into the camera's 30–60, so both are
        // placed and the layout is kept.
        QTest::addRow("measured") << "nothing" << MediaAxis({AxisFile{rec, 0, 30}, AxisFile{cam, 30, 60}}) << QStringList()
                                  << QString();
        // The camera starts and ends at 30, which leaves it no length. The moment at 40–45 then
        // falls into no file, and one of two is not enough.
        QTest::addRow("the camera's length not known")
            << "nothing" << MediaAxis({AxisFile{rec, 0, 30}, AxisFile{cam, 30, 30}}) << QStringList()
            << "it places 1 of the 2 moments the saved mine holds, leaving out those of M4S3.MOV";
        QTest::addRow("no length known") << "nothing" << MediaAxis({AxisFile{rec, 0, 0}, AxisFile{cam, 0, 0}}) << QStringList()
                                         << "it places 0 of the 2 moments the saved mine holds, leaving out those of "
                                            "REC0001.WAV and M4S3.MOV";
        // With the recorder running to 50, the moment at 40–45 does fall into a file, but into the
        // recorder's, while the mine names the camera's clip for it. That counts as not placed.
        QTest::addRow("a moment in another file")
            << "layout" << MediaAxis({AxisFile{rec, 0, 50}, AxisFile{cam, 50, 60}}) << QStringList()
            << "it places 1 of the 2 moments the saved mine holds, leaving out those of M4S3.MOV";
        // Same borders as the mine's layout, with sound starts added as a fourth value. No file is
        // named as another take, so it is kept.
        QTest::addRow("the heard take's sound start")
            << "anchors" << MediaAxis({AxisFile{rec, 0, 30, 0.0}, AxisFile{cam, 30, 60, 5.0}}) << QStringList() << QString();
        // The layout of the row above; only the list of other takes differs. One such file is
        // enough to refuse the whole layout, although both moments would find a place.
        QTest::addRow("another take's sound start")
            << "anchors" << MediaAxis({AxisFile{rec, 0, 30, 0.0}, AxisFile{cam, 30, 60, 5.0}}) << QStringList{cam}
            << "M4S3.MOV is not the take this mine heard, and its moments would be placed by that take's sound";
    }

    void placingsWorseThanTheMineAreNotKept()
    {
        QFETCH(QString, kept);
        QFETCH(MediaAxis, found);
        QFETCH(QStringList, otherTakes);
        QFETCH(QString, refusal);
        const QStringList paths = found.paths();
        SavedProject mine;
        mine.timeline = QStringLiteral("Quay");
        mine.createdAt = 1700000000;
        mine.language = QStringLiteral("en");
        mine.mediaPaths = paths;
        mine.transcript = {CachedSegment{10, 15, QStringLiteral("on the quay")}, CachedSegment{40, 45, QStringLiteral("at sea")}};
        MiningResults story;
        // The index serves twice: as the segment's number and as the position of its file in
        // paths. So 10–15 belongs to the recorder and 40–45 to the camera.
        for (const auto& [index, start, end] : {std::tuple{0, 10.0, 15.0}, std::tuple{1, 40.0, 45.0}}) {
            StorySegment segment;
            segment.index = index;
            segment.startTime = start;
            segment.endTime = end;
            // Only the bare file name is set, not the full path. That the path was found later
            // shows in sourcePath at the end.
            segment.sourceClip = QFileInfo(paths.at(index)).fileName();
            story.segments.append(segment);
        }
        // The layout the mine's times were counted on. It has no sound starts, which sets it apart
        // from the layouts found in the "anchors" rows.
        const MediaAxis recorded({AxisFile{paths.at(0), 0, 30}, AxisFile{paths.at(1), 30, 60}});
        if (kept != QLatin1String("nothing"))
            mine.layout = recorded;
        const bool anchoredBefore = kept == QLatin1String("anchors");
        if (anchoredBefore)
            story = StoryAnchors::anchored(story, recorded);
        mine.results = story;
        const QString folder = projects(QStringLiteral("Quay"));
        TestFiles::write(folder + QStringLiteral("/project.json"), mine.encode());
        // Taken as bytes from the disk, so that a refusal can be checked to have changed nothing,
        // not even the formatting.
        const QByteArray before = TestFiles::read(folder + QStringLiteral("/project.json"));

        // As an opening anchors an older mine, or puts its anchors on their files' clocks.
        const QList<StorySegment> anchored = anchoredBefore ? StoryAnchors::onFileClocks(story.segments, recorded, found)
                                                            : StoryAnchors::anchored(story.segments, found);
        // Returns the reason for a refusal, or nothing when the placing was written to the
        // project. The empty refusal in the table stands for the latter.
        const std::optional<QString> refused = ProjectStore::keepFileIdentities(folder, {}, found, anchored, otherTakes);

        QCOMPARE(refused.value_or(QString()), refusal);
        if (!refusal.isEmpty()) {
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.json")), before);
            return;
        }
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        QVERIFY(saved && saved->results);
        // In the row with the heard take, the found layout has sound starts the saved one lacked,
        // so equality shows that they were written as well.
        QVERIFY(saved->layout == found);
        // In the "measured" row the mine was written with clip names alone, so the full paths read
        // back here come from the anchoring that was kept.
        for (qsizetype i = 0; i < paths.size(); ++i)
            QCOMPARE(saved->results->segments.at(i).sourcePath, paths.at(i));
    }
};

ORELO_TEST_MAIN(TestProjectStore)
#include "tst_projectstore.moc"
