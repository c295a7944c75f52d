#include "FileRevealer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#if ORELO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

Q_LOGGING_CATEGORY(lcReveal, "orelo.reveal")

namespace {

// Where a reveal falls back to: the folder itself, or the folder holding the file.
QString folderFor(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

} // namespace

FileRevealer::FileRevealer(QObject* parent)
    : QObject(parent)
{
}

void FileRevealer::reveal(const QString& path)
{
#if defined(Q_OS_MACOS)
    // Finder selects the item; an argument list, never a shell.
    if (QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), path}))
        return;
    openWithDesktop(folderFor(path), path);
#elif ORELO_HAVE_DBUS
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDesktop(folderFor(path), path);
        return;
    }
    // Asynchronous, so a file manager that is slow to start never freezes the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    const QString folder = folderFor(path);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder, path](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) {
            qCInfo(lcReveal) << "file manager did not answer:" << w->error().message();
            openWithDesktop(folder, path);
        }
    });
#else
    openWithDesktop(folderFor(path), path);
#endif
}

void FileRevealer::openFolder(const QString& path)
{
    openWithDesktop(path, path);
}

void FileRevealer::openWithDesktop(const QString& folder, const QString& shown)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt hands the folder to xdg-open without waiting for it, so it cannot tell that xdg-open
    // found no program ("no method available"). Run it here and read its exit status: the
    // folder is open once it ends well; while a file manager it started runs, nothing is due.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        // Owned by the application, so leaving the page never ends a file manager xdg-open waits on.
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(opener);
        process->setArguments({folder});
        process->setStandardOutputFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        connect(process, &QProcess::finished, this, [this, process, folder, shown](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0)
                return;
            qCWarning(lcReveal) << "could not open" << folder << ":"
                                << QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
            emit notShown(shown);
        });
        connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
        connect(process, &QProcess::errorOccurred, this, [this, folder, shown](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            qCWarning(lcReveal) << "could not start xdg-open for" << folder;
            emit notShown(shown);
        });
        process->start();
        return;
    }
#endif
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        qCWarning(lcReveal) << "could not open" << folder;
        emit notShown(shown);
    }
}
