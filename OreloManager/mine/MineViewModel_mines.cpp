// The saved mines the wizard opens, re-mines and deletes.
#include "MineViewModel.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/MineCheck.h"
#include "pipeline/ProjectStore.h"
#include "resolve/StoryAnchors.h"

#include <QDateTime>

void MineViewModel::loadProject(const SavedProject& project)
{
    clearStoryProblems();
    setLoadedProject(project);
    // The mine opened is the next run's source: the files the setup page held for another run
    // would come before it and be mined into their own mine instead.
    m_droppedFiles->clear();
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
