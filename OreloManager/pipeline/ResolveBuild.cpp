#include "ResolveBuild.h"

#include "ExportFolder.h"
#include "WordTiming.h"

#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QSaveFile>
#include <QTime>

#include <utility>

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

// A JSON number that is a whole value fitting an int64, as the clip reader writes frame numbers.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble() || !Numbers::isWholeInt64(value.toDouble()))
        return std::nullopt;
    return Numbers::toInt64(value.toDouble());
}

// What the tasks below carry of the unit.
struct Runner {
    StageContext context;
    std::chrono::milliseconds timeout;

    [[nodiscard]] ChildProcess::Options options() const
    {
        ChildProcess::Options options = context.childOptions();
        options.timeout = timeout;
        return options;
    }
};

QCoro::Task<std::optional<QString>> runScript(Runner runner, QString script, QJsonObject data)
{
    const ProcessResult result = co_await ResolveScript::run(script, std::move(data), runner.options());
    if (!result.started)
        co_return std::nullopt;
    if (result.timedOut) {
        runner.context.log(QStringLiteral("  ✗ ") + ResolveScript::timeoutText(runner.timeout),
                           QStringLiteral("accent"));
        co_return std::nullopt;
    }
    co_return Text::strictUtf8(result.standardOutput).value_or(QString());
}

QCoro::Task<std::optional<QString>> buildStoryWith(Runner runner, MediaAxis axis, QString exportDir)
{
    const StageLog& log = runner.context.log;
    const QString cache = Paths::cacheDir();
    writeWhole(cache + QStringLiteral("/build_debug.txt"),
               (QStringLiteral("buildTimelineFromSegmentsFile called at ") +
                QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                QStringLiteral(" +0000"))
                   .toUtf8());

    const QString segmentsPath = ExportFolder::segmentsFilePath();
    if (!QFile::exists(segmentsPath)) {
        const QString message = QStringLiteral("✗ No segments file found");
        log(message, QStringLiteral("accent"));
        co_return message;
    }

    const QString nameBase = QStringLiteral("Orelo Build — ") +
                             QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
    log(QStringLiteral("Building timeline in Resolve..."), QStringLiteral("muted"));

    // Without a desktop folder there is no desktop copy.
    const QString desktop = Paths::desktopDir();
    const QString desktopSrtPath = desktop.isEmpty() ? QString() : desktop + QStringLiteral("/Orelo_subtitles.srt");
    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("wordTimestampsPath"), WordTiming::cachePath()},
        {QStringLiteral("probeCachePath"), cache + QStringLiteral("/probe_results.json")},
        {QStringLiteral("cacheDir"), cache},
        {QStringLiteral("desktopSrtPath"), desktopSrtPath},
        {QStringLiteral("exportDir"), exportDir},
        {QStringLiteral("mediaAxis"), axisFiles(axis)},
        {QStringLiteral("timelineNameBase"), nameBase},
    };

    const ProcessResult child =
        co_await ResolveScript::run(ResolveBuild::buildTimelineScript(), data, runner.options());
    if (!runner.context.stillWanted())
        co_return std::nullopt;
    if (!child.started) {
        log(QStringLiteral("✗ Python launch failed: ") + child.errorString, QStringLiteral("accent"));
        co_return QStringLiteral("✗ Python failed: ") + child.errorString;
    }
    if (child.timedOut) {
        const QString message = QStringLiteral("✗ ") + ResolveScript::timeoutText(runner.timeout);
        log(message, QStringLiteral("accent"));
        co_return message;
    }

    const QString out = Text::strictUtf8(child.standardOutput).value_or(QString());
    const QString err = Text::strictUtf8(child.standardError).value_or(QString());
    writeWhole(cache + QStringLiteral("/build_output.txt"),
               (QStringLiteral("STDOUT:\n") + out + QStringLiteral("\n\nSTDERR:\n") + err).toUtf8());

    if (out.trimmed().isEmpty()) {
        log(QStringLiteral("✗ Python returned no output"), QStringLiteral("accent"));
        if (!err.isEmpty())
            log(QStringLiteral("  stderr: ") + Text::prefixGraphemes(err, 200), QStringLiteral("accent"));
        co_return QStringLiteral("✗ Python returned no output — check Resolve connection");
    }
    co_return ResolveBuild::readBuildOutput(out, log);
}

