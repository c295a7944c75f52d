#include "UpdatePackage.h"

#include "UpdateManager.h"

#include "platform/ChildProcess.h"
#include "platform/HttpExchange.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>

namespace {

// An archive entry that would land outside the folder it is unpacked into.
bool leavesFolder(const QString& entryName)
{
    if (entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\')))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = entryName.split(separators, Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral(".."));
}

// A link inside `root` that points outside it.
bool holdsEscapingLink(const QString& root)
{
    const QString base = QDir::cleanPath(root) + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            continue;
        const QString target = QDir::cleanPath(info.symLinkTarget());
        if (!target.startsWith(base))
            return true;
    }
    return false;
}

// "<parent>/.<name><suffix>": a hidden folder beside the plugin folder, on the same file system so
// the swap is a rename.
QString besideName(const QString& pluginPath, const QString& suffix)
{
    const QFileInfo info(pluginPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + suffix;
}

// The new plugin is copied in beside the installed one, and only a finished copy replaces it: a
// copy that fails (a full disk, a declined step) leaves the installed plugin as it was.
AdminRunner::Steps replacementSteps(const QString& newPlugin, const QString& pluginPath, bool installed)
{
    const QString incoming = besideName(pluginPath, QStringLiteral(".new"));
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    const QString rm = QStringLiteral("/bin/rm");
    const QString mv = QStringLiteral("/bin/mv");
    const QString force = QStringLiteral("-f");
    const QString dashes = QStringLiteral("--");
    AdminRunner::Steps steps{
        {rm, QStringLiteral("-rf"), dashes, incoming, previous},
        {QStringLiteral("/bin/cp"), QStringLiteral("-R"), dashes, newPlugin, incoming},
    };
    if (installed)
        steps.append({mv, force, dashes, pluginPath, previous});
    steps.append({mv, force, dashes, incoming, pluginPath});
    if (installed)
        steps.append({rm, QStringLiteral("-rf"), dashes, previous});
    return steps;
}

// The total unpacked size from `unzip -Zt`: "N files, B bytes uncompressed, …".
std::optional<qint64> unpackedSize(const ProcessResult& totals)
{
    if (!totals.started || totals.crashed || totals.exitCode != 0)
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("^\\s*\\d+ files?, (\\d+) bytes uncompressed"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(totals.standardOutput));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 bytes = match.captured(1).toLongLong(&ok);
    return ok ? bytes : std::numeric_limits<qint64>::max(); // beyond 64 bits: certainly too big
}

QString downloadFailed(const QString& why)
{
    return UpdateError::downloadFailed(why).localizedDescription();
}

} // namespace

namespace UpdatePackage {

QCoro::Task<std::optional<QString>> download(QNetworkRequest request, QString path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return file.errorString();
    QString writeError;
    HttpExchange::Options options;
    options.answerLimit = limit;
    options.sink = [&file, &writeError](const QByteArray& chunk) {
        if (file.write(chunk) == chunk.size())
            return true;
        writeError = file.errorString();
        return false;
    };
    const HttpExchange::Answer answer =
        co_await HttpExchange::send(HttpExchange::sharedNetwork(), request, "GET", std::nullopt, options);
    if (writeError.isEmpty() && !file.flush())
        writeError = file.errorString();
    if (answer.tooLarge)
        co_return downloadFailed(QStringLiteral("the package is larger than ") + QString::number(limit)
                                 + QStringLiteral(" bytes"));
    if (!writeError.isEmpty())
        co_return writeError;
    if (answer.transportFailed)
        co_return answer.transportError;
    if (!answer.isSuccess())
        co_return downloadFailed(answer.isHttp ? QStringLiteral("HTTP ") + QString::number(answer.status)
                                               : QStringLiteral("Invalid response"));
    co_return std::nullopt;
}

QCoro::Task<Unpacked> unpack(QString package, QString extracted, qint64 maximumBytes)
{
    const auto failed = [](QString why) {
        Unpacked out;
        out.failure = std::move(why);
        return out;
    };
    if (!QDir().mkpath(extracted))
        co_return failed(QStringLiteral("Could not create the folder ") + extracted);

    const QString unreadable = downloadFailed(QStringLiteral("the package is not a readable zip archive"));
    const QString escaping = downloadFailed(QStringLiteral("the package holds a path outside its folder"));

    // Look at the entry names before anything is written.
    // (Argument lists are named: a braced list inside a co_await trips GCC 12.)
    const QStringList listArguments{QStringLiteral("-Z1"), package};
    const ProcessResult listing = co_await ChildProcess::run(Tools::unzip(), listArguments);
    if (!listing.started)
        co_return failed(listing.errorString);
    if (listing.crashed || listing.exitCode != 0)
        co_return failed(unreadable);
    for (const QString& name : QString::fromUtf8(listing.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (leavesFolder(name))
            co_return failed(escaping);
    }

    // The listing's sizes bound what unpacking may write.
    const QStringList totalsArguments{QStringLiteral("-Zt"), package};
    const ProcessResult totals = co_await ChildProcess::run(Tools::unzip(), totalsArguments);
    const std::optional<qint64> unpackedBytes = unpackedSize(totals);
    if (!unpackedBytes)
        co_return failed(unreadable);
    if (*unpackedBytes > maximumBytes)
        co_return failed(downloadFailed(QStringLiteral("the package unpacks to more than ")
                                        + QString::number(maximumBytes) + QStringLiteral(" bytes")));

    const QStringList unzipArguments{QStringLiteral("-o"), package, QStringLiteral("-d"), extracted};
    const ProcessResult unzipped = co_await ChildProcess::run(Tools::unzip(), unzipArguments);
    if (!unzipped.started)
        co_return failed(unzipped.errorString);
    if (unzipped.crashed || unzipped.exitCode != 0)
        co_return failed(unreadable);
    if (holdsEscapingLink(extracted))
        co_return failed(escaping);
    const QString newPlugin = extracted + QLatin1Char('/') + pluginFolderName;
    const QFileInfo newPluginInfo(newPlugin);
    if (!newPluginInfo.isDir() || newPluginInfo.isSymLink())
        co_return failed(downloadFailed(QStringLiteral("the package holds no ") + pluginFolderName
                                        + QStringLiteral(" folder")));
    Unpacked done;
    done.pluginFolder = newPlugin;
    co_return done;
}

QCoro::Task<std::optional<QString>> install(std::shared_ptr<AdminRunner> runner, QString newPlugin, QString pluginPath)
{
    const QFileInfo pluginInfo(pluginPath);
    AdminRunner::Steps steps = replacementSteps(newPlugin, pluginPath, pluginInfo.exists() || pluginInfo.isSymLink());
    const AdminRunner::Outcome outcome = co_await runner->run(std::move(steps));
    const QString previous = besideName(pluginPath, QStringLiteral(".old"));
    if (!outcome.ok() && !QFileInfo::exists(pluginPath) && QFileInfo(previous).isDir()) {
        AdminRunner::Steps restore;
        restore.append(QStringList{QStringLiteral("/bin/mv"), QStringLiteral("-f"), QStringLiteral("--"), previous,
                                   pluginPath});
        [[maybe_unused]] const AdminRunner::Outcome restored = co_await runner->run(std::move(restore));
    }
    if (const std::optional<QString> failure =
            outcome.failure(QStringLiteral("Could not run installer"), QStringLiteral("Install error")))
        co_return UpdateError::installFailed(*failure).localizedDescription();
    co_return std::nullopt;
}

} // namespace UpdatePackage
