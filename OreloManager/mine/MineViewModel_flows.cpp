// The wizard's flows: which run the choices start, the step moves and the starts from each
// page. The state they read and write is in MineViewModel.cpp, the saved mines it opens in
// MineViewModel_mines.cpp and the reviewed story it keeps in MineViewModel_story.cpp.
#include "MineViewModel.h"

#include "pipeline/KeyStore.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ProjectStore.h"
#include "platform/OffThread.h"

#include <functional>
#include <memory>

#include <QFileInfo>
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
    // A run of other files or a timeline makes its own mine, the one its review re-mines.
    if (request->kind == MineRunRequest::Kind::files || request->kind == MineRunRequest::Kind::timeline)
        setLoadedProject(std::nullopt);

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
            } else if (!pipeline->stale(generation) && pipeline->savedWithoutSegments(generation)) {
                // The mine holds the run's story although the run failed after saving it: the
                // lists follow what was saved, or are named as the earlier story's.
                self->rewriteEditLists();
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
