// The wizard's state, its figures and the values QML reads; the flows that move it are in
// MineViewModel_flows.cpp, MineViewModel_mines.cpp and MineViewModel_story.cpp.
#include "MineViewModel.h"

#include "MineTables.h"

#include "models/ModelVariant.h"
#include "pipeline/LocalPipeline.h"
#include "platform/Numbers.h"
#include "resolve/ResolveBridge.h"
#include "service/CloudProcessor.h"

#include <QConcatenateTablesProxyModel>

namespace {

// Not a coroutine itself: it picks the pipeline call for the request's kind and hands on the task
// that call returns, for the caller to await.
QCoro::Task<void> runOnPipeline(LocalPipeline& p, MineRunRequest r)
{
    switch (r.kind) {
    case MineRunRequest::Kind::files:
        return p.run(r.filePaths, r.mode, r.targetMinutes, r.language, r.sliders, r.presetId, r.referenceURL,
                     r.isMagicMode, r.directorNotes);
    case MineRunRequest::Kind::timeline:
        return p.run(r.timeline, r.mode, r.targetMinutes, r.language, r.sliders, r.presetId, r.referenceURL,
                     r.isMagicMode, r.directorNotes);
    case MineRunRequest::Kind::project:
        // A request of this kind without a project runs on an empty one, because reading an empty
        // optional would be undefined.
        return p.runFromProject(r.project.value_or(SavedProject{}), r.targetMinutes, r.sliders, r.presetId,
                                r.referenceURL, r.isMagicMode, r.directorNotes);
    case MineRunRequest::Kind::audit:
        return p.auditTimeline(r.timeline);
    }
    return p.auditTimeline(r.timeline); // not reached: every kind is handled above
}

// Takes no segments: the build reads them from the segments file, so the story has to be written
// there before this is called.
QCoro::Task<void> buildOnPipeline(LocalPipeline& p)
{
    return p.buildTimelineFromSegmentsFile();
}

} // namespace

// ---- steps ----

QString MineViewModel::label(MineStep step)
{
    switch (step) {
    case MineStep::setup:
        return QStringLiteral("Into the Mine");
    case MineStep::style:
        return QStringLiteral("The Lantern");
    case MineStep::processing:
        return QStringLiteral("The Dig");
    case MineStep::review:
        return QStringLiteral("The Discovery");
    case MineStep::done:
        return QStringLiteral("Daylight");
    }
    return {};
}

std::optional<MineViewModel::MineStep> MineViewModel::stepFromRawValue(int rawValue)
{
    // The bounds are the first and last values of MineStep. A step added to the enum needs the
    // upper one raised, or it is turned away here and gets no label.
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return static_cast<MineStep>(rawValue);
}

// For QML, which passes plain numbers: 2 gives "The Dig", while 7 or -1 gives an empty text.
QString MineViewModel::stepLabel(int rawValue)
{
    const auto step = stepFromRawValue(rawValue);
    return step ? label(*step) : QString();
}

// ---- life ----

MineViewModel::MineViewModel(QObject* parent)
    : QObject(parent)
    , m_pipeline(new LocalPipeline(this))
    , m_resolveBridge(new ResolveBridge(this))
    , m_cloudProcessor(new CloudProcessor(this))
    , m_droppedFiles(new DroppedFilesModel(this))
    , m_runner(runOnPipeline)
    , m_builder(buildOnPipeline)
{
    m_droppedFiles->setPipeline(m_pipeline);
    connect(m_droppedFiles, &DroppedFilesModel::countChanged, this, &MineViewModel::readinessChanged);
    connect(m_resolveBridge, &ResolveBridge::isConnectedChanged, this, &MineViewModel::readinessChanged);

    m_savedProjectModel = new RecordListModel(&SavedProject::staticMetaObject, this);
    m_recentMines = new RecentMinesModel(m_savedProjectModel, this);

    // A model of one fixed row, so the picker can offer "nothing chosen" without Resolve's own
    // list holding such an entry.
    auto* placeholder = new RecordListModel(nullptr, this);
    placeholder->setRecords(QStringList{QStringLiteral("Select a timeline\u2026")});
    auto* choices = new QConcatenateTablesProxyModel(this);
    // The order matters: the placeholder takes row 0 and pushes Resolve's timelines down by one.
    // timelineChoice() and chooseTimeline() both count on that shift.
    choices->addSourceModel(placeholder);
    choices->addSourceModel(m_resolveBridge->timelineModel());
    m_timelineChoices = choices;
    // A new list can move the selected timeline to another row, or drop it, while the selection
    // itself stays the same, so the row is announced again on a reset too.
    connect(m_resolveBridge->timelineModel(), &QAbstractItemModel::modelReset, this,
            &MineViewModel::timelineChoiceChanged);
    connect(this, &MineViewModel::selectedTimelineChanged, this, &MineViewModel::timelineChoiceChanged);
    // The reason under a start follows every choice it depends on.
    connect(this, &MineViewModel::readinessChanged, this, &MineViewModel::updateStartProblem);
}

