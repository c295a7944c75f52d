// Building timelines in Resolve: the story build with markers and subtitles, and the older
// frame-based build. Both scripts live in scripts/ and get every value as JSON data.

#include "LocalPipeline.h"

#include "platform/ChildProcess.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QTime>

namespace {

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bytes);
    file.commit();
}

QJsonArray axisFiles(const MediaAxis& axis)
{
    QJsonArray files;
    for (const AxisFile& file : axis.files())
        files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                 {QStringLiteral("start"), file.start},
                                 {QStringLiteral("end"), file.end}});
    return files;
}

} // namespace

// Holds the one build turn; hands it on when the build ends, however it ends.
class LocalPipeline::BuildTurn {
public:
    explicit BuildTurn(LocalPipeline* pipeline)
        : m_pipeline(pipeline)
    {
        m_pipeline->m_building = true;
    }
    ~BuildTurn()
    {
        if (!m_pipeline)
            return;
        m_pipeline->m_building = false;
        emit m_pipeline->buildTurnReleased();
    }
    BuildTurn(const BuildTurn&) = delete;
    BuildTurn& operator=(const BuildTurn&) = delete;

private:
    QPointer<LocalPipeline> m_pipeline;
};

QString LocalPipeline::buildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/build_timeline.py"));
}

QString LocalPipeline::rebuildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/rebuild_timeline.py"));
}

