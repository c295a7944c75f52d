#include "EDLExporter.h"

#include "EditListFile.h"
#include "JoinedTimeline.h"
#include "SourcePart.h"
#include "Timecode.h"

#include "platform/Numbers.h"

#include <QRegularExpression>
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

// Frame counts from huge times saturate instead of overflowing.
std::int64_t plus(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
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

QString EDLExporter::exportText(const QString& projectName, const QList<StorySegment>& segments,
                                const QList<MediaFileInfo>& mediaFiles, double fps) const
{
    using namespace JoinedTimeline;
    const double rate = usableFps(fps);
    const std::int64_t nominal = Timecode::nominalRate(rate);
    const OffsetMap offsetMap = buildOffsetMap(mediaFiles, 24, m_mediaAxis);

    QString text;
    text.reserve(512 + 260 * segments.size());
    text += QStringLiteral("TITLE: ") + singleLine(projectName) + u'\n';
    text += QStringLiteral("FCM: NON-DROP FRAME\n\n");

    // Everything is counted in whole frames, so an event's source and record sides always span
    // the same number of frames.
    std::int64_t record = 0;
    qint64 number = 0;
    for (const StorySegment& segment : segments) {
        ++number;
        std::int64_t sourceIn = 0;
        std::int64_t length = 0;
        if (const auto part = sourcePart(segment.startTime, segment.endTime, offsetMap)) {
            // A start timecode is a frame count at the nominal rate; it reads back as itself.
            const MediaFileInfo& file = mediaFiles[offsetMap[part->entry].mediaIndex];
            const double startSeconds = timecodeToSeconds(file.startTimecode, double(nominal)).value_or(0.0);
            const std::int64_t firstFrame = std::max<std::int64_t>(0, Numbers::roundToInt64(startSeconds * nominal));
            sourceIn = plus(firstFrame, Timecode::frameOf(part->start, rate));
            length = Timecode::frameOf(part->end - part->start, rate);
        } else {
            const double start = std::max(0.0, segment.startTime);
            sourceIn = Timecode::frameOf(start, rate);
            length = std::max<std::int64_t>(0, Timecode::frameOf(segment.endTime - start, rate));
        }

        QChar track;
        const qsizetype match = firstMatch(mediaFiles, segment.sourceClip, ClipMatch::NameOnly);
        if (match >= 0)
            track = mediaFiles[match].hasVideo ? u'V' : u'A';
        else
            track = isAudioExtension(segment.sourceClip) ? u'A' : u'V';

        text += Numbers::formatted("%03lld", static_cast<long long>(number));
        text += QStringLiteral("  ") + fixedWidth(reelName(segment.sourceClip), 8) + u' ' + track;
        text += QStringLiteral("     C        ");
        text += Timecode::fromFrames(sourceIn, rate).description() + u' '
                + Timecode::fromFrames(plus(sourceIn, length), rate).description() + u' '
                + Timecode::fromFrames(record, rate).description() + u' '
                + Timecode::fromFrames(plus(record, length), rate).description() + u'\n';

        text += QStringLiteral("* FROM CLIP NAME: ") + singleLine(segment.sourceClip) + u'\n';
        if (!segment.transcript.isEmpty())
            text += QStringLiteral("* COMMENT: ") + Text::prefixGraphemes(singleLine(segment.transcript), 60) + u'\n';
        if (segment.chapter)
            text += QStringLiteral("* CHAPTER: ") + singleLine(*segment.chapter) + u'\n';
        text += u'\n';

        record = plus(record, length);
    }
    return text;
}

void EDLExporter::exportToFile(const QString& path, const QString& projectName,
                               const QList<StorySegment>& segments, const QList<MediaFileInfo>& mediaFiles,
                               double fps) const
{
    EditListFile::write(path, exportText(projectName, segments, mediaFiles, fps));
}
