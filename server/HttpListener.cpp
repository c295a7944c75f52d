#include "HttpListener.h"

#include "HttpServer.h"

HttpListener::HttpListener(HttpServer& server)
    : m_server(server)
{
}

void HttpListener::incomingConnection(qintptr descriptor)
{
    m_server.accept(descriptor);
}
