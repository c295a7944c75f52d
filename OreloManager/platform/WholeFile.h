#pragma once

#include "platform/Failable.h"

#include <QString>

#include <functional>

class QByteArray;
class QFile;
class QIODevice;

// Every file the program and the service keep is written here, whole or not at all: the new
// content goes to a temporary file beside the old one, is flushed to the disk, and only then takes
// the old one's place. A write that fails (a full disk, a quota, a folder that cannot be written)
// leaves the old file as it was and says why. A link (symbolic or hard) at the path is replaced,
// never written through.
namespace WholeFile {

enum class Access {
    Shared, // as the user's other files: the old file's permissions, or the umask's
    Private, // the owner's alone (tokens, keys)
};

Failable<> write(const QString& path, const QByteArray& bytes, Access access = Access::Shared);

// The same, for content too large to hold at once: `produce` writes it to the device and returns
// false when it could not.
Failable<> write(const QString& path, const std::function<bool(QIODevice&)>& produce,
                 Access access = Access::Shared);

// The flush every write waits for (fsync): of the new file before it takes the old one's place,
// then of the folder. A test stands in for it to watch the order, or to make it fail; nullptr puts
// fsync back.
using Flush = int (*)(int fd);
void setFlush(Flush flush);

// Opens `file` (whose name is set) to be written over in place, for the large working files that
// are cut again and again (audio chunks and spans). A link at the path is removed first and a new
// file made in its place, so nothing outside is written through it.
bool openOwn(QFile& file);

} // namespace WholeFile
