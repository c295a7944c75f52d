#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The part of the preview that needs Qt Multimedia. It lives in a module of its own that is
// loaded the first time a preview plays or measures a file, so the media libraries are not
// loaded at every start of the application.
class AudioPreviewBackend {
public:
    virtual ~AudioPreviewBackend() = default;

    // `path` is an absolute path to a readable file, played on its sound stream `soundStream`.
    // False when it cannot be played, also when the machine has no sound output.
    virtual bool open(const QString& path, int soundStream) = 0;
    // Why the last open() failed, in words for the page; empty after one that succeeded.
    [[nodiscard]] virtual QString openProblem() const = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual qint64 position() const = 0;
    // Asks for the length of the file in milliseconds: `done` is called once, from the event loop or
    // before this returns, with 0 or less when it cannot be read. Not called when the backend is
    // destroyed first.
    virtual void requestDuration(const QString& path, std::function<void(qint64)> done) = 0;
};

// The module's one exported function.
using AudioPreviewBackendFactory = AudioPreviewBackend* (*)();
#define ORELO_AUDIO_PREVIEW_FACTORY "orelo_createAudioPreviewBackend"
