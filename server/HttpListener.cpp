#include "HttpListener.h"

#include <utility>

HttpListener::HttpListener(std::function<void(qintptr descriptor)> accept)
    : m_accept(std::move(accept))
{
}

void HttpListener::incomingConnection(qintptr descriptor)
{
    m_accept(descriptor);
}
