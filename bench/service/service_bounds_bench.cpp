// The service against clients that send too much or too slowly, side by side in one run:
//   1. a 2 GiB upload without a token: how soon it is answered, and what it costs the service
//      in memory (goal: answered in < 1 s, service memory + < 20 MB);
//   2. a 200 MB upload with a token (goal: service memory + < 50 MB);
//   3. 1,100 slow clients, each sending one header line every 5 s, while 20 others call
//      "/api/v1/me" back to back (goal: the others' p99 < 100 ms).
//
//   service_bounds_bench [--seconds 15] [--unauthenticated-mb 2048] [--upload-mb 200]
//                        [--service PATH] [--database ADDRESS]
//
// Starts its own orelo-service (or the program given) on a free loopback port with a fresh data
// folder. Memory is the service's resident set, sampled every 10 ms, above what it was before.
// The slow clients come from several loopback addresses (127.0.1.x), the others from 127.0.0.1.
#include "../BenchFigures.h"
#include "KeepAliveClient.h"
#include "ServiceExchange.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The highest resident set of the service while it runs.
class MemoryWatch {
public:
    // Takes the baseline at construction, so create it right before the load to be measured.
    // m_baseKb is declared ahead of m_peakKb because the peak starts from it; growth therefore
    // cannot be negative.
    explicit MemoryWatch(qint64 pid)
        : m_pid(pid)
        , m_baseKb(BenchFigures::residentKb(pid))
        , m_peakKb(m_baseKb)
    {
        // The timer fires only while this thread handles events, which upload() does through
        // waitFor(). The handler holds `this`, so the watch has to stay where it was built.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peakKb = std::max(m_peakKb, BenchFigures::residentKb(m_pid)); });
        m_timer.start(10);
    }
    [[nodiscard]] double growthMb()
    {
        // One last sample, so that memory taken since the latest tick still counts. With a base of
        // 40,960 KiB and a peak of 61,440 KiB the result is 20.0.
        m_peakKb = std::max(m_peakKb, BenchFigures::residentKb(m_pid));
        return double(m_peakKb - m_baseKb) / 1024.0;
    }

private:
    qint64 m_pid;
    qint64 m_baseKb;
    qint64 m_peakKb;
    QTimer m_timer;
};

// Keeps sockets and timers running on this thread until `done` holds. The condition is tested
// before the clock, so one that already holds returns true even with a timeout of 0; false means
// the time ran out.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One connection that sends a request head and then a body of `bodyBytes` made by `next`,
// as fast as the service takes it, until the answer is in.
struct Upload {
    // Stays 0 when no answer came.
    int status = 0;
    // From the moment the connection stands to the end of the answer's header; connecting is not
    // included.
    double seconds = 0;
    // Body bytes handed to the socket, without `head`. Some of them may still be in its write
    // buffer when the answer arrives.
    qint64 sent = 0;
    bool answered = false;
};

