#include "StoryStage.h"

#include "ExportFolder.h"
#include "LocalPipeline.h"
#include "MineCheck.h"
#include "ProjectStore.h"
#include "StoryExports.h"

#include "models/ProbeLookup.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "resolve/MediaRecords.h"
#include "resolve/StoryAnchors.h"

#include <QDir>

#include <functional>
#include <memory>
#include <utility>

namespace {

qsizetype wordCount(const QList<WordSegment>& segments)
{
    qsizetype n = 0;
    for (const WordSegment& segment : segments)
        n += segment.words.size();
    return n;
}

// The story the model tells of the transcript, each moment tied to its file on this run's layout
// once, so nothing later has to lay the files out again to find it. Nullopt when the run ended.
QCoro::Task<std::optional<MiningResults>> toldStory(LocalPipeline* p, RunGuard guard, TranscriptResult transcript,
                                                    QStringList media, StoryChoices choices)
{
    p->setStep(PipelineStep::analyzing);
    p->log(QStringLiteral("⛏ Claude analyzing story structure..."), LogKind::accent);
    const QString style =
        StoryAnalysis::stylePrompt(choices.sliders, choices.presetId, choices.isMagicMode, choices.directorNotes);
    std::optional<MiningResults> analysis =
        co_await p->storyAnalysis().analyze(transcript, choices.targetMinutes, choices.language, style);
    if (guard.stale())
        co_return std::nullopt;
    if (!analysis) {
        p->fail(QStringLiteral("Story analysis failed"));
        co_return std::nullopt;
    }
    const MiningResults clipped = co_await p->sourceClips().assignSourceClips(std::move(*analysis), media);
    if (guard.stale())
        co_return std::nullopt;
    co_return StoryAnchors::anchored(clipped, p->mediaAxis(media));
}

// Why a story none of whose moments lies in the files is not saved, and what the mine keeps.
QString nothingKept(qsizetype held)
{
    QString line = QStringLiteral("The story holds no moment of these files: nothing was saved");
    if (held > 0)
        line += QStringLiteral(", and the mine keeps its saved story of ") + QString::number(held)
                + (held == 1 ? QStringLiteral(" moment") : QStringLiteral(" moments"));
    return line;
}

// The mine keeps the files its transcript was heard from (a re-mine, what its mine knew of them),
// not the files as they are now: one replaced since is already "changed".
QList<FileIdentity> heardIdentities(const LocalPipeline* p, const QStringList& media, QList<FileIdentity> knownFiles)
{
    for (const QString& path : media) {
        if (!identityOf(knownFiles, path))
            knownFiles.append(FileIdentity::of(path, ProbeLookup::find(p->probeResults(), path, media)));
    }
    return knownFiles;
}

// The words of the story's moments; moments left without words are each named with the reason,
// and the count says how many. Nullopt when the run ended.
QCoro::Task<std::optional<QList<WordSegment>>> storyWords(LocalPipeline* p, RunGuard guard, MiningResults story,
                                                         QStringList media, QString language, QString wordsAcross)
{
    p->setProgress(0.7);
    p->setStep(PipelineStep::translating);
    p->log(QStringLiteral("⛏ Re-transcribing selected moments at word level..."), LogKind::accent);
    QList<WordSegment> words = co_await p->wordTiming().transcribe(story, p->mediaAxis(media).paths(), language);
    if (guard.stale())
        co_return std::nullopt;
    const bool everyMoment = words.size() >= story.segments.size();
    if (!words.isEmpty())
        p->log((everyMoment ? QStringLiteral("✓ ") : QStringLiteral("⚠ ")) + QString::number(wordCount(words))
                   + wordsAcross + QString::number(words.size())
                   + (everyMoment ? QString() : QStringLiteral(" of ") + QString::number(story.segments.size()))
                   + QStringLiteral(" segments"),
               everyMoment ? LogKind::green : LogKind::accent);
    co_return words;
}

// What a run saves of its story, and what became of it.
struct StorySave {
    StoryHome home;
    MiningResults story;
    TranscriptResult transcript;
    QList<WordSegment> words;
    QStringList media;
    StoryChoices choices;
    MediaAxis layout;
    QList<FileIdentity> identities;
    QMap<QString, ProbeResult> probes;

