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

// Writes a story as an FCP7 XML interchange document (xmeml version 5): an audio track with one
// clip item per segment, a video track with the same cut for segments whose file has video,
// each file described in full inside the first clip item that uses it.
class PremiereXMLExporter {
public:
    PremiereXMLExporter() = default;
    virtual ~PremiereXMLExporter() = default;

    [[nodiscard]] virtual QString exportText(const QString& projectName, const QList<StorySegment>& segments,
                                             const QList<MediaFileInfo>& mediaFiles, double fps = 24) const;
    // The same text as the UTF-8 bytes a file holds, written as it goes.
    [[nodiscard]] QByteArray exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                        const QList<MediaFileInfo>& mediaFiles, double fps = 24) const;

    // Writes exportText() atomically as UTF-8, passed on in chunks as it is made; throws
    // EditListWriteError.
    void exportToFile(const QString& path, const QString& projectName, const QList<StorySegment>& segments,
                      const QList<MediaFileInfo>& mediaFiles, double fps = 24) const;

    // The run's recorded media axis. Without one (or with one of other files than the media
    // list's) the files lie end to end in list order at their durations.
    void setMediaAxis(std::optional<MediaAxis> axis) { m_mediaAxis = std::move(axis); }
    // Where the lines about what was left out go; unset, they are dropped.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

private:
    void write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
               const QList<MediaFileInfo>& mediaFiles, double fps) const;
    std::optional<MediaAxis> m_mediaAxis;
    std::function<void(const QString&)> m_log;
};
