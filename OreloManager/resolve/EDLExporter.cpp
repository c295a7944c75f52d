#include "EDLExporter.h"

#include "EditListFile.h"
#include "JoinedTimeline.h"
#include "SourcePart.h"
#include "StoryFrames.h"
#include "Utf8Out.h"

#include "platform/Numbers.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// An EDL is read line by line, so a line break inside a name or a transcript would start a
// bogus line; each break becomes one space.
QString singleLine(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    if (!text.contains(breaks))
        return text;
    QString out = text;
    out.replace(breaks, QStringLiteral(" "));
    return out;
}

// Exactly `width` UTF-16 code units: padded with spaces, or cut at the last character boundary
// that fits (a cut inside a surrogate pair would leave invalid text), then padded.
QString fixedWidth(const QString& text, qsizetype width)
{
    QString out = text;
    if (out.size() > width) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype fits = 0;
        while (finder.toNextBoundary() != -1 && finder.position() <= width)
            fits = finder.position();
        out = text.left(fits);
    }
    return out.leftJustified(width, u' ');
}

bool isAudioExtension(const QString& clip)
{
    static const QStringList audio = {QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"),
                                      QStringLiteral("mp3"), QStringLiteral("flac")};
    return audio.contains(JoinedTimeline::pathExtension(clip).toLower());
}

// The track field of a file's events: its picture, or the sound channel its mine heard where the
// field can name it (A, A2, A3, A4; A for a channel beyond those).
QString trackField(const MediaFileInfo& file, const StoryFrames::HeardSound& heard)
{
    if (file.hasVideo)
        return QStringLiteral("V");
    const int channel = heard.known() ? heard.channels().constFirst() : 1;
    return channel >= 2 && channel <= 4 ? QStringLiteral("A") + QString::number(channel) : QStringLiteral("A");
}

} // namespace

QString EDLExporter::reelName(const QString& clipName)
{
    // Readers split an event line at blanks and some stop at any punctuation, so a reel holds
    // only ASCII letters, digits and "_": every other character becomes one "_".
    const QString base = Text::prefixGraphemes(JoinedTimeline::deletingPathExtension(clipName), 8);
    QString reel;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, base);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const QStringView character = QStringView(base).mid(from, finder.position() - from);
        from = finder.position();
        const bool plain = character.size() == 1 && character[0].unicode() < 0x80
                           && (character[0].isLetterOrNumber() || character[0] == u'_');
        reel += plain ? character.toString() : QStringLiteral("_");
    }
    // An empty reel would leave the field blank and shift every field after it.
    return reel.isEmpty() ? QStringLiteral("AX") : reel;
}

QStringList EDLExporter::reelNames(const QList<MediaFileInfo>& mediaFiles)
{
    // A reel names one file: names that clean to nothing readable ("________") or to another
    // file's reel end in the file's number instead, so no two files share a reel.
    QStringList reels;
    reels.reserve(mediaFiles.size());
    QSet<QString> taken;
    for (qsizetype i = 0; i < mediaFiles.size(); ++i) {
        QString reel = reelName(mediaFiles[i].filename);
        const bool readable = std::any_of(reel.cbegin(), reel.cend(), [](QChar c) { return c != u'_'; });
        if (!readable || taken.contains(reel)) {
            const QString number = QString::number(i + 1);
            const QString stem = readable ? reel : QStringLiteral("R");
            reel = stem.left(std::max<qsizetype>(0, 8 - number.size() - 1)) + u'_' + number;
            for (qsizetype more = 1; taken.contains(reel); ++more)
                reel = QStringLiteral("R") + QString::number(mediaFiles.size() + more);
        }
        taken.insert(reel);
        reels.append(reel);
    }
    return reels;
}

QString EDLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    return QString::fromUtf8(exportUtf8(projectName, segments, mediaFiles, fps));
}

QByteArray EDLExporter::exportUtf8(const QString& projectName, const QList<StorySegment>& segments,
                                   const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    QByteArray bytes;
    Utf8Out out(bytes);
    write(out, projectName, segments, mediaFiles, fps);
    return bytes;
}

