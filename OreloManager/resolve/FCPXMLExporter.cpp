#include "FCPXMLExporter.h"

#include "EditListFile.h"
#include "FCPXMLTime.h"
#include "JoinedTimeline.h"
#include "SourcePart.h"
#include "Timecode.h"
#include "XmlEscaped.h"

#include "platform/Numbers.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

// A file URL that readers accept: spaces, quotes and non-ASCII letters percent-encoded.
QString fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Frames of the sequence format that the file holds, whole frames only, so no clip can claim a
// frame past the media's end.
std::int64_t assetFrames(const MediaFileInfo& file, double fps)
{
    return FCPXMLTime::wholeFrames(file.duration, fps);
}

// Frame counts from huge times saturate instead of overflowing.
std::int64_t plus(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t minus(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

// The file's start timecode as a frame count: timecode counts frames at the nominal rate, so
// 01:00:00:00 at 29.97 is frame 108000.
std::int64_t timecodeFrames(const MediaFileInfo& file, double fps)
{
    const std::int64_t nominal = Timecode::nominalRate(fps);
    const double seconds = timecodeToSeconds(file.startTimecode, double(nominal)).value_or(0.0);
    return std::max<std::int64_t>(0, Numbers::roundToInt64(seconds * double(nominal)));
}

QString asset(const MediaFileInfo& file, const QString& assetId, double fps)
{
    QString line = indent(4) + QStringLiteral("<asset") + attribute("id", assetId)
                   + attribute("name", xmlEscaped(file.filename))
                   + attribute("start", FCPXMLTime::frames(timecodeFrames(file, fps), fps))
                   + attribute("duration", FCPXMLTime::frames(assetFrames(file, fps), fps));
    if (file.hasVideo)
        line += attribute("hasVideo", QStringLiteral("1")) + attribute("videoSources", QStringLiteral("1"));
    if (file.hasAudio)
        line += attribute("hasAudio", QStringLiteral("1")) + attribute("audioSources", QStringLiteral("1"))
                + attribute("audioChannels", QStringLiteral("2")) + attribute("audioRate", QStringLiteral("48000"));
    line += u'>';
    return line + u'\n' + indent(6) + QStringLiteral("<media-rep kind=\"original-media\" src=\"")
           + xmlEscaped(fileUrl(file.path)) + QStringLiteral("\"/>\n") + indent(4) + QStringLiteral("</asset>");
}

// One asset-clip on the spine, kept until the captions are anchored to it. All times are
// whole frames of the sequence format.
struct Clip {
    std::int64_t offset = 0;   // on the sequence
    std::int64_t duration = 0;
    std::int64_t start = 0;    // inside the asset, counted from its start timecode
    qsizetype position = 0;    // of its segment in the story
    qsizetype media = 0;       // index of its file
};

// A caption anchored to a clip, its offset on that clip's own timeline.
struct Caption {
    qsizetype clip = 0;
    std::int64_t offset = 0;
    std::int64_t duration = 0;
    qsizetype subtitle = 0;
};

// Writes into one growing text: each piece is appended in place, no temporary text per line.
class Writer {
public:
    explicit Writer(QString& out) : m_out(out) {}
    Writer& indent(int spaces)
    {
        static const QString blanks(32, u' ');
        m_out.append(QStringView(blanks).first(spaces));
        return *this;
    }
    Writer& text(QLatin1String piece)
    {
        m_out.append(piece);
        return *this;
    }
    Writer& text(const QString& piece)
    {
        m_out.append(piece);
        return *this;
    }
    Writer& attribute(const char* name, const QString& value)
    {
        m_out.append(u' ');
        m_out.append(QLatin1String(name));
        m_out.append(QLatin1String("=\""));
        m_out.append(value);
        m_out.append(u'"');
        return *this;
    }
    void end() { m_out.append(u'\n'); }

private:
    QString& m_out;
};

// The clip a caption hangs from: the one playing at its start, else the last one before it,
// else the first. Clip offsets only grow along the spine, so the last clip starting at or before
// the frame is the only one that can be playing; only offsets pinned at the largest frame count
// can repeat, and among those the first that plays wins.
qsizetype anchorFor(const QList<Clip>& clips, std::int64_t frame)
{
    const auto after = std::upper_bound(clips.cbegin(), clips.cend(), frame,
                                        [](std::int64_t f, const Clip& clip) { return f < clip.offset; });
    if (after == clips.cbegin())
        return 0;
    const qsizetype last = (after - clips.cbegin()) - 1;
    const std::int64_t offset = clips[last].offset;
    const auto first = std::lower_bound(clips.cbegin(), after, offset,
                                        [](const Clip& clip, std::int64_t o) { return clip.offset < o; });
    for (qsizetype i = first - clips.cbegin(); i <= last; ++i) {
        if (frame < clips[i].offset + clips[i].duration)
            return i;
    }
    return last;
}

} // namespace

QString FCPXMLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                   const QList<MediaFileInfo>& mediaFiles, double fps,
                                   const std::optional<QList<Subtitle>>& subtitles) const
{
    const double rate = usableFps(fps);
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, 24, m_mediaAxis);
    const QString frameDuration = FCPXMLTime::frameDuration(rate);
    const auto framesOf = [rate](double seconds) { return FCPXMLTime::frameCount(seconds, rate); };

    // Every offset is the sum of the durations before it, so the spine has no gaps or overlaps.
    QList<Clip> clips;
    clips.reserve(segments.size());
    std::int64_t timelineOffset = 0;
    for (qsizetype position = 0; position < segments.size(); ++position) {
        const StorySegment& segment = segments[position];
        const auto part = sourcePart(segment.startTime, segment.endTime, offsetMap);
        if (!part) {
            // Without media nothing is placed, but the sequence still runs as long as the story.
            timelineOffset = plus(timelineOffset, std::max<std::int64_t>(0, framesOf(segment.endTime - segment.startTime)));
            continue;
        }
        // The axis decides the file, also among same-named files on two cards.
        const qsizetype chosen = offsetMap[part->entry].mediaIndex;
        const MediaFileInfo& media = mediaFiles[chosen];
        const std::int64_t available = assetFrames(media, rate);
        const std::int64_t first = std::min(framesOf(part->start), available);
        const std::int64_t length = std::min(framesOf(part->end - part->start), minus(available, first));
        if (length <= 0)
            continue; // nothing of the segment lies inside its file

        clips.append(Clip{timelineOffset, length, plus(timecodeFrames(media, rate), first), position, chosen});
        timelineOffset = plus(timelineOffset, length);
    }

    // Captions are anchored items: each hangs from a spine clip, its offset counted on that
    // clip's own timeline (which begins at the clip's start). Kept grouped by clip, in subtitle
    // order within each.
    std::vector<Caption> captions;
    std::vector<qsizetype> firstCaption(std::size_t(clips.size()) + 1, 0);
    if (subtitles && !clips.isEmpty()) {
        std::vector<Caption> anchored;
        anchored.reserve(std::size_t(subtitles->size()));
        for (qsizetype i = 0; i < subtitles->size(); ++i) {
            const Subtitle& subtitle = subtitles->at(i);
            const std::int64_t first = framesOf(subtitle.startTime);
            const std::int64_t length = std::max<std::int64_t>(1, minus(framesOf(subtitle.endTime), first));
            const qsizetype parent = anchorFor(clips, first);
            anchored.push_back(
                Caption{parent, plus(clips[parent].start, minus(first, clips[parent].offset)), length, i});
            ++firstCaption[std::size_t(parent) + 1];
        }
        for (std::size_t c = 1; c < firstCaption.size(); ++c)
            firstCaption[c] += firstCaption[c - 1];
        captions.resize(anchored.size());
        std::vector<qsizetype> next(firstCaption.begin(), firstCaption.end() - 1);
        for (const Caption& caption : anchored)
            captions[std::size_t(next[std::size_t(caption.clip)]++)] = caption;
    }

    qsizetype size = 4096 + 512 * mediaFiles.size() + 420 * clips.size();
    for (const Caption& caption : captions)
        size += 200 + (*subtitles)[caption.subtitle].text.size();
    QString out;
    out.reserve(size);
    Writer write(out);
    const auto line = [&out](const QString& text) {
        out += text;
        out += u'\n';
    };
    line(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(QStringLiteral("<!DOCTYPE fcpxml>"));
    line(QStringLiteral("<fcpxml version=\"1.11\">"));
    line(indent(2) + QStringLiteral("<resources>"));
    line(indent(4) + QStringLiteral("<format id=\"r1\" frameDuration=\"") + frameDuration
         + QStringLiteral("\" width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>"));
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        line(asset(mediaFiles[i], u'r' + QString::number(i + 2), rate));
    line(indent(2) + QStringLiteral("</resources>"));
    line(indent(2) + QStringLiteral("<library>"));
    line(indent(4) + QStringLiteral("<event name=\"Orelo Export\">"));
    line(indent(6) + QStringLiteral("<project name=\"") + xmlEscaped(projectName) + QStringLiteral("\">"));
    line(indent(8) + QStringLiteral("<sequence format=\"r1\" duration=\"") + FCPXMLTime::frames(timelineOffset, rate)
         + QStringLiteral("\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">"));
    line(indent(10) + QStringLiteral("<spine>"));
    for (qsizetype c = 0; c < clips.size(); ++c) {
        const Clip& clip = clips[c];
        const StorySegment& segment = segments[clip.position];
        const QString startText = FCPXMLTime::frames(clip.start, rate);
        write.indent(12)
            .text(QLatin1String("<asset-clip"))
            .attribute("ref", u'r' + QString::number(clip.media + 2))
            .attribute("offset", FCPXMLTime::frames(clip.offset, rate))
            .attribute("name", xmlEscaped(Text::prefixGraphemes(segment.transcript, 50)))
            .attribute("start", startText)
            .attribute("duration", FCPXMLTime::frames(clip.duration, rate))
            .attribute("tcFormat", QStringLiteral("NDF"));
        if (mediaFiles[clip.media].hasAudio)
            write.attribute("audioRole", QStringLiteral("dialogue"));
        write.text(QLatin1String(">")).end();
        for (qsizetype k = firstCaption[std::size_t(c)]; k < firstCaption[std::size_t(c) + 1]; ++k) {
            const Caption& caption = captions[std::size_t(k)];
            write.indent(14)
                .text(QLatin1String("<caption"))
                .attribute("lane", QStringLiteral("1"))
                .attribute("offset", FCPXMLTime::frames(caption.offset, rate))
                .attribute("duration", FCPXMLTime::frames(caption.duration, rate))
                .attribute("role", QStringLiteral("closedCaption"))
                .text(QLatin1String(">"))
                .end();
            write.indent(16)
                .text(QLatin1String("<text>"))
                .text(xmlEscaped((*subtitles)[caption.subtitle].text))
                .text(QLatin1String("</text>"))
                .end();
            write.indent(14).text(QLatin1String("</caption>")).end();
        }
        write.indent(14)
            .text(QLatin1String("<chapter-marker"))
            .attribute("start", startText)
            .attribute("duration", frameDuration)
            .attribute("value", xmlEscaped(segment.chapter ? *segment.chapter
                                                           : QStringLiteral("Chapter ") + QString::number(clip.position + 1)))
            .text(QLatin1String("/>"))
            .end();
        write.indent(12).text(QLatin1String("</asset-clip>")).end();
    }
    line(indent(10) + QStringLiteral("</spine>"));
    line(indent(8) + QStringLiteral("</sequence>"));
    line(indent(6) + QStringLiteral("</project>"));
    line(indent(4) + QStringLiteral("</event>"));
    line(indent(2) + QStringLiteral("</library>"));
    line(QStringLiteral("</fcpxml>"));
    return out;
}

void FCPXMLExporter::exportToFile(const QString& path, const QString& projectName,
                                  const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                                  double fps, const std::optional<QList<Subtitle>>& subtitles) const
{
    EditListFile::write(path, exportText(projectName, segments, mediaFiles, fps, subtitles));
}
