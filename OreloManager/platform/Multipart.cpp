/*
 * Builds a form body around one file and serves it as a stream. fileForm() writes the text parts
 * and the file part's header into a head, the closing boundary into a tail, and opens a FileForm
 * over both. readData() then picks head, file or tail from m_offset, so only the head and tail
 * stay in memory. The boundary given to fileForm() must be the one given to contentType(), or the
 * receiver cannot split the body.
 */
#include "Multipart.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace Multipart {

namespace {
const QByteArray crlf = QByteArrayLiteral("\r\n");
} // namespace

QString newBoundary()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray contentType(const QString& boundary)
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toUtf8();
}

QString escapedFileName(const QString& fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        // The backslash needs escaping too: a name ending in one would otherwise escape the quote
        // that closes it. The name a"b becomes a\"b.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

FileForm::FileForm(QByteArray head, const QString& path, QByteArray tail)
    : m_head(std::move(head))
    , m_file(path)
    , m_tail(std::move(tail))
{
}

bool FileForm::open(OpenMode mode)
{
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // The size is fixed at opening, because size() and the place where the tail begins both depend
    // on it.
    m_fileSize = m_file.size();
    m_offset = 0;
    // Unbuffered: the position QIODevice reports is always the one readData continues from.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileForm::close()
{
    QIODevice::close();
    m_file.close();
}

qint64 FileForm::size() const
{
    return m_head.size() + m_fileSize + m_tail.size();
}

bool FileForm::seek(qint64 pos)
{
    // The end itself is a valid position. m_offset moves only once the base class has accepted the
    // seek, which keeps the two positions equal.
    if (pos < 0 || pos > size() || !QIODevice::seek(pos))
        return false;
    m_offset = pos;
    return true;
}

qint64 FileForm::readData(char* data, qint64 maxSize)
{
    qint64 done = 0;
    // One call may cross parts: with a head of 100 bytes and a long file, 300 bytes asked for at
    // offset 50 are 50 from the head and 250 from the file.
    while (done < maxSize && m_offset < size()) {
        qint64 got = 0;
        if (m_offset < m_head.size()) {
            got = std::min(maxSize - done, m_head.size() - m_offset);
            std::memcpy(data + done, m_head.constData() + m_offset, static_cast<size_t>(got));
        } else if (m_offset < m_head.size() + m_fileSize) {
            const qint64 inFile = m_offset - m_head.size();
            // Reading straight on needs no seek; after a rewind the file has to be moved back.
            // Bytes gathered before a failure are returned first, and -1 follows when the next
            // call fails at the same spot.
            if (m_file.pos() != inFile && !m_file.seek(inFile))
                return done > 0 ? done : -1;
            // Bounded by the size taken at opening, so a file that grows meanwhile cannot push the
            // tail out of place.
            got = m_file.read(data + done, std::min(maxSize - done, m_fileSize - inFile));
            if (got <= 0) // the file shrank or failed under us: the body can no longer be whole
                return done > 0 ? done : -1;
        } else {
            const qint64 inTail = m_offset - m_head.size() - m_fileSize;
            got = std::min(maxSize - done, m_tail.size() - inTail);
            std::memcpy(data + done, m_tail.constData() + inTail, static_cast<size_t>(got));
        }
        done += got;
        m_offset += got;
    }
    return done;
}

std::unique_ptr<FileForm> fileForm(const QString& boundary, const Fields& fields, const QString& path, QString* error,
                                   const QByteArray& fileType)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray head;
    // Names and values go in byte for byte, so they must not contain the boundary.
    for (const auto& [name, value] : fields) {
        head += "--" + b + crlf;
        head += "Content-Disposition: form-data; name=\"" + name + "\"" + crlf;
        head += crlf;
        head += value + crlf;
    }
    head += "--" + b + crlf;
    head += "Content-Disposition: form-data; name=\"file\"; filename=\""
            + escapedFileName(QFileInfo(path).fileName()).toUtf8() + "\"" + crlf;
    head += "Content-Type: " + fileType + crlf;
    head += crlf;
    // The line break before the closing boundary belongs to the boundary, not to the file's
    // content.
    auto form = std::make_unique<FileForm>(head, path, crlf + "--" + b + "--" + crlf);
    if (!form->open(QIODevice::ReadOnly)) {
        if (error)
            *error = form->errorString();
        return nullptr;
    }
    return form;
}

} // namespace Multipart
