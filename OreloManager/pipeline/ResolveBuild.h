#pragma once

#include "BuildOutcome.h"
#include "PipelineRecords.h"
#include "StageContext.h"

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/PipelineTypes.h"

#include <QMap>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The pipeline's Resolve scripts: the story build from the segments file, the older frame-based
// build, and reading a timeline's media and clips. Every value reaches a script as JSON data;
// nothing is pasted into its source. The unit is copied into each task, so it may go before the
// task ends.
class ResolveBuild {
public:
    ResolveBuild(StageContext context, std::chrono::milliseconds timeout);

    // The scripts' Python sources, compiled in from scripts/.
    [[nodiscard]] static QString buildTimelineScript();
    [[nodiscard]] static QString rebuildTimelineScript();
    [[nodiscard]] static QString readTimelineClipsScript();

    // A script's standard output, or nullopt when the interpreter could not be started or Resolve
    // did not answer in time (then ended, and said so in the log). The two builds are bounded by
    // `timeout` of silence instead: they say how they get on, clip by clip.
    [[nodiscard]] QCoro::Task<std::optional<QString>> run(QString script, QJsonObject data) const;

    // Builds a new timeline from the segments file with markers and subtitles, cutting each
    // segment from its own file (an older story's from the file under it on `axis`). Its outcome;
    // nullopt when the run ended. A plan that could not be written builds nothing.
    // Every frame (clips, markers, subtitles) is worked out here from `media` (MediaRecords, as the
    // edit lists take them) and handed to the script.
    [[nodiscard]] QCoro::Task<std::optional<BuildOutcome>> buildStory(MediaAxis axis, QString exportDir,
                                                                      QList<MediaFileInfo> media) const;
    // The older frame-based build of `analysis`, which writes its own segments file and plan;
    // failed also when the run ended or those files could not be written.
    [[nodiscard]] QCoro::Task<BuildOutcome> buildFrames(QString name, MiningResults analysis, MediaAxis axis,
                                                        QList<MediaFileInfo> media) const;

    // The plan file of the story build as the build script reads it: the story's files, log notes
    // and, for each standard rate the timeline Resolve makes may run at, the clips' frames, chapter
    // markers, caption markers and the SRT's cues, finished, so the script only lays them. The build adds "story": storyDigest() of the segments
    // file it was made from, which the script checks the segments file against.
    [[nodiscard]] static QJsonObject storyPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& media,
                                               const MediaAxis& axis, const QList<WordSegment>& words);
    // The older build's plan, alike: clips and a chapter marker on each clip whose chapter differs
    // from the first segment's.
    [[nodiscard]] static QJsonObject framesPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& media,
                                                const MediaAxis& axis);
    // The media files the named timeline uses, each once and sorted; nullopt when Resolve gave
    // none (not running, no project, no such timeline, no media-pool items).
    [[nodiscard]] QCoro::Task<std::optional<QStringList>> timelineMedia(QString timeline) const;
    // The clip items of the named timeline, or nullopt when they could not be read.
    [[nodiscard]] QCoro::Task<std::optional<QList<TimelineClip>>> readTimelineClips(QString timeline) const;

    // Logs a build script's notes and its outcome, its answer on its last line; nullopt when the
    // script ended without one.
    static std::optional<BuildOutcome> readBuildOutput(const QString& out, const StageLog& log);
    // What a plan names its segments file by: the SHA-256 of its bytes, in lower-case hex.
    [[nodiscard]] static QString storyDigest(const QByteArray& segmentsFile);
    // Why a build script ended without its outcome: the cause its error stream names, in the
    // user's words, or how far its notes (`out`) show it got, a timeline it made and left behind
    // included; and where the whole answer was kept (`outputPath`; empty: nowhere).
    [[nodiscard]] static QString silentBuildText(const QString& out, const QString& err, const QString& outputPath);
    // The clips in the clip reader's answer (logging its error); nullopt without a readable list.
    static std::optional<QList<TimelineClip>> readClipOutput(const QString& out, const StageLog& log);

private:
    [[nodiscard]] ChildProcess::Options options() const;

    StageContext m_context;
    std::chrono::milliseconds m_timeout;
};
