// Extraction of every file onto one running axis, and the loudness samples its decodes yield.
#include "MediaIngest.h"

#include "models/ProbeLookup.h"
#include "OrderedTasks.h"
#include "ProjectStore.h"
#include "WavFiles.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"
#include "platform/Workers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

namespace {

// When this process started: the application runs once, so a work folder older than that was
// left by a run that was killed.
const QDateTime processStart = QDateTime::currentDateTimeUtc();

// Removes the empty work folders killed runs left in `cache`; one holding anything is left alone.
void removeStaleWork(const QString& cache)
{
    QDir folder(cache);
    for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("extract-*")}, QDir::Dirs | QDir::NoSymLinks
                                                                                         | QDir::Hidden)) {
        if (entry.lastModified().toUTC() < processStart)
            folder.rmdir(entry.fileName()); // fails, as it should, on a folder that is not empty
    }
}

// What is known of a file's audio without asking ffprobe: this run's probe, else the layout kept
// with the cached transcript of these media (a file that gave no audio holds no time on it), else
// the probe cache. A restyle run probes nothing but must still skip a file without audio.
std::optional<bool> knownToHaveAudio(const QString& path, const QMap<QString, ProbeResult>& probed,
                                     const std::optional<MediaAxis>& layout, const QMap<QString, ProbeResult>& probeCache)
{
    // A probe that found no stream at all read nothing of the file: it may be damaged rather
    // than silent, and the decode then says why.
    const auto fromProbe = [](const ProbeResult& probe) -> std::optional<bool> {
        if (probe.hasAudio)
            return true;
        if (probe.hasVideo)
            return false;
        return std::nullopt;
    };
    if (const auto it = probed.constFind(path); it != probed.cend())
        return fromProbe(*it);
    if (layout) {
        for (const AxisFile& file : layout->files()) {
            if (file.path == path && file.end <= file.start)
                return false;
        }
    }
    if (const auto cached = ProbeLookup::find(probeCache, path, {path}); cached && cached->path == path)
        return fromProbe(*cached);
    return std::nullopt;
}

// Where a file's sound begins on its own clock, from this run's probe or the probe cache.
std::optional<double> knownSoundStart(const QString& path, const QStringList& paths,
                                      const QMap<QString, ProbeResult>& probed,
                                      const QMap<QString, ProbeResult>& probeCache)
{
    if (const auto start = ProbeLookup::soundStart(probed, path, paths))
        return start;
    return ProbeLookup::soundStart(probeCache, path, paths);
}

// The probe of a file this extraction goes by: this run's, else the probe cache's.
std::optional<ProbeResult> probeOf(const QString& path, const QStringList& paths,
                                   const QMap<QString, ProbeResult>& probed,
                                   const QMap<QString, ProbeResult>& probeCache)
{
    if (auto probe = ProbeLookup::find(probed, path, paths))
        return probe;
    return ProbeLookup::find(probeCache, path, paths);
}

// The file as it is now with `probe`, its content read beside the window (up to 3 MiB).
QCoro::Task<FileIdentity> identityNow(QString path, std::optional<ProbeResult> probe)
{
    FileIdentity identity;
    std::function<void()> take = [&identity, &path, &probe] { identity = FileIdentity::of(path, probe); };
    co_await OffThread::run(std::move(take));
    co_return identity;
}

// Whether no sample of the audio at `data` in `part` reaches the level of a range without
// measurable signal: the file gives nothing to hear. Stops at the first that does.
bool silentThroughout(const QString& part, const WavFiles::Data& data)
{
    QFile file(part);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(data.offset))
        return false;
    const double floor = 32768.0 * std::pow(10.0, Loudness::floorLevel / 20.0);
    constexpr qint64 block = 1 << 16;
    QByteArray bytes;
    for (qint64 left = data.size; left > 0;) {
        bytes = file.read(std::min(block, left));
        if (bytes.size() < 2)
            return false;
        const Loudness::Samples samples = Loudness::samplesFromRaw(bytes);
        for (const std::int16_t sample : samples) {
            if (std::abs(int(sample)) >= floor)
                return false;
        }
        left -= bytes.size();
    }
    return true;
}

