/*
 * Builds media, story segment and subtitle records from a few arguments, leaving fields not
 * assigned here at their types' defaults, so a test states just what matters to it. Nothing is
 * checked: negative or reversed times pass through as given.
 */
#pragma once

#include "models/MediaModels.h"
#include "models/MiningModels.h"

#include <QString>

#include <optional>

// Small records for the edit-list tests.
namespace Fixture {

inline MediaFileInfo media(const QString& path, double duration, std::optional<QString> startTimecode = std::nullopt,
                           bool hasVideo = false, bool hasAudio = true)
{
    MediaFileInfo file;
    file.path = path;
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole path as the name.
    file.filename = path.mid(path.lastIndexOf(u'/') + 1);
    file.duration = duration;
    file.startTimecode = std::move(startTimecode);
    file.hasVideo = hasVideo;
    file.hasAudio = hasAudio;
    return file;
}

inline StorySegment segment(double start, double end, const QString& clip, const QString& transcript = {},
                            std::optional<QString> chapter = std::nullopt, qint64 index = 0)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = clip;
    s.transcript = transcript;
    s.chapter = std::move(chapter);
    return s;
}

inline Subtitle subtitle(double start, double end, const QString& text)
{
    Subtitle s;
    s.startTime = start;
    s.endTime = end;
    s.text = text;
    return s;
}

} // namespace Fixture
