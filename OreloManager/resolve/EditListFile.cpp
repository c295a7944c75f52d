#include "EditListFile.h"

#include <QSaveFile>

namespace EditListFile {

void write(const QString& path, const QString& text)
{
    QSaveFile file(path);
    const auto fail = [&] {
        throw EditListWriteError(QStringLiteral("Could not write \"%1\": %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        fail();
    if (!file.commit())
        fail();
}

} // namespace EditListFile
