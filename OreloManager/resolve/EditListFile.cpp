/*
 * Every form of edit list ends in one WholeFile write, whose failure is thrown with the path and
 * reason.
 */
#include "EditListFile.h"

#include "platform/WholeFile.h"

namespace EditListFile {

namespace {

void throwUnless(const QString& path, const Failable<>& written)
{
    if (!written)
        throw EditListWriteError(QStringLiteral("Could not write \"%1\": %2").arg(path, written.reason()));
}

} // namespace

void write(const QString& path, const QString& text)
{
    // The QByteArray picks the bytes overload, not this one again.
    write(path, text.toUtf8());
}

void write(const QString& path, const QByteArray& bytes)
{
    throwUnless(path, WholeFile::write(path, bytes));
}

void write(const QString& path, const std::function<void(Utf8Out&)>& produce)
{
    throwUnless(path, WholeFile::write(path, [&](QIODevice& file) {
                    QByteArray buffer;
                    Utf8Out out(buffer, &file);
                    produce(out);
                    // Sends on what the last chunk left in the buffer; the result tells WholeFile
                    // whether producing succeeded.
                    return out.flush();
                }));
}

} // namespace EditListFile