// `next(at, size)` returns the body from offset `at`. It must not return an empty piece, because
// feed() would then loop without advancing. It may return more than `size`, as long as the pieces
// add up to exactly `bodyBytes`.
Upload upload(quint16 port, const QByteArray& head, qint64 bodyBytes, const std::function<QByteArray(qint64, qint64)>& next,
              int timeoutMs)
{
    Upload out;
    QTcpSocket socket;
    QByteArray received;
    QElapsedTimer clock;
    const auto feed = [&] {
        // Tops up the socket while less than 4 MiB is waiting, so a 2 GiB body is not held in this
        // process. Once an answer is in, nothing more is queued.
        while (out.sent < bodyBytes && socket.bytesToWrite() < 4 * 1024 * 1024 && !out.answered) {
            const QByteArray piece = next(out.sent, std::min<qint64>(1024 * 1024, bodyBytes - out.sent));
            socket.write(piece);
            // Adds the real size of the piece, not the size asked for, since the last one may be
            // longer.
            out.sent += piece.size();
        }
    };
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        clock.start();
        socket.write(head);
        feed();
    });
    // Each time the socket has passed on some bytes there is room again, so this keeps the body
    // flowing after the first fill.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, [&] { feed(); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        // The answer counts as in once its header is complete; its body is not awaited. An interim
        // "100" answer does not count and is cut off below, so that `received` starts with the
        // status line of the next one.
        if (!out.answered && end > 0 && !received.startsWith("HTTP/1.1 100")) {
            out.answered = true;
            out.seconds = double(clock.nsecsElapsed()) / 1e9;
            // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 401 ..." gives 401.
            out.status = received.mid(9, 3).toInt();
        } else if (received.startsWith("HTTP/1.1 100") && end > 0) {
            received.remove(0, end + 4);
        }
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Also ends when the service closes the connection without answering, instead of sitting out
    // the timeout. This has to come after connectToHost(), because a new socket is in the
    // unconnected state too.
    waitFor([&] { return out.answered || socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    if (!out.answered)
        out.seconds = double(clock.nsecsElapsed()) / 1e9;
    // Drops what is still queued rather than sending it. The handlers use locals that are
    // destroyed before the socket, so it is closed while those still exist.
    socket.abort();
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption({QStringLiteral("seconds")}, QStringLiteral("Length of the slow-client run."),
                                           QStringLiteral("s"), QStringLiteral("15"));
    const QCommandLineOption unauthOption({QStringLiteral("unauthenticated-mb")},
                                          QStringLiteral("Size of the upload without a token, MiB."), QStringLiteral("n"),
                                          QStringLiteral("2048"));
    const QCommandLineOption uploadOption({QStringLiteral("upload-mb")}, QStringLiteral("Size of the signed-in upload, MB."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption serviceOption({QStringLiteral("service")}, QStringLiteral("The service program to run."),
                                           QStringLiteral("path"), QStringLiteral(ORELO_SERVICE_EXE));
    const QCommandLineOption databaseOption({QStringLiteral("database")}, QStringLiteral("Database address (default SQLite)."),
                                            QStringLiteral("address"));
    parser.addOptions({secondsOption, unauthOption, uploadOption, serviceOption, databaseOption});
    parser.process(app);
    // Text that is not a number converts to 0 and is raised to 1, here and in the two sizes below.
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const qint64 unauthBytes = std::max(1LL, parser.value(unauthOption).toLongLong()) * 1024 * 1024;
    // Decimal megabytes, unlike the MiB of the upload without a token: 200 gives 200,000,000
    // bytes.
    const qint64 uploadBytes = std::max(1LL, parser.value(uploadOption).toLongLong()) * 1000 * 1000;

    // Declared before the service process, so the folder is removed only after the process object
    // is gone.
    QTemporaryDir data;
    // Port 0 lets the system choose a free port, which is read back from the service's output. The
    // upload limit is rounded up past the file: 200,000,000 / 1,048,576 gives 190, plus 2 makes
    // 192, which covers the lost fraction and the multipart framing.
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"), data.path(),
                          QStringLiteral("--max-upload-mb"), QString::number(uploadBytes / (1024 * 1024) + 2)};
    if (parser.isSet(databaseOption))
        arguments << QStringLiteral("--database") << parser.value(databaseOption);
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(parser.value(serviceOption), arguments);
    QByteArray out;
    quint16 port = 0;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // Output can arrive in pieces, so it is collected and searched as a whole. The loop gives up
    // when the service exits or prints nothing for 30 s.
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
    const qint64 pid = service.processId();
    const QByteArray token = createAccount(port);
    if (token.isEmpty()) {
        std::fprintf(stderr, "could not create the account\n");
        return 1;
    }
    std::printf("load average before: %s\n", qPrintable(BenchFigures::loadAverage()));

    // 1. A large upload without a token.
    Upload unauth;
    double unauthMb = 0;
    {
        // Each case has its own watch and baseline, so memory the service keeps after this upload
        // is not charged to the next one.
        MemoryWatch memory(pid);
        const QByteArray head = "POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: "
            + QByteArray::number(unauthBytes) + "\r\n\r\n";
        // As large as the biggest piece feed() asks for, so left(size) always yields the full
        // size.
        const QByteArray filler(1024 * 1024, 'x');
        unauth = upload(port, head, unauthBytes, [&filler](qint64, qint64 size) { return filler.left(size); }, 300000);
        unauthMb = memory.growthMb();
    }

    // 2. A large upload with a token.
    Upload signedIn;
    double signedInMb = 0;
    {
        const QByteArray boundary = "B0UNDARY-bench";
        const QByteArray partHead = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
                                                      "Content-Type: audio/wav\r\n\r\n";
        const QByteArray tail = "\r\n--" + boundary + "--\r\n";
        // Content-Length covers the part header, the file and the closing boundary. The part
        // header travels inside `head`, so upload() is told only the file plus `tail`.
        const qint64 total = partHead.size() + uploadBytes + tail.size();
        const QByteArray head = "POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
            + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
            + "\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n" + partHead;
        const QByteArray filler(1024 * 1024, 'a');
        MemoryWatch memory(pid);
        signedIn = upload(port, head, uploadBytes + tail.size(),
                          [&](qint64 at, qint64 size) {
                              // With 200,000,000 bytes, 190 full pieces reach offset 199,229,440.
                              // The next request passes the end of the file, so it gets the last
                              // 770,560 bytes and the 22-byte tail. If the file ends exactly on a
                              // piece, the last call returns the tail alone.
                              if (at + size <= uploadBytes)
                                  return filler.left(size);
                              return filler.left(std::max<qint64>(0, uploadBytes - at)) + tail;
                          },
                          300000);
        signedInMb = memory.growthMb();
    }

    // 3. Slow clients beside quick ones.
    constexpr int slowCount = 1100;
    constexpr int slowAddresses = 20;
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    int slowConnected = 0;
    int slowCut = 0;
    int slowPeak = 0;
    int slowOpen = 0;
    for (int i = 0; i < slowCount; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = socket.get();
        QObject::connect(s, &QTcpSocket::connected, [&, s] {
            ++slowConnected;
            slowPeak = std::max(slowPeak, ++slowOpen);
            // The blank line that would end the header is left out, so the request stays
            // unfinished however many lines follow.
            s->write("GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        });
        // Emitted only for connections that had been established; a failed connect changes none of
        // the counters.
        QObject::connect(s, &QTcpSocket::disconnected, [&] {
            ++slowCut;
            --slowOpen;
        });
        QObject::connect(s, &QTcpSocket::readyRead, [s] { s->readAll(); });
        // Binding before connecting sets the source address the service sees.
        s->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i % slowAddresses)));
        s->connectToHost(QHostAddress::LocalHost, port);
        slow.push_back(std::move(socket));
    }
    // Each sends a header line every 5 s, spread over the 5 s.
    QTimer trickle;
    int nextSlow = 0;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // 22 clients per tick of 100 ms: 50 ticks, or 5 s, go once round all 1,100. `nextSlow`
        // carries the position over to the next tick.
        for (int n = 0; n < slowCount / 50; ++n, nextSlow = (nextSlow + 1) % slowCount) {
            QTcpSocket* s = slow[std::size_t(nextSlow)].get();
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write("X-Slow: still here\r\n");
        }
    });
    trickle.start(100);
    // The result is ignored: the run goes on after 10 s with however many clients got through.
    waitFor([&] { return slowConnected + slowCut >= slowCount; }, 10000);

    const QByteArray request = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    std::vector<qint64> latencies;
    // Room for about a million samples up front, so that growing the vector does not disturb the
    // timings.
    latencies.reserve(1 << 20);
    int errors = 0;
    std::vector<std::unique_ptr<Client>> quick;
    QElapsedTimer wall;
    wall.start();
    // All 20 clients write to the same `latencies` and `errors`, which are declared first and so
    // outlive them.
    for (int i = 0; i < 20; ++i)
        quick.push_back(std::make_unique<Client>(port, request, &latencies, &errors));
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // The quick clients, the trickle and the slow sockets all run in this one loop, on one thread.
    loop.exec();
    for (auto& client : quick)
        client->stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    trickle.stop();
    // Copied before the sockets are destroyed: closing a connected one emits disconnected(), which
    // would count it as cut off by the service.
    const int stillOpen = slowOpen;
    const int cutOff = slowCut;
    quick.clear();
    slow.clear();
    const QString loadAfter = BenchFigures::loadAverage();
    service.terminate();
    service.waitForFinished(10000);

    // percentile() and the maximum taken with back() both rely on this order.
    std::sort(latencies.begin(), latencies.end());
    const std::size_t done = latencies.size();
    const auto percentile = [&](double p) {
        // Samples are in microseconds, the result in milliseconds. With 250 samples p99 is index
        // 247 (247.5 cut down). The min() keeps the index inside the vector, and no samples give
        // 0.
        return done == 0 ? 0.0 : double(latencies[std::min(done - 1, std::size_t(p * double(done)))]) / 1000.0;
    };
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\n%-34s %-10s %-12s %-16s %s\n", "case", "answer", "time", "service memory", "goal");
    std::printf("%-34s %-10s %-12s %-16s %s: %s\n", qPrintable(QStringLiteral("%1 MiB upload, no token").arg(unauthBytes >> 20)),
                unauth.answered ? QByteArray::number(unauth.status).constData() : "none",
                qPrintable(QStringLiteral("%1 s").arg(unauth.seconds, 0, 'f', 3)),
                qPrintable(QStringLiteral("+%1 MB").arg(unauthMb, 0, 'f', 1)), "< 1 s, < +20 MB",
                verdict(unauth.answered && unauth.seconds < 1 && unauthMb < 20));
    std::printf("%-34s %-10s %-12s %-16s %s: %s\n", qPrintable(QStringLiteral("%1 MB upload, signed in").arg(uploadBytes / 1000000)),
                signedIn.answered ? QByteArray::number(signedIn.status).constData() : "none",
                qPrintable(QStringLiteral("%1 s").arg(signedIn.seconds, 0, 'f', 2)),
                qPrintable(QStringLiteral("+%1 MB").arg(signedInMb, 0, 'f', 1)), "< +50 MB",
                verdict(signedIn.status == 200 && signedInMb < 50));
    std::printf("%-34s %-10s %-12s %-16s %s: %s\n", "1,100 slow clients: others' /me",
                qPrintable(QStringLiteral("%1 ok").arg(qint64(done) - errors)),
                qPrintable(QStringLiteral("p99 %1 ms").arg(percentile(0.99), 0, 'f', 2)), "", "p99 < 100 ms",
                verdict(done > 0 && errors == 0 && percentile(0.99) < 100));
    std::printf("\nslow clients: %d connected, %d cut off by the service within %.1f s (%d still open, %d at most at once)\n",
                slowConnected, cutOff, elapsed, stillOpen, slowPeak);
    std::printf("others: %zu requests (%d failed), %.0f/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", done, errors,
                double(done) / elapsed, percentile(0.5), percentile(0.99), done ? double(latencies.back()) / 1000.0 : 0.0);
    std::printf("upload without a token: %.1f MB sent before the answer\n", double(unauth.sent) / 1e6);
    std::printf("load average after: %s\n", qPrintable(loadAfter));
    // The exit code is 0 even when a goal is not met; only the printed verdicts tell.
    return 0;
}
