#pragma once

// What the service's recovery tests share: the keys and the speech of a job, the endpoints'
// refusal of a key, connections of the test's own to the service's database and to the service,
// and a service that reaches PostgreSQL through a relay that can hold or cut its connections.

#include "FakeHttpServer.h"
#include "HttpClient.h"
#include "MediaFixtures.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"

#include <QByteArray>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

inline const QByteArray kOpenAIKey = "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz";
inline const QByteArray kAnthropicKey = "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz";

// An endpoint's answer to a key it refuses; it quotes the key, as real ones do.
FakeHttpServer::Response refusal(const QByteArray& key, int status);

// A connection of the test's own to a service's database (its SQLite file, or its PostgreSQL
// database), beside the service's: to hold a lock or add a trigger as another program would.
class SideConnection {
public:
    explicit SideConnection(const ServiceProcess& service)
        : SideConnection(service.databaseAddress(), service.sqliteFile())
    {
    }
    // A PostgreSQL database's own address.
    explicit SideConnection(const QString& postgresAddress)
        : SideConnection(std::optional<QString>(postgresAddress), {})
    {
    }
    SideConnection(const std::optional<QString>& postgresAddress, const QString& sqliteFile)
        : m_name(QStringLiteral("side-%1").arg(++s_count))
    {
        QSqlDatabase db;
        if (const auto& address = postgresAddress) {
            const QUrl url(*address);
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(sqliteFile);
        }
        m_open = db.open();
    }
    ~SideConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs each statement; the first error, or empty.
    QString exec(const QStringList& statements) const
    {
        if (!m_open)
            return QStringLiteral("cannot open the database");
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        for (const QString& sql : statements) {
            if (!query.exec(sql))
                return sql + QStringLiteral(": ") + query.lastError().text();
        }
        return {};
    }

    // The first column of the first row of `sql`, as a number (-1 when it fails).
    [[nodiscard]] qint64 number(const QString& sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return m_open && query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
    }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_open = false;
};

// One request sent on a connection of its own and left there; its answer is read when asked.
class PendingRequest {
public:
    PendingRequest(const QString& base, const QByteArray& method, const QByteArray& path, const HttpClient::Headers& headers,
                   const QByteArray& body = {})
    {
        const QUrl url(base);
        m_socket.connectToHost(url.host(), quint16(url.port()));
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + url.authority().toLatin1()
            + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + value + "\r\n";
        m_socket.write(request + "\r\n" + body);
        // Remembered as it happens: an answer that comes and closes the connection between two
        // looks must not hide that the request went out.
        QObject::connect(&m_socket, &QAbstractSocket::bytesWritten, &m_socket, [this] {
            if (m_socket.bytesToWrite() == 0)
                m_sent = true;
        });
    }
    // Whether the whole request has gone out (sent while the test's event loop ran).
    [[nodiscard]] bool sent() const { return m_sent; }
    // Whether any of the answer has come in (read while the test's event loop ran).
    [[nodiscard]] bool answered() const { return m_socket.bytesAvailable() > 0; }
    // The answer's head once it comes (empty if the connection ends without one).
    QByteArray head()
    {
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(60000)))
            answer += m_socket.readAll();
        return answer.left(answer.indexOf("\r\n\r\n") + 2);
    }

private:
    QTcpSocket m_socket;
    bool m_sent = false;
};

// Passes connections on to the PostgreSQL server, on a thread of its own (the test's thread
// waits while the service starts). It can cut the connections whose client sent a given text,
// and hold new ones accepted but unanswered, as a database too busy to take them; and it counts
// what clients sent (a prepared statement's name stands in each of its runs).
class DatabaseRelay {
public:
    explicit DatabaseRelay(quint16 target)
        : m_links(new Links(target))
    {
        m_links->moveToThread(&m_thread);
        m_thread.start();
        on([this] { m_port = m_links->listen(); });
    }
    ~DatabaseRelay()
    {
        on([this] { delete m_links; });
        m_thread.quit();
        m_thread.wait();
    }
    DatabaseRelay(const DatabaseRelay&) = delete;
    DatabaseRelay& operator=(const DatabaseRelay&) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] qsizetype held() const
    {
        qsizetype count = 0;
        on([&] { count = m_links->held.size(); });
        return count;
    }
    void setHolding(bool holding)
    {
        on([&] { m_links->setHolding(holding); });
    }
    // How many times clients sent `text`, on every connection so far, cut ones too.
    [[nodiscard]] qsizetype count(const QByteArray& text) const
    {
        qsizetype found = 0;
        on([&] { found = m_links->count(text); });
        return found;
    }
    // Resets the connections whose client sent `text`.
    void cut(const QByteArray& text)
    {
        on([&] { m_links->cut(text); });
    }
    // The connections whose client sent `text` pass nothing on from now on, either way, and stay
    // open: a server process stopped where it stands, or a network that drops everything.
    void stall(const QByteArray& text)
    {
        on([&] { m_links->stall(text); });
    }
    // The next time a client sends `text`, it goes on to the server, and then that client's
    // connection is reset before the server's answer can reach it.
    void cutAfter(const QByteArray& text)
    {
        on([&] { m_links->cutAfter = text; });
    }
    [[nodiscard]] int cutsAfter() const
    {
        int count = 0;
        on([&] { count = m_links->cutsAfter; });
        return count;
    }

