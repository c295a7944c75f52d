#pragma once

#include "DroppedFilesModel.h"
#include "RecentMinesModel.h"

#include "models/MiningModels.h"
#include "models/ModelEnums.h"
#include "models/SavedProject.h"
#include "models/StyleModels.h"
#include "pipeline/KeyStore.h"
#include "pipeline/LocalPipeline.h"
#include "resolve/ResolveBridge.h"
#include "service/CloudProcessor.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

// One run as the wizard's choices select it.
struct MineRunRequest {
    enum class Kind { files, timeline, project, audit };
    Kind kind = Kind::files;
    QStringList filePaths;               // files
    QString timeline;                    // timeline, audit
    std::optional<SavedProject> project; // project
    MiningMode mode = MiningMode::fullMine;
    double targetMinutes = 5;
    QString language;
    StyleSliders sliders;
    std::optional<QString> presetId;
    QString referenceURL;
    bool isMagicMode = false;
    QString directorNotes;
};

// Where the media of a run the wizard started came from. A re-mine names its project from this,
// never from what the setup page shows by then.
struct MineRunSource {
    SourceMode source = SourceMode::files;
    QStringList filePaths;
    std::optional<QString> timeline;
    QString language;
};

// The state and the flows of the mining wizard (MineView.qml draws it). It owns the wizard's
// pipeline, Resolve bridge and cloud client for its whole life; every page callback ends in one
// of its operations, and only those and the step indicator change the step.
class MineViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(LocalPipeline* pipeline READ pipeline CONSTANT)
    Q_PROPERTY(ResolveBridge* resolveBridge READ resolveBridge CONSTANT)
    Q_PROPERTY(CloudProcessor* cloudProcessor READ cloudProcessor CONSTANT)
    Q_PROPERTY(DroppedFilesModel* droppedFiles READ droppedFiles CONSTANT)

    Q_PROPERTY(MineStep currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QVariant selectedTimeline READ selectedTimelineValue WRITE setSelectedTimelineValue NOTIFY selectedTimelineChanged)
    Q_PROPERTY(bool hasSelectedTimeline READ hasSelectedTimeline NOTIFY selectedTimelineChanged)
    Q_PROPERTY(ModelEnums::MiningMode selectedMode READ selectedMode WRITE setSelectedMode NOTIFY selectedModeChanged)
    Q_PROPERTY(double targetMinutes READ targetMinutes WRITE setTargetMinutes NOTIFY targetMinutesChanged)
    Q_PROPERTY(StyleSliders styleSliders READ styleSliders WRITE setStyleSliders NOTIFY styleSlidersChanged)
    Q_PROPERTY(QVariant selectedPresetId READ selectedPresetIdValue WRITE setSelectedPresetIdValue NOTIFY selectedPresetIdChanged)
    Q_PROPERTY(QString referenceURL READ referenceURL WRITE setReferenceURL NOTIFY referenceURLChanged)
    Q_PROPERTY(bool isMagicMode READ isMagicMode WRITE setIsMagicMode NOTIFY isMagicModeChanged)
    Q_PROPERTY(QString directorNotes READ directorNotes WRITE setDirectorNotes NOTIFY directorNotesChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
    Q_PROPERTY(QVariant rating READ ratingValue WRITE setRatingValue NOTIFY ratingChanged)
    Q_PROPERTY(QVariant loadedProject READ loadedProjectValue NOTIFY loadedProjectChanged)
    Q_PROPERTY(RecordListModel* savedProjects READ savedProjectModel CONSTANT)
    Q_PROPERTY(RecentMinesModel* recentMines READ recentMines CONSTANT)
    // The timeline picker's rows: "Select a timeline…", then Resolve's timelines (role "display").
    Q_PROPERTY(QAbstractItemModel* timelineChoices READ timelineChoices CONSTANT)
    // The picker's row of the selected timeline: 0 for none, -1 for one Resolve does not list.
    Q_PROPERTY(int timelineChoice READ timelineChoice NOTIFY timelineChoiceChanged)
    Q_PROPERTY(ModelEnums::SourceMode sourceMode READ sourceMode WRITE setSourceMode NOTIFY sourceModeChanged)

    Q_PROPERTY(double estimatedCredits READ estimatedCredits NOTIFY estimatedCreditsChanged)
    Q_PROPERTY(QString creditsText READ creditsText NOTIFY estimatedCreditsChanged)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY targetMinutesChanged)
    Q_PROPERTY(bool sourceReady READ sourceReady NOTIFY readinessChanged)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY readinessChanged)
    // The reopened mine the next run mines again, as its row names it; empty when the run's source
    // is the files or the timeline chosen on the setup page.
    Q_PROPERTY(QString reopenedSource READ reopenedSource NOTIFY readinessChanged)
    // Why the page's start cannot run, as the choices stand now: after a refused press, and on the
    // setup page whenever its start button is greyed. Empty when it can run.
    Q_PROPERTY(QString startProblem READ startProblem NOTIFY startProblemChanged)
    // A build started by buildTimeline() has not returned yet.
    Q_PROPERTY(bool building READ isBuilding NOTIFY buildingChanged)
    // A run started by this wizard has not returned, and nothing has ended it.
    Q_PROPERTY(bool mining READ isMining NOTIFY miningChanged)
    // What could not be kept of the story the review sent or carried on (its result, the saved
    // mine, its subtitles), one line each; the results page shows it. Empty when all was kept.
    Q_PROPERTY(QString storyProblems READ storyProblems NOTIFY storyProblemsChanged)

