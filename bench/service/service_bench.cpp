// The maker's service side by side in one run, with the machine's load average:
//  - "/api/v1/me" under concurrent loopback clients (each keeps one connection open and sends its
//    next request as soon as the answer to the last one is in), on SQLite and on PostgreSQL:
//    requests per second and latency percentiles. Goal on PostgreSQL: above 5,000 requests/s
//    with p99 under 20 ms.
//  - Cloud job throughput on PostgreSQL with one service process and with two sharing the
//    database and the data folder, against loopback transcription and Messages endpoints that
//    answer after a fixed delay. Goal: two processes at least 1.8 times one.
//  - Cost with connections: "/api/v1/version" and "/api/v1/me" on PostgreSQL and "/api/v1/me" on
//    SQLite with 50, 200 and 1,000 kept-alive clients (EpollLoad.h: load threads that sleep on
//    their sockets, as real clients do), each run beside a run of nginx answering a fixed body at
//    the same count, over --rounds rounds (the median round's rate, and the median of each round's
//    1,000 ÷ 50 ratio and of its ratio to nginx's from the paired runs), the servers on two
//    processors and the load threads on two others where there are four, the server's and the
//    load side's processor time per answer beside each; then twelve bursts
//    of 1,000 connections that ask once and leave. Goal on every route: its 1,000 ÷ 50 ratio at
//    least 0.9 times nginx's, with p99 < 100 ms at 1,000 clients; the service's memory back within
//    10 MB of its start after the bursts.
//
//   service_bench [--clients 50] [--seconds 10] [--jobs 12] [--delay-ms 3000] [--database ADDRESS]
//                 [--service PROGRAM] [--rounds 5] [--connections-only] [--hold version|me|nginx]
//
// Starts its own orelo-service processes on free loopback ports with fresh data folders, and its
// own PostgreSQL server (initdb/pg_ctl in a temporary folder) unless --database names one.
// --service runs another build of orelo-service (an earlier one, to compare).
#include "../BenchFigures.h"
#include "EpollLoad.h"
#include "KeepAliveClient.h"
#include "ServiceExchange.h"
#include "PostgresServer.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using BenchFigures::loadAverage;

// The transcription and Messages endpoints: every request is answered after the same delay, on
// a thread of their own (the benchmark's own requests block its thread).
class SlowModels {
public:
    SlowModels(int delayMs, QByteArray transcription, QByteArray messages)
        : m_delayMs(delayMs)
        , m_transcription(std::move(transcription))
        , m_messages(std::move(messages))
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this] {
            m_server = new QTcpServer(&m_context);
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket* socket = m_server->nextPendingConnection())
                    serve(socket);
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~SlowModels()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            static const QRegularExpression lengthPattern(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
            const auto m = lengthPattern.match(QString::fromLatin1(buffer->left(end)));
            const qsizetype length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            if (buffer->size() < end + 4 + length)
                return;
            const QByteArray body = buffer->startsWith("POST /v1/messages") ? m_messages : m_transcription;
            buffer->remove(0, end + 4 + length);
            QPointer<QTcpSocket> alive(socket);
            QTimer::singleShot(m_delayMs, socket, [alive, body] {
                if (alive)
                    alive->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            });
        });
    }

    QThread m_thread;
    QObject m_context;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    int m_delayMs;
    QByteArray m_transcription;
    QByteArray m_messages;
};

// The orelo-service program the runs start.
QString serviceProgram = QStringLiteral(ORELO_SERVICE_EXE);

struct Service {
    QTemporaryDir ownData;
    QProcess process;
    quint16 port = 0;
};

// Starts orelo-service; its port, or 0.
bool startService(Service& service, const QString& dataDir, const QStringList& extra)
{
    const QStringList arguments = QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                              QStringLiteral("--data-dir"), dataDir}
        + extra;
    service.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.process.start(serviceProgram, arguments);
    QByteArray out;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    while (service.port == 0 && service.process.waitForReadyRead(30000)) {
        out += service.process.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            service.port = quint16(m.captured(1).toUInt());
    }
    return service.port != 0;
}

// Starts one service in its own data folder on `database` (empty: SQLite); says so when it fails.
bool startOn(Service& service, const QString& database)
{
    QStringList extra;
    if (!database.isEmpty())
        extra << QStringLiteral("--database") << database;
    if (startService(service, service.ownData.path(), extra))
        return true;
    std::fprintf(stderr, "orelo-service did not start\n");
    return false;
}

void stopService(Service& service)
{
    service.process.terminate();
    if (!service.process.waitForFinished(10000))
        service.process.kill();
    service.process.waitForFinished(5000);
}

struct MeRun {
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int errors = 0;
};

MeRun measureMe(quint16 port, const QByteArray& token, int clients, int seconds)
{
    const QByteArray request = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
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
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return done == 0 ? 0.0 : double(latencies[std::min(done - 1, std::size_t(p * double(done)))]) / 1000.0;
    };
    return MeRun{double(done) / elapsed, percentile(0.5), percentile(0.99), errors};
}

