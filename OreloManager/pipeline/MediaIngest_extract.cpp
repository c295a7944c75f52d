// Extraction of every file onto one running axis, chunks for the transcriber, audio lengths.
#include "MediaIngest.h"
#include "OrderedTasks.h"
#include "WavFiles.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroThread>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int sampleRate = MediaIngest::sampleRate;
static_assert(sampleRate == WavFiles::sampleRate);

// Writes each chunk as our own WAV header and the chunk's exact sample range of `source`'s
// data. A chunk that cannot be written is left without a file. Runs off the main thread.
void cutChunks(const QString& source, WavFiles::Data data, QList<MediaIngest::AudioChunk>& chunks)
{
    QFile in(source);
    const bool readable = in.open(QIODevice::ReadOnly);
    const qint64 samplesPerChunk = static_cast<qint64>(MediaIngest::chunkSeconds) * sampleRate;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        MediaIngest::AudioChunk& chunk = chunks[i];
        const qint64 first = i * samplesPerChunk * 2;
        const qint64 size = std::min(samplesPerChunk * 2, data.size - first);
        QFile out(chunk.path);
        const bool ok = readable && size > 0 && in.seek(data.offset + first)
                        && out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                        && out.write(WavFiles::header(static_cast<quint32>(size))) == 44 && WavFiles::copyBytes(in, size, out)
                        && out.flush();
        out.close();
        if (!ok) {
            QFile::remove(chunk.path);
            chunk.path.clear();
        }
    }
}

// The length ffprobe reports for a WAV of this many samples: whole microseconds.
double reportedSeconds(qint64 samples)
{
    return std::round(static_cast<double>(samples) * (1e6 / sampleRate)) / 1e6;
}

constexpr qsizetype chunksPerRun = 16;
constexpr double maxWavSeconds = 4294967295.0 / WavFiles::bytesPerSecond;

// Whether a chunk file is a WAV holding `seconds` of 16 kHz mono audio (to the millisecond).
bool holdsSamples(const QString& path, double seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto data = WavFiles::findData(file);
    return data && std::abs(static_cast<double>(data->size) / WavFiles::bytesPerSecond - seconds) <= 0.001;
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
    const QString name = QFileInfo(path).fileName();
    if (const auto it = probed.constFind(name); it != probed.cend() && it->path == path)
        return fromProbe(*it);
    if (layout) {
        for (const AxisFile& file : layout->files()) {
            if (file.path == path && file.end <= file.start)
                return false;
        }
    }
    if (const auto it = probeCache.constFind(name); it != probeCache.cend() && it->path == path)
        return fromProbe(*it);
    return std::nullopt;
}

std::optional<double> readDuration(const QString& output)
{
    bool ok = false;
    const double value = output.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QStringList durationArguments(const QString& path)
{
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
            QStringLiteral("-of"), QStringLiteral("csv=p=0"), MediaIngest::mediaArgument(path)};
}

// A child of the session's run: its standard output kept only when asked for, its error output
// kept for the reason of a failure when asked for. Not started once the run has ended.
QCoro::Task<ProcessResult> runChild(MediaIngest::Session session, QString program, QStringList arguments,
                                    bool keepOutput, bool keepErrors)
{
    if (session.stale())
        co_return ProcessResult{};
    ChildProcess::Options options = session.childOptions();
    if (!keepOutput)
        options.standardOutputFile = QProcess::nullDevice();
    if (!keepErrors)
        options.standardErrorFile = QProcess::nullDevice();
    co_return co_await ChildProcess::run(std::move(program), std::move(arguments), std::move(options));
}

bool succeeded(const ProcessResult& run)
{
    return run.started && !run.crashed && run.exitCode == 0;
}

