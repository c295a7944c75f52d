/*
 * Prepares the inputs of the edit lists and subtitles and writes them into the export folder.
 * listInputs gathers media, layout, rate and warnings; exportEditList and exportSubtitles then
 * take the same media, layout and rate, so that cues and clips land on the same places. Failures
 * come back as an empty result or a line of text for the user. No state is held between calls:
 * listsIn learns what has been exported by looking at the disk.
 */
#include "StoryEditExports.h"

#include "resolve/MediaRecords.h"
#include "resolve/StoryAnchors.h"

#include "models/ProbeLookup.h"
#include "pipeline/StoryExports.h"
#include "pipeline/WordTiming.h"
#include "resolve/EDLExporter.h"
#include "resolve/EditListFile.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"
#include "resolve/StoryFrames.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace StoryEditExports {

QString fileName(Format format)
{
    switch (format) {
    case Format::FCPXML:
        return QStringLiteral("story_edit.fcpxml");
    case Format::Premiere:
        return QStringLiteral("story_edit_premiere.xml");
    case Format::EDL:
        // EDL leaves the switch and takes the return below it, which also gives the function a
        // result for a value outside the enum.
        break;
    }
    return QStringLiteral("story_edit.edl");
}

QString consolePrefix(Format format)
{
    switch (format) {
    case Format::FCPXML:
        return QStringLiteral("FCPXML export failed: ");
    case Format::Premiere:
        return QStringLiteral("Premiere XML export failed: ");
    case Format::EDL:
        break;
    }
    return QStringLiteral("EDL export failed: ");
}

QList<MediaFileInfo> generateMediaFileInfo(const std::optional<QStringList>& lastMediaPaths,
                                           const QMap<QString, ProbeResult>& probeResults,
                                           const std::optional<MiningResults>& results,
                                           const QList<FileIdentity>& identities)
{
    // A missing list and an empty one are treated alike: without real media the records are made
    // up from the story's clip names.
    if (!lastMediaPaths || lastMediaPaths->isEmpty())
        return createDummyMediaInfo(results);
    // The files the story's moments are anchored in belong to it even where the run's list has
    // none of them (an audit's moments from a mine the cut uses part of).
    const QStringList anchored = results ? StoryAnchors::anchoredPaths(results->segments) : QStringList();
    return MediaRecords::of(MediaRecords::joined(*lastMediaPaths, anchored), probeResults, identities);
}

double runFrameRate(const std::optional<QStringList>& lastMediaPaths, const QMap<QString, ProbeResult>& probeResults,
                    const QList<FileIdentity>& identities)
{
    // Only a missing list is answered here; an empty one still goes to MediaRecords, unlike in
    // generateMediaFileInfo.
    if (!lastMediaPaths)
        return kFps;
    return MediaRecords::runRate(*lastMediaPaths, probeResults, identities);
}

QList<MediaFileInfo> createDummyMediaInfo(const std::optional<MiningResults>& results)
{
    QList<MediaFileInfo> out;
    if (!results)
        return out;
    QSet<QString> seen;
    for (const StorySegment& segment : results->segments) {
        // Clips are told apart by name alone, and the first use sets the order: clips A, B, A give
        // two records, A then B.
        if (seen.contains(segment.sourceClip))
            continue;
        seen.insert(segment.sourceClip);
        MediaFileInfo info;
        info.path = QStringLiteral("/path/to/") + segment.sourceClip;
        info.filename = segment.sourceClip;
        info.duration = 3600;
        info.fps = 24;
        // Marked as audio only, so a placeholder does not pose as a video file whose rate could
        // set the sequence.
        info.hasVideo = false;
        info.hasAudio = true;
        out.append(info);
    }
    return out;
}

