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
#include <functional>
#include <limits>
#include <vector>

namespace {

// The loudness step-down takes the idle processors as it starts, four at the most: the decodes of
// the files after it start while it works and want processors of their own.
constexpr int mostSteppingThreads = 4;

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
std::optional<double> knownSoundStart(const QString& path, const QMap<QString, ProbeResult>& probed,
                                      const QMap<QString, ProbeResult>& probeCache)
{
    if (const auto it = probed.constFind(path); it != probed.cend() && it->soundStart)
        return it->soundStart;
    if (const auto it = probeCache.constFind(path); it != probeCache.cend() && it->path == path && it->soundStart)
        return it->soundStart;
    return std::nullopt;
}

// The probe of a file this extraction goes by: this run's, else the probe cache's.
std::optional<ProbeResult> probeOf(const QString& path, const QMap<QString, ProbeResult>& probed,
                                   const QMap<QString, ProbeResult>& probeCache)
{
    if (const auto it = probed.constFind(path); it != probed.cend())
        return *it;
    if (const auto it = probeCache.constFind(path); it != probeCache.cend() && it->path == path)
        return *it;
    return std::nullopt;
}

// The file as it is now with `probe`, its content read beside the window (up to 3 MiB).
QCoro::Task<FileIdentity> identityNow(QString path, std::optional<ProbeResult> probe)
{
    FileIdentity identity;
    std::function<void()> take = [&identity, &path, &probe] { identity = FileIdentity::of(path, probe); };
    co_await OffThread::run(std::move(take));
    co_return identity;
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
    return MediaAxis::fromJson(*layout);
}

QCoro::Task<std::optional<QString>> MediaIngest::extract(QStringList mediaPaths, QMap<QString, ProbeResult> probed,
                                                         std::optional<MediaAxis> recorded, Session session)
{
    const QString cache = Paths::cacheDir();
    QDir().mkpath(cache);
    const QString output = extractedAudioPath();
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
    // decoded side by side and taken back in list order.
    QTemporaryDir work(cache + QStringLiteral("/extract-XXXXXX"));
    if (!work.isValid())
        co_return std::nullopt;
    // The old audio goes now, beside the decodes: an hour of it takes a while to free, which
    // the run would otherwise wait for once they are done. (Without its layout, removed above,
    // nothing takes it for these files' audio.)
    std::jthread discarding;
    if (const QString previous = work.filePath(QStringLiteral("previous.wav")); QFile::rename(output, previous))
        discarding = std::jthread([previous] { QFile::remove(previous); });
    const QMap<QString, ProbeResult> probeCache = co_await loadProbeCache(mediaPaths);
    if (session.stale())
        co_return std::nullopt;
    QList<std::optional<bool>> hasAudio;
    for (const QString& path : mediaPaths)
        hasAudio.append(knownToHaveAudio(path, probed, recorded, probeCache));

    // The loudness samples the decodes also yield, with the first file's louder channel: known
    // before (an earlier choice of the same file), or read from the first file's own decode. A
    // file whose channel count this run's probe did not see, or that has more than two, yields
    // none: the loudness stage reads its own.
    const QString first = mediaPaths.first();
    QList<std::optional<AudioStreams>> streams;
    for (const QString& path : mediaPaths)
        streams.append(probedStreams(path));
    const std::optional<AudioStreams> firstStreams = streams.first();
    const std::optional<QString> known = knownChannel(first);

    // The decodes begun as the probes came back go on; the folder they write to stays until the
    // extraction ends.
    std::optional<EarlyDecodes> early = std::exchange(m_earlyDecodes, std::nullopt);
    // Decodes begun for other files, or for a run that has ended, are no use to this one.
    if (early && (early->paths != mediaPaths || early->session.stale())) {
        for (auto& [index, ahead] : early->files)
            ahead->stop->now();
        early.reset();
    }
    const std::shared_ptr<QTemporaryDir> earlyWork = early ? early->work : nullptr;
    auto aheads = std::make_shared<std::map<qsizetype, std::shared_ptr<Ahead>>>();
    if (early) {
        for (auto& [index, ahead] : early->files) {
            // A file that turned out to have no audio, or that changed since its probe, is
            // decoded as it is now.
            if (hasAudio.at(index) == false || !streams.at(index))
                ahead->stop->now();
            else
                aheads->emplace(index, std::move(ahead));
        }
    }

    // A long file is decoded in pieces on the idle processors the other files leave: the files
    // started before it hold theirs already, those after it (with sound, and no decode of their
    // own yet) are still to start.
    QList<qsizetype> toStart(mediaPaths.size(), 0);
    for (qsizetype i = mediaPaths.size() - 1, after = 0; i >= 0; --i) {
        if (hasAudio.at(i) != false && aheads->count(i) == 0)
            ++after;
        toStart[i] = after;
    }
    const QString workPath = work.path();
    // One decode a processor: the width holds for the whole extraction, while the idle count is a
    // moment's; each file's pieces follow the load as the file starts.
    OrderedTasks<DecodedPart> decodes(
        mediaPaths.size(), Workers::processors(),
        [session, mediaPaths, hasAudio, streams, known, toStart, workPath, aheads](qsizetype i) {
            const QString name = workPath + QString::asprintf("/part_%04lld", static_cast<long long>(i));
            const double duration = streams.at(i) ? streams.at(i)->duration : 0;
            const QList<DecodeSegments::Piece> pieces
                = hasAudio.at(i) == false ? QList<DecodeSegments::Piece>{} : piecesOf(duration, toStart.at(i));
            const Extras extras = extrasOf(streams.at(i), known, i == 0);
            std::shared_ptr<Ahead> ahead;
            if (const auto found = aheads->find(i); found != aheads->end()) {
                ahead = std::move(found->second);
                aheads->erase(found);
            }
            return decodeFile(session, mediaPaths.at(i), hasAudio.at(i), pieces, name, extras, std::move(ahead));
        });
    decodes.begin();

    QStringList parts;
    QList<AxisFile> files;
    QList<DecodedPart> done; // by position in mediaPaths; Skipped ones too
    Heard heard;
    double at = 0;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const QString path = mediaPaths.at(i);
        const QString name = QFileInfo(path).fileName();
        DecodedPart decoded = co_await decodes.take(i);
        if (session.stale() || decoded.state == DecodedPart::Failed) {
            if (!session.stale())
                m_failure = decoded.failure;
            co_await decodes.drain();
            co_return std::nullopt;
        }
        if (decoded.state == DecodedPart::Skipped) {
            done.append(DecodedPart{});
            session.log(QStringLiteral("  ⚠ No audio stream in ") + name + QStringLiteral(" — skipped"), LogKind::accent);
            files.append(AxisFile{path, at, at, 0.0});
            // (Named, not temporaries: GCC 12 mis-compiles temporaries that span an await.)
            const std::optional<ProbeResult> seen = probeOf(path, probed, probeCache);
            QCoro::Task<FileIdentity> taking = identityNow(path, seen);
            const FileIdentity identity = co_await std::move(taking);
            heard.files.append(identity);
            if (session.stale()) {
                co_await decodes.drain();
                co_return std::nullopt;
            }
            continue;
        }
        // The mine keeps the file it heard: unchanged from the start of its decode until its
        // content is fingerprinted, and probed in that state. A file written to meanwhile (a
        // card still being copied in, a take replaced) is read again once, then refused.
        std::optional<ProbeResult> reprobed;
        FileIdentity identity;
        for (int attempt = 0;; ++attempt) {
            // Read again, it is no longer what the run's probe saw.
            if (attempt > 0 || !probeSaw(decoded.media)) {
                const Probe asked = co_await probe(path, session.childOptions());
                if (session.stale()) {
                    co_await decodes.drain();
                    co_return std::nullopt;
                }
                if (!asked.result) {
                    m_failure = name + QStringLiteral(": ") + asked.failure;
                    co_await decodes.drain();
                    co_return std::nullopt;
                }
                reprobed = asked.result;
            }
            const std::optional<ProbeResult> seen = reprobed ? reprobed : probeOf(path, probed, probeCache);
            QCoro::Task<FileIdentity> taking = identityNow(path, seen);
            identity = co_await std::move(taking);
            if (session.stale()) {
                co_await decodes.drain();
                co_return std::nullopt;
            }
            if (MediaStamp::of(path) == decoded.media)
                break;
            if (attempt > 0) {
                m_failure = name + QStringLiteral(" changed while its sound was read (is it still being copied?): "
                                                  "mine it again once it is whole");
                co_await decodes.drain();
                co_return std::nullopt;
            }
            session.log(QStringLiteral("  ⚠ ") + name + QStringLiteral(" changed while its sound was read: reading it again"),
                        LogKind::accent);
            QFile::remove(decoded.part);
            const QString again = workPath + QString::asprintf("/again_%04lld", static_cast<long long>(i));
            const Extras extras = extrasOf(streams.at(i), known, i == 0);
            QCoro::Task<DecodedPart> decoding = decodePart(session, path, hasAudio.at(i), again, extras);
            decoded = co_await std::move(decoding);
            if (session.stale() || decoded.state != DecodedPart::Done) {
                if (!session.stale())
                    m_failure = decoded.failure.isEmpty() ? name + QStringLiteral(": no sound found") : decoded.failure;
                co_await decodes.drain();
                co_return std::nullopt;
            }
            reprobed.reset();
        }
        heard.files.append(identity);
        if (reprobed)
            heard.reprobed.insert(path, *reprobed);
        std::optional<double> soundStart = reprobed ? reprobed->soundStart : knownSoundStart(path, probed, probeCache);
        if (!soundStart) {
            // The decode counts from the first sound; where that lies on the file's clock is asked now.
            const Probe asked = co_await probe(path, session.childOptions());
            if (session.stale()) {
                co_await decodes.drain();
                co_return std::nullopt;
            }
            if (asked.result)
                soundStart = asked.result->soundStart;
        }
        files.append(AxisFile{path, at, at + decoded.length, soundStart});
        at += decoded.length;
        parts.append(decoded.part);
        done.append(std::move(decoded));
    }
    if (parts.isEmpty())
        co_return std::nullopt; // nothing had audio

