// The wizard's flows: which run the choices start, the step moves, loading, re-mining and
// building. The state they read and write is in MineViewModel.cpp.
#include "MineViewModel.h"

#include "GoldStory.h"
#include "SegmentValues.h"
#include "StoryEditExports.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/KeyStore.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/MineCheck.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/StoryExports.h"
#include "pipeline/WordTiming.h"
#include "resolve/StoryAnchors.h"
#include "platform/Json.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

void MineViewModel::advanceTo(MineViewModel::MineStep step)
{
    if (m_currentStep == step)
        return;
    m_currentStep = step;
    m_startRefused = false;
    emit currentStepChanged();
    updateStartProblem();
    // Timelines built since the list was read show up when the setup page comes back.
    if (step == MineStep::setup)
        refreshTimelines();
}

void MineViewModel::tapStep(int rawValue)
{
    const auto step = stepFromRawValue(rawValue);
    if (step && static_cast<int>(*step) < static_cast<int>(m_currentStep))
        advanceTo(*step);
}

namespace {

// The edited story with each moment's anchor as the mine placed it: the page hands back a copy
// that may predate the anchoring of an older mine, and it never moves an anchor itself.
QList<StorySegment> withStoryAnchors(QList<StorySegment> edited, const QList<StorySegment>& placed)
{
    for (StorySegment& segment : edited) {
        const auto same = std::find_if(placed.cbegin(), placed.cend(), [&segment](const StorySegment& other) {
            return other.index == segment.index && other.startTime == segment.startTime
                   && other.endTime == segment.endTime;
        });
        if (same == placed.cend() || !same->isAnchored())
            continue;
        segment.sourcePath = same->sourcePath;
        segment.sourceIn = same->sourceIn;
        segment.sourceOut = same->sourceOut;
        segment.sourceClip = same->sourceClip;
    }
    return edited;
}

// The acts of `previous` over the edited story: each act keeps the segments that are still in it,
// found by identity, at their new positions; an act left with none of its segments is dropped.
StoryStructure structureOfEdit(const MiningResults& previous, const QList<StorySegment>& edited)
{
    QHash<qint64, qint64> position;
    for (qsizetype i = 0; i < edited.size(); ++i)
        position.insert(edited.at(i).index, i);
    StoryStructure out = previous.structure;
    out.acts.clear();
    for (const Act& act : previous.structure.acts) {
        Act kept{act.name, {}};
        for (const qint64 p : act.segments) {
            if (p < 0 || p >= previous.segments.size())
                continue;
            const auto found = position.constFind(previous.segments.at(p).index);
            if (found != position.constEnd() && !kept.segments.contains(*found))
                kept.segments.append(*found);
        }
        std::sort(kept.segments.begin(), kept.segments.end());
        if (!kept.segments.isEmpty() || act.segments.isEmpty())
            out.acts.append(std::move(kept));
    }
    return out;
}

bool sameSegments(const QList<StorySegment>& a, const QList<StorySegment>& b)
{
    return a.size() == b.size()
           && std::equal(a.cbegin(), a.cend(), b.cbegin(),
                         [](const StorySegment& x, const StorySegment& y) { return x.toJson() == y.toJson(); });
}

// Why a saved project cannot be mined again from its recorded files; empty when it can.
QString missingFiles(const SavedProject& project)
{
    if (project.mediaPaths.isEmpty())
        return QStringLiteral("The saved mine ") + project.timeline + QStringLiteral(" lists no media files.");
    for (const QString& path : project.mediaPaths) {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("The media of this mine are gone: ") + QFileInfo(path).fileName()
                   + QStringLiteral(" is no longer at ") + QFileInfo(path).absolutePath() + QLatin1Char('.');
    }
    return {};
}

// Why a run of this kind cannot ask its services, empty when it can: every run asks the language
// model; a run that may transcribe asks the speech service too (a re-mine reuses its transcript).
QString missingKeys(MineRunRequest::Kind kind, const KeyStore& keys)
{
    const bool transcribes = kind == MineRunRequest::Kind::files || kind == MineRunRequest::Kind::timeline;
    const bool noOpenai = transcribes && keys.openaiKey().isEmpty();
    const bool noAnthropic = keys.anthropicKey().isEmpty();
    // Name only places the key lookup reads: the OpenAI key has no key file of its own.
    if (noOpenai && noAnthropic)
        return QStringLiteral("No OpenAI or Anthropic API key: set OPENAI_API_KEY and ANTHROPIC_API_KEY, or add "
                              "\u201cexport OPENAI_API_KEY=\u2026\u201d and \u201cexport ANTHROPIC_API_KEY=\u2026\u201d "
                              "lines to ~/.bashrc, then start again.");
    if (noOpenai)
        return QStringLiteral("No OpenAI API key: set OPENAI_API_KEY, or add an \u201cexport OPENAI_API_KEY=\u2026\u201d "
                              "line to ~/.bashrc, then start again.");
    if (noAnthropic)
        return QStringLiteral("No Anthropic API key: set ANTHROPIC_API_KEY, or write the key to "
                              "~/.config/anthropic/api_key, then start again.");
    return {};
}

} // namespace