MineViewModel::~MineViewModel()
{
    // Raised before the cancel, so a task that the cancel wakes already finds its serial over and
    // leaves this half-destroyed object alone.
    ++m_runSerial;
    // Ends the run's generation and stops its children before the pipeline goes: a run suspended
    // in a request returns at once when it resumes, writing nothing.
    m_pipeline->cancel();
}

// ---- state ----

void MineViewModel::setSelectedTimeline(std::optional<QString> timeline)
{
    if (timeline && timeline->isEmpty())
        timeline.reset(); // the picker's placeholder row
    // Compared after the empty text has become none, so picking the placeholder with nothing
    // selected sends no signals.
    if (m_selectedTimeline == timeline)
        return;
    m_selectedTimeline = std::move(timeline);
    emit selectedTimelineChanged();
    emit readinessChanged();
}

void MineViewModel::setSelectedMode(MiningMode mode)
{
    if (m_selectedMode == mode)
        return;
    m_selectedMode = mode;
    emit selectedModeChanged();
    // The modes have different rates: 25 minutes come to 3 credits as a full mine (2.5 rounded up)
    // and 2 as a story mine (1.25 rounded up).
    emit estimatedCreditsChanged();
    emit readinessChanged();
}

void MineViewModel::setTargetMinutes(double minutes)
{
    if (m_targetMinutes == minutes)
        return;
    m_targetMinutes = minutes;
    emit targetMinutesChanged();
    emit estimatedCreditsChanged();
}

void MineViewModel::setStyleSliders(const StyleSliders& sliders)
{
    if (m_styleSliders == sliders)
        return;
    m_styleSliders = sliders;
    emit styleSlidersChanged();
}

void MineViewModel::setSelectedPresetId(std::optional<QString> id)
{
    if (m_selectedPresetId == id)
        return;
    m_selectedPresetId = std::move(id);
    emit selectedPresetIdChanged();
}

void MineViewModel::setReferenceURL(const QString& url)
{
    if (m_referenceURL == url)
        return;
    m_referenceURL = url;
    emit referenceURLChanged();
}

void MineViewModel::setIsMagicMode(bool on)
{
    if (m_isMagicMode == on)
        return;
    m_isMagicMode = on;
    emit isMagicModeChanged();
}

void MineViewModel::setDirectorNotes(const QString& notes)
{
    if (m_directorNotes == notes)
        return;
    m_directorNotes = notes;
    emit directorNotesChanged();
}

void MineViewModel::setSelectedLanguage(const QString& code)
{
    if (m_selectedLanguage == code)
        return;
    m_selectedLanguage = code;
    emit selectedLanguageChanged();
}

void MineViewModel::setRating(std::optional<int> rating)
{
    if (m_rating == rating)
        return;
    m_rating = rating;
    emit ratingChanged();
}

void MineViewModel::setLoadedProject(std::optional<SavedProject> project)
{
    // Projects are not compared. Going from none to none is the one silent case; loading the same
    // mine again still signals, so its source is looked at afresh.
    if (!m_loadedProject && !project)
        return;
    m_loadedProject = std::move(project);
    emit loadedProjectChanged();
    emit readinessChanged();
}

void MineViewModel::setStartProblem(const QString& problem)
{
    if (m_startProblem == problem)
        return;
    m_startProblem = problem;
    emit startProblemChanged();
}

void MineViewModel::setBuilding(bool on)
{
    if (m_building == on)
        return;
    m_building = on;
    emit buildingChanged();
}

void MineViewModel::setMining(bool on)
{
    if (m_mining == on)
        return;
    m_mining = on;
    emit miningChanged();
}

// The line goes to two places: indented into the run's log, and unindented into the list that the
// results page shows joined by line breaks.
void MineViewModel::addStoryProblem(const QString& line)
{
    m_pipeline->log(QStringLiteral("  ") + line, LogKind::accent);
    m_storyProblems.append(line);
    emit storyProblemsChanged();
}

void MineViewModel::addFileProblem(const QString& line)
{
    // m_editSavedIn is set while a saved edit has had no file problem yet. Two files failing after
    // one edit thus give three lines: this lead, then one for each file.
    if (!m_editSavedIn.isEmpty())
        addStoryProblem(QStringLiteral("Your edit is saved in ") + m_editSavedIn
                        + QStringLiteral(", but not every file of its folder could follow it:"));
    // Cleared after the lead has used the name, so the next file problem adds just its own line.
    m_editSavedIn.clear();
    addStoryProblem(line);
}

void MineViewModel::clearStoryProblems()
{
    // Comes before the early return: with an empty list, a name left from an earlier edit would
    // otherwise put its lead above a later, unrelated problem.
    m_editSavedIn.clear();
    if (m_storyProblems.isEmpty())
        return;
    m_storyProblems.clear();
    emit storyProblemsChanged();
}

