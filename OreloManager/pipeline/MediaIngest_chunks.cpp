// Chunks of the extracted audio for the transcriber, and audio lengths. Our own extraction's WAV
// is cut in-process by sample ranges; other audio goes through ffmpeg.
#include "MediaIngest.h"
#include "WavFiles.h"

#include "platform/Numbers.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"
#include "platform/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

namespace {

constexpr int sampleRate = MediaIngest::sampleRate;

// Writes `count` samples of `source`'s data from sample `first` on as a WAV of its own at
// `output`: our own header and the exact sample range. A file already there is written over and
// cut to length rather than emptied first, so its pages are reused instead of freed and taken
// again; a link there is replaced, never written through. Nothing is left at `output` when it
// fails. Why it failed (the system's cause), or empty when it was cut.
QString cutSamples(const QString& source, WavFiles::Data data, qint64 first, qint64 count, const QString& output)
{
    QFile in(source);
    const qint64 from = first * 2;
    const qint64 size = std::min(count * 2, data.size - from);
    QFile out(output);
    const bool readable = in.open(QIODevice::ReadOnly) && first >= 0 && size > 0 && in.seek(data.offset + from);
    errno = 0;
    const bool opened = readable && WholeFile::openOwn(out);
    // (The file is opened by the system's own call: its cause is in errno, not in `out`.)
    const int openError = errno;
    const bool ok = opened && out.write(WavFiles::header(static_cast<quint32>(size))) == 44
                    && WavFiles::copyBytes(in, size, out) && out.flush() && out.resize(44 + size);
    const QString why = ok        ? QString()
                        : !readable ? (in.error() != QFileDevice::NoError ? in.errorString()
                                                                          : QStringLiteral("it holds no sample of the audio"))
                        : !opened   ? (openError != 0 ? qt_error_string(openError) : QStringLiteral("it could not be made"))
                        : out.error() != QFileDevice::NoError ? out.errorString()
                                                              : in.errorString();
    out.close();
    if (!ok)
        QFile::remove(output);
    return why;
}

// One chunk of `source`; a chunk that cannot be written is left without a file.
void cutChunk(const QString& source, WavFiles::Data data, qsizetype index, MediaIngest::AudioChunk& chunk)
{
    const qint64 samplesPerChunk = static_cast<qint64>(MediaIngest::chunkSeconds) * sampleRate;
    chunk.failure = cutSamples(source, data, index * samplesPerChunk, samplesPerChunk, chunk.path);
    if (!chunk.failure.isEmpty())
        chunk.path.clear();
}

// Every chunk, a few side by side on the idle processors: the copying is the kernel's, and one
// chunk at a time leaves processors idle while the run waits for it. Four at the most: beyond a
// few, the copies wait on the same disk. Runs off the main thread.
void cutChunks(const QString& source, WavFiles::Data data, QList<MediaIngest::AudioChunk>& chunks)
{
    constexpr int mostThreads = 4;
    MediaIngest::AudioChunk* items = chunks.data();
    Workers::forEach(chunks.size(), Workers::now(mostThreads),
                     [&](qsizetype i) { cutChunk(source, data, i, items[i]); });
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

// The chunks of audio `duration` seconds long in `folder`; none when it is one chunk or its
// length is not believed.
QList<MediaIngest::AudioChunk> chunksOf(const QString& folder, double duration)
{
    if (!(duration > 0) || duration > maxWavSeconds)
        return {};
    const qint64 count = Numbers::toInt64(std::ceil(duration / MediaIngest::chunkSeconds));
    if (count < 2)
        return {};
    QList<MediaIngest::AudioChunk> chunks;
    for (qint64 i = 0; i < count; ++i) {
        const double start = static_cast<double>(i) * MediaIngest::chunkSeconds;
        chunks.append(MediaIngest::AudioChunk{folder + QString::asprintf("/chunk_%03lld.wav", static_cast<long long>(i)),
                                              start, std::min(MediaIngest::chunkSeconds, duration - start), {}});
    }
    return chunks;
}

// Empties `folder` (making it when missing) but for the plain files named in `keep`.
void clearFolder(const QString& folder, const QStringList& keep)
{
    QDir dir(folder);
    if (!dir.exists()) {
        QDir().mkpath(folder);
        return;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // (A link is never kept: the cut would write through it.)
        if (entry.isFile() && !entry.isSymLink() && keep.contains(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

} // namespace

QString MediaIngest::chunksFolder()
{
    return Paths::cacheDir() + QStringLiteral("/chunks");
}

QCoro::Task<QList<MediaIngest::AudioChunk>> MediaIngest::chunk(QString path, Session session)
{
    const QString folder = chunksFolder();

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
        // The chunks about to be cut again keep their files, which the cut overwrites: removing
        // an hour of chunks first costs the window's thread tens of milliseconds.
        QStringList keep;
        for (const AudioChunk& chunk : chunksOf(folder, duration))
            keep.append(QFileInfo(chunk.path).fileName());
        clearFolder(folder, keep);
    } else {
        clearFolder(folder, {});
        const ProcessResult run = co_await runChild(session, Tools::ffprobe(), durationArguments(path), true, false);
        if (session.stale())
            co_return {};
        duration = readDuration(outputText(run)).value_or(0);
    }
    if (duration <= 0)
        co_return {AudioChunk{path, 0, 0, {}}};
    // Beyond what a WAV file can hold the length is not believed.
    if (duration > maxWavSeconds)
        co_return {AudioChunk{path, 0, 0, {}}};
    QList<AudioChunk> chunks = chunksOf(folder, duration);
    if (chunks.isEmpty())
        co_return {AudioChunk{path, 0, duration, {}}};

    if (ownData) {
        std::function<void()> cut = [&path, data = *ownData, &chunks] { cutChunks(path, data, chunks); };
        co_await OffThread::run(std::move(cut));
        if (session.stale())
            co_return {};
        const bool anyCut = std::any_of(chunks.cbegin(), chunks.cend(), [](const AudioChunk& c) { return !c.path.isEmpty(); });
        if (!anyCut)
            co_return {AudioChunk{path, 0, duration, {}}};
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
                chunk.failure = toolFailure(run, mediaArgument(chunk.path));
                chunk.path.clear();
            }
            anyCut = anyCut || !chunk.path.isEmpty();
        }
    }
    if (!anyCut)
        co_return {AudioChunk{path, 0, duration, {}}};
    co_return chunks;
}

bool MediaIngest::cutSpan(const QString& source, double start, double end, const QString& output, QString* why)
{
    const auto failed = [why](const QString& cause) {
        if (why)
            *why = cause;
        return false;
    };
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    const std::optional<WavFiles::Data> data = WavFiles::findData(file);
    if (!data || !WavFiles::isExtractionFormat(file, data->offset) || !std::isfinite(start) || !std::isfinite(end))
        return failed(QStringLiteral("the extracted audio is not ours to cut"));
    file.close();
    // Times beyond any WAV are clamped before they become sample counts.
    const double held = static_cast<double>(data->size / 2);
    const qint64 first = Numbers::toInt64(std::clamp(std::round(start * sampleRate), 0.0, held));
    const qint64 last = Numbers::toInt64(std::clamp(std::round(end * sampleRate), 0.0, held));
    if (last <= first)
        return failed(QStringLiteral("it holds no sample of the audio"));
    const QString cause = cutSamples(source, *data, first, last - first, output);
    return cause.isEmpty() || failed(cause);
}
