#include "FCPXMLExporter.h"

#include "EditListFile.h"
#include "FCPXMLTime.h"
#include "JoinedTimeline.h"
#include "XmlEscaped.h"

#include "platform/Numbers.h"

#include <QStringList>

using namespace JoinedTimeline;

namespace {

QString attribute(const char* name, const QString& value)
{
    return u' ' + QLatin1String(name) + QStringLiteral("=\"") + value + u'"';
}

QString indent(int spaces)
{
    return QString(spaces, u' ');
}

QString asset(const MediaFileInfo& file, const QString& assetId, double fps)
{
    QString line = indent(4) + QStringLiteral("<asset") + attribute("id", assetId)
                   + attribute("name", xmlEscaped(file.filename)) + attribute("start", QStringLiteral("0s"))
                   + attribute("duration", FCPXMLTime::rational(file.duration, fps));
    if (file.hasVideo)
        line += attribute("hasVideo", QStringLiteral("1")) + attribute("videoSources", QStringLiteral("1"));
    if (file.hasAudio)
        line += attribute("hasAudio", QStringLiteral("1")) + attribute("audioSources", QStringLiteral("1"))
                + attribute("audioChannels", QStringLiteral("2")) + attribute("audioRate", QStringLiteral("48000"));
    line += u'>';
    return line + u'\n' + indent(6) + QStringLiteral("<media-rep kind=\"original-media\" src=\"file://")
           + xmlEscaped(file.path) + QStringLiteral("\"/>\n") + indent(4) + QStringLiteral("</asset>");
}

// One asset-clip on the spine, kept until the captions are anchored to it.
struct Clip {
    double offset = 0;   // on the sequence
    double duration = 0;
    double start = 0;    // inside the asset
    QString openTag;
    QString marker;
    QStringList captions;
};

// The clip a caption hangs from: the one playing at its start, else the last one before it,
// else the first.
qsizetype anchorFor(const QList<Clip>& clips, double time)
{
    qsizetype before = -1;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (clips[i].offset <= time && time < clips[i].offset + clips[i].duration)
            return i;
        if (clips[i].offset <= time)
            before = i;
    }
    return before >= 0 ? before : 0;
}

qsizetype firstWithName(const QList<MediaFileInfo>& mediaFiles, const QString& filename)
{
    for (qsizetype i = 0; i < mediaFiles.size(); ++i) {
        if (sameText(mediaFiles[i].filename, filename))
            return i;
    }
    return -1;
}

} // namespace

