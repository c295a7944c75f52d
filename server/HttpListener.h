#pragma once

#include <QTcpServer>

class HttpServer;

// Hands each accepted descriptor to the server as it is.
class HttpListener : public QTcpServer {
public:
    explicit HttpListener(HttpServer& server);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    HttpServer& m_server;
};
