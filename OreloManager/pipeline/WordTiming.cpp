#include "WordTiming.h"

#include "OrderedTasks.h"
#include "TranscriptAudio.h"
#include "ModelExchange.h"
#include "WavFiles.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <string_view>
#include <utility>

namespace {

// The cut of one segment: seeking on the input, so the audio is cut at the same sample without
// decoding what lies before the segment. Its samples come back on standard output, so a full
// disk cannot cut them short unseen. Built outside the coroutine: GCC 12 mishandles brace lists
// there.
QStringList cutArguments(const StorySegment& segment, const QString& audio)
{
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-ss"),
            Numbers::shortest(segment.startTime),
            QStringLiteral("-i"),
            audio,
            QStringLiteral("-t"),
            Numbers::shortest(segment.endTime - segment.startTime),
            QStringLiteral("-ac"),
            QStringLiteral("1"),
            QStringLiteral("-ar"),
            QString::number(TranscriptAudio::sampleRate),
            QStringLiteral("-f"),
            QStringLiteral("s16le"),
            QStringLiteral("-acodec"),
            QStringLiteral("pcm_s16le"),
            QStringLiteral("pipe:1")};
}

// Writes a cut: the WAV header of `bytes` bytes of samples, then the samples `fill` writes. A cut
// that does not hold all of them afterwards is removed, and the reason is given.
Failable<> writeCut(const QString& cut, qint64 bytes, const std::function<bool(QFile& out)>& fill)
{
    QFile out(cut);
    const auto failed = [&out, &cut](QString why) {
        out.close();
        QFile::remove(cut);
        return Failable<>::failed(std::move(why));
    };
    errno = 0;
    if (!WholeFile::openOwn(out) || !out.resize(0))
        return failed(errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : out.errorString());
    errno = 0;
    if (out.write(WavFiles::header(static_cast<quint32>(bytes))) != 44 || !fill(out) || !out.flush()) {
        if (out.error() != QFileDevice::NoError)
            return failed(out.errorString());
        // A write the disk took only in part sets no error of the file's own.
        return failed(errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                 : QStringLiteral("the audio ends before the moment does"));
    }
    out.close();
    const qint64 held = QFileInfo(cut).size();
    if (held != 44 + bytes)
        return failed(QStringLiteral("it holds ") + QString::number(held) + QStringLiteral(" of ")
                      + QString::number(44 + bytes) + QStringLiteral(" bytes"));
    return Failable<>::done();
}

// ffmpeg's cut, its samples written under our own header; why not, when it failed.
QCoro::Task<Failable<>> cutWithFfmpeg(StorySegment segment, QString audio, QString cut, ChildProcess::Options options)
{
    const ProcessResult result = co_await ChildProcess::run(Tools::ffmpeg(), cutArguments(segment, audio), std::move(options));
    if (!result.started)
        co_return Failable<>::failed(result.errorString);
    if (result.crashed || result.exitCode != 0) {
        const QString said = QString::fromUtf8(result.standardError).trimmed().split(QLatin1Char('\n')).last().trimmed();
        co_return Failable<>::failed(!said.isEmpty() ? said
                                     : result.crashed ? QStringLiteral("ffmpeg ended by a signal")
                                                      : QStringLiteral("ffmpeg exit status ") + QString::number(result.exitCode));
    }
    const QByteArray& samples = result.standardOutput;
    co_return writeCut(cut, samples.size(), [&samples](QFile& out) { return out.write(samples) == samples.size(); });
}

// Where the samples of our own extraction's WAV lie; nullopt for audio of another form, which
// ffmpeg cuts instead.
std::optional<WavFiles::Data> extractionData(const QString& audio)
{
    QFile file(audio);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<WavFiles::Data> data = WavFiles::findData(file);
    if (!data || !WavFiles::isExtractionFormat(file, data->offset))
        return std::nullopt;
    return data;
}

// The segment's samples of the extracted WAV under our own header: a few megabytes at most, so
// read in place rather than by starting ffmpeg for each segment.
Failable<> cutInProcess(const QString& audio, WavFiles::Data data, const StorySegment& segment, const QString& cut)
{
    const std::optional<WordTiming::SampleRange> range =
        WordTiming::sampleRange(segment.startTime, segment.endTime, data.size / 2);
    if (!range)
        return Failable<>::failed(QStringLiteral("its times cannot be cut"));
    QFile in(audio);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(data.offset + range->first * 2))
        return Failable<>::failed(QStringLiteral("the extracted audio cannot be read: ") + in.errorString());
    const qint64 bytes = range->count * 2;
    return writeCut(cut, bytes, [&in, bytes](QFile& out) { return WavFiles::copyBytes(in, bytes, out); });
}