    QFile::remove(output);
    if (parts.size() == 1) {
        if (!QFile::rename(parts.first(), output))
            co_return std::nullopt;
    } else {
        // The join copies the samples of every part but the first; off the main thread, so the
        // window keeps drawing.
        const QString joined = work.filePath(QStringLiteral("joined.wav"));
        bool ok = false;
        std::function<void()> join = [&ok, &parts, &joined] { ok = WavFiles::joinOntoFirst(parts, joined); };
        co_await OffThread::run(std::move(join));
        if (session.stale() || !ok || !QFile::rename(joined, output))
            co_return std::nullopt;
    }

    QJsonObject record = MediaAxis(files).toJson().toObject();
    // What the audio was made from, as it was heard, so a file rewritten since is extracted again.
    QJsonArray stamps;
    for (const FileIdentity& file : std::as_const(heard.files))
        stamps.append(file.toStamp());
    record.insert(QStringLiteral("media"), stamps);
    // Audio without its layout could not be placed on its files: no extraction at all.
    if (const Failable<> kept = WholeFile::write(extractedLayoutPath(), Json::compact(record)); !kept) {
        QFile::remove(output);
        m_failure = QStringLiteral("the extracted audio's layout could not be written: ") + kept.reason();
        co_return std::nullopt;
    }
    heard.layout = MediaAxis(files);
    // The first file's louder channel, from the readings of its own decode; a file with no
    // audio, or with one channel, has none to choose.
    std::optional<QString> chosen = known;
    if (!chosen && (hasAudio.first() == false || (firstStreams && firstStreams->choice.channels < 2)))
        chosen = QString();
    if (!chosen && done.first().readings) {
        chosen = Loudness::choosePrimaryChannel(done.first().readings->left, done.first().readings->right);
        // Kept with the file's probe: a later run of it, in this start of the program or a later
        // one, reads no windows again.
        co_await storeChannelChoice(done.first().media, *chosen);
        if (session.stale())
            co_return std::nullopt;
    }
    if (const std::optional<QString>& channel = chosen) {
        m_channelChoice.emplace(MediaStamp::of(first), *channel);
        for (qsizetype i = 0; i < done.size(); ++i) {
            DecodedPart& decoded = done[i];
            if (decoded.state != DecodedPart::Done)
                continue;
            std::optional<Loudness::Samples> levels;
            if (const std::optional<LevelRequest> request = levelRequest(streams.at(i), channel)) {
                switch (request->kind) {
                case LevelRequest::OwnOutput:
                    // Read beside the audio only when the choice was known as the decode began.
                    if (decoded.levels && known == request->channelFilter)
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
    m_heard = std::move(heard);
    co_return output;
}

namespace {

// The further outputs of one decode of the file beginning `from` seconds in: the chosen channel's
// samples (over `span` seconds, or to the end) into `levelsFile`, and the reading windows `windows`
// (those that begin in this decode) into files beside `name`, which `windowFiles` collects.
QStringList extraOutputs(const std::optional<QString>& channelFilter, const QString& levelsFile,
                         const std::optional<qint64>& span, const QStringList& windows, qint64 from, qint64 until,
                         const QString& name, QStringList& windowFiles)
{
    QStringList arguments;
    if (channelFilter) {
        if (span)
            arguments << QStringLiteral("-t") << QString::number(*span);
        arguments += Loudness::pcmOutput(*channelFilter, levelsFile);
    }
    for (qsizetype w = 0; w < windows.size(); ++w) {
        const double start = windows.at(w).toDouble();
        if (start < double(from) || start >= double(until))
            continue;
        windowFiles.append(name + QString::asprintf("_window%lld.raw", static_cast<long long>(w)));
        arguments += Loudness::windowOutput(windows.at(w), from, windowFiles.last());
    }
    return arguments;
}

std::optional<Loudness::Samples> readLevels(const QString& file)
{
    QFile raw(file);
    if (!raw.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Loudness::samplesFromRaw(raw.readAll());
}

} // namespace

Loudness::ChannelReadings MediaIngest::readWindows(const QStringList& files)
{
    Loudness::ChannelReadings readings;
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto volumes = Loudness::windowVolumes(file.readAll())) {
            readings.left.append(volumes->first);
            readings.right.append(volumes->second);
        }
    }
    return readings;
}

MediaIngest::Extras MediaIngest::extrasOf(const std::optional<AudioStreams>& streams, const std::optional<QString>& known,
                                          bool first)
{
    Extras extras;
    if (!streams)
        return extras;
    if (first && !known && streams->choice.channels >= 2)
        extras.windows = Loudness::readingStarts(streams->choice.duration);
    if (streams->maxChannels == 2 && known && !known->isEmpty())
        extras.channelFilter = *known;
    // Most recordings have no louder channel: a file that may need its mix's samples steps them
    // down from its audio, which costs far less than a further resampling in the decode.
    extras.stepDown = streams->maxChannels == 1 ? known != Loudness::rightChannel
                                                : streams->maxChannels == 2 && !extras.channelFilter;
    return extras;
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodePart(Session session, QString path,
                                                              std::optional<bool> hasAudio, QString name, Extras extras)
{
    DecodedPart out;
    out.part = name + QStringLiteral(".wav");
    if (hasAudio == false) {
        out.state = DecodedPart::Skipped;
        co_return out;
    }
    out.media = MediaStamp::of(path);
    const QString argument = mediaArgument(path);
    // Errors only on the error output, so the reason of a failure is its last line. A bit-exact
    // WAV has the plain 44-byte header, so the join can take the first part over as it is.
    // (Arguments built before the await: GCC mis-compiles braced lists that span one.)
    const QStringList arguments = DecodeSegments::arguments(DecodeSegments::Piece{}, true, argument, out.part);
    const QString levelsFile = name + QStringLiteral(".pcm");
    QStringList windowFiles;
    const QStringList extra = extraOutputs(extras.channelFilter, levelsFile, std::nullopt, extras.windows, 0,
                                           std::numeric_limits<qint64>::max(), name, windowFiles);
    // The loudness samples are stepped down as the decode writes the audio, so its end leaves
    // only the last stretch to do. A run's file is followed from its start: none of an earlier,
    // failed run is left for it to read.
    std::unique_ptr<Loudness::GrowingStepDown> stepping;
    const auto follow = [&stepping, &out, stepDown = extras.stepDown] {
        stepping.reset();
        if (!stepDown)
            return;
        QFile::remove(out.part);
        stepping = std::make_unique<Loudness::GrowingStepDown>(out.part);
    };
    ProcessResult run;
    bool withExtras = false;
    if (!extra.isEmpty()) {
        follow();
        run = co_await runChild(session, Tools::ffmpeg(), arguments + extra, false, true);
        if (session.stale())
            co_return out;
        withExtras = succeeded(run);
    }
    // Without further outputs, or when they could not be made, the transcript audio alone.
    if (!withExtras) {
        follow();
        run = co_await runChild(session, Tools::ffmpeg(), arguments, false, true);
        if (session.stale())
            co_return out;
    }
    const auto cleanUp = [&] {
        QFile::remove(levelsFile);
        for (const QString& file : std::as_const(windowFiles))
            QFile::remove(file);
    };
    if (!succeeded(run)) {
        stepping.reset();
        cleanUp();
        out.failure = QFileInfo(path).fileName() + QStringLiteral(": ") + toolFailure(run, argument);
        if (!hasAudio) {
            // Nothing said whether the file has sound: ask before failing the whole extraction. A
            // picture-only file is skipped; one ffprobe cannot read still fails it.
            const Probe probed = co_await probe(path, session.childOptions());
            if (session.stale())
                co_return out;
            if (probed.result && probed.result->hasVideo && !probed.result->hasAudio)
                out.state = DecodedPart::Skipped;
        }
        co_return out;
    }
    if (!takeSamples(out))
        stepping.reset();
    const bool withLevels = withExtras && extras.channelFilter.has_value();
    const bool withWindows = withExtras && !extras.windows.isEmpty();
    if (withLevels || withWindows || stepping) {
        // A long file's levels, windows and the rest of its stepping are done beside the window.
        const int threads = stepping ? Workers::now(mostSteppingThreads) : 1;
        std::function<void()> read = [&out, &levelsFile, &windowFiles, &stepping, withLevels, withWindows, threads] {
            if (stepping)
                out.stepped = stepping->finish(out.data.offset, out.data.size / 2, threads);
            if (withLevels)
                out.levels = readLevels(levelsFile);
            if (withWindows)
                out.readings = readWindows(windowFiles);
        };
        co_await OffThread::run(std::move(read));
    }
    cleanUp();
    co_return out;
}

void MediaIngest::EarlyStop::now()
{
    stopped = true;
    for (const QPointer<QProcess>& child : std::as_const(children)) {
        if (child)
            child->kill();
    }
}

MediaIngest::Session MediaIngest::stoppable(Session session, std::shared_ptr<EarlyStop> stop)
{
    session.stale = [stale = session.stale, stop] { return stop->stopped || stale(); };
    session.childOptions = [childOptions = session.childOptions, stop] {
        ChildProcess::Options options = childOptions();
        options.onStarted = [started = options.onStarted, stop](QProcess* process) {
            if (started)
                started(process);
            stop->children.removeAll(nullptr);
            stop->children.append(process);
            if (stop->stopped)
                process->kill();
        };
        return options;
    };
    return session;
}

std::optional<MediaIngest::LevelRequest> MediaIngest::levelRequest(const std::optional<AudioStreams>& streams,
                                                                   const std::optional<QString>& channel)
{
    if (!channel || !streams || streams->maxChannels < 1 || streams->maxChannels > 2)
        return std::nullopt;
    if (streams->maxChannels == 2 && !channel->isEmpty())
        return LevelRequest{LevelRequest::OwnOutput, *channel};
    if (*channel == Loudness::rightChannel)
        return LevelRequest{LevelRequest::Silence, {}}; // a mono file has no right channel
    return LevelRequest{LevelRequest::SteppedDown, {}};
}

void MediaIngest::startDecodes(const QStringList& paths, Session session)
{
    dropEarlyDecodes();
    // The first run on a machine has no cache folder yet, and a temporary folder needs its parent.
    QDir().mkpath(Paths::cacheDir());
    auto work = std::make_shared<QTemporaryDir>(Paths::cacheDir() + QStringLiteral("/extract-XXXXXX"));
    if (paths.isEmpty() || !work->isValid())
        return;
    m_earlyDecodes.emplace(EarlyDecodes{paths, work, {}, std::move(session)});
}

void MediaIngest::dropEarlyDecodes()
{
    if (!m_earlyDecodes)
        return;
    for (auto& [index, ahead] : m_earlyDecodes->files)
        ahead->stop->now();
    m_earlyDecodes.reset();
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodeFile(Session session, QString path, std::optional<bool> hasAudio,
                                                              QList<DecodeSegments::Piece> pieces, QString name, Extras extras,
                                                              std::shared_ptr<Ahead> ahead)
{
    if (ahead) {
        // A decode begun with the probe counts unless it was stopped before it could finish.
        DecodedPart early = co_await std::move(ahead->decode);
        if (session.stale() || early.state != DecodedPart::Failed || !early.failure.isEmpty())
            co_return early;
        ahead.reset();
    }
    DecodedPart out;
    if (!pieces.isEmpty() && hasAudio != false) {
        out = co_await decodePieces(session, path, pieces, name, extras);
        if (session.stale())
            co_return DecodedPart{};
    }
    if (out.state != DecodedPart::Done)
        out = co_await decodePart(session, path, hasAudio, name, extras);
    if (session.stale() || out.state != DecodedPart::Done || !extras.stepDown || out.stepped)
        co_return out;
    // Filtering an hour of audio takes a while: off the main thread, and on the processors that
    // sit idle, so the run's end does not wait on one of them for it.
    const qint64 samples = out.data.size / 2;
    const int threads = Workers::now(mostSteppingThreads);
    std::optional<Loudness::Samples> stepped;
    std::function<void()> step = [&stepped, part = out.part, offset = out.data.offset, samples, threads] {
        stepped = Loudness::stepDown(part, offset, samples, threads);
    };
    co_await OffThread::run(std::move(step));
    out.stepped = std::move(stepped);
    co_return out;
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodePieces(Session session, QString path,
                                                                QList<DecodeSegments::Piece> pieces, QString name,
                                                                Extras extras)
{
    DecodedPart out;
    out.part = name + QStringLiteral(".wav");
    out.media = MediaStamp::of(path);
    const QString argument = mediaArgument(path);
    QStringList files;
    QStringList levelFiles;
    QStringList windowFiles;
    std::vector<QCoro::Task<ProcessResult>> runs;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const DecodeSegments::Piece& piece = pieces.at(k);
        const QString stem = name + QString::asprintf("_piece%02lld", static_cast<long long>(k));
        files.append(stem + (k == 0 ? QStringLiteral(".wav") : QStringLiteral(".raw")));
        QStringList arguments = DecodeSegments::arguments(piece, k == 0, argument, files.last());
        if (extras.channelFilter)
            levelFiles.append(stem + QStringLiteral(".levels"));
        // Each reading window is read by the piece it begins in, which runs on until it ends.
        const qint64 until = k + 1 < pieces.size() ? pieces.at(k + 1).from : std::numeric_limits<qint64>::max();
        arguments += extraOutputs(extras.channelFilter, extras.channelFilter ? levelFiles.last() : QString(), piece.span(),
                                  extras.windows, piece.from, until, stem, windowFiles);
        runs.push_back(runChild(session, Tools::ffmpeg(), arguments, false, true));
    }
    // Every piece is awaited, so none outlives this call.
    bool ok = true;
    for (QCoro::Task<ProcessResult>& run : runs) {
        const ProcessResult result = co_await std::move(run);
        ok = succeeded(result) && ok;
    }
    bool joined = false;
    if (ok && !session.stale()) {
        const bool withLevels = extras.channelFilter.has_value();
        const bool withWindows = !extras.windows.isEmpty();
        std::function<void()> join = [&joined, &pieces, &files, &levelFiles, &windowFiles, &out, withLevels, withWindows] {
            if (withLevels) {
                out.levels = DecodeSegments::joinSamples(pieces, levelFiles, Loudness::samplesPerSecond);
                if (!out.levels)
                    return;
            }
            if (withWindows)
                out.readings = readWindows(windowFiles);
            joined = DecodeSegments::join(pieces, files, out.part);
        };
        co_await OffThread::run(std::move(join));
    }
    for (const QString& file : std::as_const(files) + levelFiles + windowFiles)
        QFile::remove(file);
    if (!session.stale() && joined)
        takeSamples(out);
    co_return out;
}

QCoro::Task<std::optional<double>> MediaIngest::heardLength(QString path, Session session)
{
    QDir().mkpath(Paths::cacheDir());
    const QTemporaryDir work(Paths::cacheDir() + QStringLiteral("/heard-XXXXXX"));
    if (!work.isValid())
        co_return std::nullopt;
    DecodedPart decoded;
    decoded.part = work.filePath(QStringLiteral("heard.wav"));
    const QStringList arguments =
        DecodeSegments::arguments(DecodeSegments::Piece{}, true, mediaArgument(path), decoded.part);
    const ProcessResult run = co_await runChild(session, Tools::ffmpeg(), arguments, false, true);
    if (session.stale() || !succeeded(run) || !takeSamples(decoded))
        co_return std::nullopt;
    co_return decoded.length;
}

bool MediaIngest::takeSamples(DecodedPart& decoded)
{
    QFile file(decoded.part);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto data = WavFiles::findData(file);
    if (!data)
        return false;
    decoded.length = static_cast<double>(data->size) / WavFiles::bytesPerSecond;
    decoded.data = *data;
    decoded.state = DecodedPart::Done;
    return true;
}
