// Audio extraction onto one running axis, chunking for the transcriber, and audio lengths.
#include "LocalPipeline.h"

#include "OrderedTasks.h"
#include "ProjectStore.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <QCoro/QCoroThread>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int sampleRate = LocalPipeline::sampleRate;
constexpr int bytesPerSecond = sampleRate * 2; // 16-bit mono

// Where the samples of a PCM WAV file lie: offset and length of its "data" chunk. A length the
// header leaves open (or overstates) is taken as the rest of the file.
struct WavData {
    qint64 offset = 0;
    qint64 size = 0;
};

std::optional<WavData> findWavData(QFile& file)
{
    const qint64 fileSize = file.size();
    if (!file.seek(0))
        return std::nullopt;
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return std::nullopt;
    qint64 at = 12;
    while (at + 8 <= fileSize) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return std::nullopt;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("data")) {
            const qint64 rest = fileSize - (at + 8);
            const qint64 dataSize = (size == 0 || size == 0xFFFFFFFFu || size > rest) ? rest : size;
            return WavData{at + 8, dataSize - dataSize % 2};
        }
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
}

// Whether the WAV's format chunk says 16 kHz mono 16-bit PCM, the form the extraction writes.
bool isExtractionFormat(QFile& file, qint64 dataOffset)
{
    qint64 at = 12;
    while (at + 8 <= dataOffset) {
        if (!file.seek(at))
            return false;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return false;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("fmt ")) {
            const QByteArray format = file.read(16);
            return size >= 16 && format.size() == 16 && qFromLittleEndian<quint16>(format.constData()) == 1
                   && qFromLittleEndian<quint16>(format.constData() + 2) == 1
                   && qFromLittleEndian<quint32>(format.constData() + 4) == sampleRate
                   && qFromLittleEndian<quint16>(format.constData() + 14) == 16;
        }
        at += 8 + size + (size % 2);
    }
    return false;
}

QByteArray wavHeader(quint32 dataSize)
{
    QByteArray header;
    header.reserve(44);
    const auto u32 = [&header](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        header.append(bytes, 4);
    };
    const auto u16 = [&header](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        header.append(bytes, 2);
    };
    header.append("RIFF");
    u32(36 + dataSize);
    header.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(sampleRate);
    u32(bytesPerSecond);
    u16(2);  // block align
    u16(16); // bits per sample
    header.append("data");
    u32(dataSize);
    return header;
}

// Copies `size` bytes from the current position of `in` to `out`, a block at a time.
bool copyBytes(QFile& in, qint64 size, QFile& out)
{
    constexpr qint64 block = 1 << 20;
    QByteArray buffer;
    for (qint64 left = size; left > 0; left -= buffer.size()) {
        buffer = in.read(std::min(block, left));
        if (buffer.isEmpty() || out.write(buffer) != buffer.size())
            return false;
    }
    return true;
}

// Joins 16 kHz mono 16-bit WAV parts into one WAV, streaming so memory stays flat.
bool joinWavParts(const QStringList& parts, const QString& output)
{
    qint64 total = 0;
    QList<WavData> layout;
    for (const QString& part : parts) {
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const auto data = findWavData(file);
        if (!data)
            return false;
        layout.append(*data);
        total += data->size;
    }
    if (total > 0xFFFFFFFFll - 36)
        return false; // beyond what a WAV header can describe (over 37 hours)

    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (out.write(wavHeader(static_cast<quint32>(total))) != 44)
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QFile file(parts.at(i));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(layout.at(i).offset)
            || !copyBytes(file, layout.at(i).size, out))
            return false;
    }
    return out.flush();
}

// Writes each chunk as our own WAV header and the chunk's exact sample range of `source`'s
// data. A chunk that cannot be written is left without a file. Runs off the main thread.
void cutChunks(const QString& source, WavData data, QList<LocalPipeline::AudioChunk>& chunks)
{
    QFile in(source);
    const bool readable = in.open(QIODevice::ReadOnly);
    const qint64 samplesPerChunk = static_cast<qint64>(LocalPipeline::chunkSeconds) * sampleRate;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        LocalPipeline::AudioChunk& chunk = chunks[i];
        const qint64 first = i * samplesPerChunk * 2;
        const qint64 size = std::min(samplesPerChunk * 2, data.size - first);
        QFile out(chunk.path);
        const bool ok = readable && size > 0 && in.seek(data.offset + first)
                        && out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                        && out.write(wavHeader(static_cast<quint32>(size))) == 44 && copyBytes(in, size, out)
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
constexpr double maxWavSeconds = 4294967295.0 / bytesPerSecond;

// Whether a chunk file is a WAV holding `seconds` of 16 kHz mono audio (to the millisecond).
bool holdsSamples(const QString& path, double seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto data = findWavData(file);
    return data && std::abs(static_cast<double>(data->size) / bytesPerSecond - seconds) <= 0.001;
}

// What is known of a file's audio without asking ffprobe: this run's probe, else the layout kept
// with the cached transcript of these media (a file that gave no audio holds no time on it), else
// the probe cache. A restyle run probes nothing but must still skip a file without audio.
std::optional<bool> knownToHaveAudio(const QString& path, const QMap<QString, ProbeResult>& probed,
                                     const std::optional<MediaAxis>& layout, const QMap<QString, ProbeResult>& probeCache)
{
    const QString name = QFileInfo(path).fileName();
    if (const auto it = probed.constFind(name); it != probed.cend() && it->path == path)
        return it->hasAudio;
    if (layout) {
        for (const AxisFile& file : layout->files()) {
            if (file.path == path && file.end <= file.start)
                return false;
        }
    }
    if (const auto it = probeCache.constFind(name); it != probeCache.cend() && it->path == path)
        return it->hasAudio;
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
            QStringLiteral("-of"), QStringLiteral("csv=p=0"), LocalPipeline::mediaArgument(path)};
}

} // namespace

