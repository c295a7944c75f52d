#pragma once

#include "WavFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A long file decoded in pieces side by side: each piece starts a little before its seam, so its
// decoder and resampler have settled by then, and runs a little past the next seam, so every seam
// can be checked sample for sample against both pieces before they are joined. A seam that does
// not match (a container whose audio starts later than its picture, timestamps a seek cannot
// trust) or that proves nothing (silence, a tone that repeats within the search) makes the
// caller decode the file whole instead.
namespace DecodeSegments {

inline constexpr int rate = WavFiles::sampleRate;
inline constexpr qint64 lead = 1;         // s a piece begins before its seam
inline constexpr qint64 tail = 1;         // s a piece runs past the next seam
// s: each piece is an ffmpeg of its own, and starting one (loading its libraries, opening and
// seeking the file) costs about as much processor time as decoding five to eight minutes of
// sound. Only pieces of an hour keep that a small share of the decode they split.
inline constexpr qint64 shortestPiece = 3600;

// Whole seconds, so that every rate's sample count at a seam is exact.
struct Piece {
    qint64 from = 0;                // where its decode begins
    qint64 seam = 0;                // where its samples begin to count
    std::optional<qint64> until;    // where its decode ends; the last piece runs to the end

    // How long its decode runs: nullopt for the last piece, which runs to the end.
    [[nodiscard]] std::optional<qint64> span() const
    {
        return until ? std::optional<qint64>(*until - from) : std::nullopt;
    }
};

// The pieces for a file of `duration` seconds with up to `width` decodes to spare, none shorter
// than `shortest` seconds; empty when the file is best decoded whole.
[[nodiscard]] QList<Piece> plan(double duration, int width, qint64 shortest = shortestPiece);

// ffmpeg's arguments for one piece of `input` (an ffmpeg file argument): the first piece as a WAV
// with the plain 44-byte header, the others as bare samples. Of the sound stream `stream` (counted
// among the sound streams from 0) when given, else of the one ffmpeg takes by itself.
[[nodiscard]] QStringList arguments(const Piece& piece, bool first, const QString& input, const QString& output,
                                    std::optional<int> stream = std::nullopt);

// The pieces' further outputs of `perSecond` samples a second (bare 16-bit samples, one file per
// piece, in order) joined at the seams that join() checked; nullopt when a piece is missing or
// stopped short.
[[nodiscard]] std::optional<std::vector<qint16>> joinSamples(const QList<Piece>& pieces, const QStringList& files,
                                                             int perSecond);

// Checks every seam, then makes `output` of the pieces' counted samples (the first piece's file
// taken over and the others appended to it). `files` holds one output per piece, in order. False
// when a piece is missing or short, a seam does not hold, or the output could not be written.
[[nodiscard]] bool join(const QList<Piece>& pieces, const QStringList& files, const QString& output);

} // namespace DecodeSegments
