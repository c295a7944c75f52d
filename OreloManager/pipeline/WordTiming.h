#pragma once

#include "PipelineRecords.h"
#include "StageContext.h"

#include "models/MediaAxis.h"
#include "platform/Failable.h"
#include "platform/HttpExchange.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Word timing of the chosen story segments: each segment cut from the run's extracted audio and
// transcribed with word times, keyed by the segment's own index; and the file that keeps them.
class WordTiming {
public:
    // Requests in flight at once during transcribe().
    static constexpr qsizetype requestsInFlight = 3;

    struct Hooks {
        // The extracted audio of these media in this order (extracted again when the cached audio
        // is another's); nullopt when there is none.
        std::function<QCoro::Task<std::optional<QString>>(QStringList)> audioOf;
        // Sends one cut for transcription at the given granularity.
        std::function<QCoro::Task<std::optional<HttpExchange::Answer>>(QString path, QString language)>
            postWords;
        // Where each file's sound lies in the audio audioOf() gave for this order; nullopt when not
        // known. Without this hook every segment is cut at its times as they stand.
        std::function<std::optional<MediaAxis>(QStringList order)> layoutOf;
        // Why a file can no longer give its moments' words ("C0001.MOV has changed since this
        // mine was made"); nothing when it is the file the moments were taken from.
        std::function<std::optional<QString>(QString path)> changed;
    };

    WordTiming(StageContext context, Hooks hooks, qsizetype width = requestsInFlight);

    // The words of each segment, cut from the audio of `axisOrder` (the order the transcript's times
    // are laid out in). A segment tied to its file is cut from that file's sound where the audio
    // holds it now, at its anchor's times; one whose file has changed, or that the audio does not
    // hold, is left out with a line saying why. A segment whose cut or request fails gets no
    // entry; empty when the run ended.
    // Up to `width` segments are cut and sent ahead, but the log lines and the entries come out in
    // segment order, as if one went after another; once the run ends nothing more is cut or sent.
    // The unit is copied into the task, so it may go before the task ends.
    [[nodiscard]] QCoro::Task<QList<WordSegment>> transcribe(MiningResults analysis, QStringList axisOrder,
                                                             QString language) const;

    // The words of a transcription answer; entries without a text and two numeric times are
    // skipped; nullopt when the answer is not an object holding a list of objects.
    [[nodiscard]] static std::optional<QList<WhisperWord>> readWords(const QByteArray& body);

    // The words of a story are kept with its mine, in "word_timestamps.json" in the mine's folder,
    // each entry naming the segment it was made for (its index, start and end). Another story of
    // the same mine (a restyle, an older version) or of another mine never reads them.
    [[nodiscard]] static QString fileIn(const QString& mineFolder);
    // Writes the words of `story`'s segments; none removes the file, so no older story's remain.
    [[nodiscard]] static Failable<> save(const QString& mineFolder, const QList<StorySegment>& story, const QList<WordSegment>& words);
    // The file's content, read one way for every reader (the build and the review page): nullopt
    // when it is not an array of objects. Only entries made for a segment of `story` are read;
    // entries without a whole "segmentIndex" or whose "words" is not an array of objects are
    // skipped; a word lacking a text "word" or numeric "start"/"end" is dropped. Entries keep the
    // file's order (a later one of the same index wins where the reader keys them).
    [[nodiscard]] static std::optional<QList<WordSegment>> read(const QByteArray& content, const QList<StorySegment>& story);
    // The words kept in `mineFolder` for `story`; empty when there are none.
    [[nodiscard]] static QList<WordSegment> load(const QString& mineFolder, const QList<StorySegment>& story);

    // Where a segment's cut lies in audio of `total` samples at 16 kHz: the first sample and the
    // count, the times read to the microsecond as the decimal text an ffmpeg cut of `-ss start -t
    // (end - start)` reads them, so a cut is the same samples as ffmpeg's. Nullopt when ffmpeg
    // refuses the times (not finite, or ending before they start).
    struct SampleRange {
        qint64 first = 0;
        qint64 count = 0;
        bool operator==(const SampleRange&) const = default;
    };
    [[nodiscard]] static std::optional<SampleRange> sampleRange(double start, double end, qint64 total);

private:
    StageContext m_context;
    Hooks m_hooks;
    qsizetype m_width;
};
