#pragma once

#include "PipelineRecords.h"
#include "StoryExports.h"

#include "platform/Failable.h"

#include <QList>
#include <QString>

#include <optional>

// Where a finished story goes: the export folder of its timeline or source name (texts, edit
// lists and numbered result versions), and the segments file the Resolve build reads.
namespace ExportFolder {

// Claims the folder of `name` (ProjectStore::projectFolder) and writes the story's files into it,
// its subtitles where `plan` puts its clips; returns its path. What could not be written goes into
// `report`, one run log line each. `owner` tells apart mines of one name
// (ProjectStore::projectFolder(name, owner)); `folder`, when given, is the folder itself.
QString write(const QString& name, const MiningResults& analysis, const TranscriptResult& transcript,
              const QList<WordSegment>& wordSegments, const StoryFrames::Plan& plan,
              StoryExports::FolderReport* report = nullptr, const QString& owner = {}, const QString& folder = {});

// <cache>/segments.json.
[[nodiscard]] QString segmentsFilePath();
// Replaces the segments file whole; done when it now holds exactly these segments, else why not.
// When they cannot be written the previous story's file goes too, so a build never takes another
// story. The cache folder is not created here.
Failable<> writeSegments(const QList<StorySegment>& segments);
// What the page says when writeSegments() failed for `reason`.
[[nodiscard]] QString segmentsNotWritten(const QString& reason);
// The segments file as writeSegments() wrote it; nullopt when it is missing or is not a list of
// segment records.
[[nodiscard]] std::optional<QList<StorySegment>> readSegments();
// The segments in a segments file's bytes, by the same rule.
[[nodiscard]] std::optional<QList<StorySegment>> parseSegments(const QByteArray& bytes);

} // namespace ExportFolder