QCoro::Task<bool> LocalPipeline::waitForBuildTurn(RunGuard guard)
{
    while (m_building) {
        co_await qCoro(this, &LocalPipeline::buildTurnReleased);
        if (guard.stale())
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> LocalPipeline::buildTimelineFromSegmentsFile()
{
    const RunGuard guard = runGuard();
    if (!co_await waitForBuildTurn(guard))
        co_return;
    const BuildTurn turn(this);

    setBuildResult(std::nullopt);
    const QString cache = cacheFolder();
    writeWhole(cache + QStringLiteral("/build_debug.txt"),
               (QStringLiteral("buildTimelineFromSegmentsFile called at ")
                + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                + QStringLiteral(" +0000"))
                   .toUtf8());

    const QString segmentsPath = segmentsFilePath();
    if (!QFile::exists(segmentsPath)) {
        const QString message = QStringLiteral("✗ No segments file found");
        log(message, QStringLiteral("accent"));
        setBuildResult(message);
        co_return;
    }

    const QString nameBase = QStringLiteral("Orelo Build — ")
                             + QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
    log(QStringLiteral("Building timeline in Resolve..."), QStringLiteral("muted"));

    // Every value reaches the script as data; nothing is pasted into its source.
    const MediaAxis axis = m_lastMediaPaths ? mediaAxis(*m_lastMediaPaths) : MediaAxis();
    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("wordTimestampsPath"), cache + QStringLiteral("/word_timestamps.json")},
        {QStringLiteral("probeCachePath"), cache + QStringLiteral("/probe_results.json")},
        {QStringLiteral("cacheDir"), cache},
        {QStringLiteral("desktopSrtPath"), Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt")},
        {QStringLiteral("exportDir"), m_lastExportDir.value_or(QString())},
        {QStringLiteral("mediaAxis"), axisFiles(axis)},
        {QStringLiteral("timelineNameBase"), nameBase},
    };

    const ProcessResult child = co_await ResolveScript::run(buildTimelineScript(), data, scriptOptions());
    if (guard.stale())
        co_return;
    if (!child.started) {
        log(QStringLiteral("✗ Python launch failed: ") + child.errorString, QStringLiteral("accent"));
        setBuildResult(QStringLiteral("✗ Python failed: ") + child.errorString);
        co_return;
    }
    if (child.timedOut) {
        const QString message = QStringLiteral("✗ ") + ResolveScript::timeoutText(m_scriptTimeout);
        log(message, QStringLiteral("accent"));
        setBuildResult(message);
        co_return;
    }

    const QString out = Text::strictUtf8(child.standardOutput).value_or(QString());
    const QString err = Text::strictUtf8(child.standardError).value_or(QString());
    writeWhole(cache + QStringLiteral("/build_output.txt"),
               (QStringLiteral("STDOUT:\n") + out + QStringLiteral("\n\nSTDERR:\n") + err).toUtf8());

    if (out.trimmed().isEmpty()) {
        log(QStringLiteral("✗ Python returned no output"), QStringLiteral("accent"));
        if (!err.isEmpty())
            log(QStringLiteral("  stderr: ") + Text::prefixGraphemes(err, 200), QStringLiteral("accent"));
        setBuildResult(QStringLiteral("✗ Python returned no output — check Resolve connection"));
        co_return;
    }

    setBuildResult(readBuildOutput(out));
}

QString LocalPipeline::readBuildOutput(const QString& out)
{
    // The last ERROR:/SUCCESS: line decides the outcome.
    QString outcome = QStringLiteral("✗ No response from Resolve");
    const QStringList pieces = out.split(QLatin1Char('\n'));
    for (const QString& raw : pieces) {
        QString piece = raw.trimmed();
        if (piece.startsWith(QLatin1String("LOG:"))) {
            log(QStringLiteral("  ") + piece.remove(QStringLiteral("LOG:")), QStringLiteral("dim"));
        } else if (piece.startsWith(QLatin1String("ERROR:"))) {
            const QString message = piece.remove(QStringLiteral("ERROR:"));
            log(QStringLiteral("  ✗ ") + message, QStringLiteral("accent"));
            outcome = QStringLiteral("✗ ") + message;
        } else if (piece.startsWith(QLatin1String("SUCCESS:"))) {
            const QString message = piece.remove(QStringLiteral("SUCCESS:"));
            log(QStringLiteral("  ✓ ") + message, QStringLiteral("green"));
            outcome = QStringLiteral("✓ ") + message;
        }
    }
    return outcome;
}

QCoro::Task<bool> LocalPipeline::rebuildTimeline(QString name, QStringList mediaPaths)
{
    if (!m_results)
        co_return false;
    const RunGuard guard = runGuard();
    log(QStringLiteral("Rebuilding timeline in Resolve..."), QStringLiteral("muted"));
    const bool built = co_await buildResolveTimeline(name, *m_results, mediaPaths);
    if (guard.stale())
        co_return false;
    if (built)
        log(QStringLiteral("✓ Timeline rebuilt"), QStringLiteral("green"));
    else
        log(QStringLiteral("✗ Timeline rebuild failed"), QStringLiteral("accent"));
    co_return built;
}

QCoro::Task<bool> LocalPipeline::buildResolveTimeline(QString name, MiningResults analysis, QStringList mediaPaths)
{
    const RunGuard guard = runGuard();
    // It rewrites the segments file the story build reads, so it takes the same turn.
    if (!co_await waitForBuildTurn(guard))
        co_return false;
    const BuildTurn turn(this);

    QJsonArray records;
    for (const StorySegment& segment : analysis.segments)
        records.append(segment.toJson());
    QByteArray encoded = QJsonDocument(records).toJson(QJsonDocument::Compact);
    if (encoded.isEmpty())
        encoded = "[]";
    const QString segmentsPath = segmentsFilePath();
    writeWhole(segmentsPath, encoded);

    const QString cache = cacheFolder();
    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("probeCachePath"), cache + QStringLiteral("/probe_results.json")},
        {QStringLiteral("mediaPaths"), QJsonArray::fromStringList(mediaPaths)},
        {QStringLiteral("mediaAxis"), axisFiles(mediaAxis(mediaPaths))},
        {QStringLiteral("timelineName"), name},
    };
    const std::optional<QString> out = co_await runPython(rebuildTimelineScript(), data);
    if (guard.stale())
        co_return false;
    if (!out) {
        log(QStringLiteral("  Python script failed to execute"), QStringLiteral("accent"));
        co_return false;
    }

    const QStringList pieces = out->split(QLatin1Char('\n'));
    for (const QString& raw : pieces) {
        QString piece = raw.trimmed();
        if (piece.startsWith(QLatin1String("LOG:")))
            log(QStringLiteral("  ") + piece.remove(QStringLiteral("LOG:")), QStringLiteral("dim"));
        else if (piece.startsWith(QLatin1String("ERROR:")))
            log(QStringLiteral("  ✗ ") + piece.remove(QStringLiteral("ERROR:")), QStringLiteral("accent"));
    }
    if (!out->contains(QLatin1String("SUCCESS:")))
        co_return false;
    for (const QString& raw : pieces) {
        if (raw.contains(QLatin1String("SUCCESS:"))) {
            QString piece = raw;
            log(QStringLiteral("  ") + piece.remove(QStringLiteral("SUCCESS:")).trimmed(), QStringLiteral("green"));
            break;
        }
    }
    co_return true;
}
