#include "PremiereXMLExporter.h"

#include "EditListFile.h"
#include "JoinedTimeline.h"
#include "StoryFrames.h"
#include "Utf8Out.h"
#include "XmlEscaped.h"

#include "platform/Numbers.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include <cstdint>
#include <limits>

using namespace JoinedTimeline;

namespace {

// Where one segment sits: the same in the audio and the video pass.
struct Placement {
    std::int64_t in = 0;
    std::int64_t out = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    qsizetype media = -1; // position in the media list, -1 when no file describes the segment
    bool placed = true;   // false when nothing of the segment lies inside its file
};

// A file URL that readers accept: spaces, quotes and non-ASCII letters percent-encoded.
QString pathUrl(const QString& path)
{
    QUrl url = QUrl::fromLocalFile(path);
    url.setHost(QStringLiteral("localhost"));
    return url.toString(QUrl::FullyEncoded);
}

class Document {
public:
    Document(Utf8Out& out, const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles, double fps,
             const std::optional<MediaAxis>& axis)
        : m_out(out)
        , m_segments(segments)
        , m_media(mediaFiles)
        , m_plan(StoryFrames::place(segments, mediaFiles, axis, fps))
        , m_dropFrame(StoryFrames::dropFrameSequence(m_plan, mediaFiles))
    {
        m_heard.reserve(mediaFiles.size());
        for (const MediaFileInfo& file : mediaFiles)
            m_heard.append(StoryFrames::heardSound(axis, file));
    }

    [[nodiscard]] const QStringList& notes() const { return m_plan.notes; }

    void build(const QString& projectName)
    {
        // The sequence ends where its last clip ends. A clip without a media file refers to an
        // offline file of its clip name, long enough for every clip that uses it.
        for (qsizetype position = 0; position < m_segments.size(); ++position) {
            const StorySegment& segment = m_segments[position];
            const Placement p = place(position);
            if (p.placed && p.media < 0)
                m_offlineFrames[segment.sourceClip] = std::max(m_offlineFrames.value(segment.sourceClip), p.out);
        }
        m_sequenceFrames = m_plan.endFrame;
        // About what an audio and a video clip item take, so the text seldom has to move.
        m_out.reserve(4096 + 2048 * m_media.size() + 900 * m_segments.size());

        line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        line(0, "<!DOCTYPE xmeml>");
        line(0, "<xmeml version=\"5\">");
        line(2, "<sequence>");
        valueEscaped(4, "name", projectName);
        valueNumber(4, "duration", m_sequenceFrames);
        rate(4);
        line(4, "<media>");
        line(6, "<audio>");
        line(8, "<numOutputChannels>2</numOutputChannels>");
        line(8, "<track>");
        audioPass();
        line(8, "</track>");
        line(6, "</audio>");
        bool anyVideo = false;
        for (const MediaFileInfo& file : m_media)
            anyVideo = anyVideo || file.hasVideo;
        if (anyVideo) {
            line(6, "<video>");
            line(8, "<track>");
            videoPass();
            line(8, "</track>");
            line(6, "</video>");
        }
        line(4, "</media>");
        line(2, "</sequence>");
        line(0, "</xmeml>");
    }

private:
    // A file's length in whole frames, so no clip can claim a frame past the media's end.
    std::int64_t frames(double seconds) const { return m_plan.rate.wholeFrames(seconds); }

    // Each piece goes straight into the file's bytes: no line is built on its own first.
    void line(int indent, const char* text) { m_out.spaces(indent) << text << '\n'; }
    void line(int indent, const QString& text) { m_out.spaces(indent) << text << '\n'; }
    Utf8Out& open(int indent, const char* element) { return m_out.spaces(indent) << '<' << element << '>'; }
    void close(const char* element) { m_out << "</" << element << ">\n"; }
    void value(int indent, const char* element, const char* text)
    {
        open(indent, element) << text;
        close(element);
    }
    void valueNumber(int indent, const char* element, std::int64_t n)
    {
        open(indent, element).number(n);
        close(element);
    }
    void valueEscaped(int indent, const char* element, const QString& text)
    {
        appendXmlEscaped(open(indent, element), text);
        close(element);
    }
    void rate(int indent) { rate(indent, m_plan.rate); }
    void rate(int indent, const FrameRate& rate)
    {
        line(indent, "<rate>");
        valueNumber(indent + 2, "timebase", rate.nominal());
        value(indent + 2, "ntsc", rate.denominator == 1001 ? "TRUE" : "FALSE");
        line(indent, "</rate>");
    }

