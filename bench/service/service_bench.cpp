// "/api/v1/me" under concurrent loopback clients: each client keeps one connection open and sends
// its next request as soon as the answer to the last one is in. Prints requests per second and
// latency percentiles. Goal on SQLite: above 5,000 requests/s with p99 under 20 ms.
//
//   service_bench [--clients 50] [--seconds 10] [--database ADDRESS]
//
// Starts its own orelo-service on a free loopback port with a fresh data folder and makes one
// account through the sign-in form.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Answer {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One HTTP/1.1 exchange on a fresh connection (set-up only).
Answer exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray data;
    while (socket.waitForReadyRead(60000)) {
        data += socket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        static const QRegularExpression lengthPattern(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const auto m = lengthPattern.match(QString::fromLatin1(data.left(end)));
        const qsizetype length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        if (data.size() >= end + 4 + length) {
            Answer a;
            a.status = data.mid(9, 3).toInt();
            a.headers = data.left(end);
            a.body = data.mid(end + 4, length);
            return a;
        }
    }
    return {};
}

QString headerValue(const QByteArray& headers, const QByteArray& name)
{
    for (const QByteArray& line : headers.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1).trimmed());
    }
    return {};
}

// A keep-alive client that sends requests back to back and records each latency.
class Client : public QObject {
public:
    Client(quint16 port, QByteArray request, std::vector<qint64>* latencies, int* errors)
        : m_request(std::move(request))
        , m_latencies(latencies)
        , m_errors(errors)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, this, [this] { sendNext(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clientsOption({QStringLiteral("clients")}, QStringLiteral("Concurrent clients."), QStringLiteral("n"),
                                           QStringLiteral("50"));
    const QCommandLineOption secondsOption({QStringLiteral("seconds")}, QStringLiteral("Length of the run."), QStringLiteral("s"),
                                           QStringLiteral("10"));
    const QCommandLineOption databaseOption({QStringLiteral("database")}, QStringLiteral("Database address (default SQLite)."),
                                            QStringLiteral("address"));
    parser.addOptions({clientsOption, secondsOption, databaseOption});
    parser.process(app);
    const int clients = std::max(1, parser.value(clientsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());

    QTemporaryDir data;
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"), data.path()};
    if (parser.isSet(databaseOption))
        arguments << QStringLiteral("--database") << parser.value(databaseOption);
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(ORELO_SERVICE_EXE), arguments);
    QByteArray out;
    quint16 port = 0;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    while (port == 0 && service.waitForReadyRead(30000)) {
        out += service.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
    }
    if (port == 0) {
        std::fprintf(stderr, "orelo-service did not start\n");
        return 1;
    }

    // One account, made through the sign-in form like a person would.
    const Answer form = exchange(port, "GET /plugin-auth?callback=orelo-manager://callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    static const QRegularExpression csrfPattern(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""));
    const QString csrf = csrfPattern.match(QString::fromUtf8(form.body)).captured(1);
    const QString formCookie = headerValue(form.headers, "Set-Cookie").section(QLatin1Char(';'), 0, 0);
    const QByteArray body = "callback=orelo-manager%3A%2F%2Fcallback&csrf=" + csrf.toLatin1()
        + "&email=bench%40example.com&password=correct+horse+battery&name=Bench&action=create";
    const Answer created = exchange(port, "POST /plugin-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + formCookie.toLatin1()
                                              + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QString token = QUrlQuery(QUrl(headerValue(created.headers, "Location"))).queryItemValue(QStringLiteral("token"));
    if (token.isEmpty()) {
        std::fprintf(stderr, "could not create the account (%d)\n", created.status);
        return 1;
    }

    const QByteArray request = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1()
        + "\r\nUser-Agent: Orelo-Manager/1.0.0\r\n\r\n";
    std::vector<qint64> latencies;
    latencies.reserve(1 << 20);
    int errors = 0;
    std::vector<std::unique_ptr<Client>> pool;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < clients; ++i)
        pool.push_back(std::make_unique<Client>(port, request, &latencies, &errors));
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    for (auto& client : pool)
        client->stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const std::size_t done = latencies.size();
    pool.clear();
    service.terminate();
    service.waitForFinished(10000);

    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return done == 0 ? 0.0 : double(latencies[std::min(done - 1, std::size_t(p * double(done)))]) / 1000.0;
    };
    std::printf("/api/v1/me, %d concurrent loopback clients, %.1f s%s\n", clients, elapsed,
                parser.isSet(databaseOption) ? "" : ", SQLite");
    std::printf("requests:     %zu (%d not 200)\n", done, errors);
    std::printf("requests/s:   %.0f\n", double(done) / elapsed);
    std::printf("latency p50:  %.2f ms\n", percentile(0.50));
    std::printf("latency p99:  %.2f ms\n", percentile(0.99));
    std::printf("latency max:  %.2f ms\n", done ? double(latencies.back()) / 1000.0 : 0.0);
    std::printf("goal (> 5000 requests/s, p99 < 20 ms): %s\n",
                double(done) / elapsed > 5000 && percentile(0.99) < 20 ? "met" : "not met");
    return errors == 0 ? 0 : 1;
}