QString outputText(const ProcessResult& run)
{
    return run.started ? Text::strictUtf8(run.standardOutput).value_or(QString()) : QString();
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

QString MediaIngest::chunksFolder()
{
    return Paths::cacheDir() + QStringLiteral("/chunks");
}

std::optional<MediaAxis> MediaIngest::extractedAxis()
{
    QFile file(extractedLayoutPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return MediaAxis::fromJson(QJsonDocument::fromJson(file.readAll()).object());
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

    // Each file is decoded on its own into a private folder, so mixed rates, channel counts and
    // containers join cleanly and each file's decoded length is known exactly. The files are
    // decoded side by side and taken back in list order.
    QTemporaryDir work(cache + QStringLiteral("/extract-XXXXXX"));
    if (!work.isValid())
        co_return std::nullopt;
    const QMap<QString, ProbeResult> probeCache = readProbeCache();
    QList<std::optional<bool>> hasAudio;
    for (const QString& path : mediaPaths)
        hasAudio.append(knownToHaveAudio(path, probed, recorded, probeCache));

    // The loudness samples the decodes also write. The first file's louder channel is known
    // before (an earlier choice of it, or a first file with no audio or fewer than two channels
    // to choose from) or decided by its own decode from its reading points. A file whose channel
    // count this run's probe did not see, or that has more than two, writes none: the loudness
    // stage reads its own.
    const QString first = mediaPaths.first();
    const std::optional<AudioStreams> firstStreams = probedStreams(first);
    std::optional<QString> channel = knownChannel(first);
    if (!channel && (hasAudio.first() == false || (firstStreams && firstStreams->choice.channels < 2)))
        channel = QString();
    const bool deciding = !channel && firstStreams;
    QList<std::optional<LevelRequest>> requests;
    const QString workPath = work.path();
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const std::optional<AudioStreams> streams = i == 0 ? firstStreams : probedStreams(mediaPaths.at(i));
        const bool levels = (channel || deciding) && streams && streams->maxChannels >= 1 && streams->maxChannels <= 2;
        std::optional<LevelRequest> request;
        if (levels || (i == 0 && deciding)) {
            request = LevelRequest{levels ? streams->maxChannels : 0, {}, 0,
                                   workPath + QString::asprintf("/levels_%04lld", static_cast<long long>(i))};
            if (i == 0 && deciding) {
                request->readingStarts = Loudness::readingStarts(streams->choice.duration);
                request->readingChannels = streams->choice.channels;
            }
        }
        requests.append(request);
    }

    OrderedTasks<DecodedPart> decodes(
        mediaPaths.size(), QThread::idealThreadCount(), [session, mediaPaths, hasAudio, requests, workPath](qsizetype i) {
            const QString name = workPath + QString::asprintf("/part_%04lld", static_cast<long long>(i));
            return decodePart(session, mediaPaths.at(i), hasAudio.at(i), name + QStringLiteral(".wav"), requests.at(i));
        });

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
                        QStringLiteral("accent"));
            files.append(AxisFile{path, at, at});
            continue;
        }
        files.append(AxisFile{path, at, at + decoded.length});
        at += decoded.length;
        parts.append(decoded.part);
        if (i == 0 && deciding)
            channel = Loudness::choosePrimaryChannel(decoded.readings.left, decoded.readings.right);
        done.append(std::move(decoded));
    }
    if (parts.isEmpty())
        co_return std::nullopt; // nothing had audio

    QFile::remove(output);
    if (parts.size() == 1) {
        if (!QFile::rename(parts.first(), output))
            co_return std::nullopt;
    } else {
        // The join copies every sample once; off the main thread, so the window keeps drawing.
        const QString joined = work.filePath(QStringLiteral("joined.wav"));
        bool ok = false;
        QThread* joiner = QThread::create([&ok, parts, joined] { ok = WavFiles::join(parts, joined); });
        joiner->start();
        co_await qCoro(joiner).waitForFinished();
        delete joiner;
        if (session.stale() || !ok || !QFile::rename(joined, output))
            co_return std::nullopt;
    }

    QFile layout(extractedLayoutPath());
    if (layout.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layout.write(Json::compact(MediaAxis(files).toJson()));
    if (channel) {
        m_channelChoice.emplace(MediaStamp::of(first), *channel);
        for (qsizetype i = 0; i < done.size(); ++i) {
            if (requests.at(i) && requests.at(i)->channels > 0 && done.at(i).state == DecodedPart::Done)
                m_readLevels.append(ReadLevels{done.at(i).media, *channel, chosenSamples(done.at(i), *channel)});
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
    // Errors only on the error output, so the reason of a failure is its last line.
    // (Arguments built before the await: GCC mis-compiles braced lists that span one.)
    const QStringList arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-i"), argument, QStringLiteral("-ac"),
                                   QStringLiteral("1"), QStringLiteral("-ar"), QString::number(sampleRate),
                                   QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), part};
    ProcessResult run;
    bool withLevels = false;
    const QString levelFile = levels ? levels->prefix + QStringLiteral(".pcm") : QString();
    QStringList readingFiles;
    if (levels) {
        // Further outputs of the same decode: the first two channels' samples, and the reading
        // points.
        QStringList all = arguments;
        if (levels->channels > 0)
            all += Loudness::levelsOutput(levels->channels, levelFile);
        for (qsizetype k = 0; k < levels->readingStarts.size(); ++k) {
            readingFiles.append(levels->prefix + QStringLiteral("_reading%1.raw").arg(k));
            all += Loudness::readingOutput(levels->readingStarts.at(k), readingFiles.last());
        }
        run = co_await runChild(session, Tools::ffmpeg(), all, false, true);
        if (session.stale())
            co_return out;
        withLevels = succeeded(run);
    }
    // Without samples wanted, or when their outputs could not be made, the transcript audio
    // alone; the file then has no samples.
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
    QFile file(part);
    if (!file.open(QIODevice::ReadOnly))
        co_return out;
    const auto data = WavFiles::findData(file);
    if (!data)
        co_return out;
    out.length = static_cast<double>(data->size) / WavFiles::bytesPerSecond;
    out.state = DecodedPart::Done;
    if (withLevels) {
        QFile raw(levelFile);
        if (levels->channels > 0 && raw.open(QIODevice::ReadOnly)) {
            out.levels = raw.readAll();
            out.levelChannels = levels->channels;
        }
        for (const QString& reading : std::as_const(readingFiles)) {
            QFile raw(reading);
            const QByteArray samples = raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
            if (const auto left = Loudness::meanVolume(samples, levels->readingChannels, 0))
                out.readings.left.append(*left);
            if (const auto right = Loudness::meanVolume(samples, levels->readingChannels, 1))
                out.readings.right.append(*right);
        }
    }
    co_return out;
}

