#pragma once

#include "HttpKit.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

class QCommandLineOption;
class QCommandLineParser;

// How long a client may take and how many connections it may hold.
struct HttpLimits {
    int headerTimeoutMs = 10'000;  // from connecting (or a kept-alive request's first byte) to the end of the head
    int bodyTimeoutMs = 30'000;    // longest pause while a body arrives or an answer is taken
    int idleTimeoutMs = 15'000;    // a kept-alive connection waiting for its next request
    int maxConnections = 4'000;    // in all (lowered to what the open-file limit allows)
    int maxConnectionsPerAddress = 64;
    int maxHeaderBytes = 16 * 1024;
    // Addresses or subnets whose connections are not counted per address: a proxy in front
    // carries everyone's.
    QList<QPair<QHostAddress, int>> uncappedAddresses;

    // The command-line options of these limits, and reading them back (an option wins over its
    // environment variable); readFrom returns why a value is wrong, or empty.
    [[nodiscard]] static QList<QCommandLineOption> options();
    [[nodiscard]] QString readFrom(const QCommandLineParser& parser);
};

// The service's HTTP/1.1 server on the Qt event loop. Each request's head is handed to `admit`
// before any of its body is read: it may refuse the request at once (the body is then never
// read and the connection closed), bound the body, and say where the body goes while it
// arrives. A complete request goes to `handle`, which answers through `respond`, at once or
// later. Requests are parsed with Boost.Beast's HTTP parser.
class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Admission {
        std::optional<HttpKit::Reply> refusal;
        qint64 bodyLimit = 64 * 1024;
        HttpKit::Reply tooLarge = HttpKit::Reply::text(413, QStringLiteral("Request body too large"));
        std::unique_ptr<HttpKit::BodySink> sink; // none: the body is kept in memory
    };
    // Answers the request it was made for; ignored once that connection is gone.
    using Respond = std::function<void(const HttpKit::Reply&)>;
    using Admit = std::function<Admission(const HttpKit::Request&)>;
    using Handle = std::function<void(HttpKit::Request&, Respond)>;

    HttpServer(HttpLimits limits, Admit admit, Handle handle, QObject* parent = nullptr);
    ~HttpServer() override;

    // The port listened on, or 0.
    [[nodiscard]] quint16 listen(const QHostAddress& address, quint16 port);
    [[nodiscard]] int connectionCount() const { return m_total; }

private:
    class Connection;
    friend class Connection;
    void accept();
    void forget(const QHostAddress& peer);

    HttpLimits m_limits;
    Admit m_admit;
    Handle m_handle;
    QTcpServer m_listener;
    QHash<QHostAddress, int> m_perAddress;
    int m_total = 0;
};