// What became of one segment's cut and request: the answer, or why there is none. Both empty
// when the run ended.
struct Sent {
    std::optional<HttpExchange::Answer> answer;
    QString failed;
};

// One segment cut and sent.
QCoro::Task<Sent> cutAndSend(StageContext context, WordTiming::Hooks hooks, StorySegment segment, QString cut,
                             QString audio, std::optional<WavFiles::Data> own, QString language)
{
    Failable<> made = Failable<>::done();
    if (own)
        made = cutInProcess(audio, *own, segment, cut);
    else
        made = co_await cutWithFfmpeg(segment, audio, cut, context.childOptions());
    if (context.stale())
        co_return Sent{};
    if (!made)
        co_return Sent{std::nullopt, QStringLiteral("its cut could not be made: ") + made.reason()};
    std::optional<HttpExchange::Answer> answer = co_await hooks.postWords(std::move(cut), std::move(language));
    co_return Sent{std::move(answer), QString()};
}

QCoro::Task<Sent> noAnswer()
{
    co_return Sent{};
}

// Whether the request brought an answer that may hold words, else why not.
Failable<> answered(const Sent& sent)
{
    if (!sent.failed.isEmpty())
        return Failable<>::failed(sent.failed);
    if (!sent.answer)
        return Failable<>::failed(QStringLiteral("its request was not sent"));
    const HttpExchange::Answer& answer = *sent.answer;
    if (answer.transportFailed)
        return Failable<>::failed(QStringLiteral("its request failed: ") + answer.transportError);
    if (!answer.isSuccess())
        return Failable<>::failed(QStringLiteral("its request failed: ")
                                  + HttpExchange::withStatus(ModelExchange::bodyPreview(answer.body, 200, QString()), answer));
    return Failable<>::done();
}

// A segment's cut on `layout` (the audio's): an anchored one at its anchor's times in its own
// file's sound, else at its own times. The reason it cannot be cut instead, when it cannot.
struct Cut {
    StorySegment segment;
    QString refused;
};

Cut cutOf(const StorySegment& segment, const WordTiming::Hooks& hooks, const std::optional<MediaAxis>& layout)
{
    Cut cut{segment, {}};
    if (!segment.isAnchored() || !hooks.layoutOf)
        return cut;
    const QString name = segment.sourcePath.mid(segment.sourcePath.lastIndexOf(u'/') + 1);
    if (hooks.changed) {
        if (const auto why = hooks.changed(segment.sourcePath)) {
            cut.refused = *why;
            return cut;
        }
    }
    const auto file = layout ? std::find_if(layout->files().cbegin(), layout->files().cend(),
                                            [&segment](const AxisFile& f) { return f.path == segment.sourcePath; })
                             : QList<AxisFile>::const_iterator();
    if (!layout || file == layout->files().cend()) {
        cut.refused = name + QStringLiteral(" is not in the extracted audio");
        return cut;
    }
    const double start = *layout->toAxis(segment.sourcePath, *segment.sourceIn);
    const double end = start + (*segment.sourceOut - *segment.sourceIn);
    // Only the file's own sound: never the file before or after it in the audio.
    cut.segment.startTime = std::max(start, file->start);
    cut.segment.endTime = std::min(end, file->end);
    if (!(cut.segment.endTime > cut.segment.startTime))
        cut.refused = name + QStringLiteral(" holds no sound there");
    return cut;
}

