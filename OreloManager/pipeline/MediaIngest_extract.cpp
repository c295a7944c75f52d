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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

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
    const QMap<QString, ProbeResult> probeCache = co_await loadProbeCache(mediaPaths);
    if (session.stale())
        co_return std::nullopt;
    QList<std::optional<bool>> hasAudio;
    for (const QString& path : mediaPaths)
        hasAudio.append(knownToHaveAudio(path, probed, recorded, probeCache));

    // The loudness samples the decodes also yield, for the first file's louder channel: known
    // before (an earlier choice, one read beside the probes, or a first file with no audio or
    // fewer than two channels to choose from) or read now from this run's probe. A file whose
    // channel count this run's probe did not see, or that has more than two, yields none: the
    // loudness stage reads its own. A choice still being read is awaited while the files decode.
    const QString first = mediaPaths.first();
    QList<std::optional<AudioStreams>> streams;
    for (const QString& path : mediaPaths)
        streams.append(probedStreams(path));
    const std::optional<AudioStreams> firstStreams = streams.first();
    auto chosen = std::make_shared<std::optional<QString>>(knownChannel(first));
    QPromise<void> settled;
    settled.start();
    if (*chosen)
        settled.finish();
    const ChannelGate gate{settled.future(), chosen};

    // The decodes begun while these files were probed go on; the folder they write to stays
    // until the extraction ends.
    std::optional<EarlyDecodes> early = std::exchange(m_earlyDecodes, std::nullopt);
    if (early && early->paths != mediaPaths) {
        for (auto& [index, ahead] : early->files)
            ahead.stop->now();
        early.reset();
    }
    const std::shared_ptr<QTemporaryDir> earlyWork = early ? early->work : nullptr;
    auto aheads = std::make_shared<std::map<qsizetype, std::shared_ptr<Ahead>>>();
    if (early) {
        for (auto& [index, ahead] : early->files)
            aheads->emplace(index, std::make_shared<Ahead>(std::move(ahead)));
    }

    // A long file is decoded in pieces on the processors the other files leave.
    const qsizetype withAudio = std::count_if(hasAudio.cbegin(), hasAudio.cend(),
                                              [](const std::optional<bool>& has) { return has != false; });
    QList<QList<DecodeSegments::Piece>> pieces;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const double duration = streams.at(i) ? streams.at(i)->duration : 0;
        pieces.append(hasAudio.at(i) == false ? QList<DecodeSegments::Piece>{} : piecesOf(duration, withAudio));
    }

    const QString workPath = work.path();
    OrderedTasks<DecodedPart> decodes(
        mediaPaths.size(), QThread::idealThreadCount(),
        [session, mediaPaths, hasAudio, streams, pieces, workPath, gate, aheads](qsizetype i) {
            const QString name = workPath + QString::asprintf("/part_%04lld", static_cast<long long>(i));
            std::shared_ptr<Ahead> ahead;
            if (const auto found = aheads->find(i); found != aheads->end()) {
                ahead = std::move(found->second);
                aheads->erase(found);
            }
            return decodeFile(session, mediaPaths.at(i), hasAudio.at(i), streams.at(i), pieces.at(i), name, gate,
                              std::move(ahead));
        });
    decodes.begin();
    if (!*chosen) {
        std::optional<QString> channel = co_await takeChannelChoice(first);
        if (!session.stale() && !channel && (hasAudio.first() == false || (firstStreams && firstStreams->choice.channels < 2)))
            channel = QString();
        if (!session.stale() && !channel && firstStreams) {
            const QString argument = mediaArgument(first);
            const Loudness::Runner run = runner(session);
            channel = co_await Loudness::detectPrimaryChannel(argument, firstStreams->choice, run);
        }
        if (session.stale()) {
            settled.finish();
            co_await decodes.drain();
            co_return std::nullopt;
        }
        *chosen = std::move(channel);
        settled.finish();
    }

    QStringList parts;
    QList<AxisFile> files;
    QList<DecodedPart> done; // by position in mediaPaths; Skipped ones too
    double at = 0;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const QString path = mediaPaths.at(i);
        DecodedPart decoded = co_await decodes.take(i);
        if (session.stale() || decoded.state == DecodedPart::Failed) {
            if (!session.stale())
                m_failure = decoded.failure;
            co_await decodes.drain();
            co_return std::nullopt;
        }
        if (decoded.state == DecodedPart::Skipped) {
            done.append(DecodedPart{});
            session.log(QStringLiteral("  ⚠ No audio stream in ") + QFileInfo(path).fileName() + QStringLiteral(" — skipped"),
                        LogKind::accent);
            files.append(AxisFile{path, at, at, 0.0});
            continue;
        }
        std::optional<double> soundStart = knownSoundStart(path, probed, probeCache);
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

    QFile layout(extractedLayoutPath());
    QJsonObject record = MediaAxis(files).toJson().toObject();
    // What the audio was made from, so a file rewritten since is extracted again.
    record.insert(QStringLiteral("media"), ProjectStore::mediaStamps(mediaPaths));
    if (layout.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layout.write(Json::compact(record));
    if (const std::optional<QString>& channel = *chosen) {
        m_channelChoice.emplace(MediaStamp::of(first), *channel);
        for (DecodedPart& decoded : done) {
            if (decoded.levels)
                m_readLevels.append(ReadLevels{decoded.media, *channel,
                                               std::make_shared<const Loudness::Samples>(std::move(*decoded.levels))});
        }
    }
    co_return output;
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodePart(Session session, QString path,
                                                              std::optional<bool> hasAudio, QString part,
                                                              std::optional<LevelRequest> levels)
{
    DecodedPart out;
    out.part = part;
    if (hasAudio == false) {
        out.state = DecodedPart::Skipped;
        co_return out;
    }
    out.media = MediaStamp::of(path);
    const QString argument = mediaArgument(path);
    // Errors only on the error output, so the reason of a failure is its last line. A bit-exact
    // WAV has the plain 44-byte header, so the join can take the first part over as it is.
    // (Arguments built before the await: GCC mis-compiles braced lists that span one.)
    const QStringList arguments = DecodeSegments::arguments(DecodeSegments::Piece{}, true, argument, part);
    ProcessResult run;
    bool withLevels = false;
    if (levels && levels->kind == LevelRequest::OwnOutput) {
        // A further output of the same decode: the chosen channel's samples.
        const QStringList both = arguments + Loudness::pcmOutput(levels->channelFilter, levels->file);
        run = co_await runChild(session, Tools::ffmpeg(), both, false, true);
        if (session.stale())
            co_return out;
        withLevels = succeeded(run);
    }
    // Without an output of its own for the samples, or when it could not be made, the transcript
    // audio alone.
    if (!withLevels) {
        run = co_await runChild(session, Tools::ffmpeg(), arguments, false, true);
        if (session.stale())
            co_return out;
    }
    if (!succeeded(run)) {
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
        co_return out;
    if (withLevels) {
        QFile raw(levels->file);
        if (raw.open(QIODevice::ReadOnly))
            out.levels = Loudness::samplesFromRaw(raw.readAll());
    }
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
                                                                   const std::optional<QString>& channel, QString file)
{
    if (!channel || !streams || streams->maxChannels < 1 || streams->maxChannels > 2)
        return std::nullopt;
    if (streams->maxChannels == 2 && !channel->isEmpty())
        return LevelRequest{LevelRequest::OwnOutput, *channel, std::move(file)};
    if (*channel == Loudness::rightChannel)
        return LevelRequest{LevelRequest::Silence, {}, {}}; // a mono file has no right channel
    return LevelRequest{LevelRequest::SteppedDown, {}, {}};
}

void MediaIngest::startDecodes(const QStringList& paths, Session session)
{
    dropEarlyDecodes();
    // The first run on a machine has no cache folder yet, and a temporary folder needs its parent.
    QDir().mkpath(Paths::cacheDir());
    auto work = std::make_shared<QTemporaryDir>(Paths::cacheDir() + QStringLiteral("/extract-XXXXXX"));
    if (paths.isEmpty() || !work->isValid())
        return;
    EarlyDecodes early{paths, work, {}, session};
    const qsizetype count = std::min<qsizetype>(paths.size(), QThread::idealThreadCount());
    for (qsizetype i = 0; i < count; ++i) {
        auto stop = std::make_shared<EarlyStop>();
        const QString part = work->path() + QString::asprintf("/early_%04lld.wav", static_cast<long long>(i));
        // Taken as having audio: a failure here is only a reason to decode again once the
        // probe says what the file holds.
        early.files.emplace(i, Ahead{stop, decodePart(stoppable(session, stop), paths.at(i), true, part, std::nullopt)});
    }
    m_earlyDecodes.emplace(std::move(early));
}

void MediaIngest::dropEarlyDecodes()
{
    if (!m_earlyDecodes)
        return;
    for (auto& [index, ahead] : m_earlyDecodes->files)
        ahead.stop->now();
    m_earlyDecodes.reset();
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodeFile(Session session, QString path, std::optional<bool> hasAudio,
                                                              std::optional<AudioStreams> streams,
                                                              QList<DecodeSegments::Piece> pieces, QString name,
                                                              ChannelGate gate, std::shared_ptr<Ahead> early)
{
    // A decode begun while the file was probed counts only for a file that has audio, and
    // only when it succeeded: otherwise the file is decoded as the probe says. A long file's
    // pieces end well before a whole decode begun a moment earlier would.
    if (early && (hasAudio == false || (!pieces.isEmpty() && !early->inPieces))) {
        early->stop->now();
        early.reset();
    }
    // Only a two-channel file's decode depends on the choice, and most recordings have no louder
    // channel: while the choice is read, the file starts decoding as if it had none, and is
    // decoded again, with the chosen channel as an output of its own, if the choice names one.
    std::shared_ptr<EarlyStop> stop;
    std::optional<QCoro::Task<DecodedPart>> ahead;
    if (early) {
        stop = early->stop;
        ahead.emplace(std::move(early->decode));
    } else if (!gate.settled.isFinished()) {
        stop = std::make_shared<EarlyStop>();
        const Session stoppableSession = stoppable(session, stop);
        if (pieces.isEmpty()) {
            const QString part = name + QStringLiteral("_ahead.wav");
            ahead.emplace(decodePart(stoppableSession, path, hasAudio, part, std::nullopt));
        } else {
            ahead.emplace(decodePieces(stoppableSession, path, pieces, name + QStringLiteral("_ahead")));
        }
    }
    co_await gate.settled;
    if (session.stale())
        co_return DecodedPart{};
    const std::optional<LevelRequest> levels = levelRequest(streams, *gate.channel, name + QStringLiteral(".pcm"));
    const bool ownOutput = levels && levels->kind == LevelRequest::OwnOutput;
    DecodedPart out;
    const QString part = name + QStringLiteral(".wav");
    if (ahead && !ownOutput) {
        out = co_await std::move(*ahead);
        if (session.stale())
            co_return DecodedPart{};
        if (out.state != DecodedPart::Done && (early || !pieces.isEmpty()))
            out = co_await decodePart(session, path, hasAudio, part, std::nullopt);
    } else {
        if (stop)
            stop->now();
        const std::optional<LevelRequest> own = ownOutput ? levels : std::nullopt;
        if (!pieces.isEmpty()) {
            out = co_await decodePieces(session, path, pieces, name, own);
            if (session.stale())
                co_return DecodedPart{};
        }
        if (out.state != DecodedPart::Done)
            out = co_await decodePart(session, path, hasAudio, part, own);
    }
    if (session.stale() || out.state != DecodedPart::Done || !levels || ownOutput)
        co_return out;
    const qint64 samples = out.data.size / 2;
    if (levels->kind == LevelRequest::Silence) {
        out.levels = Loudness::Samples(static_cast<std::size_t>(Loudness::steppedCount(samples)), 0);
        co_return out;
    }
    // Filtering an hour of audio takes a while: off the main thread.
    std::optional<Loudness::Samples> stepped;
    std::function<void()> step = [&stepped, part = out.part, offset = out.data.offset, samples] {
        QFile in(part);
        if (in.open(QIODevice::ReadOnly) && in.seek(offset))
            stepped = Loudness::stepDown(in, samples);
    };
    co_await OffThread::run(std::move(step));
    out.levels = std::move(stepped);
    co_return out;
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodePieces(Session session, QString path,
                                                                QList<DecodeSegments::Piece> pieces, QString name,
                                                                std::optional<LevelRequest> levels)
{
    DecodedPart out;
    out.part = name + QStringLiteral(".wav");
    out.media = MediaStamp::of(path);
    const QString argument = mediaArgument(path);
    QStringList files;
    QStringList levelFiles;
    std::vector<QCoro::Task<ProcessResult>> runs;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const DecodeSegments::Piece& piece = pieces.at(k);
        const QString stem = name + QString::asprintf("_piece%02lld", static_cast<long long>(k));
        files.append(stem + (k == 0 ? QStringLiteral(".wav") : QStringLiteral(".raw")));
        QStringList arguments = DecodeSegments::arguments(piece, k == 0, argument, files.last());
        if (levels) {
            // The chosen channel's samples as a further output of the same decode, over the same span.
            levelFiles.append(stem + QStringLiteral(".levels"));
            if (const auto span = piece.span())
                arguments << QStringLiteral("-t") << QString::number(*span);
            arguments += Loudness::pcmOutput(levels->channelFilter, levelFiles.last());
        }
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
        const bool withLevels = levels.has_value();
        std::function<void()> join = [&joined, &pieces, &files, &levelFiles, &out, withLevels] {
            if (withLevels) {
                out.levels = DecodeSegments::joinSamples(pieces, levelFiles, Loudness::samplesPerSecond);
                if (!out.levels)
                    return;
            }
            joined = DecodeSegments::join(pieces, files, out.part);
        };
        co_await OffThread::run(std::move(join));
    }
    for (const QString& file : std::as_const(files) + levelFiles)
        QFile::remove(file);
    if (!session.stale() && joined)
        takeSamples(out);
    co_return out;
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
