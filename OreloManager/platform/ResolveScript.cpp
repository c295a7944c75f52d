/*
 * Prepares a Python script for Resolve, runs it as a child process and reads the answer from its
 * output. run() fills in the options left unset and joins the interpreter, the arguments and the
 * environment; the caller later passes the collected output to answer(). The helper folder is
 * shared by the whole process and comes into being when an environment is first built.
 */
#include "ResolveScript.h"

#include "Json.h"
#include "Paths.h"
#include "TempFolders.h"

#include <QFile>
#include <QTemporaryDir>

namespace ResolveScript {

QString python3()
{
    return Tools::python3();
}

QString helperFolder()
{
    // Written once per process into a folder only this user can read, removed at exit (or by a
    // later start, when this process was killed).
    static const QString folder = [] {
        // Static, because the folder is deleted when this object is destroyed and scripts need it
        // until the process exits. A failure is remembered as well: the outer static keeps the
        // empty path, and later calls do not try again.
        static QTemporaryDir dir(TempFolders::ownTemplate(Paths::tempDir(), QStringLiteral("orelo-scripts")));
        if (!dir.isValid())
            return QString();
        const QString name = QStringLiteral("orelo_resolve.py");
        if (!QFile::copy(QStringLiteral(":/platform/scripts/") + name, dir.filePath(name)))
            return QString();
        return dir.path();
    }();
    return folder;
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString path = Tools::resolveModulesDir();
    // Without the helper folder the path holds the modules folder alone, with no trailing colon.
    if (const QString helpers = helperFolder(); !helpers.isEmpty())
        path += QLatin1Char(':') + helpers;
    env.insert(QStringLiteral("PYTHONPATH"), path);
    env.insert(QStringLiteral("RESOLVE_SCRIPT_API"), Tools::resolveScriptingDir());
    env.insert(QStringLiteral("RESOLVE_SCRIPT_LIB"), Tools::resolveScriptLib());
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    return env;
}

QString source(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList arguments(const QString& source, QJsonObject data)
{
    // Replaces a "modulesDir" the caller may have put in; data is a copy, so the caller's object
    // stays as it was.
    data.insert(QStringLiteral("modulesDir"), Tools::resolveModulesDir());
    return ChildProcess::pythonScriptArguments(source, data);
}

QString timeoutText(std::chrono::milliseconds limit)
{
    // Dividing as a double keeps fractions: 60000 ms reads "60" and 1500 ms reads "1.5".
    return QStringLiteral("Resolve did not answer within ") + QString::number(static_cast<double>(limit.count()) / 1000.0)
           + QStringLiteral(" s");
}

QString silenceText(std::chrono::milliseconds limit)
{
    return QStringLiteral("Resolve gave no answer for ") + QString::number(static_cast<double>(limit.count()) / 1000.0)
           + QStringLiteral(" s");
}

std::optional<QJsonObject> answer(const QString& output)
{
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    // Only the last line that is not blank counts: an object followed by a "LOG:" line gives
    // nothing.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString last = line->trimmed();
        if (!last.isEmpty())
            return last.startsWith(u'{') ? Json::parseObject(last.toUtf8()) : std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<ProcessResult> run(QString source, QJsonObject data, ChildProcess::Options options)
{
    // An environment the caller supplies is used as it is, without the Resolve variables being
    // added.
    if (!options.environment)
        options.environment = environment();
    if (!options.timeout && !options.silence)
        options.timeout = defaultTimeout;
    co_return co_await ChildProcess::run(python3(), arguments(source, std::move(data)), std::move(options));
}

} // namespace ResolveScript