QCoro::Task<QList<WordSegment>> transcribeWith(StageContext context, WordTiming::Hooks hooks, qsizetype width,
                                               MiningResults analysis, QStringList axisOrder, QString language)
{
    std::optional<QString> audio;
    if (!axisOrder.isEmpty()) {
        audio = co_await hooks.audioOf(axisOrder);
        if (context.stale())
            co_return {};
    }
    if (!audio) {
        context.log(QStringLiteral("  No extracted audio for word-level transcription"),
                    LogKind::dim);
        co_return {};
    }

    const std::optional<WavFiles::Data> own = extractionData(*audio);
    const QList<StorySegment>& segments = analysis.segments;
    const std::optional<MediaAxis> layout = hooks.layoutOf ? hooks.layoutOf(axisOrder) : std::nullopt;
    // Each file is checked once, however many moments lie in it.
    if (hooks.changed) {
        hooks.changed = [changed = std::move(hooks.changed),
                         checked = QHash<QString, std::optional<QString>>()](QString path) mutable {
            auto found = checked.constFind(path);
            if (found == checked.cend())
                found = checked.insert(path, changed(path));
            return *found;
        };
    }
    QList<Cut> cuts;
    cuts.reserve(segments.size());
    for (const StorySegment& segment : segments)
        cuts.append(cutOf(segment, hooks, layout));
    const QString folder = Paths::cacheDir();
    // A segment is cut only when its request is about to go out, so a run that ends cuts nothing more.
    OrderedTasks<Sent> answers(
        segments.size(), width, [&context, &hooks, &cuts, &folder, &audio, &own, &language](qsizetype i) {
            if (!cuts.at(i).refused.isEmpty())
                return noAnswer();
            const QString cut = folder + QStringLiteral("/word_seg_") + QString::number(i) + QStringLiteral(".wav");
            return cutAndSend(context, hooks, cuts.at(i).segment, cut, *audio, own, language);
        });

    QList<WordSegment> result;
    const qsizetype n = segments.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (context.stale())
            break;
        const StorySegment& segment = segments.at(i);
        context.log(QStringLiteral("  Word transcribing segment ") + QString::number(i + 1) +
                        QLatin1Char('/') + QString::number(n) + QStringLiteral("..."),
                    LogKind::dim);
        const Sent sent = co_await answers.take(i);
        if (context.stale())
            break;
        const auto noWords = [&context, &segment, i](const QString& why) {
            context.log(QStringLiteral("  ⚠ No words for segment ") + QString::number(i + 1) + QStringLiteral(": ") + why
                            + (segment.sourcePath.isEmpty() ? QString() : QStringLiteral(" (") + segment.sourcePath + u')'),
                        LogKind::accent);
        };
        if (!cuts.at(i).refused.isEmpty()) {
            noWords(cuts.at(i).refused);
            continue;
        }
        if (const Failable<> ok = answered(sent); !ok) {
            noWords(ok.reason());
            continue;
        }
        const std::optional<QList<WhisperWord>> words = WordTiming::readWords(sent.answer->body);
        if (!words) {
            noWords(QStringLiteral("its answer holds no list of words"));
            continue;
        }
        WordSegment entry;
        // Keyed by the segment's own index, so a reordered or pruned story keeps its words.
        entry.segmentIndex = segment.index;
        entry.words = *words;
        result.append(entry);
    }
    if (context.stale()) {
        // The requests still out hold this frame's state: wait for them (a cancel aborts them).
        co_await answers.drain();
        co_return {};
    }
    co_return result;
}

// Microseconds of a time as ffmpeg reads its shortest decimal text: digits beyond the sixth after
// the point are dropped. Nullopt when it is not finite.
std::optional<qint64> microseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    constexpr double far = 1e12; // beyond any audio; keeps the sums below in range
    if (std::fabs(seconds) >= far)
        return static_cast<qint64>(seconds < 0 ? -far : far) * 1000000;
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, std::fabs(seconds), std::chars_format::fixed);
    const std::string_view digits(text, static_cast<std::size_t>(written.ptr - text));
    const std::size_t point = digits.find('.');
    qint64 value = 0;
    for (const char c : digits.substr(0, point))
        value = value * 10 + (c - '0');
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    for (std::size_t i = 0; i < 6; ++i)
        value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    return seconds < 0 ? -value : value;
}

// The nearest sample to a time in microseconds (no ties: a sample is 62.5 µs).
qint64 nearestSample(qint64 us)
{
    constexpr qint64 second = 1000000;
    return us / second * TranscriptAudio::sampleRate + ((us % second) * TranscriptAudio::sampleRate + second / 2) / second;
}

// Word records ("word", "start", "end"), as the word-level answer and the cache both hold them:
// none when an entry is not an object; an entry with a field missing or of another type is skipped.
std::optional<QList<WordTimestamp>> wordsOf(const QJsonArray& list)
{
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& w) { return w.isObject(); }))
        return std::nullopt;
    QList<WordTimestamp> words;
    for (const QJsonValue& w : list) {
        const QJsonObject word = w.toObject();
        const QJsonValue text = word.value(QStringLiteral("word"));
        const QJsonValue start = word.value(QStringLiteral("start"));
        const QJsonValue end = word.value(QStringLiteral("end"));
        if (!text.isString() || !start.isDouble() || !end.isDouble())
            continue;
        words.append(WordTimestamp{text.toString(), start.toDouble(), end.toDouble()});
    }
    return words;
}

} // namespace

