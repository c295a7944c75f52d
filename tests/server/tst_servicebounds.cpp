// The service facing clients that send too much, too slowly or too often: answers before the
// body, time-outs, connection caps, multipart bounds and uploads streamed to disk.

#include "ServiceAccounts.h"
#include "ServiceProcess.h"
#include "SocketTable.h"
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QUrl>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ServiceAccounts;

namespace {

// One raw connection: what a test sends goes out as it is, and every byte that comes back is
// kept (unless the test stops reading).
class RawConnection {
public:
    // `receiveBuffer`, when given, bounds what the network holds for this side before it reads.
    explicit RawConnection(const ServiceProcess& service, const QHostAddress& from = {}, int receiveBuffer = 0)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            if (beforeReading)
                beforeReading();
            if (m_reading)
                m_received += m_socket.readAll();
            if (afterReading)
                afterReading();
        });
        QObject::connect(&m_socket, &QTcpSocket::bytesWritten, [this](qint64 bytes) { m_written += bytes; });
        if (!from.isNull())
            m_socket.bind(from);
        if (receiveBuffer > 0)
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        const QUrl url(service.url());
        m_socket.connectToHost(url.host(), quint16(url.port()));
    }

    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    // Hands the bytes to the network before returning.
    void sendNow(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Takes in what has arrived so far, without waiting for the event loop.
    void takeArrived()
    {
        m_socket.waitForReadyRead(0);
        if (m_reading)
            m_received += m_socket.readAll();
    }
    // Whether bytes wait in the network's buffers that have not been taken in yet.
    [[nodiscard]] bool hasArrived() const
    {
        char byte = 0;
        return m_socket.bytesAvailable() > 0 || ::recv(int(m_socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Takes no more answers: what the service sends stays in the network's buffers.
    void stopReading()
    {
        m_reading = false;
        m_socket.setReadBufferSize(1);
    }
    // Sends nothing more, and says so to the service, while still reading.
    void halfClose() { ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR); }
    [[nodiscard]] bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // All it sent has gone out, and the service has read it.
    [[nodiscard]] bool allRead() const
    {
        return m_socket.bytesToWrite() == 0
            && SocketTable::allRead(m_socket.peerPort(), m_socket.localPort());
    }
    [[nodiscard]] bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    [[nodiscard]] qint64 unsent() const { return m_socket.bytesToWrite(); }
    [[nodiscard]] qint64 written() const { return m_written; }
    [[nodiscard]] const QByteArray& received() const { return m_received; }

    // The final answer's status (an interim 100 Continue skipped), 0 while none is complete.
    [[nodiscard]] int status() const
    {
        const qsizetype start = finalStart();
        return start < 0 || m_received.indexOf("\r\n\r\n", start) < 0 ? 0 : m_received.mid(start + 9, 3).toInt();
    }
    [[nodiscard]] QByteArray body() const
    {
        const qsizetype start = finalStart();
        const qsizetype end = start < 0 ? -1 : m_received.indexOf("\r\n\r\n", start);
        return end < 0 ? QByteArray() : m_received.mid(end + 4);
    }

    // The complete answers so far, each as its status and body.
    // Called as answers arrive: before they are taken in, and after.
    std::function<void()> beforeReading;
    std::function<void()> afterReading;

    [[nodiscard]] QList<QPair<int, QByteArray>> answers() const
    {
        QList<QPair<int, QByteArray>> out;
        qsizetype at = 0;
        while (true) {
            const qsizetype end = m_received.indexOf("\r\n\r\n", at);
            if (end < 0)
                return out;
            const QByteArray headText = m_received.mid(at, end - at);
            qsizetype length = 0;
            for (const QByteArray& line : headText.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (m_received.size() < end + 4 + length)
                return out;
            out.append({headText.mid(9, 3).toInt(), m_received.mid(end + 4, length)});
            at = end + 4 + length;
        }
    }

private:
    qsizetype finalStart() const
    {
        qsizetype at = 0;
        while (m_received.mid(at, 12) == "HTTP/1.1 100") {
            const qsizetype end = m_received.indexOf("\r\n\r\n", at);
            if (end < 0)
                return -1;
            at = end + 4;
        }
        return m_received.startsWith("HTTP/") || at > 0 ? at : -1;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    qint64 m_written = 0;
    bool m_reading = true;
};

QByteArray head(const QByteArray& method, const QByteArray& path, const QString& token, const QByteArray& extra)
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        out += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return out + extra + "\r\n";
}

// Plugin files of `megabytes` of bytes that do not compress, so the package is about that large.
bool writeLargePlugin(const QString& folder, int megabytes)
{
    QByteArray bytes(megabytes * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    QFile file(folder + "/media.bin");
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a slow reader took of an answer.
struct SlowTake {
    qsizetype body = 0;          // bytes of the answer's body
    qint64 longestPauseMs = 0;   // the longest time it was not waiting to read
    QString error;
};

// Sends `request` on a connection of its own and takes the answer through a small receive window,
// 32 KiB every 20 ms (about 1.6 MB/s), until `bodySize` bytes of body have come or the connection
// ends. Blocking reads on the test's thread: nothing else the test does holds the reader up.
SlowTake takeSlowly(quint16 port, const QByteArray& request, qsizetype bodySize)
{
    SlowTake take;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        take.error = QStringLiteral("no socket");
        return take;
    }
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    // Before connecting: the window is agreed on then.
    const int window = 32 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    // A service that never answers ends the read instead of the test.
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        take.error = QStringLiteral("cannot send the request");
        return take;
    }
    QByteArray received;
    std::array<char, 32 * 1024> buffer{};
    qsizetype bodyAt = -1;
    std::optional<std::chrono::steady_clock::time_point> readFrom; // when the last read returned
    for (;;) {
        if (readFrom) {
            const auto paused = std::chrono::steady_clock::now() - *readFrom;
            take.longestPauseMs =
                std::max<qint64>(take.longestPauseMs, std::chrono::duration_cast<std::chrono::milliseconds>(paused).count());
        }
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        readFrom = std::chrono::steady_clock::now();
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            take.error = QStringLiteral("nothing came for a minute");
            break;
        }
        if (got <= 0)
            break;
        received.append(buffer.data(), got);
        if (bodyAt < 0 && received.contains("\r\n\r\n"))
            bodyAt = received.indexOf("\r\n\r\n") + 4;
        if (bodyAt >= 0 && received.size() - bodyAt >= bodySize)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    take.body = bodyAt < 0 ? 0 : received.size() - bodyAt;
    return take;
}

// Where the version record says the plugin package is.
QString packageUrl(HttpClient& api, const ServiceProcess& service)
{
    return QJsonDocument::fromJson(api.get(service.url("/api/v1/version")).body).object().value("download_url").toString();
}

// The service's resident memory in KiB.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QStringList filesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace

class TestServiceBounds : public QObject {
    Q_OBJECT

    ServiceProcess m_service;
    QString m_token;

private slots:
    void initTestCase()
    {
        START_SERVICE(m_service, {{"--max-upload-mb", "64"}, {}});
        m_token = createAccount(m_service, "bounds@example.com");
        QVERIFY(!m_token.isEmpty());
    }

    // A request that is refused by its head is answered while its body has hardly begun, and
    // the connection is closed: the body is never waited for.
    void refusedBeforeTheBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QByteArray form = "multipart/form-data; boundary=XyZ";
        QTest::addRow("upload without a token") << QByteArray("/api/v1/upload") << QString() << form << 401
                                                << "Invalid or expired token";
        QTest::addRow("upload with a wrong token") << QByteArray("/api/v1/upload") << "not-a-token" << form << 401
                                                   << "Invalid or expired token";
        QTest::addRow("job start without a token") << QByteArray("/api/v1/process") << QString()
                                                   << QByteArray("application/json") << 401 << "Invalid or expired token";
        QTest::addRow("upload over the bound") << QByteArray("/api/v1/upload") << "valid" << form << 413
                                               << "Upload too large: the limit is 64 MiB";
        QTest::addRow("upload that is not multipart") << QByteArray("/api/v1/upload") << "valid"
                                                      << QByteArray("application/json") << 400
                                                      << "Expected a multipart/form-data body";
        QTest::addRow("sign-in form over the bound") << QByteArray("/plugin-auth") << QString()
                                                     << QByteArray("application/x-www-form-urlencoded") << 413
                                                     << "Request body too large";
        QTest::addRow("job start over the bound") << QByteArray("/api/v1/process") << "valid"
                                                  << QByteArray("application/json") << 413 << "Request body too large";
    }
    void refusedBeforeTheBody()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, token);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QString, text);
        if (token == QLatin1String("valid"))
            token = m_token;
        RawConnection client(m_service);
        QTRY_VERIFY(client.isConnected());
        // 2 GiB announced, 64 KiB sent.
        client.send(head("POST", path, token, "Content-Type: " + contentType + "\r\nContent-Length: 2147483648\r\n"));
        client.send(QByteArray(64 * 1024, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(client.status() != 0, 10000);
        QCOMPARE(client.status(), status);
        QTRY_COMPARE(client.body(), text.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 10000);
        QVERIFY(m_service.isRunning());
    }

    // Clients that take too long are cut off: a head sent a line at a time, a body that stops,
    // a kept-alive connection that sends nothing more.
    void slowClientsAreCutOff_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status"); // the answer before the connection is closed; 0: none
        QTest::addRow("head trickled a line at a time") << "head" << 408;
        QTest::addRow("body stops") << "body" << 408;
        QTest::addRow("body trickled inside the pause bound") << "trickled body" << 408;
        QTest::addRow("kept alive and idle") << "idle" << 200;
    }
    void slowClientsAreCutOff()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        ServiceProcess service;
        START_SERVICE(service, {{"--header-timeout", "1", "--body-timeout", "1", "--idle-timeout", "1", "--body-min-rate",
                                 "20"},
                                {}});
        const QString token = createAccount(service, "slow@example.com");
        RawConnection client(service);
        QTRY_VERIFY(client.isConnected());
        QTimer trickle;
        if (kind == QLatin1String("head")) {
            client.send("GET /api/v1/version HTTP/1.1\r\n");
            // A header line every 200 ms, far inside any idle time-out, never ending the head.
            QObject::connect(&trickle, &QTimer::timeout, [&client] { client.send("X-Slow: yes\r\n"); });
            trickle.start(200);
        } else if (kind == QLatin1String("body")) {
            client.send(head("POST", "/api/v1/process", token, "Content-Type: application/json\r\nContent-Length: 100\r\n"));
            client.send("{\"jobId\":");
        } else if (kind == QLatin1String("trickled body")) {
            // A byte every 200 ms: never a pause as long as the bound, far below the least rate.
            client.send(head("POST", "/api/v1/process", token, "Content-Type: application/json\r\nContent-Length: 1000\r\n"));
            QObject::connect(&trickle, &QTimer::timeout, [&client] { client.send(" "); });
            trickle.start(200);
        } else {
            client.send(head("GET", "/api/v1/version", {}, {}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 15000);
        QCOMPARE(client.status(), status);
        QVERIFY(service.isRunning());
    }

    // Connections are capped per client address and in all; a refused one leaves the others
    // and other addresses served, and a closed one frees its place.
    void connectionsAreCapped()
    {
        ServiceProcess service;
        // Held connections stay open however slowly the machine gets through the test.
        START_SERVICE(service, {{"--max-connections-per-address", "3", "--max-connections", "5", "--idle-timeout", "600"}, {}});
        const QHostAddress first(QStringLiteral("127.0.0.1"));
        const QHostAddress second(QStringLiteral("127.0.0.2"));
        const QHostAddress third(QStringLiteral("127.0.0.3"));
        std::vector<std::unique_ptr<RawConnection>> held;
        const auto open = [&](const QHostAddress& from) {
            held.push_back(std::make_unique<RawConnection>(service, from));
            return held.back().get();
        };
        // A connection counts as served once it has been answered; a refused one is closed.
        const auto served = [](RawConnection* client) {
            if (!QTest::qWaitFor([client] { return client->isConnected() || client->isClosed(); }, 10000))
                return false;
            client->send(head("GET", "/api/v1/version", {}, {}));
            return QTest::qWaitFor([client] { return client->status() != 0 || client->isClosed(); }, 10000)
                && client->status() == 200;
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(served(open(first)));
        QVERIFY2(!served(open(first)), "a fourth connection from one address");
        QVERIFY(served(open(second)));
        QVERIFY(served(open(second)));
        QVERIFY2(!served(open(third)), "a sixth connection in all");
        held.front().reset(); // one of the first address's closes
        QVERIFY(QTest::qWaitFor([&] { return served(open(first)); }, 10000));
    }

    // A form of many empty parts is refused as soon as it has too many, and the service answers
    // others meanwhile.
    void manyPartsAreRefused()
    {
        QByteArray body;
        const QByteArray part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n";
        body.reserve(part.size() * 800'000 + 10);
        for (int i = 0; i < 800'000; ++i)
            body += part;
        body += "--XyZ--\r\n";
        RawConnection client(m_service);
        QTRY_VERIFY(client.isConnected());
        client.send(head("POST", "/api/v1/upload", m_token,
                         "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n"));
        client.send(body);
        QTRY_VERIFY_WITH_TIMEOUT(client.status() != 0, 30000);
        QCOMPARE(client.status(), 413);
        QTRY_COMPARE(client.body(), QByteArray("Too many parts in the form"));
        HttpClient other;
        QCOMPARE(other.get(m_service.url("/api/v1/me"), bearer(m_token)).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 10000);
        QTRY_COMPARE(filesUnder(m_service.dataDir() + "/incoming"), QStringList());
    }

    // An upload arrives byte for byte, whether its length is given or it comes in chunks, and
    // whether or not the client waits for "100 Continue"; nothing stays behind in the staging
    // folder.
    void streamedUploadArrivesIntact_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addRow("with a length") << "length";
        QTest::addRow("chunked") << "chunked";
        QTest::addRow("after 100 Continue") << "continue";
    }
    void streamedUploadArrivesIntact()
    {
        QFETCH(QString, framing);
        // 12 MB in which the boundary's beginnings turn up again and again.
        QByteArray data;
        for (int i = 0; data.size() < 12 * 1000 * 1000; ++i)
            data += QByteArray::number(i) + "\r\n--B0UNDARY-7d" + QByteArray(i % 97, char(i)) + "\r\n--\r\n";
        const auto [type, body] = multipart("file", "long take.wav", data);
        QByteArray extra = "Content-Type: " + type + "\r\n";
        if (framing == QLatin1String("chunked"))
            extra += "Transfer-Encoding: chunked\r\n";
        else
            extra += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (framing == QLatin1String("continue"))
            extra += "Expect: 100-continue\r\n";

        RawConnection client(m_service);
        QTRY_VERIFY(client.isConnected());
        client.send(head("POST", "/api/v1/upload", m_token, extra));
        if (framing == QLatin1String("continue"))
            QTRY_VERIFY(client.received().startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
        // In pieces of odd sizes, so the boundary falls anywhere in what the service reads.
        constexpr qsizetype piece = 65'521;
        for (qsizetype at = 0; at < body.size(); at += piece) {
            const QByteArray bytes = body.mid(at, piece);
            if (framing == QLatin1String("chunked"))
                client.send(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
            else
                client.send(bytes);
        }
        if (framing == QLatin1String("chunked"))
            client.send("0\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.status() != 0, 60000);
        QVERIFY2(client.status() == 200, client.received().left(300).constData());
        QTRY_VERIFY(!client.body().isEmpty());
        const QString job = QJsonDocument::fromJson(client.body()).object().value("jobId").toString();
        QVERIFY(!job.isEmpty());
        const QStringList stored = filesUnder(m_service.dataDir() + "/uploads");
        const auto it = std::find_if(stored.cbegin(), stored.cend(),
                                     [&job](const QString& path) { return path.contains(job + "/"); });
        QVERIFY(it != stored.cend());
        QFile file(*it);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == data);
        QCOMPARE(filesUnder(m_service.dataDir() + "/incoming"), QStringList());
        // The connection is kept for the next request.
        QVERIFY(client.isConnected());
    }

    // Pipelined requests are answered in the order they came, whatever each route waits for
    // (on PostgreSQL the account's read is held back a while).
    // A client's head in pieces, another account's whole head read between them: the client is
    // answered for its own request, never with the other's account.
    void headsInPiecesBesideAnotherAccount_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("says");
        QTest::addRow("its own token after the other's head")
            << QByteArray("GET /api/v1/me HTTP/1.1\r\n") << QByteArray("Host: 127.0.0.1\r\nAuthorization: Bearer OWN\r\n\r\n")
            << 200 << QByteArray("own@example.com");
        QTest::addRow("no token of its own")
            << QByteArray("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n") << QByteArray("\r\n") << 401
            << QByteArray("Invalid or expired token");
        QTest::addRow("another route, its head ended after the other's")
            << QByteArray("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n") << QByteArray("\r\n") << 404 << QByteArray();
        QTest::addRow("a request line alone, its head ended after the other's")
            << QByteArray("GET /x HTTP/1.1\r\n") << QByteArray("\r\n") << 400 << QByteArray("Missing or repeated Host header");
    }
    void headsInPiecesBesideAnotherAccount()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, rest);
        QFETCH(int, status);
        QFETCH(QByteArray, says);
        static const QString own = createAccount(m_service, "own@example.com");
        QVERIFY(!own.isEmpty());
        RawConnection client(m_service);
        RawConnection other(m_service);
        QTRY_VERIFY(client.isConnected() && other.isConnected());
        client.sendNow(first);
        QTRY_VERIFY(client.allRead());
        other.sendNow(head("GET", "/api/v1/me", m_token, {}));
        QTRY_VERIFY_WITH_TIMEOUT(other.answers().size() == 1, 20000);
        QVERIFY(other.answers()[0].second.contains("bounds@example.com"));
        client.sendNow(rest.replace("OWN", own.toLatin1()));
        QTRY_VERIFY_WITH_TIMEOUT(client.answers().size() == 1, 20000);
        const auto answer = client.answers()[0];
        QVERIFY2(!answer.second.contains("bounds@example.com"), answer.second.constData());
        QCOMPARE(answer.first, status);
        QVERIFY2(answer.second.contains(says), answer.second.constData());
    }

    void pipelinedRequestsAnsweredInOrder()
    {
        ServiceProcess service;
        START_SERVICE(service, {{}, {"ORELO_SERVICE_TEST_READ_DELAY_MS=300"}});
        const QString token = createAccount(service, "pipelined@example.com");
        QVERIFY(!token.isEmpty());
        RawConnection client(service);
        QTRY_VERIFY(client.isConnected());
        const QByteArray version = head("GET", "/api/v1/version", {}, {});
        const QByteArray me = head("GET", "/api/v1/me", token, {});
        const QByteArray stranger = head("GET", "/api/v1/me", "not-a-token", {});
        // All in one write: the service reads them together.
        client.send(version + me + stranger + version + me + me + version);
        const QList<QByteArray> expected{"download_url", "email", "Invalid or expired token", "download_url", "email",
                                         "email", "download_url"};
        QTRY_VERIFY_WITH_TIMEOUT(client.answers().size() >= expected.size(), 20000);
        const auto answers = client.answers();
        QCOMPARE(answers.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(answers[i].second.contains(expected[i]), qPrintable(QString::number(i) + ": " + answers[i].second));
            QCOMPARE(answers[i].first, expected[i] == "Invalid or expired token" ? 401 : 200);
        }
        // The connection goes on.
        client.send(me);
        QTRY_COMPARE_WITH_TIMEOUT(client.answers().size(), expected.size() + 1, 20000);
        QVERIFY(client.isConnected());
    }

    // Clients that pipeline thousands of requests each are served in turns: between a new
    // client's request and its answer the service answers them a round of turns, not the rest of
    // their requests. Counted by what arrived here in between, whatever the build's speed or the
    // load on this side: every answer that had arrived is taken in just before the request goes
    // out, and the count stops at the first sign of the answer, before any later flood answer is
    // taken in.
    void pipeliningFloodLeavesOthersServed()
    {
        constexpr int flooders = 16;
        constexpr int each = 3000;
        constexpr qsizetype total = qsizetype(flooders) * each;
        const QByteArray version = head("GET", "/api/v1/version", {}, {});
        std::vector<std::unique_ptr<RawConnection>> flood;
        // Connected first: its own connecting is no part of the measure.
        RawConnection newcomer(m_service);
        QTRY_VERIFY(newcomer.isConnected());
        // Each flooding client's receive buffer bounds how far the service answers ahead of what
        // this side has read, however long this side waits for a processor.
        for (int i = 0; i < flooders; ++i)
            flood.push_back(std::make_unique<RawConnection>(
                m_service, QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), 64 * 1024));
        for (auto& client : flood)
            QTRY_VERIFY(client->isConnected());
        const auto answered = [&flood] {
            qsizetype count = 0;
            for (const auto& client : flood)
                count += client->received().count("HTTP/1.1 200");
            return count;
        };
        qsizetype atRequest = -1;
        qsizetype atAnswer = -1;
        bool asking = false;
        const auto answerSeen = [&] {
            if (atRequest >= 0 && atAnswer < 0 && (newcomer.hasArrived() || !newcomer.received().isEmpty()))
                atAnswer = answered();
        };
        // The newcomer asks once every flooding client is being served.
        const auto askWhenAllServed = [&] {
            if (asking || !std::all_of(flood.cbegin(), flood.cend(), [](const auto& c) { return !c->received().isEmpty(); }))
                return;
            asking = true;
            for (auto& client : flood)
                client->takeArrived();
            atRequest = answered();
            newcomer.sendNow(version);
        };
        for (auto& client : flood) {
            client->beforeReading = answerSeen;
            client->afterReading = askWhenAllServed;
        }
        newcomer.beforeReading = answerSeen;
        for (auto& client : flood)
            client->send(version.repeated(each));
        QTRY_VERIFY_WITH_TIMEOUT(newcomer.status() != 0, 60000);
        QCOMPARE(newcomer.status(), 200);
        QVERIFY(atAnswer >= atRequest && atRequest >= 0);
        // A round of turns is at most 128 connections' 8 requests; answers a client has not yet
        // taken may hold up to 64 KiB more of each. Far fewer than the requests still waiting.
        const qsizetype between = atAnswer - atRequest;
        const QString figures = QStringLiteral("%1 of the flood's %2 requests answered between the newcomer's request "
                                               "and its answer, %3 before")
                                    .arg(between)
                                    .arg(total)
                                    .arg(atRequest);
        QVERIFY2(total - atRequest > total / 2, qPrintable(figures));
        QVERIFY2(between < total / 8, qPrintable(figures));
        // The flood is answered in full too.
        QTRY_COMPARE_WITH_TIMEOUT(answered(), total, 120000);
        for (auto& client : flood)
            client->beforeReading = client->afterReading = nullptr;
        newcomer.beforeReading = nullptr;
    }

    // A client that pipelines requests and takes no answer: the service stops reading its
    // requests, and cuts it off once the oldest answer has waited the body time-out, though the
    // client keeps sending.
    void untakenAnswersHoldBackRequests()
    {
        ServiceProcess service;
        START_SERVICE(service, {{"--body-timeout", "1", "--idle-timeout", "60"}, {}});
        RawConnection client(service);
        QTRY_VERIFY(client.isConnected());
        client.stopReading();
        // About as large as their answers (the sign-in page), and many more than the network's
        // buffers hold either way.
        const QByteArray request = head("GET", callbackPage.toLatin1(), {}, "X-Pad: " + QByteArray(3000, 'p') + "\r\n");
        QByteArray burst;
        for (int i = 0; i < 10'000; ++i)
            burst += request;
        client.send(burst);
        QTimer more;
        QObject::connect(&more, &QTimer::timeout, [&client, &request] {
            if (client.isConnected())
                client.send(request);
        });
        more.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 20000);
        QVERIFY2(client.written() < burst.size(),
                 qPrintable(QStringLiteral("%1 of %2 bytes of requests taken").arg(client.written()).arg(burst.size())));
        QVERIFY(service.isRunning());
    }

    // The plugin package is held once, however many clients ask for it and leave it untaken,
    // and others are served meanwhile.
    void untakenPackagesAreHeldOnce()
    {
        QTemporaryDir plugin;
        QVERIFY(writeLargePlugin(plugin.path(), 16));
        ServiceProcess service;
        START_SERVICE(service, {{"--plugin-files", plugin.path()}, {}});
        HttpClient api;
        const QString url = packageUrl(api, service);
        const qsizetype size = api.get(url).body.size();
        QVERIFY2(size > 16 * 1000 * 1000, qPrintable(QString::number(size)));
        const qint64 before = residentKb(service.pid());
        std::vector<std::unique_ptr<RawConnection>> takers;
        const QByteArray ask = head("GET", QUrl(url).path().toLatin1(), {}, {});
        for (int i = 0; i < 40; ++i) {
            takers.push_back(std::make_unique<RawConnection>(service, QHostAddress(QStringLiteral("127.0.0.5"))));
            takers.back()->stopReading();
        }
        for (auto& taker : takers) {
            QTRY_VERIFY(taker->isConnected());
            taker->send(ask);
        }
        for (auto& taker : takers)
            QTRY_COMPARE(taker->unsent(), 0);
        // Once another client has been answered, the service has read the requests sent before.
        QCOMPARE(api.get(service.url("/api/v1/version")).status, 200);
        const qint64 grown = residentKb(service.pid()) - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg(grown / 1024)));
        // Others still take it whole.
        QCOMPARE(api.get(url).body.size(), size);
        for (auto& taker : takers)
            QVERIFY(taker->isConnected());
    }

    // An answer's time-out counts time without progress: a download taken slowly but steadily
    // goes on past it. The reader is as steady as the machine lets it be; when the answer is cut
    // anyway, the reader must have paused for the time-out (a loaded machine does hold a
    // process up that long), or the cut was wrong.
    void slowSteadyDownloadIsNotCut()
    {
        QTemporaryDir plugin;
        QVERIFY(writeLargePlugin(plugin.path(), 6));
        ServiceProcess service;
        START_SERVICE(service, {{"--plugin-files", plugin.path(), "--body-timeout", "1"}, {}});
        HttpClient api;
        const QString url = packageUrl(api, service);
        const qsizetype size = api.get(url).body.size();
        QVERIFY(size > 6 * 1000 * 1000);
        const SlowTake take = takeSlowly(quint16(QUrl(service.url()).port()), head("GET", QUrl(url).path().toLatin1(), {}, {}),
                                         size);
        QVERIFY2(take.error.isEmpty(), qPrintable(take.error));
        if (take.body == size)
            return;
        // The service looks for progress every tenth of the time-out.
        QVERIFY2(take.longestPauseMs >= 900,
                 qPrintable(QStringLiteral("cut at %1 of %2 bytes, though the reader never paused longer than %3 ms")
                                .arg(take.body)
                                .arg(size)
                                .arg(take.longestPauseMs)));
        qInfo("cut at %lld of %lld bytes after the reader paused for %lld ms", qint64(take.body), qint64(size),
              take.longestPauseMs);
    }

    // How a request's framing is checked: a body whose end the service cannot find, a missing
    // or repeated Host, an HTTP/1.0 client, a client that half-closes after its requests.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("request"); // TOKEN stands for a valid token
        QTest::addColumn<QByteArrayList>("later"); // each sent once the service has read what came before
        QTest::addColumn<bool>("halfClose");
        QTest::addColumn<QList<int>>("statuses"); // every answer, in order
        QTest::addColumn<QByteArray>("text");     // in the last answer's body
        const QByteArray hidden = "GET /api/v1/me HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\r\n\r\n";
        QTest::addRow("gzip body hiding a request")
            << "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden << QByteArrayList() << false
            << QList<int>{400} << QByteArray("Unsupported Transfer-Encoding");
        QTest::addRow("identity body hiding a request")
            << "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n" + hidden << QByteArrayList() << false
            << QList<int>{400} << QByteArray("Unsupported Transfer-Encoding");
        QTest::addRow("chunked on HTTP/1.0")
            << "POST /api/v1/version HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden << QByteArrayList() << false
            << QList<int>{400} << QByteArray("Unsupported Transfer-Encoding");
        const QByteArray chunkedPost = "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n";
        QTest::addRow("empty chunked body ending in a second write")
            << chunkedPost + "0\r\n" << QByteArrayList{"\r\n"} << false << QList<int>{405} << QByteArray("Method not allowed");
        QTest::addRow("empty chunked body's end a byte at a time")
            << chunkedPost + "0\r\n" << QByteArrayList{"\r", "\n"} << false << QList<int>{405} << QByteArray("Method not allowed");
        QTest::addRow("chunked body's end a byte at a time")
            << chunkedPost + "3\r\nabc\r\n0\r\n" << QByteArrayList{"\r", "\n"} << false << QList<int>{405}
            << QByteArray("Method not allowed");
        QTest::addRow("chunk size in two writes")
            << chunkedPost + "3\r" << QByteArrayList{"\nabc\r\n0\r\n\r\n"} << false << QList<int>{405}
            << QByteArray("Method not allowed");
        // A coding this service does not decode, below the chunks: not implemented.
        QTest::addRow("gzip below chunked")
            << "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden
            << QByteArrayList() << false << QList<int>{501} << QByteArray("Unsupported Transfer-Encoding");
        QTest::addRow("gzip below chunked, in two headers")
            << "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
               "0\r\n\r\n" + hidden
            << QByteArrayList() << false << QList<int>{501} << QByteArray("Unsupported Transfer-Encoding");
        QTest::addRow("chunked twice")
            << "POST /api/v1/version HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + hidden
            << QByteArrayList() << false << QList<int>{400} << QByteArray("Unsupported Transfer-Encoding");
        // Refused as soon as the chunk's size is read, not once the body time-out has passed.
        QTest::addRow("chunk larger than the body may be") << chunkedPost + "10001\r\n" << QByteArrayList() << false
                                                           << QList<int>{413} << QByteArray("Request body too large");
        QTest::addRow("chunk size too large to be real") << chunkedPost + "fffffffffffff\r\n" << QByteArrayList() << false
                                                         << QList<int>{400} << QByteArray("Malformed request");
        QTest::addRow("chunk size past 64 bits") << chunkedPost + "1ffffffffffffffff\r\n" << QByteArrayList() << false
                                                 << QList<int>{400} << QByteArray("Malformed request");
        QTest::addRow("HTTP/1.1 without Host") << QByteArray("GET /api/v1/version HTTP/1.1\r\n\r\n") + hidden << QByteArrayList() << false
                                               << QList<int>{400} << QByteArray("Missing or repeated Host header");
        QTest::addRow("two Hosts") << QByteArray("GET /api/v1/version HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") + hidden
                                   << QByteArrayList() << false << QList<int>{400} << QByteArray("Missing or repeated Host header");
        QTest::addRow("HTTP/1.0 without Host") << QByteArray("GET /api/v1/version HTTP/1.0\r\n\r\n") << QByteArrayList() << false
                                               << QList<int>{200} << QByteArray("download_url");
        // Expect means nothing to HTTP/1.0: no interim answer.
        QTest::addRow("HTTP/1.0 expecting 100 Continue")
            << QByteArray("POST /api/v1/version HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc") << QByteArrayList() << false
            << QList<int>{405} << QByteArray("Method not allowed");
        QTest::addRow("half-closed after a request") << hidden << QByteArrayList() << true << QList<int>{200} << QByteArray("email");
        QTest::addRow("half-closed after two") << QByteArray("GET /api/v1/version HTTP/1.1\r\nHost: a\r\n\r\n") + hidden
                                               << QByteArrayList() << true << QList<int>{200, 200} << QByteArray("email");
    }
    void framing()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArrayList, later);
        QFETCH(bool, halfClose);
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, text);
        RawConnection client(m_service);
        QTRY_VERIFY(client.isConnected());
        client.send(request.replace("TOKEN", m_token.toLatin1()));
        for (const QByteArray& piece : std::as_const(later)) {
            QTRY_COMPARE(client.unsent(), 0);
            // Once another client has been answered, the service has read what came before.
            HttpClient other;
            QCOMPARE(other.get(m_service.url("/api/v1/version")).status, 200);
            client.send(piece);
        }
        if (halfClose) {
            QTRY_COMPARE(client.unsent(), 0);
            client.halfClose();
        }
        // Each ends with the service closing the connection.
        QTRY_VERIFY_WITH_TIMEOUT(client.isClosed(), 10000);
        QList<int> got;
        for (const auto& answer : client.answers())
            got.append(answer.first);
        QCOMPARE(got, statuses);
        QVERIFY2(client.answers().last().second.contains(text), client.received().constData());
    }

    void cleanupTestCase()
    {
        m_service.stop(); // fails the case on what the service's sanitizers reported
    }
};

ORELO_TEST_MAIN(TestServiceBounds)
#include "tst_servicebounds.moc"
