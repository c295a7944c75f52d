#pragma once

#include "EnergyProfile.h"
#include "platform/Failable.h"
#include "Loudness.h"
#include "MineVersion.h"
#include "AudioChunk.h"
#include "PipelineLogModel.h"
#include "PipelineRecords.h"
#include "RunGuard.h"
#include "ResolveBuild.h"
#include "SourceClips.h"
#include "StageContext.h"
#include "StoryAnalysis.h"
#include "TimelineAudit.h"
#include "TranscriptAudio.h"
#include "Transcription.h"
#include "WordTiming.h"

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"
#include "models/StorySegmentModel.h"
#include "models/StyleModels.h"
#include "platform/ChildProcess.h"
#include "platform/HttpExchange.h"
#include "platform/ResolveScript.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

class MediaIngest;
class QNetworkAccessManager;
class QProcess;
class LocalPipeline;

// The long-lived object that performs mining. Its members are spread over several files by topic
// (LocalPipeline_<topic>.cpp); this header declares all of them in one block per topic.
class LocalPipeline : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Published state, in this order. Optional values read as undefined in QML when absent. QML only
    // reads it; the C++ setters are for the runs, and the views change it through the invokables.
    //
    // Change signals, the rule for every engine object: a state value (step, progress, a flag, a
    // text, a path) notifies when a write changes it; an outcome (results, buildResult,
    // auditReport, probeResults, lastTranscript, a cloud job's results) notifies on every write,
    // an equal value included, because a page reacts to each new outcome (the results page ends
    // its build on every buildResult, also when two builds answer the same text).
    Q_PROPERTY(ModelEnums::PipelineStep step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString stepText READ stepText NOTIFY stepChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(PipelineLogModel* logs READ logModel CONSTANT)
    Q_PROPERTY(QVariant results READ resultsVariant NOTIFY resultsChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageVariant NOTIFY errorMessageChanged)
    Q_PROPERTY(QVariant lastExportDir READ lastExportDirVariant NOTIFY lastExportDirChanged)
    Q_PROPERTY(QVariant lastMediaPaths READ lastMediaPathsVariant NOTIFY lastMediaPathsChanged)
    // The current mine's file identities, handed to the review page's preview as they are.
    Q_PROPERTY(QVariant fileIdentities READ fileIdentitiesVariant NOTIFY fileIdentitiesChanged)
    // The last build's shown line ("✓ …", "⚠ …" or "✗ …") and what it came to (none before a
    // build), which every page reads alike.
    Q_PROPERTY(QVariant buildResult READ buildResultVariant NOTIFY buildResultChanged)
    Q_PROPERTY(ModelEnums::BuildKind buildKind READ buildKind NOTIFY buildResultChanged)
    Q_PROPERTY(QVariant auditReport READ auditReportVariant NOTIFY auditReportChanged)
    // The layout the audit report's moments lie on (a MediaAxis; undefined without one).
    Q_PROPERTY(QVariant auditLayout READ auditLayoutVariant NOTIFY auditReportChanged)
    // The current mine's layout (mineLayout(); a MediaAxis, undefined without one).
    Q_PROPERTY(QVariant mineLayout READ mineLayoutVariant NOTIFY mineLayoutChanged)
    Q_PROPERTY(QVariantMap probeResults READ probeResultsVariant NOTIFY probeResultsChanged)
    Q_PROPERTY(QVariant lastTranscript READ lastTranscriptVariant NOTIFY lastTranscriptChanged)
    // What the run's extraction says of the sound it heard of its files (a stream heard instead of
    // the first, a file silent throughout), one line each; empty when it said nothing.
    Q_PROPERTY(QStringList heardNotes READ heardNotes NOTIFY heardNotesChanged)
    Q_PROPERTY(QDateTime startTime READ startTime NOTIFY startTimeChanged)
    // Whether an optional value above is present, so a view tests a flag instead of null/undefined.
    Q_PROPERTY(bool hasResults READ hasResults NOTIFY resultsChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasLastExportDir READ hasLastExportDir NOTIFY lastExportDirChanged)
    Q_PROPERTY(bool hasBuildResult READ hasBuildResult NOTIFY buildResultChanged)
    Q_PROPERTY(bool hasAuditReport READ hasAuditReport NOTIFY auditReportChanged)
    // Lists for the pages, each kept in step with the state it shows: the segments of `results`,
    // the saved mines (refreshProjects()), the result versions in lastExportDir, and the buried
    // gold of `auditReport`.
    Q_PROPERTY(StorySegmentModel* storySegments READ storySegments CONSTANT)
    Q_PROPERTY(RecordListModel* savedProjects READ savedProjects CONSTANT)
    Q_PROPERTY(RecordListModel* mineVersions READ mineVersions CONSTANT)
    Q_PROPERTY(RecordListModel* buriedGold READ buriedGold CONSTANT)

public:
    explicit LocalPipeline(QObject* parent = nullptr);
    ~LocalPipeline() override;

    // ---- published state (each setter notifies only on a real change, lists on every append) ----
    [[nodiscard]] PipelineStep step() const { return m_step; }
    void setStep(PipelineStep step);
    [[nodiscard]] QString stepText() const;
    [[nodiscard]] double progress() const { return m_progress; }
    void setProgress(double progress);
    [[nodiscard]] const QList<PipelineLog>& logs() const { return m_logModel->lines(); }
    [[nodiscard]] PipelineLogModel* logModel() const { return m_logModel; }
    [[nodiscard]] const std::optional<MiningResults>& results() const { return m_results; }
    void setResults(std::optional<MiningResults> results);
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<QString>& lastExportDir() const { return m_lastExportDir; }
    void setLastExportDir(std::optional<QString> dir);
    [[nodiscard]] const std::optional<QStringList>& lastMediaPaths() const { return m_lastMediaPaths; }
    void setLastMediaPaths(std::optional<QStringList> paths);
    [[nodiscard]] const std::optional<BuildOutcome>& buildOutcome() const { return m_buildResult; }
    // The outcome's shown line.
    [[nodiscard]] std::optional<QString> buildResult() const;
    [[nodiscard]] BuildKind buildKind() const { return m_buildResult ? m_buildResult->kind : BuildKind::none; }
    void setBuildResult(std::optional<BuildOutcome> result);
    // The story's segments file could not be written (`reason`): the log and the build say so, and
    // nothing is built from it.
    void segmentsNotHandedOn(const QString& reason);
    // The run of `generation` saved its mine but could not write its segments file: the edit lists
    // of its folder still hold the story before it until they are made from the saved one.
    [[nodiscard]] bool savedWithoutSegments(Generation generation) const { return m_savedWithoutSegments == generation; }
    void setSavedWithoutSegments(Generation generation) { m_savedWithoutSegments = generation; }
    [[nodiscard]] const std::optional<AuditReport>& auditReport() const { return m_auditReport; }
    void setAuditReport(std::optional<AuditReport> report);
    [[nodiscard]] const QMap<QString, ProbeResult>& probeResults() const { return m_probeResults; }
    // Whether a loadMediaProbes() is reading or probing the files now.
    [[nodiscard]] bool loadingMediaProbes() const { return m_loadingMediaProbes; }
    void setProbeResults(QMap<QString, ProbeResult> results);
    // What the current mine remembers of its files (empty: nothing, as for mines saved before
    // identities were kept). Exports and builds leave out the moments of a file that no longer
    // matches.
    [[nodiscard]] const QList<FileIdentity>& fileIdentities() const { return m_fileIdentities; }
    // `unsaved`: the mine has not kept these yet (they were made when it was opened); it keeps
    // them once its files are probed.
    void setFileIdentities(QList<FileIdentity> identities, bool unsaved = false)
    {
        m_identitiesUnsaved = unsaved;
        if (m_fileIdentities == identities)
            return;
        m_fileIdentities = std::move(identities);
        emit fileIdentitiesChanged();
    }
    [[nodiscard]] QVariant fileIdentitiesVariant() const { return QVariant::fromValue(m_fileIdentities); }
    // The current mine's files whose probe shows another take than the one it heard
    // (MineCheck::otherTakes): no probe of theirs places its moments.
    [[nodiscard]] QStringList otherTakes() const;
    // The layout the current mine's transcript and story times lie on, when the mine kept one for
    // exactly `mediaPaths` (null otherwise); it answers for those files ahead of any cache.
    [[nodiscard]] const MediaAxis* mineLayout(const QStringList& mediaPaths) const
    {
        return m_mineLayout && m_mineLayout->paths() == mediaPaths ? &*m_mineLayout : nullptr;
    }
    void setMineLayout(std::optional<MediaAxis> layout)
    {
        if (m_mineLayout == layout)
            return;
        m_mineLayout = std::move(layout);
        emit mineLayoutChanged();
    }
    // The layout the last audit's transcript (and so its report's moments) lies on.
    [[nodiscard]] const std::optional<MediaAxis>& auditLayout() const { return m_auditLayout; }
    // The current mine's story was saved before its moments were tied to their files, and where
    // they lie is known only once its files are probed (it kept no layout, or not where its files'
    // sound begins): loadMediaProbes() then lays the files out and ties the moments to them.
    void setMineToAnchor(bool pending) { m_mineToAnchor = pending; }
    [[nodiscard]] bool mineToAnchor() const { return m_mineToAnchor; }
    // The current mine's story was anchored, or its anchors put on their files' clocks, when it was
    // opened: the saved mine takes them with its layout when it next keeps what it knows of its files.
    void setMineAnchorsUnsaved(bool unsaved) { m_anchorsUnsaved = unsaved; }
    // A new run's files are described afresh.
    void forgetMine()
    {
        m_mineToAnchor = false;
        m_anchorsUnsaved = false;
        setMineLayout(std::nullopt);
        setHeardNotes({});
        setFileIdentities({});
        m_saidOfMine.clear();
    }
    [[nodiscard]] const std::optional<TranscriptResult>& lastTranscript() const { return m_lastTranscript; }
    void setLastTranscript(std::optional<TranscriptResult> transcript);
    [[nodiscard]] QDateTime startTime() const { return m_startTime; }
    [[nodiscard]] StorySegmentModel* storySegments() const { return m_storySegments; }
    [[nodiscard]] RecordListModel* savedProjects() const { return m_savedProjects; }
    [[nodiscard]] RecordListModel* mineVersions() const { return m_mineVersions; }
    [[nodiscard]] RecordListModel* buriedGold() const { return m_buriedGold; }

    // Whether each optional outcome is present, so views need no null checks.
    [[nodiscard]] bool hasResults() const { return m_results.has_value(); }
    [[nodiscard]] bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    [[nodiscard]] bool hasLastExportDir() const { return m_lastExportDir.has_value(); }
    [[nodiscard]] bool hasBuildResult() const { return m_buildResult.has_value(); }
    [[nodiscard]] bool hasAuditReport() const { return m_auditReport.has_value(); }

    // ---- object, log, cancel ----
    Q_INVOKABLE void cancel();      // asks the running run to stop; its generation ends at once
    Q_INVOKABLE void reset();       // back to idle; also ends the current generation
    Q_INVOKABLE void clearCaches(); // empties the cache folder except "transcripts" and "chunks", then reset()
    // Points lastExportDir at the export folder of a timeline or source name (ProjectStore::projectFolder()), so
    // a name from outside never becomes a path of its own.
    Q_INVOKABLE void setExportFolder(const QString& name);

    // Reads the saved mines again into savedProjects (listProjects(), newest first).
    Q_INVOKABLE void refreshProjects();

    // Starts a new run: ends the earlier generation, clears the cancel request, stamps startTime.
    [[nodiscard]] RunGuard beginRun();
    // A guard of the current generation, for helpers called by a run.
    [[nodiscard]] RunGuard runGuard() { return RunGuard(this, m_generation); }
    [[nodiscard]] Generation generation() const { return m_generation; }
    [[nodiscard]] bool stale(Generation generation) const { return generation != m_generation; }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

    void log(const QString& text, LogKind kind = LogKind::muted);
    // The stages of the current run, each made with what it may use of the pipeline (StageContext).
    [[nodiscard]] StageLog stageLog();
    [[nodiscard]] StoryAnalysis storyAnalysis();
    [[nodiscard]] WordTiming wordTiming();
    [[nodiscard]] ResolveBuild resolveBuild();
    [[nodiscard]] SourceClips sourceClips();
    [[nodiscard]] TimelineAudit timelineAudit();
    void fail(const QString& message);

    // ---- child processes ----
    // Options for a child of the current run (ChildProcess::run): registration so that the end of
    // the generation (cancel(), reset(), the next run) stops the child.
    [[nodiscard]] ChildProcess::Options childOptions();
    // How long a Resolve script may run (ResolveBuild); a build may run as long as it keeps
    // answering, and is stopped once Resolve stays silent this long.
    void setScriptTimeout(std::chrono::milliseconds timeout) { m_scriptTimeout = timeout; }

    // ---- media ingest (MediaIngest does the work; these tie it to the run and its state) ----
    // Probes the run's media side by side into probeResults, the log and the probe cache; what
    // the probes saw of the audio lets the extraction also read the loudness stage's samples.
    [[nodiscard]] QCoro::Task<void> probeAllMedia(QStringList paths);
    // Safe to call outside a run (the setup page does); touches no run state. A probe that
    // succeeded is kept in the probe cache, where the run of the file finds it.
    [[nodiscard]] QCoro::Task<Failable<ProbeResult>> probeMediaFile(QString path);

    // ---- audio extraction and chunking (MediaIngest::extract(), MediaIngest::chunk()) ----
    // The extracted audio's path; a failure's reason is "<file name>: <ffmpeg's last error line>",
    // empty when no tool gave one.
    [[nodiscard]] QCoro::Task<Failable<QString>> extractAudio(QStringList mediaPaths);
    // The files as the last extraction heard them (what a mine of its audio keeps of them), in its
    // order, and the layout of its audio; empty and nothing when it failed.
    [[nodiscard]] QList<FileIdentity> heardFiles() const;
    [[nodiscard]] std::optional<MediaAxis> heardLayout() const;
    // The sound stream each file was heard from (MediaIngest::Heard's); empty when it failed.
    [[nodiscard]] QMap<QString, int> heardStreams() const;
    [[nodiscard]] const QStringList& heardNotes() const { return m_heardNotes; }
    void setHeardNotes(QStringList notes);
    [[nodiscard]] QCoro::Task<QList<AudioChunk>> chunkAudio(QString path);

    // ---- the media axis ----
    // The axis of a run's media: the layout stored with the cached transcript of this media set
    // (the transcript's times lie on it, whatever order the list gives), else the last
    // extraction's layout when it was made from exactly these paths in this order, else the files
    // end to end in list order at their probed lengths (probeResults, then the probe cache).
    [[nodiscard]] MediaAxis mediaAxis(const QStringList& mediaPaths) const;
    // The same, with the files' lengths taken from `probes` (by full path). Without a recorded
    // layout the files lie as a fresh run would lay them: a file without sound takes no room (the
    // extraction gives it none), and a file of unknown length and every file after it take none
    // either: where they begin is not known, and a later file must never slide into an earlier
    // one's place.
    [[nodiscard]] static MediaAxis mediaAxis(const QStringList& mediaPaths, const QMap<QString, ProbeResult>& probes);
    // The layout recorded for exactly these media, when there is one.
    [[nodiscard]] static std::optional<MediaAxis> recordedAxis(const QStringList& mediaPaths);
    // `axis` with the sound starts it does not know taken from `probes`.
    [[nodiscard]] static MediaAxis withSoundStarts(const MediaAxis& axis, const QMap<QString, ProbeResult>& probes);

    // ---- a mine's media outside a run ----
    // Adds to probeResults what it lacks of lastMediaPaths, as a fresh run would see the files: the
    // probe cache where a file is unchanged, else a new probe; a file that has gone keeps the
    // length it was probed with. A mine opened later exports and builds from these. Waits for a
    // load already under way rather than starting another.
    [[nodiscard]] QCoro::Task<void> loadMediaProbes();
    // Starts loadMediaProbes() without awaiting it (a mine just opened).
    void startLoadingMediaProbes();
    // The layout of a mine that kept none, as its run laid its files: each file's sound end to
    // end at the length an extraction hears (MediaIngest::heardLength; a file without sound takes
    // no room), on its own clock from `probes`. From the first file whose length cannot be known
    // (not probed, changed since the mine was made, not decoded) no file takes room: a later file
    // must never slide into its place. Nullopt when the run ended.
    [[nodiscard]] QCoro::Task<std::optional<MediaAxis>> heardLayout(QStringList mediaPaths,
                                                                    QMap<QString, ProbeResult> probes, RunGuard guard);

    // ===== transcription and analysis (LocalPipeline_transcribe.cpp, LocalPipeline_stages.cpp) =====

    // Speech-to-text (Transcription): a few requests side by side, published in chunk order, each
    // chunk's lines placed at its own offset on the running axis. Nullopt when cancelled or when
    // no chunk gave a line.
    // With `keepSilence`, chunks that all answered without a line give an empty transcript, not none.
    [[nodiscard]] QCoro::Task<std::optional<TranscriptResult>> transcribe(QList<AudioChunk> chunks, QString language,
                                                                          bool keepSilence = false);

    // The loudness of each line on the axis of the run's media (lastMediaPaths()), reusing what
    // the probe and the extraction read of the same files. Nullopt when the run ended.
    [[nodiscard]] QCoro::Task<std::optional<EnergyProfile>> lineEnergy(QList<TimeSpan> lines);
    // Why a file can no longer give the sound its mine heard ("C0001.MOV is missing", "… has
    // changed since this mine was made"): checked against the mine's files, else (in the run that
    // makes the mine) the last extraction's. Nothing when it is that file.
    [[nodiscard]] std::optional<QString> notAsHeard(const QString& path) const;

    // ===== runs (LocalPipeline_runs.cpp) =====
    // A mining run on a Resolve timeline; ends by building the story timeline in Resolve.
    [[nodiscard]] QCoro::Task<void> run(QString timeline, MiningMode mode, double targetMinutes, QString language,
                                        StyleSliders sliders, std::optional<QString> presetId, QString referenceURL,
                                        bool isMagicMode, QString directorNotes = {});
    // A mining run on dropped files; ends after writing the segments file.
    [[nodiscard]] QCoro::Task<void> run(QStringList filePaths, MiningMode mode, double targetMinutes, QString language,
                                        StyleSliders sliders, std::optional<QString> presetId, QString referenceURL,
                                        bool isMagicMode, QString directorNotes = {});
    // The restyle run: the saved project's transcript with a new style, then exports and a build.
    [[nodiscard]] QCoro::Task<void> runFromProject(SavedProject project, double targetMinutes, StyleSliders sliders,
                                                   std::optional<QString> presetId, QString referenceURL,
                                                   bool isMagicMode, QString directorNotes = {});
    // The name a dropped-file run gives its export folder and saved project.
    [[nodiscard]] static QString droppedFilesName(const QStringList& filePaths);

    // The result versions kept in lastExportDir, ascending by version.
    [[nodiscard]] QList<MineVersion> listMineVersions() const;

    // ===== timeline build and audit (LocalPipeline_build.cpp; the audit run in LocalPipeline_runs.cpp) =====

    // Builds a new timeline in Resolve from segments.json through the story build script; the
    // outcome is published in buildResult (unless another story was set in `results` meanwhile;
    // setting one clears the line) and the log. Builds never overlap: one requested while another
    // runs waits for it.
    [[nodiscard]] QCoro::Task<void> buildTimelineFromSegmentsFile();
    // The older frame-based build of the current results; true when the script reported success.
    [[nodiscard]] QCoro::Task<bool> rebuildTimeline(QString name, QStringList mediaPaths);

    // Audits an existing cut against the cached transcript (TimelineAudit); the report lands in
    // auditReport.
    [[nodiscard]] QCoro::Task<void> auditTimeline(QString timeline);

signals:
    void stepChanged();
    void progressChanged();
    void logsChanged();
    void resultsChanged();
    void errorMessageChanged();
    void lastExportDirChanged();
    void lastMediaPathsChanged();
    void fileIdentitiesChanged();
    void mineLayoutChanged();
    void buildResultChanged();
    void auditReportChanged();
    void probeResultsChanged();
    void lastTranscriptChanged();
    void heardNotesChanged();
    void startTimeChanged();
    void buildTurnReleased(); // a Resolve build ended; a waiting one may start
    void mediaProbesLoaded();  // a loadMediaProbes() ended, however it ended

private:
    // QML views of the optional values (null when absent).
    [[nodiscard]] QVariant resultsVariant() const;
    [[nodiscard]] QVariant errorMessageVariant() const;
    [[nodiscard]] QVariant lastExportDirVariant() const;
    [[nodiscard]] QVariant lastMediaPathsVariant() const;
    [[nodiscard]] QVariant buildResultVariant() const;
    [[nodiscard]] QVariant auditReportVariant() const;
    [[nodiscard]] QVariant auditLayoutVariant() const;
    [[nodiscard]] QVariant mineLayoutVariant() const;
    [[nodiscard]] QVariantMap probeResultsVariant() const;
    [[nodiscard]] QVariant lastTranscriptVariant() const;

    [[nodiscard]] StageContext stageContext();
    // The transcription request of the word pass (Transcription::post), its failures logged.
    [[nodiscard]] QCoro::Task<std::optional<HttpExchange::Answer>> postForTranscription(QString path, QString granularity,
                                                                                      QString language, int timeoutMs);
    void setErrorMessage(std::optional<QString> message);
    void endGeneration();
    friend class RunGuard; // its childOptions() registers the run's children
    void registerChild(QProcess* process, Generation generation);

    PipelineStep m_step = PipelineStep::idle;
    double m_progress = 0;
    PipelineLogModel* m_logModel = nullptr;
    StorySegmentModel* m_storySegments = nullptr;
    RecordListModel* m_savedProjects = nullptr;
    RecordListModel* m_mineVersions = nullptr;
    RecordListModel* m_buriedGold = nullptr;
    std::optional<MiningResults> m_results;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_lastExportDir;
    std::optional<QStringList> m_lastMediaPaths;
    std::optional<BuildOutcome> m_buildResult;
    // Counts the stories set in `results`: a build publishes its outcome only while its story is.
    std::uint64_t m_storySerial = 0;
    std::optional<AuditReport> m_auditReport;
    QMap<QString, ProbeResult> m_probeResults;
    QList<FileIdentity> m_fileIdentities;
    QSet<QString> m_saidOfMine; // notes on the current mine's files, each said once
    bool m_identitiesUnsaved = false;
    bool m_mineToAnchor = false;
    bool m_anchorsUnsaved = false;
    std::optional<Generation> m_savedWithoutSegments;
    std::optional<MediaAxis> m_mineLayout;
    std::optional<MediaAxis> m_auditLayout;
    QStringList m_heardNotes;

    std::unique_ptr<MediaIngest> m_ingest;
    std::optional<TranscriptResult> m_lastTranscript;
    QDateTime m_startTime;

    // ---- transcription and analysis ----
    // Shared so that a request in flight keeps its manager alive if the pipeline goes away.
    [[nodiscard]] std::shared_ptr<QNetworkAccessManager> network();
    std::shared_ptr<QNetworkAccessManager> m_network;
    [[nodiscard]] Transcription::Host transcriptionHost();
    Transcription m_transcription{transcriptionHost()};

    bool m_cancelled = false;
    Generation m_generation = 1;
    QList<QPair<QPointer<QProcess>, Generation>> m_children; // children a cancel stops
    std::chrono::milliseconds m_scriptTimeout{ResolveScript::defaultTimeout};

    // ---- timeline build and audit ----
    class BuildTurn;
    // Waits until no other Resolve build runs; false when the caller's run ended meanwhile.
    [[nodiscard]] QCoro::Task<bool> waitForBuildTurn(RunGuard guard);
    [[nodiscard]] QCoro::Task<BuildOutcome> buildResolveTimeline(QString name, MiningResults analysis,
                                                                 QStringList mediaPaths);
    // A build's media: the axis of `mediaPaths` and the probes of its files. A file that neither
    // this run's probes nor the probe cache knows (a mine saved before layouts were kept, whose
    // probe cache was cleared or holds another run's files) is probed afresh; a file that is gone
    // is named in the log. Nullopt when the run ended.
    struct BuildMedia {
        MediaAxis axis;
        QMap<QString, ProbeResult> probes;
        QList<MediaFileInfo> media; // MediaRecords of the paths, as the edit lists take them
    };
    // `anchored`: files the story's moments name beyond `mediaPaths`; probed and listed too.
    [[nodiscard]] QCoro::Task<std::optional<BuildMedia>> buildMedia(QStringList mediaPaths, RunGuard guard,
                                                                    QStringList anchored = {});
    // The probes of `mediaPaths` by full path, as buildMedia() gathers them; a file that is gone and
    // never probed, or that no longer probes, has none and is named in the log. Nullopt when the
    // run ended. `anchored`: the story being built has its moments tied to their files, so a file
    // of unknown length leaves only its own out.
    [[nodiscard]] QCoro::Task<std::optional<QMap<QString, ProbeResult>>> gatherProbes(QStringList mediaPaths,
                                                                                     RunGuard guard,
                                                                                     bool anchored = false);
    // Keeps what gatherProbes() found of the current media for the results page.
    void adoptProbes(const QStringList& mediaPaths, const QMap<QString, ProbeResult>& probes);
    // Ties an older mine's moments to their files (setMineToAnchor()) once its files are probed:
    // on the layout it kept, with each file's sound start from today's probe where the layout
    // lacks it, else on heardLayout(). The story, the segments file and the mine layout follow.
    [[nodiscard]] QCoro::Task<void> anchorOlderMine(RunGuard guard);
    // Brings the mine's file identities up to date once its files are probed: one taken before
    // fingerprints were kept, or of a file copied since, is taken again where it is still the
    // same file, and the mine keeps them.
    void settleFileIdentities(const QMap<QString, ProbeResult>& probes);
    // Why each file's probe failed this session, while the file stays as it was then.
    static WhileUnchanged<QString>& failedProbes();
    // Logs a note on the current mine's files once, however often its files are read.
    void sayOnce(const QString& line, LogKind kind);
    bool m_building = false;
    bool m_loadingMediaProbes = false;
};
