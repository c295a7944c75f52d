#include "FCPXMLExporter.h"

#include "EditListFile.h"
#include "FCPXMLTime.h"
#include "JoinedTimeline.h"
#include "SourcePart.h"
#include "StoryFrames.h"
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
std::int64_t minus(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

QString asset(const MediaFileInfo& file, const QString& assetId, const FrameRate& rate, const StoryFrames::HeardSound& heard)
{
    const double fps = rate.fps();
    // A recorder's time of day is the asset's start exactly, on no frame grid.
    const auto timeOfDay = StoryFrames::timeOfDay(file);
    QString line = indent(4) + QStringLiteral("<asset") + attribute("id", assetId)
                   + attribute("name", xmlEscaped(file.filename))
                   + attribute("start", timeOfDay ? FCPXMLTime::exact(*timeOfDay)
                                                  : FCPXMLTime::frames(StoryFrames::startTimecodeFrame(file, rate), fps))
                   + attribute("duration", FCPXMLTime::frames(assetFrames(file, fps), fps));
    if (file.hasVideo)
        line += attribute("hasVideo", QStringLiteral("1")) + attribute("videoSources", QStringLiteral("1"));
    if (file.hasAudio)
        // At least the streams up to the one heard, so a clip can point at it.
        line += attribute("hasAudio", QStringLiteral("1")) + attribute("audioSources", QString::number(heard.stream + 1))
                + attribute("audioChannels", QString::number(heard.channelCount()))
                + attribute("audioRate", QString::number(file.sampleRate && *file.sampleRate > 0 ? *file.sampleRate : 48000));
    line += u'>';
    return line + u'\n' + indent(6) + QStringLiteral("<media-rep kind=\"original-media\" src=\"")
           + xmlEscaped(fileUrl(file.path)) + QStringLiteral("\"/>\n") + indent(4) + QStringLiteral("</asset>");
}

// One asset-clip on the spine, kept until the captions are anchored to it. All times are
// whole frames of the sequence format.
struct Clip {
    std::int64_t offset = 0;   // on the sequence
    std::int64_t duration = 0;
    std::int64_t start = 0;    // inside the asset, counted from its start timecode (or after its time of day)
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

// Writes into the file's bytes as it goes: no temporary text per line.
class Writer {
public:
    Writer(Utf8Out& out, double fps) : m_out(out), m_fps(fps) {}
    Writer& indent(int spaces)
    {
        m_out.spaces(spaces);
        return *this;
    }
    Writer& text(const char* piece)
    {
        m_out << piece;
        return *this;
    }
    Writer& attribute(const char* name, const char* value)
    {
        open(name) << value << '"';
        return *this;
    }
    Writer& attribute(const char* name, const QString& value)
    {
        open(name) << value << '"';
        return *this;
    }
    Writer& escaped(const char* name, const QString& value)
    {
        appendXmlEscaped(open(name), value);
        m_out << '"';
        return *this;
    }
    Writer& frames(const char* name, std::int64_t count)
    {
        FCPXMLTime::appendFrames(open(name), count, m_fps);
        m_out << '"';
        return *this;
    }
    // `count` frames after `origin` where there is one (a time of day), else on the frame grid.
    Writer& frames(const char* name, const std::optional<ExactTime>& origin, std::int64_t count)
    {
        if (!origin)
            return frames(name, count);
        open(name) << FCPXMLTime::framesAfter(*origin, count, m_fps) << '"';
        return *this;
    }
    void end() { m_out << '\n'; }

private:
    Utf8Out& open(const char* name) { return m_out << ' ' << name << "=\""; }

    Utf8Out& m_out;
    double m_fps;
};

// A clip of a file whose talk is not on its first stream, or on one channel, plays the channels
// heard as its dialogue and leaves the others off: imported elsewhere it is not silent.
void heardChannels(Writer& write, const StoryFrames::HeardSound& heard)
{
    const QList<int> played = heard.channels();
    QStringList on;
    QStringList off;
    for (int c = 1; c <= heard.channelCount(); ++c)
        (played.contains(c) ? on : off).append(QString::number(c));
    write.indent(14).text("<audio-channel-source").attribute("srcCh", on.join(QStringLiteral(", "))).attribute("role", "dialogue").text("/>").end();
    if (!off.isEmpty())
        write.indent(14)
            .text("<audio-channel-source")
            .attribute("srcCh", off.join(QStringLiteral(", ")))
            .attribute("enabled", "0")
            .text("/>")
            .end();
}

} // namespace

QString FCPXMLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                   const QList<MediaFileInfo>& mediaFiles, double fps,
                                   const std::optional<QList<Subtitle>>& subtitles) const
{
    return QString::fromUtf8(exportUtf8(projectName, segments, mediaFiles, fps, subtitles));
}

