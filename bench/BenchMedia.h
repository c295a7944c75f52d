#pragma once

#include <QString>

// The generated 60-minute, two-file interview the benchmarks share: a 30-minute camera file with
// a stereo AAC track and a start timecode, and a 30-minute stereo recorder WAV. Made on the first
// run and kept in `folder` for later ones.
namespace BenchMedia {

[[nodiscard]] bool ensureInterview(const QString& folder, QString& camera, QString& recorder);

} // namespace BenchMedia