std::optional<QString> exportEditList(Format format, const QString& exportDir, const MiningResults& results,
                                      const QList<MediaFileInfo>& probedMedia, const std::optional<MediaAxis>& axis,
                                      const std::function<void(const QString&)>& console, double fps,
                                      const std::function<void(const QString&)>& note)
{
    // From here on the adjusted records are used, both for the sequence rate and by the writers;
    // passing probedMedia to one of them would let the two work from different lengths.
    const QList<MediaFileInfo> media = MediaRecords::withDecodedLengths(probedMedia, axis);
    const QString path = exportDir + QLatin1Char('/') + fileName(format);
    // Captures note by reference, which holds because each exporter given this log is destroyed
    // before the function returns.
    const auto log = [&note](const QString& line) {
        printLine(line);
        if (note)
            note(line);
    };
    // The sequence runs at its first video file's rate; the run's rate stands in without one.
    const double sequence = StoryFrames::sequenceRate(results.segments, media, axis, fps);
    try {
        switch (format) {
        case Format::FCPXML: {
            FCPXMLExporter exporter;
            exporter.setMediaAxis(axis);
            exporter.setLog(log);
            // FCPXML is the one format that is handed the story's subtitles; the other two writers
            // get the same arguments without them.
            exporter.exportToFile(path, kProjectName, results.segments, media, sequence, results.subtitles);
            break;
        }
        case Format::Premiere: {
            PremiereXMLExporter exporter;
            exporter.setMediaAxis(axis);
            exporter.setLog(log);
            exporter.exportToFile(path, kProjectName, results.segments, media, sequence);
            break;
        }
        case Format::EDL: {
            EDLExporter exporter;
            exporter.setMediaAxis(axis);
            exporter.setLog(log);
            exporter.exportToFile(path, kProjectName, results.segments, media, sequence);
            break;
        }
        }
    } catch (const EditListWriteError& error) {
        // Calling an empty std::function would throw, so the caller may leave the console out and
        // still learn of the failure from the empty result.
        if (console)
            console(consolePrefix(format) + error.localizedDescription());
        return std::nullopt;
    }
    return path;
}

std::optional<QString> exportSubtitles(const QString& exportDir, const MiningResults& results,
                                       const QList<MediaFileInfo>& media, const std::optional<MediaAxis>& axis, double fps)
{
    // Cue times come from this plan, built from the segments, media, layout and rate. Different
    // arguments from those of the edit list would shift the subtitles against the cut.
    const StoryFrames::Plan plan = StoryFrames::listPlan(results.segments, media, axis, fps);
    const QString path = exportDir + QStringLiteral("/subtitles.srt");
    const StoryExports::SrtWrite srt =
        StoryExports::writeSrt(path, plan, results, WordTiming::load(exportDir, results.segments));
    // Tested before the cue count, so a failed write is reported and never leads to the removal
    // below.
    if (srt.error)
        return StoryExports::notFollowing(exportDir, QStringLiteral("subtitles.srt"), *srt.error);
    // An SRT without a cue is a file readers refuse; an earlier story's does not belong to this one.
    if (srt.cues == 0 && QFile::remove(path))
        return QStringLiteral("⚠ No subtitle cues: subtitles.srt of the earlier story removed");
    return std::nullopt;
}

ListInputs listInputs(const std::optional<QStringList>& lastMediaPaths, const QMap<QString, ProbeResult>& probeResults,
                      const std::optional<MiningResults>& results, const QList<FileIdentity>& identities,
                      const std::optional<MediaAxis>& axis)
{
    ListInputs inputs;
    inputs.media = generateMediaFileInfo(lastMediaPaths, probeResults, results, identities);
    // Placeholders have no layout.
    if (lastMediaPaths && !lastMediaPaths->isEmpty())
        inputs.axis = axis;
    // Asked for even when the media are placeholders, so the lists still have a rate to fall back
    // on.
    inputs.fps = runFrameRate(lastMediaPaths, probeResults, identities);
    // A file that cannot be cut is named once, whatever its moments' own lines say.
    for (const MediaFileInfo& file : inputs.media)
        if (!file.unavailable.isEmpty())
            inputs.unavailable.append(QStringLiteral("⚠ ") + file.filename + u' ' + file.unavailable + QStringLiteral(" (")
                                      + file.path + QStringLiteral("): its moments are left out"));
    return inputs;
}

QList<Format> listsIn(const QString& exportDir)
{
    QList<Format> written;
    // Existence is the whole test: a list from an earlier story counts as well, and its content is
    // not read.
    for (const Format format : {Format::FCPXML, Format::Premiere, Format::EDL})
        if (QFileInfo::exists(exportDir + QLatin1Char('/') + fileName(format)))
            written.append(format);
    return written;
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Writes by length rather than as a C string, so a null character inside the text does not cut
    // the line short.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Standard output is buffered when it goes to a pipe or file; flushing makes each line appear
    // at once.
    std::fflush(stdout);
}

QString revealTarget(const QString& exportDir, const QString& file)
{
    const QString full = exportDir + QLatin1Char('/') + file;
    if (QFileInfo::exists(full))
        return full;
    return exportDir;
}

} // namespace StoryEditExports