// What the page says of a file whose stream `stream` (from 0) of `count` is heard, not its first.
QString louderStreamNote(const QString& name, int stream, qsizetype count)
{
    return QStringLiteral("  ") + name + QStringLiteral(": stream ") + QString::number(stream + 1) + QStringLiteral(" of ")
           + QString::number(count) + QStringLiteral(" is louder: it is heard instead of the first");
}

} // namespace

QString MediaIngest::extractedAudioPath()
{
    return Paths::cacheDir() + QStringLiteral("/extracted_audio.wav");
}

QString MediaIngest::extractedLayoutPath()
{
    return Paths::cacheDir() + QStringLiteral("/extracted_audio_layout.json");
}

std::optional<MediaAxis> MediaIngest::extractedAxis()
{
    QFile file(extractedLayoutPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto layout = Json::parseObject(file.readAll());
    if (!layout || !ProjectStore::sameMedia(layout->value(QStringLiteral("media"))))
        return std::nullopt;
    std::optional<MediaAxis> axis = MediaAxis::fromJson(*layout);
    // Audio made of another sound of a file than a run hears today is not that file's.
    if (axis && !ProjectStore::sameSound(layout->value(QStringLiteral("soundStreams")), axis->paths()))
        return std::nullopt;
    return axis;
}

QCoro::Task<std::optional<QString>> MediaIngest::extract(QStringList mediaPaths, QMap<QString, ProbeResult> probed,
                                                         std::optional<MediaAxis> recorded, Session session)
{
    const QString cache = Paths::cacheDir();
    std::error_code made;
    std::filesystem::create_directories(QFile::encodeName(cache).toStdString(), made);
    removeStaleWork(cache);
    // From here on the old layout no longer describes what extracted_audio.wav will hold.
    QFile::remove(extractedLayoutPath());
    m_readLevels.clear();
    m_failure.clear();
    m_heard.reset();
    if (mediaPaths.isEmpty())
        co_return std::nullopt;
    // A file that did not answer its probe would hold its decode just as long: it is named now.
    for (const QString& path : std::as_const(mediaPaths)) {
        if (const auto it = m_unanswered.constFind(path); it != m_unanswered.cend()) {
            dropEarlyDecodes();
            m_failure = QFileInfo(path).fileName() + QStringLiteral(": ") + *it;
            co_return std::nullopt;
        }
    }

    // Each file is decoded on its own into a private folder, so mixed rates, channel counts and
    // containers join cleanly and each file's decoded length is known exactly. The files are
    // heard side by side and taken back in list order.
    auto work = std::make_shared<QTemporaryDir>(cache + QStringLiteral("/extract-XXXXXX"));
    if (!work->isValid()) {
        m_failure = QStringLiteral("the cache folder ") + cache
                    + (made ? QStringLiteral(" could not be made: ") + QString::fromStdString(made.message())
                            : QStringLiteral(" could not be written to: ") + work->errorString());
        co_return std::nullopt;
    }
    // The old audio goes now, beside the decodes: an hour of it takes a while to free, which
    // the run would otherwise wait for once they are done. (Without its layout, removed above,
    // nothing takes it for these files' audio.)
    std::jthread discarding;
    if (const QString previous = work->filePath(QStringLiteral("previous.wav")); QFile::rename(extractedAudioPath(), previous))
        discarding = std::jthread([previous] { QFile::remove(previous); });
    const QMap<QString, ProbeResult> probeCache = co_await loadProbeCache(mediaPaths);
    if (session.stale())
        co_return std::nullopt;

    // The loudness samples the decodes also yield, with the first file's louder channel: known
    // before (an earlier choice of the same file), or read from the first file's own decode. A
    // file whose channel count neither this run's probe nor the probe cache saw, or that has more
    // than two, yields none: the loudness stage reads its own.
    QList<std::optional<AudioStreams>> streams;
    QStringList unprobed;
    for (const QString& path : mediaPaths) {
        streams.append(probedStreams(path));
        if (!streams.last())
            unprobed.append(path);
    }
    // A run that probed none of them (a restyle) hears each file as the probe cache knows it: of
    // several sound streams, the one that holds the talk, not the one ffmpeg takes by itself.
    if (!unprobed.isEmpty()) {
        const QMap<QString, Probe> cached = co_await loadCachedProbes(unprobed);
        if (session.stale())
            co_return std::nullopt;
        for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
            if (const auto it = cached.constFind(mediaPaths.at(i)); !streams.at(i) && it != cached.cend())
                streams[i] = it->streams;
        }
    }
    // Each file's louder channel, and of several sound streams the one heard: as the recorded
    // layout says they were heard, else as known of the file as it is now.
    QList<std::optional<QString>> known;
    QList<std::optional<int>> recordedStreams;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const AxisFile* kept = nullptr;
        if (recorded) {
            for (const AxisFile& file : recorded->files())
                if (file.path == mediaPaths.at(i) && file.soundStream && !kept)
                    kept = &file;
        }
        // A stream the file as it is now does not have is no stream to hear.
        const qsizetype count = streams.at(i) ? streams.at(i)->soundLengths.size() : -1;
        if (kept && (count < 0 || *kept->soundStream < count)) {
            recordedStreams.append(count == 1 && *kept->soundStream == 0 ? std::nullopt : kept->soundStream);
            known.append(filterOfChannel(kept->soundChannel));
        } else {
            recordedStreams.append(std::nullopt);
            known.append(knownChannel(mediaPaths.at(i)));
        }
    }
    QList<FileJob> jobs;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const QString& path = mediaPaths.at(i);
        FileJob job;
        const QString number = QString::asprintf("_%04lld", static_cast<long long>(i));
        job.decode = FileDecode{path, work->path() + QStringLiteral("/part") + number,
                                knownToHaveAudio(path, probed, recorded, probeCache), streams.at(i), {},
                                extrasOf(streams.at(i), known.at(i)), recordedStreams.at(i)};
        job.again = work->path() + QStringLiteral("/again") + number;
        job.probe = probeOf(path, mediaPaths, probed, probeCache);
        job.probedAs = probedAs(path);
        job.soundStart = knownSoundStart(path, mediaPaths, probed, probeCache);
        jobs.append(std::move(job));
    }
    takeOverEarlyDecodes(mediaPaths, jobs);

    // A long file is decoded in pieces on the idle processors the other files leave: the files
    // started before it hold theirs already, those after it (with sound, and no decode of their
    // own yet) are still to start.
    QList<qsizetype> toStart(jobs.size(), 0);
    for (qsizetype i = jobs.size() - 1, after = 0; i >= 0; --i) {
        if (jobs.at(i).decode.hasAudio != false && !jobs.at(i).ahead)
            ++after;
        toStart[i] = after;
    }
    // One file a processor: the width holds for the whole extraction, while the idle count is a
    // moment's; each file's pieces follow the load as the file starts. Each job keeps the work
    // folder until it ends.
    OrderedTasks<HeardFile> hearing(jobs.size(), Workers::processors(), [session, jobs, toStart, work](qsizetype i) {
        FileJob job = jobs.at(i);
        if (job.decode.hasAudio != false && job.decode.streams)
            job.decode.pieces = piecesOf(job.decode.streams->duration, toStart.at(i));
        return hearFile(session, std::move(job));
    });
    hearing.begin();
    QList<HeardFile> heard;
    std::optional<QString> failure;
    for (qsizetype i = 0; i < mediaPaths.size() && !failure && !session.stale(); ++i) {
        HeardFile file = co_await hearing.take(i);
        if (session.stale())
            break;
        for (const auto& [text, kind] : std::as_const(file.notes))
            session.log(text, kind);
        failure = file.failure;
        heard.append(std::move(file));
    }
    co_await hearing.drain();
    if (session.stale())
        co_return std::nullopt;
    if (failure) {
        m_failure = *failure;
        co_return std::nullopt;
    }
    co_return co_await keepHeard(session, mediaPaths, std::move(heard), streams, known, work->path());
}

