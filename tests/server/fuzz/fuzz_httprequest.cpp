// The request parser and the connection around it, fed mutated requests: whatever the bytes,
// nothing the sanitizers see goes wrong, every answer written parses, the same bytes in other
// reads are answered the same, byte for byte, and so are they with another client's reads
// between them. Requests made from known parts (pipelined, their bodies by length, by chunks or
// as forms) reach the handler as those parts, however they are split and interleaved.

#include "../MemoryConnection.h"
#include "FuzzMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <random>

namespace {

HttpServer::Admission admit(const HttpKit::Request& request, const QString& staging)
{
    HttpServer::Admission admission;
    admission.bodyLimit = 256;
    if (request.url().path() == QLatin1String("/upload")) {
        admission.bodyLimit = 4096; // the form's own bounds are what is tried
        HttpKit::Reply refusal;
        admission.sink = HttpKit::MultipartSink::create(HttpKit::header(request, "Content-Type"), staging,
                                                        {QStringLiteral("file")}, {4, 64}, &refusal);
        if (!admission.sink)
            admission.refusal = refusal;
    }
    return admission;
}

// What the handler is given of a request: its method, target, every header, its body, and each
// part of a form (a file's contents read back).
QByteArray describe(const HttpKit::Request& request)
{
    QByteArray said = request.method() + ' ' + request.url().toEncoded() + '\n';
    for (const auto& [name, value] : request.headers())
        said += name + ": " + value + '\n';
    said += "body " + request.body().toPercentEncoding() + '\n';
    for (const HttpKit::Part& part : request.parts()) {
        QByteArray data = part.data;
        if (!part.filePath.isEmpty()) {
            QFile file(part.filePath);
            data = file.open(QIODevice::ReadOnly) ? file.readAll() : "unreadable";
            if (data.size() != part.size)
                data = "a file not its size";
        }
        said += "part " + part.name.toUtf8() + (part.fileName ? " file " : " field ") + data.toPercentEncoding() + '\n';
    }
    return said;
}

struct Result {
    QList<QByteArray> written; // per client
    QList<bool> closed;
    QList<QByteArray> handled; // every request handed over, in order, of all clients
};

// Clients of one server, each sending its reads (and, with `done`, its end); `order` picks which
// client's next read goes next, as far as each has one.
Result serve(const QList<QList<QByteArray>>& reads, bool done, const QString& staging, std::uint64_t order = 0)
{
    Result result;
    HttpLimits limits;
    limits.maxHeaderBytes = 2048;
    MemoryServer server([&](const HttpKit::Request& request) { return admit(request, staging); },
                        [&](HttpKit::Request& request, const HttpServer::Respond& respond) {
                            const QByteArray said = describe(request);
                            result.handled << said;
                            // A HEAD's answer says a length and sends nothing: none, so the
                            // answers written parse.
                            respond(HttpKit::Reply::text(
                                200, request.method() == "HEAD" ? QString() : QString::fromLatin1(said.toBase64())));
                        },
                        limits);
    for (qsizetype i = 0; i < reads.size(); ++i)
        server.connect();
    std::mt19937_64 random(order);
    QList<qsizetype> next(reads.size(), 0);
    for (;;) {
        QList<int> waiting;
        for (qsizetype i = 0; i < reads.size(); ++i) {
            if (next[i] < reads[i].size())
                waiting << int(i);
        }
        if (waiting.isEmpty())
            break;
        const int client = waiting[qsizetype(random() % std::uint64_t(waiting.size()))];
        const qsizetype at = next[client]++;
        server.send(client, {reads[client][at]}, done && next[client] == reads[client].size());
    }
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (reads[i].isEmpty() && done)
            server.send(int(i), {}, true);
        result.written << server.wire(int(i)).written;
        result.closed << (server.wire(int(i)).closed || server.wire(int(i)).shutDown);
    }
    return result;
}

// `bytes` in reads that end at a line's end as often as at 1 to 16 bytes: a head then comes a
// line at a time, its request line parsed before the rest is in, as well as in any other cut.
QList<QByteArray> pieces(const QByteArray& bytes, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    QList<QByteArray> reads;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype length = 1 + qsizetype(random() % 16);
        if (const qsizetype lineEnd = bytes.indexOf("\r\n", at); random() % 2 == 0 && lineEnd >= 0)
            length = lineEnd + 2 - at;
        reads << bytes.mid(at, length);
        at += length;
    }
    return reads;
}