MeRun meOn(const QString& database, int clients, int seconds)
{
    Service service;
    if (!startOn(service, database))
        return {};
    const QByteArray token = createAccount(service.port);
    MeRun run;
    if (token.isEmpty())
        std::fprintf(stderr, "could not create the account\n");
    else
        run = measureMe(service.port, token, clients, seconds);
    stopService(service);
    return run;
}

// Seconds from starting `jobs` cloud jobs to the last one's end, with `processes` service
// processes on one database; -1 when a job failed.
double jobsOn(const QString& database, int processes, int jobs, const QByteArray& audio, const SlowModels& models)
{
    QTemporaryDir data;
    std::vector<std::unique_ptr<Service>> services;
    for (int i = 0; i < processes; ++i) {
        services.push_back(std::make_unique<Service>());
        if (!startService(*services.back(), data.path(),
                          {QStringLiteral("--database"), database, QStringLiteral("--initial-credits"), QString::number(jobs),
                           QStringLiteral("--openai-url"), models.baseUrl(), QStringLiteral("--anthropic-url"),
                           models.baseUrl()})) {
            std::fprintf(stderr, "orelo-service did not start\n");
            return -1;
        }
    }
    const quint16 port = services.front()->port;
    const QByteArray token = createAccount(port);
    const QByteArray auth = "Authorization: Bearer " + token + "\r\n";
    QStringList ids;
    const QByteArray boundary = "B0UNDARY-bench";
    const QByteArray form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
                                              "Content-Type: audio/wav\r\n\r\n"
        + audio + "\r\n--" + boundary + "--\r\n";
    for (int i = 0; i < jobs; ++i) {
        const Answer uploaded = exchange(port, "POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                                                   + "Content-Type: multipart/form-data; boundary=" + boundary
                                                   + "\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n"
                                                   + form);
        ids << QJsonDocument::fromJson(uploaded.body).object().value(QStringLiteral("jobId")).toString();
    }
    QElapsedTimer wall;
    wall.start();
    for (const QString& id : ids) {
        const QByteArray body = "{\"jobId\":\"" + id.toLatin1() + "\",\"mode\":\"Story Mine\"}";
        exchange(port, "POST /api/v1/process HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                           + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                           + "\r\n\r\n" + body);
    }
    double seconds = -1;
    while (wall.elapsed() < 600000) {
        int complete = 0;
        int failed = 0;
        for (const QString& id : ids) {
            const Answer status = exchange(port, "GET /api/v1/jobs/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     + auth + "\r\n");
            const QString state = QJsonDocument::fromJson(status.body).object().value(QStringLiteral("status")).toString();
            complete += state == QLatin1String("complete");
            failed += state == QLatin1String("error");
        }
        if (failed > 0 || complete == jobs) {
            seconds = failed > 0 ? -1 : double(wall.elapsed()) / 1000.0;
            break;
        }
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    for (auto& service : services)
        stopService(*service);
    return seconds;
}

// nginx with one worker answering every request with a fixed body: what the machine and the load
// side allow a server that does next to nothing, beside the service's figures.
class NginxYardstick {
public:
    NginxYardstick()
    {
        const QString nginx = QFile::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx")
                                                                              : QStandardPaths::findExecutable("nginx");
        if (nginx.isEmpty() || !m_dir.isValid())
            return;
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        const quint16 port = probe.serverPort();
        probe.close();
        const QString root = m_dir.path();
        QFile config(root + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("worker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log warn;\n"
                                    "events { worker_connections 4096; }\n"
                                    "http { access_log off; keepalive_requests 100000000; keepalive_timeout 60s;\n"
                                    "  server { listen 127.0.0.1:%2;\n"
                                    "    location / { default_type application/json; return 200 '{\"version\":\"0.1.0\"}'; } } }\n")
                         .arg(root)
                         .arg(port)
                         .toUtf8());
        config.close();
        m_process.start(nginx, {"-p", root, "-c", config.fileName(), "-g", "daemon off;"});
        if (!m_process.waitForStarted(10000))
            return;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(500)) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~NginxYardstick()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
    }
    // 0 when nginx could not be started.
    [[nodiscard]] quint16 port() const { return m_port; }
    // nginx's master process: its worker is its child.
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/orelo-bench-nginx-XXXXXX")};
    QProcess m_process;
    quint16 m_port = 0;
};

// Processor time a process and its children have used, in clock ticks, from /proc; -1 when it
// cannot be read.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: state is the first, utime the 12th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (const qint64 childPid = child.trimmed().toLongLong(); childPid > 0)
                ticks += std::max<qint64>(0, cpuTicks(childPid));
        }
    }
    return ticks;
}

// This process's processor time (the load threads'), in microseconds.
qint64 ownCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Two processors for the servers and two others for the load threads, from those this process
// may use; not valid with fewer than four.
struct CoreSplit {
    bool valid = false;
    cpu_set_t server{};
    cpu_set_t load{};
    QByteArray serverNames;
    QByteArray loadNames;

