#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

// Keeps one running application per user. A second start hands its messages (the callback
// address the browser opened it with) to the running one over a local socket and exits.
//
// The socket lives only in a folder that belongs to this user and that nobody else may enter
// (the runtime folder, else a folder of its own in the temporary folder); the folder's owner
// and mode are checked each time before the socket is used, so no other user can listen in or
// answer in its place. The running one greets a start that connects and acknowledges what it
// took; a start that reaches anything else carries on as the running one.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // An empty name: the socket "orelo-manager.socket" in defaultServerName()'s folder.
    explicit SingleInstance(QString serverName = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Empty when no private folder for the socket could be found or made.
    [[nodiscard]] static QString defaultServerName();
    [[nodiscard]] const QString& serverName() const { return m_serverName; }

    // Whether `folder` is a real folder (not a link) owned by this user that only this user
    // may enter. A folder of this user's that is open to others is closed first.
    [[nodiscard]] static bool isPrivateFolder(const QString& folder);

    // Tries to reach a running instance and hands it the messages (an empty message just asks it
    // to come to the front). True when the running instance greeted and acknowledged them.
    [[nodiscard]] bool sendToRunning(const QStringList& messages, int timeoutMs = 2000) const;

    // Starts answering later starts; removes a socket a crashed instance left behind.
    bool listen();

    // The longest message taken; anything longer is dropped.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

    // What the running instance says when a start connects, and once it has taken the messages.
    static constexpr char greeting[] = "orelo-manager 1\n";
    static constexpr char acknowledgement[] = "taken\n";

signals:
    void messageReceived(const QString& message);

private:
    void acceptConnection();
    [[nodiscard]] bool inPrivateFolder() const;

    QString m_serverName;
    std::unique_ptr<QLocalServer> m_server;
};