std::optional<MineRunRequest> MineViewModel::chooseRunFor(QString* why, bool checkKeys) const
{
    const auto none = [why](const QString& reason) -> std::optional<MineRunRequest> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const auto projectRun = [&](MineRunRequest& request) {
        request.kind = MineRunRequest::Kind::project;
        request.project = m_loadedProject;
        return missingFiles(*m_loadedProject);
    };
    const bool connected = m_resolveBridge->isConnected();
    MineRunRequest request;
    if (m_sourceMode == SourceMode::files) {
        if (m_selectedMode == MiningMode::audit) {
            // An audit reads the clips of a cut in Resolve: dropped files have none, and a run of
            // them would end on a review step with no report to show.
            return none(QStringLiteral("An audit reads an existing cut in Resolve: choose \u201cDaVinci Resolve\u201d "
                                       "and a timeline on the first step, or another mode for these files."));
        }
        if (m_droppedFiles->count() > 0) {
            request.kind = MineRunRequest::Kind::files;
            request.filePaths = m_droppedFiles->paths();
        } else if (m_loadedProject) {
            // An opened mine runs again from the files it recorded.
            if (const QString gone = projectRun(request); !gone.isEmpty())
                return none(gone);
        } else {
            return none(QStringLiteral("No files to mine: add media files on the first step."));
        }
    } else {
        const QString notConnected =
            QStringLiteral("Resolve is not connected: open DaVinci Resolve with your project, then press "
                           "\u201cRefresh\u201d on the first step.");
        if (m_selectedMode == MiningMode::audit) {
            if (!m_selectedTimeline)
                return none(connected ? QStringLiteral("No timeline chosen: choose a Resolve timeline to audit on the first step.")
                                      : notConnected);
            if (!connected)
                return none(notConnected);
            request.kind = MineRunRequest::Kind::audit;
            request.timeline = *m_selectedTimeline;
        } else if (m_loadedProject) {
            if (const QString gone = projectRun(request); !gone.isEmpty())
                return none(gone);
        } else if (!connected) {
            return none(notConnected);
        } else if (m_selectedTimeline) {
            request.kind = MineRunRequest::Kind::timeline;
            request.timeline = *m_selectedTimeline;
        } else {
            return none(QStringLiteral("No timeline chosen: choose a Resolve timeline on the first step."));
        }
    }
    if (const QString missing = checkKeys ? missingKeys(request.kind, m_keys) : QString(); !missing.isEmpty())
        return none(missing);
    request.mode = m_selectedMode;
    request.targetMinutes = m_targetMinutes;
    request.language = m_selectedLanguage;
    request.sliders = m_styleSliders;
    request.presetId = m_selectedPresetId;
    request.referenceURL = m_referenceURL;
    request.isMagicMode = m_isMagicMode;
    request.directorNotes = m_directorNotes;
    return request;
}

