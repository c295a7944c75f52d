#include "FileRevealer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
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

void openWithDesktop(const QString& folder)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qCWarning(lcReveal) << "could not open" << folder;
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
    openWithDesktop(folderFor(path));
#elif ORELO_HAVE_DBUS
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDesktop(folderFor(path));
        return;
    }
    // Asynchronous, so a file manager that is slow to start never freezes the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    const QString folder = folderFor(path);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) {
            qCInfo(lcReveal) << "file manager did not answer:" << w->error().message();
            openWithDesktop(folder);
        }
    });
#else
    openWithDesktop(folderFor(path));
#endif
}

void FileRevealer::openFolder(const QString& path)
{
    openWithDesktop(path);
}