    StoryExports::FolderReport exported;
    Failable<> saved = Failable<>::done();
    QList<std::pair<QString, LogKind>> lines; // what the save would log, said once it is back
    Failable<> segments = Failable<>::failed(QString());
};

// The mine first, then its folder's files from it, then the segments file: a mine that cannot be
// saved leaves the folder holding the story it saved before, whole. Runs beside the window: a long
// interview's transcript makes this tens of milliseconds of encoding and writing.
void saveStory(StorySave& save)
{
    const StageLog keep = [&save](const QString& line, LogKind kind) { save.lines.append({line, kind}); };
    // The subtitles lie where the edit lists put the story's clips, on the same records.
    const QList<MediaFileInfo> records = MediaRecords::of(
        MediaRecords::joined(save.media, StoryAnchors::anchoredPaths(save.story.segments)), save.probes, save.identities);
    const StoryFrames::Plan plan = StoryFrames::listPlan(save.story.segments, records, save.layout,
                                                         MediaRecords::runRate(save.media, save.probes, save.identities));
    save.saved = ProjectStore::saveProject(save.home.name, save.transcript, save.media, save.story, save.choices.presetId,
                                           save.choices.targetMinutes, keep, save.home.owner, save.layout,
                                           save.identities, save.choices.directorNotes, save.home.folder);
    if (!save.saved)
        return;
    (void)ExportFolder::write(save.home.name, save.story, save.transcript, save.words, plan, &save.exported,
                              save.home.owner, save.home.folder);
    // The words belong to this story: kept with its mine.
    if (const Failable<> saved = WordTiming::save(save.home.folder, save.story.segments, save.words); !saved)
        keep(QStringLiteral("  ⚠ The words' timings could not be saved with the mine: ") + saved.reason(),
             LogKind::accent);
    QDir().mkpath(Paths::cacheDir());
    save.segments = ExportFolder::writeSegments(save.story.segments);
}

// Says what the save did. False when the run ends here: the mine could not be saved, or the build
// and the exports to come cannot read the story from the segments file.
bool reportSaved(LocalPipeline* p, const RunGuard& guard, const StorySave& save)
{
    p->setLastExportDir(save.home.folder);
    for (const auto& [line, kind] : save.lines)
        p->log(line, kind);
    if (!save.saved) {
        p->fail(QStringLiteral("Could not save the project in ") + save.home.folder + QStringLiteral(": ")
                + save.saved.reason());
        return false;
    }
    // The page shows the story the mine holds now.
    p->setResults(save.story);
    p->setLastTranscript(save.transcript);
    if (save.exported.textsWritten)
        p->log(QStringLiteral("✓ Exported SRT, transcript, and story brief"), LogKind::green);
    for (const QString& line : save.exported.problems)
        p->log(line, LogKind::accent);
    if (!save.segments) {
        // The mine holds the new story, but the lists made earlier in its folder do not yet.
        p->setSavedWithoutSegments(guard.generation());
        p->fail(ExportFolder::segmentsNotWritten(save.segments.reason()));
        return false;
    }
    p->log(QStringLiteral("  Wrote ") + QString::number(save.story.segments.size()) + QStringLiteral(" segments to cache"),
           LogKind::dim);
    return true;
}

} // namespace

QCoro::Task<bool> storyOf(LocalPipeline* p, RunGuard guard, TranscriptResult transcript, QStringList media,
                          StoryHome home, StoryChoices choices, QString wordsAcross, QList<FileIdentity> knownFiles)
{
    const std::optional<MiningResults> story = co_await toldStory(p, guard, transcript, media, choices);
    if (guard.stale() || !story)
        co_return false;
    // The mine this story would be saved over, read once for both checks below.
    const std::optional<SavedProject> saved = ProjectStore::readProject(home.folder);
    // An answer that keeps no moment (none given, all dropped as too quiet or too short, none in
    // the files) is never saved over a story that holds one. A new mine without a moment is still
    // saved, so its transcript can be mined again.
    if (!StoryAnchors::anyAnchored(story->segments)) {
        const qsizetype held = saved && saved->results ? saved->results->segments.size() : 0;
        if (!story->segments.isEmpty() || held > 0) {
            p->fail(nothingKept(held));
            co_return false;
        }
    }
    const MediaAxis layout = p->mediaAxis(media);
    // A story that places the saved mine's moments worse than it did is not saved over it.
    if (saved && saved->results)
        if (const std::optional<QString> why =
                MineCheck::worse(MineCheck::ofSaved(*saved), MineCheck::Placing{story->segments, layout, std::nullopt})) {
            p->fail(QStringLiteral("The story was not saved: ") + *why + QStringLiteral(" — the mine keeps its saved story"));
            co_return false;
        }
    const QList<FileIdentity> identities = heardIdentities(p, media, std::move(knownFiles));
    p->setMineLayout(layout);
    p->setFileIdentities(identities);
    p->log(QStringLiteral("💎 Found ") + QString::number(story->structure.acts.size()) + QStringLiteral(" acts · ")
               + QString::number(story->segments.size()) + QStringLiteral(" moments"),
           LogKind::accent);

    std::optional<QList<WordSegment>> words =
        co_await storyWords(p, guard, *story, media, choices.language, std::move(wordsAcross));
    if (guard.stale() || !words)
        co_return false;

    p->setProgress(0.85);
    p->setStep(PipelineStep::building);
    auto save = std::make_shared<StorySave>();
    save->home = std::move(home);
    save->story = *story;
    save->transcript = std::move(transcript);
    save->words = std::move(*words);
    save->media = std::move(media);
    save->choices = std::move(choices);
    save->layout = layout;
    save->identities = identities;
    save->probes = p->probeResults();
    std::function<void()> write = [save] { saveStory(*save); };
    co_await OffThread::run(std::move(write));
    if (guard.stale())
        co_return false;
    co_return reportSaved(p, guard, *save);
}