bool MineViewModel::startMining()
{
    QString why;
    const std::optional<MineRunRequest> request = chooseRun(&why);
    if (!request) {
        refuseStart(why);
        return false;
    }
    m_startRefused = false;
    setStartProblem({});
    clearStoryProblems();

    MineRunSource source;
    source.language = request->language;
    switch (request->kind) {
    case MineRunRequest::Kind::files:
        source.source = SourceMode::files;
        source.filePaths = request->filePaths;
        break;
    case MineRunRequest::Kind::project:
        source.source = SourceMode::resolve;
        source.timeline = request->project->timeline;
        source.language = request->project->language;
        break;
    case MineRunRequest::Kind::timeline:
    case MineRunRequest::Kind::audit:
        source.source = SourceMode::resolve;
        source.timeline = request->timeline;
        break;
    }
    m_lastRunSource = source;

    const std::uint64_t serial = ++m_runSerial;
    setMining(true);
    [](QPointer<MineViewModel> self, QPointer<LocalPipeline> pipeline, Runner runner, MineRunRequest request,
       std::uint64_t serial) -> QCoro::Task<void> {
        // Runs start at once: the generation read after the call is the run's own.
        QCoro::Task<void> run = runner(*pipeline, std::move(request));
        const Generation generation = pipeline->generation();
        co_await std::move(run);
        if (!self || !pipeline)
            co_return; // the wizard was closed meanwhile
        // The run saved its mine: the recent mines show it as saved. The mines are read beside
        // the window, as a long interview's is megabytes of JSON.
        auto listed = std::make_shared<QList<SavedProject>>();
        std::function<void()> list = [listed] { *listed = ProjectStore::listProjects(); };
        co_await OffThread::run(std::move(list));
        if (!self || !pipeline)
            co_return;
        // A run that was cancelled, reset or followed by another one never moves the wizard.
        if (self->m_runSerial == serial) {
            self->setMining(false);
            self->setSavedProjects(*listed);
            if (!pipeline->stale(generation) && pipeline->step() == PipelineStep::complete) {
                // The run's story replaced the folder's: the lists of the earlier one follow it.
                self->rewriteEditLists();
                self->advanceTo(MineStep::review);
            }
        }
        emit self->runReturned();
    }(this, m_pipeline, m_runner, *request, serial);
    return true;
}

void MineViewModel::cancelMining()
{
    ++m_runSerial;
    setMining(false);
    // reset() clears the stop request, so the request comes after it.
    m_pipeline->reset();
    m_pipeline->cancel();
    // Back to the page the run was started from: an audit starts on the first step.
    advanceTo(m_selectedMode == MiningMode::audit ? MineStep::setup : MineStep::style);
}

void MineViewModel::buildTimeline()
{
    // One build at a time: a press while one runs starts nothing.
    if (m_building)
        return;
    setBuilding(true);
    [](QPointer<MineViewModel> self, QPointer<LocalPipeline> pipeline, Builder builder) -> QCoro::Task<void> {
        co_await builder(*pipeline);
        if (!self)
            co_return;
        self->setBuilding(false);
        self->refreshTimelines();
        emit self->buildReturned();
    }(this, m_pipeline, m_builder);
}

void MineViewModel::refreshTimelines()
{
    if (!m_resolveBridge->isConnected())
        return;
    [](QPointer<ResolveBridge> bridge) -> QCoro::Task<void> {
        if (bridge)
            co_await bridge->getTimelines();
    }(m_resolveBridge);
}

void MineViewModel::resetFlow()
{
    clearStoryProblems();
    ++m_runSerial;
    setMining(false);
    advanceTo(MineStep::setup);
    m_pipeline->reset();
    setRating(std::nullopt);
    setLoadedProject(std::nullopt);
    setSavedProjects(ProjectStore::listProjects());
}

