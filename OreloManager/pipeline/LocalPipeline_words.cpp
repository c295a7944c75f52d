// Word timing of the chosen story segments and its cache file.
#include "LocalPipeline.h"


#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {
constexpr int wordTimeoutMs = 120 * 1000;
} // namespace

QString LocalPipeline::wordTimestampsPath()
{
    return cacheFolder() + QStringLiteral("/word_timestamps.json");
}

// Cuts each story segment out of the extracted audio, sends the cut through transcribeWithWords()
// and gathers the words per segment. A segment whose cut or transcription fails is left out and
// the rest go on, so the result may be shorter than the story. An ended or cancelled run gives an
// empty list, never a partial one.
QCoro::Task<QList<LocalPipeline::WordSegment>> LocalPipeline::wordLevelTranscribe(MiningResults analysis,
                                                                                  QStringList mediaPaths,
                                                                                  QString language)
{
    const RunGuard guard = runGuard();
    // Cut only from audio extracted from this run's media in the order of its axis (the order the
    // transcript's times were laid out in); the cached audio may be another run's or another order's.
    QString audio = extractedAudioPath();
    const QStringList axisOrder = mediaAxis(mediaPaths).paths();
    const std::optional<MediaAxis> extracted = extractedAxis();
    // The cached audio counts only if the file exists and its recorded order equals this run's;
    // the same files in another order would put the segment times on the wrong sound.
    bool ours = !axisOrder.isEmpty() && QFileInfo::exists(audio) && extracted && extracted->paths() == axisOrder;
    if (!ours && !axisOrder.isEmpty()) {
        const std::optional<QString> again = co_await extractAudio(axisOrder);
        // The run may have ended while the extraction was awaited, so this comes before any
        // further use of the pipeline.
        if (guard.stale())
            co_return {};
        ours = again.has_value();
        if (again)
            audio = *again;
    }
    if (!ours) {
        log(QStringLiteral("  No extracted audio for word-level transcription"), QStringLiteral("dim"));
        co_return {};
    }

    QList<WordSegment> result;
    const qsizetype n = analysis.segments.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (guard.stale() || isCancelled())
            co_return {};
        // A reference is enough across the awaits below: `analysis` is taken by value and lives in
        // the coroutine's own frame.
        const StorySegment& segment = analysis.segments.at(i);
        log(QStringLiteral("  Word transcribing segment ") + QString::number(i + 1) + QLatin1Char('/')
                + QString::number(n) + QStringLiteral("..."),
            QStringLiteral("dim"));
        // Named by position in the list, so a later pass writes to the same names; -y lets ffmpeg
        // overwrite them. For a segment from 12.5 to 20 the arguments become -ss 12.5 and -t 7.5,
        // a length and not an end time.
        const QString cut = cacheFolder() + QStringLiteral("/word_seg_") + QString::number(i) + QStringLiteral(".wav");
        // Seeking on the input: the WAV is cut at the same sample without decoding what lies
        // before the segment.
        const QStringList arguments{QStringLiteral("-y"),
                                    QStringLiteral("-ss"),
                                    Numbers::shortest(segment.startTime),
                                    QStringLiteral("-i"),
                                    audio,
                                    QStringLiteral("-t"),
                                    Numbers::shortest(segment.endTime - segment.startTime),
                                    QStringLiteral("-ac"),
                                    QStringLiteral("1"),
                                    QStringLiteral("-ar"),
                                    QString::number(sampleRate),
                                    QStringLiteral("-acodec"),
                                    QStringLiteral("pcm_s16le"),
                                    cut};
        const bool cutOk = co_await runProcess(Tools::ffmpeg(), arguments);
        if (guard.stale())
            co_return {};
        if (!cutOk)
            continue;
        const std::optional<QList<WhisperWord>> words = co_await transcribeWithWords(cut, language);
        if (guard.stale())
            co_return {};
        // Only a missing answer skips the segment; an answer with an empty word list still gets an
        // entry, with no words in it.
        if (!words)
            continue;
        WordSegment entry;
        // Keyed by the segment's own index, so a reordered or pruned story keeps its words.
        entry.segmentIndex = segment.index;
        // The times are taken over as answered. They count from the start of the cut, not from the
        // start of the story's audio, since only the cut was sent.
        for (const WhisperWord& w : *words)
            entry.words.append(WordTimestamp{w.word, w.start, w.end});
        result.append(entry);
    }
    co_return result;
}

// Tells a failed request or a malformed answer (nullopt) from an answer in which no word was
// usable (an empty list).
QCoro::Task<std::optional<QList<WhisperWord>>> LocalPipeline::transcribeWithWords(QString path, QString language)
{
    const RunGuard guard = runGuard();
    const std::optional<HttpExchange::Answer> posted =
        co_await postForTranscription(path, QStringLiteral("word"), language, wordTimeoutMs);
    // The test for an answer has to come first, as the later ones dereference it.
    if (!posted || guard.stale() || posted->transportFailed || !posted->isSuccess())
        co_return std::nullopt;
    const HttpExchange::Answer& answer = *posted;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        co_return std::nullopt;
    const QJsonValue items = doc.object().value(QStringLiteral("words"));
    if (!items.isArray())
        co_return std::nullopt;
    const QJsonArray array = items.toArray();
    // One element that is not an object rejects the whole answer before any word is taken. An
    // object that merely lacks a text, start or end of the right type is skipped on its own below.
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            co_return std::nullopt;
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
    co_return words;
}

void LocalPipeline::cacheWordTimestamps(const QList<WordSegment>& segments)
{
    const QString path = wordTimestampsPath();
    if (segments.isEmpty()) {
        // Leaving the file would hand an older story's words to the build and the review page.
        QFile::remove(path);
        return;
    }
    // The file is an array such as
    // [{"segmentIndex":3,"words":[{"word":"hi","start":0.1,"end":0.4}]}], with the times still
    // counted from each segment's cut.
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
    // QSaveFile writes to a temporary file that replaces the target only at commit(), so a reader
    // does not meet a half-written cache.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    file.commit();
}
