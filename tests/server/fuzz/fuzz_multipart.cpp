// The multipart/form-data parser fed mutated forms: whatever the bytes, nothing the sanitizers
// see goes wrong, and the same body in other writes ends the same way with the same parts.

#include "FuzzMain.h"
#include "HttpKit.h"

#include <QFile>
#include <QTemporaryDir>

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
        });
}
