#pragma once

#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class Utf8Out;

// Writes a story as a CMX-style edit decision list: a header, then one cut event per segment
// laid end to end on the record side from 00:00:00:00, each with its comment lines.
class EDLExporter {
public:
    EDLExporter() = default;
    virtual ~EDLExporter() = default;

    // The whole list as text.
    [[nodiscard]] virtual QString exportText(const QString& projectName, const QList<StorySegment>& segments,
                                             const QList<MediaFileInfo>& mediaFiles = {}, double fps = 24) const;
    // The same text as the UTF-8 bytes a file holds, written as it goes.
    [[nodiscard]] QByteArray exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                        const QList<MediaFileInfo>& mediaFiles = {}, double fps = 24) const;

    // Writes exportText() atomically as UTF-8, passed on in chunks as it is made; throws
    // EditListWriteError.
    void exportToFile(const QString& path, const QString& projectName, const QList<StorySegment>& segments,
                      const QList<MediaFileInfo>& mediaFiles = {}, double fps = 24) const;

    // The clip name without its extension, cut to 8 user-perceived characters.
    [[nodiscard]] static QString reelName(const QString& clipName);
    // One reel per media file, in list order: reelName() of its file name, made unique.
    [[nodiscard]] static QStringList reelNames(const QList<MediaFileInfo>& mediaFiles);

    // The run's recorded media axis. Without one (or with one of other files than the media
    // list's) the files lie end to end in list order at their durations.
    void setMediaAxis(std::optional<MediaAxis> axis) { m_mediaAxis = std::move(axis); }
    // Where the lines about what was left out or moved go; unset, they are dropped.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

private:
    void write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
               const QList<MediaFileInfo>& mediaFiles, double fps) const;
    void log(const QString& line) const;
    std::optional<MediaAxis> m_mediaAxis;
    std::function<void(const QString&)> m_log;
};
