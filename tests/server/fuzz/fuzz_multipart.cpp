// The multipart/form-data parser fed mutated forms: whatever the bytes, nothing the sanitizers
// see goes wrong, and the same body in other writes ends the same way with the same parts. Forms
// made from known parts give back those parts, or are refused exactly when they pass a bound.

#include "FuzzMain.h"
#include "HttpKit.h"

#include <QFile>
#include <QTemporaryDir>

#include <iterator>
#include <random>

namespace {

QByteArray feed(const QList<QByteArray>& writes, const QString& stagingParent)
{
    HttpKit::Reply refusal;
    auto sink = HttpKit::MultipartSink::create("multipart/form-data; boundary=B", stagingParent,
                                               {QStringLiteral("file")}, {4, 128}, &refusal);
    if (!sink)
        qFatal("no sink");
    for (const QByteArray& write : writes) {
        if (!sink->write(write, &refusal))
            return "refused " + QByteArray::number(refusal.status);
    }
    HttpKit::Request request;
    if (!sink->finish(request, &refusal))
        return "refused at the end " + QByteArray::number(refusal.status);
    QByteArray parts;
    for (const HttpKit::Part& part : request.parts()) {
        QByteArray data = part.data;
        if (!part.filePath.isEmpty()) {
            QFile file(part.filePath);
            if (!file.open(QIODevice::ReadOnly) || file.size() != part.size)
                qFatal("a file part whose file is not its size");
            data = file.readAll();
        }
        parts += part.name.toUtf8().toPercentEncoding() + '=' + data.toPercentEncoding() + ';';
    }
    return parts;
}

// A form made from known parts, and what feed() is to give back for it.
struct Made {
    QByteArray body;
    QByteArray expected;
};

Made makeForm(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
    // Bytes that look like the form's own lines, or are anything.
    const auto data = [&](qsizetype length) {
        static const char* const pieces[] = {"\r\n", "--", "--B", "\r\n--", "-", "\r", "B", "\n", "\r\n\r\n"};
        QByteArray out;
        while (out.size() < length)
            out += below(2) == 0 ? QByteArray(pieces[below(std::size(pieces))]) : QByteArray(1, char(below(256)));
        out.truncate(length);
        // A delimiter inside a part would end it: not data a client could send.
        while (out.contains("\r\n--B"))
            out.replace("\r\n--B", "\r\n-xB");
        return out;
    };
    Made made;
    if (below(3) == 0)
        made.body += "a preamble\r\n";
    // Up to one part past the bound on parts, fields around the bound on their bytes.
    const int count = int(below(6));
    qsizetype fieldBytes = 0;
    for (int i = 0; i < count; ++i) {
        const bool file = below(3) == 0;
        const QByteArray name = file ? QByteArray("file") : "f" + QByteArray::number(i);
        qsizetype length = qsizetype(below(file ? 300 : 40));
        if (!file && below(3) == 0) // the rest of the bound, give or take a byte
            length = std::max<qsizetype>(0, 128 - fieldBytes - 1 + qsizetype(below(3)));
        const QByteArray bytes = data(length);
        made.body += "--B\r\nContent-Disposition: form-data; name=\"" + name + '"' + (file ? "; filename=\"f\"" : "") +
                     (below(2) ? "\r\nContent-Type: text/plain" : "") + "\r\n\r\n" + bytes + "\r\n";
        made.expected += name.toPercentEncoding() + '=' + bytes.toPercentEncoding() + ';';
        fieldBytes += file ? 0 : bytes.size();
    }
    made.body += "--B--";
    if (below(2) == 0)
        made.body += "\r\nan epilogue";
    if (count > 4 || fieldBytes > 128)
        made.expected = "refused 413";
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    const QList<QByteArray> tokens = {"\r\n",
                                      "\r\n\r\n",
                                      "--B",
                                      "\r\n--B\r\n",
                                      "\r\n--B--",
                                      "--",
                                      "Content-Disposition: form-data; name=\"a\"",
                                      "Content-Disposition: form-data; name=\"file\"; filename=\"f\"",
                                      "; name=\"",
                                      "Content-Type: text/plain\r\n"};
    QTemporaryDir staging;
    return Fuzz::run(
        argc, argv, ORELO_FUZZ_CORPUS, tokens, [&](const QByteArray& input, std::uint64_t splitSeed) {
            const QByteArray whole = feed({input}, staging.path());
            const QByteArray split = feed(Fuzz::splitReads(input, splitSeed), staging.path());
            if (split != whole)
                qFatal("the same body in other writes ended otherwise:\ninput %s\nwhole %s\nsplit %s",
                       input.toPercentEncoding().constData(), whole.constData(), split.constData());
            const Made made = makeForm(splitSeed);
            const QByteArray parsed = feed(Fuzz::splitReads(made.body, splitSeed), staging.path());
            if (parsed != made.expected)
                qFatal("a form made from known parts was read otherwise:\nform %s\nexpected %s\nread %s",
                       made.body.toPercentEncoding().constData(), made.expected.constData(), parsed.constData());
        });
}
