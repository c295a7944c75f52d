// The multipart/form-data parser, fed hostile bodies in memory: each body whole, split in two at
// every byte and trickled a byte at a time must end the same way.

#include "HttpKit.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using HttpKit::MultipartSink;
using HttpKit::Reply;

namespace {

// How a body ended: "refused <status> by byte <n>" (the write that took that byte refused it),
// "refused <status> at the end", or the parts as "name=data" ("name=file:data" for a file).
QString feed(const QList<QByteArrayView>& writes, MultipartSink::Bounds bounds)
{
    // Static, so the many calls that one row makes share one directory, which is removed when the
    // program ends.
    static QTemporaryDir staging; // each sink makes a folder of its own in it
    Reply refusal;
    // The boundary is given in quotes here, and the bodies use it bare, as "--Bound". The list
    // holds one field name, "file", which is the name the file() helper below writes.
    auto sink = MultipartSink::create("multipart/form-data; boundary=\"Bound\"", staging.path(),
                                      {QStringLiteral("file")}, bounds, &refusal);
    if (!sink)
        return QStringLiteral("not made");
    // Counts the bytes of the writes taken so far. A refusal reports the end of the refused write,
    // not the exact byte at fault: after a write of 10 bytes, a refused write of 5 gives "by byte
    // 15".
    qsizetype fed = 0;
    for (const QByteArrayView write : writes) {
        if (!sink->write(write, &refusal))
            return QStringLiteral("refused %1 by byte %2").arg(refusal.status).arg(fed + write.size());
        fed += write.size();
    }
    HttpKit::Request request;
    // Reached when no write was refused. A body that merely stops too early is found here, since
    // no single write could tell that more was not coming.
    if (!sink->finish(request, &refusal))
        return QStringLiteral("refused %1 at the end").arg(refusal.status);
    QStringList parts;
    for (const HttpKit::Part& part : request.parts()) {
        QByteArray data = part.data;
        if (!part.filePath.isEmpty()) {
            QFile file(part.filePath);
            // A file that cannot be opened becomes "unreadable", and one whose length differs from
            // the size the part reports gets that size added. No expected outcome holds either
            // text, so both make the row fail.
            data = file.open(QIODevice::ReadOnly) ? "file:" + file.readAll() : "unreadable";
            if (file.size() != part.size)
                data += " (size " + QByteArray::number(part.size) + ')';
        }
        // Latin-1 gives one character for each byte, so data that is not valid UTF-8 is still
        // compared byte for byte.
        parts << part.name + QLatin1Char('=') + QString::fromLatin1(data);
    }
    return parts.join(QLatin1String(" | "));
}

// The outcome without the byte a refusal came by (a split may find it later).
QString ending(const QString& outcome)
{
    // section() gives back the whole string when the separator is not in it. "refused 400 by byte
    // 57" becomes "refused 400", while "refused 400 at the end" and a list of parts stay as they
    // are, so a refusal during a write and one at the end remain different outcomes.
    return outcome.section(QLatin1String(" by byte "), 0, 0);
}

QByteArray field(const QByteArray& name, const QByteArray& data)
{
    // The last line break belongs to the delimiter that follows, not to the data, so a part built
    // here must be followed by another part or by the closing delimiter.
    return "--Bound\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data + "\r\n";
}

QByteArray file(const QByteArray& data)
{
    return "--Bound\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\nContent-Type: "
           "audio/wav\r\n\r\n" +
           data + "\r\n";
}

} // namespace

