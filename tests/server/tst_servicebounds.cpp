// The service facing clients that send too much, too slowly or too often: answers before the
// body, time-outs, connection caps, multipart bounds and uploads streamed to disk.

#include "ServiceAccounts.h"
#include "ServiceProcess.h"
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

using namespace ServiceAccounts;

namespace {

// One raw connection: what a test sends goes out as it is, and every byte that comes back is
// kept.
class RawConnection {
public:
    explicit RawConnection(const ServiceProcess& service, const QHostAddress& from = {})
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        if (!from.isNull())
            m_socket.bind(from);
        const QUrl url(service.url());
        m_socket.connectToHost(url.host(), quint16(url.port()));
    }

    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    [[nodiscard]] bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    [[nodiscard]] bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    [[nodiscard]] qint64 unsent() const { return m_socket.bytesToWrite(); }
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
};

QByteArray head(const QByteArray& method, const QByteArray& path, const QString& token, const QByteArray& extra)
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        out += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return out + extra + "\r\n";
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
        QTest::addRow("kept alive and idle") << "idle" << 200;
    }
    void slowClientsAreCutOff()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        ServiceProcess service;
        START_SERVICE(service, {{"--header-timeout", "1", "--body-timeout", "1", "--idle-timeout", "1"}, {}});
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
        START_SERVICE(service, {{"--max-connections-per-address", "3", "--max-connections", "5"}, {}});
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

    void cleanupTestCase()
    {
        const QString errors = m_service.stop();
        QVERIFY2(!errors.contains("AddressSanitizer") && !errors.contains("runtime error"), qPrintable(errors));
    }
};

ORELO_TEST_MAIN(TestServiceBounds)
#include "tst_servicebounds.moc"
