#pragma once

// Media made at test time with the real ffmpeg and espeak-ng, into a folder the test owns
// (usually a QTemporaryDir). Nothing is cached between test processes; each call writes its file
// anew (overwriting one of the same name).
//
//   QTemporaryDir dir;
//   const auto wav = MediaFixtures::speech(dir.path());
//   if (!wav)
//       QFAIL(qPrintable(wav.error));   // or QSKIP when the tools are missing
//   const auto clip = MediaFixtures::video(dir.path(), 4, "10:00:00:12");
//
// Levels are peak levels in dBFS (a sine's RMS level is 3 dB lower).

#include <QList>
#include <QString>
#include <QStringList>

namespace MediaFixtures {

struct Made {
    QString path;  // the file made; empty on failure
    QString error; // why it failed
    explicit operator bool() const { return !path.isEmpty(); }
};

// Sentences espeak-ng reads for speech().
inline constexpr const char* kSpeechText =
    "The river was quiet that morning. We walked for an hour before anyone spoke. "
    "Then my father stopped and said: this is where it all began.";

// Mono 16-bit WAV of espeak-ng reading `text`, resampled to `sampleRate` (espeak speaks at 22050 Hz).
[[nodiscard]] Made speech(const QString& folder, const QString& text = QString::fromUtf8(kSpeechText),
                          int sampleRate = 16000, const QString& name = QStringLiteral("speech.wav"));

// A sine tone of `seconds` at `peakDb` dBFS: 16-bit WAV.
[[nodiscard]] Made tone(const QString& folder, double seconds, double peakDb,
                        const QString& name = QStringLiteral("tone.wav"), int frequency = 440,
                        int sampleRate = 48000, int channels = 1);

// Stereo 48 kHz WAV of a 440 Hz tone, left channel at -6 dBFS, right at -26 dBFS.
[[nodiscard]] Made stereoLeftLouder(const QString& folder, double seconds = 3,
                                    const QString& name = QStringLiteral("stereo.wav"));

// Digital silence, mono 16-bit WAV.
[[nodiscard]] Made silence(const QString& folder, double seconds,
                           const QString& name = QStringLiteral("silence.wav"), int sampleRate = 16000);

// A file shorter than 10 seconds (a 3 s tone at -20 dBFS), mono 48 kHz WAV.
[[nodiscard]] Made shortFile(const QString& folder, const QString& name = QStringLiteral("short.wav"));

// Mono 44.1 kHz MP3 of a 440 Hz tone at -12 dBFS.
[[nodiscard]] Made mp3Mono(const QString& folder, double seconds = 3,
                           const QString& name = QStringLiteral("mono.mp3"));

// A small QuickTime movie: testsrc picture (160x120) at `fps`, stereo 48 kHz AAC audio, and a start
// timecode (e.g. "10:00:00:12"; empty: none). The audio is a 440 Hz sine at -12 dBFS, or the audio
// of `audioSource` (cut or padded with silence to `seconds`) when given.
[[nodiscard]] Made video(const QString& folder, double seconds = 4,
                         const QString& startTimecode = QStringLiteral("10:00:00:12"), int fps = 25,
                         const QString& name = QStringLiteral("clip.mov"), const QString& audioSource = {});

// Files as cameras and recorders write them.
//
// A camera's QuickTime movie: like video(), at a rate given as ffmpeg writes it ("30000/1001",
// "25"); a drop-frame start timecode is written with ';' ("00:59:59;28").
[[nodiscard]] Made camera(const QString& folder, double seconds, const QString& startTimecode, const QString& rate,
                          const QString& name);
// A broadcast WAV: 24-bit mono tone at `sampleRate` whose bext chunk starts it `startSeconds`
// after midnight (its time reference: that time in samples, to the nearest). Like every WAV, it
// has no frame rate.
[[nodiscard]] Made broadcastWav(const QString& folder, double seconds, double startSeconds, const QString& name,
                                int sampleRate = 48000);
// A camera's QuickTime movie whose container keeps its start label as written, `label`, even one
// no clock shows ("01:00:00:25" at 25 fps); its timecode track holds what ffmpeg makes of it
// ("01:00:01:00"). Named ".mkv", a Matroska file that keeps only the tag ("TIMECODE").
[[nodiscard]] Made cameraLabelled(const QString& folder, double seconds, const QString& label, const QString& rate,
                                  const QString& name);
// A camera's MP4 with a cover picture (a PNG as an attached picture stream, which ffprobe gives
// a rate of 90000) besides its video at `rate`.
[[nodiscard]] Made cameraWithCover(const QString& folder, double seconds, const QString& startTimecode,
                                   const QString& rate, const QString& name);
// A phone's recording: a variable-frame-rate movie whose timestamps (a 1/600 s time base) make
// ffprobe report an odd rate, 59/2 (29.5 fps), no standard rate.
[[nodiscard]] Made phone(const QString& folder, double seconds, const QString& name = QStringLiteral("phone.mov"));

// A camera whose sound starts after its picture: 6 s of picture at 25 fps from 09:00:00:00, and
// 5 s of PCM sound from 0.4 s in, so the sound ends before the picture does.
[[nodiscard]] Made lateSoundCamera(const QString& folder, const QString& name = QStringLiteral("late.mov"));
// A camera's QuickTime movie with a sound stream for each of `sounds` (lavfi sources, e.g.
// "anullsrc=sample_rate=48000:channel_layout=mono" for digital silence), in that order: `seconds`
// of picture at 25 fps and of each sound, as mono 16-bit PCM, as a camera writes its inputs.
// With `starts`, sound k begins starts[k] seconds into the file's clock (a recorder fed in late).
[[nodiscard]] Made cameraWithSoundStreams(const QString& folder, double seconds, const QStringList& sounds,
                                          const QString& name = QStringLiteral("C0001.MOV"),
                                          const QList<double>& starts = {});
// A camera with one stereo sound stream of `sound` (a lavfi source of two channels), kept apart.
[[nodiscard]] Made cameraWithStereoSound(const QString& folder, double seconds, const QString& sound,
                                         const QString& name = QStringLiteral("C0001.MOV"));
// The sound of `file` (a path without ':', ',', quotes or backslashes, as a temporary folder's) as
// such a source, padded with silence to any length.
[[nodiscard]] QString soundOf(const QString& file);
// lateSoundCamera() and, after it, a 12 s recorder take "talk.wav" (a -12 dBFS tone): an older mine's
// two files. The paths in that order, or the error of the first file that could not be made.
struct LateSoundPair {
    QStringList paths;
    QString error;
    explicit operator bool() const { return !paths.isEmpty(); }
};
[[nodiscard]] LateSoundPair lateSoundCameraAndTalk(const QString& folder);

// Runs ffmpeg (-y -v error prepended) and makes `output`; for fixtures not covered above.
[[nodiscard]] Made ffmpeg(const QStringList& arguments, const QString& output);
// The same, for arguments that end with the file to make.
[[nodiscard]] Made ffmpeg(const QStringList& arguments);

} // namespace MediaFixtures