WordTiming::WordTiming(StageContext context, Hooks hooks, qsizetype width)
    : m_context(std::move(context))
    , m_hooks(std::move(hooks))
    , m_width(std::max<qsizetype>(1, width))
{
}

QCoro::Task<QList<WordSegment>> WordTiming::transcribe(MiningResults analysis, QStringList axisOrder,
                                                       QString language) const
{
    return transcribeWith(m_context, m_hooks, m_width, std::move(analysis), std::move(axisOrder), std::move(language));
}

std::optional<WordTiming::SampleRange> WordTiming::sampleRange(double start, double end, qint64 total)
{
    const std::optional<qint64> from = microseconds(start);
    const std::optional<qint64> length = microseconds(end - start);
    if (!from || !length || *length < 0)
        return std::nullopt;
    // A start before the audio reads from its beginning.
    const qint64 first = std::min(nearestSample(std::max<qint64>(0, *from)), total);
    return SampleRange{first, std::min(nearestSample(*length), total - first)};
}

std::optional<QList<WhisperWord>> WordTiming::readWords(const QByteArray& body)
{
    const auto doc = Json::parseObject(body);
    if (!doc)
        return std::nullopt;
    const QJsonValue items = doc->value(QStringLiteral("words"));
    if (!items.isArray())
        return std::nullopt;
    return wordsOf(items.toArray());
}

QString WordTiming::fileIn(const QString& mineFolder)
{
    return mineFolder + QStringLiteral("/word_timestamps.json");
}

namespace {

// Whether an entry was made for this segment: the same index, start and end.
bool madeFor(const QJsonObject& entry, const StorySegment& segment)
{
    const QJsonValue start = entry.value(QStringLiteral("startTime"));
    const QJsonValue end = entry.value(QStringLiteral("endTime"));
    constexpr double same = 1e-6;
    return entry.value(QStringLiteral("segmentIndex")).toDouble(-1) == double(segment.index) && start.isDouble()
           && end.isDouble() && std::fabs(start.toDouble() - segment.startTime) < same
           && std::fabs(end.toDouble() - segment.endTime) < same;
}

} // namespace

std::optional<QList<WordSegment>> WordTiming::read(const QByteArray& content, const QList<StorySegment>& story)
{
    const auto entries = Json::parseObjectArray(content);
    if (!entries)
        return std::nullopt;
    QList<WordSegment> out;
    for (const QJsonValue& value : *entries) {
        const QJsonObject entry = value.toObject();
        const QJsonValue index = entry.value(QStringLiteral("segmentIndex"));
        const QJsonValue words = entry.value(QStringLiteral("words"));
        if (!index.isDouble() || !Numbers::isWholeInt64(index.toDouble()) || !words.isArray())
            continue;
        if (std::none_of(story.cbegin(), story.cend(), [&entry](const StorySegment& s) { return madeFor(entry, s); }))
            continue;
        std::optional<QList<WordTimestamp>> list = wordsOf(words.toArray());
        if (!list)
            continue;
        WordSegment segment;
        segment.segmentIndex = Numbers::toInt64(index.toDouble());
        segment.words = std::move(*list);
        out.append(segment);
    }
    return out;
}

QList<WordSegment> WordTiming::load(const QString& mineFolder, const QList<StorySegment>& story)
{
    if (mineFolder.isEmpty())
        return {};
    QFile file(fileIn(mineFolder));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return read(file.readAll(), story).value_or(QList<WordSegment>());
}

Failable<> WordTiming::save(const QString& mineFolder, const QList<StorySegment>& story, const QList<WordSegment>& words)
{
    if (mineFolder.isEmpty())
        return Failable<>::done();
    const QString path = fileIn(mineFolder);
    QJsonArray array;
    for (const WordSegment& segment : words) {
        const auto made = std::find_if(story.cbegin(), story.cend(),
                                       [&segment](const StorySegment& s) { return s.index == segment.segmentIndex; });
        if (made == story.cend())
            continue;
        QJsonArray list;
        for (const WordTimestamp& w : segment.words) {
            list.append(QJsonObject{{QStringLiteral("word"), w.word},
                                    {QStringLiteral("start"), w.start},
                                    {QStringLiteral("end"), w.end}});
        }
        array.append(QJsonObject{{QStringLiteral("segmentIndex"), static_cast<qint64>(segment.segmentIndex)},
                                 {QStringLiteral("startTime"), made->startTime},
                                 {QStringLiteral("endTime"), made->endTime},
                                 {QStringLiteral("words"), list}});
    }
    if (array.isEmpty()) {
        QFile::remove(path);
        return Failable<>::done();
    }
    return WholeFile::write(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}