Loudness::Samples MediaIngest::chosenSamples(const DecodedPart& decoded, const QString& channelFilter)
{
    // What the stage's own read with the filter gives: a channel, the mix of both (equal halves,
    // to within one step of rounding), and a mono file's one channel for the left and the mix
    // but silence for the right it lacks. A file whose levels could not be written has none.
    const Loudness::Samples all = Loudness::samplesFromRaw(decoded.levels);
    if (decoded.levelChannels == 1)
        return channelFilter == Loudness::rightChannel ? Loudness::Samples(all.size(), 0) : all;
    if (decoded.levelChannels != 2)
        return {};
    Loudness::Samples out(all.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int left = all[2 * i];
        const int right = all[2 * i + 1];
        if (channelFilter == Loudness::leftChannel)
            out[i] = static_cast<std::int16_t>(left);
        else if (channelFilter == Loudness::rightChannel)
            out[i] = static_cast<std::int16_t>(right);
        else
            out[i] = static_cast<std::int16_t>((left + right) / 2);
    }
    return out;
}

QCoro::Task<QList<MediaIngest::AudioChunk>> MediaIngest::chunk(QString path, Session session)
{
    const QString folder = chunksFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);

    // Our own extraction's WAV is cut in-process; its length is in its header.
    std::optional<WavFiles::Data> ownData;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            ownData = WavFiles::findData(file);
            if (ownData && !WavFiles::isExtractionFormat(file, ownData->offset))
                ownData.reset();
        }
    }
    double duration = 0;
    if (ownData) {
        duration = reportedSeconds(ownData->size / 2);
    } else {
        const ProcessResult run = co_await runChild(session, Tools::ffprobe(), durationArguments(path), true, false);
        if (session.stale())
            co_return {};
        duration = readDuration(outputText(run)).value_or(0);
    }
    if (duration <= 0)
        co_return {AudioChunk{path, 0, 0}};
    // Beyond what a WAV file can hold the length is not believed.
    if (duration > maxWavSeconds)
        co_return {AudioChunk{path, 0, 0}};
    const qint64 count = Numbers::toInt64(std::ceil(duration / chunkSeconds));
    if (count < 2)
        co_return {AudioChunk{path, 0, duration}};

    QList<AudioChunk> chunks;
    for (qint64 i = 0; i < count; ++i) {
        const double start = static_cast<double>(i) * chunkSeconds;
        chunks.append(AudioChunk{folder + QString::asprintf("/chunk_%03lld.wav", static_cast<long long>(i)), start,
                                 std::min(chunkSeconds, duration - start)});
    }

    if (ownData) {
        QThread* cutter = QThread::create(cutChunks, path, *ownData, std::ref(chunks));
        cutter->start();
        co_await qCoro(cutter).waitForFinished();
        delete cutter;
        if (session.stale())
            co_return {};
        const bool anyCut = std::any_of(chunks.cbegin(), chunks.cend(), [](const AudioChunk& c) { return !c.path.isEmpty(); });
        if (!anyCut)
            co_return {AudioChunk{path, 0, duration}};
        co_return chunks;
    }

    // Other audio: the cuts of several chunks share one ffmpeg run: each chunk is an input of its
    // own, seeked on the input side and read for 300 s, with the same output options as a run per
    // chunk. Starting ffmpeg once per chunk would cost more than the cutting itself.
    bool anyCut = false;
    for (qsizetype first = 0; first < chunks.size(); first += chunksPerRun) {
        const qsizetype last = std::min<qsizetype>(first + chunksPerRun, chunks.size());
        QStringList arguments = {QStringLiteral("-y")};
        for (qsizetype i = first; i < last; ++i)
            arguments << QStringLiteral("-ss") << Numbers::shortest(chunks.at(i).offset) << QStringLiteral("-t")
                      << Numbers::shortest(chunkSeconds) << QStringLiteral("-i") << mediaArgument(path);
        for (qsizetype i = first; i < last; ++i)
            arguments << QStringLiteral("-map") << QString::number(i - first) + QStringLiteral(":a:0") << QStringLiteral("-ac")
                      << QStringLiteral("1") << QStringLiteral("-ar") << QString::number(sampleRate) << QStringLiteral("-acodec")
                      << QStringLiteral("pcm_s16le") << chunks.at(i).path;
        const ProcessResult run = co_await runChild(session, Tools::ffmpeg(), arguments, false, false);
        if (session.stale())
            co_return {};
        // When the run failed, a chunk still counts if its file holds all of its samples; any
        // other keeps its place with no file, so the chunks after it keep their true offsets.
        for (qsizetype i = first; i < last; ++i) {
            AudioChunk& chunk = chunks[i];
            if (!succeeded(run) && !holdsSamples(chunk.path, chunk.duration)) {
                QFile::remove(chunk.path);
                chunk.path.clear();
            }
            anyCut = anyCut || !chunk.path.isEmpty();
        }
    }
    if (!anyCut)
        co_return {AudioChunk{path, 0, duration}};
    co_return chunks;
}

QCoro::Task<double> MediaIngest::getAudioDuration(QString path, Session session)
{
    const ProcessResult run = co_await runChild(std::move(session), Tools::ffprobe(), durationArguments(path), true, false);
    co_return readDuration(outputText(run)).value_or(300.0);
}
