// The wizard's state, its figures and the values QML reads; the flows that move it are in
// MineViewModel_flows.cpp.
#include "MineViewModel.h"

#include "MineTables.h"

#include "models/ModelVariant.h"
#include "pipeline/LocalPipeline.h"
#include "platform/Numbers.h"
#include "resolve/ResolveBridge.h"
#include "service/CloudProcessor.h"

namespace {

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
        return p.runFromProject(r.project.value_or(SavedProject{}), r.targetMinutes, r.sliders, r.presetId,
                                r.referenceURL, r.isMagicMode, r.directorNotes);
    case MineRunRequest::Kind::audit:
        return p.auditTimeline(r.timeline);
    }
    return p.auditTimeline(r.timeline); // not reached: every kind is handled above
}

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
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return static_cast<MineStep>(rawValue);
}

QList<MineViewModel::MineStep> MineViewModel::allSteps()
{
    return {MineStep::setup, MineStep::style, MineStep::processing, MineStep::review, MineStep::done};
}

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
}

MineViewModel::~MineViewModel()
{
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
    emit estimatedCreditsChanged();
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
    if (!m_loadedProject && !project)
        return;
    m_loadedProject = std::move(project);
    emit loadedProjectChanged();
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

void MineViewModel::setSavedProjects(QList<SavedProject> projects)
{
    m_savedProjects = std::move(projects);
    emit savedProjectsChanged();
}

void MineViewModel::setSourceMode(SourceMode mode)
{
    if (m_sourceMode == mode)
        return;
    m_sourceMode = mode;
    emit sourceModeChanged();
    emit readinessChanged();
}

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

bool MineViewModel::sourceReady() const
{
    if (m_sourceMode == SourceMode::resolve)
        return m_resolveBridge->isConnected();
    return m_droppedFiles->count() > 0;
}

bool MineViewModel::actionEnabled() const
{
    if (m_sourceMode == SourceMode::resolve)
        return m_selectedTimeline.has_value();
    return m_droppedFiles->count() > 0;
}

// ---- QML views of the optional values ----

namespace {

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
    if (!value.isValid() || value.isNull())
        setRating(std::nullopt);
    else
        setRating(value.toInt());
}

QVariant MineViewModel::loadedProjectValue() const
{
    return ModelVariant::optional(m_loadedProject);
}

QVariantList MineViewModel::savedProjectsList() const
{
    return ModelVariant::list(m_savedProjects);
}

QVariantList MineViewModel::recentMines() const
{
    QVariantList rows;
    for (qsizetype i = 0; i < m_savedProjects.size() && i < 3; ++i) {
        const SavedProject& project = m_savedProjects.at(i);
        // A story sent after review counts as sent, not as mined.
        const QString count = project.results
                                  ? QString::number(project.sentClips.value_or(project.results->segments.size())) +
                                        QStringLiteral(" clips")
                                  : QString::number(project.transcript.size()) + QStringLiteral(" segments");
        rows.append(QVariantMap{
            {QStringLiteral("id"), project.id()},
            {QStringLiteral("folder"), project.folder},
            {QStringLiteral("timeline"), project.timeline},
            {QStringLiteral("countText"), count},
            {QStringLiteral("hasResults"), project.results.has_value()},
            {QStringLiteral("targetText"),
             QString::number(Numbers::toInt64(project.targetMinutes)) + QStringLiteral("m target")},
            {QStringLiteral("presetId"), project.presetId ? QVariant(*project.presetId) : QVariant()},
        });
    }
    return rows;
}
