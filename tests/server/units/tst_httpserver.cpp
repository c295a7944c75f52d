// The service's HTTP server over real loopback sockets, on the test's own event loop: however a
// client's bytes and its end arrive (at once, in pieces, more than one read takes, faster than
// it takes its answers), each request is answered and a client that has ended is let go.

#include "HttpConnection.h"
#include "HttpServer.h"
#include "../SocketTable.h"
#include "TestMain.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include <dlfcn.h>

// Every accept4 of the process is counted, then done by the system's own.
namespace {
std::atomic<int> acceptCalls{0};
}

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags)
{
    ++acceptCalls;
    using Accept = int (*)(int, sockaddr*, socklen_t*, int);
    static const auto system = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
    return system(fd, address, length, flags);
}

using HttpKit::Reply;

namespace {

// When a client ends its side: never, right after its last piece, or once all its answers are in.
enum class End { never, withLast, onceAnswered };

// What one client sends: `pieces` one after another, the first before the server looks at
// anything and each later one once the server has read all that every client sent before; then
// its end. It reads its
// answers only once it has sent everything. `answers`: each answer as described.
struct Plan {
    QList<QByteArray> pieces;
    End end = End::never;
    QStringList answers;
    qsizetype urgentAt = -1; // the byte at this offset of all it sends goes as TCP urgent data
};
using Plans = QList<Plan>;

// "/big?n=N" answers N bytes; "/upload" how many bytes its body held; "/later" its path, from the
// event loop once the handler has returned; anything else its path at once, and the request's
// Authorization and Cookie where it has them.
HttpServer::Admission admit(const HttpKit::Request& request)
{
    HttpServer::Admission admission;
    if (request.url().path() == QLatin1String("/upload"))
        admission.bodyLimit = 64 * 1024 * 1024;
    return admission;
}

void handle(HttpKit::Request& request, const HttpServer::Respond& respond)
{
    const QString path = request.url().path();
    if (path == QLatin1String("/big"))
        respond({200, {}, QByteArray(request.query().queryItemValue(QStringLiteral("n")).toInt(), 'b')});
    else if (path == QLatin1String("/later"))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [respond, path] { respond(Reply::text(200, path)); },
                                  Qt::QueuedConnection);
    else if (path == QLatin1String("/upload"))
        respond(Reply::text(200, QStringLiteral("got %1").arg(request.body().size())));
    else {
        QString said = path;
        if (const QByteArray account = HttpKit::header(request, "Authorization"); !account.isEmpty())
            said += QStringLiteral(" as ") + QString::fromUtf8(account);
        if (const QByteArray cookie = HttpKit::header(request, "Cookie"); !cookie.isEmpty())
            said += QStringLiteral(" with ") + QString::fromUtf8(cookie);
        respond(Reply::text(200, said));
    }
}

QString describe(const QByteArray& body)
{
    return body.size() > 100 ? QStringLiteral("<%1 bytes>").arg(body.size()) : QString::fromUtf8(body);
}