void MineViewModel::setSavedProjects(QList<SavedProject> projects)
{
    m_savedProjects = std::move(projects);
    // Reads the member, since the parameter has been moved from by now.
    m_savedProjectModel->setRecords(m_savedProjects);
}

void MineViewModel::setSourceMode(SourceMode mode)
{
    if (m_sourceMode == mode)
        return;
    m_sourceMode = mode;
    emit sourceModeChanged();
    emit readinessChanged();
}

// Worked out on each read from length and mode, so both setters have to signal it. The starting
// choices, 5 minutes of a full mine, give 0.5, which rounds up to 1.
double MineViewModel::estimatedCredits() const
{
    return MineTexts::estimatedCredits(m_targetMinutes, m_selectedMode);
}

QString MineViewModel::creditsText() const
{
    return MineTexts::creditsText(estimatedCredits());
}

QString MineViewModel::lengthText() const
{
    return MineTexts::lengthText(m_targetMinutes);
}

// The reopened mine is asked first, as it needs neither a connection nor dropped files. On the
// Resolve tab a connection is enough here, even with no timeline selected yet.
bool MineViewModel::sourceReady() const
{
    if (reopenedIsSource())
        return true;
    if (m_sourceMode == SourceMode::resolve)
        return m_resolveBridge->isConnected();
    return m_droppedFiles->count() > 0;
}

bool MineViewModel::actionEnabled() const
{
    // Goes through the same choice as a real start, so button and start cannot disagree about the
    // source. The false leaves out the key check, which chooseRun() does make, so a missing key
    // does not grey the button.
    return chooseRunFor(nullptr, false).has_value();
}

bool MineViewModel::reopenedIsSource() const
{
    // An audit reads the chosen cut; dropped files on the files tab come before the opened mine.
    if (!m_loadedProject || m_selectedMode == MiningMode::audit)
        return false;
    // With a mine open, one dropped file makes this false on the files tab but leaves it true on
    // the Resolve tab; removing that file makes the mine the source again.
    return m_sourceMode == SourceMode::resolve || m_droppedFiles->count() == 0;
}

QString MineViewModel::reopenedSource() const
{
    // The dereference relies on reopenedIsSource() being false whenever no project is loaded.
    return reopenedIsSource() ? RecentMinesModel::shownName(*m_loadedProject) : QString();
}

// ---- QML views of the optional values ----

namespace {

// QML's undefined arrives as an invalid variant and its null as a null one; both mean none. An
// empty text stays a value here, and it is setSelectedTimeline() that turns it into none for
// timelines.
std::optional<QString> optionalText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace

QVariant MineViewModel::selectedTimelineValue() const
{
    return ModelVariant::optional(m_selectedTimeline);
}

void MineViewModel::setSelectedTimelineValue(const QVariant& value)
{
    setSelectedTimeline(optionalText(value));
}

QVariant MineViewModel::selectedPresetIdValue() const
{
    return ModelVariant::optional(m_selectedPresetId);
}

void MineViewModel::setSelectedPresetIdValue(const QVariant& value)
{
    setSelectedPresetId(optionalText(value));
}

QVariant MineViewModel::ratingValue() const
{
    return ModelVariant::optional(m_rating);
}

void MineViewModel::setRatingValue(const QVariant& value)
{
    // None has to be sorted out before the conversion, because toInt() would turn it into a rating
    // of 0.
    if (!value.isValid() || value.isNull())
        setRating(std::nullopt);
    else
        setRating(value.toInt());
}

QVariant MineViewModel::loadedProjectValue() const
{
    return ModelVariant::optional(m_loadedProject);
}

int MineViewModel::timelineChoice() const
{
    if (!m_selectedTimeline)
        return 0;
    const qsizetype at = m_resolveBridge->timelines().indexOf(*m_selectedTimeline);
    // The placeholder's row is added back: the third timeline has index 2 and sits in row 3. A
    // selected name that Resolve does not list gives -1 and not 0, which would claim that nothing
    // is selected.
    return at < 0 ? -1 : static_cast<int>(at) + 1;
}

void MineViewModel::chooseTimeline(int choice)
{
    const QStringList& names = m_resolveBridge->timelines();
    // Row 0, the -1 of an unlisted timeline and a row past the end of the list all clear the
    // selection. A reopened mine stays loaded in these cases.
    if (choice <= 0 || choice > names.size()) {
        setSelectedTimeline(std::nullopt);
        return;
    }
    // Another timeline chosen is the next run's source: the reopened mine no longer is.
    if (m_loadedProject && m_loadedProject->timeline != names.at(choice - 1))
        setLoadedProject(std::nullopt);
    // Set after the project is dropped, so the last readiness signal is sent with both changes in
    // place. Picking the reopened mine's own timeline keeps the mine as the source.
    setSelectedTimeline(names.at(choice - 1));
}
