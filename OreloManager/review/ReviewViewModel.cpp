// The review page's story, transcript and edits; the preview's playback is in
// ReviewViewModel_preview.cpp.
#include "ReviewViewModel.h"

#include "ChapterPalette.h"
#include "MapLayout.h"
#include "ReviewFormat.h"
#include "mine/SegmentValues.h"
#include "pipeline/WordTiming.h"

#include <QFile>
#include <QJSValue>

namespace {

// Unwraps a script value into the ordinary QVariant it holds; other values pass through, so
// callers take input from C++ and QML alike.
QVariant plainValue(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

// Accepts a typed TranscriptSegment or a map from script; for other values it returns nothing and
// setFullTranscript() leaves the line out. A map is not refused for lacking keys: they read as 0
// or empty text.
std::optional<TranscriptSegment> transcriptLineFrom(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<TranscriptSegment>())
        return value.value<TranscriptSegment>();
    const QVariant plain = plainValue(value);
    if (plain.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = plain.toMap();
    TranscriptSegment line;
    line.start = map.value(QStringLiteral("start")).toDouble();
    line.end = map.value(QStringLiteral("end")).toDouble();
    line.text = map.value(QStringLiteral("text")).toString();
    line.language = map.value(QStringLiteral("language")).toString();
    return line;
}

} // namespace

ReviewViewModel::ReviewViewModel(QObject* parent)
    : QObject(parent)
    , m_segments(new StorySegmentModel(this))
    , m_transcript(new TranscriptFilterModel(this))
    , m_logPath(ReviewActionLog::path())
{
    // Integer division gives 33 ms, so about 30 updates a second.
    m_progressTimer.setInterval(1000 / 30);
    m_progressTimer.setTimerType(Qt::PreciseTimer);
    // The player counts from the start of its file, the page from the start of the preview: with a
    // local start of 40 s, a player at 42.5 s reads as 2.5 s.
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_player && m_playerOpen)
            setCurrentPlaybackTime(m_player->currentTime() - m_previewLocalStart);
    });
    // Runs once for the length of the preview and ends it through stopPlayback(), which also halts
    // the progress timer.
    m_endTimer.setSingleShot(true);
    connect(&m_endTimer, &QTimer::timeout, this, &ReviewViewModel::stopPlayback);
    // The gem table is rebuilt before the signal, because chapterGems and chapterGem() read it
    // when the page answers storyChanged.
    const auto story = [this] {
        m_gemTable = ChapterPalette::gemIndices(segmentList());
        emit storyChanged();
    };
    // Only these three signals refresh the gems and header figures; an edit the model announces in
    // another way needs its own connection here.
    connect(m_segments, &QAbstractItemModel::modelReset, this, story);
    connect(m_segments, &QAbstractItemModel::rowsRemoved, this, story);
    connect(m_segments, &QAbstractItemModel::rowsMoved, this, story);
}

// A player given through setPlayer() may outlive this object, so its sound is stopped here.
// stopPlayback() would also emit change signals in the middle of destruction.
ReviewViewModel::~ReviewViewModel()
{
    m_progressTimer.stop();
    m_endTimer.stop();
    if (m_player && m_playerOpen)
        m_player->stop();
}

QVariantList ReviewViewModel::initialSegmentsList() const
{
    return ModelVariant::list(m_initialSegments);
}

// Values that cannot be read as a segment are skipped, so the stored list may be shorter than the
// one passed in.
void ReviewViewModel::setInitialSegments(const QVariantList& segments)
{
    QList<StorySegment> list;
    for (const QVariant& value : segments) {
        if (auto segment = storySegmentFromValue(value))
            list.append(*segment);
    }
    setInitialSegments(list);
}

// A copy of the run's story, an outcome: announced on every write, an equal one too.
void ReviewViewModel::setInitialSegments(const QList<StorySegment>& segments)
{
    m_initialSegments = segments;
    // An older mine's story is tied to its files after the page opened: the cards as they are
    // now (edited or not) take each moment's file and part where the mine placed it.
    QList<StorySegment> working = segmentList();
    bool placed = false;
    for (StorySegment& segment : working) {
        // Cards are matched by index and exact times, not by position, since the working list may
        // have been reordered or shortened by edits.
        const auto same = std::find_if(segments.cbegin(), segments.cend(), [&segment](const StorySegment& other) {
            return other.index == segment.index && other.startTime == segment.startTime
                   && other.endTime == segment.endTime;
        });
        // A card that already has this file and part is left alone, so writing the same story
        // again does not reset the model.
        if (same == segments.cend() || !same->isAnchored()
            || (segment.sourcePath == same->sourcePath && segment.sourceIn == same->sourceIn
                && segment.sourceOut == same->sourceOut))
            continue;
        segment.sourcePath = same->sourcePath;
        segment.sourceIn = same->sourceIn;
        segment.sourceOut = same->sourceOut;
        segment.sourceClip = same->sourceClip;
        placed = true;
    }
    if (placed) {
        // Its files were probed to place it: the clocks the cards read are known now.
        m_namesProbes.clear();
        // Comes after the probes are dropped: the reset leads to storyChanged, and headerFigures
        // read in answer looks the probes up again through cardProbe().
        m_segments->setRecords(working);
    }
    emit inputsChanged();
}