void MineViewModel::startFresh()
{
    clearStoryProblems();
    ++m_runSerial;
    setMining(false);
    m_pipeline->clearCaches();
    advanceTo(MineStep::setup);
    setRating(std::nullopt);
    setLoadedProject(std::nullopt);
    setSavedProjects(ProjectStore::listProjects());
}

void MineViewModel::loadProject(const SavedProject& project)
{
    clearStoryProblems();
    setLoadedProject(project);
    // Only a timeline Resolve lists is a choice of the picker; a mine of files names none.
    if (m_resolveBridge->timelines().contains(project.timeline))
        setSelectedTimeline(project.timeline);
    setTargetMinutes(project.targetMinutes);
    if (project.presetId)
        setSelectedPresetId(project.presetId);
    if (project.directorNotes)
        setDirectorNotes(*project.directorNotes);
    if (!project.results) {
        advanceTo(MineStep::style);
        return;
    }
    // A saved mine holds a story: it opens on the story's review whatever mode the setup page had
    // chosen (the audit's page has no report to show for it, and nothing leads on from there).
    if (m_selectedMode == MiningMode::audit)
        setSelectedMode(MiningMode::storyMine);
    // The mine's own layout and files; a mine saved before moments were anchored is anchored
    // once, on the layout it kept, else on the layout its transcript cache kept, else on the
    // lengths of sound it kept of its files; without any, on its files' sound as an extraction
    // measures it, once they are probed (files without sound take no room).
    // A mine saved before it kept what its files were is checked against what it saved of them.
    const QList<FileIdentity> identities = ProjectStore::mineIdentities(project);
    std::optional<MediaAxis> layout = ProjectStore::savedLayout(project);
    if (!layout)
        layout = ProjectStore::heardLengthsLayout(project.mediaPaths, identities);
    m_pipeline->forgetMine();
    m_pipeline->setMineLayout(layout);
    m_pipeline->setFileIdentities(identities, identities != project.files);
    MiningResults story = *project.results;
    bool toAnchor = false;
    bool anchoredNow = false;
    // Its times count each file's sound; where that sound begins on the file's clock comes with the
    // layout, or else from the files' probes: the probe cache, else today's probes. Without a
    // layout the files' sound is measured once they are probed.
    QMap<QString, ProbeResult> probes = MediaIngest::readProbeCache(project.mediaPaths);
    for (auto it = m_pipeline->probeResults().cbegin(); it != m_pipeline->probeResults().cend(); ++it)
        probes.insert(it.key(), it.value());
    // Another take at a file's path does not say where the heard take's sound begins.
    probes = MineCheck::ofHeardTakes(probes, MineCheck::otherTakes(project.mediaPaths, identities, probes));
    const std::optional<MediaAxis> known =
        layout ? std::optional<MediaAxis>(LocalPipeline::withSoundStarts(*layout, probes)) : std::nullopt;
    if (!StoryAnchors::anyAnchored(story.segments)) {
        if (known && known->knowsSoundStarts()) {
            story = StoryAnchors::anchored(std::move(story), *known);
            anchoredNow = true;
        } else {
            toAnchor = true;
        }
    } else if (layout && !layout->knowsSoundStarts()) {
        // Anchors saved with a layout that did not know where its files' sound begins count from
        // that sound: those the probes can tell it of go onto their files' own clocks now, the
        // others once the files are probed.
        story.segments = StoryAnchors::onFileClocks(std::move(story.segments), *layout, *known);
        anchoredNow = true;
        toAnchor = !StoryAnchors::unplaced(story.segments, *known).isEmpty();
    }
    // The anchors lie on the layout with the sound starts they were placed by.
    if (anchoredNow)
        m_pipeline->setMineLayout(known);
    m_pipeline->setResults(story);
    m_pipeline->setMineToAnchor(toAnchor);
    m_pipeline->setMineAnchorsUnsaved(anchoredNow);
    m_pipeline->setLastMediaPaths(project.mediaPaths);
    // The probes of another run's files describe none of this mine's; its own are read (or
    // probed again) as a fresh run would, for the exports and builds made from here.
    QMap<QString, ProbeResult> kept;
    for (const QString& path : project.mediaPaths)
        if (const auto it = m_pipeline->probeResults().constFind(path); it != m_pipeline->probeResults().cend())
            kept.insert(path, *it);
    m_pipeline->setProbeResults(kept);
    m_pipeline->setLastExportDir(project.folder.isEmpty() ? ProjectStore::projectFolder(project.timeline)
                                                          : project.folder);
    m_pipeline->setLastTranscript(ProjectStore::loadProject(project));
    // A build from here builds this story, not the last run's segments file. When it cannot be
    // written the mine still opens (reading it needs no room), and the review says the build failed.
    handOverToBuild(story.segments);
    // Last: loading may end at once, and what it learns is kept in this mine's folder.
    m_pipeline->startLoadingMediaProbes();
    advanceTo(MineStep::review);
}

