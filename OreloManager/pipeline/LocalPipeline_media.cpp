// The media files a Resolve timeline uses, listed by a generated script.
#include "LocalPipeline.h"

namespace {

// The timeline name and the modules folder arrive as data in sys.argv[1], never as source text.
const char* const mediaListScript = R"PY(import sys, json
data = json.loads(sys.argv[1])
sys.path.append(data["modulesDir"])
try:
    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")
    if not resolve:
        print("ERROR:NOT_CONNECTED")
        sys.exit(0)
    pm = resolve.GetProjectManager()
    proj = pm.GetCurrentProject()
    count = proj.GetTimelineCount()
    for i in range(1, count + 1):
        tl = proj.GetTimelineByIndex(i)
        if tl.GetName() == data["timeline"]:
            proj.SetCurrentTimeline(tl)
            paths = set()
            for kind in ("audio", "video"):
                for t in range(1, tl.GetTrackCount(kind) + 1):
                    items = tl.GetItemListInTrack(kind, t)
                    if items:
                        for item in items:
                            mpi = item.GetMediaPoolItem()
                            if mpi:
                                path = mpi.GetClipProperty().get("File Path", "")
                                if path:
                                    paths.add(path)
            for path in sorted(paths):
                print(path)
            break
except Exception as e:
    print(f"ERROR:{str(e)}")
)PY";

} // namespace

QCoro::Task<std::optional<QStringList>> LocalPipeline::getTimelineMedia(QString timeline)
{
    QJsonObject data;
    data.insert(QStringLiteral("modulesDir"), m_resolveScriptLib);
    data.insert(QStringLiteral("timeline"), timeline);
    const std::optional<QString> output = co_await runPython(QString::fromUtf8(mediaListScript), data);
    if (!output || output->startsWith(QLatin1String("ERROR:")))
        co_return std::nullopt;
    QStringList paths;
    for (const QString& line : output->split(QLatin1Char('\n'))) {
        const QString path = line.trimmed();
        if (path.isEmpty() || path.startsWith(QLatin1String("ERROR:")))
            continue;
        paths.append(path);
    }
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths;
}

QCoro::Task<std::optional<QStringList>> LocalPipeline::getMediaPaths(QString timeline)
{
    co_return co_await getTimelineMedia(timeline);
}
