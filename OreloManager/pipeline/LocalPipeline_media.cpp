// The media files a Resolve timeline uses, listed by a generated script.
#include "LocalPipeline.h"

#include "platform/ResolveScript.h"

// The script prints one path a line. No output, output that opens with ERROR: and a list that ends
// up empty all give nullopt, so a list returned here holds at least one path.
QCoro::Task<std::optional<QStringList>> LocalPipeline::getTimelineMedia(QString timeline)
{
    QJsonObject data;
    data.insert(QStringLiteral("timeline"), timeline);
    const std::optional<QString> output =
        co_await runPython(ResolveScript::source(QStringLiteral(":/pipeline/scripts/timeline_media.py")), data);
    if (!output || output->startsWith(QLatin1String("ERROR:")))
        co_return std::nullopt;
    QStringList paths;
    for (const QString& line : output->split(QLatin1Char('\n'))) {
        const QString path = line.trimmed();
        // An ERROR: line after the first drops only itself; the paths around it still count.
        if (path.isEmpty() || path.startsWith(QLatin1String("ERROR:")))
            continue;
        paths.append(path);
    }
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths;
}
