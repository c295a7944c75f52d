// The request parser and the connection around it, fed mutated requests: whatever the bytes,
// nothing the sanitizers see goes wrong, every answer written parses, and the same bytes in other
// reads are answered the same, byte for byte.

#include "../MemoryConnection.h"
#include "FuzzMain.h"

#include <QTemporaryDir>

namespace {

struct Result {
    QByteArray written;
    bool closed = false;
    int handled = 0;
};

Result serve(const QList<QByteArray>& reads, bool done, const QString& staging)
{
    Result result;
    HttpLimits limits;
    limits.maxHeaderBytes = 2048;
    MemoryConnection connection(
        [&](const HttpKit::Request& request) {
            HttpServer::Admission admission;
            admission.bodyLimit = 256;
            if (request.url().path() == QLatin1String("/upload")) {
                HttpKit::Reply refusal;
                admission.sink =
                    HttpKit::MultipartSink::create(HttpKit::header(request, "Content-Type"), staging,
                                                   {QStringLiteral("file")}, {4, 64}, &refusal);
                if (!admission.sink)
                    admission.refusal = refusal;
            }
            return admission;
        },
        [&](HttpKit::Request& request, const HttpServer::Respond& respond) {
            ++result.handled;
            QByteArray said = request.method() + ' ' + request.url().toEncoded() + ' ' + request.body();
            for (const HttpKit::Part& part : request.parts())
                said += ' ' + part.name.toUtf8() + '=' + part.data + QByteArray::number(part.size);
            // A HEAD's answer says a length and sends nothing: none, so the answers written parse.
            if (request.method() == "HEAD")
                said.clear();
            respond(HttpKit::Reply::text(200, QString::fromLatin1(said.toBase64())));
        },
        limits);
    connection.send(reads, done);
    result.written = connection.wire().written;
    result.closed = connection.wire().closed || connection.wire().shutDown;
    return result;
}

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
                                      "0\r\n\r\n",
                                      ";ext=1",
                                      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                                      "HTTP/1.0",
                                      "--B\r\n",
                                      "--B--",
                                      "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"};
    QTemporaryDir staging;
    return Fuzz::run(
        argc, argv, ORELO_FUZZ_CORPUS, tokens, [&](const QByteArray& input, std::uint64_t splitSeed) {
            const bool done = (splitSeed & 1) != 0;
            const Result whole = serve({input}, done, staging.path());
            for (const WrittenAnswer& answer : writtenAnswers(whole.written)) {
                if (answer.status < 100 || answer.status > 599)
                    qFatal("an answer that does not parse: %s",
                           whole.written.toPercentEncoding().constData());
            }
            const Result split = serve(Fuzz::splitReads(input, splitSeed), done, staging.path());
            // Beast reads a head that came in pieces only once its end is in, where it reads one
            // that came in one piece at once: a malformed head that never ends is refused in one
            // read and left to its bounds (size, time) in pieces. That refusal may differ, no more.
            const QList<WrittenAnswer> extra = writtenAnswers(whole.written.mid(split.written.size()));
            if (whole.written.startsWith(split.written) && extra.size() == 1 && extra[0].status == 400 &&
                split.handled == whole.handled)
                return;
            if (split.written != whole.written || split.closed != whole.closed ||
                split.handled != whole.handled)
                qFatal("the same bytes in other reads were answered otherwise:\ninput %s\nwhole %s\nsplit %s",
                       input.toPercentEncoding().constData(), whole.written.toPercentEncoding().constData(),
                       split.written.toPercentEncoding().constData());
        });
}