[[noreturn]] void fail(const char* what, const QByteArray& input, const QByteArray& expected, const QByteArray& got)
{
    qFatal("%s:\ninput %s\nexpected %s\ngot %s", what, input.toPercentEncoding().constData(),
           expected.toPercentEncoding().constData(), got.toPercentEncoding().constData());
}

// Requests made from known parts, and what the handler is to be given of each.
struct Made {
    QByteArray bytes;
    QList<QByteArray> expected;
};

class Maker {
public:
    explicit Maker(std::uint64_t seed)
        : m_random(seed)
    {
    }

    Made requests()
    {
        Made made;
        const int count = 1 + int(below(3));
        for (int i = 0; i < count; ++i)
            request(made);
        return made;
    }

private:
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : m_random() % n; }

    QByteArray word(int least, int most, const char* alphabet)
    {
        const std::size_t letters = std::strlen(alphabet);
        QByteArray out;
        const int length = least + int(below(std::uint64_t(most - least + 1)));
        for (int i = 0; i < length; ++i)
            out += alphabet[below(letters)];
        return out;
    }

    // Bytes that look like the form's own lines, or are anything.
    QByteArray data(int length)
    {
        static const char* const pieces[] = {"\r\n", "--", "--B", "\r\n--", "\r\n--", "-", "\r", "B", "x", "\n"};
        QByteArray out;
        while (out.size() < length) {
            if (below(2) == 0)
                out += pieces[below(std::size(pieces))];
            else
                out += char(below(256));
        }
        out.truncate(length);
        // A delimiter inside a part would end it: not data a client could send.
        while (out.contains("\r\n--B"))
            out.replace("\r\n--B", "\r\n-xB");
        return out;
    }

    void request(Made& made)
    {
        static const char* const methods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
        const QByteArray method = methods[below(std::size(methods))];
        const bool upload = below(4) == 0;
        QByteArray target = upload ? QByteArray("/upload") : "/" + word(1, 12, "abcz019-_~");
        if (!upload && below(2) == 0)
            target += "/" + word(1, 6, "abc09.");
        if (below(2) == 0)
            target += "?" + word(1, 6, "abc") + '=' + word(0, 6, "xyz09") + (below(2) ? "&k=v" : "");
        HttpKit::Headers headers{{"Host", word(1, 8, "abcxyz.0")}};
        static const char* const names[] = {"Authorization", "Cookie", "Accept", "X-Form-Key", "User-Agent", "X-A"};
        const int extra = int(below(5));
        for (int i = 0; i < extra; ++i)
            headers.append(qMakePair(QByteArray(names[below(std::size(names))]), word(1, 10, "abcAZ09=;") + (below(2) ? " a\tb" : "")));
        QByteArray body;
        QList<QByteArray> parts;
        bool refused = false;
        if (upload) {
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=B")));
            const int count = int(below(6));
            qsizetype fieldBytes = 0;
            for (int i = 0; i < count; ++i) {
                const bool file = below(3) == 0;
                // Field lengths near the form's bound, from either side.
                const int length = file ? int(below(100)) : int(below(3)) == 0 ? 62 + int(below(4)) : int(below(20));
                const QByteArray name = file ? QByteArray("file") : "f" + QByteArray::number(i);
                const QByteArray bytes = data(length);
                body += "--B\r\nContent-Disposition: form-data; name=\"" + name + '"' +
                        (file ? "; filename=\"a.wav\"" : "") + "\r\n\r\n" + bytes + "\r\n";
                parts << "part " + name + (file ? " file " : " field ") + bytes.toPercentEncoding() + '\n';
                fieldBytes += file ? 0 : bytes.size();
            }
            body += "--B--\r\n";
            refused = count > 4 || fieldBytes > 64;
        } else if (method != "GET" && below(3) != 0) {
            // Lengths near the route's bound, from either side.
            body = data(below(4) == 0 ? 254 + int(below(4)) : int(below(40)));
        }
        refused = refused || (!upload && body.size() > 256);
        const bool chunked = !body.isEmpty() && below(2) == 0;
        if (chunked)
            headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        else if (!body.isEmpty() || below(2) == 0)
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(body.size())));
        // The framing headers anywhere among the others.
        for (qsizetype i = headers.size() - 1; i > 0; --i)
            headers.swapItemsAt(i, qsizetype(below(std::uint64_t(i + 1))));
        made.bytes += method + ' ' + target + " HTTP/1.1\r\n";
        QByteArray expected = method + ' ' + target + '\n';
        for (const auto& [name, value] : std::as_const(headers)) {
            made.bytes += name + ": " + value + "\r\n";
            expected += name + ": " + value + '\n';
        }
        made.bytes += "\r\n";
        if (chunked) {
            for (qsizetype at = 0; at < body.size();) {
                const qsizetype size = std::min<qsizetype>(body.size() - at, 1 + qsizetype(below(80)));
                made.bytes += QByteArray::number(size, 16) + (below(4) == 0 ? ";x=y" : "") + "\r\n" + body.mid(at, size) + "\r\n";
                at += size;
            }
            made.bytes += "0\r\n\r\n";
        } else {
            made.bytes += body;
        }
        // A refused request ends the connection: what follows is never read.
        if (m_refused)
            return;
        m_refused = refused;
        if (!refused)
            made.expected << expected + "body " + (upload ? QByteArray() : body.toPercentEncoding()) + '\n' + parts.join();
    }

    std::mt19937_64 m_random;
    bool m_refused = false;
};

} // namespace

