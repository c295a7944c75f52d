// One connection of the service's HTTP server, driven in memory: hostile requests, and every
// request split into reads at every byte, answered as when it came in one read.

#include "../MemoryConnection.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using HttpKit::Reply;

namespace {

// The folder is made on the first call and removed when the program ends, so it outlives the
// Routes of every case that stages an upload in it.
QString stagingParent()
{
    static QTemporaryDir folder; // each upload makes a folder of its own in it
    return folder.path();
}

// The server's routes for these cases: "/upload" takes a multipart form with a file field
// "file", anything else a body of up to 64 bytes; the answer names the request and its body.
struct Routes {
    QString staging = stagingParent();
    // Raised once per call of handle, which lets a test tell requests that reached the handler
    // from answers merely written, such as refusals.
    int handled = 0;
    bool sayHead = false; // the answer names the whole head too: target and every header

    // Decides from the head how much body a request may bring and where it goes. An upload gets
    // 4096 bytes instead of 64 because its part headers and delimiters count as body too; the 64
    // bytes for its fields are then kept by the sink, not by bodyLimit.
    HttpServer::Admission admit(const HttpKit::Request& request)
    {
        HttpServer::Admission admission;
        admission.bodyLimit = 64;
        if (request.url().path() == QLatin1String("/upload")) {
            admission.bodyLimit = 4096;
            Reply refusal;
            // The form may have at most 4 parts, and its plain fields at most 64 bytes between
            // them. When no sink comes back, the reason is in `refusal`, which has to be passed on
            // below or the client would get an empty answer.
            admission.sink = HttpKit::MultipartSink::create(HttpKit::header(request, "Content-Type"), staging,
                                                            {QStringLiteral("file")}, {4, 64}, &refusal);
            if (!admission.sink)
                admission.refusal = refusal;
        }
        return admission;
    }

    // Answers before it returns, so the callers can read the wire as soon as their send is done.
    // The text holds all that was received: "GET /a" with no body gives "GET /a []", and a form
    // gives its parts after the brackets, as in "POST /upload [] note=hi file=file:ab".
    void handle(HttpKit::Request& request, const HttpServer::Respond& respond)
    {
        ++handled;
        QByteArray said =
            request.method() + ' ' + request.url().path().toUtf8() + " [" + request.body() + ']';
        // With the target and every header in the answer, a header left over from an earlier
        // request or from another client changes the bytes written, and a plain comparison finds
        // it.
        if (sayHead) {
            said += ' ' + request.url().toEncoded();
            for (const auto& [name, value] : request.headers())
                said += " {" + name + ": " + value + '}';
        }
        for (const HttpKit::Part& part : request.parts()) {
            QByteArray data = part.data;
            // A part with a path was staged on disk, so its content is read back from there. The
            // "file:" prefix tells it from a field held in memory, and a file that cannot be
            // opened shows up in the answer instead of passing as an empty one.
            if (!part.filePath.isEmpty()) {
                QFile file(part.filePath);
                data = file.open(QIODevice::ReadOnly) ? "file:" + file.readAll() : "unreadable";
            }
            said += ' ' + part.name.toUtf8() + '=' + data;
        }
        respond(Reply::text(200, QString::fromUtf8(said)));
    }
};

// What one connection came to once all its reads were handled. `closed` and `shutDown` are kept
// apart because an ending connection may do either, and the split runs must end the same way as
// the whole one.
struct Outcome {
    QByteArray written;
    int handled = 0;
    bool closed = false;
    bool shutDown = false;
};

// The client sends `reads` and then, when `done`, nothing more.
Outcome run(const QList<QByteArray>& reads, bool done, const HttpLimits& limits = {})
{
    // Each run has routes and a connection of its own, so nothing carries over between cases or
    // splits. The routes are declared first because the connection's callbacks refer to them and
    // must not outlive them.
    Routes routes;
    MemoryConnection connection(
        [&](const HttpKit::Request& request) { return routes.admit(request); },
        [&](HttpKit::Request& request, HttpServer::Respond respond) { routes.handle(request, respond); },
        limits);
    connection.send(reads, done);
    return {connection.wire().written, routes.handled, connection.wire().closed, connection.wire().shutDown};
}

// One read of one client among several.
struct Piece {
    int client = 0;
    QByteArray bytes;
};

// Clients of one server sending `pieces` in that order: what each was written.
QList<QByteArray> runTogether(int clients, const QList<Piece>& pieces)
{
    // All clients share one server and one Routes, so state mixed up between connections can show.
    // Client numbers follow the order of connecting, and the wires are read only after the last
    // piece, when every answer is complete.
    Routes routes;
    routes.sayHead = true;
    MemoryServer server([&](const HttpKit::Request& request) { return routes.admit(request); },
                        [&](HttpKit::Request& request, HttpServer::Respond respond) { routes.handle(request, respond); });
    for (int i = 0; i < clients; ++i)
        server.connect();
    for (const Piece& piece : pieces)
        server.send(piece.client, {piece.bytes});
    QList<QByteArray> written;
    for (int i = 0; i < clients; ++i)
        written << server.wire(i).written;
    return written;
}

// Puts answers into the notation of the test rows: a 200 that keeps the connection and then a 400
// that ends it become "200 400 close". No answers give an empty string, which is what the rows for
// requests cut short expect.
QString describe(const QList<WrittenAnswer>& answers)
{
    QStringList out;
    for (const WrittenAnswer& answer : answers)
        out << QString::number(answer.status) + (answer.close ? QStringLiteral(" close") : QString());
    return out.join(QLatin1Char(' '));
}

} // namespace