void MediaIngest::takeOverEarlyDecodes(const QStringList& mediaPaths, QList<FileJob>& jobs)
{
    // The decodes begun as the probes came back go on; the folder they write to stays until the
    // extraction ends.
    std::optional<EarlyDecodes> early = std::exchange(m_earlyDecodes, std::nullopt);
    if (!early)
        return;
    // Decodes begun for other files, or for a run that has ended, are no use to this one.
    const bool ours = early->paths == mediaPaths && !early->session.stale();
    for (auto& [index, ahead] : early->files) {
        // A file that turned out to have no audio, or that changed since its probe, is decoded as
        // it is now.
        if (!ours || jobs.at(index).decode.hasAudio == false || !jobs.at(index).decode.streams
            || jobs.at(index).decode.heardStream) {
            ahead->stop->now();
            continue;
        }
        jobs[index].ahead = std::move(ahead);
        jobs[index].aheadFolder = early->work;
    }
}

QCoro::Task<MediaIngest::HeardFile> MediaIngest::hearFile(Session session, FileJob job)
{
    HeardFile out;
    const QString& path = job.decode.path;
    const QString name = QFileInfo(path).fileName();
    QCoro::Task<DecodedPart> decoding = decodeFile(session, job.decode, std::move(job.ahead));
    DecodedPart decoded = co_await std::move(decoding);
    if (session.stale())
        co_return out;
    if (decoded.state == DecodedPart::Failed) {
        out.failure = decoded.failure;
        co_return out;
    }
    if (decoded.state == DecodedPart::Skipped) {
        out.notes.append({QStringLiteral("  ⚠ No audio stream in ") + name + QStringLiteral(" — skipped"), LogKind::accent});
        // (Named, not temporaries: GCC 12 mis-compiles temporaries that span an await.)
        QCoro::Task<FileIdentity> taking = identityNow(path, job.probe);
        out.identity = co_await std::move(taking);
        out.decoded = std::move(decoded);
        co_return out;
    }
    // The mine keeps the file it heard: unchanged from the start of its decode until its content
    // is fingerprinted, and probed in that state. A file written to meanwhile (a card still being
    // copied in, a take replaced) is read again once, then refused.
    std::optional<AudioStreams> streams = job.decode.streams;
    for (int attempt = 0;; ++attempt) {
        // Read again, it is no longer what the run's probe saw.
        if (attempt > 0 || (job.probedAs && *job.probedAs != decoded.media)) {
            const Probe asked = co_await probe(path, session.childOptions());
            if (session.stale())
                co_return out;
            if (!asked.result) {
                out.failure = name + QStringLiteral(": ") + asked.failure;
                co_return out;
            }
            out.reprobed = asked.result;
            streams = asked.streams;
        }
        QCoro::Task<FileIdentity> taking = identityNow(path, out.reprobed ? out.reprobed : job.probe);
        out.identity = co_await std::move(taking);
        if (session.stale())
            co_return out;
        if (MediaStamp::of(path) == decoded.media)
            break;
        if (attempt > 0) {
            out.failure = name + QStringLiteral(" changed while its sound was read (is it still being copied?): "
                                                "mine it again once it is whole");
            co_return out;
        }
        out.notes.append({QStringLiteral("  ⚠ ") + name + QStringLiteral(" changed while its sound was read: reading it again"),
                          LogKind::accent});
        QFile::remove(decoded.part);
        QCoro::Task<DecodedPart> again = decodePart(session, path, job.decode.hasAudio, job.again, job.decode.extras, decoded.stream);
        const bool found = decoded.streamFound;
        decoded = co_await std::move(again);
        decoded.streamFound = found;
        if (session.stale())
            co_return out;
        if (decoded.state != DecodedPart::Done) {
            out.failure = decoded.failure.isEmpty() ? name + QStringLiteral(": no sound found") : decoded.failure;
            co_return out;
        }
        out.reprobed.reset();
    }
    // The decode counts from the first sound of the stream heard; where that lies on the file's
    // clock is its own start, asked now when not known.
    const int heardStream = decoded.stream.value_or(0);
    out.soundStart = out.reprobed ? out.reprobed->soundStart : job.soundStart;
    if (streams && heardStream < streams->soundStarts.size())
        out.soundStart = streams->soundStarts.at(heardStream);
    else if (heardStream > 0)
        out.soundStart.reset();
    if (!out.soundStart) {
        const Probe asked = co_await probe(path, session.childOptions());
        if (session.stale())
            co_return out;
        if (asked.result)
            out.soundStart = heardStream < asked.streams.soundStarts.size() ? asked.streams.soundStarts.at(heardStream)
                                                                            : asked.result->soundStart;
    }
    // Audio shorter than its probe says (a file cut short, a decode that stopped early) would be
    // heard as a shorter take: a failed step.
    const double expected = streams ? streams->soundLengths.value(decoded.stream.value_or(0)) : 0.0;
    if (expected > 0 && decoded.length + std::max(1.0, 0.01 * expected) < expected) {
        out.failure = name + QStringLiteral(": its sound decoded to ") + Numbers::fixed(decoded.length, 1)
                      + QStringLiteral(" s of the ") + Numbers::fixed(expected, 1)
                      + QStringLiteral(" s its probe gives (is it damaged, or still being copied?)");
        co_return out;
    }
    bool silent = false;
    std::function<void()> listen = [&silent, part = decoded.part, data = decoded.data] { silent = silentThroughout(part, data); };
    co_await OffThread::run(std::move(listen));
    if (session.stale())
        co_return out;
    out.decoded = std::move(decoded);
    // Another stream may hold what the chosen one lacks; the stream the mine heard stays heard.
    const qsizetype unsaid = out.notes.size();
    bool replaced = false;
    if (silent && !job.decode.heardStream && streams && streams->soundLengths.size() > 1) {
        QCoro::Task<bool> trying = hearAnotherStream(session, job, *streams, out);
        replaced = co_await std::move(trying);
        if (session.stale())
            co_return out;
        silent = !replaced;
    }
    if (!replaced && out.decoded.stream.value_or(0) > 0)
        out.notes.append({louderStreamNote(name, *out.decoded.stream, streams ? streams->soundLengths.size() : *out.decoded.stream + 1),
                          LogKind::accent});
    if (silent)
        out.notes.append({QStringLiteral("  ⚠ ") + name
                              + QStringLiteral(": its sound is silent throughout — nothing in it can be heard"),
                          LogKind::accent});
    for (qsizetype k = unsaid; k < out.notes.size(); ++k)
        out.said.append(out.notes.at(k).first.trimmed());
    co_return out;
}

