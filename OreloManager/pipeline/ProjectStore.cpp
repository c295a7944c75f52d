// The transcript cache (with the legacy read-only cache) and the saved projects.
#include "ProjectStore.h"

#include "MediaIngest.h"
#include "MineCheck.h"
#include "ProjectFolders.h"
#include "StoryExports.h"

#include "resolve/StoryAnchors.h"

#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// FNV-1a over the UTF-8 bytes: the same key in every launch (unlike a seeded string hash).
quint64 stableHash(const QByteArray& bytes)
{
    quint64 hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A project or cache file is far below this; anything larger is not one of ours.
constexpr qint64 maxStoredFileBytes = 256LL * 1024 * 1024;

// The contents of a regular file of at most maxStoredFileBytes. Anything else found under that
// name (a FIFO, which would block the open, or a link to a device without end) is not read.
std::optional<QByteArray> readFile(const QString& path)
{
    // Not blocking, so a FIFO opens at once and is then turned away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxStoredFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Bounded even if the file grows meanwhile.
    QByteArray bytes = file.read(maxStoredFileBytes + 1);
    if (bytes.size() > maxStoredFileBytes)
        return std::nullopt;
    return bytes;
}

// Files read whole and parsed: a mine's transcript cache and its project are read several times
// while a mine is run, finished or opened, and a long interview's are megabytes of JSON.
constexpr qsizetype parsedKept = 8;

WhileUnchanged<QJsonObject>& parsedObjects()
{
    static WhileUnchanged<QJsonObject> files(parsedKept);
    return files;
}

WhileUnchanged<SavedProject>& parsedProjects()
{
    static WhileUnchanged<SavedProject> files(parsedKept);
    return files;
}

// The JSON object in the regular file at `path`; nothing when there is none or it is no object.
std::optional<QJsonObject> readObject(const QString& path)
{
    const FileStamp before = FileStamp::of(path);
    if (!before.exists())
        return std::nullopt;
    if (auto known = parsedObjects().find(before))
        return known;
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    std::optional<QJsonObject> object = Json::parseObject(*bytes);
    if (object)
        parsedObjects().keep(before, *object);
    return object;
}

QString transcriptEntry(const QStringList& mediaPaths)
{
    return ProjectStore::cacheDir(mediaPaths) + QStringLiteral("/transcript.json");
}

// The files a transcript entry was made from, as it names them.
QStringList entryPaths(const QJsonObject& entry)
{
    QStringList paths;
    for (const QJsonValue& value : entry.value(QStringLiteral("mediaPaths")).toArray())
        paths.append(value.toString());
    return paths;
}

// Whether a transcript entry is of its files as they are, and of the sound a run hears of them
// today: else its files are transcribed again.
bool heardAsToday(const QJsonObject& entry)
{
    return ProjectStore::sameMedia(entry.value(QStringLiteral("media")))
           && ProjectStore::sameSound(entry.value(QStringLiteral("soundStreams")), entryPaths(entry));
}


} // namespace

