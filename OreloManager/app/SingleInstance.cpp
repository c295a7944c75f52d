#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isPrivateFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Opened without following a link, so the checks and the fix apply to the folder itself.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

QString SingleInstance::defaultServerName()
{
    const QString socketName = QStringLiteral("/orelo-manager.socket");
    // Qt gives no runtime folder when the one it would use is not this user's alone.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime))
        return runtime + socketName;
    // Never the shared temporary folder itself: a folder of this user's inside it.
    const QString own = QDir::tempPath() + QStringLiteral("/orelo-manager-") + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(own))
        return own + socketName;
    qWarning("No private folder for the application's socket: %s belongs to someone else", qPrintable(own));
    return {};
}

bool SingleInstance::inPrivateFolder() const
{
    return !m_serverName.isEmpty() && isPrivateFolder(QFileInfo(m_serverName).path());
}

namespace {

// Reads one line within the deadline; empty when none came.
QByteArray readLine(QLocalSocket& socket, const QDeadlineTimer& deadline)
{
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > 64 || deadline.hasExpired()
            || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return {};
    }
    return socket.readLine(64);
}

} // namespace

bool SingleInstance::sendToRunning(const QStringList& messages, int timeoutMs) const
{
    if (!inPrivateFolder())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only our own running instance greets; anything else hears nothing.
    if (readLine(socket, deadline) != QByteArray(greeting))
        return false;
    // One message per line; lines never hold a line break of their own.
    QByteArray payload;
    for (QString message : messages.isEmpty() ? QStringList{QString()} : messages) {
        message.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        payload += message.toUtf8() + '\n';
    }
    socket.write(payload);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    return readLine(socket, deadline) == QByteArray(acknowledgement);
}

bool SingleInstance::listen()
{
    if (!inPrivateFolder())
        return false;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // A socket file without a server behind it: left by an instance that crashed.
        QLocalServer::removeServer(m_serverName);
        if (!m_server->listen(m_serverName))
            return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        socket->write(greeting);
        const auto finish = [this, socket, buffer](bool complete) {
            if (!socket->property("done").toBool()) {
                socket->setProperty("done", true);
                QList<QByteArray> lines = buffer->split('\n');
                if (!lines.isEmpty() && lines.last().isEmpty())
                    lines.removeLast();
                for (const QByteArray& line : lines) {
                    if (line.size() <= maxMessageBytes)
                        emit messageReceived(QString::fromUtf8(line));
                }
                if (complete)
                    socket->write(acknowledgement);
                // Closes once the acknowledgement is out; the socket goes when it has closed.
                socket->disconnectFromServer();
            }
        };
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageBytes * 4) {
                buffer->clear();
                finish(false);
                return;
            }
            if (buffer->endsWith('\n'))
                finish(true);
        });
        connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(false); });
        // A peer that connects and says nothing, or reads nothing, is let go.
        QTimer::singleShot(5000, socket, [socket, finish] {
            finish(false);
            socket->abort();
        });
    }
}
