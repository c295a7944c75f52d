/*
 * Runs one shipped Python script per operation in a child process and publishes what it answers
 * through setters that signal changes. Each operation hands its script to runPythonScript, which
 * throws when the process fails, then passes the output through readAnswer to tell a result from a
 * reported error. connect has to succeed first: until then getTimelines and extractAudio return
 * empty-handed and buildTimeline throws. The bridge may be destroyed while a script runs, so
 * connect, getTimelines and buildTimeline check a QPointer before they use it again.
 */
#include "ResolveBridge.h"

#include "ResolveBridgeError.h"

#include "platform/ChildProcess.h"
#include "platform/Json.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcResolveBridge, "orelo.resolve.bridge")

namespace {

// Each operation is one shipped script. Each answers with one JSON object on its last line, so a
// name holding a line break or starting "ERROR:" comes back as it is. Failures inside Resolve end
// as {"error": …} with exit status 0.
QString shippedScript(const char* name)
{
    return ResolveScript::source(QStringLiteral(":/resolve/scripts/") + QLatin1String(name));
}

// What a script answered: its JSON object, or (an interpreter that printed plain text) the text
// itself with the "ERROR:" line protocol.
struct ScriptAnswer {
    std::optional<QJsonObject> json;
    QString text;

    [[nodiscard]] bool isError() const
    {
        // The key alone marks a JSON answer as failed, whatever its value; plain text counts only
        // when the prefix is its very first characters.
        return json ? json->contains(QStringLiteral("error")) : text.startsWith(QStringLiteral("ERROR:"));
    }
    [[nodiscard]] QString errorText() const
    {
        // Going through QVariant also gives text for an error that is not a string: {"error": 5}
        // reads "5", where QJsonValue::toString() would give an empty string.
        if (json)
            return json->value(QStringLiteral("error")).toVariant().toString().trimmed();
        return QString(text).remove(QStringLiteral("ERROR:")).trimmed();
    }
    // A field of the JSON answer; the whole text for a plain answer.
    [[nodiscard]] QString field(const QString& key) const
    {
        return json ? json->value(key).toString() : text;
    }
};

ScriptAnswer readAnswer(const QString& output)
{
    return ScriptAnswer{ResolveScript::answer(output), output};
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
    const QString candidate = ResolveScript::python3();
    if (QFileInfo::exists(candidate))
        return candidate;
    return std::nullopt;
}

} // namespace

ResolveBridge::ResolveBridge(QObject* parent)
    : ResolveBridge(installedPython(), parent)
{
}

// The model is created once and never replaced, which the CONSTANT timelines property relies on;
// setTimelines only changes its records.
ResolveBridge::ResolveBridge(std::optional<QString> pythonPath, QObject* parent)
    : QObject(parent)
    , m_timelineModel(new RecordListModel(nullptr, this))
    , m_pythonPath(std::move(pythonPath))
{
}

QVariant ResolveBridge::projectNameValue() const
{
    // An invalid QVariant reaches QML as undefined, so no project stays distinct from a project
    // with an empty name.
    return m_projectName ? QVariant(*m_projectName) : QVariant();
}

