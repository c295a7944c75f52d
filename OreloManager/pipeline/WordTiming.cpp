#include "WordTiming.h"

#include "TranscriptAudio.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include <utility>

namespace {

// The cut of one segment: seeking on the input, so the WAV is cut at the same sample without
// decoding what lies before the segment. Built outside the coroutine: GCC 12 mishandles brace
// lists there.
QStringList cutArguments(const StorySegment& segment, const QString& audio, const QString& cut)
{
    return {QStringLiteral("-y"),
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
            QStringLiteral("-acodec"),
            QStringLiteral("pcm_s16le"),
            cut};
}

QCoro::Task<bool> runQuietly(QStringList arguments, ChildProcess::Options options)
{
    options.standardOutputFile = QProcess::nullDevice();
    options.standardErrorFile = QProcess::nullDevice();
    const ProcessResult result =
        co_await ChildProcess::run(Tools::ffmpeg(), std::move(arguments), std::move(options));
    co_return result.started && !result.crashed && result.exitCode == 0;
}

QCoro::Task<QList<WordSegment>> transcribeWith(StageContext context, WordTiming::Hooks hooks,
                                               MiningResults analysis, QStringList axisOrder,
                                               QString language)
{
    std::optional<QString> audio;
    if (!axisOrder.isEmpty()) {
        audio = co_await hooks.audioOf(axisOrder);
        if (!context.stillWanted())
            co_return {};
    }
    if (!audio) {
        context.log(QStringLiteral("  No extracted audio for word-level transcription"),
                    QStringLiteral("dim"));
        co_return {};
    }

    QList<WordSegment> result;
    const qsizetype n = analysis.segments.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!context.stillWanted())
            co_return {};
        const StorySegment& segment = analysis.segments.at(i);
        context.log(QStringLiteral("  Word transcribing segment ") + QString::number(i + 1) +
                        QLatin1Char('/') + QString::number(n) + QStringLiteral("..."),
                    QStringLiteral("dim"));
        const QString cut =
            Paths::cacheDir() + QStringLiteral("/word_seg_") + QString::number(i) + QStringLiteral(".wav");
        const bool cutOk = co_await runQuietly(cutArguments(segment, *audio, cut), context.childOptions());
        if (!context.stillWanted())
            co_return {};
        if (!cutOk)
            continue;
        const std::optional<HttpExchange::Answer> posted = co_await hooks.postWords(cut, language);
        if (!context.stillWanted())
            co_return {};
        if (!posted || posted->transportFailed || !posted->isSuccess())
            continue;
        const std::optional<QList<WhisperWord>> words = WordTiming::readWords(posted->body);
        if (!words)
            continue;
        WordSegment entry;
        // Keyed by the segment's own index, so a reordered or pruned story keeps its words.
        entry.segmentIndex = segment.index;
        entry.words = *words;
        result.append(entry);
    }
    co_return result;
}

} // namespace

WordTiming::WordTiming(StageContext context, Hooks hooks)
    : m_context(std::move(context))
    , m_hooks(std::move(hooks))
{
}

QCoro::Task<QList<WordSegment>> WordTiming::transcribe(MiningResults analysis, QStringList axisOrder,
                                                       QString language) const
{
    return transcribeWith(m_context, m_hooks, std::move(analysis), std::move(axisOrder), std::move(language));
}

std::optional<QList<WhisperWord>> WordTiming::readWords(const QByteArray& body)
{
    const auto doc = Json::parseObject(body);
    if (!doc)
        return std::nullopt;
    const QJsonValue items = doc->value(QStringLiteral("words"));
    if (!items.isArray())
        return std::nullopt;
    const QJsonArray array = items.toArray();
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            return std::nullopt;
    }
    QList<WhisperWord> words;
    for (const QJsonValue& item : array) {
        const QJsonObject o = item.toObject();
        const QJsonValue word = o.value(QStringLiteral("word"));
        const QJsonValue start = o.value(QStringLiteral("start"));
        const QJsonValue end = o.value(QStringLiteral("end"));
        if (!word.isString() || !start.isDouble() || !end.isDouble())
            continue;
        words.append(WhisperWord{word.toString(), start.toDouble(), end.toDouble()});
    }
    return words;
}

QString WordTiming::cachePath()
{
    return Paths::cacheDir() + QStringLiteral("/word_timestamps.json");
}

void WordTiming::cache(const QList<WordSegment>& segments)
{
    const QString path = cachePath();
    if (segments.isEmpty()) {
        // Leaving the file would hand an older story's words to the build and the review page.
        QFile::remove(path);
        return;
    }
    QJsonArray array;
    for (const WordSegment& segment : segments) {
        QJsonArray words;
        for (const WordTimestamp& w : segment.words) {
            words.append(QJsonObject{{QStringLiteral("word"), w.word},
                                     {QStringLiteral("start"), w.start},
                                     {QStringLiteral("end"), w.end}});
        }
        array.append(QJsonObject{{QStringLiteral("segmentIndex"), static_cast<qint64>(segment.segmentIndex)},
                                 {QStringLiteral("words"), words}});
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    file.commit();
}