QCoro::Task<bool> MediaIngest::hearAnotherStream(Session session, FileJob job, AudioStreams streams, HeardFile& file)
{
    const QString& path = job.decode.path;
    const QString name = QFileInfo(path).fileName();
    const int silentStream = file.decoded.stream.value_or(0);
    const qsizetype count = streams.soundLengths.size();
    for (int k = 0; k < count; ++k) {
        if (k == silentStream)
            continue;
        QCoro::Task<DecodedPart> decoding = decodePart(session, path, job.decode.hasAudio,
                                                       job.again + QString::asprintf("_stream%d", k), job.decode.extras, k);
        DecodedPart other = co_await std::move(decoding);
        if (session.stale())
            co_return false;
        if (other.state != DecodedPart::Done || other.media != file.decoded.media)
            continue;
        bool silent = true;
        std::function<void()> listen = [&silent, part = other.part, data = other.data] { silent = silentThroughout(part, data); };
        co_await OffThread::run(std::move(listen));
        if (session.stale())
            co_return false;
        if (silent) {
            QFile::remove(other.part);
            continue;
        }
        QFile::remove(file.decoded.part);
        other.streamFound = true;
        if (k < streams.soundStarts.size())
            file.soundStart = streams.soundStarts.at(k);
        file.notes.append({QStringLiteral("  ") + name + QStringLiteral(": stream ") + QString::number(silentStream + 1)
                               + QStringLiteral(" of ") + QString::number(count) + QStringLiteral(" is silent throughout: stream ")
                               + QString::number(k + 1) + QStringLiteral(" is heard instead"),
                           LogKind::accent});
        file.decoded = std::move(other);
        co_return true;
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> MediaIngest::keepHeard(Session session, QStringList mediaPaths, QList<HeardFile> files,
                                                           QList<std::optional<AudioStreams>> streams,
                                                           QList<std::optional<QString>> known, QString workPath)
{
    if (std::none_of(files.cbegin(), files.cend(), [](const HeardFile& file) { return file.decoded.state == DecodedPart::Done; }))
        co_return std::nullopt; // nothing had audio
    const std::optional<QList<std::optional<QString>>> channels = co_await chooseChannels(session, mediaPaths, files, streams, known);
    if (session.stale() || !channels)
        co_return std::nullopt;
    const bool joined = co_await joinParts(session, files, workPath);
    if (session.stale() || !joined)
        co_return std::nullopt;
    Heard heard = heardOf(mediaPaths, files, streams, *channels);
    if (!writeLayout(heard))
        co_return std::nullopt;
    const bool kept = co_await keepStreams(session, mediaPaths, files, streams);
    if (session.stale() || !kept)
        co_return std::nullopt;
    keepLevels(files, streams, *channels, known);
    m_heard = std::move(heard);
    co_return extractedAudioPath();
}

MediaIngest::Heard MediaIngest::heardOf(const QStringList& mediaPaths, const QList<HeardFile>& files,
                                        const QList<std::optional<AudioStreams>>& streams,
                                        const QList<std::optional<QString>>& channels)
{
    Heard heard;
    QList<AxisFile> layout;
    double at = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const HeardFile& file = files.at(i);
        const QString& path = mediaPaths.at(i);
        heard.files.append(file.identity);
        heard.notes += file.said;
        if (file.reprobed)
            heard.reprobed.insert(path, *file.reprobed);
        // The sound heard of each file whose streams were known: the one chosen of several, else
        // its only one (or none).
        const bool single = streams.at(i) && streams.at(i)->soundLengths.size() <= 1;
        if (file.decoded.stream && file.decoded.streamFound)
            heard.streams.insert(path, *file.decoded.stream);
        else if (single)
            heard.streams.insert(path, 0);
        if (file.decoded.state != DecodedPart::Done) {
            // A file without audio holds no time; the soundStart stays unknown for it.
            layout.append(AxisFile{path, at, at, 0.0});
            continue;
        }
        const double length = file.decoded.length;
        std::optional<int> stream = file.decoded.stream;
        if (!stream && single)
            stream = 0;
        // A stream named is heard again by every later measurement, with this channel.
        layout.append(AxisFile{path, at, at + length, file.soundStart, stream,
                               stream ? channelOfFilter(channels.at(i).value_or(QString())) : std::nullopt});
        at += length;
    }
    heard.layout = MediaAxis(layout);
    return heard;
}

QCoro::Task<std::optional<QList<std::optional<QString>>>> MediaIngest::chooseChannels(
    Session session, QStringList mediaPaths, QList<HeardFile> files, QList<std::optional<AudioStreams>> streams,
    QList<std::optional<QString>> known)
{
    // Each file's own louder channel, from the readings of its own decode: a second camera may be
    // wired the other way. A file with no audio, or with one channel, has none to choose.
    QList<std::optional<QString>> chosen = known;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const DecodedPart& decoded = files.at(i).decoded;
        const std::optional<AudioStreams>& fileStreams = streams.at(i);
        if (!chosen.at(i) && (decoded.state == DecodedPart::Skipped || (fileStreams && fileStreams->choice.channels < 2)))
            chosen[i] = QString();
        if (chosen.at(i) || !decoded.readings)
            continue;
        chosen[i] = Loudness::choosePrimaryChannel(decoded.readings->left, decoded.readings->right);
        // Kept with the file's probe: a later run of it, in this start of the program or a later
        // one, reads no windows again.
        co_await storeChannelChoice(decoded.media, *chosen.at(i));
        if (session.stale())
            co_return std::nullopt;
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (chosen.at(i))
            m_channelChoices.append({MediaStamp::of(mediaPaths.at(i)), *chosen.at(i)});
    }
    co_return chosen;
}