// The names axis and card probes are built from this list and go with it. The preview axis needs
// no reset here: previewAxis() compares file stamps that include these paths.
void ReviewViewModel::setMediaPaths(const QStringList& paths)
{
    if (m_mediaPaths == paths)
        return;
    m_mediaPaths = paths;
    m_namesAxis.reset();
    m_namesProbes.clear();
    emit inputsChanged();
}

// Consulted when a preview starts, so one already playing goes on.
void ReviewViewModel::setFileIdentities(const QList<FileIdentity>& identities)
{
    if (m_fileIdentities == identities)
        return;
    m_fileIdentities = identities;
    emit inputsChanged();
}

// A value of another type, undefined included, clears the list.
void ReviewViewModel::setFileIdentitiesValue(const QVariant& value)
{
    setFileIdentities(value.metaType() == QMetaType::fromType<QList<FileIdentity>>() ? value.value<QList<FileIdentity>>()
                                                                                   : QList<FileIdentity>());
}

void ReviewViewModel::setLayoutValue(const QVariant& value)
{
    setLayout(value.metaType() == QMetaType::fromType<MediaAxis>() ? std::optional<MediaAxis>(value.value<MediaAxis>())
                                                                   : std::nullopt);
}

// The preview axis is dropped explicitly because the stamps previewAxis() compares cover the media
// and cache files, not this layout; without the reset an axis from the old layout would stay in
// use.
void ReviewViewModel::setLayout(std::optional<MediaAxis> layout)
{
    if (m_layout == layout)
        return;
    m_layout = std::move(layout);
    m_namesAxis.reset();
    m_previewAxis.reset();
    emit inputsChanged();
}

// Reads nothing by itself: the word timings of the new folder are loaded at the next appear().
void ReviewViewModel::setMineFolder(const QString& folder)
{
    if (m_mineFolder == folder)
        return;
    m_mineFolder = folder;
    emit inputsChanged();
}

QVariantList ReviewViewModel::fullTranscriptList() const
{
    return ModelVariant::list(m_fullTranscript);
}

// A copy of the run's transcript, an outcome: announced on every write, an equal one too.
void ReviewViewModel::setFullTranscript(const QVariantList& lines)
{
    m_fullTranscript.clear();
    for (const QVariant& value : lines) {
        if (auto line = transcriptLineFrom(value))
            m_fullTranscript.append(*line);
    }
    m_transcript->setLines(m_fullTranscript);
    emit inputsChanged();
}

QVariant ReviewViewModel::playingSegmentValue() const
{
    return ModelVariant::optional(m_playingSegment);
}

// Sums cutLength() rather than end minus start, so the total matches what is really cut: a moment
// at 10 to 20 s of a file whose picture ends at 16 s adds 6 s, not 10.
QString ReviewViewModel::headerFigures() const
{
    const QList<StorySegment> list = segmentList();
    double total = 0;
    for (const StorySegment& segment : list)
        total += cutLength(segment);
    return ReviewFormat::headerFigures(list.size(), total);
}

QVariantMap ReviewViewModel::chapterGems() const
{
    QVariantMap out;
    for (auto it = m_gemTable.begin(); it != m_gemTable.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariant ReviewViewModel::draggingSegmentValue() const
{
    return ModelVariant::optional(m_draggingSegment);
}

void ReviewViewModel::setLogPath(const QString& path)
{
    if (m_logPath == path)
        return;
    m_logPath = path;
    emit logPathChanged();
}

// ---- lifecycle ----

void ReviewViewModel::appear()
{
    m_segments->setRecords(m_initialSegments);
    loadWordTimestamps();
}

void ReviewViewModel::disappear()
{
    stopPlayback();
    saveReviewActions();
}

void ReviewViewModel::loadWordTimestamps()
{
    // The words this story was given, kept with its mine; none without one.
    if (m_mineFolder.isEmpty())
        return;
    QFile file(WordTiming::fileIn(m_mineFolder));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // wordsFor() is a plain call that QML cannot watch, so the revision gives bindings something
    // that changes. When the file cannot be opened or loaded, the revision stays as it was.
    if (WordTimings::load(file.readAll(), m_initialSegments, m_wordTimestampsCache)) {
        ++m_wordTimingsRevision;
        emit wordTimingsChanged();
    }
}

// ---- edits ----

qsizetype ReviewViewModel::positionOf(qint64 id) const
{
    // Searched afresh on each call, because moves and removals shift positions while ids stay with
    // their segments.
    const QList<StorySegment> list = segmentList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id() == id)
            return i;
    }
    return -1;
}

