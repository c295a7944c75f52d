#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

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

// A bare HTTP/1.1 endpoint on a thread of its own for large uploads: it reads each request's head,
// then skips its body as it arrives, keeping only the first few kilobytes to choose the answer by.
// Nothing of the body is gathered or parsed, so what a benchmark measures is the client's sending.
// Connections are kept alive; a body must come with Content-Length.
class StreamingBenchServer {
public:
    struct Answer {
        QByteArray json; // the body of a 200 answer of type application/json
        int delayMs = 0; // counted from the last byte of the request
    };

    StreamingBenchServer();
    ~StreamingBenchServer();
    StreamingBenchServer(const StreamingBenchServer&) = delete;
    StreamingBenchServer& operator=(const StreamingBenchServer&) = delete;

    [[nodiscard]] bool isListening() const { return m_port != 0; }
    [[nodiscard]] QString baseUrl() const;
    // One answer for the next request whose head or first kilobytes of body hold `bodyPart` (a
    // multipart file name, say); used once. A request no answer fits gets 404.
    void answerWhen(const QByteArray& bodyPart, const Answer& answer);
    // Requests answered and body bytes read since the start.
    [[nodiscard]] int requestsAnswered() const { return m_answered.load(); }
    [[nodiscard]] qint64 bodyBytes() const { return m_bodyBytes.load(); }

    // Called on the server's thread.
    [[nodiscard]] std::optional<Answer> takeAnswer(const QByteArray& seen);
    void countBody(qint64 bytes) { m_bodyBytes += bytes; }
    void countAnswer() { ++m_answered; }

private:
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on m_thread, parent of the listener and its connections
    quint16 m_port = 0;
    QMutex m_mutex;
    QList<std::pair<QByteArray, Answer>> m_answers;
    std::atomic<int> m_answered = 0;
    std::atomic<qint64> m_bodyBytes = 0;
};
