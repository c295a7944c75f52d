#include "ResultsActions.h"

#include "StoryEditExports.h"
#include "pipeline/LocalPipeline.h"
#include "resolve/StoryAnchors.h"

#include <QCoro/QCoroTask>

namespace {

std::optional<MiningResults> miningResults(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<MiningResults>())
        return value.value<MiningResults>();
    return std::nullopt;
}

} // namespace

ResultsActions::ResultsActions(QObject* parent)
    : QObject(parent)
    , m_ownRevealer(new FileRevealer(this))
{
    m_revealer = m_ownRevealer;
    connect(m_revealer, &FileRevealer::notShown, this, &ResultsActions::takeNotShown);
}

QObject* ResultsActions::pipelineObject() const
{
    return m_pipeline;
}

void ResultsActions::setPipeline(QObject* object)
{
    auto* pipeline = qobject_cast<LocalPipeline*>(object);
    if (m_pipeline == pipeline)
        return;
    m_pipeline = pipeline;
    emit pipelineChanged();
}

void ResultsActions::setRevealer(FileRevealer* revealer)
{
    if (!revealer)
        revealer = m_ownRevealer;
    if (m_revealer == revealer)
        return;
    if (m_revealer)
        disconnect(m_revealer, &FileRevealer::notShown, this, &ResultsActions::takeNotShown);
    m_revealer = revealer;
    connect(m_revealer, &FileRevealer::notShown, this, &ResultsActions::takeNotShown);
    emit revealerChanged();
}

// Follows the pipeline's results, an outcome: every write is announced, an equal one too.
void ResultsActions::setResults(const QVariant& results)
{
    m_results = results;
    emit resultsChanged();
}

void ResultsActions::setExportDir(const QVariant& dir)
{
    if (m_exportDir == dir)
        return;
    m_exportDir = dir;
    emit exportDirChanged();
}

void ResultsActions::setUnshownPath(const QString& path)
{
    if (m_unshownPath == path)
        return;
    m_unshownPath = path;
    emit unshownPathChanged();
}

FileRevealer* ResultsActions::revealerForRequest(const QString& path)
{
    setUnshownPath({});
    m_requested = path;
    return m_revealer;
}

void ResultsActions::takeNotShown(const QString& path)
{
    // An earlier request's answer may come after a later request was made (each waits on its own
    // file manager or opener): only the latest one's is shown.
    if (path == m_requested)
        setUnshownPath(path);
}

std::optional<QString> ResultsActions::folder() const
{
    if (m_exportDir.metaType() == QMetaType::fromType<QString>())
        return m_exportDir.toString();
    return std::nullopt;
}

void ResultsActions::exportEditList(Format format)
{
    // (No variable declared in a condition spans the await: GCC 12 destroys such ones twice.)
    [](QPointer<ResultsActions> self, Format format) -> QCoro::Task<void> {
        LocalPipeline* pipeline = self->m_pipeline;
        QString failure;
        if (pipeline) {
            try {
                QCoro::Task<void> loading = pipeline->loadMediaProbes();
                co_await std::move(loading);
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            const QString line = StoryEditExports::consolePrefix(StoryEditExports::Format(format)) + failure;
            StoryEditExports::printLine(line);
            emit self->exportFailed(line);
            co_return;
        }
        self->writeEditList(format);
    }(this, format);
}

void ResultsActions::writeEditList(Format format)
{
    const auto results = miningResults(m_results);
    const auto dir = folder();
    if (!results || !dir)
        return;
    // A story made before its moments were anchored lies on the run's media axis.
    std::optional<MediaAxis> axis;
    if (m_pipeline && m_pipeline->lastMediaPaths() && !m_pipeline->lastMediaPaths()->isEmpty())
        axis = m_pipeline->mediaAxis(*m_pipeline->lastMediaPaths());
    const StoryEditExports::ListInputs inputs = StoryEditExports::listInputs(
        m_pipeline ? m_pipeline->lastMediaPaths() : std::nullopt,
        m_pipeline ? m_pipeline->probeResults() : QMap<QString, ProbeResult>(), results,
        m_pipeline ? m_pipeline->fileIdentities() : QList<FileIdentity>(), axis);
    QStringList notes = inputs.unavailable;
    // Moments placed on files the mine kept nothing to check against are placed, and said to be.
    // A moment not tied to its file is counted on the file the lists cut it from; in an anchored
    // story such a moment is one no file held, which the lists leave out.
    const bool anchoredStory = StoryAnchors::anyAnchored(results->segments);
    qsizetype unchecked = 0;
    for (const StorySegment& segment : results->segments) {
        QString path = segment.isAnchored() ? segment.sourcePath : QString();
        if (!anchoredStory && inputs.axis && segment.endTime >= segment.startTime)
            if (const auto part = StoryAnchors::partOf(segment.startTime, segment.endTime, *inputs.axis))
                path = inputs.axis->files().at(part->file).path;
        unchecked += std::count_if(inputs.media.cbegin(), inputs.media.cend(), [&path](const MediaFileInfo& file) {
            return file.unchecked && file.path == path;
        });
    }
    if (unchecked > 0)
        notes.append(QStringLiteral("⚠ ") + QString::number(unchecked)
                     + (unchecked == 1 ? QStringLiteral(" moment placed on a file") : QStringLiteral(" moments placed on files"))
                     + QStringLiteral(" this mine could not check"));
    const auto written = StoryEditExports::exportEditList(StoryEditExports::Format(format), *dir, *results, inputs.media,
                                                          inputs.axis, [this](const QString& line) {
                                                              StoryEditExports::printLine(line);
                                                              emit exportFailed(line);
                                                          },
                                                          inputs.fps, [&notes](const QString& line) { notes.append(line); });
    // The folder's subtitles are the lists': placed again with them, for the files as they are now.
    if (written)
        if (const auto problem = StoryEditExports::exportSubtitles(*dir, *results, inputs.media, inputs.axis, inputs.fps))
            notes.append(*problem);
    // Each list's own lines replace the last one's.
    if (notes != m_exportNotes) {
        m_exportNotes = notes;
        emit exportNotesChanged();
    }
    if (!written)
        return;
    if (FileRevealer* revealer = revealerForRequest(*written))
        revealer->reveal(*written);
    emit exported(*written);
}

void ResultsActions::revealFile(const QString& file)
{
    const auto dir = folder();
    if (!dir || !m_revealer)
        return;
    const QString target = StoryEditExports::revealTarget(*dir, file);
    revealerForRequest(target)->reveal(target);
}

void ResultsActions::openExportFolder()
{
    const auto dir = folder();
    if (dir && m_revealer)
        revealerForRequest(*dir)->openFolder(*dir);
}