QCoro::Task<bool> buildFramesWith(Runner runner, QString name, MiningResults analysis, QStringList mediaPaths,
                                  MediaAxis axis)
{
    const StageLog& log = runner.context.log;
    QJsonArray records;
    for (const StorySegment& segment : analysis.segments)
        records.append(segment.toJson());
    QByteArray encoded = QJsonDocument(records).toJson(QJsonDocument::Compact);
    if (encoded.isEmpty())
        encoded = "[]";
    const QString segmentsPath = ExportFolder::segmentsFilePath();
    writeWhole(segmentsPath, encoded);

    // Without a desktop folder there is no desktop copy.
    const QString desktop = Paths::desktopDir();
    const QString desktopSrtPath = desktop.isEmpty() ? QString() : desktop + QStringLiteral("/Orelo_subtitles.srt");
    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("probeCachePath"), Paths::cacheDir() + QStringLiteral("/probe_results.json")},
        {QStringLiteral("mediaPaths"), QJsonArray::fromStringList(mediaPaths)},
        {QStringLiteral("mediaAxis"), axisFiles(axis)},
        {QStringLiteral("timelineName"), name},
    };
    const std::optional<QString> out =
        co_await runScript(runner, ResolveBuild::rebuildTimelineScript(), data);
    if (!runner.context.stillWanted())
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
            log(QStringLiteral("  ") + piece.remove(QStringLiteral("SUCCESS:")).trimmed(),
                QStringLiteral("green"));
            break;
        }
    }
    co_return true;
}

QCoro::Task<std::optional<QList<TimelineClip>>> readClipsWith(Runner runner, QString timeline)
{
    const QJsonObject data{{QStringLiteral("timelineName"), timeline}};
    const std::optional<QString> out =
        co_await runScript(runner, ResolveBuild::readTimelineClipsScript(), data);
    if (!runner.context.stillWanted())
        co_return std::nullopt;
    if (!out) {
        runner.context.log(QStringLiteral("  Python script failed"), QStringLiteral("accent"));
        co_return std::nullopt;
    }
    co_return ResolveBuild::readClipOutput(*out, runner.context.log);
}

} // namespace

ResolveBuild::ResolveBuild(StageContext context, std::chrono::milliseconds timeout)
    : m_context(std::move(context))
    , m_timeout(timeout)
{
}

QString ResolveBuild::buildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/build_timeline.py"));
}

QString ResolveBuild::rebuildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/rebuild_timeline.py"));
}

QString ResolveBuild::readTimelineClipsScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/read_timeline_clips.py"));
}

QCoro::Task<std::optional<QString>> ResolveBuild::run(QString script, QJsonObject data) const
{
    return runScript(Runner{m_context, m_timeout}, std::move(script), std::move(data));
}

QCoro::Task<std::optional<QString>> ResolveBuild::buildStory(MediaAxis axis, QString exportDir) const
{
    return buildStoryWith(Runner{m_context, m_timeout}, std::move(axis), std::move(exportDir));
}

QCoro::Task<bool> ResolveBuild::buildFrames(QString name, MiningResults analysis, QStringList mediaPaths,
                                            MediaAxis axis) const
{
    return buildFramesWith(Runner{m_context, m_timeout}, std::move(name), std::move(analysis),
                           std::move(mediaPaths), std::move(axis));
}

QCoro::Task<std::optional<QList<TimelineClip>>> ResolveBuild::readTimelineClips(QString timeline) const
{
    return readClipsWith(Runner{m_context, m_timeout}, std::move(timeline));
}

QString ResolveBuild::readBuildOutput(const QString& out, const StageLog& log)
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

std::optional<QList<TimelineClip>> ResolveBuild::readClipOutput(const QString& out, const StageLog& log)
{
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        QString piece = raw.trimmed();
        if (piece.startsWith(QLatin1String("SUCCESS:"))) {
            const auto parsed = Json::parseObjectArray(piece.remove(QStringLiteral("SUCCESS:")).toUtf8());
            if (!parsed) {
                log(QStringLiteral("  Failed to parse clip JSON"), QStringLiteral("accent"));
                return std::nullopt;
            }
            const QJsonArray& items = *parsed;
            QList<TimelineClip> clips;
            for (const QJsonValue& item : items) {
                const QJsonObject o = item.toObject();
                const auto start = wholeNumber(o.value(QStringLiteral("startFrame")));
                const auto end = wholeNumber(o.value(QStringLiteral("endFrame")));
                if (!o.value(QStringLiteral("sourceFile")).isString() || !start || !end ||
                    !o.value(QStringLiteral("duration")).isDouble() ||
                    !o.value(QStringLiteral("sourceStart")).isDouble() ||
                    !o.value(QStringLiteral("sourceEnd")).isDouble())
                    continue;
                TimelineClip clip;
                clip.sourceFile = o.value(QStringLiteral("sourceFile")).toString();
                clip.startFrame = *start;
                clip.endFrame = *end;
                clip.duration = o.value(QStringLiteral("duration")).toDouble();
                clip.sourceStart = o.value(QStringLiteral("sourceStart")).toDouble();
                clip.sourceEnd = o.value(QStringLiteral("sourceEnd")).toDouble();
                clips.append(clip);
            }
            return clips;
        }
        if (piece.startsWith(QLatin1String("ERROR:")))
            log(QStringLiteral("  ✗ ") + piece.remove(QStringLiteral("ERROR:")), QStringLiteral("accent"));
    }
    return std::nullopt;
}