QVariant ResolveBridge::currentTimelineValue() const
{
    return m_currentTimeline ? QVariant(*m_currentTimeline) : QVariant();
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<QString> ResolveBridge::runPythonScript(QString script, QJsonObject data)
{
    if (!m_pythonPath)
        throw ResolveBridgeError(ResolveBridgeError::Kind::pythonNotFound);

    ChildProcess::Options options;
    options.environment = ResolveScript::environment();
    options.timeout = m_scriptTimeout;
    const ProcessResult result =
        co_await ChildProcess::run(*m_pythonPath, ResolveScript::arguments(script, std::move(data)), options);
    // The order of these checks matters: a process that never started has no exit status to judge,
    // and one stopped for its timeout can also look crashed, which would hide the real reason.
    if (!result.started)
        throw ScriptLaunchError(result.errorString);
    if (result.timedOut) {
        throw ResolveBridgeError(ResolveBridgeError::Kind::scriptExecutionFailed,
                                 ResolveScript::timeoutText(m_scriptTimeout));
    }
    if (result.crashed || result.exitCode != 0) {
        throw ResolveBridgeError(ResolveBridgeError::Kind::scriptExecutionFailed,
                                 Text::strictUtf8(result.standardError).value_or(QStringLiteral("Unknown error")));
    }
    co_return Text::strictUtf8(result.standardOutput).value_or(QString());
}

QCoro::Task<void> ResolveBridge::connect()
{
    // Checked here as well as in runPythonScript, so the status shows this text without the
    // "Connection failed: " prefix.
    if (!m_pythonPath) {
        setStatusMessage(QStringLiteral("Python not found"));
        setConnected(false);
        co_return;
    }

    QPointer<ResolveBridge> alive(this);
    QString output;
    // The catch block only notes the failure, so that both outcomes pass the alive check before a
    // member is touched.
    std::optional<QString> failure;
    try {
        output = co_await runPythonScript(shippedScript("project_name.py"), {});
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
    const ScriptAnswer answer = readAnswer(output);
    if (answer.isError()) {
        const QString error = answer.errorText();
        setStatusMessage(error == QLatin1String("NOT_CONNECTED") ? QStringLiteral("Resolve not running") : error);
        setConnected(false);
        setProjectName(std::nullopt);
        co_return;
    }
    const QString name = answer.field(QStringLiteral("name")).trimmed();
    // The name and status are set before the flag, so a handler of isConnectedChanged already
    // finds them in place.
    setProjectName(name);
    setStatusMessage(QStringLiteral("Connected to ") + name);
    setConnected(true);
}

QCoro::Task<void> ResolveBridge::getTimelines()
{
    if (!m_isConnected)
        co_return;

    QPointer<ResolveBridge> alive(this);
    QString output;
    try {
        output = co_await runPythonScript(shippedScript("timeline_names.py"), {});
    } catch (const std::exception& error) {
        if (alive)
            qCWarning(lcResolveBridge).noquote() << QStringLiteral("Failed to get timelines: ") + describe(error);
        co_return;
    }
    const ScriptAnswer answer = readAnswer(output);
    // An error answer keeps the names published earlier, while a successful answer without names
    // clears them.
    if (!alive || answer.isError())
        co_return;

    QStringList pieces;
    if (answer.json) {
        // An entry that is not a string becomes empty here and is dropped by the loop below.
        for (const QJsonValue& name : answer.json->value(QStringLiteral("names")).toArray())
            pieces.append(name.toString());
    } else {
        // One name per line: "A\nB\n" splits into "A", "B" and an empty piece, which the loop
        // below drops.
        pieces = answer.text.split(u'\n');
    }
    QStringList names;
    for (const QString& piece : pieces) {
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
    // The path is the same for every timeline, so it does not tell one request from another.
    data.insert(QStringLiteral("output"), Paths::cacheDir() + QStringLiteral("/audio_export.wav"));
    QString output;
    try {
        // No QPointer is needed in this coroutine, since it uses only locals once the script has
        // run.
        output = co_await runPythonScript(shippedScript("select_timeline.py"), data);
    } catch (const std::exception& error) {
        qCWarning(lcResolveBridge).noquote() << QStringLiteral("Failed to extract audio: ") + describe(error);
        co_return std::nullopt;
    }
    const ScriptAnswer answer = readAnswer(output);
    if (answer.isError())
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(answer.field(QStringLiteral("path")).trimmed());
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
    // Exceptions from runPythonScript pass straight to the caller; an error answer becomes
    // timelineBuildFailed, without the script's own text.
    const ScriptAnswer answer = readAnswer(co_await runPythonScript(shippedScript("create_timeline.py"), data));
    if (answer.isError())
        throw ResolveBridgeError(ResolveBridgeError::Kind::timelineBuildFailed);
    // Refreshes the list to include the new timeline. getTimelines handles its own script
    // failures, so a failed refresh does not make the build fail.
    if (alive)
        co_await getTimelines();
}

void ResolveBridge::setConnected(bool connected)
{
    // An unchanged value sends no signal, and the new one is stored before the signal so that
    // handlers read it. The other setters follow the same pattern.
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    Q_EMIT isConnectedChanged();
}

void ResolveBridge::setProjectName(const std::optional<QString>& name)
{
    // No name and an empty name compare as different, so hasProjectName is also announced when
    // only that changes.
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
    // The model is filled before the signal, so handlers find it in step with m_timelines.
    m_timelineModel->setRecords(names);
    Q_EMIT timelinesChanged();
}

void ResolveBridge::setStatusMessage(const QString& message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}
