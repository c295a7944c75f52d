#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

// multipart/form-data bodies with text fields and one file part, as the transcription endpoint
// and the maker's upload take them. The file is read from disk as the body is sent, never held
// in memory whole.
namespace Multipart {

using Fields = QList<std::pair<QByteArray, QByteArray>>; // name, value

// A fresh upper-case UUID text, new for every request.
[[nodiscard]] QString newBoundary();

// "multipart/form-data; boundary=" + boundary
[[nodiscard]] QByteArray contentType(const QString& boundary);

// A file name for the part's header: a quote or backslash in it is escaped and line breaks are
// dropped so that a strange name can never end the header early (ordinary names pass unchanged).
[[nodiscard]] QString escapedFileName(const QString& fileName);

// The body as a read-only, seekable device: the fixed head, the file's bytes, the fixed tail.
class FileForm : public QIODevice {
public:
    FileForm(QByteArray head, const QString& path, QByteArray tail);

    // Opens the file for reading; on failure errorString() holds the file's error text.
    bool open(OpenMode mode) override;
    void close() override;
    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    QFile m_file;
    QByteArray m_tail;
    qint64 m_fileSize = 0;
    qint64 m_offset = 0;
};

// The body: each field in order ("--boundary", its Content-Disposition, an empty line, the
// value), then the file part named "file" with the file's last path component and `fileType`,
// then the closing boundary. Opened already; null with `error` set when the file cannot be read.
[[nodiscard]] std::unique_ptr<FileForm> fileForm(const QString& boundary, const Fields& fields, const QString& path,
                                                 QString* error, const QByteArray& fileType = "audio/wav");

} // namespace Multipart
