#include "ResolveBridge.h"

#include "ResolveBridgeError.h"

#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcResolveBridge, "orelo.resolve.bridge")

namespace {

// Every script gets its values from the JSON document in sys.argv[1]; nothing is pasted into
// the source. Failures inside Resolve end as one "ERROR:" line with exit status 0.
const QString scriptHead = QStringLiteral(R"(import sys
import json
args = json.loads(sys.argv[1])
sys.path.append(args["modules"])
)");

const QString connectScript = scriptHead + QStringLiteral(R"(try:
    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")
    if not resolve:
        print("ERROR:NOT_CONNECTED")
    else:
        project = resolve.GetProjectManager().GetCurrentProject()
        if not project:
            print("ERROR:NO_PROJECT")
        else:
            print(project.GetName())
except Exception as e:
    print("ERROR:" + str(e))
)");

// The names are printed only once all of them were read, so a failure half-way never leaves
// names followed by an error line.
const QString timelinesScript = scriptHead + QStringLiteral(R"(try:
    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")
    project = resolve.GetProjectManager().GetCurrentProject()
    names = []
    for index in range(1, project.GetTimelineCount() + 1):
        names.append(project.GetTimelineByIndex(index).GetName())
    for name in names:
        print(name)
except Exception as e:
    print("ERROR:" + str(e))
)");

const QString extractScript = QStringLiteral(R"(import sys
import os
import json
args = json.loads(sys.argv[1])
sys.path.append(args["modules"])
try:
    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")
    project = resolve.GetProjectManager().GetCurrentProject()
    found = None
    for index in range(1, project.GetTimelineCount() + 1):
        timeline = project.GetTimelineByIndex(index)
        if timeline.GetName() == args["timeline"]:
            found = timeline
            break
    if found:
        project.SetCurrentTimeline(found)
        path = args["output"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(path)
    else:
        print("ERROR:TIMELINE_NOT_FOUND")
except Exception as e:
    print("ERROR:" + str(e))
)");

const QString buildScript = scriptHead + QStringLiteral(R"(try:
    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")
    project = resolve.GetProjectManager().GetCurrentProject()
    timeline = project.GetMediaPool().CreateEmptyTimeline(args["name"])
    if timeline:
        project.SetCurrentTimeline(timeline)
        print("SUCCESS:Timeline created")
    else:
        print("ERROR:TIMELINE_CREATE_FAILED")
except Exception as e:
    print("ERROR:" + str(e))
)");

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString describe(const std::exception& error)
{
    if (const auto* bridge = dynamic_cast<const ResolveBridgeError*>(&error))
        return bridge->localizedDescription();
    if (const auto* launch = dynamic_cast<const ScriptLaunchError*>(&error))
        return launch->localizedDescription();
    return QString::fromUtf8(error.what());
}

std::optional<QString> installedPython()
{
    const QString candidate = Tools::bridgePython3();
    if (QFileInfo::exists(candidate))
        return candidate;
    return std::nullopt;
}

const QString errorPrefix = QStringLiteral("ERROR:");

} // namespace

ResolveBridge::ResolveBridge(QObject* parent)
    : ResolveBridge(installedPython(), parent)
{
}

ResolveBridge::ResolveBridge(std::optional<QString> pythonPath, QObject* parent)
    : QObject(parent)
    , m_pythonPath(std::move(pythonPath))
{
}

QVariant ResolveBridge::projectNameValue() const
{
    return m_projectName ? QVariant(*m_projectName) : QVariant();
}

QVariant ResolveBridge::currentTimelineValue() const
{
    return m_currentTimeline ? QVariant(*m_currentTimeline) : QVariant();
}

QCoro::Task<QString> ResolveBridge::runPythonScript(QString script, QJsonObject data)
{
    if (!m_pythonPath)
        throw ResolveBridgeError(ResolveBridgeError::Kind::pythonNotFound);

    data.insert(QStringLiteral("modules"), Tools::resolveModulesDir());
    ChildProcess::Options options;
    QProcessEnvironment environment = ChildProcess::pythonEnvironment(Tools::resolveModulesDir());
    environment.insert(QStringLiteral("RESOLVE_SCRIPT_API"), Tools::resolveScriptingDir());
    environment.insert(QStringLiteral("RESOLVE_SCRIPT_LIB"), Tools::resolveScriptLib());
    // Answers are read as UTF-8 whatever the user's locale.
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    options.environment = environment;

    const ProcessResult result =
        co_await ChildProcess::run(*m_pythonPath, ChildProcess::pythonScriptArguments(script, data), options);
    if (!result.started)
        throw ScriptLaunchError(result.errorString);
    if (result.crashed || result.exitCode != 0) {
        throw ResolveBridgeError(ResolveBridgeError::Kind::scriptExecutionFailed,
                                 decodeUtf8(result.standardError).value_or(QStringLiteral("Unknown error")));
    }
    co_return decodeUtf8(result.standardOutput).value_or(QString());
}

QCoro::Task<void> ResolveBridge::connect()
{
    if (!m_pythonPath) {
        setStatusMessage(QStringLiteral("Python not found"));
        setConnected(false);
        co_return;
    }

    QPointer<ResolveBridge> alive(this);
    QString answer;
    std::optional<QString> failure;
    try {
        answer = co_await runPythonScript(connectScript, {});
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!alive)
        co_return; // the owner went away while python3 ran

    if (failure) {
        setStatusMessage(QStringLiteral("Connection failed: ") + *failure);
        setConnected(false);
        setProjectName(std::nullopt);
        co_return;
    }
    if (answer.startsWith(errorPrefix)) {
        const QString error = QString(answer).remove(errorPrefix).trimmed();
        setStatusMessage(error == QLatin1String("NOT_CONNECTED") ? QStringLiteral("Resolve not running") : error);
        setConnected(false);
        setProjectName(std::nullopt);
        co_return;
    }
    const QString name = answer.trimmed();
    setProjectName(name);
    setStatusMessage(QStringLiteral("Connected to ") + name);
    setConnected(true);
}

QCoro::Task<void> ResolveBridge::getTimelines()
{
    if (!m_isConnected)
        co_return;

    QPointer<ResolveBridge> alive(this);
    QString answer;
    try {
        answer = co_await runPythonScript(timelinesScript, {});
    } catch (const std::exception& error) {
        qCWarning(lcResolveBridge).noquote() << QStringLiteral("Failed to get timelines: ") + describe(error);
        co_return;
    }
    if (!alive || answer.startsWith(errorPrefix))
        co_return;

    QStringList names;
    for (const QString& piece : answer.split(u'\n')) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    setTimelines(names);
}

QCoro::Task<std::optional<QUrl>> ResolveBridge::extractAudio(QString timeline)
{
    if (!m_isConnected)
        co_return std::nullopt;

    QJsonObject data;
    data.insert(QStringLiteral("timeline"), timeline);
    data.insert(QStringLiteral("output"), Paths::cacheDir() + QStringLiteral("/audio_export.wav"));
    QString answer;
    try {
        answer = co_await runPythonScript(extractScript, data);
    } catch (const std::exception& error) {
        qCWarning(lcResolveBridge).noquote() << QStringLiteral("Failed to extract audio: ") + describe(error);
        co_return std::nullopt;
    }
    if (answer.startsWith(errorPrefix))
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(answer.trimmed());
}

QCoro::Task<void> ResolveBridge::buildTimeline(MiningResults results)
{
    Q_UNUSED(results)
    if (!m_isConnected)
        throw ResolveBridgeError(ResolveBridgeError::Kind::notConnected);

    const QString name = QStringLiteral("Orelo Mining - ")
                         + QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    QJsonObject data;
    data.insert(QStringLiteral("name"), name);
    QPointer<ResolveBridge> alive(this);
    const QString answer = co_await runPythonScript(buildScript, data);
    if (answer.startsWith(errorPrefix))
        throw ResolveBridgeError(ResolveBridgeError::Kind::timelineBuildFailed);
    if (alive)
        co_await getTimelines();
}

void ResolveBridge::setConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    Q_EMIT isConnectedChanged();
}

void ResolveBridge::setProjectName(const std::optional<QString>& name)
{
    if (m_projectName == name)
        return;
    m_projectName = name;
    Q_EMIT projectNameChanged();
}

void ResolveBridge::setTimelines(const QStringList& names)
{
    if (m_timelines == names)
        return;
    m_timelines = names;
    Q_EMIT timelinesChanged();
}

void ResolveBridge::setStatusMessage(const QString& message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}
