#include "ExportFolder.h"

#include "ProjectFolders.h"
#include "ProjectStore.h"

#include "platform/Json.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>

namespace ExportFolder {

QString write(const QString& name, const MiningResults& analysis, const TranscriptResult& transcript,
              const QList<WordSegment>& wordSegments, const StoryFrames::Plan& plan, StoryExports::FolderReport* report,
              const QString& owner)
{
    // The name comes from a timeline or a file; it must stay one folder inside the projects folder.
    const QString folder = ProjectStore::projectFolder(name, owner);
    StoryExports::FolderReport written;
    if (const Failable<> claimed = ProjectFolders::claim(folder, owner.isEmpty() ? name : owner)) {
        written = StoryExports::writeExportFolder(folder, name, analysis, transcript, wordSegments,
                                                  QDateTime::currentDateTime(), plan);
    } else {
        written.textsWritten = false;
        written.problems.append(QStringLiteral("  ⚠ Export folder ") + folder +
                                QStringLiteral(" not usable: ") + claimed.reason());
    }
    if (report)
        *report = written;
    return folder;
}

QString segmentsFilePath()
{
    return Paths::cacheDir() + QStringLiteral("/segments.json");
}

namespace {
bool replaceSegmentsFile(const QList<StorySegment>& segments)
{
    const auto bytes = StoryExports::segmentsJson(segments);
    if (!bytes)
        return false;
    QSaveFile file(segmentsFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*bytes) != bytes->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
} // namespace

bool writeSegments(const QList<StorySegment>& segments)
{
    if (replaceSegmentsFile(segments))
        return true;
    QFile::remove(segmentsFilePath());
    return false;
}

std::optional<QList<StorySegment>> readSegments()
{
    QFile file(segmentsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QJsonArray> records = Json::parseObjectArray(file.readAll());
    if (!records)
        return std::nullopt;
    QList<StorySegment> segments;
    try {
        for (const QJsonValue& value : *records)
            segments.append(StorySegment::fromJson(JsonReader(value.toObject())));
    } catch (const JsonError&) {
        return std::nullopt;
    }
    return segments;
}

} // namespace ExportFolder