    static CoreSplit make()
    {
        CoreSplit split;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
            return split;
        std::vector<int> cpus;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 4; --cpu) {
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
        }
        if (cpus.size() < 4)
            return split;
        CPU_ZERO(&split.server);
        CPU_ZERO(&split.load);
        for (std::size_t i = 0; i < 4; ++i) {
            cpu_set_t& set = i < 2 ? split.server : split.load;
            QByteArray& names = i < 2 ? split.serverNames : split.loadNames;
            CPU_SET(cpus[i], &set);
            names = QByteArray::number(cpus[i]) + (names.isEmpty() ? "" : ",") + names;
        }
        split.valid = true;
        return split;
    }
};

// Every thread of `pid` and of its children (nginx's worker) onto `cpus`.
void pinProcess(qint64 pid, const cpu_set_t& cpus)
{
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(thread.toLongLong()), sizeof(cpus), &cpus);
    QFile children(QStringLiteral("%1/%2/children").arg(task).arg(pid));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (const qint64 childPid = child.trimmed().toLongLong(); childPid > 0)
                pinProcess(childPid, cpus);
        }
    }
}

// The connection runs: "/api/v1/version" and "/api/v1/me" on a service process on PostgreSQL,
// "/api/v1/me" on one on SQLite, and nginx beside them; false when they could not run.
bool connectionRuns(const QString& database, int seconds, int rounds)
{
    Service service;
    Service sqlite;
    if (!startOn(service, database) || !startOn(sqlite, QString()))
        return false;
    const QByteArray token = createAccount(service.port);
    const QByteArray sqliteToken = createAccount(sqlite.port);
    if (token.isEmpty() || sqliteToken.isEmpty()) {
        std::fprintf(stderr, "could not create the account\n");
        stopService(service);
        stopService(sqlite);
        return false;
    }
    const qint64 pid = service.process.processId();
    const qint64 startKb = BenchFigures::residentKb(pid);
    struct Target {
        QByteArray label;
        quint16 port;
        QByteArray request;
        qint64 pid;
        bool judged; // the service's routes have the goal; the yardstick is what they are judged against
    };
    QList<Target> routes{
        {"/api/v1/version, PostgreSQL", service.port, "GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", pid, true},
        {"/api/v1/me, PostgreSQL", service.port,
         "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", pid, true},
        {"/api/v1/me, SQLite", sqlite.port,
         "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + sqliteToken + "\r\n\r\n",
         sqlite.process.processId(), true}};
    const NginxYardstick nginx;
    if (nginx.port() != 0)
        routes.append({"nginx, a fixed answer (yardstick)", nginx.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                       nginx.pid(), false});
    else
        std::printf("nginx could not be started: no yardstick, no verdict\n");
    const int counts[] = {50, 200, 1000};
    constexpr std::size_t countsN = std::size(counts);
    const double tickUs = 1e6 / double(sysconf(_SC_CLK_TCK));
    // Clients of a public service are on other machines: the servers (each service process and
    // nginx, one at a time under load) share two processors and the load threads two others, so
    // neither side takes the other's processor or moves between them mid-run.
    const CoreSplit cores = CoreSplit::make();
    cpu_set_t ownCpus;
    CPU_ZERO(&ownCpus);
    sched_getaffinity(0, sizeof(ownCpus), &ownCpus);
    if (cores.valid) {
        for (const Target& route : routes)
            pinProcess(route.pid, cores.server);
        sched_setaffinity(0, sizeof(cpu_set_t), &cores.load); // the load threads inherit it
        std::printf("servers on processors %s, load threads on %s\n", cores.serverNames.constData(),
                    cores.loadNames.constData());
    } else {
        std::printf("fewer than 4 processors: servers and load threads share them\n");
    }
    // Each run from addresses of its own: the connections of the run before may not all be
    // closed yet on the service's side, and would count against its cap per address.
    int firstClient = 0;
    // A second of each first, unmeasured: the database's caches and the service's allocations warm.
    for (const Target& route : routes) {
        EpollLoad::run(route.port, route.request, counts[0], 1, false, firstClient);
        firstClient += counts[0];
    }
    // One run of each count says as much about the machine that moment as about the server (the
    // 50-client rate alone moves by a quarter between runs here), so each run of a route is paired
    // with a run of nginx right beside it, at the same count, the one or the other first in turn:
    // a busy spell of the machine then falls on both sides of the pair. A route's figure against
    // nginx in a round is (route ÷ nginx at 1,000) ÷ (route ÷ nginx at 50), which is its 1,000 ÷ 50
    // ratio over nginx's, each factor measured within seconds.
    struct Figures {
        std::array<std::vector<double>, countsN> rates;
        std::array<std::vector<double>, countsN> beside; // nginx's rate in the run paired with each
        std::array<EpollLoad::Result, countsN> all;
        std::array<qint64, countsN> serverTicks{};
        std::array<qint64, countsN> loadUs{};
        std::array<qint64, countsN> answered{};
    };
    std::vector<Figures> figures(std::size_t(routes.size()));
    const qsizetype judgedN = nginx.port() != 0 ? routes.size() - 1 : routes.size();
    const auto measure = [&](qsizetype index, std::size_t c) {
        const Target& route = routes[index];
        Figures& f = figures[std::size_t(index)];
        const qint64 ticksBefore = cpuTicks(route.pid);
        const qint64 loadBefore = ownCpuUs();
        const EpollLoad::Result run = EpollLoad::run(route.port, route.request, counts[c], seconds, false, firstClient);
        f.loadUs[c] += ownCpuUs() - loadBefore;
        f.serverTicks[c] += cpuTicks(route.pid) - ticksBefore;
        f.answered[c] += run.answered;
        firstClient += counts[c];
        f.rates[c].push_back(run.perSecond());
        f.all[c].latenciesUs.insert(f.all[c].latenciesUs.end(), run.latenciesUs.begin(), run.latenciesUs.end());
        f.all[c].errors += run.errors;
        return run.perSecond();
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < countsN; ++turn) {
            const std::size_t c = (turn + std::size_t(round)) % countsN;
            for (qsizetype r = 0; r < judgedN; ++r) {
                const qsizetype index = (r + round) % judgedN;
                if (judgedN == routes.size()) {
                    measure(index, c);
                    continue;
                }
                const bool nginxFirst = (std::size_t(round) + turn + std::size_t(r)) % 2 == 1;
                double theirs = nginxFirst ? measure(routes.size() - 1, c) : 0;
                measure(index, c);
                if (!nginxFirst)
                    theirs = measure(routes.size() - 1, c);
                figures[std::size_t(index)].beside[c].push_back(theirs);
            }
        }
    }
    if (cores.valid)
        sched_setaffinity(0, sizeof(ownCpus), &ownCpus);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    };
    // Each round's 1,000 ÷ 50 of a route (nginx: of each of its runs in a round).
    const auto roundRatios = [&](const Figures& f, std::size_t c) {
        std::vector<double> out;
        for (std::size_t round = 0; round < f.rates[c].size(); ++round)
            out.push_back(f.rates[0][round] > 0 ? f.rates[c][round] / f.rates[0][round] : 0);
        return out;
    };
    const Figures* yardstick = nginx.port() != 0 ? &figures.back() : nullptr;
    std::printf("%d rounds of %d s per route and count, each route's run beside one of nginx; req/s is the median "
                "round, the latencies are of all rounds together, the ratio to 50 clients is the median of each "
                "round's own, and the ratio to nginx's the median of each round's, from the paired runs; CPU is "
                "processor time per answer, the server's from /proc and the load side's own\n",
                rounds, seconds);
    std::printf("| route | clients | req/s | each round | p50 ms | p99 ms | max ms | errors | server CPU µs/answer | "
                "load CPU µs/answer | vs 50 clients | vs nginx's ratio | goal (1,000: >= 0.9x nginx's ratio, p99 < "
                "100 ms) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool allMet = yardstick != nullptr;
    for (qsizetype r = 0; r < routes.size(); ++r) {
        const Target& route = routes[r];
        Figures& f = figures[std::size_t(r)];
        for (std::size_t c = 0; c < countsN; ++c) {
            EpollLoad::Result& run = f.all[c];
            std::sort(run.latenciesUs.begin(), run.latenciesUs.end());
            const std::vector<double> ratios = roundRatios(f, c);
            QByteArray each;
            QByteArray eachRatio;
            for (std::size_t round = 0; round < ratios.size(); ++round) {
                each += (each.isEmpty() ? "" : " ") + QByteArray::number(f.rates[c][round], 'f', 0);
                eachRatio += (eachRatio.isEmpty() ? "" : " ") + QByteArray::number(ratios[round], 'f', 2);
            }
            QByteArray relative = "-";
            QByteArray goal = "-";
            if (yardstick && route.judged) {
                std::vector<double> relatives;
                QByteArray eachRelative;
                for (std::size_t round = 0; round < f.rates[c].size(); ++round) {
                    const double atC = f.beside[c][round] > 0 ? f.rates[c][round] / f.beside[c][round] : 0;
                    const double at50 = f.beside[0][round] > 0 ? f.rates[0][round] / f.beside[0][round] : 0;
                    relatives.push_back(at50 > 0 ? atC / at50 : 0);
                    eachRelative += (eachRelative.isEmpty() ? "" : " ") + QByteArray::number(relatives.back(), 'f', 2);
                }
                const double figure = median(relatives);
                relative = QByteArray::number(figure, 'f', 2) + "x (" + eachRelative + ")";
                if (counts[c] == 1000) {
                    const bool met = figure >= 0.9 && run.percentileMs(0.99) < 100 && run.errors == 0;
                    allMet = allMet && met;
                    goal = met ? "met" : "not met";
                }
            }
            const double answered = double(std::max<qint64>(1, f.answered[c]));
            std::printf("| %s | %d | %.0f | %s | %.2f | %.2f | %.1f | %lld | %.1f | %.1f | %.2fx (%s) | %s | %s |\n",
                        route.label.constData(), counts[c], median(f.rates[c]), each.constData(), run.percentileMs(0.5),
                        run.percentileMs(0.99), run.maxMs(), static_cast<long long>(run.errors),
                        double(f.serverTicks[c]) * tickUs / answered, double(f.loadUs[c]) / answered, median(ratios),
                        eachRatio.constData(), relative.constData(), goal.constData());
        }
        std::fflush(stdout);
    }
    qint64 burstErrors = 0;
    qint64 peakKb = 0;
    for (int burst = 0; burst < 12; ++burst) {
        burstErrors += EpollLoad::run(service.port, routes.first().request, 1000, 0, true, firstClient + 1000 * burst).errors;
        peakKb = std::max(peakKb, BenchFigures::residentKb(pid));
    }
    // Once they are gone the service hands back what it can within its next sweeps.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const qint64 afterKb = BenchFigures::residentKb(pid);
    const bool memoryMet = afterKb - startKb < 10 * 1024;
    std::printf("memory: start %.1f MB, after twelve bursts of 1,000 connections %.1f MB (during %.1f MB), %+.1f MB, "
                "%lld errors | goal within 10 MB: %s\n",
                double(startKb) / 1024, double(afterKb) / 1024, double(peakKb) / 1024, double(afterKb - startKb) / 1024,
                static_cast<long long>(burstErrors), memoryMet ? "met" : "not met");
    std::printf("connection goals: %s\n", allMet && memoryMet ? "met" : "not met");
    stopService(service);
    stopService(sqlite);
    return true;
}

