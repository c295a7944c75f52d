#pragma once

#include "platform/Failable.h"
#include "MineVersion.h"

#include "models/MiningModels.h"
#include "models/PipelineTypes.h"
#include "models/TranscriptModels.h"
#include "resolve/StoryFrames.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What a finished story leaves on disk: the export folder (subtitles, transcript, story brief,
// the result and its earlier versions) and the segments file the Resolve build reads.
namespace StoryExports {

// "m:ss" from whole seconds (truncated); minutes grow past 59, there is no hour field.
[[nodiscard]] QString formatTimestamp(double seconds);

// One subtitle card on the story's sequence, in seconds from its start: whole milliseconds, those
// of the frames it shows on.
struct Card {
    double start = 0;
    double end = 0;
    QString text;
    qsizetype segment = 0; // story position of the clip it shows on
};

// The cards of the whole story as the edit lists place it (`plan`, made from the story's
// segments): each segment's by the one card rule of every subtitle file
// (StoryCaptions::segmentCards) over what its clip holds, timed by the word pass's words for the
// segment's `index` where there are any, on frames of its clip. A segment the plan leaves out has
// none. Every display word of a placed segment is in a card; cards run forward without overlap.
[[nodiscard]] QList<Card> subtitleCards(const StoryFrames::Plan& plan, const MiningResults& story,
                                        const QList<WordSegment>& wordSegments);
// One card's cue as an SRT file holds it after its number line: the timing line, the text and the
// blank line that ends it; nothing for a card without a whole millisecond of length or without
// text. Blank lines and carriage returns inside a text are removed (SrtText::cueText).
[[nodiscard]] std::optional<QString> srtCue(const Card& card);

struct SrtWrite {
    qsizetype cues = 0;           // the story's cues; none: it has nothing to write
    std::optional<QString> error; // why the file could not be written
};
// Writes the SRT of the story's cards (subtitleCards) to `path`, each cue passed on as its card is
// made, replacing the file whole or not at all.
[[nodiscard]] SrtWrite writeSrt(const QString& path, const StoryFrames::Plan& plan, const MiningResults& story,
                                const QList<WordSegment>& wordSegments);

// Replaces the file at `path` whole or not at all.
[[nodiscard]] Failable<> writeText(const QString& path, const QByteArray& bytes);

[[nodiscard]] QString transcriptText(const TranscriptResult& transcript);
[[nodiscard]] QString storyBrief(const QString& name, const MiningResults& story, const QDateTime& generatedAt);

// What writing the export folder could not do, one run log line each.
struct FolderReport {
    bool textsWritten = true; // subtitles.srt, transcript.txt and story_brief.md
    QStringList problems;
};

// The line that names a file of the export `folder` that could not be written for the story now
// saved: one there still holds the earlier story.
[[nodiscard]] QString notFollowing(const QString& folder, const QString& fileName, const QString& reason);

// Writes subtitles.srt (its cards where `plan` puts the story's clips), transcript.txt,
// story_brief.md and mining_results.json (replaceResult()) into `folder`, created with its parents.
FolderReport writeExportFolder(const QString& folder, const QString& name, const MiningResults& story,
                               const TranscriptResult& transcript, const QList<WordSegment>& wordSegments,
                               const QDateTime& generatedAt, const StoryFrames::Plan& plan);

// Makes `story` the folder's mining_results.json, first keeping the one there as the next numbered
// version (MineVersions::next()) unless it holds this story already. When that copy cannot be made,
// the new file cannot be written, or a time of the story is not a finite number (JSON cannot hold
// it), nothing is replaced and no version is added. Fails with the reason.
Failable<> replaceResult(const QString& folder, const MiningResults& story);

// The segments file: one object per segment in the given order, pretty-printed with sorted keys,
// "chapter" null when absent. Nullopt when a time is not a finite number (JSON cannot hold it).
[[nodiscard]] std::optional<QByteArray> segmentsJson(const QList<StorySegment>& segments);

} // namespace StoryExports
