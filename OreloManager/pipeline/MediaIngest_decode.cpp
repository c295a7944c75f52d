// The decode of one file: whole or in pieces, of the sound stream that holds its talk, with the
// loudness samples it yields; and the decodes begun as the probes come back.
#include "MediaIngest.h"

#include "WavFiles.h"

#include "platform/Numbers.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "platform/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// The output option that takes a file's sound stream `stream` (counted among its sound streams);
// none for the one ffmpeg takes by itself.
QStringList streamMap(const std::optional<int>& stream)
{
    if (!stream)
        return {};
    return {QStringLiteral("-map"), QStringLiteral("0:a:") + QString::number(*stream)};
}

// The further outputs of one decode of the file beginning `from` seconds in, of its sound stream
// `stream`: the chosen channel's samples (over `span` seconds, or to the end) into `levelsFile`,
// and the reading windows `windows` (those that begin in this decode) into files beside `name`,
// which `windowFiles` collects.
QStringList extraOutputs(const std::optional<QString>& channelFilter, const QString& levelsFile,
                         const std::optional<qint64>& span, const QStringList& windows, qint64 from, qint64 until,
                         const QString& name, const std::optional<int>& stream, QStringList& windowFiles)
{
    QStringList arguments;
    if (channelFilter) {
        if (span)
            arguments << QStringLiteral("-t") << QString::number(*span);
        arguments += streamMap(stream) + Loudness::pcmOutput(*channelFilter, levelsFile);
    }
    for (qsizetype w = 0; w < windows.size(); ++w) {
        const double start = windows.at(w).toDouble();
        if (start < double(from) || start >= double(until))
            continue;
        windowFiles.append(name + QString::asprintf("_window%lld.raw", static_cast<long long>(w)));
        arguments += streamMap(stream) + Loudness::windowOutput(windows.at(w), from, windowFiles.last());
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

MediaIngest::Extras MediaIngest::extrasOf(const std::optional<AudioStreams>& streams, const std::optional<QString>& known)
{
    Extras extras;
    if (!streams)
        return extras;
    if (!known && streams->choice.channels >= 2)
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
                                                              std::optional<bool> hasAudio, QString name, Extras extras,
                                                              std::optional<int> stream)
{
    DecodedPart out;
    out.part = name + QStringLiteral(".wav");
    out.stream = stream;
    if (hasAudio == false) {
        out.state = DecodedPart::Skipped;
        co_return out;
    }
    out.media = MediaStamp::of(path);
    const QString argument = mediaArgument(path);
    // Errors only on the error output, so the reason of a failure is its last line. A bit-exact
    // WAV has the plain 44-byte header, so the join can take the first part over as it is.
    // (Arguments built before the await: GCC mis-compiles braced lists that span one.)
    const QStringList arguments = DecodeSegments::arguments(DecodeSegments::Piece{}, true, argument, out.part, stream);
    const QString levelsFile = name + QStringLiteral(".pcm");
    QStringList windowFiles;
    const QStringList extra = extraOutputs(extras.channelFilter, levelsFile, std::nullopt, extras.windows, 0,
                                           std::numeric_limits<qint64>::max(), name, stream, windowFiles);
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
    auto turns = std::make_shared<Turns>();
    turns->free = Workers::processors();
    m_earlyDecodes.emplace(EarlyDecodes{paths, work, {}, std::move(session), std::move(turns)});
}

void MediaIngest::Turns::pass()
{
    if (waiting.empty()) {
        ++free;
        return;
    }
    const std::shared_ptr<QPromise<void>> next = waiting.front();
    waiting.pop_front();
    next->finish();
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodeInTurn(std::shared_ptr<Turns> turns, Session session,
                                                                FileDecode file)
{
    if (turns->free > 0) {
        --turns->free;
    } else {
        // Awaited through a future: it tells its end even when the turn came before the wait began.
        auto turn = std::make_shared<QPromise<void>>();
        turn->start();
        const QFuture<void> given = turn->future();
        turns->waiting.push_back(std::move(turn));
        co_await given;
    }
    // A decode stopped while it waited ends at once, and hands its turn on.
    DecodedPart out = co_await decodeFile(std::move(session), std::move(file));
    turns->pass();
    co_return out;
}

void MediaIngest::dropEarlyDecodes()
{
    if (!m_earlyDecodes)
        return;
    for (auto& [index, ahead] : m_earlyDecodes->files)
        ahead->stop->now();
    m_earlyDecodes.reset();
}

QCoro::Task<MediaIngest::DecodedPart> MediaIngest::decodeFile(Session session, FileDecode file, std::shared_ptr<Ahead> ahead)
{
    const QString& path = file.path;
    const Extras& extras = file.extras;
    if (ahead) {
        // A decode begun with the probe counts unless it was stopped before it could finish.
        DecodedPart early = co_await std::move(ahead->decode);
        if (session.stale() || early.state != DecodedPart::Failed || !early.failure.isEmpty())
            co_return early;
        ahead.reset();
    }
    // Of several sound streams, the one the mine heard, else the louder.
    std::optional<int> stream = file.heardStream;
    bool found = stream.has_value();
    if (!stream && file.hasAudio != false && file.streams && file.streams->soundLengths.size() > 1) {
        // Found before, of the file as it is: the same one, without reading them again.
        stream = file.streams->talkStream;
        found = stream.has_value();
        if (!stream) {
            const std::optional<StreamChoice> chosen = co_await chooseStream(session, path, *file.streams);
            if (session.stale() || !chosen)
                co_return DecodedPart{};
            stream = chosen->stream;
            found = chosen->found;
        }
    }
    DecodedPart out;
    if (!file.pieces.isEmpty() && file.hasAudio != false) {
        out = co_await decodePieces(session, path, file.pieces, file.name, extras, stream);
        if (session.stale())
            co_return DecodedPart{};
    }
    if (out.state != DecodedPart::Done)
        out = co_await decodePart(session, path, file.hasAudio, file.name, extras, stream);
    out.streamFound = found;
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
                                                                Extras extras, std::optional<int> stream)
{
    DecodedPart out;
    out.part = name + QStringLiteral(".wav");
    out.stream = stream;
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
        QStringList arguments = DecodeSegments::arguments(piece, k == 0, argument, files.last(), stream);
        if (extras.channelFilter)
            levelFiles.append(stem + QStringLiteral(".levels"));
        // Each reading window is read by the piece it begins in, which runs on until it ends.
        const qint64 until = k + 1 < pieces.size() ? pieces.at(k + 1).from : std::numeric_limits<qint64>::max();
        arguments += extraOutputs(extras.channelFilter, extras.channelFilter ? levelFiles.last() : QString(), piece.span(),
                                  extras.windows, piece.from, until, stem, stream, windowFiles);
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

QCoro::Task<std::optional<MediaIngest::StreamChoice>> MediaIngest::chooseStream(Session session, QString path, AudioStreams streams)
{
    // Each stream's level over the whole file, all from one run: talk that falls between a few
    // reading points, or a microphone switched on late, is heard all the same.
    const qsizetype count = streams.soundLengths.size();
    QStringList graph;
    QStringList outputs;
    for (qsizetype k = 0; k < count; ++k) {
        graph << QString::asprintf("[0:a:%lld]volumedetect[s%lld]", static_cast<long long>(k), static_cast<long long>(k));
        outputs << QStringLiteral("-map") << QString::asprintf("[s%lld]", static_cast<long long>(k)) << QStringLiteral("-f")
                << QStringLiteral("null") << QStringLiteral("-");
    }
    const QStringList arguments = QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                              QStringLiteral("-i"), mediaArgument(path), QStringLiteral("-filter_complex"),
                                              graph.join(QLatin1Char(';'))}
                                  + outputs;
    const ProcessResult run = co_await runChild(session, Tools::ffmpeg(), arguments, false, true);
    if (session.stale())
        co_return std::nullopt;
    const std::optional<QList<double>> levels = Loudness::readStreamVolumes(QString::fromUtf8(run.standardError), int(count));
    // A stream that could not be read gives nothing to choose by: the first is heard, and not
    // kept as the choice.
    StreamChoice chosen;
    if (succeeded(run) && levels) {
        chosen.found = true;
        for (int k = 1; k < count; ++k) {
            if (Loudness::clearlyLouder(levels->at(k), levels->at(chosen.stream)))
                chosen.stream = k;
        }
    }
    co_return chosen;
}

QCoro::Task<std::optional<double>> MediaIngest::heardLength(QString path, Session session, std::optional<int> stream)
{
    QDir().mkpath(Paths::cacheDir());
    const QTemporaryDir work(Paths::cacheDir() + QStringLiteral("/heard-XXXXXX"));
    if (!work.isValid())
        co_return std::nullopt;
    if (!stream) {
        // The stream an extraction hears: the one found before, else the louder, of several.
        QStringList one;
        one.append(path);
        const QMap<QString, Probe> cached = co_await loadCachedProbes(one);
        if (session.stale())
            co_return std::nullopt;
        std::optional<AudioStreams> streams;
        if (const auto it = cached.constFind(path); it != cached.cend())
            streams = it->streams;
        if (!streams) {
            const Probe asked = co_await probe(path, session.childOptions());
            if (session.stale())
                co_return std::nullopt;
            if (asked.result)
                streams = asked.streams;
        }
        if (streams && streams->soundLengths.size() > 1) {
            stream = streams->talkStream;
            if (!stream) {
                const std::optional<StreamChoice> chosen = co_await chooseStream(session, path, *streams);
                if (session.stale() || !chosen)
                    co_return std::nullopt;
                stream = chosen->stream;
            }
        }
    }
    DecodedPart decoded;
    decoded.part = work.filePath(QStringLiteral("heard.wav"));
    const QStringList arguments =
        DecodeSegments::arguments(DecodeSegments::Piece{}, true, mediaArgument(path), decoded.part, stream);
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
