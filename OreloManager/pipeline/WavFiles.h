#pragma once

#include "TranscriptAudio.h"

#include "platform/Failable.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <optional>

// The 16 kHz mono 16-bit PCM WAV files of the ingest, read and written by our own code.
namespace WavFiles {

inline constexpr int sampleRate = TranscriptAudio::sampleRate;
inline constexpr int bytesPerSecond = sampleRate * 2; // 16-bit mono

// Where the samples of a PCM WAV file lie: offset and length of its "data" chunk. A length the
// header leaves open (or overstates) is taken as the rest of the file.
struct Data {
    qint64 offset = 0;
    qint64 size = 0;
};
[[nodiscard]] std::optional<Data> findData(QFile& file);
// Whether the WAV's format chunk says 16 kHz mono 16-bit PCM, the form the extraction writes.
[[nodiscard]] bool isExtractionFormat(QFile& file, qint64 dataOffset);
// The 44-byte header of a WAV holding `dataSize` bytes of samples.
[[nodiscard]] QByteArray header(quint32 dataSize);
// Copies `size` bytes from the current position of `in` to `out`; both end up after them.
[[nodiscard]] bool copyBytes(QFile& in, qint64 size, QFile& out);
// Joins WAV parts into one WAV, streaming so memory stays flat.
[[nodiscard]] bool join(const QStringList& parts, const QString& output);
// The same WAV as join(), made by taking over the first part (moved to `output`) when its
// samples follow a plain 44-byte header, so only the later parts are copied. When it fails, why.
[[nodiscard]] Failable<> joinOntoFirst(const QStringList& parts, const QString& output);

} // namespace WavFiles
