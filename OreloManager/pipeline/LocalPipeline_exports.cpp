#include "LocalPipeline.h"
#include "ProjectFolders.h"
#include "StoryExports.h"

#include "platform/Paths.h"

#include <QFile>
#include <QSaveFile>

QString LocalPipeline::exportFolder(const QString& timeline)
{
    // The name comes from a timeline or a file; it must stay one folder inside the projects folder.
    return projectFolder(timeline);
}

QString LocalPipeline::saveExports(const QString& timeline, const MiningResults& analysis,
                                   const TranscriptResult& transcript, const QList<WordSegment>& wordSegments,
                                   StoryExports::FolderReport* report)
{
    const QString folder = exportFolder(timeline);
    QString error;
    StoryExports::FolderReport written;
    if (ProjectFolders::claim(folder, timeline, &error)) {
        written = StoryExports::writeExportFolder(folder, timeline, analysis, transcript, wordSegments,
                                                  QDateTime::currentDateTime());
    } else {
        written.textsWritten = false;
        written.problems.append(QStringLiteral("  ⚠ Export folder ") + folder + QStringLiteral(" not usable: ") + error);
    }
    if (report)
        *report = written;
    return folder;
}

QString LocalPipeline::segmentsFilePath()
{
    return cacheFolder() + QStringLiteral("/segments.json");
}

namespace {
// Whole-file replacement, so the build never reads a half-written file. The cache folder is not
// created here.
bool replaceSegmentsFile(const QList<StorySegment>& segments)
{
    const auto bytes = StoryExports::segmentsJson(segments);
    if (!bytes)
        return false;
    QSaveFile file(LocalPipeline::segmentsFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*bytes) != bytes->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// When this story cannot be written, the previous story's file goes too: a build then fails
// on the missing file instead of building another story.
bool writeSegmentsFile(const QList<StorySegment>& segments)
{
    if (replaceSegmentsFile(segments))
        return true;
    QFile::remove(LocalPipeline::segmentsFilePath());
    return false;
}
} // namespace

void LocalPipeline::writeSegmentsJson(const MiningResults& analysis)
{
    if (writeSegmentsFile(analysis.segments))
        log(QStringLiteral("  Wrote ") + QString::number(analysis.segments.size()) + QStringLiteral(" segments to cache"),
            QStringLiteral("dim"));
}

bool LocalPipeline::writeSegmentsJsonPublic(const QList<StorySegment>& segments)
{
    return writeSegmentsFile(segments);
}

std::int64_t LocalPipeline::nextMineVersion(const QString& folder)
{
    return StoryExports::nextMineVersion(folder);
}

QList<MineVersion> LocalPipeline::listMineVersions() const
{
    if (!m_lastExportDir)
        return {};
    return StoryExports::listMineVersions(*m_lastExportDir);
}

QString LocalPipeline::formatTimestamp(double seconds)
{
    return StoryExports::formatTimestamp(seconds);
}

QString LocalPipeline::srtTime(double seconds)
{
    return StoryExports::srtTime(seconds);
}