    // Where the story's one frame rule put the segment at `position`.
    Placement place(qsizetype position) const
    {
        Placement p;
        const qsizetype index = m_plan.clipOfSegment[position];
        if (index < 0) {
            p.placed = false;
            return p;
        }
        const StoryFrames::Clip& clip = m_plan.clips[index];
        p.media = clip.media;
        p.in = clip.sourceIn;
        p.out = Numbers::saturatingAdd(clip.sourceIn, clip.frames());
        p.start = clip.recordIn;
        p.end = clip.recordOut;
        return p;
    }

    void timing(const Placement& p)
    {
        valueNumber(12, "in", p.in);
        valueNumber(12, "out", p.out);
        valueNumber(12, "start", p.start);
        valueNumber(12, "end", p.end);
    }

    // `track` counts from 1: an audio clip's is the file's stream its mine heard.
    void sourceTrack(const char* mediaType, int track = 1)
    {
        line(12, "<sourcetrack>");
        value(14, "mediatype", mediaType);
        valueNumber(14, "trackindex", track);
        line(12, "</sourcetrack>");
    }

    QString newId() { return QStringLiteral("file-") + QString::number(m_nextFile++); }

    // A file is described at its own rate (a file without one, such as a WAV, at the
    // sequence's); the clip items that use it count at the sequence's.
    void fileElement(const QString& id, qsizetype media)
    {
        const MediaFileInfo& file = m_media[media];
        const FrameRate own = StoryFrames::ownRate(file).value_or(m_plan.rate);
        m_out.spaces(12) << "<file id=\"" << id << "\">\n";
        valueEscaped(14, "name", file.filename);
        valueEscaped(14, "pathurl", pathUrl(file.path));
        valueNumber(14, "duration", own.wholeFrames(file.duration));
        fileMedia(&file, own, m_heard[media]);
    }

    // A file known only by its clip name: described without a location, so an editing program
    // lists it as offline media instead of failing on an undefined reference.
    void offlineFileElement(const QString& id, const QString& clipName)
    {
        m_out.spaces(12) << "<file id=\"" << id << "\">\n";
        valueEscaped(14, "name", clipName);
        valueNumber(14, "duration", m_offlineFrames.value(clipName));
        fileMedia(nullptr, m_plan.rate, StoryFrames::HeardSound{});
    }

    // The file's rate, its clock and its streams as the probe found them (`file` null: an offline
    // file, of which nothing is known).
    void fileMedia(const MediaFileInfo* file, const FrameRate& fileRate, const StoryFrames::HeardSound& heard)
    {
        rate(14, fileRate);
        if (file) {
            // A recorder's time of day is labelled as the sequence counts; a clock of the
            // file's own keeps its own notation.
            if (const auto start = StoryFrames::startTimecode(*file, fileRate, m_dropFrame)) {
                line(14, "<timecode>");
                rate(16, start->rate());
                valueEscaped(16, "string", start->text());
                valueNumber(16, "frame", start->frame());
                value(16, "displayformat", start->dropFrame() ? "DF" : "NDF");
                line(14, "</timecode>");
            }
        }
        const auto known = [](const std::optional<qint64>& value, qint64 otherwise) {
            return value && *value > 0 ? *value : otherwise;
        };
        line(14, "<media>");
        // One sound track for each stream up to the one heard, so a clip's track can name it.
        for (int stream = 0; stream <= heard.stream; ++stream) {
            line(16, "<audio>");
            valueNumber(18, "channelcount", file ? known(file->channels, 2) : 2);
            line(18, "<samplecharacteristics>");
            valueNumber(20, "depth", file ? known(file->bitDepth, 16) : 16);
            valueNumber(20, "samplerate", file ? known(file->sampleRate, 48000) : 48000);
            line(18, "</samplecharacteristics>");
            line(16, "</audio>");
        }
        if (file && file->hasVideo) {
            line(16, "<video>");
            line(18, "<samplecharacteristics>");
            valueNumber(20, "width", known(file->width, 1920));
            valueNumber(20, "height", known(file->height, 1080));
            line(18, "</samplecharacteristics>");
            line(16, "</video>");
        }
        line(14, "</media>");
        line(12, "</file>");
    }

