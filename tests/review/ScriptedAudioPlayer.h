#pragma once

#include "review/AudioPreviewPlayer.h"

#include <QCoro/QCoroSignal>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A player whose clock only moves when the test says so. It records what the page asked of it.
class ScriptedAudioPlayer : public AudioPreviewPlayer {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString openedPath READ openedPath NOTIFY changed)
    Q_PROPERTY(int openedStream READ openedStream NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double seekedTo READ seekedTo NOTIFY changed)
    Q_PROPERTY(int playCount READ playCount NOTIFY changed)
    Q_PROPERTY(int stopCount READ stopCount NOTIFY changed)
    // Paths that fail to open, and lengths the player reports for files the page asks about.
    Q_PROPERTY(QStringList failingPaths MEMBER m_failingPaths)
    // What the player says of a path that fails to open.
    Q_PROPERTY(QString failureText MEMBER m_failureText)
    Q_PROPERTY(QVariantMap durations MEMBER m_durations)
    // While held, a length asked for is answered only at releaseDurations(); and how many were asked.
    Q_PROPERTY(bool holdDurations MEMBER m_holdDurations)
    Q_PROPERTY(int durationRequests READ durationRequests NOTIFY changed)

public:
    using AudioPreviewPlayer::AudioPreviewPlayer;

    bool open(const QString& path, int soundStream) override
    {
        if (m_failingPaths.contains(path)) {
            m_openProblem = m_failureText;
            return false;
        }
        m_openProblem.clear();
        m_openedPath = path;
        m_openedStream = soundStream;
        m_playing = false;
        m_time = 0;
        emit changed();
        return true;
    }
    [[nodiscard]] QString openProblem() const override { return m_openProblem; }
    void setCurrentTime(double seconds) override
    {
        m_time = seconds;
        m_seekedTo = seconds;
        emit changed();
    }
    void play() override
    {
        m_playing = true;
        ++m_playCount;
        emit changed();
    }
    void stop() override
    {
        m_playing = false;
        ++m_stopCount;
        emit changed();
    }
    [[nodiscard]] double currentTime() const override { return m_time; }
    [[nodiscard]] QCoro::Task<std::optional<double>> fileDuration(QString path) override
    {
        ++m_durationRequests;
        emit changed();
        if (m_holdDurations)
            co_await qCoro(this, &ScriptedAudioPlayer::durationsReleased);
        ++m_durationAnswers;
        if (!m_durations.contains(path))
            co_return std::nullopt;
        co_return m_durations.value(path).toDouble();
    }
    Q_INVOKABLE void releaseDurations()
    {
        m_holdDurations = false;
        emit durationsReleased();
    }

    // Moves the clock of a playing file.
    Q_INVOKABLE void advance(double seconds)
    {
        if (m_playing)
            m_time += seconds;
    }

    [[nodiscard]] const QString& openedPath() const { return m_openedPath; }
    [[nodiscard]] int openedStream() const { return m_openedStream; }
    [[nodiscard]] bool playing() const { return m_playing; }
    [[nodiscard]] double seekedTo() const { return m_seekedTo; }
    [[nodiscard]] int playCount() const { return m_playCount; }
    [[nodiscard]] int stopCount() const { return m_stopCount; }
    [[nodiscard]] int durationRequests() const { return m_durationRequests; }
    // Held requests are answered from the event loop after their release.
    [[nodiscard]] int durationAnswers() const { return m_durationAnswers; }

signals:
    void changed();
    void durationsReleased();

private:
    QString m_openedPath;
    int m_openedStream = 0;
    bool m_playing = false;
    double m_time = 0;
    double m_seekedTo = 0;
    int m_playCount = 0;
    int m_stopCount = 0;
    QString m_failureText;
    QString m_openProblem;
    QStringList m_failingPaths;
    QVariantMap m_durations;
    bool m_holdDurations = false;
    int m_durationRequests = 0;
    int m_durationAnswers = 0;
};
