#pragma once

#include "AudioPreviewBackend.h"
#include "AudioPreviewPlayer.h"

#include <memory>

// One length the media backend was asked for, held by the request alone: `arrived` once it is
// known, destroyed when the backend drops the request unanswered.
class DurationAnswer : public QObject {
    Q_OBJECT
signals:
    void arrived();
};

// The preview through Qt Multimedia, whose part is loaded from its module on first use. Without
// the module no file opens and no length is read; the page then shows no preview.
class QtAudioPreviewPlayer : public AudioPreviewPlayer {
    Q_OBJECT
public:
    explicit QtAudioPreviewPlayer(QObject* parent = nullptr);
    // A player on `backend` instead of the module's.
    explicit QtAudioPreviewPlayer(std::unique_ptr<AudioPreviewBackend> backend, QObject* parent = nullptr);
    ~QtAudioPreviewPlayer() override;

    bool open(const QString& path, int soundStream) override;
    [[nodiscard]] QString openProblem() const override { return m_openProblem; }
    void setCurrentTime(double seconds) override;
    void play() override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;
    [[nodiscard]] QCoro::Task<std::optional<double>> fileDuration(QString path) override;

private:
    AudioPreviewBackend* backend();

    std::unique_ptr<AudioPreviewBackend> m_backend;
    double m_seek = 0; // kept while nothing is open
    QString m_openProblem;
};
