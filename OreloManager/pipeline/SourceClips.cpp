/*
 * Labels story segments with the name of the media file their start time falls in. The axis
 * callback is asked first, and ffprobe measures the files one by one only when that axis gives no
 * file any time. Either way the axis is reduced to a list of spans, which is logged as one line
 * and then matched against the segments' start times.
 */
#include "SourceClips.h"
#include "MediaIngest.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QProcess>

#include <cmath>
#include <utility>

namespace {

// Rounds first and prints one decimal after, so 299.6 shows as "300.0".
QString wholeSeconds(double seconds)
{
    return Numbers::fixed(static_cast<double>(Numbers::roundToInt64(seconds)), 1);
}

// ffprobe's container duration. Built outside the coroutine: GCC 12 mishandles brace lists there.
QStringList durationArguments(const QString& path)
{
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path};
}

} // namespace

SourceClips::SourceClips(StageContext context, AxisOf axisOf)
    : m_context(std::move(context))
    , m_axisOf(std::move(axisOf))
{
}

QCoro::Task<MiningResults> SourceClips::assignSourceClips(MiningResults analysis, QStringList mediaPaths) const
{
    if (mediaPaths.isEmpty())
        co_return analysis;
    // Copied: the task may outlive the unit.
    const StageContext context = m_context;

    // m_axisOf is read before the first co_await. Past that point only locals and static functions
    // are used, because the unit may be gone.
    QList<Span> spans = spansOf(m_axisOf(mediaPaths));
    if (spans.isEmpty()) {
        // Nothing recorded or probed for these files: measure them, in the run's order.
        QList<double> durations;
        bool known = true;
        for (const QString& path : mediaPaths) {
            // Past a file that could not be measured the others' places are not known either.
            if (!known) {
                // The zero keeps durations in step with mediaPaths: if the second of three files
                // fails after a first of 300 s, the list is 300, 0, 0.
                durations.append(0.0);
                continue;
            }
            ChildProcess::Options options = context.childOptions();
            options.standardErrorFile = QProcess::nullDevice();
            options.timeout = MediaIngest::probeLimit();
            const ProcessResult result = co_await ChildProcess::run(Tools::ffprobe(), durationArguments(path), options);
            if (context.stale())
                co_return analysis;
            bool ok = false;
            const double seconds =
                Text::strictUtf8(result.standardOutput).value_or(QString()).trimmed().toDouble(&ok);
            known = ok && std::isfinite(seconds);
            durations.append(known ? seconds : 0.0);
        }
        spans = spansOf(MediaAxis::endToEnd(mediaPaths, durations));
    }
    if (spans.isEmpty())
        co_return analysis;

    context.log(mapLine(spans), LogKind::muted);
    co_return assign(std::move(analysis), spans);
}

QList<SourceClips::Span> SourceClips::spansOf(const MediaAxis& axis)
{
    QList<Span> spans;
    for (const AxisFile& file : axis.files()) {
        if (file.end > file.start)
            spans.append(Span{file.filename(), file.start, file.end});
    }
    return spans;
}

QString SourceClips::mapLine(const QList<Span>& spans)
{
    QStringList entries;
    entries.reserve(spans.size());
    for (const Span& span : spans)
        entries.append(span.name + QStringLiteral(": ") + wholeSeconds(span.start) + QStringLiteral("s–")
                       + wholeSeconds(span.end) + QLatin1Char('s'));
    return QStringLiteral("📋 Source clip map: ") + entries.join(QStringLiteral(", "));
}

MiningResults SourceClips::assign(MiningResults story, const QList<Span>& spans)
{
    for (StorySegment& segment : story.segments) {
        const double t = segment.startTime;
        for (const Span& span : spans) {
            // The end is exclusive: with spans 0–300 and 300–900, a start of 300.0 belongs to the
            // second file, and one of 900.0 to neither.
            if (span.start <= t && t < span.end) {
                segment.sourceClip = span.name;
                break;
            }
        }
    }
    return story;
}