// One server under one load for a profiler to watch: "version" or "me" on a service on
// PostgreSQL, or "nginx", with `clients` kept-alive clients for `seconds`, pinned as the
// connection runs are. Prints the server's process (nginx: its worker) before the load starts
// and what was answered after; false when it could not run.
bool holdRun(const QString& database, const QString& which, int clients, int seconds)
{
    Service service;
    std::optional<NginxYardstick> nginx;
    quint16 port = 0;
    qint64 pid = 0;
    QByteArray request = "GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (which == QLatin1String("nginx")) {
        nginx.emplace();
        port = nginx->port();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(nginx->pid()));
        if (children.open(QIODevice::ReadOnly))
            pid = children.readAll().trimmed().split(' ').first().toLongLong();
        request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    } else if (which == QLatin1String("version") || which == QLatin1String("me")) {
        if (!startOn(service, database))
            return false;
        port = service.port;
        pid = service.process.processId();
        if (which == QLatin1String("me")) {
            const QByteArray token = createAccount(port);
            if (token.isEmpty())
                return false;
            request = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        }
    }
    if (port == 0 || pid <= 0) {
        std::fprintf(stderr, "no server for \"%s\"\n", qPrintable(which));
        return false;
    }
    const CoreSplit cores = CoreSplit::make();
    if (cores.valid) {
        pinProcess(pid, cores.server);
        sched_setaffinity(0, sizeof(cpu_set_t), &cores.load);
    }
    EpollLoad::run(port, request, clients, 1, false, 0); // warm, unmeasured
    const qint64 ticksBefore = cpuTicks(pid);
    std::printf("server %lld: %d clients for %d s from now\n", static_cast<long long>(pid), clients, seconds);
    std::fflush(stdout);
    const EpollLoad::Result run = EpollLoad::run(port, request, clients, seconds, false, clients);
    const double tickUs = 1e6 / double(sysconf(_SC_CLK_TCK));
    const double answered = double(std::max<qint64>(1, run.answered));
    std::printf("answered %lld, %.0f req/s, p99 %.2f ms, %lld errors, server CPU %.1f µs/answer, load threads asleep "
                "%.3f times/answer, load avg %s\n",
                static_cast<long long>(run.answered), run.perSecond(), run.percentileMs(0.99),
                static_cast<long long>(run.errors), double(cpuTicks(pid) - ticksBefore) * tickUs / answered,
                double(run.sleeps) / answered, qPrintable(loadAverage()));
    if (!nginx)
        stopService(service);
    return run.errors == 0;
}

