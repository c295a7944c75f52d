#pragma once

#include "AudioPreviewBackend.h"
#include "AudioPreviewPlayer.h"

#include <memory>

// The preview through Qt Multimedia, whose part is loaded from its module on first use. Without
// the module no file opens and no length is read; the page then shows no preview.
class QtAudioPreviewPlayer : public AudioPreviewPlayer {
    Q_OBJECT
public:
    explicit QtAudioPreviewPlayer(QObject* parent = nullptr);
    ~QtAudioPreviewPlayer() override;

    bool open(const QString& path) override;
    void setCurrentTime(double seconds) override;
    void play() override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;
    [[nodiscard]] std::optional<double> fileDuration(const QString& path) override;

private:
    AudioPreviewBackend* backend();

    std::unique_ptr<AudioPreviewBackend> m_backend;
    double m_seek = 0; // kept while nothing is open
};
