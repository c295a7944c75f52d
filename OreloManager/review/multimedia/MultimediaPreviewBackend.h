#pragma once

#include "../AudioPreviewBackend.h"

#include <QObject>

class QAudioOutput;
class QMediaPlayer;

// The preview through Qt Multimedia. Loading is asynchronous there, so a seek and a play asked
// for before the file is loaded are applied once it is.
class MultimediaPreviewBackend : public AudioPreviewBackend {
public:
    MultimediaPreviewBackend();
    ~MultimediaPreviewBackend() override;

    bool open(const QString& path, int soundStream) override;
    [[nodiscard]] QString openProblem() const override { return m_openProblem; }
    void setPosition(qint64 milliseconds) override;
    void play() override;
    void stop() override;
    [[nodiscard]] qint64 position() const override;
    void requestDuration(const QString& path, std::function<void(qint64)> done) override;

private:
    void applyPending();
    // Looks for a sound output now; makes the player's audio output once one can exist.
    bool hasSoundOutput();

    QObject m_owner; // parent of the player and its output
    // Made with their output once a sound server listens.
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    qint64 m_pendingSeek = 0;
    bool m_pendingPlay = false;
    int m_soundStream = 0; // the stream the open file plays
    bool m_loaded = false;
    bool m_open = false; // the last open() succeeded
    QString m_openProblem;
};
