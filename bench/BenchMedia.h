#pragma once

#include <QString>

// The generated two-file interview the benchmarks share: a camera file with a stereo AAC track
// and a start timecode, and a stereo recorder WAV, each half of `minutes` long (60: two 30-minute
// files). Made on the first run and kept in `folder` for later ones.
namespace BenchMedia {

[[nodiscard]] bool ensureInterview(const QString& folder, QString& camera, QString& recorder, int minutes = 60);

} // namespace BenchMedia