// A loopback client that never blocks the thread the server runs on.
class Client {
public:
    Client(quint16 port, const Plan& plan)
        : Client(port, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), plan)
    {
    }
    // On a socket made already.
    Client(quint16 port, int socket, const Plan& plan)
        : m_plan(plan)
        , m_fd(socket)
        , m_serverPort(port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Taken by the system's backlog: the server's loop need not run for it.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0; }
    [[nodiscard]] bool closed() const { return m_closed; }

    // Ends its side now, whatever its plan.
    void endNow()
    {
        ::shutdown(m_fd, SHUT_WR);
        m_shut = true;
    }
    [[nodiscard]] bool piecesLeft() const { return m_piece < m_plan.pieces.size(); }

    // All it sent has reached the server, and the server has read it.
    [[nodiscard]] bool allRead() const
    {
        if (m_sent < m_out.size())
            return false;
        sockaddr_in own{};
        socklen_t length = sizeof(own);
        return ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&own), &length) == 0
            && SocketTable::allRead(m_serverPort, ntohs(own.sin_port));
    }

    // Queues the next piece and sends what the socket takes.
    void sendPiece()
    {
        m_out += m_plan.pieces[m_piece++];
        move();
    }

    // Sends what the socket takes of what is queued (and the end once all is sent); once all is
    // sent, reads what has come.
    void move()
    {
        while (m_sent < m_out.size()) {
            qsizetype end = m_out.size();
            int flags = MSG_NOSIGNAL;
            if (m_plan.urgentAt >= m_sent && m_plan.urgentAt < end) {
                end = m_plan.urgentAt == m_sent ? m_sent + 1 : m_plan.urgentAt;
                flags |= m_plan.urgentAt == m_sent ? MSG_OOB : 0;
            }
            const ssize_t n = ::send(m_fd, m_out.constData() + m_sent, std::size_t(end - m_sent), flags);
            if (n <= 0)
                return;
            m_sent += n;
        }
        if (piecesLeft())
            return;
        if (m_plan.end == End::withLast && !m_shut) {
            ::shutdown(m_fd, SHUT_WR);
            m_shut = true;
        }
        char buffer[65536];
        while (!m_closed) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n > 0)
                m_in.append(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                m_closed = true;
            else
                break;
        }
        if (m_plan.end == End::onceAnswered && !m_shut && answers() == m_plan.answers) {
            ::shutdown(m_fd, SHUT_WR);
            m_shut = true;
        }
    }

    // All its answers are in, and the server has let go of a client that ended.
    [[nodiscard]] bool done() const { return answers() == m_plan.answers && (m_plan.end == End::never || m_closed); }

    [[nodiscard]] QStringList answers() const
    {
        QStringList out;
        QByteArray rest = m_in;
        while (!rest.isEmpty()) {
            const qsizetype headEnd = rest.indexOf("\r\n\r\n");
            if (headEnd < 0)
                break;
            qsizetype length = 0;
            for (const QByteArray& line : rest.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (rest.size() < headEnd + 4 + length)
                break;
            out << rest.mid(9, 3) + ' ' + describe(rest.mid(headEnd + 4, length));
            rest.remove(0, headEnd + 4 + length);
        }
        return out;
    }

    [[nodiscard]] QString state() const
    {
        return QStringLiteral("sent %1 of %2, answers [%3], %4")
            .arg(m_sent)
            .arg(m_out.size())
            .arg(answers().join(QStringLiteral(", ")), m_closed ? QStringLiteral("closed") : QStringLiteral("open"));
    }

private:
    Plan m_plan;
    int m_fd = -1;
    quint16 m_serverPort = 0;
    qsizetype m_piece = 0;
    QByteArray m_out;
    qsizetype m_sent = 0;
    QByteArray m_in;
    bool m_shut = false;
    bool m_closed = false;
};

// A server whose connections are watched each through notifiers of their own, as where the
// system has no epoll set: its connections and turns as HttpServer makes them.
class NotifierServer : public QTcpServer {
public:
    explicit NotifierServer(const HttpLimits& limits)
    {
        m_context.limits = limits;
        m_context.admit = admit;
        m_context.handle = handle;
        m_context.clock.start();
        m_context.readBuffer = std::make_unique<char[]>(HttpConnection::readChunk);
        m_context.queueTurn = [](HttpConnection* connection) {
            if (std::exchange(connection->m_waitingTurn, true))
                return;
            QMetaObject::invokeMethod(connection, [connection] { connection->takeTurn(); }, Qt::QueuedConnection);
        };
        m_context.closed = [](HttpConnection*, const QHostAddress&) {};
    }
    ~NotifierServer() override
    {
        close();
        // Before the context they share goes.
        for (const QPointer<HttpConnection>& connection : std::as_const(m_connections))
            delete connection.data();
    }
    NotifierServer(const NotifierServer&) = delete;
    NotifierServer& operator=(const NotifierServer&) = delete;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = int(descriptor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_connections << new HttpConnection(m_context, fd, QHostAddress::LocalHost, QHostAddress::LocalHost, this);
    }

private:
    HttpConnectionContext m_context; // no epoll set in it
    QList<QPointer<HttpConnection>> m_connections;
};

