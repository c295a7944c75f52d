#pragma once

#include <QTcpServer>

#include <functional>

// Hands each accepted descriptor to `accept` as it is.
class HttpListener : public QTcpServer {
public:
    explicit HttpListener(std::function<void(qintptr descriptor)> accept);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::function<void(qintptr)> m_accept;
};
