#pragma once

// The audio the transcriber gets: every WAV the pipeline extracts or cuts for it is 16-bit mono
// at this rate. The one place the rate is set; the ingest, its WAV files and the word pass read it.
namespace TranscriptAudio {
inline constexpr int sampleRate = 16000;
} // namespace TranscriptAudio