    void fileReference(const QString& id) { m_out.spaces(12) << "<file id=\"" << id << "\"/>\n"; }

    void audioPass()
    {
        for (qsizetype position = 0; position < m_segments.size(); ++position) {
            const StorySegment& segment = m_segments[position];
            const Placement p = place(position);
            if (!p.placed)
                continue;
            m_out.next();
            line(10, "<clipitem>");
            valueEscaped(12, "name", segment.sourceClip);
            valueNumber(12, "duration",
                        p.media >= 0 ? frames(m_media[p.media].duration) : m_offlineFrames.value(segment.sourceClip));
            rate(12);
            timing(p);
            // Files are told apart by their place in the media list; a segment without one is
            // known only by its clip name.
            if (p.media >= 0) {
                if (const auto known = m_fileIds.constFind(p.media); known != m_fileIds.cend()) {
                    fileReference(*known);
                } else {
                    const QString id = newId();
                    m_fileIds.insert(p.media, id);
                    fileElement(id, p.media);
                }
            } else if (const auto known = m_clipIds.constFind(segment.sourceClip); known != m_clipIds.cend()) {
                fileReference(*known);
            } else {
                const QString id = newId();
                m_clipIds.insert(segment.sourceClip, id);
                offlineFileElement(id, segment.sourceClip);
            }
            sourceTrack("audio", p.media >= 0 ? m_heard[p.media].stream + 1 : 1);
            if (segment.chapter) {
                line(12, "<marker>");
                valueEscaped(14, "name", *segment.chapter);
                line(14, "<in>0</in>");
                line(14, "<out>-1</out>");
                line(12, "</marker>");
            }
            line(10, "</clipitem>");
        }
    }

    void videoPass()
    {
        for (qsizetype position = 0; position < m_segments.size(); ++position) {
            const StorySegment& segment = m_segments[position];
            const Placement p = place(position);
            if (!p.placed || p.media < 0 || !m_media[p.media].hasVideo || !m_fileIds.contains(p.media))
                continue; // a gap in the video track
            m_out.next();
            line(10, "<clipitem>");
            valueEscaped(12, "name", segment.sourceClip);
            valueNumber(12, "duration", frames(m_media[p.media].duration));
            rate(12);
            timing(p);
            fileReference(m_fileIds.value(p.media));
            sourceTrack("video");
            line(10, "</clipitem>");
        }
    }

    Utf8Out& m_out;
    const QList<StorySegment>& m_segments;
    const QList<MediaFileInfo>& m_media;
    const StoryFrames::Plan m_plan;
    const bool m_dropFrame;
    QList<StoryFrames::HeardSound> m_heard; // by media position
    std::int64_t m_sequenceFrames = 0;
    QHash<qsizetype, QString> m_fileIds;
    QHash<QString, QString> m_clipIds;
    QHash<QString, std::int64_t> m_offlineFrames;
    std::int64_t m_nextFile = 1;
};

} // namespace

QString PremiereXMLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                        const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    return QString::fromUtf8(exportUtf8(projectName, segments, mediaFiles, fps));
}

QByteArray PremiereXMLExporter::exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                           const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    QByteArray bytes;
    Utf8Out out(bytes);
    write(out, projectName, segments, mediaFiles, fps);
    return bytes;
}

void PremiereXMLExporter::write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
                                const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    Document document(out, segments, mediaFiles, usableFps(fps), m_mediaAxis);
    if (m_log) {
        for (const QString& note : document.notes())
            m_log(note);
    }
    document.build(projectName);
}

void PremiereXMLExporter::exportToFile(const QString& path, const QString& projectName,
                                       const QList<StorySegment>& segments,
                                       const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    EditListFile::write(path, [&](Utf8Out& out) { write(out, projectName, segments, mediaFiles, fps); });
}