QByteArray get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Plans)

class TestHttpServer : public QObject {
    Q_OBJECT

private slots:
    // Each case twice: the server's connections watched through its one epoll set, and each
    // through notifiers of its own.
    void everyClientIsAnswered_data()
    {
        QTest::addColumn<Plans>("plans");
        const QByteArray upload = QByteArray(3 * 1024 * 1024, 'u');
        const QByteArray padding(2000, 'p');
        QByteArray lateTakers;
        QStringList bigAnswers;
        for (int i = 0; i < 60; ++i) {
            lateTakers += get("/big?n=200000&pad=" + padding);
            bigAnswers << QStringLiteral("200 <200000 bytes>");
        }
        QByteArray laterOnes;
        QStringList laterAnswers;
        for (int i = 0; i < 60; ++i) {
            laterOnes += get("/later?pad=" + padding);
            laterAnswers << QStringLiteral("200 /later");
        }
        QTest::newRow("a head in pieces")
            << Plans{{{"GET /a HTTP/1.1\r\nHo", "st: x\r", "\n\r\n"}, End::never, {"200 /a"}}};
        // What the server reads of one client's head while another's is parsed.
        QTest::newRow("heads in pieces beside each other's")
            << Plans{{{"GET /a HTTP/1.1\r\n", "Host: x\r\nAuthorization: Bearer a\r\n\r\n"}, End::never,
                      {"200 /a as Bearer a"}},
                     {{"GET /api/v1/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer b\r\n\r\n"}, End::never,
                      {"200 /api/v1/me as Bearer b"}},
                     {{"GET /billing HTTP/1.1\r\nHost: x\r\nCoo", "kie: s=c\r\n", "\r\n" + get("/c2")},
                      End::withLast,
                      {"200 /billing with s=c", "200 /c2"}},
                     {{"POST /d HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nab", "c" + get("/d2")}, End::never,
                      {"200 /d", "200 /d2"}}};
        // A read stops at the urgent byte's mark, with the rest already there. (The byte may come
        // in line or not: the requests are whole either way.)
        const QByteArray urgentHead = "GET /a HTTP/1.1\r\nHost: x\r\nX-Note: a";
        QTest::newRow("urgent data within a head")
            << Plans{{{urgentHead + "!b\r\n\r\n" + get("/b")}, End::never, {"200 /a", "200 /b"}, urgentHead.size()}};
        const QByteArray urgentNext = get("/a") + "GET /b HTTP/1.1\r\nHost: x\r\nX-Note: a";
        QTest::newRow("urgent data in a pipelined request")
            << Plans{{{urgentNext + "!b\r\n\r\n"}, End::never, {"200 /a", "200 /b"}, urgentNext.size()}};
        QTest::newRow("a request and the client's end at once")
            << Plans{{{get("/a")}, End::withLast, {"200 /a"}}};
        QTest::newRow("requests and the client's end at once")
            << Plans{{{get("/a") + get("/b") + get("/later")}, End::withLast, {"200 /a", "200 /b", "200 /later"}}};
        QTest::newRow("the client's end once it is answered")
            << Plans{{{get("/a")}, End::onceAnswered, {"200 /a"}}};
        QTest::newRow("an upload larger than many reads, beside other clients")
            << Plans{{{"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(upload.size())
                       + "\r\n\r\n" + upload},
                      End::never,
                      {"200 got 3145728"}},
                     {{get("/b")}, End::never, {"200 /b"}},
                     {{get("/c")}, End::withLast, {"200 /c"}},
                     {{get("/d")}, End::never, {"200 /d"}}};
        QTest::newRow("more requests than are read at once, answers taken late")
            << Plans{{{lateTakers}, End::never, bigAnswers}, {{get("/b")}, End::never, {"200 /b"}}};
        QTest::newRow("more requests than are read at once, each answered later")
            << Plans{{{laterOnes}, End::never, laterAnswers}};
    }
    void everyClientIsAnswered()
    {
        QFETCH(Plans, plans);
        HttpLimits limits;
        // Only the client's own end lets the server go early.
        limits.idleTimeoutMs = limits.headerTimeoutMs = limits.bodyTimeoutMs = 10 * 60 * 1000;
        for (const bool notifiers : {false, true}) {
            std::unique_ptr<HttpServer> server;
            std::unique_ptr<NotifierServer> notifierServer;
            quint16 port = 0;
            if (notifiers) {
                notifierServer = std::make_unique<NotifierServer>(limits);
                QVERIFY(notifierServer->listen(QHostAddress::LocalHost, 0));
                port = notifierServer->serverPort();
            } else {
                server = std::make_unique<HttpServer>(limits, admit, handle);
                port = server->listen(QHostAddress::LocalHost, 0);
            }
            QVERIFY(port != 0);
            std::vector<std::unique_ptr<Client>> clients;
            for (const Plan& plan : std::as_const(plans)) {
                clients.push_back(std::make_unique<Client>(port, plan));
                QVERIFY(clients.back()->connected());
            }
            // Everything the clients send at first is there before the server looks at any of it.
            for (const auto& client : clients)
                client->sendPiece();
            const auto moveAll = [&] {
                const bool allRead = std::all_of(clients.cbegin(), clients.cend(),
                                                 [](const auto& client) { return client->allRead(); });
                bool done = true;
                for (const auto& client : clients) {
                    if (client->piecesLeft() && allRead)
                        client->sendPiece();
                    else
                        client->move();
                    done = done && client->done();
                }
                return done;
            };
            if (QTest::qWaitFor(moveAll, 30'000))
                continue;
            for (const auto& client : clients)
                QVERIFY2(client->done(), qPrintable((notifiers ? QStringLiteral("notifiers of its own: ")
                                                               : QStringLiteral("one epoll set: "))
                                                    + client->state()));
        }
    }

    // Out of descriptors, a client waiting to be accepted is not tried again every round of the
    // loop, and is taken once descriptors are free.
    void aClientWaitingForADescriptor()
    {
        HttpLimits limits;
        limits.idleTimeoutMs = limits.headerTimeoutMs = limits.bodyTimeoutMs = 10 * 60 * 1000;
        HttpServer server(limits, admit, handle);
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        auto first = std::make_unique<Client>(port, Plan{{get("/a")}, End::never, {"200 /a"}});
        QVERIFY(first->connected());
        first->sendPiece();
        QVERIFY2(QTest::qWaitFor([&] { first->move(); return first->answers() == QStringList{"200 /a"}; }, 30'000),
                 qPrintable(first->state()));
        // Every descriptor of the process taken but the waiting client's own (the server's
        // limit is raised when it is made: lowered after that).
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
        std::vector<int> filler;
        const auto restore = qScopeGuard([&] {
            for (const int fd : filler)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &before);
        });
        rlimit low = before;
        low.rlim_cur = 512;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        const int waitingFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waitingFd >= 0);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        QCOMPARE(errno, EMFILE);
        const int triedBefore = acceptCalls;
        Client waiting(port, waitingFd, Plan{{get("/b")}, End::never, {"200 /b"}});
        QVERIFY(waiting.connected());
        waiting.sendPiece();
        QVERIFY(QTest::qWaitFor([&] { return acceptCalls > triedBefore; }, 30'000));
        const int tried = acceptCalls;
        for (int round = 0; round < 50; ++round)
            QCoreApplication::processEvents();
        // (Once more if a moment passed meanwhile.)
        QVERIFY2(acceptCalls - tried <= 2, qPrintable(QStringLiteral("tried %1 times more").arg(acceptCalls - tried)));
        QVERIFY(waiting.answers().isEmpty());
        // Descriptors come free, and the first client ends: the waiting one is taken.
        for (int i = 0; i < 4; ++i) {
            ::close(filler.back());
            filler.pop_back();
        }
        first->endNow();
        QVERIFY2(QTest::qWaitFor([&] { first->move(); waiting.move(); return first->closed() && waiting.done(); }, 30'000),
                 qPrintable(waiting.state()));
    }
};

ORELO_TEST_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