// Runs a table of bodies and a table of content types against the sink. For a body, the expected
// outcome is checked once, on the whole body in one write; the split and trickled runs are then
// compared with that first run.
class TestMultipartSink : public QObject {
    Q_OBJECT

private slots:
    void hostileBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("maxParts");
        QTest::addColumn<int>("maxFieldBytes");
        QTest::addColumn<QString>("outcome");
        // The closing delimiter. Rows that leave it out, or write it by hand without the line
        // break, do so to test how the body ends.
        const QByteArray end = "--Bound--\r\n";
        QTest::newRow("a field and a file")
            << field("a", "one") + file("two") + end << 16 << 1024 << "a=one | file=file:two";
        // Text before the first delimiter and after the closing one is dropped, even when the
        // epilogue holds the delimiter's own bytes.
        QTest::newRow("a preamble and an epilogue")
            << "preamble\r\n" + field("a", "x") + end + "epilogue --Bound\r\n"
            << 16 << 1024 << "a=x";
        QTest::newRow("no parts at all") << QByteArray("--Bound--") << 16 << 1024 << "";
        QTest::newRow("empty values") << field("a", "") + file("") + end << 16 << 1024 << "a= | file=file:";
        // A delimiter counts only after a line break of its own. The file's data starts with
        // "--Bound--" straight after the head's empty line, and that line break belongs to the
        // head, so the bytes are data.
        QTest::newRow("the boundary inside a part, not at a line's start")
            << field("a", "x--Bound\r\ny") + file("--Bound--") + end << 16 << 1024
            << "a=x--Bound\r\ny | file=file:--Bound--";
        // The start of a possible delimiter has to be held back until the next bytes decide. When
        // they do not complete it, all that was held must come out again as data, in order.
        QTest::newRow("a line that starts like the delimiter")
            << field("a", "x\r\n--Boun\r\n--Bou") + file("\r\n-\r\n--\r\n--B") + end << 16 << 1024
            << "a=x\r\n--Boun\r\n--Bou | file=file:\r\n-\r\n--\r\n--B";
        // The data is followed by the delimiter's own line break, so three stand in a row. The
        // last one is taken away and the first two stay in the value.
        QTest::newRow("line breaks at a part's end")
            << field("a", "\r\n\r\n") + end << 16 << 1024 << "a=\r\n\r\n";
        // After a line break, "--Bound" is taken as a delimiter at once. What follows it must then
        // be a line break or "--", so the X is refused and does not turn the line back into data.
        QTest::newRow("the delimiter run into the data after it")
            << field("a", "x\r\n--BoundX") + end << 16 << 1024 << "refused 400";
        QTest::newRow("no line break after the first delimiter")
            << QByteArray("--BoundContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--Bound--") << 16
            << 1024 << "refused 400";
        // Without a line break, "x--Bound--" is plain data. The part is still open when the body
        // stops, so finish() refuses it, not a write.
        QTest::newRow("no line break before a delimiter")
            << QByteArray("--Bound\r\nContent-Disposition: form-data; "
                          "name=\"a\"\r\n\r\nx--Bound--")
            << 16 << 1024 << "refused 400 at the end";
        QTest::newRow("a part head without its empty line")
            << QByteArray("--Bound\r\nContent-Disposition: form-data; name=\"a\"\r\nx\r\n--Bound--") << 16
            << 1024 << "refused 400 at the end";
        QTest::newRow("a part head over 8 KiB")
            << "--Bound\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + QByteArray(9000, 'h') +
                   "\r\n\r\nx\r\n" + end
            << 16 << 1024 << "refused 400";
        const QByteArray headStart = "Content-Disposition: form-data; name=\"a\"\r\nX: ";
        // Fills the head to exactly 8192 bytes, not counting the empty line that ends it:
        // headStart has 45 bytes, so 8147 are added. This is the largest head taken.
        QTest::newRow("a part head of 8 KiB")
            << "--Bound\r\n" + headStart + QByteArray(8192 - headStart.size(), 'h') + "\r\n\r\nx\r\n" + end
            << 16 << 1024 << "a=x";
        // The outcome lacks "at the end", so a write must refuse it. A head that waited for its
        // empty line without a bound would grow in memory as long as the client kept sending.
        QTest::newRow("a part head over 8 KiB that never ends")
            << "--Bound\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + QByteArray(9000, 'h') << 16
            << 1024 << "refused 400";
        QTest::newRow("a part without a disposition")
            << QByteArray("--Bound\r\nContent-Type: text/plain\r\n\r\nx\r\n--Bound--") << 16 << 1024
            << "refused 400";
        QTest::newRow("a disposition other than form-data")
            << QByteArray("--Bound\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--Bound--")
            << 16 << 1024 << "refused 400";
        QTest::newRow("a disposition without a name")
            << QByteArray("--Bound\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nx\r\n--Bound--")
            << 16 << 1024 << "refused 400";
        QTest::newRow("a name whose quote never ends")
            << QByteArray("--Bound\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--Bound--") << 16
            << 1024 << "refused 400";
        QTest::newRow("more parts than the bound")
            << field("a", "1") + field("b", "2") + field("c", "3") + end << 2 << 1024 << "refused 413";
        QTest::newRow("as many parts as the bound")
            << field("a", "1") + field("b", "2") + end << 2 << 1024 << "a=1 | b=2";
        // The bound is on the sum of all fields: each value has 40 bytes and would fit in 64
        // alone, but together they have 80.
        QTest::newRow("fields past their bound, in the middle of a part")
            << field("a", QByteArray(40, 'x')) + field("b", QByteArray(40, 'y')) + end << 16 << 64
            << "refused 413";
        QTest::newRow("fields one byte past their bound")
            << field("a", QByteArray(32, 'x')) + field("b", QByteArray(33, 'y')) + end << 16 << 64
            << "refused 413";
        // The bound itself is allowed: 32 + 32 = 64 passes, while 32 + 33 = 65 in the row above is
        // refused.
        QTest::newRow("fields up to their bound")
            << field("a", QByteArray(32, 'x')) + field("b", QByteArray(32, 'y')) + end << 16 << 64
            << "a=" + QString(32, QLatin1Char('x')) + " | b=" + QString(32, QLatin1Char('y'));
        QTest::newRow("a file is not bounded as a field")
            << file(QByteArray(300, 'f')) + end << 16 << 64 << "file=file:" + QString(300, QLatin1Char('f'));
        QTest::newRow("a body that ends in a part's data")
            << field("a", "one") + "--Bound\r\nContent-Disposition: "
                                   "form-data; name=\"b\"\r\n\r\npart"
            << 16 << 1024 << "refused 400 at the end";
        // The delimiter is complete, but neither the line break of a next part nor the "--" of the
        // end follows, so the body is not finished.
        QTest::newRow("a body that ends after a delimiter")
            << field("a", "one") + "--Bound" << 16 << 1024 << "refused 400 at the end";
        QTest::newRow("a body that ends in the preamble")
            << QByteArray("just text") << 16 << 1024 << "refused 400 at the end";
        QTest::newRow("an empty body") << QByteArray() << 16 << 1024 << "refused 400 at the end";
    }
    void hostileBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, maxParts);
        QFETCH(int, maxFieldBytes);
        QFETCH(QString, outcome);
        const MultipartSink::Bounds bounds{maxParts, maxFieldBytes};
        const QString whole = feed({body}, bounds);
        QCOMPARE(ending(whole), outcome);
        // Runs up to and including the body's size, so the first or the second write can also be
        // empty, which must change nothing.
        for (qsizetype at = 0; at <= body.size(); ++at) {
            // A long body is split at every byte near the bytes the parser looks for.
            const auto near = [&](qsizetype i) {
                // Looks at up to 16 bytes, from 8 before the split to 7 after it, cut off at the
                // body's ends: a split at 100 looks at bytes 92 to 107, one at 3 at bytes 0 to 15.
                const QByteArrayView around =
                    QByteArrayView(body)
                        .sliced(std::max<qsizetype>(0, i - 8))
                        .first(std::min<qsizetype>(16, body.size() - std::max<qsizetype>(0, i - 8)));
                return around.contains('\r') || around.contains('\n') || around.contains('-');
            };
            // Skips the long runs of filler in the bodies with a 9000-byte head, where one split
            // is like the next and each would cost a full parse.
            if (body.size() > 1024 && !near(at))
                continue;
            const QByteArrayView view(body);
            const QString split = feed({view.first(at), view.sliced(at)}, bounds);
            if (ending(split) != ending(whole))
                QFAIL(qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(split)));
        }
        // Views into body, which outlives them. For the empty body the list stays empty, so
        // finish() is called with no write before it.
        QList<QByteArrayView> bytes;
        for (qsizetype at = 0; at < body.size(); ++at)
            bytes << QByteArrayView(body).sliced(at, 1);
        QCOMPARE(ending(feed(bytes, bounds)), ending(whole));
    }

    // The boundary is read from the content type as browsers and clients write it.
    void boundaries_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("made");
        QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=abc") << true;
        // The semicolon inside the quotes must not end the parameter.
        QTest::newRow("quoted, with a semicolon")
            << QByteArray("multipart/form-data; boundary=\"a;b\"") << true;
        // The media type is matched without regard to case, and the boundary need not be the first
        // parameter.
        QTest::newRow("among other parameters")
            << QByteArray("Multipart/Form-Data; charset=utf-8; boundary=abc") << true;
        QTest::newRow("none") << QByteArray("multipart/form-data") << false;
        QTest::newRow("empty") << QByteArray("multipart/form-data; boundary=") << false;
        QTest::newRow("quote never ends") << QByteArray("multipart/form-data; boundary=\"abc") << false;
        QTest::newRow("over 200 bytes") << "multipart/form-data; boundary=" + QByteArray(201, 'b') << false;
        QTest::newRow("another type") << QByteArray("multipart/mixed; boundary=abc") << false;
    }
    void boundaries()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, made);
        QTemporaryDir staging;
        Reply refusal;
        // No file fields and default bounds, since no body is fed: create() alone decides on the
        // content type.
        const auto sink = MultipartSink::create(contentType, staging.path(), {}, {}, &refusal);
        QCOMPARE(bool(sink), made);
        if (!made)
            QCOMPARE(refusal.status, 400);
    }
};

ORELO_TEST_MAIN(TestMultipartSink)
#include "tst_multipartsink.moc"
