#include "SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/orelo-manager.socket");
}

bool SingleInstance::sendToRunning(const QStringList& messages, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // One message per line; lines never hold a line break of their own.
    QByteArray payload;
    for (QString message : messages.isEmpty() ? QStringList{QString()} : messages) {
        message.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        payload += message.toUtf8() + '\n';
    }
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read everything.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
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
        const auto finish = [this, socket, buffer] {
            if (!socket->property("done").toBool()) {
                socket->setProperty("done", true);
                QList<QByteArray> lines = buffer->split('\n');
                if (!lines.isEmpty() && lines.last().isEmpty())
                    lines.removeLast();
                for (const QByteArray& line : lines) {
                    if (line.size() <= maxMessageBytes)
                        emit messageReceived(QString::fromUtf8(line));
                }
                socket->disconnectFromServer();
                socket->deleteLater();
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageBytes * 4) {
                buffer->clear();
                finish();
                return;
            }
            if (buffer->endsWith('\n'))
                finish();
        });
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        // A peer that connects and says nothing is let go.
        QTimer::singleShot(5000, socket, finish);
    }
}
