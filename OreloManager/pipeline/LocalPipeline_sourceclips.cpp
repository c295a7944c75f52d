#include "LocalPipeline.h"
#include "SourceClips.h"

#include "platform/Paths.h"

#include <QFileInfo>

#include <cmath>

namespace {

QList<SourceClips::Span> spansOf(const MediaAxis& axis)
{
    QList<SourceClips::Span> spans;
    for (const AxisFile& file : axis.files()) {
        // A file that gave no audio holds no time on the axis.
        if (file.end > file.start)
            spans.append(SourceClips::Span{file.filename(), file.start, file.end});
    }
    return spans;
}

// ffprobe's container duration. Built outside the coroutine: GCC 12 mishandles brace lists there.
QStringList durationArguments(const QString& path)
{
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path};
}

} // namespace

QCoro::Task<MiningResults> LocalPipeline::assignSourceClips(MiningResults analysis, QStringList mediaPaths)
{
    if (mediaPaths.isEmpty())
        co_return analysis;
    const RunGuard guard = runGuard();

    QList<SourceClips::Span> spans = spansOf(mediaAxis(mediaPaths));
    if (spans.isEmpty()) {
        // Nothing recorded or probed for these files: measure them, in the run's order.
        QList<double> durations;
        for (const QString& path : mediaPaths) {
            const QString output = co_await runProcessOutput(Tools::ffprobe(), durationArguments(path));
            if (guard.stale())
                co_return analysis;
            bool ok = false;
            const double seconds = output.trimmed().toDouble(&ok);
            durations.append(ok && std::isfinite(seconds) ? seconds : 0.0);
        }
        spans = spansOf(MediaAxis::endToEnd(mediaPaths, durations));
    }
    if (spans.isEmpty())
        co_return analysis;

    log(SourceClips::mapLine(spans), QStringLiteral("muted"));
    co_return SourceClips::assign(std::move(analysis), spans);
}