// Scale-out: "/api/v1/me" and "/api/v1/version" at 200 clients spread over 1, 2 and 4 service
// processes on one PostgreSQL database, the counts taken in turn in an order that moves each
// round; each count's median rate over one process's. The load side costs about as much
// processor time per answer as a service process (nearly all of it the kernel's, in send and
// recv), so it runs on `loadThreads` threads whatever N is: two would be the ceiling at N = 4,
// not the service. Load threads on processors of their own poll for answers: asleep, each
// wake-up is paid by the service's send, more often the fewer processes answer, and one process's
// rate then swung from 42k to 76k a second between runs. Each line says how busy the load threads
// and the service processes were. False when the processes could not start.
bool scaleOut(const QString& database, int seconds, int rounds, int loadThreads)
{
    constexpr int clients = 200;
    const int counts[] = {1, 2, 4};
    QTemporaryDir data;
    std::vector<std::unique_ptr<Service>> services;
    for (int i = 0; i < 4; ++i) {
        services.push_back(std::make_unique<Service>());
        if (!startService(*services.back(), data.path(), {QStringLiteral("--database"), database})) {
            std::fprintf(stderr, "orelo-service did not start\n");
            return false;
        }
    }
    const QByteArray token = createAccount(services.front()->port);
    if (token.isEmpty()) {
        std::fprintf(stderr, "could not create the account\n");
        return false;
    }
    const QList<QPair<QByteArray, QByteArray>> routes{
        {"/api/v1/me", "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"},
        {"/api/v1/version", "GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}};
    // Where there are processors enough, each service process keeps one of its own and the load
    // threads keep others, so that no process moves or shares its processor with a load thread
    // mid-run.
    cpu_set_t ownCpus;
    CPU_ZERO(&ownCpus);
    sched_getaffinity(0, sizeof(ownCpus), &ownCpus);
    std::vector<int> cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &ownCpus))
            cpus.push_back(cpu);
    }
    const bool pinned = int(cpus.size()) >= 4 + loadThreads;
    QByteArray placement = "processors shared";
    if (pinned) {
        placement = "service processes on processors";
        cpu_set_t load;
        CPU_ZERO(&load);
        for (std::size_t i = 0; i < 4 + std::size_t(loadThreads); ++i) {
            if (i < 4) {
                cpu_set_t own;
                CPU_ZERO(&own);
                CPU_SET(cpus[i], &own);
                pinProcess(services[i]->process.processId(), own);
                placement += (i == 0 ? " " : ", ") + QByteArray::number(cpus[i]);
            } else {
                CPU_SET(cpus[i], &load);
                placement += (i == 4 ? ", polling load threads on " : ", ") + QByteArray::number(cpus[i]);
            }
        }
        sched_setaffinity(0, sizeof(load), &load); // the load threads inherit it
    }
    int firstClient = 200000;
    struct Figures {
        std::vector<double> rates;
        EpollLoad::Result all;
        double seconds = 0;
        qint64 answered = 0;
        qint64 sleeps = 0; // the load threads'
        std::vector<double> loadCpu;  // each load thread's processor seconds, over the rounds
        std::vector<qint64> serviceTicks; // each service process's, over the rounds
    };
    std::vector<std::array<Figures, 3>> figures(std::size_t(routes.size()));
    const QString loadBefore = loadAverage();
    for (const auto& route : routes) { // warm every process
        std::vector<quint16> ports;
        for (const auto& service : services)
            ports.push_back(service->port);
        EpollLoad::run(ports, route.second, clients, 1, false, firstClient, loadThreads, pinned);
        firstClient += clients;
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < 3; ++turn) {
            const std::size_t c = (turn + std::size_t(round)) % 3;
            std::vector<quint16> ports;
            for (int i = 0; i < counts[c]; ++i)
                ports.push_back(services[std::size_t(i)]->port);
            for (qsizetype r = 0; r < routes.size(); ++r) {
                const qsizetype index = (r + round) % routes.size();
                std::vector<qint64> ticks;
                for (int i = 0; i < counts[c]; ++i)
                    ticks.push_back(cpuTicks(services[std::size_t(i)]->process.processId()));
                EpollLoad::Result run
                    = EpollLoad::run(ports, routes[index].second, clients, seconds, false, firstClient, loadThreads, pinned);
                for (int i = 0; i < counts[c]; ++i)
                    ticks[std::size_t(i)] = cpuTicks(services[std::size_t(i)]->process.processId()) - ticks[std::size_t(i)];
                firstClient += clients;
                Figures& f = figures[std::size_t(index)][c];
                f.rates.push_back(run.perSecond());
                f.all.latenciesUs.insert(f.all.latenciesUs.end(), run.latenciesUs.begin(), run.latenciesUs.end());
                f.all.errors += run.errors;
                f.seconds += run.seconds;
                f.answered += run.answered;
                f.sleeps += run.sleeps;
                f.loadCpu.resize(std::max(f.loadCpu.size(), run.threadCpuSeconds.size()));
                for (std::size_t t = 0; t < run.threadCpuSeconds.size(); ++t)
                    f.loadCpu[t] += run.threadCpuSeconds[t];
                f.serviceTicks.resize(ticks.size());
                for (std::size_t i = 0; i < ticks.size(); ++i)
                    f.serviceTicks[i] += ticks[i];
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    };
    const int processors = int(cpus.size());
    const double tickSeconds = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::printf("scale-out: %d clients spread over N processes on one PostgreSQL, %d rounds of %d s, the counts in "
                "turn; load average before %s, after %s (%d processors; %d load threads for every N; %s)\n",
                clients, rounds, seconds, qPrintable(loadBefore), qPrintable(loadAverage()), processors, loadThreads,
                placement.constData());
    std::printf("| route | N | req/s (median) | each round | p99 ms | errors | load threads' CPU, %% each | load "
                "threads' sleeps per answer | service processes' CPU, %% each | N ÷ one | goal >= 0.8 x N "
                "|\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    const auto shares = [](const std::vector<double>& busy, double seconds) {
        QByteArray out;
        for (const double b : busy)
            out += (out.isEmpty() ? "" : " ") + QByteArray::number(seconds > 0 ? 100 * b / seconds : 0, 'f', 0);
        return out;
    };
    for (qsizetype r = 0; r < routes.size(); ++r) {
        const double one = median(figures[std::size_t(r)][0].rates);
        for (std::size_t c = 0; c < 3; ++c) {
            Figures& f = figures[std::size_t(r)][c];
            std::sort(f.all.latenciesUs.begin(), f.all.latenciesUs.end());
            QByteArray each;
            for (const double rate : f.rates)
                each += (each.isEmpty() ? "" : " ") + QByteArray::number(rate, 'f', 0);
            std::vector<double> serviceBusy;
            for (const qint64 ticks : f.serviceTicks)
                serviceBusy.push_back(double(ticks) * tickSeconds);
            const double rate = median(f.rates);
            const double ratio = one > 0 ? rate / one : 0;
            // The goal holds where the processes and the load threads each have processors.
            const bool room = processors >= counts[c] + loadThreads;
            std::printf("| %s | %d | %.0f | %s | %.2f | %lld | %s | %.2f | %s | %.2f | %s |\n",
                        routes[r].first.constData(), counts[c], rate, each.constData(), f.all.percentileMs(0.99),
                        static_cast<long long>(f.all.errors), shares(f.loadCpu, f.seconds).constData(),
                        double(f.sleeps) / double(std::max<qint64>(1, f.answered)),
                        shares(serviceBusy, f.seconds).constData(), ratio,
                        c == 0 ? "-" : !room ? "no processors for it" : ratio >= 0.8 * counts[c] ? "met" : "not met");
        }
    }
    std::fflush(stdout);
    if (pinned)
        sched_setaffinity(0, sizeof(ownCpus), &ownCpus);
    for (auto& service : services)
        stopService(*service);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clientsOption({QStringLiteral("clients")}, QStringLiteral("Concurrent clients."), QStringLiteral("n"),
                                           QStringLiteral("50"));
    const QCommandLineOption secondsOption({QStringLiteral("seconds")}, QStringLiteral("Length of each /me run."),
                                           QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption jobsOption({QStringLiteral("jobs")}, QStringLiteral("Cloud jobs per run."), QStringLiteral("n"),
                                        QStringLiteral("12"));
    const QCommandLineOption delayOption({QStringLiteral("delay-ms")},
                                         QStringLiteral("How long each endpoint takes to answer."), QStringLiteral("ms"),
                                         QStringLiteral("3000"));
    const QCommandLineOption databaseOption({QStringLiteral("database")},
                                            QStringLiteral("A PostgreSQL server's address whose database may be emptied "
                                                           "(default: one of the benchmark's own)."),
                                            QStringLiteral("address"));
    const QCommandLineOption serviceOption({QStringLiteral("service")},
                                           QStringLiteral("The orelo-service program to run (default: this build's)."),
                                           QStringLiteral("program"));
    const QCommandLineOption roundsOption({QStringLiteral("rounds")},
                                          QStringLiteral("Rounds of the connection runs, each count once a round."),
                                          QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption connectionsOnlyOption({QStringLiteral("connections-only")},
                                                   QStringLiteral("Only the runs with 50, 200 and 1,000 connections."));
    const QCommandLineOption scaleOutOnlyOption({QStringLiteral("scale-out-only")},
                                                QStringLiteral("Only the runs over 1, 2 and 4 service processes."));
    const QCommandLineOption holdOption(
        {QStringLiteral("hold")},
        QStringLiteral("Only one server (version, me or nginx) under --clients kept-alive clients for --seconds, for "
                       "a profiler to watch."),
        QStringLiteral("server"));
    const QCommandLineOption loadThreadsOption(
        {QStringLiteral("load-threads")},
        QStringLiteral("Load threads of the scale-out runs (default: the processors beside four service processes, "
                       "two to four)."),
        QStringLiteral("n"));
    parser.addOptions({clientsOption, secondsOption, jobsOption, delayOption, databaseOption, serviceOption,
                       roundsOption, connectionsOnlyOption, scaleOutOnlyOption, holdOption, loadThreadsOption});
    parser.process(app);
    if (parser.isSet(serviceOption))
        serviceProgram = parser.value(serviceOption);
    const int clients = std::max(1, parser.value(clientsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int jobs = std::max(2, parser.value(jobsOption).toInt());
    const int delayMs = std::max(0, parser.value(delayOption).toInt());
    const int rounds = std::clamp(parser.value(roundsOption).toInt(), 1, 9);
    const int loadThreads = parser.isSet(loadThreadsOption)
        ? std::clamp(parser.value(loadThreadsOption).toInt(), 1, 64)
        : std::clamp(QThread::idealThreadCount() - 4, 2, 4);

    // Each run gets a fresh database.
    const auto freshDatabase = [&]() -> QString {
        if (parser.isSet(databaseOption))
            return parser.value(databaseOption);
        QString why;
        const QString address = PostgresServer::shared().createDatabase(&why);
        if (address.isEmpty())
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(why));
        return address;
    };

    QTemporaryDir media;
    const QString audioPath = media.filePath(QStringLiteral("take.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=6", "-ar",
                                            "16000", "-ac", "1", audioPath});
    ffmpeg.waitForFinished(60000);
    QFile audioFile(audioPath);
    if (!audioFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ffmpeg could not make the audio\n");
        return 1;
    }
    const QByteArray audio = audioFile.readAll();
    const QByteArray heard = R"({"text":"The river was quiet.","language":"english","segments":[{"start":0.0,"end":6.0,"text":"The river was quiet."}]})";
    const QByteArray story = QJsonDocument(QJsonObject{
        {"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"stop_reason", "end_turn"},
        {"content", QJsonArray{QJsonObject{{"type", "text"},
                                           {"text", QStringLiteral("```json\n{\"segments\":[{\"index\":0,\"startTime\":0.0,"
                                                                   "\"endTime\":6.0,\"sourceClip\":\"source\",\"transcript\":"
                                                                   "\"The river was quiet.\",\"translation\":\"The river was "
                                                                   "quiet.\",\"chapter\":\"River\"}],\"structure\":{\"acts\":"
                                                                   "[{\"name\":\"Morning\",\"segments\":[0]}],"
                                                                   "\"totalDuration\":6.0},\"subtitles\":[],"
                                                                   "\"estimatedDuration\":6.0}\n```")}}}}}).toJson(QJsonDocument::Compact);
    // The keys are only passed on to the loopback endpoints.
    qputenv("OPENAI_API_KEY", "sk-bench");
    qputenv("ANTHROPIC_API_KEY", "sk-ant-bench");
    SlowModels models(delayMs, heard, story);

    if (parser.isSet(holdOption))
        return holdRun(parser.value(holdOption) == QLatin1String("nginx") ? QString() : freshDatabase(),
                       parser.value(holdOption), clients, seconds)
            ? 0
            : 1;
    if (parser.isSet(scaleOutOnlyOption))
        return scaleOut(freshDatabase(), seconds, rounds, loadThreads) ? 0 : 1;
    if (parser.isSet(connectionsOnlyOption)) {
        const QString before = loadAverage();
        std::printf("service: %s\nload average before: %s (%d cores)\n", qPrintable(serviceProgram), qPrintable(before),
                    QThread::idealThreadCount());
        const bool ran = connectionRuns(freshDatabase(), seconds, rounds);
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        return ran ? 0 : 1;
    }

    const QString loadBefore = loadAverage();
    const MeRun meSqlite = meOn(QString(), clients, seconds);
    const MeRun mePostgres = meOn(freshDatabase(), clients, seconds);
    const double oneProcess = jobsOn(freshDatabase(), 1, jobs, audio, models);
    const double twoProcesses = jobsOn(freshDatabase(), 2, jobs, audio, models);
    const QString loadAfter = loadAverage();

    const auto perMinute = [jobs](double s) { return s > 0 ? 60.0 * jobs / s : 0.0; };
    const double ratio = oneProcess > 0 && twoProcesses > 0 ? oneProcess / twoProcesses : 0;
    std::printf("load average before: %s, after: %s (%d cores)\n", qPrintable(loadBefore), qPrintable(loadAfter),
                QThread::idealThreadCount());
    std::printf("service: %s\n", qPrintable(serviceProgram));
    std::printf("| measure | result | goal |\n|---|---|---|\n");
    std::printf("| /api/v1/me, SQLite, %d clients | %.0f req/s, p50 %.2f ms, p99 %.2f ms%s | - |\n", clients,
                meSqlite.perSecond, meSqlite.p50, meSqlite.p99, meSqlite.errors ? " (errors)" : "");
    std::printf("| /api/v1/me, PostgreSQL, %d clients | %.0f req/s, p50 %.2f ms, p99 %.2f ms%s | > 5000 req/s, p99 < 20 ms: %s |\n",
                clients, mePostgres.perSecond, mePostgres.p50, mePostgres.p99, mePostgres.errors ? " (errors)" : "",
                mePostgres.perSecond > 5000 && mePostgres.p99 < 20 ? "met" : "not met");
    std::printf("| %d cloud jobs, one process, endpoints %d ms | %.1f s, %.1f jobs/min | - |\n", jobs, delayMs, oneProcess,
                perMinute(oneProcess));
    std::printf("| %d cloud jobs, two processes | %.1f s, %.1f jobs/min, %.2fx one | >= 1.8x: %s |\n", jobs, twoProcesses,
                perMinute(twoProcesses), ratio, ratio >= 1.8 ? "met" : "not met");
    std::printf("\nconnections (load average now %s):\n", qPrintable(loadAverage()));
    connectionRuns(freshDatabase(), seconds, rounds);
    std::printf("\n");
    scaleOut(freshDatabase(), seconds, rounds, loadThreads);
    return meSqlite.errors == 0 && mePostgres.errors == 0 && oneProcess > 0 && twoProcesses > 0 ? 0 : 1;
}
