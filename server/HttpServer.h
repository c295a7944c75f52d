#pragma once

#include "HttpKit.h"
#include "HttpLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HttpConnection;
class HttpListener;
struct HttpConnectionContext;

// The service's HTTP/1.1 server on the Qt event loop. Each request's head is handed to `admit`
// before any of its body is read: it may refuse the request at once (the body is then never
// read and the connection closed), bound the body, and say where the body goes while it
// arrives. A complete request goes to `handle`, which answers through `respond`, at once or
// later. A connection's requests are answered in the order they came, one at a time: the next
// is not read while an answer is awaited, nor while the client leaves earlier answers untaken.
// Requests are parsed with Boost.Beast's HTTP parser (HttpRequestParser); each connection is an
// HttpConnection, watched through one HttpPoller where the system has epoll.
class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Admission {
        std::optional<HttpKit::Reply> refusal;
        qint64 bodyLimit = 64 * 1024;
        HttpKit::Reply tooLarge = bodyTooLarge();
        std::unique_ptr<HttpKit::BodySink> sink; // none: the body is kept in memory
        // Set when the decision takes a while (it needs the database): the server calls it once
        // with where to hand the real admission, on the server's thread; meanwhile nothing more
        // of the request is read, and the rest of this admission is unused.
        std::function<void(std::function<void(Admission)> decide)> decideLater;

        // 413 "Request body too large".
        [[nodiscard]] static HttpKit::Reply bodyTooLarge();
    };
    // Answers the request it was made for, on the server's thread; ignored once that request is
    // answered or its connection gone.
    using Respond = std::function<void(const HttpKit::Reply&)>;
    using Admit = std::function<Admission(const HttpKit::Request&)>;
    using Handle = std::function<void(HttpKit::Request&, Respond)>;

    HttpServer(HttpLimits limits, Admit admit, Handle handle, QObject* parent = nullptr);
    ~HttpServer() override;

    // The port listened on, or 0.
    [[nodiscard]] quint16 listen(const QHostAddress& address, quint16 port);

private:
    void accept(qintptr descriptor);
    // Out of descriptors (or another failure of accept): no more are taken until a connection
    // closes or a moment has passed, so clients waiting do not make the loop retry every round.
    void stopAccepting();
    void resumeAccepting();
    void forget(HttpConnection* connection, const QHostAddress& peer);
    // Gives `connection` a turn once those queued before it have had theirs.
    void queueTurn(HttpConnection* connection);
    void runTurns();
    // Every connection's time-outs, checked together.
    void sweep();

    // What every connection is handed; it outlives them.
    std::unique_ptr<HttpConnectionContext> m_context;
    std::unique_ptr<HttpListener> m_listener;
    QHash<QHostAddress, int> m_perAddress;
    std::vector<HttpConnection*> m_connections;
    int m_total = 0;
    QTimer m_sweep;
    bool m_acceptStopped = false;
    QTimer m_acceptRetry; // a descriptor may also come free outside the connections
    std::deque<HttpConnection*> m_turns; // connections with requests read and waiting for a turn
    bool m_turnsPosted = false;
};
