#pragma once

#include "platform/Failable.h"
#include "PipelineRecords.h"
#include "StageContext.h"

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a mine leaves on disk to be found again: the transcript cache of a media set (with the
// layout its times lie on) and the saved projects, one folder per timeline or source name.
namespace ProjectStore {

// ---- what a cache was made from ----
// Each file's stamp as a cache entry keeps it (FileIdentity::toStamp): a file rewritten under the
// same path (a recorder reusing ZOOM0001.WAV) no longer matches; a copy of it does.
[[nodiscard]] QJsonArray mediaStamps(const QStringList& mediaPaths);
// Whether the files named in `stamps` are as they were (FileIdentity::check); true for a file that
// is gone (it cannot have been rewritten), false for an entry without stamps or with a stamp
// that has no size (made before they were kept).
[[nodiscard]] bool sameMedia(const QJsonValue& stamps);
// The sound stream each file was heard from (counted among its sound streams; 0 for a file with
// one or none) as an entry keeps it beside its stamps.
[[nodiscard]] QJsonObject soundStreamsToJson(const QMap<QString, int>& streams);
// Whether what an entry made of `paths` was heard from the sound a run hears of each today: a file
// with several sound streams must have the stream it was heard from kept in `streams` (an entry made
// before the talk's stream was chosen heard whichever ffmpeg took). A file the entry kept no stream
// of counts unless the probe cache gives it several (a run probes its files before it looks).
[[nodiscard]] bool sameSound(const QJsonValue& streams, const QStringList& paths);

// ---- transcript cache ----
// The cache folder of a media set: the same for the same files in any order.
[[nodiscard]] QString cacheDir(const QStringList& mediaPaths);
// The cached transcript of this media set, else one found in the legacy cache (logged).
[[nodiscard]] std::optional<TranscriptResult> loadCachedTranscript(const QStringList& mediaPaths,
                                                                   const StageLog& log);
// The earlier tool's transcript of exactly these files, each named there with its path, size and
// modification time as it is now.
[[nodiscard]] std::optional<TranscriptResult> loadLegacyCache(const QStringList& mediaPaths,
                                                              const StageLog& log);
// Stores the transcript, with the layout its times lie on when there is one, and the stamps of
// its files as they were heard (`heard`, one per path; empty: as they are now), so a file replaced
// while it was transcribed does not find the old recording's transcript.
// With the sound stream each file was heard from (`streams`, MediaIngest::Heard's): an entry of a
// file with several sound streams is taken again only when it kept which one it was made from.
[[nodiscard]] Failable<> saveTranscriptCache(const TranscriptResult& transcript, const QStringList& mediaPaths,
                                             const std::optional<MediaAxis>& axis,
                                             const QList<FileIdentity>& heard = {},
                                             const QMap<QString, int>& streams = {});
// The layout stored with the cached transcript of this media set. A run that reuses the
// transcript takes its media order from it.
[[nodiscard]] std::optional<MediaAxis> loadCachedAxis(const QStringList& mediaPaths);
// The order of the media the cached transcript of this media set was made from: its layout's,
// else the entry's own media list; nullopt without an entry of exactly these files.
[[nodiscard]] std::optional<QStringList> cachedMediaOrder(const QStringList& mediaPaths);

// A cached transcript of a mine whose files include some of `mediaPaths`: the entry of exactly
// those files when there is one, else the entry holding most of them (the newest of equals). A
// cut that uses part of a mine's files is audited against that mine's transcript.
struct CoveringTranscript {
    TranscriptResult transcript;
    QStringList mediaPaths;          // the entry's own files, in its order
    std::optional<MediaAxis> layout; // the layout its times lie on, when it kept one
};
[[nodiscard]] std::optional<CoveringTranscript> findCoveringTranscript(const QStringList& mediaPaths);
// The files of `mediaPaths` that a cached transcript heard and that have been rewritten since: no
// transcript is theirs any more, and a refusal names them.
[[nodiscard]] QStringList rewrittenSince(const QStringList& mediaPaths);

// ---- saved projects ----
// The export folder (and saved project folder) of a timeline or source name: the projects folder
// + "/" + safeFolderName(name), or that name with " (2)" … when another name has it.
[[nodiscard]] QString projectFolder(const QString& name);
// The folder of a mine of `name` that belongs to `owner` (droppedFilesOwner()); an empty owner is
// the name itself.
[[nodiscard]] QString projectFolder(const QString& name, const QString& owner);
// Dropped-file mines are named after their files' count or the one file's name, so two different
// sets can share a name; the owner of their folder is the name with the set of files.
[[nodiscard]] QString droppedFilesOwner(const QString& name, const QStringList& mediaPaths);
// Writes "project.json" (writeProject()) with the layout the run's times lie on, what each file was
// (so a reopened mine keeps its moments in their files) and the notes the run was made with.
// Fails with the reason for the run's error message. `folder`: where (empty: projectFolder(timeline,
// owner)), so a re-mine saves into the folder its mine was opened from.
Failable<> saveProject(const QString& timeline, const TranscriptResult& transcript, const QStringList& mediaPaths,
                       const std::optional<MiningResults>& results, const std::optional<QString>& presetId,
                       double targetMinutes, const StageLog& log, const QString& owner = {},
                       const std::optional<MediaAxis>& layout = std::nullopt, const QList<FileIdentity>& files = {},
                       const QString& directorNotes = {}, const QString& folder = {});
// Writes `project` as "project.json" of `folder` whole or not at all; a damaged one there is kept
// aside first (logged), never written over. Fails with the reason.
Failable<> writeProject(const QString& folder, const SavedProject& project, const StageLog& log);
// The project saved in `folder` as it is on disk now, with `folder` set; nullopt when there is
// none or it cannot be read.
[[nodiscard]] std::optional<SavedProject> readProject(const QString& folder);
// What keepStory() saved: the file that holds the story now, and a line for each file of the folder
// that could not follow it.
struct KeptStory {
    QString savedIn;    // "project.json", or "mining_results.json" where the folder holds no project
    QStringList behind; // "⚠ mining_results.json still holds the earlier story: …"
};
// Makes `story` the saved story of the mine in `folder` (the review's edits are the user's work):
// the saved project's results and its count of clips sent first, then, from it, the folder's
// mining_results.json (StoryExports::replaceResult, so the story it replaces stays as a numbered
// version). Without a project there the result file alone holds it. A damaged project.json is kept
// aside as writeProject() keeps it. Fails with a line for the page when the story could not be
// saved; nothing in the folder is replaced then.
// `layout`: the layout the story's anchors lie on, kept with it (the mine's is kept without one).
// A story that would place the mine's moments worse than the saved one (MineCheck::worse, with
// `otherTakes` the files found to be other takes) is not saved, and the reason is the failure.
Failable<KeptStory> keepStory(const QString& folder, const MiningResults& story, const StageLog& log,
                              const std::optional<MediaAxis>& layout = std::nullopt,
                              const QStringList& otherTakes = {});
[[nodiscard]] TranscriptResult loadProject(const SavedProject& project);
// What a mine knows of each of its files: the identities it kept, else, for a mine saved before
// they were kept, what it saved of them then: the transcript cache's stamps of its files, their
// probes where the probe cache made their entries before the mine was saved, and the lengths of its
// layout. A file with nothing saved to compare with is unchecked.
[[nodiscard]] QList<FileIdentity> mineIdentities(const SavedProject& project);
// The layout a mine's times lie on: the one it saved, else the one its transcript cache kept of
// exactly its files, however those files have fared since.
[[nodiscard]] std::optional<MediaAxis> savedLayout(const SavedProject& project);
// The files end to end at the lengths of sound their mine heard (FileIdentity::heard; a file
// without sound takes no room), as its run laid them; nothing when a length heard was not kept. A
// container's length is not one: sound may start after the picture or end before it.
[[nodiscard]] std::optional<MediaAxis> heardLengthsLayout(const QStringList& paths, const QList<FileIdentity>& identities);
// Writes `files` as the identities of the mine in `folder`, leaving the rest of its project.json
// as it is; nothing when there is no readable project there. With `layout`, the saved story of an
// older mine anchored since it was opened takes the anchors of `anchored` and is saved with the
// layout they lie on (StoryAnchors::withAnchorsOf; neither when they are not the same story).
// The layout and anchors are not written when the mine would then place its moments worse than it
// does (MineCheck::worse, `otherTakes` the files found to be other takes), and the reason is
// returned for the page; `files` alone are still kept when they pass that check.
[[nodiscard]] std::optional<QString> keepFileIdentities(const QString& folder, const QList<FileIdentity>& files,
                                                        const std::optional<MediaAxis>& layout = std::nullopt,
                                                        const QList<StorySegment>& anchored = {},
                                                        const QStringList& otherTakes = {});
[[nodiscard]] QList<SavedProject> listProjects(); // newest first
// Removes the folder the project was listed from, only when it is a direct child of the
// projects folder that holds a project of that name.
void deleteProject(const SavedProject& project);

} // namespace ProjectStore