QCoro::Task<bool> MediaIngest::joinParts(Session session, QList<HeardFile> files, QString workPath)
{
    const QString output = extractedAudioPath();
    QStringList parts;
    for (const HeardFile& file : std::as_const(files)) {
        if (file.decoded.state == DecodedPart::Done)
            parts.append(file.decoded.part);
    }
    QFile::remove(output);
    if (parts.size() == 1) {
        QFile part(parts.first());
        if (!part.rename(output)) {
            m_failure = QStringLiteral("the extracted audio could not be put in place: ") + part.errorString();
            co_return false;
        }
        co_return true;
    }
    // The join copies the samples of every part but the first; off the main thread, so the window
    // keeps drawing.
    const QString joined = workPath + QStringLiteral("/joined.wav");
    Failable<> made = Failable<>::failed({});
    std::function<void()> join = [&made, &parts, &joined] { made = WavFiles::joinOntoFirst(parts, joined); };
    co_await OffThread::run(std::move(join));
    if (session.stale())
        co_return false;
    QFile whole(joined);
    if (!made || !whole.rename(output)) {
        QFile::remove(joined);
        m_failure = QStringLiteral("the extracted audio could not be written: ") + (made ? whole.errorString() : made.reason());
        co_return false;
    }
    co_return true;
}

