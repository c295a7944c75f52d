#include "EditListFile.h"

#include <QSaveFile>

namespace EditListFile {

void write(const QString& path, const QString& text)
{
    write(path, text.toUtf8());
}

void write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    const auto fail = [&] {
        throw EditListWriteError(QStringLiteral("Could not write \"%1\": %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    if (file.write(bytes) != bytes.size())
        fail();
    // commit() does not notice a flush that stopped short (a disk that filled up mid-write) and
    // would put the cut-off file in place of the old one; flushing first reports it.
    if (!file.flush())
        fail();
    if (!file.commit())
        fail();
}

void write(const QString& path, const std::function<void(Utf8Out&)>& produce)
{
    QSaveFile file(path);
    const auto fail = [&] {
        throw EditListWriteError(QStringLiteral("Could not write \"%1\": %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    QByteArray buffer;
    Utf8Out out(buffer, &file);
    produce(out);
    if (!out.flush())
        fail();
    if (!file.flush())
        fail();
    if (!file.commit())
        fail();
}

} // namespace EditListFile