QByteArray FCPXMLExporter::exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                      const QList<MediaFileInfo>& mediaFiles, double fps,
                                      const std::optional<QList<Subtitle>>& subtitles) const
{
    QByteArray bytes;
    Utf8Out out(bytes);
    write(out, projectName, segments, mediaFiles, fps, subtitles);
    return bytes;
}

void FCPXMLExporter::write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
                           const QList<MediaFileInfo>& mediaFiles, double fps,
                           const std::optional<QList<Subtitle>>& subtitles) const
{
    const StoryFrames::Plan plan = StoryFrames::place(segments, mediaFiles, m_mediaAxis, fps);
    const double rate = plan.rate.fps();
    const QString frameDuration = FCPXMLTime::frameDuration(rate);
    if (m_log) {
        for (const QString& note : plan.notes)
            m_log(note);
    }
    // The sequence counts drop-frame when its rate has it and its first video file counts so; a
    // file whose clock counts drop-frame shows its timecode so, and a recorder's time of day
    // takes the sequence's notation.
    bool sequenceDropFrame = false;
    for (const StoryFrames::Clip& placed : plan.clips) {
        if (placed.media >= 0 && mediaFiles[placed.media].hasVideo) {
            const auto start = StoryFrames::startTimecode(mediaFiles[placed.media], plan.rate);
            sequenceDropFrame = start && start->dropFrame() && placed.fileRate == plan.rate;
            break;
        }
    }
    QList<bool> dropFrame(mediaFiles.size(), false);
    QList<std::optional<ExactTime>> timesOfDay(mediaFiles.size());
    for (qsizetype i = 0; i < mediaFiles.size(); ++i) {
        const auto start = StoryFrames::startTimecode(mediaFiles[i], plan.rate, sequenceDropFrame);
        dropFrame[i] = start && start->dropFrame();
        timesOfDay[i] = StoryFrames::timeOfDay(mediaFiles[i]);
    }

    // Every clip sits where the story's one frame rule puts it, so the spine has no gaps or
    // overlaps. Without media nothing is placed, but the sequence still runs as long as the story.
    QList<Clip> clips;
    clips.reserve(plan.clips.size());
    QList<qsizetype> clipOfPlan(plan.clips.size(), -1);
    const std::int64_t timelineOffset = plan.endFrame;
    for (qsizetype p = 0; p < plan.clips.size(); ++p) {
        const StoryFrames::Clip& placed = plan.clips[p];
        if (placed.media < 0)
            continue;
        clipOfPlan[p] = clips.size();
        const std::int64_t origin =
            timesOfDay[placed.media] ? 0 : StoryFrames::startTimecodeFrame(mediaFiles[placed.media], plan.rate);
        clips.append(Clip{placed.recordIn, placed.frames(), Numbers::saturatingAdd(origin, placed.sourceIn),
                          placed.segment, placed.media});
    }

    // Captions are anchored items: each hangs from the clip of the segment that plays it, its
    // offset counted on that clip's own timeline (which begins at the clip's start). A caption's
    // times lie on the media axis; it follows its segment to where that segment lands. Kept
    // grouped by clip, in subtitle order within each.
    std::vector<Caption> captions;
    std::vector<qsizetype> firstCaption(std::size_t(clips.size()) + 1, 0);
    if (subtitles && !clips.isEmpty()) {
        std::vector<Caption> anchored;
        anchored.reserve(std::size_t(subtitles->size()));
        for (qsizetype i = 0; i < subtitles->size(); ++i) {
            const Subtitle& subtitle = subtitles->at(i);
            const auto frames = StoryFrames::captionOnAxis(plan, subtitle.startTime, subtitle.endTime);
            if (!frames || clipOfPlan[frames->clip] < 0)
                continue; // no placed segment plays it
            const qsizetype parent = clipOfPlan[frames->clip];
            anchored.push_back(Caption{parent, Numbers::saturatingAdd(clips[parent].start, minus(frames->in, clips[parent].offset)),
                                       minus(frames->out, frames->in), i});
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
    out.reserve(size);
    Writer write(out, rate);
    const auto line = [&out](const QString& text) { out << text << '\n'; };
    line(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(QStringLiteral("<!DOCTYPE fcpxml>"));
    line(QStringLiteral("<fcpxml version=\"1.11\">"));
    line(indent(2) + QStringLiteral("<resources>"));
    line(indent(4) + QStringLiteral("<format id=\"r1\" frameDuration=\"") + frameDuration
         + QStringLiteral("\" width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>"));
    QList<StoryFrames::HeardSound> heard;
    heard.reserve(mediaFiles.size());
    for (const MediaFileInfo& file : mediaFiles)
        heard.append(StoryFrames::heardSound(m_mediaAxis, file));
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        line(asset(mediaFiles[i], u'r' + QString::number(i + 2), plan.rate, heard[i]));
    line(indent(2) + QStringLiteral("</resources>"));
    line(indent(2) + QStringLiteral("<library>"));
    line(indent(4) + QStringLiteral("<event name=\"Orelo Export\">"));
    line(indent(6) + QStringLiteral("<project name=\"") + xmlEscaped(projectName) + QStringLiteral("\">"));
    line(indent(8) + QStringLiteral("<sequence format=\"r1\" duration=\"") + FCPXMLTime::frames(timelineOffset, rate)
         + QStringLiteral("\" tcStart=\"0s\" tcFormat=\"") + (sequenceDropFrame ? QStringLiteral("DF") : QStringLiteral("NDF"))
         + QStringLiteral("\" audioLayout=\"stereo\" audioRate=\"48k\">"));
    line(indent(10) + QStringLiteral("<spine>"));
    QList<QString> assetRefs(mediaFiles.size());
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        assetRefs[i] = u'r' + QString::number(i + 2);
    for (qsizetype c = 0; c < clips.size(); ++c) {
        const Clip& clip = clips[c];
        const StorySegment& segment = segments[clip.position];
        out.next();
        write.indent(12)
            .text("<asset-clip")
            .attribute("ref", assetRefs[clip.media])
            .frames("offset", clip.offset)
            .escaped("name", Text::prefixGraphemes(segment.transcript, 50))
            .frames("start", timesOfDay[clip.media], clip.start)
            .frames("duration", clip.duration)
            .attribute("tcFormat", dropFrame[clip.media] ? "DF" : "NDF");
        if (mediaFiles[clip.media].hasAudio)
            write.attribute("audioRole", "dialogue");
        write.text(">").end();
        for (qsizetype k = firstCaption[std::size_t(c)]; k < firstCaption[std::size_t(c) + 1]; ++k) {
            const Caption& caption = captions[std::size_t(k)];
            out.next();
            write.indent(14)
                .text("<caption")
                .attribute("lane", "1")
                .frames("offset", timesOfDay[clip.media], caption.offset)
                .frames("duration", caption.duration)
                .attribute("role", "closedCaption")
                .text(">")
                .end();
            write.indent(16).text("<text>");
            appendXmlEscaped(out, (*subtitles)[caption.subtitle].text);
            write.text("</text>").end();
            write.indent(14).text("</caption>").end();
        }
        write.indent(14).text("<chapter-marker").frames("start", timesOfDay[clip.media], clip.start).attribute("duration", frameDuration);
        if (segment.chapter) {
            write.escaped("value", *segment.chapter);
        } else {
            out << " value=\"Chapter ";
            out.number(clip.position + 1) << '"';
        }
        write.text("/>").end();
        if (mediaFiles[clip.media].hasAudio && heard[clip.media].known())
            heardChannels(write, heard[clip.media]);
        write.indent(12).text("</asset-clip>").end();
    }
    line(indent(10) + QStringLiteral("</spine>"));
    line(indent(8) + QStringLiteral("</sequence>"));
    line(indent(6) + QStringLiteral("</project>"));
    line(indent(4) + QStringLiteral("</event>"));
    line(indent(2) + QStringLiteral("</library>"));
    line(QStringLiteral("</fcpxml>"));
}

void FCPXMLExporter::exportToFile(const QString& path, const QString& projectName,
                                  const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                                  double fps, const std::optional<QList<Subtitle>>& subtitles) const
{
    EditListFile::write(path,
                        [&](Utf8Out& out) { write(out, projectName, segments, mediaFiles, fps, subtitles); });
}