void EDLExporter::write(Utf8Out& out, const QString& projectName, const QList<StorySegment>& segments,
                        const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    using namespace JoinedTimeline;
    const StoryFrames::Plan plan = StoryFrames::place(segments, mediaFiles, m_mediaAxis, fps);
    const FrameRate& rate = plan.rate;
    for (const QString& note : plan.notes)
        log(note);
    if (rate.fps() > 60.5)
        log(QStringLiteral("EDL: the sequence runs at ") + rate.label()
            + QStringLiteral(" fps, and CMX 3600 readers refuse rates above 60: take the FCPXML or FCP7 XML instead"));
    // The record side counts in drop-frame when the sequence's rate has it and its first video
    // file is counted so.
    bool dropFrame = false;
    for (const StoryFrames::Clip& clip : plan.clips) {
        if (clip.media >= 0 && mediaFiles[clip.media].hasVideo) {
            const auto start = StoryFrames::startTimecode(mediaFiles[clip.media], rate);
            dropFrame = rate.dropsFrames() && start && start->dropFrame() && start->rate() == rate;
            break;
        }
    }
    out.reserve(512 + 260 * segments.size());
    const QStringList reels = reelNames(mediaFiles);
    QList<QString> fileReels(mediaFiles.size());
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        fileReels[i] = fixedWidth(reels[i], 8);
    QList<std::optional<Timecode>> starts(mediaFiles.size());
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        starts[i] = StoryFrames::startTimecode(mediaFiles[i], rate, dropFrame);
    QList<bool> toldRate(mediaFiles.size(), false);
    QList<QString> tracks(mediaFiles.size());
    for (qsizetype i = 0; i < mediaFiles.size(); ++i)
        tracks[i] = fixedWidth(trackField(mediaFiles[i], StoryFrames::heardSound(m_mediaAxis, mediaFiles[i])), 6);

    out << "TITLE: " << singleLine(projectName) << '\n';
    out << (dropFrame ? "FCM: DROP FRAME\n\n" : "FCM: NON-DROP FRAME\n\n");

    // Every event is placed by the story's one frame rule; a segment with nothing inside its file
    // is left out, as the XML writers leave it out.
    qint64 number = 0;
    for (const StoryFrames::Clip& clip : plan.clips) {
        const StorySegment& segment = segments[clip.segment];
        ++number;
        // A source in point is a clock reading and wraps at midnight; its out point is the in
        // point plus the event's length, so an event that crosses midnight reads 24:00:…
        Timecode sourceIn(clip.sourceIn, rate, dropFrame);
        out.next().number(number, 3) << "  ";
        if (clip.media >= 0) {
            // Reel, track and times all come from the file the media axis chose.
            const MediaFileInfo& file = mediaFiles[clip.media];
            const std::optional<Timecode>& start = starts[clip.media];
            if (clip.fileRate == rate) {
                // Its own count, in its own notation (a file without a clock of its own keeps
                // the sequence's).
                sourceIn = Timecode(clip.sourceIn, rate, start ? start->dropFrame() : dropFrame);
                if (start)
                    sourceIn = sourceIn.plus(start->frame());
            } else {
                // An EDL counts one rate: a file at another gives the sequence's label nearest to
                // what its own clock reads, which stored lists rely on. The XML lists cut the frame
                // nearest the real time instead, so the two can differ; the note says which this is.
                const Timecode origin = start ? *start : Timecode(0, clip.fileRate);
                sourceIn = Timecode::fromClock(origin.clockSecondsAfter(clip.sourceStart), rate, dropFrame);
                if (!toldRate[clip.media]) {
                    toldRate[clip.media] = true;
                    log(QStringLiteral("EDL: ") + file.path + QStringLiteral(" runs at ") + clip.fileRate.label()
                        + QStringLiteral(" fps, the sequence at ") + rate.label()
                        + QStringLiteral(": its source timecodes are its own clock's readings, each rounded to "
                                         "the nearest sequence frame (the XML lists cut the frame nearest the real "
                                         "time, which can differ)"));
                }
            }
            out << fileReels[clip.media] << ' ' << tracks[clip.media];
        } else {
            out << fixedWidth(reelName(segment.sourceClip), 8) << ' '
                << (isAudioExtension(segment.sourceClip) ? "A     " : "V     ");
        }
        sourceIn = sourceIn.wrapped();
        out << "C        " << sourceIn.text() << ' ' << sourceIn.plus(clip.frames()).text() << ' '
            << Timecode(clip.recordIn, rate, dropFrame).text() << ' '
            << Timecode(clip.recordOut, rate, dropFrame).text();
        out << '\n';

        out << "* FROM CLIP NAME: "
            << singleLine(clip.media >= 0 ? mediaFiles[clip.media].filename : segment.sourceClip) << '\n';
        if (!segment.transcript.isEmpty())
            out << "* COMMENT: " << Text::prefixGraphemes(singleLine(segment.transcript), 60) << '\n';
        if (segment.chapter)
            out << "* CHAPTER: " << singleLine(*segment.chapter) << '\n';
        out << '\n';
    }
}

void EDLExporter::log(const QString& line) const
{
    if (m_log)
        m_log(line);
}

void EDLExporter::exportToFile(const QString& path, const QString& projectName,
                               const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                               double fps) const
{
    EditListFile::write(path, [&](Utf8Out& out) { write(out, projectName, segments, mediaFiles, fps); });
}
