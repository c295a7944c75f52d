#pragma once

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class Utf8Out;

// Writes a story as an FCPXML 1.11 document: one asset per source file, one asset-clip per
// segment end to end on a single spine, a chapter marker on every clip's first frame and the
// subtitles as captions.
class FCPXMLExporter {
public:
    FCPXMLExporter() = default;
    virtual ~FCPXMLExporter() = default;

    [[nodiscard]] virtual QString exportText(const QString& projectName, const QList<StorySegment>& segments,
                                             const QList<MediaFileInfo>& mediaFiles, double fps = 24,
                                             const std::optional<QList<Subtitle>>& subtitles = std::nullopt) const;
    // The same text as the UTF-8 bytes a file holds, written as it goes.
    [[nodiscard]] QByteArray exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                        const QList<MediaFileInfo>& mediaFiles, double fps = 24,
                                        const std::optional<QList<Subtitle>>& subtitles = std::nullopt) const;

    // Writes exportText() atomically as UTF-8, passed on in chunks as it is made; throws
    // EditListWriteError.
    void exportToFile(const QString& path, const QString& projectName, const QList<StorySegment>& segments,
                      const QList<MediaFileInfo>& mediaFiles, double fps = 24,
                      const std::optional<QList<Subtitle>>& subtitles = std::nullopt) const;

    // The run's recorded media axis. Without one (or with one of other files than the media
    // list's) the files lie end to end in list order at their durations.
    void setMediaAxis(std::optional<MediaAxis> axis) { m_mediaAxis = std::move(axis); }
    // Where the lines about what was left out go; unset, they are dropped.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

private:
    void write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
               const QList<MediaFileInfo>& mediaFiles, double fps,
               const std::optional<QList<Subtitle>>& subtitles) const;
    std::optional<MediaAxis> m_mediaAxis;
    std::function<void(const QString&)> m_log;
};