bool MediaIngest::writeLayout(const Heard& heard)
{
    QJsonObject record = heard.layout.toJson().toObject();
    // What the audio was made from, as it was heard, so a file rewritten since is extracted again.
    QJsonArray stamps;
    for (const FileIdentity& file : std::as_const(heard.files))
        stamps.append(file.toStamp());
    record.insert(QStringLiteral("media"), stamps);
    record.insert(QStringLiteral("soundStreams"), ProjectStore::soundStreamsToJson(heard.streams));
    // Audio without its layout could not be placed on its files: no extraction at all.
    if (const Failable<> kept = WholeFile::write(extractedLayoutPath(), Json::compact(record)); !kept) {
        QFile::remove(extractedAudioPath());
        m_failure = QStringLiteral("the extracted audio's layout could not be written: ") + kept.reason();
        return false;
    }
    return true;
}

QCoro::Task<bool> MediaIngest::keepStreams(Session session, QStringList mediaPaths, QList<HeardFile> files,
                                           QList<std::optional<AudioStreams>> streams)
{
    // The stream found of each file, kept with its probe: a later run of the unchanged file that
    // has no layout naming it, this one's loudness read included, hears the same one.
    QMap<QString, std::pair<FileStamp, int>> talk;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const DecodedPart& decoded = files.at(i).decoded;
        if (decoded.state != DecodedPart::Done || !decoded.stream || !decoded.streamFound)
            continue;
        m_talkStreams.append({decoded.media, *decoded.stream});
        if (!streams.at(i) || streams.at(i)->talkStream != decoded.stream)
            talk.insert(mediaPaths.at(i), {decoded.media, *decoded.stream});
    }
    if (talk.isEmpty())
        co_return true;
    co_await storeTalkStreams(talk);
    co_return !session.stale();
}

void MediaIngest::keepLevels(QList<HeardFile>& files, const QList<std::optional<AudioStreams>>& streams,
                             const QList<std::optional<QString>>& channels, const QList<std::optional<QString>>& known)
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        DecodedPart& decoded = files[i].decoded;
        const std::optional<QString>& channel = channels.at(i);
        if (decoded.state != DecodedPart::Done || !channel)
            continue;
        std::optional<Loudness::Samples> levels;
        if (const std::optional<LevelRequest> request = levelRequest(streams.at(i), channel)) {
            switch (request->kind) {
            case LevelRequest::OwnOutput:
                // Read beside the audio only when the choice was known as the decode began.
                if (decoded.levels && known.at(i) == request->channelFilter)
                    levels = std::move(decoded.levels);
                break;
            case LevelRequest::SteppedDown:
                levels = std::move(decoded.stepped);
                break;
            case LevelRequest::Silence:
                levels = Loudness::Samples(static_cast<std::size_t>(Loudness::steppedCount(decoded.data.size / 2)), 0);
                break;
            }
        }
        if (levels)
            m_readLevels.append(ReadLevels{decoded.media, *channel, std::make_shared<const Loudness::Samples>(std::move(*levels))});
    }
}