public:
    enum class MineStep { setup = 0, style = 1, processing = 2, review = 3, done = 4 };
    Q_ENUM(MineStep)

    // "Into the Mine", "The Lantern", "The Dig", "The Discovery", "Daylight".
    [[nodiscard]] static QString label(MineStep step);
    [[nodiscard]] static std::optional<MineStep> stepFromRawValue(int rawValue);
    Q_INVOKABLE static QString stepLabel(int rawValue);

    // The runs and the build the wizard starts. Tests replace them to watch the choice.
    using Runner = std::function<QCoro::Task<void>(LocalPipeline& pipeline, MineRunRequest request)>;
    using Builder = std::function<QCoro::Task<void>(LocalPipeline& pipeline)>;

    explicit MineViewModel(QObject* parent = nullptr);
    // Closing the wizard ends its run: the run stops at its next check and writes nothing more.
    ~MineViewModel() override;

    void setRunner(Runner runner) { m_runner = std::move(runner); }
    void setBuilder(Builder builder) { m_builder = std::move(builder); }
    // Where a start looks for the API keys its run needs (tests point it at a private home).
    void setKeyStore(KeyStore keys) { m_keys = std::move(keys); }

    [[nodiscard]] LocalPipeline* pipeline() const { return m_pipeline; }
    [[nodiscard]] ResolveBridge* resolveBridge() const { return m_resolveBridge; }
    [[nodiscard]] CloudProcessor* cloudProcessor() const { return m_cloudProcessor; }
    [[nodiscard]] DroppedFilesModel* droppedFiles() const { return m_droppedFiles; }

    // ---- state ----
    [[nodiscard]] MineStep currentStep() const { return m_currentStep; }
    [[nodiscard]] const std::optional<QString>& selectedTimeline() const { return m_selectedTimeline; }
    [[nodiscard]] bool hasSelectedTimeline() const { return m_selectedTimeline.has_value(); }
    void setSelectedTimeline(std::optional<QString> timeline);
    [[nodiscard]] MiningMode selectedMode() const { return m_selectedMode; }
    void setSelectedMode(MiningMode mode);
    [[nodiscard]] double targetMinutes() const { return m_targetMinutes; }
    void setTargetMinutes(double minutes);
    [[nodiscard]] const StyleSliders& styleSliders() const { return m_styleSliders; }
    void setStyleSliders(const StyleSliders& sliders);
    [[nodiscard]] const std::optional<QString>& selectedPresetId() const { return m_selectedPresetId; }
    void setSelectedPresetId(std::optional<QString> id);
    [[nodiscard]] const QString& referenceURL() const { return m_referenceURL; }
    void setReferenceURL(const QString& url);
    [[nodiscard]] bool isMagicMode() const { return m_isMagicMode; }
    void setIsMagicMode(bool on);
    [[nodiscard]] const QString& directorNotes() const { return m_directorNotes; }
    void setDirectorNotes(const QString& notes);
    [[nodiscard]] const QString& selectedLanguage() const { return m_selectedLanguage; }
    void setSelectedLanguage(const QString& code);
    [[nodiscard]] const std::optional<int>& rating() const { return m_rating; }
    void setRating(std::optional<int> rating);
    [[nodiscard]] const std::optional<SavedProject>& loadedProject() const { return m_loadedProject; }
    [[nodiscard]] const QList<SavedProject>& savedProjects() const { return m_savedProjects; }
    [[nodiscard]] RecordListModel* savedProjectModel() const { return m_savedProjectModel; }
    [[nodiscard]] RecentMinesModel* recentMines() const { return m_recentMines; }
    [[nodiscard]] QAbstractItemModel* timelineChoices() const { return m_timelineChoices; }
    [[nodiscard]] int timelineChoice() const;
    // Selects the timeline of a picker row (0, the placeholder: none).
    Q_INVOKABLE void chooseTimeline(int choice);
    void setSavedProjects(QList<SavedProject> projects);
    [[nodiscard]] SourceMode sourceMode() const { return m_sourceMode; }
    void setSourceMode(SourceMode mode);
    // The source of the last run this wizard started.
    [[nodiscard]] const std::optional<MineRunSource>& lastRunSource() const { return m_lastRunSource; }

    [[nodiscard]] double estimatedCredits() const;
    [[nodiscard]] QString creditsText() const;
    [[nodiscard]] QString lengthText() const;
    // Files: at least one file; Resolve: connected; or a reopened mine as the source. Shows the
    // options column.
    [[nodiscard]] bool sourceReady() const;
    // The setup page's start can go on: its run (an audit) or the run the style page will start
    // has a source. The API keys are asked for when a run starts.
    [[nodiscard]] bool actionEnabled() const;
    [[nodiscard]] QString reopenedSource() const;

    // The run the current choices select, or none with the reason in `why`: no file, no timeline,
    // Resolve not connected, an audit without the Resolve source, a loaded project whose files are
    // gone, or a missing API key.
    [[nodiscard]] std::optional<MineRunRequest> chooseRun(QString* why = nullptr) const
    {
        return chooseRunFor(why, true);
    }
    [[nodiscard]] const QString& startProblem() const { return m_startProblem; }
    [[nodiscard]] bool isBuilding() const { return m_building; }
    [[nodiscard]] bool isMining() const { return m_mining; }
    [[nodiscard]] QString storyProblems() const { return m_storyProblems.join(QLatin1Char('\n')); }

    // ---- flows ----
    Q_INVOKABLE void advanceTo(MineViewModel::MineStep step);
    // A tap on a step of the indicator: only an earlier step is taken.
    Q_INVOKABLE void tapStep(int rawValue);
    // Reads again what the start depends on outside the program (a reopened mine's files), as
    // when the window comes back after the editor moved or deleted them.
    Q_INVOKABLE void recheckSource() { emit readinessChanged(); }
    // Starts the chosen run; when there is none, says why in startProblem and returns false.
    Q_INVOKABLE bool startMining();
    // Ends the run and goes back to the step it was started from (the first one for an audit).
    Q_INVOKABLE void cancelMining();
    // Starts a build unless one started here is still running.
    Q_INVOKABLE void buildTimeline();
    Q_INVOKABLE void resetFlow();
    Q_INVOKABLE void startFresh();
    void loadProject(const SavedProject& project);
    void sendToResolve(const QList<StorySegment>& segments);
    // The review's edited story carried to the results page and its exports without a build;
    // an empty story stays on the review.
    void skipToExports(const QList<StorySegment>& segments);
    Q_INVOKABLE void restyle();
    // Loads the recent mines, connects the bridge and, when connected, reads the timelines.
    Q_INVOKABLE void appear();

    // ---- what the pages call ----
    Q_INVOKABLE void goToStyle() { advanceTo(MineStep::style); }            // setup "Choose Style"
    Q_INVOKABLE void startFromSetup();                                      // setup start button
    Q_INVOKABLE void startFromStyle();                                      // style start button
    Q_INVOKABLE void backToSetup() { advanceTo(MineStep::setup); }          // style "Back"
    Q_INVOKABLE void goToReview() { advanceTo(MineStep::review); }
    Q_INVOKABLE void goToDone() { advanceTo(MineStep::done); }
    // Segments as the review page edits them: StorySegment values or plain objects.
    Q_INVOKABLE void sendToResolve(const QVariantList& segments);
    Q_INVOKABLE void skipToExports(const QVariantList& segments);
    // The review page's log of its changes could not be written: said on the results page.
    Q_INVOKABLE void reviewActionsNotKept(const QString& line) { addStoryProblem(line); }
    Q_INVOKABLE void openSavedProject(const QString& id, const QString& folder = {});
    Q_INVOKABLE void deleteSavedProject(const QString& id, const QString& folder = {});
    // The setup page's offer while a reopened mine is the source: the next run takes its source from
    // the page's own choices again.
    Q_INVOKABLE void dropLoadedProject();
    // The audit page's add button: writes the selected buried-gold moments of the audit report as
    // the segments file and builds a timeline of exactly those; the wizard stays on its step.
    Q_INVOKABLE void addGoldMoments(const QStringList& momentIds);
    // The connection card's "Refresh": connect, then read the timelines when connected.
    Q_INVOKABLE void refreshResolve();
    // The mode and source as the cards and tabs set them (raw enum values).
    Q_INVOKABLE void chooseMode(int mode);
    Q_INVOKABLE void chooseSource(int source);

    [[nodiscard]] QVariant selectedTimelineValue() const;
    void setSelectedTimelineValue(const QVariant& value);
    [[nodiscard]] QVariant selectedPresetIdValue() const;
    void setSelectedPresetIdValue(const QVariant& value);
    [[nodiscard]] QVariant ratingValue() const;
    void setRatingValue(const QVariant& value);
    [[nodiscard]] QVariant loadedProjectValue() const;

