#pragma once

#include <QByteArray>
#include <QString>

// The multipart/form-data body of one speech-to-text request, byte for byte: the text fields
// "model", "response_format", "timestamp_granularities[]" and, unless the language is exactly
// "auto", "language"; then the audio file part.
namespace Multipart {

// A fresh upper-case UUID text, new for every request.
[[nodiscard]] QString newBoundary();

// "multipart/form-data; boundary=" + boundary
[[nodiscard]] QByteArray contentType(const QString& boundary);

// `granularity` is "segment" or "word". `fileName` is the last path component of the audio
// file; a quote or backslash in it is escaped and line breaks are dropped so that a strange
// name can never end the header early (ordinary names pass unchanged).
[[nodiscard]] QByteArray transcriptionBody(const QString& boundary, const QString& granularity,
                                           const QString& language, const QString& fileName,
                                           const QByteArray& fileBytes);

[[nodiscard]] QString escapedFileName(const QString& fileName);

} // namespace Multipart