bool MineViewModel::handOverToBuild(const QList<StorySegment>& segments)
{
    QDir().mkpath(Paths::cacheDir());
    const Failable<> written = ExportFolder::writeSegments(segments);
    if (written)
        return true;
    m_pipeline->segmentsNotHandedOn(written.reason());
    return false;
}

bool MineViewModel::keepEditedStory(const QList<StorySegment>& segments, bool* handedOver)
{
    // A story without a moment has nothing to build or export: the review page stays and says so,
    // and the saved story is not replaced by an empty one.
    if (segments.isEmpty())
        return false;
    clearStoryProblems();
    if (handedOver)
        *handedOver = true;
    if (const std::optional<MiningResults>& previous = m_pipeline->results()) {
        double total = 0;
        for (const StorySegment& segment : segments)
            total += segment.endTime - segment.startTime;
        MiningResults edited;
        edited.segments = withStoryAnchors(segments, previous->segments);
        edited.structure = structureOfEdit(*previous, segments);
        edited.subtitles = previous->subtitles;
        edited.estimatedDuration = total;
        m_pipeline->setResults(edited);
        const bool written = handOverToBuild(segments);
        if (handedOver)
            *handedOver = written;
        // The story sent or carried on is the mine's saved story: the review's edits are the
        // user's work, and the reopened mine, its card and its history all show them. The folder's
        // files follow only a story that was saved.
        const std::optional<QString>& folder = m_pipeline->lastExportDir();
        if (!folder) {
            rewriteEditLists();
            return true;
        }
        QStringList problems;
        const StageLog collect = [&problems](const QString& line, LogKind) { problems.append(line.trimmed()); };
        // The layout its anchors lie on goes with them, once every moment is placed on it.
        const MediaAxis* layout = m_pipeline->mineToAnchor()
                                      ? nullptr
                                      : m_pipeline->mineLayout(m_pipeline->lastMediaPaths().value_or(QStringList()));
        const Failable<ProjectStore::KeptStory> kept = ProjectStore::keepStory(
            *folder, edited, collect, layout ? std::optional<MediaAxis>(*layout) : std::nullopt, m_pipeline->otherTakes());
        for (const QString& line : std::as_const(problems))
            addStoryProblem(line);
        setSavedProjects(ProjectStore::listProjects());
        if (!kept) {
            addStoryProblem(QStringLiteral("⚠ Your edit was not saved: ") + kept.reason()
                            + QStringLiteral(" — the mine and its folder keep the story before it"));
            return true;
        }
        m_editSavedIn = kept->savedIn;
        for (const QString& line : kept->behind)
            addFileProblem(line);
        rewriteStoryTexts(*folder);
        rewriteEditLists();
    }
    return true;
}