signals:
    void currentStepChanged();
    void selectedTimelineChanged();
    void selectedModeChanged();
    void targetMinutesChanged();
    void styleSlidersChanged();
    void selectedPresetIdChanged();
    void referenceURLChanged();
    void isMagicModeChanged();
    void directorNotesChanged();
    void selectedLanguageChanged();
    void ratingChanged();
    void loadedProjectChanged();
    void timelineChoiceChanged();
    void sourceModeChanged();
    void startProblemChanged();
    void buildingChanged();
    void miningChanged();
    void storyProblemsChanged();
    void estimatedCreditsChanged();
    void readinessChanged();
    // A run started by startMining() has returned (completed, failed or stopped).
    void runReturned();
    // A build started by buildTimeline() has returned.
    void buildReturned();

private:
    [[nodiscard]] std::optional<MineRunRequest> chooseRunFor(QString* why, bool checkKeys) const;
    // Keeps the review's edited story as the run's results, its segments file and the saved mine,
    // then, once the mine holds it, the files of its folder; an edit that could not be saved is
    // said and leaves the folder as it was. False for an empty story, which changes nothing.
    // `handedOver`: whether the segments file now holds it (else the build's outcome says why not).
    bool keepEditedStory(const QList<StorySegment>& segments, bool* handedOver = nullptr);
    // Writes `segments` into the segments file the Resolve build reads; when that fails the
    // build's outcome says why, nothing is built from it, and false.
    bool handOverToBuild(const QList<StorySegment>& segments);
    // Writes the brief, the subtitles and the edit lists the story's export folder already holds
    // again for its story now; one that cannot be written is named on the results page.
    void rewriteStoryTexts(const QString& folder);
    void rewriteEditLists();
    [[nodiscard]] bool reopenedIsSource() const;
    // A press found nothing to run: stays on the page with the reason.
    void refuseStart(const QString& why);
    void updateStartProblem();
    void setLoadedProject(std::optional<SavedProject> project);
    void setStartProblem(const QString& problem);
    void setBuilding(bool on);
    void setMining(bool on);
    // A line for the results page, and the run's log.
    void addStoryProblem(const QString& line);
    // One naming a file of the export folder that could not follow the saved story; after an
    // edit, the first is led by a line that says the edit itself is saved.
    void addFileProblem(const QString& line);
    void clearStoryProblems();
    void startOnProcessingPage();
    // Reads Resolve's timelines again when it is connected, so the picker lists new builds.
    void refreshTimelines();

    LocalPipeline* m_pipeline = nullptr;
    ResolveBridge* m_resolveBridge = nullptr;
    CloudProcessor* m_cloudProcessor = nullptr;
    DroppedFilesModel* m_droppedFiles = nullptr;
    Runner m_runner;
    Builder m_builder;
    KeyStore m_keys;

    MineStep m_currentStep = MineStep::setup;
    std::optional<QString> m_selectedTimeline;
    MiningMode m_selectedMode = MiningMode::fullMine;
    double m_targetMinutes = 5;
    StyleSliders m_styleSliders;
    std::optional<QString> m_selectedPresetId;
    QString m_referenceURL;
    bool m_isMagicMode = false;
    QString m_directorNotes;
    QString m_selectedLanguage = QStringLiteral("auto");
    std::optional<int> m_rating;
    std::optional<SavedProject> m_loadedProject;
    QList<SavedProject> m_savedProjects;
    RecordListModel* m_savedProjectModel = nullptr;
    RecentMinesModel* m_recentMines = nullptr;
    QAbstractItemModel* m_timelineChoices = nullptr;
    SourceMode m_sourceMode = SourceMode::files;
    std::optional<MineRunSource> m_lastRunSource;
    QString m_startProblem;
    // A start on this step was pressed and refused; its reason follows the choices until the step
    // changes or a run starts.
    bool m_startRefused = false;
    // A start is asking Resolve whether it is still there.
    bool m_startChecking = false;
    bool m_building = false;
    bool m_mining = false;
    QStringList m_storyProblems;
    // The file the review's edit was just saved in, until a file of its folder is said not to
    // follow it.
    QString m_editSavedIn;

    // Ends with every start, cancel, reset and with the wizard itself: a run's task whose serial
    // is over neither moves the wizard nor touches it.
    std::uint64_t m_runSerial = 0;
};
