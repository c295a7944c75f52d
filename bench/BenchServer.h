#pragma once

#include "FakeHttpServer.h"

#include <QObject>
#include <QThread>

#include <functional>

// The tests' loopback stand-in of an endpoint on a thread of its own, as a real server is in a
// process of its own: reading and parsing the request bodies takes none of the client's time.
class BenchServer {
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    [[nodiscard]] bool isListening() const { return m_listening; }
    [[nodiscard]] QString baseUrl() const { return m_baseUrl; }
    // Runs `work` on the server's thread and waits for it (to set answers or read requests).
    void with(const std::function<void(FakeHttpServer&)>& work);

private:
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on m_thread
    FakeHttpServer* m_server = nullptr;
    bool m_listening = false;
    QString m_baseUrl;
};