// Actions are only gathered in memory here; saveReviewActions() takes them to the log file.
void ReviewViewModel::logAction(ReviewAction action)
{
    m_reviewActions.append(std::move(action));
    emit reviewActionsChanged();
}

void ReviewViewModel::deleteSegment(int position)
{
    const QList<StorySegment> list = segmentList();
    if (position < 0 || position >= list.size())
        return;
    // Refers into the local list, not the model, so it stays valid through the logging and the
    // removal below.
    const StorySegment& segment = list[position];
    logAction(ReviewAction{QStringLiteral("delete"), ReviewAction::now(), segment.id(), segment.chapter,
                           ReviewFormat::deleteDetail(position, segment.startTime, segment.endTime)});
    // Stopped before the row goes, so the playing id does not name a card that has left the list.
    if (m_playingSegment && *m_playingSegment == segment.id())
        stopPlayback();
    m_segments->remove(position);
}

void ReviewViewModel::startDrag(qint64 segmentId)
{
    const qsizetype position = positionOf(segmentId);
    if (position < 0)
        return;
    // Keeps a copy of the whole segment; the later steps find its row again by id, as its position
    // changes during the drag.
    m_draggingSegment = segmentList().at(position);
    emit draggingSegmentChanged();
}

// Moves the row at once for each card entered, and logs each step. Dragging the first of three
// cards over the second and then the third logs "moved from 0 to 1" and "moved from 1 to 2".
// Entering its own card, or having no drag under way, changes nothing.
bool ReviewViewModel::dropEntered(qint64 targetId)
{
    if (!m_draggingSegment || m_draggingSegment->id() == targetId)
        return false;
    const qsizetype from = positionOf(m_draggingSegment->id());
    const qsizetype to = positionOf(targetId);
    if (from < 0 || to < 0)
        return false;
    logAction(ReviewAction{QStringLiteral("reorder"), ReviewAction::now(), m_draggingSegment->id(),
                           m_draggingSegment->chapter, ReviewFormat::reorderDetail(from, to)});
    m_segments->move(static_cast<int>(from), static_cast<int>(to));
    return true;
}

// The order was already settled by dropEntered(), so the drop only ends the drag.
bool ReviewViewModel::performDrop()
{
    m_draggingSegment.reset();
    emit draggingSegmentChanged();
    return true;
}

QVariantList ReviewViewModel::takeEditedSegments()
{
    stopPlayback();
    return m_segments->values();
}

void ReviewViewModel::saveReviewActions()
{
    // A failed write is reported by signal, since disappear() has no result to hand back.
    if (const Failable<> kept = ReviewActionLog::append(m_logPath, m_reviewActions); !kept)
        emit reviewActionsNotKept(QStringLiteral("⚠ This review's removals and moves were not added to ") + m_logPath
                                  + QStringLiteral(": ") + kept.reason());
}

// ---- reads ----

int ReviewViewModel::chapterGem(const QVariant& chapter) const
{
    const QVariant plain = plainValue(chapter);
    // An undefined or null chapter is passed on as no name, which is distinct from a chapter whose
    // name is empty text.
    std::optional<QString> name;
    if (plain.isValid() && !plain.isNull())
        name = plain.toString();
    return ChapterPalette::gemFor(m_gemTable, name);
}

QVariant ReviewViewModel::wordsFor(qint64 segmentId) const
{
    const auto found = m_wordTimestampsCache.constFind(segmentId);
    // An id without a cache entry gives an invalid QVariant, undefined in QML; an entry holding no
    // words gives an empty list instead.
    if (found == m_wordTimestampsCache.constEnd())
        return {};
    QVariantList rows;
    for (const WordTimestampData& word : *found) {
        rows.append(QVariantMap{{QStringLiteral("id"), word.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("word"), word.word},
                                {QStringLiteral("start"), word.start},
                                {QStringLiteral("end"), word.end}});
    }
    return rows;
}

// Members are positions in the list as it stands at this call, so a move or removal makes an
// earlier result stale and the groups must be asked for again.
QVariantList ReviewViewModel::mapGroups() const
{
    QVariantList out;
    for (const MapLayout::Group& group : MapLayout::groups(segmentList())) {
        QVariantList members;
        for (qsizetype member : group.members)
            members.append(static_cast<int>(member));
        out.append(QVariantMap{{QStringLiteral("name"), group.name}, {QStringLiteral("members"), members}});
    }
    return out;
}
