#pragma once

#include <QTcpServer>

#include <functional>
#include <memory>

class QSocketNotifier;

// Hands each accepted descriptor to `accept` as it is. When accept fails (out of descriptors,
// or memory) it calls `stopped` and takes no more until resume(): the socket stays readable
// while clients wait, so trying again each round would only spin.
class HttpListener : public QTcpServer {
public:
    HttpListener(std::function<void(qintptr descriptor)> accept, std::function<void()> stopped);
    ~HttpListener() override;

    [[nodiscard]] bool listen(const QHostAddress& address, quint16 port);
    void close();
    void resume();

private:
    void acceptWaiting();

    std::function<void(qintptr)> m_accept;
    std::function<void()> m_stopped;
    std::unique_ptr<QSocketNotifier> m_notifier; // in place of the server's own
};
