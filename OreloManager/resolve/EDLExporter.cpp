#include "EDLExporter.h"

#include "EditListFile.h"
#include "JoinedTimeline.h"
#include "Timecode.h"

#include "platform/Numbers.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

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

} // namespace

QString EDLExporter::reelName(const QString& clipName)
{
    return Text::prefixGraphemes(JoinedTimeline::deletingPathExtension(clipName), 8);
}

QString EDLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    using namespace JoinedTimeline;
    const double rate = usableFps(fps);
    // Start timecodes are read at the list's own rate, so a file starting at 10:00:00:12 is
    // written as 10:00:00:12 whatever the rate.
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, rate, m_mediaAxis);

    QString text;
    text += QStringLiteral("TITLE: ") + singleLine(projectName) + u'\n';
    text += QStringLiteral("FCM: NON-DROP FRAME\n\n");

    Timecode record = Timecode::zero(rate);
    qint64 number = 0;
    for (const StorySegment& segment : segments) {
        ++number;
        const double duration = segment.endTime - segment.startTime;

        double sourceIn = segment.startTime;
        double sourceOut = segment.endTime;
        if (const auto hit = resolveSourceTime(segment.startTime, offsetMap)) {
            sourceIn = offsetMap[hit->entry].bwfStart + hit->offset;
            sourceOut = sourceIn + duration;
        }
        const Timecode recordIn = record;
        const Timecode recordOut = recordIn + duration;

        QChar track;
        const qsizetype match = firstMatch(mediaFiles, segment.sourceClip, ClipMatch::NameOnly);
        if (match >= 0)
            track = mediaFiles[match].hasVideo ? u'V' : u'A';
        else
            track = isAudioExtension(segment.sourceClip) ? u'A' : u'V';

        text += QString::asprintf("%03lld", static_cast<long long>(number));
        text += QStringLiteral("  ") + fixedWidth(reelName(singleLine(segment.sourceClip)), 8) + u' ' + track;
        text += QStringLiteral("     C        ");
        text += Timecode(sourceIn, rate).description() + u' ' + Timecode(sourceOut, rate).description() + u' '
                + recordIn.description() + u' ' + recordOut.description() + u'\n';

        text += QStringLiteral("* FROM CLIP NAME: ") + singleLine(segment.sourceClip) + u'\n';
        if (!segment.transcript.isEmpty())
            text += QStringLiteral("* COMMENT: ") + Text::prefixGraphemes(singleLine(segment.transcript), 60) + u'\n';
        if (segment.chapter)
            text += QStringLiteral("* CHAPTER: ") + singleLine(*segment.chapter) + u'\n';
        text += u'\n';

        record = recordOut;
    }
    return text;
}

void EDLExporter::exportToFile(const QString& path, const QString& projectName,
                               const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                               double fps) const
{
    EditListFile::write(path, exportText(projectName, segments, mediaFiles, fps));
}
