#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the review page's preview needs of an audio player: open a file by path, seek, play, stop,
// read the playing time and a file's length. The application plays through Qt Multimedia; tests
// hand the page a scripted player whose clock they move themselves.
class AudioPreviewPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("an interface")
public:
    using QObject::QObject;

    // Opens `path` for playing its sound stream `soundStream` (counted among its sound streams),
    // replacing what was open; false when it cannot be opened or there is no sound output.
    virtual bool open(const QString& path, int soundStream) = 0;
    // Why the last open() failed, in words for the page (no sound output, a file gone); empty
    // when it did not fail or the player cannot tell.
    [[nodiscard]] virtual QString openProblem() const { return {}; }
    virtual void setCurrentTime(double seconds) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Seconds into the open file.
    [[nodiscard]] virtual double currentTime() const = 0;
    // The length of the file at `path`, when it can be read. Reading it may take a while (the
    // header is read by the media backend); the page stays live meanwhile.
    [[nodiscard]] virtual QCoro::Task<std::optional<double>> fileDuration(QString path) = 0;
};
