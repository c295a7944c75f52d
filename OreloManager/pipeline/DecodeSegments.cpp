#include "DecodeSegments.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace DecodeSegments {

namespace {

constexpr qint64 plainHeader = 44;
// Each seam is compared over half a second before it and a tenth after, and a seek that landed
// up to half a second off must not be able to match it too.
constexpr qint64 before = rate / 2;
constexpr qint64 after = rate / 10;
constexpr qint64 search = rate / 2;

struct Source {
    QFile file;
    qint64 dataOffset = 0; // in bytes
    qint64 samples = 0;
    qint64 firstSample = 0; // on the file's own axis
};

std::optional<std::vector<qint16>> readSamples(Source& source, qint64 from, qint64 count)
{
    const qint64 at = from - source.firstSample;
    if (at < 0 || count < 0 || at + count > source.samples)
        return std::nullopt;
    std::vector<qint16> samples(static_cast<std::size_t>(count));
    const qint64 bytes = count * 2;
    if (!source.file.seek(source.dataOffset + at * 2)
        || source.file.read(reinterpret_cast<char*>(samples.data()), bytes) != bytes)
        return std::nullopt;
    return samples;
}

// The samples at the seam agree in both pieces, and no other placement within the search agrees
// as well: a seam over silence or a steady tone proves nothing about where the later piece began.
bool seamHolds(Source& earlier, Source& later, qint64 seam)
{
    const qint64 start = seam - before;
    const qint64 count = before + after;
    const auto around = readSamples(earlier, start - search, count + 2 * search);
    const auto theirs = readSamples(later, start, count);
    if (!around || !theirs)
        return false;
    const qint16* ours = around->data() + search;
    const std::size_t bytes = static_cast<std::size_t>(count) * 2;
    if (std::memcmp(ours, theirs->data(), bytes) != 0)
        return false;
    if (std::all_of(ours, ours + count, [first = ours[0]](qint16 s) { return s == first; }))
        return false;
    for (qint64 shift = -search; shift <= search; ++shift) {
        if (shift != 0 && std::memcmp(ours + shift, ours, bytes) == 0)
            return false;
    }
    return true;
}

} // namespace

QList<Piece> plan(double duration, int width, qint64 shortest)
{
    shortest = std::max<qint64>(shortest, lead + tail + 2);
    if (!std::isfinite(duration) || duration <= 0 || width < 2)
        return {};
    const qint64 count = std::min<qint64>(width, static_cast<qint64>(duration / double(shortest)));
    if (count < 2)
        return {};
    QList<qint64> seams;
    for (qint64 k = 0; k < count; ++k)
        seams.append(static_cast<qint64>(std::floor(double(k) * duration / double(count))));
    QList<Piece> pieces;
    for (qint64 k = 0; k < count; ++k) {
        Piece piece;
        piece.seam = seams.at(k);
        piece.from = k == 0 ? 0 : piece.seam - lead;
        if (k + 1 < count)
            piece.until = seams.at(k + 1) + tail;
        pieces.append(piece);
    }
    return pieces;
}

QStringList arguments(const Piece& piece, bool first, const QString& input, const QString& output,
                      std::optional<int> stream)
{
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    if (piece.from > 0)
        args << QStringLiteral("-ss") << QString::number(piece.from);
    args << QStringLiteral("-i") << input;
    if (const auto span = piece.span())
        args << QStringLiteral("-t") << QString::number(*span);
    if (stream)
        args << QStringLiteral("-map") << QStringLiteral("0:a:") + QString::number(*stream);
    args << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QString::number(rate)
         << QStringLiteral("-acodec") << QStringLiteral("pcm_s16le") << QStringLiteral("-fflags") << QStringLiteral("+bitexact");
    if (!first)
        args << QStringLiteral("-f") << QStringLiteral("s16le");
    args << output;
    return args;
}

std::optional<std::vector<qint16>> joinSamples(const QList<Piece>& pieces, const QStringList& files, int perSecond)
{
    if (pieces.isEmpty() || files.size() != pieces.size())
        return std::nullopt;
    std::vector<qint16> out;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces.at(k);
        QFile file(files.at(k));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 held = file.size() / 2;
        if (const auto span = piece.span(); span && held != *span * perSecond)
            return std::nullopt;
        const qint64 from = (piece.seam - piece.from) * perSecond;
        const qint64 to = k + 1 < pieces.size() ? (pieces.at(k + 1).seam - piece.from) * perSecond : held;
        if (from > to || to > held || !file.seek(from * 2))
            return std::nullopt;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(to - from));
        const qint64 bytes = (to - from) * 2;
        if (file.read(reinterpret_cast<char*>(out.data() + at), bytes) != bytes)
            return std::nullopt;
    }
    // The samples are little-endian on disk.
    for (qint16& sample : out)
        sample = qFromLittleEndian(sample);
    return out;
}

bool join(const QList<Piece>& pieces, const QStringList& files, const QString& output)
{
    if (pieces.size() < 2 || files.size() != pieces.size())
        return false;
    std::vector<Source> sources(static_cast<std::size_t>(pieces.size()));
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        Source& source = sources[static_cast<std::size_t>(k)];
        source.file.setFileName(files.at(k));
        if (!source.file.open(QIODevice::ReadOnly))
            return false;
        qint64 bytes = source.file.size();
        if (k == 0) {
            const auto data = WavFiles::findData(source.file);
            if (!data || data->offset != plainHeader)
                return false;
            source.dataOffset = data->offset;
            bytes = data->size;
        }
        source.samples = bytes / 2;
        source.firstSample = pieces.at(k).from * rate;
        // A piece that stopped short of where it was asked to end met the file's end early: the
        // probe's length was wrong, and the pieces after it are not to be trusted.
        if (const auto span = pieces.at(k).span(); span && source.samples != *span * rate)
            return false;
    }
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        if (!seamHolds(sources[static_cast<std::size_t>(k - 1)], sources[static_cast<std::size_t>(k)],
                       pieces.at(k).seam * rate))
            return false;
    }

    // Where each piece's counted samples end: at the next seam, or where the last one ended.
    const auto endOf = [&](qsizetype k) {
        const Source& source = sources[static_cast<std::size_t>(k)];
        return k + 1 < pieces.size() ? pieces.at(k + 1).seam * rate : source.firstSample + source.samples;
    };
    // The first piece's file becomes the output, cut at the first seam; the others follow it.
    const qint64 total = endOf(pieces.size() - 1);
    if (total * 2 > std::numeric_limits<quint32>::max() - plainHeader)
        return false;
    sources.front().file.close();
    QFile::remove(output);
    if (!QFile::rename(files.first(), output))
        return false;
    QFile out(output);
    const qint64 firstEnd = plainHeader + pieces.at(1).seam * rate * 2;
    if (!out.open(QIODevice::ReadWrite) || !out.resize(firstEnd) || !out.seek(firstEnd))
        return false;
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        Source& source = sources[static_cast<std::size_t>(k)];
        const qint64 from = pieces.at(k).seam * rate;
        if (!source.file.seek((from - source.firstSample) * 2) || !WavFiles::copyBytes(source.file, (endOf(k) - from) * 2, out))
            return false;
    }
    return out.seek(0) && out.write(WavFiles::header(static_cast<quint32>(total * 2))) == plainHeader && out.flush();
}

} // namespace DecodeSegments