namespace ProjectStore {

// ---- what a cache was made from ----

QJsonArray mediaStamps(const QStringList& mediaPaths)
{
    QJsonArray stamps;
    for (const QString& path : mediaPaths)
        stamps.append(FileIdentity::stampOf(path).toStamp());
    return stamps;
}

bool sameMedia(const QJsonValue& stamps)
{
    // An entry that kept no stamps (made before they were kept) is never taken for its files.
    if (!stamps.isArray() || stamps.toArray().isEmpty())
        return false;
    for (const QJsonValue& value : stamps.toArray()) {
        const FileIdentity kept = FileIdentity::fromStamp(value.toObject());
        // (A stamp of a file that was not there keeps a size of -1.)
        if (kept.path.isEmpty() || !value.toObject().value(QStringLiteral("size")).isDouble())
            return false;
        switch (kept.check()) {
        case FileCheck::same:
        case FileCheck::missing: // it cannot have been rewritten
            break;
        case FileCheck::changed:
        case FileCheck::unchecked:
            return false;
        }
    }
    return true;
}

QJsonObject soundStreamsToJson(const QMap<QString, int>& streams)
{
    QJsonObject out;
    for (auto it = streams.cbegin(); it != streams.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

bool sameSound(const QJsonValue& streams, const QStringList& paths)
{
    const QJsonObject kept = streams.toObject();
    QStringList unknown;
    for (const QString& path : paths) {
        const QJsonValue stream = kept.value(path);
        // A stream chosen of the file as its stamp still says it is: today's choice of the same
        // sound is the same.
        if (stream.isDouble() && stream.toDouble() >= 0)
            continue;
        if (QFileInfo::exists(path))
            unknown.append(path);
    }
    if (unknown.isEmpty())
        return true;
    // A file the probe cache does not know is taken as it was before the streams were counted:
    // a run probes its files, and keeps what it saw, before it asks for their transcript.
    const QMap<QString, qsizetype> counts = MediaIngest::cachedSoundStreams(unknown);
    return std::none_of(counts.cbegin(), counts.cend(), [](qsizetype count) { return count > 1; });
}

// ---- transcript cache ----

QString cacheDir(const QStringList& mediaPaths)
{
    QStringList sorted = mediaPaths;
    std::sort(sorted.begin(), sorted.end()); // by UTF-16 code unit, case-sensitive
    const quint64 key = stableHash(sorted.join(QLatin1Char('|')).toUtf8()) & 0x7fffffffull;
    return Paths::cacheDir() + QStringLiteral("/transcripts/") + QString::number(key, 16);
}

std::optional<TranscriptResult> loadCachedTranscript(const QStringList& mediaPaths, const StageLog& log)
{
    if (const auto entry = readObject(transcriptEntry(mediaPaths))) {
        try {
            const CachedTranscript cached = CachedTranscript::fromJson(JsonReader(*entry));
            // A file rewritten since, or heard from another of its sound streams, is transcribed
            // again; the entry is then of other sound than the run's.
            if (!heardAsToday(*entry))
                return std::nullopt;
            return cached.toTranscriptResult();
        } catch (const JsonError&) {
            // An unreadable entry counts as a miss.
        }
    }
    return loadLegacyCache(mediaPaths, log);
}

std::optional<MediaAxis> loadCachedAxis(const QStringList& mediaPaths)
{
    const auto document = readObject(transcriptEntry(mediaPaths));
    if (!document || !heardAsToday(*document))
        return std::nullopt;
    auto axis = MediaAxis::fromJson(document->value(QStringLiteral("layout")));
    // Another media set can share the key; only a layout of exactly these files applies.
    if (!axis)
        return std::nullopt;
    QStringList ours = mediaPaths;
    QStringList stored = axis->paths();
    std::sort(ours.begin(), ours.end());
    std::sort(stored.begin(), stored.end());
    if (ours != stored)
        return std::nullopt;
    return axis;
}

std::optional<CoveringTranscript> findCoveringTranscript(const QStringList& mediaPaths)
{
    const QDir folder(Paths::cacheDir() + QStringLiteral("/transcripts"));
    const QSet<QString> wanted(mediaPaths.cbegin(), mediaPaths.cend());
    QStringList ours = mediaPaths;
    std::sort(ours.begin(), ours.end());
    std::optional<CoveringTranscript> best;
    qsizetype bestShared = 0;
    double bestCreated = 0;
    for (const QString& entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Entries are read whole; a mine's transcript is small beside its media.
        const auto bytes = readFile(folder.filePath(entry) + QStringLiteral("/transcript.json"));
        if (!bytes)
            continue;
        const QJsonObject document = Json::parseObject(*bytes).value_or(QJsonObject());
        if (!heardAsToday(document))
            continue;
        CachedTranscript cached;
        try {
            cached = CachedTranscript::decode(*bytes);
        } catch (const JsonError&) {
            continue;
        }
        // The entry of exactly these files first, then the one sharing most, then the newest.
        QStringList theirs = cached.mediaPaths;
        std::sort(theirs.begin(), theirs.end());
        const qsizetype shared = theirs == ours
                                     ? std::numeric_limits<qsizetype>::max()
                                     : std::count_if(cached.mediaPaths.cbegin(), cached.mediaPaths.cend(),
                                                     [&wanted](const QString& path) { return wanted.contains(path); });
        if (shared == 0 || shared < bestShared || (shared == bestShared && cached.createdAt <= bestCreated))
            continue;
        std::optional<MediaAxis> layout = MediaAxis::fromJson(document.value(QStringLiteral("layout")));
        if (layout) {
            QStringList stored = layout->paths();
            std::sort(stored.begin(), stored.end());
            if (stored != theirs)
                layout.reset();
        }
        best = CoveringTranscript{cached.toTranscriptResult(), cached.mediaPaths, layout};
        bestShared = shared;
        bestCreated = cached.createdAt;
    }
    return best;
}

QStringList rewrittenSince(const QStringList& mediaPaths)
{
    const QDir folder(Paths::cacheDir() + QStringLiteral("/transcripts"));
    QStringList rewritten;
    for (const QString& entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const auto bytes = readFile(folder.filePath(entry) + QStringLiteral("/transcript.json"));
        if (!bytes)
            continue;
        const QJsonObject document = Json::parseObject(*bytes).value_or(QJsonObject());
        for (const QJsonValue& value : document.value(QStringLiteral("media")).toArray()) {
            const FileIdentity kept = FileIdentity::fromStamp(value.toObject());
            if (mediaPaths.contains(kept.path) && !rewritten.contains(kept.path) && kept.check() == FileCheck::changed)
                rewritten.append(kept.path);
        }
    }
    return rewritten;
}

std::optional<QStringList> cachedMediaOrder(const QStringList& mediaPaths)
{
    if (const auto axis = loadCachedAxis(mediaPaths))
        return axis->paths();
    const auto entry = readObject(transcriptEntry(mediaPaths));
    if (!entry || !heardAsToday(*entry))
        return std::nullopt;
    QStringList stored;
    try {
        stored = CachedTranscript::fromJson(JsonReader(*entry)).mediaPaths;
    } catch (const JsonError&) {
        return std::nullopt;
    }
    QStringList ours = mediaPaths;
    QStringList sorted = stored;
    std::sort(ours.begin(), ours.end());
    std::sort(sorted.begin(), sorted.end());
    if (ours != sorted)
        return std::nullopt;
    return stored;
}

Failable<> saveTranscriptCache(const TranscriptResult& transcript, const QStringList& mediaPaths,
                               const std::optional<MediaAxis>& axis, const QList<FileIdentity>& heard,
                               const QMap<QString, int>& streams)
{
    const QString folder = cacheDir(mediaPaths);
    QDir().mkpath(folder);
    CachedTranscript cached;
    cached.language = transcript.language;
    cached.segments = CachedSegments::from(transcript.segments);
    cached.mediaPaths = mediaPaths;
    cached.createdAt = nowSeconds();
    QJsonObject object = cached.toJson();
    if (axis)
        object.insert(QStringLiteral("layout"), axis->toJson());
    QJsonArray stamps;
    for (const QString& path : mediaPaths) {
        const FileIdentity* file = identityOf(heard, path);
        stamps.append(file ? file->toStamp() : FileIdentity::stampOf(path).toStamp());
    }
    object.insert(QStringLiteral("media"), stamps);
    object.insert(QStringLiteral("soundStreams"), soundStreamsToJson(streams));
    return WholeFile::write(folder + QStringLiteral("/transcript.json"), Json::compact(object));
}

namespace {

// Whether the earlier tool's entry was made from exactly these files as they are now: its chunk
// files name each file by its full path, size and modification time ("media", stamps as this
// program's caches write them). A name, or a part of one, never makes a match: today's
// ZOOM0001.WAV is not the one recorded years ago.
bool legacyEntryFits(const QString& chunks, const QStringList& names, const QStringList& mediaPaths)
{
    if (mediaPaths.isEmpty())
        return false;
    QMap<QString, QJsonObject> stamps;
    for (const QString& name : names) {
        const auto bytes = readFile(chunks + QLatin1Char('/') + name);
        const QJsonValue media = bytes ? Json::parseObject(*bytes).value_or(QJsonObject()).value(QStringLiteral("media"))
                                       : QJsonValue();
        for (const QJsonValue& value : media.toArray()) {
            const QJsonObject stamp = value.toObject();
            const QString path = stamp.value(QStringLiteral("path")).toString();
            if (path.isEmpty())
                return false;
            // One file named twice with two identities is no identity.
            if (const auto known = stamps.constFind(path); known != stamps.cend() && *known != stamp)
                return false;
            stamps.insert(path, stamp);
        }
    }
    const QSet<QString> wanted(mediaPaths.cbegin(), mediaPaths.cend());
    if (QSet<QString>(stamps.keyBegin(), stamps.keyEnd()) != wanted)
        return false;
    // A legacy entry's file must be there, as it was (a gone file has no transcript to give).
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        const FileIdentity kept = FileIdentity::fromStamp(*it);
        if (kept.size < 0 || kept.check() != FileCheck::same)
            return false;
    }
    // The earlier tool heard whichever sound stream ffmpeg took: of a file with several, maybe
    // not the one that holds the talk.
    return ProjectStore::sameSound(QJsonValue(), mediaPaths);
}

} // namespace

std::optional<TranscriptResult> loadLegacyCache(const QStringList& mediaPaths, const StageLog& log)
{
    const QString legacy = Paths::home() + QStringLiteral("/.tarvex");
    const QDir legacyDir(legacy);
    if (!legacyDir.exists())
        return std::nullopt;
    const QStringList entries =
        legacyDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        const QString chunks = legacy + QLatin1Char('/') + entry + QStringLiteral("/chunks");
        const QDir chunkDir(chunks);
        if (!chunkDir.exists())
            continue;
        QStringList names;
        for (const QString& name :
             chunkDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted)) {
            if (name.endsWith(QLatin1String(".json")))
                names.append(name);
        }
        std::sort(names.begin(), names.end());
        if (names.isEmpty() || !legacyEntryFits(chunks, names, mediaPaths))
            continue;

        if (log)
            log(QStringLiteral("  Found cached transcripts in ~/.tarvex/") + entry + QStringLiteral("/"),
                LogKind::dim);
        QList<TranscriptSegment> segments;
        for (const QString& name : names) {
            const auto bytes = readFile(chunks + QLatin1Char('/') + name);
            if (!bytes)
                continue;
            const auto document = Json::parseObject(*bytes);
            if (!document)
                continue;
            const QJsonValue list = document->value(QStringLiteral("segments"));
            if (!list.isArray())
                continue;
            const QJsonArray items = list.toArray();
            if (!std::all_of(items.begin(), items.end(), [](const QJsonValue& v) { return v.isObject(); }))
                continue;
            for (const QJsonValue& item : items) {
                const QJsonObject segment = item.toObject();
                const QJsonValue start = segment.value(QStringLiteral("start"));
                const QJsonValue end = segment.value(QStringLiteral("end"));
                const QJsonValue text = segment.value(QStringLiteral("text"));
                if (!start.isDouble() || !end.isDouble() || !text.isString())
                    continue;
                segments.append(TranscriptSegment{start.toDouble(), end.toDouble(), text.toString(),
                                                  QStringLiteral("es")});
            }
        }
        if (segments.isEmpty())
            continue;
        std::stable_sort(
            segments.begin(), segments.end(),
            [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
        TranscriptResult result;
        result.segments = segments;
        result.language = QStringLiteral("es");
        return result;
    }
    return std::nullopt;
}

// ---- saved projects ----

namespace {

// A project.json in `folder` that cannot be read may still be mended by hand: it is moved aside
// (logged), never written over. Fails when it is there but cannot be moved.
Failable<> setDamagedAside(const QString& folder, const StageLog& log)
{
    const QString path = folder + QStringLiteral("/project.json");
    const QFileInfo existing(path);
    if (!existing.exists())
        return Failable<>::done();
    if (!existing.isFile())
        return Failable<>::failed(QStringLiteral("project.json there is not a file"));
    if (readProject(folder))
        return Failable<>::done();
    const std::optional<QString> keptAs = ProjectFolders::keepDamagedAside(path);
    if (!keptAs)
        return Failable<>::failed(QStringLiteral("its damaged project.json could not be kept aside"));
    if (log)
        log(QStringLiteral("  ⚠ The saved project in ") + folder + QStringLiteral(" could not be read — kept as ") + *keptAs,
            LogKind::accent);
    return Failable<>::done();
}

} // namespace

QString projectFolder(const QString& name)
{
    return ProjectFolders::folderFor(Paths::exportsDir(), name);
}

QString projectFolder(const QString& name, const QString& owner)
{
    return ProjectFolders::folderFor(Paths::exportsDir(), name, owner.isEmpty() ? name : owner);
}

QString droppedFilesOwner(const QString& name, const QStringList& mediaPaths)
{
    // Any order of the same files is the same mine.
    QStringList files = mediaPaths;
    files.sort();
    files.removeDuplicates();
    return name + QLatin1Char('\n') + files.join(QLatin1Char('\n'));
}

Failable<> saveProject(const QString& timeline, const TranscriptResult& transcript,
                                   const QStringList& mediaPaths, const std::optional<MiningResults>& results,
                                   const std::optional<QString>& presetId, double targetMinutes,
                                   const StageLog& log, const QString& owner,
                                   const std::optional<MediaAxis>& layout, const QList<FileIdentity>& files,
                                   const QString& directorNotes, const QString& into)
{
    const QString folder = into.isEmpty() ? projectFolder(timeline, owner) : into;
    if (const Failable<> claimed = ProjectFolders::claim(folder, owner.isEmpty() ? timeline : owner); !claimed)
        return claimed;
    SavedProject project;
    project.timeline = timeline;
    project.createdAt = nowSeconds();
    project.language = transcript.language;
    project.mediaPaths = mediaPaths;
    project.transcript = CachedSegments::from(transcript.segments);
    project.results = results;
    project.presetId = presetId;
    project.targetMinutes = targetMinutes;
    project.layout = layout;
    project.files = files;
    project.directorNotes = directorNotes;
    project.failedSpans = transcript.failedSpans;

    return writeProject(folder, project, log);
}

Failable<> writeProject(const QString& folder, const SavedProject& project, const StageLog& log)
{
    if (const Failable<> aside = setDamagedAside(folder, log); !aside)
        return aside;
    return WholeFile::write(folder + QStringLiteral("/project.json"), project.encode());
}

std::optional<SavedProject> readProject(const QString& folder)
{
    const QString path = folder + QStringLiteral("/project.json");
    const FileStamp before = FileStamp::of(path);
    if (auto known = parsedProjects().find(before)) {
        known->folder = folder;
        return known;
    }
    const auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    try {
        SavedProject project = SavedProject::decode(*bytes);
        parsedProjects().keep(before, project);
        project.folder = folder;
        return project;
    } catch (const JsonError& e) {
        qWarning().noquote() << "The saved project in" << folder << "cannot be read:" << e.what();
        return std::nullopt;
    }
}

Failable<KeptStory> keepStory(const QString& folder, const MiningResults& story, const StageLog& log,
                              const std::optional<MediaAxis>& layout, const QStringList& otherTakes)
{
    const QFileInfo file(folder + QStringLiteral("/project.json"));
    // Read before anything is replaced: a project that cannot take the story leaves the result alone.
    std::optional<SavedProject> project = file.exists() ? readProject(folder) : std::nullopt;
    // One that cannot be read is kept aside as a run's save keeps it; the story still goes to the
    // result file.
    if (file.exists() && !project) {
        if (const Failable<> aside = setDamagedAside(folder, log); !aside)
            return Failable<KeptStory>::failed(aside.reason());
    }
    KeptStory kept;
    if (!project) {
        if (const Failable<> result = StoryExports::replaceResult(folder, story); !result)
            return Failable<KeptStory>::failed(result.reason());
        kept.savedIn = QStringLiteral("mining_results.json");
        return kept;
    }
    // The mine first: the result file follows what it saved, never the other way round.
    const MineCheck::Placing before = MineCheck::ofSaved(*project);
    project->results = story;
    project->sentClips = story.segments.size();
    if (layout && layout->paths() == project->mediaPaths)
        project->layout = layout;
    if (std::optional<QString> why = MineCheck::worse(before, MineCheck::ofSaved(*project), otherTakes))
        return Failable<KeptStory>::failed(*why);
    if (const Failable<> written = writeProject(folder, *project, log); !written)
        return Failable<KeptStory>::failed(QStringLiteral("Could not save the story in ") + folder
                                           + QStringLiteral("/project.json: ") + written.reason());
    kept.savedIn = QStringLiteral("project.json");
    if (const Failable<> result = StoryExports::replaceResult(folder, story); !result)
        kept.behind.append(StoryExports::notFollowing(folder, QStringLiteral("mining_results.json"), result.reason()));
    return kept;
}

TranscriptResult loadProject(const SavedProject& project)
{
    TranscriptResult result;
    result.segments = CachedSegments::toTranscript(project.transcript, project.language);
    result.language = project.language;
    result.failedSpans = project.failedSpans;
    result.failedChunks = project.failedSpans.size();
    return result;
}

std::optional<MediaAxis> savedLayout(const SavedProject& project)
{
    if (project.layout && project.layout->paths() == project.mediaPaths)
        return project.layout;
    const auto entry = readObject(transcriptEntry(project.mediaPaths));
    if (!entry)
        return std::nullopt;
    auto axis = MediaAxis::fromJson(entry->value(QStringLiteral("layout")));
    if (!axis)
        return std::nullopt;
    QStringList ours = project.mediaPaths;
    QStringList stored = axis->paths();
    std::sort(ours.begin(), ours.end());
    std::sort(stored.begin(), stored.end());
    return ours == stored ? axis : std::nullopt;
}

QList<FileIdentity> mineIdentities(const SavedProject& project)
{
    QList<FileIdentity> out;
    // The stamps the transcript cache kept of exactly these files, as they were then.
    QMap<QString, FileIdentity> stamped;
    if (const auto read = readObject(transcriptEntry(project.mediaPaths))) {
        const QJsonObject& entry = *read;
        QStringList theirs;
        for (const QJsonValue& path : entry.value(QStringLiteral("mediaPaths")).toArray())
            theirs.append(path.toString());
        QStringList ours = project.mediaPaths;
        std::sort(theirs.begin(), theirs.end());
        std::sort(ours.begin(), ours.end());
        if (theirs == ours) {
            for (const QJsonValue& value : entry.value(QStringLiteral("media")).toArray()) {
                const FileIdentity stamp = FileIdentity::fromStamp(value.toObject());
                if (stamp.size >= 0)
                    stamped.insert(stamp.path, stamp);
            }
        }
    }
    QJsonObject probes;
    if (const auto bytes = readFile(MediaIngest::probeCachePath()))
        probes = Json::parseObject(*bytes).value_or(QJsonObject());
    const std::optional<MediaAxis> layout = savedLayout(project);
    const auto createdMs = static_cast<std::int64_t>(project.createdAt * 1000.0);

    for (const QString& path : project.mediaPaths) {
        if (const FileIdentity* kept = identityOf(project.files, path)) {
            out.append(*kept);
            continue;
        }
        FileIdentity identity;
        identity.path = path;
        bool known = false;
        const auto stamp = stamped.constFind(path);
        if (stamp != stamped.cend()) {
            identity = *stamp; // a stamp and nothing else
            known = true;
        }
        // A probe describes the mine's file only where the entry was made before the mine was
        // saved (a file's time says nothing: a take copied in with its time kept has an old one),
        // and, where the transcript kept the file's stamp, of the file the transcript was made from.
        const QJsonObject entry = probes.value(path).toObject();
        const FileIdentity probed = FileIdentity::fromStamp(entry);
        const QJsonValue probedAt = entry.value(QStringLiteral("probedAt"));
        const bool probeFits = !entry.isEmpty() && probed.size >= 0 && probedAt.isDouble()
                               && probedAt.toInteger(-1) >= 0 && probedAt.toInteger(-1) <= createdMs
                               && (stamp == stamped.cend() || (probed.size == stamp->size && probed.modified == stamp->modified));
        if (probeFits) {
            // The file as the probe found it then, where the transcript kept no stamp of it.
            if (stamp == stamped.cend()) {
                identity = probed;
                identity.path = path;
            }
            try {
                const ProbeResult probe = ProbeResult::fromJson(JsonReader(entry));
                if ((probe.hasAudio || probe.hasVideo) && probe.duration > 0) {
                    identity.duration = probe.duration;
                    identity.start = probe.startText();
                    identity.hasAudio = probe.hasAudio;
                    identity.hasVideo = probe.hasVideo;
                    identity.fps = probe.fps;
                    identity.soundStart = probe.soundStart;
                    known = true;
                }
            } catch (const JsonError&) {
                // A damaged entry tells nothing.
            }
        }
        if (layout) {
            for (const AxisFile& file : layout->files())
                if (file.path == path && file.duration() > 0) {
                    identity.heard = file.duration();
                    known = true;
                }
        }
        if (!known) {
            // Nothing to check it against: the file as it is now, so a later change is still seen.
            identity = FileIdentity::stampOf(path);
            identity.unchecked = true;
        }
        out.append(identity);
    }
    return out;
}

std::optional<MediaAxis> heardLengthsLayout(const QStringList& paths, const QList<FileIdentity>& identities)
{
    QList<AxisFile> files;
    double at = 0;
    for (const QString& path : paths) {
        const FileIdentity* kept = identityOf(identities, path);
        if (!kept)
            return std::nullopt;
        const bool silent = kept->duration > 0 && !kept->hasAudio;
        if (kept->heard <= 0 && !silent)
            return std::nullopt;
        const double length = silent ? 0.0 : kept->heard;
        files.append(AxisFile{path, at, at + length, kept->soundStart});
        at += length;
    }
    return MediaAxis(files);
}

std::optional<QString> keepFileIdentities(const QString& folder, const QList<FileIdentity>& files,
                                         const std::optional<MediaAxis>& layout, const QList<StorySegment>& anchored,
                                         const QStringList& otherTakes)
{
    // A mine that cannot be read is left as it is: its files are fingerprinted again next time.
    std::optional<SavedProject> project = readProject(folder);
    if (!project)
        return std::nullopt;
    const MineCheck::Placing before = MineCheck::ofSaved(*project);
    project->files = files;
    const SavedProject identitiesOnly = *project;
    if (layout && project->results && layout->paths() == project->mediaPaths) {
        if (auto segments = StoryAnchors::withAnchorsOf(project->results->segments, anchored)) {
            project->results->segments = std::move(*segments);
            project->layout = layout;
        }
    }
    // As the next opening reads it. Refused, the files' identities may still be kept on their own:
    // they let a later opening tell another take apart without any cache.
    std::optional<QString> refused = MineCheck::worse(before, MineCheck::ofSaved(*project), otherTakes);
    if (refused) {
        if (MineCheck::worse(before, MineCheck::ofSaved(identitiesOnly), otherTakes))
            return refused;
        *project = identitiesOnly;
    }
    const StageLog warn = [](const QString& line, LogKind) { qWarning().noquote() << line.trimmed(); };
    if (const Failable<> written = writeProject(folder, *project, warn); !written)
        qWarning().noquote() << "The files of the mine in" << folder << "could not be kept:" << written.reason();
    return refused;
}

QList<SavedProject> listProjects()
{
    QList<SavedProject> projects;
    const QString root = Paths::exportsDir();
    const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // One that cannot be read is left out; the next save of that name keeps the file aside.
        if (std::optional<SavedProject> project = readProject(root + QLatin1Char('/') + entry))
            projects.append(std::move(*project));
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const SavedProject& a, const SavedProject& b) { return a.createdAt > b.createdAt; });
    return projects;
}

void deleteProject(const SavedProject& project)
{
    const QString root = QFileInfo(Paths::exportsDir()).canonicalFilePath();
    // The folder the project was listed from; one not read from disk has only its name to go by.
    const QFileInfo folder(project.folder.isEmpty() ? projectFolder(project.timeline) : project.folder);
    // Only a real folder directly inside the projects folder, never a link out of it.
    if (root.isEmpty() || !folder.isDir() || folder.isSymLink())
        return;
    if (QFileInfo(folder.canonicalFilePath()).absolutePath() != root)
        return;
    // ... and only a folder that still holds a project of that name.
    const auto bytes = readFile(folder.absoluteFilePath() + QStringLiteral("/project.json"));
    if (!bytes)
        return;
    try {
        if (SavedProject::decode(*bytes).timeline != project.timeline)
            return;
    } catch (const JsonError&) {
        return;
    }
    QDir(folder.absoluteFilePath()).removeRecursively();
}

} // namespace ProjectStore
