#include "WavFiles.h"

#include "platform/WholeFile.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace WavFiles {

// Where the samples of a PCM WAV file lie: offset and length of its "data" chunk. A length the
// header leaves open (or overstates) is taken as the rest of the file.
std::optional<Data> findData(QFile& file)
{
    const qint64 fileSize = file.size();
    if (!file.seek(0))
        return std::nullopt;
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return std::nullopt;
    qint64 at = 12;
    while (at + 8 <= fileSize) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return std::nullopt;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("data")) {
            const qint64 rest = fileSize - (at + 8);
            const qint64 dataSize = (size == 0 || size == 0xFFFFFFFFu || size > rest) ? rest : size;
            return Data{at + 8, dataSize - dataSize % 2};
        }
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
}

// Whether the WAV's format chunk says 16 kHz mono 16-bit PCM, the form the extraction writes.
bool isExtractionFormat(QFile& file, qint64 dataOffset)
{
    qint64 at = 12;
    while (at + 8 <= dataOffset) {
        if (!file.seek(at))
            return false;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return false;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("fmt ")) {
            const QByteArray format = file.read(16);
            return size >= 16 && format.size() == 16 && qFromLittleEndian<quint16>(format.constData()) == 1
                   && qFromLittleEndian<quint16>(format.constData() + 2) == 1
                   && qFromLittleEndian<quint32>(format.constData() + 4) == sampleRate
                   && qFromLittleEndian<quint16>(format.constData() + 14) == 16;
        }
        at += 8 + size + (size % 2);
    }
    return false;
}

QByteArray header(quint32 dataSize)
{
    QByteArray header;
    header.reserve(44);
    const auto u32 = [&header](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        header.append(bytes, 4);
    };
    const auto u16 = [&header](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        header.append(bytes, 2);
    };
    header.append("RIFF");
    u32(36 + dataSize);
    header.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(sampleRate);
    u32(bytesPerSecond);
    u16(2);  // block align
    u16(16); // bits per sample
    header.append("data");
    u32(dataSize);
    return header;
}

// Copies `size` bytes from the current position of `in` to `out`, a block at a time.
bool copyBytes(QFile& in, qint64 size, QFile& out)
{
#ifdef Q_OS_LINUX
    // Inside the kernel where it can: no pass of an hour's samples through this process.
    if (size > 0 && in.handle() >= 0 && out.handle() >= 0 && out.flush()) {
        const qint64 inStart = in.pos();
        const qint64 outStart = out.pos();
        loff_t inAt = inStart;
        loff_t outAt = outStart;
        qint64 left = size;
        while (left > 0) {
            const ssize_t copied = ::copy_file_range(in.handle(), &inAt, out.handle(), &outAt,
                                                     static_cast<std::size_t>(std::min<qint64>(left, 1 << 30)), 0);
            if (copied <= 0)
                break;
            left -= copied;
        }
        // The rest, if any (a file system that copies nothing this way), goes the plain way.
        if (!in.seek(inStart + (size - left)) || !out.seek(outStart + (size - left)))
            return false;
        size = left;
    }
#endif
    constexpr qint64 block = 1 << 20;
    QByteArray buffer(static_cast<qsizetype>(std::min(block, std::max<qint64>(size, 0))), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 got = in.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (got <= 0 || out.write(buffer.constData(), got) != got)
            return false;
        left -= got;
    }
    return true;
}

namespace {

// Where each part's samples lie and their total; nullopt when a part is unreadable or the total
// is beyond what a WAV header can describe (over 37 hours).
std::optional<std::pair<QList<Data>, qint64>> layoutOf(const QStringList& parts)
{
    qint64 total = 0;
    QList<Data> layout;
    for (const QString& part : parts) {
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto data = findData(file);
        if (!data)
            return std::nullopt;
        layout.append(*data);
        total += data->size;
    }
    if (total > 0xFFFFFFFFll - 36)
        return std::nullopt;
    return std::pair{layout, total};
}

} // namespace

// Joins 16 kHz mono 16-bit WAV parts into one WAV, streaming so memory stays flat.
bool join(const QStringList& parts, const QString& output)
{
    const auto found = layoutOf(parts);
    if (!found)
        return false;
    const auto& [layout, total] = *found;

    QFile out(output);
    if (!WholeFile::openOwn(out) || !out.resize(0))
        return false;
    if (out.write(header(static_cast<quint32>(total))) != 44)
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QFile file(parts.at(i));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(layout.at(i).offset)
            || !copyBytes(file, layout.at(i).size, out))
            return false;
    }
    return out.flush();
}

Failable<> joinOntoFirst(const QStringList& parts, const QString& output)
{
    const auto found = layoutOf(parts);
    if (!found || parts.isEmpty())
        return Failable<>::failed(QStringLiteral("a part of it could not be read"));
    const auto& [layout, total] = *found;
    constexpr qint64 plainHeader = 44;
    const auto copied = [&output, &parts] {
        return join(parts, output) ? Failable<>::done() : Failable<>::failed(QStringLiteral("it could not be written"));
    };
    if (layout.first().offset != plainHeader)
        return copied();
    QFile::remove(output);
    if (!QFile::rename(parts.first(), output))
        return copied();
    QFile out(output);
    // The first part's samples stay where they are; the others follow them.
    const qint64 end = plainHeader + layout.first().size;
    if (!out.open(QIODevice::ReadWrite) || !out.resize(end) || !out.seek(end))
        return Failable<>::failed(out.errorString());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QFile file(parts.at(i));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(layout.at(i).offset))
            return Failable<>::failed(file.errorString());
        if (!copyBytes(file, layout.at(i).size, out))
            return Failable<>::failed(out.error() != QFileDevice::NoError ? out.errorString() : file.errorString());
    }
    if (!out.seek(0) || out.write(header(static_cast<quint32>(total))) != plainHeader || !out.flush())
        return Failable<>::failed(out.errorString());
    return Failable<>::done();
}

} // namespace WavFiles