private:
    class Links : public QObject {
    public:
        explicit Links(quint16 target)
            : m_target(target)
        {
        }
        quint16 listen()
        {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* client = m_server->nextPendingConnection()) {
                    client->setParent(this);
                    if (m_holding)
                        held.append(client);
                    else
                        relay(client);
                }
            });
            return m_server->listen(QHostAddress::LocalHost) ? m_server->serverPort() : 0;
        }
        void setHolding(bool holding)
        {
            m_holding = holding;
            if (!holding) {
                for (QTcpSocket* client : std::exchange(held, {}))
                    relay(client);
            }
        }
        void cut(const QByteArray& text)
        {
            for (auto it = m_links.begin(); it != m_links.end();) {
                if (it->sent.contains(text)) {
                    m_cutSent.append(it->sent);
                    it->client->abort();
                    it->upstream->abort();
                    it = m_links.erase(it);
                } else {
                    ++it;
                }
            }
        }

        void stall(const QByteArray& text)
        {
            for (Link& link : m_links) {
                if (link.sent.contains(text))
                    link.stalled = true;
            }
        }
        [[nodiscard]] bool stalled(const QTcpSocket* client) const
        {
            return std::any_of(m_links.cbegin(), m_links.cend(),
                               [client](const Link& link) { return link.client == client && link.stalled; });
        }

        qsizetype count(const QByteArray& text) const
        {
            qsizetype found = 0;
            for (const Link& link : m_links)
                found += link.sent.count(text);
            for (const QByteArray& sent : m_cutSent)
                found += sent.count(text);
            return found;
        }

        QList<QTcpSocket*> held;
        QByteArray cutAfter;
        int cutsAfter = 0;

    private:
        struct Link {
            QTcpSocket* client;
            QTcpSocket* upstream;
            QByteArray sent; // all the client sent: a few kilobytes here
            bool stalled = false;
        };

        void relay(QTcpSocket* client)
        {
            auto* upstream = new QTcpSocket(this);
            m_links.append({client, upstream, {}});
            const auto toUpstream = [this, client, upstream] {
                const QByteArray bytes = client->readAll();
                for (Link& link : m_links) {
                    if (link.client == client)
                        link.sent += bytes;
                }
                upstream->write(bytes);
                if (!cutAfter.isEmpty() && bytes.contains(cutAfter)) {
                    cutAfter.clear();
                    ++cutsAfter;
                    upstream->flush();
                    client->abort();
                    upstream->disconnectFromHost(); // once what was written has gone out
                }
            };
            connect(upstream, &QTcpSocket::connected, client, toUpstream);
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, toUpstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState && !stalled(client))
                    toUpstream();
            });
            connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                if (!stalled(client))
                    client->write(upstream->readAll());
            });
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        }

        quint16 m_target;
        QTcpServer* m_server = nullptr;
        bool m_holding = false;
        QList<Link> m_links;
        QList<QByteArray> m_cutSent;
    };

    template <typename Work>
    void on(Work work) const
    {
        QMetaObject::invokeMethod(m_links, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    Links* m_links;
    quint16 m_port = 0;
};

// A service on a fresh PostgreSQL database that it reaches only through its relay, which can hold
// or cut the service's connections. Start it with START_BEHIND_RELAY.
struct RelayedService {
    // Declared first: the service stops before its relay goes.
    DatabaseRelay relay{PostgresServer::shared().port()};
    ServiceProcess service;

    // The database's own address, not through the relay.
    QString address;

    // Empty, or why it did not start.
    QString start(const ServiceProcess::Options& options = {})
    {
        QString why;
        address = PostgresServer::shared().createDatabase(&why);
        if (address.isEmpty())
            return why;
        if (relay.port() == 0)
            return QStringLiteral("the relay cannot listen");
        QUrl relayed(address);
        relayed.setPort(relay.port());
        return service.start(
            {options.arguments + QStringList{QStringLiteral("--database"), relayed.toString()},
             options.environment});
    }
};

// Starts `relayed` in a case run on both databases; SQLite has no connection to cut, so its row is
// skipped.
#define START_BEHIND_RELAY(relayed, ...)                                                                     \
    do {                                                                                                     \
        if (!ServiceProcess::usesPostgres())                                                                 \
            QSKIP("SQLite has no connection for the relay to cut");                                          \
        const QString why_ = (relayed).start(__VA_ARGS__);                                                   \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                          \
    } while (false)

// The recovery tests' base: the speech of a job and the keys' files, made once.
class ServiceRecoveryFixture : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir m_dir;
    QByteArray m_speech;
    const QString m_text = QString::fromUtf8(MediaFixtures::kSpeechText);

    QStringList serviceArguments(const FakeHttpServer& models) const;

private slots:
    void initTestCase();
};