// The cases share no members: each builds its routes and connections through the helpers above or
// by itself, so they can run alone or in any order.
class TestHttpConnection : public QObject {
    Q_OBJECT

private slots:
    // `input` as the client sends it and, with `done`, nothing after it. `answers`: the status of
    // each answer written, " close" where it ends the connection; `closed`: the connection is
    // over (closed, or its sending side shut).
    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("closed");
        const auto add = [](const char* name, const QByteArray& input, bool done, const char* answers,
                            bool closed) {
            QTest::newRow(name) << input << done << QString::fromLatin1(answers) << closed;
        };
        const QByteArray get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray form =
            "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nab\r\n--B--\r\n";
        // The length is counted from the body given, so even a damaged form arrives as a complete
        // HTTP body. What is refused is then the form itself, not a body that ended early.
        const auto upload = [](const QByteArray& body) {
            return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                   "boundary=B\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        add("one request, kept alive", get, false, "200", false);
        add("three pipelined in one read", get + get + get, false, "200 200 200", false);
        add("a body by its length, then another request",
            "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + get, false, "200 200", false);
        // The chunks "abc" and "de" make a body of 5 bytes. The extension after the size and the
        // trailer after the last chunk must be read to their end, or their remains would be taken
        // for the start of the next request and its 200 would be missing.
        add("a chunked body with an extension and a trailer, then another request",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
            "chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n" +
                get,
            false, "200 200", false);
        add("an empty chunked body",
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, "200",
            false);
        add("HTTP/1.0 without a Host, closed after", QByteArray("GET / HTTP/1.0\r\n\r\n"), false, "200 close",
            true);
        add("the client asks to close", QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            false, "200 close", true);
        add("the client's last request, then its end", get, true, "200", true);
        add("a head over the bound",
            "GET / HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(20'000, 'a') + "\r\n\r\n", false, "431 close",
            true);
        // The end of this head never comes, so the answer cannot wait for it: the size alone must
        // bring the refusal. It has no Host either, yet the answer is 431 and not 400.
        add("a head over the bound that never ends", "GET / HTTP/1.1\r\nX: " + QByteArray(70'000, 'a'), false,
            "431 close", true);
        add("no Host", QByteArray("GET / HTTP/1.1\r\n\r\n"), false, "400 close", true);
        add("two Hosts", QByteArray("GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"), false, "400 close",
            true);
        // (Beast reads a head that came in pieces only once its end is in.)
        add("bare line feeds", QByteArray("GET / HTTP/1.1\nHost: x\n\r\n\r\n"), false, "400 close", true);
        add("bytes that are no request", QByteArray("\x01\x02\x03\r\n\r\n", 7), false, "400 close", true);
        add("a space before a header's colon", QByteArray("GET / HTTP/1.1\r\nHost : x\r\n\r\n"), false,
            "400 close", true);
        // The two headers give the body different ends, so there is no telling where a next
        // request would begin. Hence the connection ends with the refusal.
        add("a length and chunks both",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
                       "chunked\r\n\r\n0\r\n\r\n"),
            false, "400 close", true);
        add("two lengths that differ",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
            false, "400 close", true);
        add("a length that is no number",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc"), false, "400 close",
            true);
        // Chunked has to be the last coding for the body's end to be known, so this order is
        // malformed and gets 400. In the next row the order is right and only the coding is not
        // supported, which is 501.
        add("a coding after chunked",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"),
            false, "400 close", true);
        add("a coding before chunked",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"),
            false, "501 close", true);
        add("a chunk size that is no number",
            QByteArray(
                "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"),
            false, "400 close", true);
        add("a chunk size past 64 bits",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                       "chunked\r\n\r\n1ffffffffffffffff\r\nab\r\n"),
            false, "400 close", true);
        // This size fits in 64 bits, unlike the one before. It is still answered as malformed,
        // 400, and not as a body over the route's bound, 413.
        add("a chunk larger than any real one",
            QByteArray(
                "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\nab\r\n"),
            false, "400 close", true);
        // After the 2 bytes "ab" a line break is due, but "c" follows.
        add("a chunk without its line break",
            QByteArray(
                "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"),
            false, "400 close", true);
        add("a chunk size line without its line feed",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\rab\r\n0\r\n\r\n"),
            false, "400 close", true);
        add("a length at the route's bound",
            "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" + QByteArray(64, 'a'), false, "200", false);
        // No byte of the body is sent: the declared length alone is enough for the refusal.
        add("a length over the route's bound",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n"), false, "413 close", true);
        // Chunk sizes are hexadecimal: 20 is 32 bytes, so two chunks make exactly 64. In the next
        // row 21 is 33 bytes, and 32 + 33 = 65 passes the bound though each chunk is well below
        // it.
        add("chunks that add up to the bound",
            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'a') +
                "\r\n20\r\n" + QByteArray(32, 'b') + "\r\n0\r\n\r\n",
            false, "200", false);
        add("chunks that add up past the bound",
            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'a') +
                "\r\n21\r\n" + QByteArray(33, 'b') + "\r\n0\r\n\r\n",
            false, "413 close", true);
        // Here and in the next rows the client ends in the middle of a request. Nobody is left to
        // finish it, so nothing is written and the connection just ends; a complete request sent
        // before the broken one still gets its 200.
        add("a body that ends early",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nabc"), true, "", true);
        add("a chunked body that ends early",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), true,
            "", true);
        add("a chunked body that ends within its last lines",
            QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n"), true,
            "", true);
        add("a head that ends early", QByteArray("GET / HTTP/1.1\r\nHost:"), true, "", true);
        add("a request, then half of the next", get + "GET / HTTP/1.1\r\nHo", true, "200", true);
        // The interim answer counts as one of the answers written. It is sent even when the body
        // came in the same read, so the bytes written do not depend on how the request was split.
        add("100 Continue before the body",
            QByteArray("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok"),
            false, "100 200", false);
        add("an upload", upload(form), false, "200", false);
        add("an upload that is no form",
            QByteArray("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: "
                       "2\r\n\r\nab"),
            false, "400 close", true);
        // Cutting 8 bytes removes the closing delimiter and leaves the file's "ab" followed by a
        // lone carriage return. The HTTP body is complete, so the connection can go on after the
        // 400; the bad delimiter line in the next row ends it.
        add("an upload whose form is cut short", upload(form.left(form.size() - 8)), false, "400", false);
        add("an upload with a bad delimiter line",
            upload("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--Bzz"), false, "400 close",
            true);
        // Builds `count` fields that hold `bytes` bytes between them, the first ones taking one
        // more where the division leaves a rest: 65 over 2 gives 33 and 32.
        const auto fields = [](int count, qsizetype bytes) {
            QByteArray body;
            for (int i = 0; i < count; ++i)
                body += "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
                        QByteArray(bytes / count + (i < bytes % count ? 1 : 0), 'x') + "\r\n";
            return body + "--B--";
        };
        add("an upload with as many parts as its bound", upload(fields(4, 4)), false, "200", false);
        add("an upload whose fields fill their bound", upload(fields(2, 64)), false, "200", false);
        // The fields have 33 and 32 bytes, neither over 64, so only a bound on their sum can
        // refuse this form.
        add("an upload whose fields pass their bound by a byte", upload(fields(2, 65)), false, "413 close", true);
        // Five fields of one byte stay far below the 64 bytes, so it is the number of parts that
        // is refused.
        add("an upload with too many parts",
            upload(QByteArray("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n").repeated(5) +
                   "--B--"),
            false, "413 close", true);
    }
    void hostileRequests()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, done);
        QFETCH(QString, answers);
        QFETCH(bool, closed);
        // The answer to the input in a single read is checked against the row first, then serves
        // as the measure for every split below.
        const Outcome whole = run({input}, done);
        QCOMPARE(describe(writtenAnswers(whole.written)), answers);
        QCOMPARE(whole.closed || whole.shutDown, closed);
        // The same bytes in any reads: the same answers, byte for byte.
        for (qsizetype at = 1; at < input.size(); at += std::max<qsizetype>(1, input.size() / 400)) {
            // Inputs under 800 bytes are cut at every position. Longer ones are cut in steps of
            // size / 400, so a 70,000 byte head is tried at about 400 places instead of at each
            // byte.
            const Outcome split = run({input.left(at), input.mid(at)}, done);
            if (split.written != whole.written || split.closed != whole.closed ||
                split.shutDown != whole.shutDown)
                QFAIL(qPrintable(
                    QStringLiteral("split at %1: %2").arg(at).arg(QString::fromUtf8(split.written))));
        }
        // One byte per read puts a boundary at every position at once, which a single cut cannot
        // do. It is kept to short inputs because it takes as many reads as there are bytes.
        if (input.size() <= 1000) {
            QList<QByteArray> bytes;
            for (const char c : std::as_const(input))
                bytes << QByteArray(1, c);
            const Outcome trickled = run(bytes, done);
            QCOMPARE(trickled.written, whole.written);
            QCOMPARE(trickled.handled, whole.handled);
        }
    }

    // Clients of one server whose heads, bodies and pipelined requests arrive in pieces between
    // each other's: each is answered with its own requests, as when it was alone.
    void clientsInterleaved_data()
    {
        QTest::addColumn<QByteArrayList>("inputs"); // one per client
        const QByteArray form = "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nmine\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nab\r\n--B--\r\n";
        const QByteArray upload = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                  "boundary=B\r\nCookie: s=up\r\nContent-Length: " +
                                  QByteArray::number(form.size()) + "\r\n\r\n" + form;
        QTest::newRow("a plain head beside one with a bearer token")
            << QByteArrayList{"GET /x HTTP/1.1\r\nHost: x\r\n\r\n",
                              "GET /api/v1/me HTTP/1.1\r\nHost: y\r\nAuthorization: Bearer other\r\n\r\n"};
        // Both bodies are 9 bytes long and both begin with "key=", so only the right content in
        // each answer tells the clients apart.
        QTest::newRow("bodies by length and by chunks, each with its cookie")
            << QByteArrayList{"POST /billing/token HTTP/1.1\r\nHost: x\r\nCookie: s=mine\r\nContent-Length: "
                              "9\r\n\r\nkey=mine1",
                              "POST /b HTTP/1.1\r\nHost: y\r\nCookie: s=other\r\nX-Extra: 1\r\nTransfer-Encoding: "
                              "chunked\r\n\r\n4\r\nkey=\r\n5\r\nother\r\n0\r\n\r\n"};
        // The second client's later request has neither the cookie nor the token of its first one.
        // A header that stayed behind from either client would appear in an answer.
        QTest::newRow("pipelined requests with fewer headers than the other's")
            << QByteArrayList{"GET /a1 HTTP/1.1\r\nHost: a\r\n\r\nGET /a2 HTTP/1.1\r\nHost: a\r\nCookie: s=a\r\n\r\n",
                              "GET /b1 HTTP/1.1\r\nHost: b\r\nCookie: s=b\r\nAuthorization: Bearer b\r\nX-B: "
                              "1\r\n\r\nPOST /b2 HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\n\r\nhi"};
        // One client is refused and another is closed after its answer while the upload may still
        // be arriving; neither ending may disturb it.
        QTest::newRow("an upload beside a refused head and a HTTP/1.0 request")
            << QByteArrayList{upload, "GET /r HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                              "GET /old HTTP/1.0\r\nCookie: s=old\r\n\r\n"};
    }
    void clientsInterleaved()
    {
        QFETCH(QByteArrayList, inputs);
        const int clients = int(inputs.size());
        QList<QByteArray> alone;
        for (const QByteArray& input : std::as_const(inputs)) {
            // The measure comes from the same server code with a single client, so that its
            // answers name the whole head as the joint ones do. It must hold at least one answer,
            // or two silent runs would count as equal.
            alone << runTogether(1, {Piece{0, input}})[0];
            QVERIFY(!writtenAnswers(alone.last()).isEmpty());
        }
        // Why the clients were not each answered as when alone, or empty.
        const auto check = [&](const QList<Piece>& pieces, const QString& how) {
            // The reason is returned as text because the test macros leave only the function they
            // stand in; the caller has to do the failing.
            const QList<QByteArray> together = runTogether(clients, pieces);
            for (int i = 0; i < clients; ++i) {
                if (together[i] != alone[i])
                    return QStringLiteral("%1: client %2 was written %3").arg(how).arg(i).arg(QString::fromUtf8(together[i]));
            }
            return QString();
        };
        // Every client cut in two: all first pieces, then all second pieces, in both orders.
        const qsizetype longest = std::max_element(inputs.cbegin(), inputs.cend(), [](const auto& a, const auto& b) {
                                      return a.size() < b.size();
                                  })->size();
        for (qsizetype at = 1; at < longest; ++at) {
            // The other clients are cut right after their first byte, at about half the first
            // client's cut, at the same place, and mirrored from the end. With a longest input of
            // 100 and a cut at 30 that is 1, 16, 30 and 70.
            for (const qsizetype other : {qsizetype(1), at / 2 + 1, at, longest - at}) {
                QList<Piece> forward;
                QList<Piece> backward;
                for (int half = 0; half < 2; ++half) {
                    for (int i = 0; i < clients; ++i) {
                        // A client shorter than the cut sends everything in its first piece and an
                        // empty second one.
                        const qsizetype cut = std::min(i == 0 ? at : other, inputs[i].size());
                        const Piece piece{i, half == 0 ? inputs[i].left(cut) : inputs[i].mid(cut)};
                        forward << piece;
                        // Reverses the clients within each half but keeps each client's first
                        // piece before its second. For two clients A and B the list grows as A1,
                        // then B1 A1, then B1 A1 A2, and last B1 A1 B2 A2.
                        backward.insert(half == 0 ? 0 : backward.size() - i, piece);
                    }
                }
                QString wrong = check(forward, QStringLiteral("first cut at %1, the others at %2").arg(at).arg(other));
                if (wrong.isEmpty())
                    wrong = check(backward, QStringLiteral("backwards, first cut at %1, the others at %2").arg(at).arg(other));
                if (!wrong.isEmpty())
                    QFAIL(qPrintable(wrong));
            }
        }
        // A byte of each in turn.
        QList<Piece> trickled;
        // Clients that have sent all their bytes drop out, and the longest one finishes alone.
        for (qsizetype at = 0; at < longest; ++at) {
            for (int i = 0; i < clients; ++i) {
                if (at < inputs[i].size())
                    trickled << Piece{i, inputs[i].mid(at, 1)};
            }
        }
        const QString wrong = check(trickled, QStringLiteral("a byte of each in turn"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The form's fields and file reach the handler as sent.
    void anUploadReachesTheHandler()
    {
        // The file's content has a line break within it. That one belongs to the data, while the
        // break before the next delimiter does not, so the handler must see exactly "a\r\nb".
        const QByteArray body =
            "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\na\r\nb\r\n--B--\r\n";
        const Outcome outcome =
            run({"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body},
                false);
        const QList<WrittenAnswer> answers = writtenAnswers(outcome.written);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].body, QByteArray("POST /upload [] note=hi file=file:a\r\nb"));
    }

    // A client that takes no answers holds back its next request; once it takes them, the rest
    // are answered in order.
    void answersNotTakenHoldBackTheNext()
    {
        Routes routes;
        MemoryConnection connection(
            [&](const HttpKit::Request& request) { return routes.admit(request); },
            [&](HttpKit::Request& request, HttpServer::Respond respond) { routes.handle(request, respond); });
        // The wire takes no bytes, so every answer stays held in the connection.
        connection.wire().room = 0;
        // The answer repeats the path, so each is over 8000 bytes and twenty are over 160,000:
        // enough held output to stop the reading of further requests.
        const QByteArray big = "GET /" + QByteArray(8000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n";
        QList<QByteArray> reads;
        for (int i = 0; i < 20; ++i)
            reads << big;
        connection.send(reads);
        // How many requests get through before the connection stops is left open; what matters is
        // that it stops before the last and keeps the unsent answers.
        QVERIFY(routes.handled < 20);
        QVERIFY(connection.heldOutput() > 0);
        // Taking everything must also set the waiting requests going again, with no further read
        // from the client to prompt it.
        connection.take(std::numeric_limits<qint64>::max());
        QCOMPARE(routes.handled, 20);
        QCOMPARE(writtenAnswers(connection.wire().written).size(), 20);
        QCOMPARE(connection.heldOutput(), 0);
    }

    // A head that takes too long is refused; an idle kept-alive connection just ends.
    void slowHeadsAndIdleConnections()
    {
        Routes routes;
        HttpLimits limits;
        MemoryConnection slow(
            [&](const HttpKit::Request& request) { return routes.admit(request); },
            [&](HttpKit::Request& request, HttpServer::Respond respond) { routes.handle(request, respond); },
            limits);
        slow.send({"GET / HTTP/1.1\r\nHo"});
        // The time is handed in, a minute past the limit, so the test does not have to wait for
        // it.
        slow.connection()->check(limits.headerTimeoutMs + 60'000);
        slow.pump();
        QCOMPARE(describe(writtenAnswers(slow.wire().written)), QStringLiteral("408 close"));

        MemoryConnection idle(
            [&](const HttpKit::Request& request) { return routes.admit(request); },
            [&](HttpKit::Request& request, HttpServer::Respond respond) { routes.handle(request, respond); },
            limits);
        idle.send({"GET / HTTP/1.1\r\nHost: x\r\n\r\n"});
        // The request was answered in full before this check, so no head is under way. The
        // connection closes without a 408, and the only answer on the wire remains the 200.
        idle.connection()->check(limits.idleTimeoutMs + 60'000);
        QVERIFY(idle.wire().closed);
        QCOMPARE(describe(writtenAnswers(idle.wire().written)), QStringLiteral("200"));
    }
};

ORELO_TEST_MAIN(TestHttpConnection)
#include "tst_httpconnection.moc"
