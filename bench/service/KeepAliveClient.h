#pragma once

// The service benchmarks' load: keep-alive clients on loopback that send one request back to back.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <vector>

// A keep-alive client that sends requests back to back and records each latency; an answer
// other than 200, or the connection cut mid-run, counts as an error.
class Client : public QObject {
public:
    Client(quint16 port, QByteArray request, std::vector<qint64>* latencies, int* errors)
        : m_request(std::move(request))
        , m_latencies(latencies)
        , m_errors(errors)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, this, [this] { sendNext(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            if (m_running) // cut off mid-run
                ++*m_errors;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void stop() { m_running = false; }

private:
    void sendNext()
    {
        if (!m_running)
            return;
        m_timer.start();
        m_socket.write(m_request);
    }
    void onData()
    {
        m_buffer += m_socket.readAll();
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype at = m_buffer.toLower().indexOf("content-length:");
            qsizetype length = 0;
            if (at >= 0 && at < end)
                length = m_buffer.mid(at + 15, m_buffer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (m_buffer.size() < end + 4 + length)
                return;
            if (m_buffer.mid(9, 3) != "200")
                ++*m_errors;
            m_buffer.remove(0, end + 4 + length);
            m_latencies->push_back(m_timer.nsecsElapsed() / 1000);
            sendNext();
        }
    }

    QTcpSocket m_socket;
    QByteArray m_request;
    QByteArray m_buffer;
    QElapsedTimer m_timer;
    std::vector<qint64>* m_latencies;
    int* m_errors;
    bool m_running = true;
};
