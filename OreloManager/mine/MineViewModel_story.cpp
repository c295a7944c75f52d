// The reviewed story the wizard keeps: its edit saved in the mine, handed to the build, and the
// files of its folder made again from what was saved.
#include "MineViewModel.h"

#include "GoldStory.h"
#include "SegmentValues.h"
#include "StoryEditExports.h"

#include "pipeline/ExportFolder.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/StoryExports.h"
#include "platform/Paths.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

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

} // namespace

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
    const std::optional<MiningResults>& previous = m_pipeline->results();
    if (!previous)
        return true;
    double total = 0;
    for (const StorySegment& segment : segments)
        total += segment.endTime - segment.startTime;
    MiningResults edited;
    edited.segments = withStoryAnchors(segments, previous->segments);
    edited.structure = structureOfEdit(*previous, segments);
    edited.subtitles = previous->subtitles;
    edited.estimatedDuration = total;
    // The story sent or carried on is the mine's saved story: the review's edits are the user's
    // work, and the reopened mine, its card and its history all show them. The page, the build and
    // the folder's files take it only once it is saved.
    const std::optional<QString> folder = m_pipeline->lastExportDir();
    std::optional<ProjectStore::KeptStory> kept;
    if (folder) {
        QStringList problems;
        const StageLog collect = [&problems](const QString& line, LogKind) { problems.append(line.trimmed()); };
        // The layout its anchors lie on goes with them, once every moment is placed on it.
        const MediaAxis* layout = m_pipeline->mineToAnchor()
                                      ? nullptr
                                      : m_pipeline->mineLayout(m_pipeline->lastMediaPaths().value_or(QStringList()));
        const Failable<ProjectStore::KeptStory> saved = ProjectStore::keepStory(
            *folder, edited, collect, layout ? std::optional<MediaAxis>(*layout) : std::nullopt, m_pipeline->otherTakes());
        for (const QString& line : std::as_const(problems))
            addStoryProblem(line);
        setSavedProjects(ProjectStore::listProjects());
        if (!saved) {
            // The page stays on the saved story (the segments file still holds it), so nothing
            // built or exported from here is an edit the mine does not hold. A story sent as it
            // was saved is built all the same.
            const bool unchanged = sameSegments(edited.segments, previous->segments);
            addStoryProblem(QStringLiteral("⚠ Your edit was not saved: ") + saved.reason()
                            + QStringLiteral(" — the mine and its folder keep the story before it")
                            + (unchanged ? QString()
                                         : QStringLiteral(", and what this page shows, builds and exports is that story")
                                               + (handedOver ? QStringLiteral("; nothing was sent to Resolve") : QString())));
            const bool written = unchanged && handOverToBuild(segments);
            if (handedOver)
                *handedOver = written;
            return true;
        }
        kept = *saved;
    }
    m_pipeline->setResults(edited);
    const bool written = handOverToBuild(segments);
    if (handedOver)
        *handedOver = written;
    if (kept) {
        m_editSavedIn = kept->savedIn;
        for (const QString& line : kept->behind)
            addFileProblem(line);
        rewriteStoryTexts(*folder);
    }
    rewriteEditLists();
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
