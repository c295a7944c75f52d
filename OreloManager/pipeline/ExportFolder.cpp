/*
 * Puts a finished story in two places: a project folder, which has to be claimed before files go
 * into it, and a single JSON file in the cache directory. writeSegments() and readSegments() meet
 * at segmentsFilePath(), so each successful write replaces what the next read gets. Failures come
 * back as values, in the report, as a reason or as nullopt.
 */
#include "ExportFolder.h"

#include "ProjectFolders.h"
#include "ProjectStore.h"

#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

namespace ExportFolder {

QString write(const QString& name, const MiningResults& analysis, const TranscriptResult& transcript,
              const QList<WordSegment>& wordSegments, const StoryFrames::Plan& plan, StoryExports::FolderReport* report,
              const QString& owner, const QString& into)
{
    // The name comes from a timeline or a file; it must stay one folder inside the projects folder.
    const QString folder = into.isEmpty() ? ProjectStore::projectFolder(name, owner) : into;
    StoryExports::FolderReport written;
    // A failed claim skips the export altogether: the report then carries textsWritten false and
    // one problem line with the reason.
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
    // The path is returned after a failed claim too, so only the report tells a caller whether the
    // folder was usable.
    return folder;
}

QString segmentsFilePath()
{
    return Paths::cacheDir() + QStringLiteral("/segments.json");
}

Failable<> writeSegments(const QList<StorySegment>& segments)
{
    const auto bytes = StoryExports::segmentsJson(segments);
    // Without bytes nothing is written, but the result is still a failure, so the removal below
    // runs for it as well.
    Failable<> written = bytes ? WholeFile::write(segmentsFilePath(), *bytes)
                               : Failable<>::failed(QStringLiteral("the story holds a time that is not a number"));
    if (!written)
        QFile::remove(segmentsFilePath());
    return written;
}

QString segmentsNotWritten(const QString& reason)
{
    return QStringLiteral("Could not write the story for Resolve (") + segmentsFilePath() + QStringLiteral("): ")
           + reason;
}

std::optional<QList<StorySegment>> readSegments()
{
    QFile file(segmentsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseSegments(file.readAll());
}

std::optional<QList<StorySegment>> parseSegments(const QByteArray& bytes)
{
    const std::optional<QJsonArray> records = Json::parseObjectArray(bytes);
    if (!records)
        return std::nullopt;
    QList<StorySegment> segments;
    try {
        // One record that throws JsonError discards those already appended: callers get the whole
        // story or nullopt, never part of it. An array without records gives an empty list, which
        // is not nullopt.
        for (const QJsonValue& value : *records)
            segments.append(StorySegment::fromJson(JsonReader(value.toObject())));
    } catch (const JsonError&) {
        return std::nullopt;
    }
    return segments;
}

} // namespace ExportFolder
