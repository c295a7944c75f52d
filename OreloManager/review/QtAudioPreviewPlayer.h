#pragma once

#include "AudioPreviewPlayer.h"

class QAudioOutput;
class QMediaPlayer;

// The preview through Qt Multimedia. Loading is asynchronous there, so a seek and a play asked
// for before the file is loaded are applied once it is.
class QtAudioPreviewPlayer : public AudioPreviewPlayer {
    Q_OBJECT
public:
    explicit QtAudioPreviewPlayer(QObject* parent = nullptr);

    bool open(const QString& path) override;
    void setCurrentTime(double seconds) override;
    void play() override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;
    [[nodiscard]] std::optional<double> fileDuration(const QString& path) override;

private:
    void applyPending();

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    double m_pendingSeek = 0;
    bool m_pendingPlay = false;
    bool m_loaded = false;
};
