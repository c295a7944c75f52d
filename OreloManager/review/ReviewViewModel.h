#pragma once

#include "AudioPreviewPlayer.h"
#include "ReviewActionLog.h"
#include "TranscriptFilterModel.h"
#include "WordTimings.h"

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "PreviewLocator.h"
#include "models/FileIdentity.h"
#include "models/StorySegmentModel.h"
#include "models/TranscriptModels.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The state of the review page ("The Discovery"): its working copy of the story, the audio
// preview with its clock, the word timings, and the review actions it logs. The page draws it
// and calls its operations; the wizard hands it copies of the run's values and takes back only
// the edited list.
class ReviewViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(
        QVariantList initialSegments READ initialSegmentsList WRITE setInitialSegments NOTIFY inputsChanged)
    Q_PROPERTY(QStringList mediaPaths READ mediaPaths WRITE setMediaPaths NOTIFY inputsChanged)
    // What the mine knows of its files (the pipeline's fileIdentities): a moment of a file that is
    // no longer the one the mine was made from is not played.
    Q_PROPERTY(QVariant fileIdentities READ fileIdentitiesValue WRITE setFileIdentitiesValue NOTIFY inputsChanged)
    // The layout the mine's times lie on, with the sound it heard of each file (the pipeline's
    // mineLayout; a MediaAxis, undefined without one): it answers ahead of any cache.
    Q_PROPERTY(QVariant layout READ layoutValue WRITE setLayoutValue NOTIFY inputsChanged)
    // The mine's folder, which keeps the word timings of its story.
    Q_PROPERTY(QString mineFolder READ mineFolder WRITE setMineFolder NOTIFY inputsChanged)
    Q_PROPERTY(
        QVariantList fullTranscript READ fullTranscriptList WRITE setFullTranscript NOTIFY inputsChanged)
    Q_PROPERTY(StorySegmentModel* segments READ segments CONSTANT)
    // The whole transcript, narrowed in place by its search.
    Q_PROPERTY(TranscriptFilterModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(AudioPreviewPlayer* player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(QVariant playingSegment READ playingSegmentValue NOTIFY playbackChanged)
    Q_PROPERTY(double currentPlaybackTime READ currentPlaybackTime NOTIFY currentPlaybackTimeChanged)
    Q_PROPERTY(QString headerFigures READ headerFigures NOTIFY storyChanged)
    Q_PROPERTY(QVariantMap chapterGems READ chapterGems NOTIFY storyChanged)
    Q_PROPERTY(QVariant draggingSegment READ draggingSegmentValue NOTIFY draggingSegmentChanged)
    Q_PROPERTY(int reviewActionCount READ reviewActionCount NOTIFY reviewActionsChanged)
    Q_PROPERTY(int wordTimingsRevision READ wordTimingsRevision NOTIFY wordTimingsChanged)
    Q_PROPERTY(QString logPath READ logPath WRITE setLogPath NOTIFY logPathChanged)
    // Why the last preview pressed did not play (no sound output, a moment outside the media);
    // empty once one plays.
    Q_PROPERTY(QString previewProblem READ previewProblem NOTIFY previewProblemChanged)

public:
    explicit ReviewViewModel(QObject* parent = nullptr);
    ~ReviewViewModel() override;

    [[nodiscard]] QVariantList initialSegmentsList() const;
    void setInitialSegments(const QVariantList& segments);
    void setInitialSegments(const QList<StorySegment>& segments);
    [[nodiscard]] const QStringList& mediaPaths() const { return m_mediaPaths; }
    void setMediaPaths(const QStringList& paths);
    [[nodiscard]] const QList<FileIdentity>& fileIdentities() const { return m_fileIdentities; }
    void setFileIdentities(const QList<FileIdentity>& identities);
    [[nodiscard]] QVariant fileIdentitiesValue() const { return QVariant::fromValue(m_fileIdentities); }
    void setFileIdentitiesValue(const QVariant& value);
    [[nodiscard]] QVariant layoutValue() const { return m_layout ? QVariant::fromValue(*m_layout) : QVariant(); }
    void setLayoutValue(const QVariant& value);
    void setLayout(std::optional<MediaAxis> layout);
    [[nodiscard]] const QString& mineFolder() const { return m_mineFolder; }
    void setMineFolder(const QString& folder);
    [[nodiscard]] QVariantList fullTranscriptList() const;
    void setFullTranscript(const QVariantList& lines);
    [[nodiscard]] const QList<TranscriptSegment>& fullTranscript() const { return m_fullTranscript; }

    [[nodiscard]] StorySegmentModel* segments() const { return m_segments; }
    [[nodiscard]] TranscriptFilterModel* transcript() const { return m_transcript; }
    [[nodiscard]] QList<StorySegment> segmentList() const { return m_segments->records<StorySegment>(); }
    // The player of the preview; the Qt Multimedia one unless another was given.
    [[nodiscard]] AudioPreviewPlayer* player();
    void setPlayer(AudioPreviewPlayer* player);

    [[nodiscard]] const std::optional<qint64>& playingSegment() const { return m_playingSegment; }
    [[nodiscard]] QVariant playingSegmentValue() const;
    [[nodiscard]] double currentPlaybackTime() const { return m_currentPlaybackTime; }
    [[nodiscard]] QString headerFigures() const;
    [[nodiscard]] QVariantMap chapterGems() const;
    [[nodiscard]] QVariant draggingSegmentValue() const;
    [[nodiscard]] const QList<ReviewAction>& reviewActions() const { return m_reviewActions; }
    [[nodiscard]] int reviewActionCount() const { return static_cast<int>(m_reviewActions.size()); }
    [[nodiscard]] int wordTimingsRevision() const { return m_wordTimingsRevision; }
    [[nodiscard]] const QString& logPath() const { return m_logPath; }
    void setLogPath(const QString& path);
    [[nodiscard]] const QString& previewProblem() const { return m_previewProblem; }
    [[nodiscard]] bool isPreviewRunning() const
    {
        return m_progressTimer.isActive() || m_endTimer.isActive();
    }

    // ---- lifecycle ----
    // Each appearance: the working list becomes a copy of the initial segments, then the word
    // timings are read again.
    Q_INVOKABLE void appear();
    // Leaving the screen: the preview stops and the review actions are appended to the log.
    Q_INVOKABLE void disappear();

    // ---- preview ----
    // A press starts the preview once the axis is known (at once when it is cached); a later press
    // or a stop meanwhile takes its place.
    Q_INVOKABLE void togglePlay(qint64 segmentId);
    Q_INVOKABLE void stopPlayback();
    Q_INVOKABLE void playTranscriptSegment(double start, double end);

    // ---- edits ----
    Q_INVOKABLE void deleteSegment(int position);
    Q_INVOKABLE void startDrag(qint64 segmentId);
    // A drag entering the card of `targetId`: the dragged segment takes that card's place.
    Q_INVOKABLE bool dropEntered(qint64 targetId);
    Q_INVOKABLE bool performDrop();
    // Stops the preview and hands back the list in its current order, for "Send to Resolve".
    Q_INVOKABLE QVariantList takeEditedSegments();
    void saveReviewActions();

    // ---- what the cards and the transcript read ----
    // The gem index of a chapter (undefined or a text), -1 for the muted colour.
    Q_INVOKABLE int chapterGem(const QVariant& chapter) const;
    // The words of a segment as {word, start, end} rows, or undefined when there are none.
    Q_INVOKABLE QVariant wordsFor(qint64 segmentId) const;
    // Groups of the map for the current order: {name, members: [positions]}.
    Q_INVOKABLE QVariantList mapGroups() const;
    // The media file a moment comes from, named as the source list names it (folders added where
    // files share a name); empty when no file of the run has that name. A moment tied to its file
    // (`sourcePath`) names that file; one of an older story, the file the run's layout gives it
    // by the rule the lists cut by, else the file of its name.
    Q_INVOKABLE QString sourceFileText(const QString& sourceClip, double startTime, double endTime,
                                       const QString& sourcePath = QString()) const;
    // Where a moment lies in the file its card names: {range: "0:32 → 0:42" in that file,
    // clock: "TC 10:00:32:12" on the file's timecode, "TOD 14:03:12" on a recorder's time of
    // day, empty without either}. A moment tied to its file is read from its anchor; one of an
    // older story from the file the run's layout gives it (the one holding most of it), else the
    // joined time as it stands.
    // Also {length: the seconds every list cuts of it, cut: "cut short to 5.4s — it runs past the
    // last picture of C0001.MOV" when its file's picture ends before the moment does, else empty}.
    Q_INVOKABLE QVariantMap sourceTimes(const QString& sourceClip, double startTime, double endTime,
                                        const QString& sourcePath, const QVariant& sourceIn,
                                        const QVariant& sourceOut) const;

signals:
    void inputsChanged();
    void playerChanged();
    void playbackChanged();
    void currentPlaybackTimeChanged();
    void storyChanged();
    void draggingSegmentChanged();
    void reviewActionsChanged();
    void wordTimingsChanged();
    void logPathChanged();
    void previewProblemChanged();
    // The log of this review's changes could not be written: the line says where and why.
    void reviewActionsNotKept(const QString& line);

private:
    void loadWordTimestamps();
    // The axis the preview plays from: read once, and again only when the files it comes from change.
    [[nodiscard]] QCoro::Task<MediaAxis> previewAxis();
    // `anchored`: the file and offset a moment tied to its file plays from; without it the axis says.
    QCoro::Task<void> startPreview(double start, double end, std::optional<qint64> segmentId,
                                   std::optional<PreviewLocator::Target> anchored = std::nullopt);
    void setPlaying(std::optional<qint64> id);
    void setCurrentPlaybackTime(double time);
    void setPreviewProblem(const QString& problem);
    void logAction(ReviewAction action);
    [[nodiscard]] qsizetype positionOf(qint64 id) const;

    QList<StorySegment> m_initialSegments;
    QString m_previewProblem;
    QStringList m_mediaPaths;
    QList<FileIdentity> m_fileIdentities;
    QString m_mineFolder;
    std::optional<MediaAxis> m_layout;
    QList<TranscriptSegment> m_fullTranscript;
    StorySegmentModel* m_segments;
    TranscriptFilterModel* m_transcript;
    QPointer<AudioPreviewPlayer> m_player;
    AudioPreviewPlayer* m_ownPlayer = nullptr;
    bool m_playerOpen = false;

    std::optional<qint64> m_playingSegment;
    double m_currentPlaybackTime = 0;
    double m_previewLocalStart = 0;
    QTimer m_progressTimer;
    QTimer m_endTimer;
    std::optional<MediaAxis> m_previewAxis;
    // The run's axis as the files' names read it, without measuring any file: made at the first
    // name asked for, dropped when the files change.
    mutable std::optional<MediaAxis> m_namesAxis;
    // The mine's layout when it holds exactly these files, else the one the caches recorded.
    [[nodiscard]] std::optional<MediaAxis> recordedLayout() const;
    const MediaAxis& namesAxis() const;
    // The sound stream of `path` a preview plays.
    [[nodiscard]] int heardStream(const QString& path) const;
    // An older story's moment on the run's layout: the file holding most of it and the part it
    // covers on that file's own clock, as every list and the preview take it.
    struct LaidPart {
        QString path;
        double in = 0;
        double out = 0;
    };
    std::optional<LaidPart> laidPart(double startTime, double endTime) const;
    // Where a card's moment lies in the file it names, cut at that file's last picture as the
    // lists cut it: the file (empty when none is known), the part, and whether the picture cut it.
    struct CardPart {
        QString path;
        double in = 0;
        double out = 0;
        bool cutByPicture = false;
    };
    CardPart cardPart(const QString& sourceClip, double startTime, double endTime, const QString& sourcePath,
                      const QVariant& sourceIn, const QVariant& sourceOut) const;
    [[nodiscard]] const std::optional<ProbeResult>& cardProbe(const QString& path) const;
    // The seconds the lists cut of a moment of the working story.
    [[nodiscard]] double cutLength(const StorySegment& segment) const;
    // The probe of each file a card named, as the probe cache keeps it; dropped with the axis.
    mutable QHash<QString, std::optional<ProbeResult>> m_namesProbes;
    QList<FileStamp> m_previewAxisSources;
    quint64 m_previewRequest = 0; // counts stops; a start that waited through one gives way

    std::optional<StorySegment> m_draggingSegment;
    QList<ReviewAction> m_reviewActions;
    // Each chapter's gem for the current order, kept with the story: every card reads it.
    QHash<QString, int> m_gemTable;
    WordTimingCache m_wordTimestampsCache;
    int m_wordTimingsRevision = 0;
    QString m_logPath;
};
