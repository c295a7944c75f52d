#pragma once

// Two spoken interviews and loopback answers for whole-run tests: a recorder WAV ("river") and a
// camera movie ("laugh"), each espeak-ng speech followed by three seconds of silence, plus the
// pieces of a scripted transcription and story that the model-service stand-ins answer with.
//
//   const SpokenInterviews::Media media = SpokenInterviews::make(dir.path());
//   QVERIFY2(media, qPrintable(media.error));
//   SpokenInterviews::useServer(server);   // keys and base URLs of both services

#include "FakeHttpServer.h"

#include <QJsonObject>
#include <QString>

namespace SpokenInterviews {

inline const QString kTranscriptions = QStringLiteral("/v1/audio/transcriptions");
inline const QString kMessages = QStringLiteral("/v1/messages");

inline const QString kRiverText = QStringLiteral("The river was cold that morning, and we carried the boats down to the "
                                                 "water long before the sun came up over the hills.");
inline const QString kLaughText = QStringLiteral("Nobody spoke for a long time, and then my father started to laugh at "
                                                 "the whole crazy plan we had made that winter.");

struct Media {
    QString river;       // mono 48 kHz WAV with a start timecode of 01:00:00
    QString laugh;       // QuickTime movie at 25 fps without a timecode
    QString laughSpeech; // the laugh's speech alone, for other cuts of the same movie
    double riverSpeech = 0, riverLength = 0, laughSpeechLength = 0, laughLength = 0;
    QString error; // why the media could not be made
    explicit operator bool() const { return error.isEmpty(); }
};

// Makes both interviews in `folder`.
[[nodiscard]] Media make(const QString& folder);

// The length of a media file as ffprobe reads it, in seconds.
[[nodiscard]] double durationOf(const QString& path);

// One line of a transcription answer.
[[nodiscard]] QJsonObject line(double start, double end, const QString& text);

// A word-timing answer: the first word `first` seconds in, then one word every `step` seconds.
[[nodiscard]] QJsonObject wordsAnswer(const QString& text, double first, double step);

// A Messages answer whose text is `story` in a fenced JSON block.
[[nodiscard]] FakeHttpServer::Response messagesAnswer(const QJsonObject& story);

// Test keys for both services.
void useTestKeys();
// Test keys, and both services' base URLs on `server`.
void useServer(const FakeHttpServer& server);

} // namespace SpokenInterviews
