#include "StoryEditExports.h"

#include "models/ProbeLookup.h"
#include "resolve/EDLExporter.h"
#include "resolve/EditListFile.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"
#include "resolve/StoryFrames.h"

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

namespace {

// The text after the last "/", a trailing "/" ignored.
QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QList<MediaFileInfo> generateMediaFileInfo(const std::optional<QStringList>& lastMediaPaths,
                                           const QMap<QString, ProbeResult>& probeResults,
                                           const std::optional<MiningResults>& results)
{
    if (!lastMediaPaths || lastMediaPaths->isEmpty())
        return createDummyMediaInfo(results);
    QList<MediaFileInfo> out;
    out.reserve(lastMediaPaths->size());
    for (const QString& path : *lastMediaPaths) {
        MediaFileInfo info;
        info.path = path;
        info.filename = lastComponent(path);
        const bool exists = QFileInfo::exists(path);
        if (const std::optional<ProbeResult> probe = ProbeLookup::find(probeResults, path, *lastMediaPaths)) {
            info.duration = probe->duration;
            info.startTimecode = probe->startTimecode;
            info.timeReference = probe->timeReference;
            info.timeReferenceRate = probe->timeReferenceRate;
            info.fps = probe->fps.value_or(24);
            info.hasVideo = probe->hasVideo;
            info.hasAudio = probe->hasAudio;
            info.codec = probe->codec;
            info.takeStreams(*probe);
            // A file that has gone keeps its place from its probe, but has nothing to cut.
            if (!exists)
                info.unavailable = QStringLiteral("is missing");
        } else {
            // Nothing is known of it: no made-up length or rate ever stands in for it.
            info.duration = 0;
            info.fps = 0;
            info.hasVideo = false;
            info.hasAudio = false;
            info.unavailable = exists ? QStringLiteral("could not be read") : QStringLiteral("is missing");
        }
        out.append(info);
    }
    return out;
}

double runFrameRate(const std::optional<QStringList>& lastMediaPaths, const QMap<QString, ProbeResult>& probeResults)
{
    if (!lastMediaPaths)
        return kFps;
    QList<std::optional<double>> rates;
    for (const QString& path : *lastMediaPaths) {
        const std::optional<ProbeResult> probe = ProbeLookup::find(probeResults, path, *lastMediaPaths);
        rates.append(probe ? probe->fps : std::nullopt);
    }
    return StoryFrames::sharedRate(rates);
}

QList<MediaFileInfo> createDummyMediaInfo(const std::optional<MiningResults>& results)
{
    QList<MediaFileInfo> out;
    if (!results)
        return out;
    QSet<QString> seen;
    for (const StorySegment& segment : results->segments) {
        if (seen.contains(segment.sourceClip))
            continue;
        seen.insert(segment.sourceClip);
        MediaFileInfo info;
        info.path = QStringLiteral("/path/to/") + segment.sourceClip;
        info.filename = segment.sourceClip;
        info.duration = 3600;
        info.fps = 24;
        info.hasVideo = false;
        info.hasAudio = true;
        out.append(info);
    }
    return out;
}

std::optional<QString> exportEditList(Format format, const QString& exportDir, const MiningResults& results,
                                      const QList<MediaFileInfo>& media, const std::optional<MediaAxis>& axis,
                                      const std::function<void(const QString&)>& console, double fps,
                                      const std::function<void(const QString&)>& note)
{
    const QString path = exportDir + QLatin1Char('/') + fileName(format);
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
        if (console)
            console(consolePrefix(format) + error.localizedDescription());
        return std::nullopt;
    }
    return path;
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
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