QString FCPXMLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                   const QList<MediaFileInfo>& mediaFiles, double fps,
                                   const std::optional<QList<Subtitle>>& subtitles) const
{
    const double rate = usableFps(fps);
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, 24, m_mediaAxis);
    const QString frameDuration = FCPXMLTime::frameDuration(rate);

    QList<Clip> clips;
    double timelineOffset = 0;
    double sequenceDuration = 0;
    for (qsizetype position = 0; position < segments.size(); ++position) {
        const StorySegment& segment = segments[position];
        const double length = segment.endTime - segment.startTime;
        sequenceDuration += length;

        const auto hit = resolveSourceTime(segment.startTime, offsetMap);
        qsizetype chosen = firstMatch(mediaFiles, segment.sourceClip, ClipMatch::NameOrPath);
        if (chosen < 0 && hit)
            chosen = offsetMap[hit->entry].mediaIndex;
        else if (chosen < 0 && !mediaFiles.isEmpty())
            chosen = 0;
        if (chosen >= 0) {
            // Same-named files from different folders (two cards' C0001.MP4) are told apart by
            // where the segment lies on the axis; otherwise the first file of that name is used.
            if (hit && sameText(mediaFiles[offsetMap[hit->entry].mediaIndex].filename, mediaFiles[chosen].filename))
                chosen = offsetMap[hit->entry].mediaIndex;
            else
                chosen = firstWithName(mediaFiles, mediaFiles[chosen].filename);

            const MediaFileInfo& media = mediaFiles[chosen];
            const double start = hit ? hit->offset
                                     : timecodeToSeconds(media.startTimecode, rate).value_or(0.0) + segment.startTime;
            const QString startText = FCPXMLTime::rational(start, rate);
            const QString name = xmlEscaped(Text::prefixGraphemes(segment.transcript, 50));
            const QString title = segment.chapter ? *segment.chapter
                                                  : QStringLiteral("Chapter ") + QString::number(position + 1);

            Clip clip;
            clip.offset = timelineOffset;
            clip.duration = length;
            clip.start = start;
            clip.openTag = indent(12) + QStringLiteral("<asset-clip")
                           + attribute("ref", u'r' + QString::number(chosen + 2))
                           + attribute("offset", FCPXMLTime::rational(timelineOffset, rate))
                           + attribute("name", name) + attribute("start", startText)
                           + attribute("duration", FCPXMLTime::rational(length, rate))
                           + attribute("tcFormat", QStringLiteral("NDF"))
                           + (media.hasAudio ? attribute("audioRole", QStringLiteral("dialogue")) : QString()) + u'>';
            clip.marker = indent(14) + QStringLiteral("<chapter-marker") + attribute("start", startText)
                          + attribute("duration", frameDuration) + attribute("value", xmlEscaped(title))
                          + QStringLiteral("/>");
            clips.append(clip);
        }
        timelineOffset += length;
    }

    // Captions are anchored items: each hangs from a spine clip, its offset counted on that
    // clip's own timeline (which begins at the clip's start).
    if (subtitles && !clips.isEmpty()) {
        for (const Subtitle& subtitle : *subtitles) {
            Clip& parent = clips[anchorFor(clips, subtitle.startTime)];
            const double offset = parent.start + (subtitle.startTime - parent.offset);
            parent.captions << indent(14) + QStringLiteral("<caption") + attribute("lane", QStringLiteral("1"))
                                   + attribute("offset", FCPXMLTime::rational(offset, rate))
                                   + attribute("duration", FCPXMLTime::rational(subtitle.endTime - subtitle.startTime, rate))
                                   + attribute("role", QStringLiteral("closedCaption")) + u'>'
                            << indent(16) + QStringLiteral("<text>") + xmlEscaped(subtitle.text) + QStringLiteral("</text>")
                            << indent(14) + QStringLiteral("</caption>");
        }
    }

    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << QStringLiteral("<!DOCTYPE fcpxml>")
          << QStringLiteral("<fcpxml version=\"1.11\">") << indent(2) + QStringLiteral("<resources>")
          << indent(4) + QStringLiteral("<format id=\"r1\" frameDuration=\"") + frameDuration
                 + QStringLiteral("\" width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>");
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        lines << asset(mediaFiles[i], u'r' + QString::number(i + 2), rate);
    lines << indent(2) + QStringLiteral("</resources>") << indent(2) + QStringLiteral("<library>")
          << indent(4) + QStringLiteral("<event name=\"Orelo Export\">")
          << indent(6) + QStringLiteral("<project name=\"") + xmlEscaped(projectName) + QStringLiteral("\">")
          << indent(8) + QStringLiteral("<sequence format=\"r1\" duration=\"")
                 + FCPXMLTime::rational(sequenceDuration, rate)
                 + QStringLiteral("\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">")
          << indent(10) + QStringLiteral("<spine>");
    for (const Clip& clip : clips)
        lines << clip.openTag << clip.captions << clip.marker << indent(12) + QStringLiteral("</asset-clip>");
    lines << indent(10) + QStringLiteral("</spine>") << indent(8) + QStringLiteral("</sequence>")
          << indent(6) + QStringLiteral("</project>") << indent(4) + QStringLiteral("</event>")
          << indent(2) + QStringLiteral("</library>") << QStringLiteral("</fcpxml>");
    return lines.join(u'\n') + u'\n';
}

void FCPXMLExporter::exportToFile(const QString& path, const QString& projectName,
                                  const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                                  double fps, const std::optional<QList<Subtitle>>& subtitles) const
{
    EditListFile::write(path, exportText(projectName, segments, mediaFiles, fps, subtitles));
}
