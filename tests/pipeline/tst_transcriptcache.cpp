// The transcript cache, the legacy read-only cache and the saved projects.
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"

#include "TestFiles.h"
#include "TestMain.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks what a later run can reuse from disk: the transcript cache with its layout, the probe
// cache, the record of the extracted audio, the older tool's folder under the home directory, and
// the saved projects. The tests store entries through ProjectStore and MediaIngest or write them
// by hand, change something such as a file's size or time, and look whether the entry is still
// found. The log of a LocalPipeline shows whether the legacy folder supplied the answer. All tests
// share the same folders on disk, so cleanup() has to empty them after each one.
TranscriptResult transcript(const QString& language, const QList<TranscriptSegment>& segments)
{
    TranscriptResult result;
    result.language = language;
    result.segments = segments;
    return result;
}

// A file's identity as the caches record it.
// A file as the earlier tool named it: path, size and modification time.
QJsonObject stampOf(const QString& path)
{
    // mediaStamps works on a list and gives one stamp per path, so the single path's stamp is at
    // index 0. Just the three keys below are copied, whatever else a stamp holds.
    const QJsonObject stamp = ProjectStore::mediaStamps({path}).at(0).toObject();
    return QJsonObject{{QStringLiteral("path"), stamp.value(QStringLiteral("path"))},
                       {QStringLiteral("size"), stamp.value(QStringLiteral("size"))},
                       {QStringLiteral("modified"), stamp.value(QStringLiteral("modified"))}};
}

// An earlier tool's chunk transcript naming the files it was made from.
QByteArray legacyChunk(const char* segments, const QJsonArray& media)
{
    // The segments arrive as the text of a JSON array. Text that doesn't parse would silently
    // become an empty array, so a typing slip in a test shows up as a missing match or segment.
    QJsonObject chunk{{QStringLiteral("segments"), QJsonDocument::fromJson(segments).array()}};
    // With no stamps the key is left out altogether, which gives a chunk that says nothing about
    // its source files rather than one with an empty list.
    if (!media.isEmpty())
        chunk.insert(QStringLiteral("media"), media);
    return QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

} // namespace