void MineViewModel::rewriteStoryTexts(const QString& folder)
{
    // The brief beside the story follows its edit at once, whether a build comes next or not: a
    // build that fails (no Resolve) must not leave the removed moments in it. The subtitles follow
    // with the lists, once the files are probed (rewriteEditLists).
    const MiningResults& story = *m_pipeline->results();
    const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
    const QString name = saved && !saved->timeline.isEmpty() ? saved->timeline : QFileInfo(folder).fileName();
    const QString briefPath = folder + QStringLiteral("/story_brief.md");
    if (const Failable<> brief = StoryExports::writeText(
            briefPath, StoryExports::storyBrief(name, story, QDateTime::currentDateTime()).toUtf8());
        !brief)
        addFileProblem(StoryExports::notFollowing(folder, QStringLiteral("story_brief.md"), brief.reason()));
}

void MineViewModel::rewriteEditLists()
{
    // The subtitles are rewritten with the lists, on the same frames, whether or not any list was
    // written yet.
    const std::optional<QString> folder = m_pipeline->lastExportDir();
    if (!folder
        || (StoryEditExports::listsIn(*folder).isEmpty() && !QFileInfo::exists(*folder + QStringLiteral("/subtitles.srt"))))
        return;
    [](QPointer<MineViewModel> self, QPointer<LocalPipeline> pipeline, QString folder) -> QCoro::Task<void> {
        // A mine opened later has its files probed first, as the export buttons do.
        QString failure;
        try {
            QCoro::Task<void> loading = pipeline->loadMediaProbes();
            co_await std::move(loading);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // The story as it is once the probes are in: a later edit is the one written.
        if (!self || !pipeline || pipeline->lastExportDir() != folder || !pipeline->results())
            co_return;
        const MiningResults story = *pipeline->results();
        const QList<StoryEditExports::Format> lists = StoryEditExports::listsIn(folder);
        if (!failure.isEmpty()) {
            // Files that cannot be made for this story are kept whole, and named as the earlier
            // story's.
            QStringList names;
            if (QFileInfo::exists(folder + QStringLiteral("/subtitles.srt")))
                names.append(QStringLiteral("subtitles.srt"));
            for (const StoryEditExports::Format format : lists)
                names.append(StoryEditExports::fileName(format));
            for (const QString& name : std::as_const(names))
                self->addFileProblem(StoryExports::notFollowing(
                    folder, name, QStringLiteral("the story's files could not be read (") + failure + u')'));
            co_return;
        }
        const std::optional<QStringList> paths = pipeline->lastMediaPaths();
        std::optional<MediaAxis> axis;
        if (paths && !paths->isEmpty())
            axis = pipeline->mediaAxis(*paths);
        const StoryEditExports::ListInputs inputs = StoryEditExports::listInputs(
            paths, pipeline->probeResults(), story, pipeline->fileIdentities(), axis);
        if (const auto problem = StoryEditExports::exportSubtitles(folder, story, inputs.media, inputs.axis, inputs.fps))
            self->addFileProblem(*problem);
        for (const StoryEditExports::Format format : lists) {
            const QString name = StoryEditExports::fileName(format);
            QString failed;
            const auto written = StoryEditExports::exportEditList(
                format, folder, story, inputs.media, inputs.axis,
                [&failed, format](const QString& line) { failed = line.mid(StoryEditExports::consolePrefix(format).size()); },
                inputs.fps);
            if (written)
                pipeline->log(QStringLiteral("  ✓ ") + name + QStringLiteral(" written again for the story as it is now"),
                              LogKind::dim);
            else
                self->addFileProblem(StoryExports::notFollowing(folder, name, failed));
        }
    }(this, m_pipeline, *folder);
}

void MineViewModel::sendToResolve(const QList<StorySegment>& segments)
{
    bool handedOver = false;
    if (!keepEditedStory(segments, &handedOver))
        return;
    // A story the build cannot read is not built: the results page shows why.
    if (handedOver)
        buildTimeline();
    advanceTo(MineStep::done);
}

void MineViewModel::skipToExports(const QList<StorySegment>& segments)
{
    // A story left as it was needs nothing carried: its exports were written with it.
    const std::optional<MiningResults>& story = m_pipeline->results();
    if (story && sameSegments(story->segments, segments)) {
        advanceTo(MineStep::done);
        return;
    }
    if (!keepEditedStory(segments))
        return;
    advanceTo(MineStep::done);
}

namespace {

QList<StorySegment> segmentList(const QVariantList& segments)
{
    QList<StorySegment> list;
    list.reserve(segments.size());
    for (const QVariant& value : segments) {
        if (std::optional<StorySegment> segment = storySegmentFromValue(value))
            list.append(std::move(*segment));
    }
    return list;
}

} // namespace

void MineViewModel::sendToResolve(const QVariantList& segments)
{
    sendToResolve(segmentList(segments));
}

void MineViewModel::skipToExports(const QVariantList& segments)
{
    skipToExports(segmentList(segments));
}

void MineViewModel::addGoldMoments(const QStringList& momentIds)
{
    const std::optional<AuditReport>& report = m_pipeline->auditReport();
    if (!report)
        return;
    const QStringList mediaPaths = m_pipeline->lastMediaPaths().value_or(QStringList{});
    // The moments' times lie on the audited transcript's layout, not on the cut's own files.
    const MediaAxis layout = m_pipeline->auditLayout().value_or(m_pipeline->mediaAxis(mediaPaths));
    const QList<StorySegment> segments = GoldStory::segments(*report, momentIds, layout);
    if (segments.isEmpty())
        return;
    // A segments file that was not replaced holds another story: build nothing from it.
    if (!handOverToBuild(segments))
        return;
    buildTimeline();
}

void MineViewModel::restyle()
{
    if (!m_loadedProject) {
        // Named after the source of the run that made these results, whatever the setup page
        // shows now, so the re-mine saves into that run's own folder.
        const MineRunSource source = m_lastRunSource.value_or(
            MineRunSource{m_sourceMode, m_droppedFiles->paths(), m_selectedTimeline, m_selectedLanguage});
        SavedProject project;
        if (source.source == SourceMode::files)
            project.timeline = LocalPipeline::droppedFilesName(source.filePaths);
        else
            project.timeline = source.timeline.value_or(QStringLiteral("Unknown"));
        project.createdAt = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        project.language = source.language;
        project.mediaPaths = m_pipeline->lastMediaPaths().value_or(QStringList{});
        if (const auto& transcript = m_pipeline->lastTranscript()) {
            for (const TranscriptSegment& line : transcript->segments)
                project.transcript.append(CachedSegment{line.start, line.end, line.text});
        }
        project.results = m_pipeline->results();
        project.presetId = m_selectedPresetId;
        project.targetMinutes = m_targetMinutes;
        // The re-mine saves into the folder this run wrote, never into another mine's of that name.
        project.folder = m_pipeline->lastExportDir().value_or(QString());
        setLoadedProject(project);
    }
    advanceTo(MineStep::style);
}

void MineViewModel::appear()
{
    setSavedProjects(ProjectStore::listProjects());
    refreshResolve();
}

void MineViewModel::refreshResolve()
{
    [](QPointer<MineViewModel> self, QPointer<ResolveBridge> bridge) -> QCoro::Task<void> {
        co_await bridge->connect();
        if (!self || !bridge)
            co_return;
        if (bridge->isConnected())
            co_await bridge->getTimelines();
    }(this, m_resolveBridge);
}

void MineViewModel::startFromSetup()
{
    if (m_selectedMode == MiningMode::audit) {
        startOnProcessingPage();
        return;
    }
    // "Choose Style" leads on only to a run that has a source; the keys are asked for at its start.
    QString why;
    if (!chooseRunFor(&why, false)) {
        refuseStart(why);
        return;
    }
    advanceTo(MineStep::style);
}

void MineViewModel::refuseStart(const QString& why)
{
    m_startRefused = true;
    setStartProblem(why);
}

void MineViewModel::updateStartProblem()
{
    QString why;
    // On the setup page only an audit's press starts a run; the other modes' press leads on to
    // the style page, so a refusal of a run there says nothing about the setup page's start.
    const bool startsRun = m_currentStep != MineStep::setup || m_selectedMode == MiningMode::audit;
    if (m_startRefused && startsRun)
        (void)chooseRun(&why);
    // A greyed start says why, pressed or not: on the setup page once there is a source, on the
    // style page when a reopened mine is the source and its files are gone.
    if (why.isEmpty() && ((m_currentStep == MineStep::setup && sourceReady())
                          || (m_currentStep == MineStep::style && reopenedIsSource())))
        (void)chooseRunFor(&why, false);
    setStartProblem(why);
}

void MineViewModel::startFromStyle()
{
    startOnProcessingPage();
}

void MineViewModel::startOnProcessingPage()
{
    // A start that cannot run stays on its page with the reason.
    QString why;
    const std::optional<MineRunRequest> request = chooseRun(&why);
    if (!request) {
        refuseStart(why);
        return;
    }
    if (request->kind != MineRunRequest::Kind::timeline && request->kind != MineRunRequest::Kind::audit) {
        advanceTo(MineStep::processing);
        (void)startMining();
        return;
    }
    // Resolve may have gone since the page said "Connected": it is asked again first, so a run
    // never starts on a timeline nobody can read.
    if (m_startChecking)
        return;
    m_startChecking = true;
    const std::uint64_t serial = m_runSerial;
    const MineStep from = m_currentStep;
    [](QPointer<MineViewModel> self, QPointer<ResolveBridge> bridge, std::uint64_t serial,
       MineStep from) -> QCoro::Task<void> {
        co_await bridge->connect();
        if (!self || !bridge)
            co_return;
        self->m_startChecking = false;
        // The wizard moved on meanwhile (another page, a cancel, a reset): the press is over.
        if (self->m_runSerial != serial || self->m_currentStep != from)
            co_return;
        QString why;
        if (!self->chooseRun(&why)) {
            self->refuseStart(why);
            co_return;
        }
        self->advanceTo(MineStep::processing);
        (void)self->startMining();
    }(this, m_resolveBridge, serial, from);
}

// A copied project folder holds the same id as its original, so a row names its folder too.
static bool isListedProject(const SavedProject& project, const QString& id, const QString& folder)
{
    return project.id() == id && (folder.isEmpty() || project.folder == folder);
}

void MineViewModel::openSavedProject(const QString& id, const QString& folder)
{
    for (const SavedProject& project : std::as_const(m_savedProjects)) {
        if (isListedProject(project, id, folder)) {
            // The mine as its folder holds it now: a run or a review since the list was read may
            // have saved another story there (and a re-mine a new id).
            const std::optional<SavedProject> saved =
                project.folder.isEmpty() ? std::optional<SavedProject>(project) : ProjectStore::readProject(project.folder);
            setSavedProjects(ProjectStore::listProjects());
            // One gone or no longer readable since is left out of the list now.
            if (saved)
                loadProject(*saved);
            return;
        }
    }
}

void MineViewModel::deleteSavedProject(const QString& id, const QString& folder)
{
    for (const SavedProject& project : std::as_const(m_savedProjects)) {
        if (isListedProject(project, id, folder)) {
            ProjectStore::deleteProject(project);
            // A deleted mine is no run's source: nothing mines its files into its folder again.
            if (m_loadedProject
                && (isListedProject(*m_loadedProject, id, folder)
                    || (!m_loadedProject->folder.isEmpty() && m_loadedProject->folder == project.folder)))
                setLoadedProject(std::nullopt);
            break;
        }
    }
    setSavedProjects(ProjectStore::listProjects());
}

void MineViewModel::dropLoadedProject()
{
    setLoadedProject(std::nullopt);
}

void MineViewModel::chooseMode(int mode)
{
    for (MiningMode m : allMiningModes()) {
        if (static_cast<int>(m) == mode)
            setSelectedMode(m);
    }
}

void MineViewModel::chooseSource(int source)
{
    if (source == static_cast<int>(SourceMode::files))
        setSourceMode(SourceMode::files);
    else if (source == static_cast<int>(SourceMode::resolve))
        setSourceMode(SourceMode::resolve);
}