int main(int argc, char** argv)
{
    const QList<QByteArray> tokens = {"\r\n",
                                      "\r\n\r\n",
                                      "Host: x\r\n",
                                      "Content-Length: ",
                                      "Transfer-Encoding: chunked\r\n",
                                      "Transfer-Encoding: gzip, chunked\r\n",
                                      "Expect: 100-continue\r\n",
                                      "Connection: close\r\n",
                                      "Authorization: Bearer t\r\n",
                                      "0\r\n\r\n",
                                      ";ext=1",
                                      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                                      "HTTP/1.0",
                                      "--B\r\n",
                                      "--B--",
                                      "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"};
    QTemporaryDir staging;
    QByteArray previous = "GET /other HTTP/1.1\r\nHost: y\r\nAuthorization: Bearer other\r\nCookie: s=other\r\n\r\n";
    return Fuzz::run(
        argc, argv, ORELO_FUZZ_CORPUS, tokens, [&](const QByteArray& input, std::uint64_t splitSeed) {
            const bool done = (splitSeed & 1) != 0;
            const Result whole = serve({{input}}, done, staging.path());
            for (const WrittenAnswer& answer : writtenAnswers(whole.written[0])) {
                if (answer.status < 100 || answer.status > 599)
                    fail("an answer that does not parse", input, {}, whole.written[0]);
            }
            const QList<QByteArray> reads = Fuzz::splitReads(input, splitSeed);
            const Result split = serve({reads}, done, staging.path());
            // Beast reads a head that came in pieces only once its end is in, where it reads one
            // that came in one piece at once: a malformed head that never ends is refused in one
            // read and left to its bounds (size, time) in pieces. That refusal may differ, no more.
            const QList<WrittenAnswer> extra = writtenAnswers(whole.written[0].mid(split.written[0].size()));
            const bool refusedSooner = whole.written[0].startsWith(split.written[0]) && extra.size() == 1 &&
                                       extra[0].status == 400 && split.handled == whole.handled;
            if (!refusedSooner &&
                (split.written != whole.written || split.closed != whole.closed || split.handled != whole.handled))
                fail("the same bytes in other reads were answered otherwise", input, whole.written[0], split.written[0]);

            // Beside another client, whose reads come between its own: each is answered as alone.
            const QList<QByteArray> otherReads = Fuzz::splitReads(previous, ~splitSeed);
            const Result other = serve({otherReads}, done, staging.path());
            const Result together = serve({reads, otherReads}, done, staging.path(), splitSeed);
            if (together.written[0] != split.written[0] || together.closed[0] != split.closed[0])
                fail("a client was answered otherwise beside another", input, split.written[0], together.written[0]);
            if (together.written[1] != other.written[0] || together.closed[1] != other.closed[0])
                fail("a client was answered otherwise beside another", previous, other.written[0], together.written[1]);
            previous = input;

            // Requests made from known parts, three clients' at once: each handed over as made.
            QList<Made> made;
            QList<QList<QByteArray>> madeReads;
            for (std::uint64_t i = 0; i < 3; ++i) {
                made << Maker(splitSeed * 3 + i).requests();
                madeReads << pieces(made.last().bytes, splitSeed + i);
            }
            const Result parsed = serve(madeReads, false, staging.path(), splitSeed);
            for (qsizetype i = 0; i < made.size(); ++i) {
                // Each client's own requests, in its order, among everyone's.
                const QList<WrittenAnswer> answers = writtenAnswers(parsed.written[i]);
                QList<QByteArray> got;
                for (const WrittenAnswer& answer : answers) {
                    if (answer.status == 200)
                        got << QByteArray::fromBase64(answer.body);
                }
                if (got != made[i].expected)
                    fail("requests made from known parts were handed over otherwise", made[i].bytes,
                         made[i].expected.join("--\n"), got.join("--\n"));
            }
        });
}