class TestTranscriptCache : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one.
    // Without it a legacy chunk or project from one row would be found by the next.
    void cleanup()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QDir(Paths::home() + QStringLiteral("/.tarvex")).removeRecursively();
    }

    void keyIsStableAndOrderFree()
    {
        const QString root = Paths::cacheDir() + QStringLiteral("/transcripts/");
        // A fixed value: the key must not change between launches of the program.
        QCOMPARE(ProjectStore::cacheDir({"/media/b.wav", "/media/a.wav"}), root + QStringLiteral("5329b568"));
        QCOMPARE(ProjectStore::cacheDir({"/media/a.wav", "/media/b.wav"}), root + QStringLiteral("5329b568"));
        // An empty list has a fixed key too. It is seven characters long where the one above has
        // eight, so nothing may rely on a fixed key length.
        QCOMPARE(ProjectStore::cacheDir({}), root + QStringLiteral("4222325"));
        // A path given twice counts twice: the list is not reduced to distinct paths before the
        // key is made.
        QVERIFY(ProjectStore::cacheDir({"/a"}) != ProjectStore::cacheDir({"/a", "/a"}));
        // Different lists can share a key, here because a path contains the character "|". A
        // matching folder therefore doesn't prove that the entry belongs to the same files.
        QCOMPARE(ProjectStore::cacheDir({"x|y"}), ProjectStore::cacheDir({"x", "y"}));
    }

    void saveAndFindAgain()
    {
        LocalPipeline pipeline;
        const QStringList media = {"/media/b.wav", "/media/a.wav"};
        // The first segment is marked "en" inside a "de" transcript on purpose: after loading, the
        // transcript's language must have replaced the segment's own.
        QVERIFY(ProjectStore::saveTranscriptCache(transcript(QStringLiteral("de"), {{0, 2.5, QStringLiteral("Hallo"), QStringLiteral("en")},
                                                                       {2.5, 4, QStringLiteral("Welt"), QStringLiteral("de")}}), media, std::nullopt));
        QFile file(ProjectStore::cacheDir(media) + QStringLiteral("/transcript.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains('\n')); // compact
        const QJsonObject stored = QJsonDocument::fromJson(bytes).object();
        // The key ignores the order of the paths, but the entry keeps them in the order they were
        // given.
        QCOMPARE(stored.value(QStringLiteral("mediaPaths")).toVariant().toStringList(), media);
        // Read as seconds since 1970, 1.6e9 falls in September 2020, so a zero or a time counted
        // from program start would fail.
        QVERIFY(stored.value(QStringLiteral("createdAt")).toDouble() > 1.6e9);
        QVERIFY(!stored.contains(QStringLiteral("layout"))); // no extraction of these files

        LocalPipeline later;
        // The paths are asked for in the other order and must lead to the same entry. A second
        // pipeline is used so that its log holds only what this lookup wrote.
        const auto found = ProjectStore::loadCachedTranscript({"/media/a.wav", "/media/b.wav"}, later.stageLog());
        QVERIFY(found);
        QCOMPARE(found->language, QStringLiteral("de"));
        QCOMPARE(found->segments.size(), 2);
        QCOMPARE(found->segments.at(0).language, QStringLiteral("de"));
        QCOMPARE(found->segments.at(1).end, 4.0);
        QVERIFY(later.logs().isEmpty());
    }

    void layoutKeptWithTheEntry()
    {
        LocalPipeline pipeline;
        const QStringList media = {"/media/b.wav", "/media/a.wav"};
        // The files lie end to end on one time axis: b.wav begins at 0 and a.wav at 12, where
        // b.wav ends. The order is that of the media list, not the alphabet.
        const MediaAxis axis({AxisFile{"/media/b.wav", 0, 12}, AxisFile{"/media/a.wav", 12, 20}});
        QVERIFY(ProjectStore::saveTranscriptCache(transcript(QStringLiteral("en"), {}), media, axis));
        // Asking with the paths swapped still returns the stored axis, with b.wav first.
        QCOMPARE(ProjectStore::loadCachedAxis({"/media/a.wav", "/media/b.wav"}), std::optional<MediaAxis>(axis));
        // A stored layout of other files (a shared key) does not apply.
        QVERIFY(!ProjectStore::loadCachedAxis({"/media/a.wav"}));
        // Older readers ignore the extra key.
        QFile file(ProjectStore::cacheDir(media) + QStringLiteral("/transcript.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // decode() has to accept an entry that contains a layout and still return its media paths
        // in the stored order.
        QVERIFY(CachedTranscript::decode(file.readAll()).mediaPaths == media);
    }

    // A cache belongs to a file's content: a file rewritten under the same path (a recorder
    // reusing ZOOM0001.WAV on every card) is no longer found in the transcript cache, the layout
    // kept with it or the probe cache.
    void rewrittenFileIsReadAgain_data()
    {
        QTest::addColumn<QByteArray>("rewrite");
        QTest::addColumn<int>("laterBySeconds");
        // The file grows from the 10 bytes of "first take" to 22, so the size alone has to give
        // the change away and the time is left as the write sets it.
        QTest::addRow("longer") << QByteArray("the second card's take") << 0;
        // "other take" is also 10 bytes long, so only the modification time differs. It is moved
        // on by 60 seconds because two writes in quick succession could end up with equal times.
        QTest::addRow("same size, written later") << QByteArray("other take") << 60;
    }
    void rewrittenFileIsReadAgain()
    {
        QFETCH(QByteArray, rewrite);
        QFETCH(int, laterBySeconds);
        QTemporaryDir dir;
        const QString wav = dir.path() + QStringLiteral("/ZOOM0001.WAV");
        TestFiles::write(wav, "first take");
        const QStringList media{wav};
        // The file must exist before this call, since the entry has to record the content it was
        // made from.
        QVERIFY(ProjectStore::saveTranscriptCache(transcript(QStringLiteral("en"), {{0, 1, QStringLiteral("hello"), QStringLiteral("en")}}),
                                          media, MediaAxis({AxisFile{wav, 0, 12}})));
        ProbeResult probe;
        probe.path = wav;
        probe.filename = QStringLiteral("ZOOM0001.WAV");
        probe.duration = 12;
        probe.hasAudio = true;
        // The probe cache is keyed by file name, not by path, so the name alone can't tell two
        // recordings apart.
        QVERIFY(MediaIngest::saveProbeCache({{probe.filename, probe}}));
        // The extracted audio's record, which the word pass cuts from when it is this media's.
        QJsonObject extracted = MediaAxis({AxisFile{wav, 0, 12}}).toJson().toObject();
        // The stamps tie the extracted audio to this version of the file; the axis by itself holds
        // only the path and times.
        extracted.insert(QStringLiteral("media"), ProjectStore::mediaStamps(media));
        TestFiles::write(MediaIngest::extractedLayoutPath(), QJsonDocument(extracted).toJson());
        LocalPipeline pipeline;
        // All four lookups must succeed first, otherwise the misses after the rewrite would prove
        // nothing.
        QVERIFY(ProjectStore::loadCachedTranscript(media, pipeline.stageLog()));
        QVERIFY(ProjectStore::loadCachedAxis(media));
        QVERIFY(MediaIngest::readProbeCache().contains(probe.filename));
        QVERIFY(MediaIngest::extractedAxis());

        // Read before the rewrite, so that the new time is counted from the one the caches were
        // made with.
        const QDateTime before = QFileInfo(wav).lastModified();
        TestFiles::write(wav, rewrite);
        if (laterBySeconds) {
            QFile file(wav);
            // QFile sets a time only on an open file. ReadWrite keeps the content, whereas
            // WriteOnly alone would empty the file, and the size would then differ as well.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(before.addSecs(laterBySeconds), QFileDevice::FileModificationTime));
        }
        QVERIFY(!ProjectStore::loadCachedTranscript(media, pipeline.stageLog()));
        QVERIFY(!ProjectStore::loadCachedAxis(media));
        QVERIFY(!MediaIngest::readProbeCache().contains(probe.filename));
        QVERIFY(!MediaIngest::extractedAxis());
    }

    void missesFallBackToTheLegacyCache()
    {
        QTemporaryDir footage;
        const QString a001 = footage.filePath(QStringLiteral("A001.wav"));
        TestFiles::write(a001, "RIFF");
        const QStringList media = {a001};
        const QString entry = ProjectStore::cacheDir(media) + QStringLiteral("/transcript.json");
        const QString legacy = Paths::home() + QStringLiteral("/.tarvex");
        // Written before chunk 000, so the order of the result can't come from the order of
        // writing. This chunk names no media, and its second segment has no end and must be
        // dropped.
        TestFiles::write(legacy + QStringLiteral("/proj/chunks/A001_wav_001.json"),
                         R"({"segments":[{"start":310,"end":312,"text":"later"},{"start":1,"text":"incomplete"}]})");
        // This chunk carries the stamp that ties the project to A001.wav. The unknown key "extra"
        // must not cost the segment.
        TestFiles::write(legacy + QStringLiteral("/proj/chunks/A001_wav_000.json"),
                         legacyChunk(R"([{"start":0.5,"end":2,"text":"first","extra":1}])", {stampOf(a001)}));
        TestFiles::write(legacy + QStringLiteral("/proj/chunks/notes.txt"), "ignored");

        LocalPipeline pipeline;
        // A damaged entry (no createdAt) is a miss, so the legacy cache answers.
        TestFiles::write(entry, R"({"language":"en","segments":[],"mediaPaths":[]})");
        const auto legacyHit = ProjectStore::loadCachedTranscript(media, pipeline.stageLog());
        QVERIFY(legacyHit);
        // Neither chunk states a language, yet the transcript and its segments are expected to
        // come back as "es".
        QCOMPARE(legacyHit->language, QStringLiteral("es"));
        // Three segments are stored and two remain: "first" from chunk 000 and "later" from chunk
        // 001.
        QCOMPARE(legacyHit->segments.size(), 2);
        QCOMPARE(legacyHit->segments.at(0).text, QStringLiteral("first"));
        // The start stays 310 as stored; chunk times already count from the beginning of the
        // recording and are not shifted when chunks are joined.
        QCOMPARE(legacyHit->segments.at(1).start, 310.0);
        QCOMPARE(legacyHit->segments.at(1).language, QStringLiteral("es"));
        QCOMPARE(pipeline.logs().size(), 1);
        QCOMPARE(pipeline.logs().first().text, QStringLiteral("  Found cached transcripts in ~/.tarvex/proj/"));
        QCOMPARE(pipeline.logs().first().kind, LogKind::dim);

        // An entry with no segments is still a hit; the legacy cache is not asked.
        pipeline.reset();
        // The empty mediaPaths and a createdAt of 1 don't spoil the hit. Unlike the damaged entry
        // above, this one has all its keys, and its stamps fit the file on disk.
        TestFiles::write(entry, QJsonDocument(QJsonObject{{QStringLiteral("language"), QStringLiteral("en")},
                                                          {QStringLiteral("segments"), QJsonArray{}},
                                                          {QStringLiteral("mediaPaths"), QJsonArray{}},
                                                          {QStringLiteral("createdAt"), 1},
                                                          {QStringLiteral("media"), ProjectStore::mediaStamps(media)}})
                                    .toJson());
        const auto emptyHit = ProjectStore::loadCachedTranscript(media, pipeline.stageLog());
        QVERIFY(emptyHit && emptyHit->segments.isEmpty());
        // A legacy hit writes a log line, as seen above, so an empty log shows that the legacy
        // folder gave no answer.
        QVERIFY(pipeline.logs().isEmpty());

        // The legacy folder is only read.
        QCOMPARE(QDir(legacy + QStringLiteral("/proj/chunks")).entryList(QDir::Files).size(), 3);
    }

    // The earlier tool's entry is the transcript of exactly the files its chunks name by path,
    // size and modification time; a name, or a piece of one, never matches.
    void legacyMatching_data()
    {
        QTest::addColumn<QString>("chunkName");
        QTest::addColumn<QStringList>("stamped"); // run files the chunk names: "<file>" or "<file>:<change>"
        QTest::addColumn<QStringList>("media");   // the run's files
        QTest::addColumn<bool>("matches");
        const QStringList zoom{"ZOOM0001.WAV"};
        QTest::addRow("name alone") << "ZOOM0001_WAV_000.json" << QStringList{} << zoom << false;
        // The chunk name contains "1_wav_000", which a search for pieces of names would take for a
        // chunk of 1.wav.
        QTest::addRow("a piece of a name") << "take_1_wav_000.json" << QStringList{} << QStringList{"1.wav"} << false;
        // The chunk's own name says nothing about the recording, so the match can come only from
        // the stamp inside it.
        QTest::addRow("path, size and time") << "chunk.json" << zoom << zoom << true;
        QTest::addRow("rewritten: other size") << "ZOOM0001_WAV_000.json" << QStringList{"ZOOM0001.WAV:size"} << zoom << false;
        QTest::addRow("rewritten: other time") << "ZOOM0001_WAV_000.json" << QStringList{"ZOOM0001.WAV:time"} << zoom << false;
        // Size and time are those of the real file and only the folder differs, so the whole path
        // has to be compared.
        QTest::addRow("same name, other folder") << "ZOOM0001_WAV_000.json" << QStringList{"ZOOM0001.WAV:folder"} << zoom
                                                 << false;
        // The stamp is right, but the file is removed before the lookup. A file that can't be
        // checked any more must not match.
        QTest::addRow("gone") << "chunk.json" << zoom << QStringList{"ZOOM0001.WAV:gone"} << false;
        // This row and "more than the run's files" test both directions: the files named by the
        // chunk and those of the run must be the same set, with none left over on either side.
        QTest::addRow("some of the run's files") << "chunk.json" << zoom << QStringList{"ZOOM0001.WAV", "1.wav"} << false;
        // The two lists are in opposite order, so the comparison must not depend on it.
        QTest::addRow("all of the run's files") << "chunk.json" << QStringList{"1.wav", "ZOOM0001.WAV"}
                                                << QStringList{"ZOOM0001.WAV", "1.wav"} << true;
        QTest::addRow("more than the run's files") << "chunk.json" << QStringList{"1.wav", "ZOOM0001.WAV"} << zoom << false;
        // A run without files must find nothing, even though a chunk with a valid stamp is there.
        QTest::addRow("empty media list") << "chunk.json" << zoom << QStringList{} << false;
    }

    void legacyMatching()
    {
        QFETCH(QString, chunkName);
        QFETCH(QStringList, stamped);
        QFETCH(QStringList, media);
        QFETCH(bool, matches);
        QTemporaryDir footage;
        TestFiles::write(footage.filePath(QStringLiteral("ZOOM0001.WAV")), "RIFF recorded today");
        TestFiles::write(footage.filePath(QStringLiteral("1.wav")), "RIFF");
        QJsonArray stamps;
        // An entry such as "ZOOM0001.WAV:size" splits at the colon into the file and the one
        // property to falsify. Without a colon the second part is empty and the stamp stays true
        // to the file.
        for (const QString& entry : stamped) {
            const QString file = entry.section(u':', 0, 0);
            const QString change = entry.section(u':', 1);
            QJsonObject stamp = stampOf(footage.filePath(file));
            if (change == QLatin1String("size"))
                stamp.insert(QStringLiteral("size"), stamp.value(QStringLiteral("size")).toInteger() + 1);
            else if (change == QLatin1String("time"))
                stamp.insert(QStringLiteral("modified"), stamp.value(QStringLiteral("modified")).toInteger() - 1000);
            else if (change == QLatin1String("folder"))
                stamp.insert(QStringLiteral("path"), QStringLiteral("/Volumes/2019/") + file);
            stamps.append(stamp);
        }
        QStringList paths;
        // This loop has to come after the stamps are made, because "gone" deletes the file that
        // stampOf() reads.
        for (const QString& entry : media) {
            paths.append(footage.filePath(entry.section(u':', 0, 0)));
            if (entry.section(u':', 1) == QLatin1String("gone"))
                QVERIFY(QFile::remove(paths.last()));
        }
        TestFiles::write(Paths::home() + QStringLiteral("/.tarvex/p/chunks/") + chunkName,
                         legacyChunk(R"([{"start":0,"end":1,"text":"hi"}])", stamps));
        LocalPipeline pipeline;
        QCOMPARE(ProjectStore::loadLegacyCache(paths, pipeline.stageLog()).has_value(), matches);
        // The log line belongs to a match: one when the project is accepted, none when it is
        // rejected.
        QCOMPARE(pipeline.logs().size(), matches ? 1 : 0);
    }

    void legacyProjectWithoutSegmentsIsPassedOver()
    {
        QTemporaryDir footage;
        const QString a001 = footage.filePath(QStringLiteral("A001.wav"));
        TestFiles::write(a001, "RIFF");
        const QString legacy = Paths::home() + QStringLiteral("/.tarvex");
        // The stamp matches, but the only segment has no start or end and is dropped, which leaves
        // a matching project with nothing to use.
        TestFiles::write(legacy + QStringLiteral("/empty/chunks/A001_wav_000.json"),
                         legacyChunk(R"([{"text":"no times"}])", {stampOf(a001)}));
        // A plain file stands where project folders are expected; the search has to get past it.
        TestFiles::write(legacy + QStringLiteral("/plainfile"), "x");
        LocalPipeline pipeline;
        QVERIFY(!ProjectStore::loadLegacyCache({a001}, pipeline.stageLog()));
        QCOMPARE(pipeline.logs().size(), 1); // the match was logged, then the search went on
    }

    // ---- saved projects ----

    void projectsSavedListedLoaded()
    {
        // cleanup() removed the exports folder after the previous test, so this also covers
        // listing when the folder doesn't exist.
        QVERIFY(ProjectStore::listProjects().isEmpty()); // no folder yet

        LocalPipeline pipeline;
        const TranscriptResult words = transcript(QStringLiteral("fr"), {{0, 1, QStringLiteral("un"), QStringLiteral("en")}});
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview A"), words, {"/m/a.wav"}, pipeline.results(), std::nullopt, 5, pipeline.stageLog()));
        // The pause gives the second project a later save time; with equal times the newest-first
        // order checked below would be left to chance.
        QTest::qWait(5);
        MiningResults results;
        results.estimatedDuration = 42;
        pipeline.setResults(results);
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview B"), words, {"/m/b.wav", "/m/a.wav"}, pipeline.results(), QStringLiteral("documentary"), 3, pipeline.stageLog()));
        // Neither this unreadable project file nor the folder without one may appear in the list
        // or stop the others from being listed, hence the count of 2 below.
        TestFiles::write(Paths::exportsDir() + QStringLiteral("/Broken/project.json"), "{");
        QDir().mkpath(Paths::exportsDir() + QStringLiteral("/Exports only"));

        QFile fileA(Paths::exportsDir() + QStringLiteral("/Interview A/project.json"));
        QVERIFY(fileA.open(QIODevice::ReadOnly));
        const QJsonObject storedA = QJsonDocument::fromJson(fileA.readAll()).object();
        // Interview A was saved before the pipeline had results and without a preset. Both keys
        // must be absent.
        QVERIFY(!storedA.contains(QStringLiteral("results")));
        QVERIFY(!storedA.contains(QStringLiteral("presetId")));

        const QList<SavedProject> listed = ProjectStore::listProjects();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).timeline, QStringLiteral("Interview B")); // newest first
        QVERIFY(listed.at(0).results);
        QCOMPARE(listed.at(0).results->estimatedDuration, 42.0);
        QCOMPARE(listed.at(0).presetId, std::optional<QString>(QStringLiteral("documentary")));
        QCOMPARE(listed.at(0).mediaPaths, (QStringList{"/m/b.wav", "/m/a.wav"}));
        // Index 1 is Interview A, the older of the two. Its segment was saved as "en" and takes on
        // the transcript's "fr" when loaded, as in the transcript cache.
        const TranscriptResult loaded = ProjectStore::loadProject(listed.at(1));
        QCOMPARE(loaded.language, QStringLiteral("fr"));
        QCOMPARE(loaded.segments.first().language, QStringLiteral("fr"));

        // A second run of one name leaves one project, the later one.
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Interview A"), words, {"/m/c.wav"}, pipeline.results(), std::nullopt, 5, pipeline.stageLog()));
        QCOMPARE(ProjectStore::listProjects().size(), 2);
        // Saving Interview A again replaces its file and makes it the newest, so it moves ahead of
        // Interview B.
        QCOMPARE(ProjectStore::listProjects().first().mediaPaths, QStringList{"/m/c.wav"});
    }

    // Names that are not plain folder names stay inside the projects folder, and deleting
    // removes only that one folder.
    void unsafeNamesStayInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // Used unchanged, this name would lead to the parent of the exports folder, and deleting
        // the project would then remove far more than the project. Each dot becomes an underscore.
        QTest::addRow("parent") << ".." << "__";
        QTest::addRow("current") << "." << "_";
        QTest::addRow("slash") << "a/b" << "a_b";
        QTest::addRow("backslash and newline") << "x\\y\nz" << "x_y_z";
        // An empty name would otherwise give the path of the exports folder itself.
        QTest::addRow("empty") << "" << "Untitled";
    }

    void unsafeNamesStayInside()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        // The sentinel lies beside the exports folder, just where a name like ".." would lead, so
        // it shows whether saving or deleting reached outside.
        const QString sentinel = QFileInfo(Paths::exportsDir()).absolutePath() + QStringLiteral("/sentinel.txt");
        TestFiles::write(sentinel, "keep");
        LocalPipeline pipeline;
        QVERIFY(ProjectStore::saveProject(name, transcript(QStringLiteral("en"), {}), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        QCOMPARE(ProjectStore::projectFolder(name), Paths::exportsDir() + QLatin1Char('/') + folder);
        QVERIFY(QFile::exists(Paths::exportsDir() + QLatin1Char('/') + folder + QStringLiteral("/project.json")));
        const QList<SavedProject> listed = ProjectStore::listProjects();
        QCOMPARE(listed.size(), 1);
        // Only the folder name is altered; the project file keeps the original name, which is what
        // the list shows.
        QCOMPARE(listed.first().timeline, name);

        // A second file in the folder makes sure that deleting takes the whole folder and not just
        // project.json.
        TestFiles::write(Paths::exportsDir() + QLatin1Char('/') + folder + QStringLiteral("/subtitles.srt"), "1");
        ProjectStore::deleteProject(listed.first());
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QLatin1Char('/') + folder));
        QVERIFY(QFileInfo::exists(Paths::exportsDir()));
        QVERIFY(QFile::exists(sentinel));
    }

    void deleteRefusesWhatIsNotItsFolder()
    {
        LocalPipeline pipeline;
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Real"), transcript(QStringLiteral("en"), {}), {}, pipeline.results(), std::nullopt, 1, pipeline.stageLog()));
        SavedProject project = ProjectStore::listProjects().first();

        // A link in the projects folder that points elsewhere is never followed.
        const QString outside = QFileInfo(Paths::exportsDir()).absolutePath() + QStringLiteral("/outside");
        // The target holds a readable project file, so the link can't be passed over merely
        // because no project is there.
        TestFiles::write(outside + QStringLiteral("/project.json"), ProjectStore::listProjects().first().encode());
        QVERIFY(QFile::link(outside, Paths::exportsDir() + QStringLiteral("/Linked")));
        // A copy under the link's name makes deleteProject() look for its folder at the link.
        SavedProject linked = project;
        linked.timeline = QStringLiteral("Linked");
        ProjectStore::deleteProject(linked);
        QVERIFY(QFile::exists(outside + QStringLiteral("/project.json")));

        // A folder of that name that holds another project's file is left alone.
        TestFiles::write(Paths::exportsDir() + QStringLiteral("/Other/project.json"), project.encode());
        // The file in the folder still says "Real" while the project to delete is called "Other".
        // The folder name alone must not be enough to delete.
        SavedProject other = project;
        other.timeline = QStringLiteral("Other");
        ProjectStore::deleteProject(other);
        QVERIFY(QFile::exists(Paths::exportsDir() + QStringLiteral("/Other/project.json")));

        // The project's own folder does go, which shows that the refusals above are not simply a
        // delete that does nothing.
        ProjectStore::deleteProject(project);
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QStringLiteral("/Real")));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included after it, or its
// meta-object code would be missing when linking.
ORELO_TEST_MAIN(TestTranscriptCache)
#include "tst_transcriptcache.moc"