QString LocalPipeline::extractedAudioPath()
{
    return cacheFolder() + QStringLiteral("/extracted_audio.wav");
}

QString LocalPipeline::extractedLayoutPath()
{
    return cacheFolder() + QStringLiteral("/extracted_audio_layout.json");
}

QString LocalPipeline::chunksFolder()
{
    return cacheFolder() + QStringLiteral("/chunks");
}

std::optional<MediaAxis> LocalPipeline::extractedAxis()
{
    QFile file(extractedLayoutPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return MediaAxis::fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

QCoro::Task<std::optional<QString>> LocalPipeline::extractAudio(QStringList mediaPaths)
{
    const RunGuard guard = runGuard();
    const QString cache = cacheFolder();
    QDir().mkpath(cache);
    const QString output = extractedAudioPath();
    // From here on the old layout no longer describes what extracted_audio.wav will hold.
    QFile::remove(extractedLayoutPath());
    m_readLevels.clear();
    if (mediaPaths.isEmpty())
        co_return std::nullopt;

    // Each file is decoded on its own into a private folder, so mixed rates, channel counts and
    // containers join cleanly and each file's decoded length is known exactly. The files are
    // decoded side by side and taken back in list order.
    QTemporaryDir work(cache + QStringLiteral("/extract-XXXXXX"));
    if (!work.isValid())
        co_return std::nullopt;
    const std::optional<MediaAxis> recorded = ProjectStore::loadCachedAxis(mediaPaths);
    const QMap<QString, ProbeResult> probeCache = readProbeCache();
    // With the loudness stage's channel known, the same decode also reads its samples.
    const std::optional<QString> channel = knownChannel(mediaPaths.first());
    QList<std::optional<bool>> hasAudio;
    for (const QString& path : mediaPaths)
        hasAudio.append(knownToHaveAudio(path, m_probeResults, recorded, probeCache));
    const QString workPath = work.path();
    OrderedTasks<DecodedPart> decodes(
        mediaPaths.size(), QThread::idealThreadCount(), [this, guard, mediaPaths, hasAudio, channel, workPath](qsizetype i) {
            const QString name = workPath + QString::asprintf("/part_%04lld", static_cast<long long>(i));
            return decodePart(guard, mediaPaths.at(i), hasAudio.at(i), name + QStringLiteral(".wav"),
                              channel ? std::optional<QPair<QString, QString>>({*channel, name + QStringLiteral(".pcm")})
                                      : std::nullopt);
        });

    QStringList parts;
    QList<AxisFile> files;
    QList<ReadLevels> levels;
    double at = 0;
    for (qsizetype i = 0; i < mediaPaths.size(); ++i) {
        const QString path = mediaPaths.at(i);
        DecodedPart decoded = co_await decodes.take(i);
        if (guard.stale() || decoded.state == DecodedPart::Failed) {
            co_await decodes.drain();
            co_return std::nullopt;
        }
        if (decoded.state == DecodedPart::Skipped) {
            log(QStringLiteral("  ⚠ No audio stream in ") + QFileInfo(path).fileName() + QStringLiteral(" — skipped"),
                QStringLiteral("accent"));
            files.append(AxisFile{path, at, at});
            continue;
        }
        files.append(AxisFile{path, at, at + decoded.length});
        at += decoded.length;
        parts.append(decoded.part);
        if (decoded.levels)
            levels.append(ReadLevels{decoded.media, *channel, std::move(*decoded.levels)});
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
        QThread* joiner = QThread::create([&ok, parts, joined] { ok = joinWavParts(parts, joined); });
        joiner->start();
        co_await qCoro(joiner).waitForFinished();
        delete joiner;
        if (guard.stale() || !ok || !QFile::rename(joined, output))
            co_return std::nullopt;
    }

    QFile layout(extractedLayoutPath());
    if (layout.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layout.write(Json::compact(MediaAxis(files).toJson()));
    m_readLevels = std::move(levels);
    co_return output;
}

QCoro::Task<LocalPipeline::DecodedPart> LocalPipeline::decodePart(RunGuard guard, QString path,
                                                                  std::optional<bool> hasAudio, QString part,
                                                                  std::optional<QPair<QString, QString>> levels)
{
    DecodedPart out;
    out.part = part;
    if (hasAudio == false) {
        out.state = DecodedPart::Skipped;
        co_return out;
    }
    out.media = MediaStamp::of(path);
    // (Arguments built before the await: GCC mis-compiles braced lists that span one.)
    const QStringList arguments = {QStringLiteral("-y"), QStringLiteral("-i"), mediaArgument(path), QStringLiteral("-ac"),
                                   QStringLiteral("1"), QStringLiteral("-ar"), QString::number(sampleRate),
                                   QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), part};
    bool ok = false;
    bool withLevels = false;
    if (levels) {
        const QStringList both = arguments + Loudness::pcmOutput(levels->first, levels->second);
        ok = co_await runProcess(Tools::ffmpeg(), both);
        if (guard.stale())
            co_return out;
        withLevels = ok;
    }
    // Without a channel choice, or when the samples' output could not be made, the transcript
    // audio alone. A file that decodes but not into those samples (a channel it lacks) has none,
    // as the loudness stage's own read of it would find.
    if (!ok) {
        ok = co_await guard.pipeline()->runProcess(Tools::ffmpeg(), arguments);
        if (guard.stale())
            co_return out;
        if (ok && levels)
            out.levels = Loudness::Samples{};
    }
    LocalPipeline* self = guard.pipeline();
    if (!ok && !hasAudio) {
        // Nothing said whether the file has sound: ask before failing the whole extraction. A
        // picture-only file is skipped; one ffprobe cannot read still fails it.
        const std::optional<ProbeResult> probe = co_await self->probeFile(path, true);
        if (guard.stale())
            co_return out;
        if (probe && probe->hasVideo && !probe->hasAudio)
            out.state = DecodedPart::Skipped;
        co_return out;
    }
    if (!ok)
        co_return out;
    QFile file(part);
    if (!file.open(QIODevice::ReadOnly))
        co_return out;
    const auto data = findWavData(file);
    if (!data)
        co_return out;
    out.length = static_cast<double>(data->size) / bytesPerSecond;
    out.state = DecodedPart::Done;
    if (withLevels) {
        QFile raw(levels->second);
        if (raw.open(QIODevice::ReadOnly))
            out.levels = Loudness::samplesFromRaw(raw.readAll());
        raw.close();
        raw.remove();
    }
    co_return out;
}

QCoro::Task<QList<LocalPipeline::AudioChunk>> LocalPipeline::chunkAudio(QString path)
{
    const RunGuard guard = runGuard();
    const QString folder = chunksFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);

    // Our own extraction's WAV is cut in-process; its length is in its header.
    std::optional<WavData> ownData;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            ownData = findWavData(file);
            if (ownData && !isExtractionFormat(file, ownData->offset))
                ownData.reset();
        }
    }
    double duration = 0;
    if (ownData) {
        duration = reportedSeconds(ownData->size / 2);
    } else {
        const QString output = co_await runProcessOutput(Tools::ffprobe(), durationArguments(path));
        if (guard.stale())
            co_return {};
        duration = readDuration(output).value_or(0);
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
        if (guard.stale())
            co_return {};
        const bool anyCut = std::any_of(chunks.cbegin(), chunks.cend(), [](const AudioChunk& c) { return !c.path.isEmpty(); });
        if (!anyCut)
            co_return {AudioChunk{path, 0, duration}};
        co_return chunks;
    }

    // Other audio: the cuts of several chunks share one ffmpeg run: each chunk is an input of its own, seeked
    // on the input side and read for 300 s, with the same output options as a run per chunk.
    // Starting ffmpeg once per chunk would cost more than the cutting itself.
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
        const bool ok = co_await runProcess(Tools::ffmpeg(), arguments);
        if (guard.stale())
            co_return {};
        // When the run failed, a chunk still counts if its file holds all of its samples; any
        // other keeps its place with no file, so the chunks after it keep their true offsets.
        for (qsizetype i = first; i < last; ++i) {
            AudioChunk& chunk = chunks[i];
            if (!ok && !holdsSamples(chunk.path, chunk.duration)) {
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

QCoro::Task<double> LocalPipeline::getAudioDuration(QString path)
{
    const QString output = co_await runProcessOutput(Tools::ffprobe(), durationArguments(path));
    co_return readDuration(output).value_or(300.0);
}

MediaAxis LocalPipeline::mediaAxis(const QStringList& mediaPaths) const
{
    if (const auto cached = ProjectStore::loadCachedAxis(mediaPaths))
        return *cached;
    if (const auto extracted = extractedAxis(); extracted && extracted->paths() == mediaPaths)
        return *extracted;

    const QMap<QString, ProbeResult> fromFile = readProbeCache();
    QList<double> durations;
    durations.reserve(mediaPaths.size());
    for (const QString& path : mediaPaths) {
        const QString name = QFileInfo(path).fileName();
        double duration = 0;
        if (const auto it = m_probeResults.constFind(name); it != m_probeResults.cend())
            duration = it->duration;
        else if (const auto cached = fromFile.constFind(name); cached != fromFile.cend())
            duration = cached->duration;
        durations.append(duration);
    }
    return MediaAxis::endToEnd(mediaPaths, durations);
}
