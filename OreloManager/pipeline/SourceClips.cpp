#include "SourceClips.h"

#include "platform/Numbers.h"

namespace SourceClips {

namespace {
QString wholeSeconds(double seconds)
{
    return Numbers::fixed(static_cast<double>(Numbers::roundToInt64(seconds)), 1);
}
} // namespace

QString mapLine(const QList<Span>& spans)
{
    QStringList entries;
    entries.reserve(spans.size());
    for (const Span& span : spans)
        entries.append(span.name + QStringLiteral(": ") + wholeSeconds(span.start) + QStringLiteral("s–")
                       + wholeSeconds(span.end) + QLatin1Char('s'));
    return QStringLiteral("📋 Source clip map: ") + entries.join(QStringLiteral(", "));
}

MiningResults assign(MiningResults story, const QList<Span>& spans)
{
    for (StorySegment& segment : story.segments) {
        const double t = segment.startTime;
        for (const Span& span : spans) {
            if (span.start <= t && t < span.end) {
                segment.sourceClip = span.name;
                break;
            }
        }
    }
    return story;
}

} // namespace SourceClips
