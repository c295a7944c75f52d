#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

// Keeps one running application per user. A second start hands its messages (the callback
// address the browser opened it with) to the running one over a local socket and exits.
//
// The socket lives in the user's runtime folder (mode 0700) and is itself readable and writable
// by its owner only, so no other user can reach it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // An empty name: the socket "orelo-manager.socket" in the user's runtime folder.
    explicit SingleInstance(QString serverName = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    [[nodiscard]] static QString defaultServerName();
    [[nodiscard]] const QString& serverName() const { return m_serverName; }

    // Tries to reach a running instance and hands it the messages (an empty message just asks it
    // to come to the front). True when one was reached and took them.
    [[nodiscard]] bool sendToRunning(const QStringList& messages, int timeoutMs = 2000) const;

    // Starts answering later starts; removes a socket a crashed instance left behind.
    bool listen();

    // The longest message taken; anything longer is dropped.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

signals:
    void messageReceived(const QString& message);

private:
    void acceptConnection();

    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
};
