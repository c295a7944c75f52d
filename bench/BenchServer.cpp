#include "BenchServer.h"

#include <QMetaObject>

BenchServer::BenchServer()
{
    m_anchor = new QObject;
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            m_server = new FakeHttpServer;
            m_listening = m_server->isListening();
            m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
}

BenchServer::~BenchServer()
{
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            delete m_server;
            delete m_anchor;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void BenchServer::with(const std::function<void(FakeHttpServer&)>& work)
{
    QMetaObject::invokeMethod(
        m_anchor, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
}
