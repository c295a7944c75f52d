#include "QtAudioPreviewPlayer.h"

#include "platform/Numbers.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

QtAudioPreviewPlayer::QtAudioPreviewPlayer(QObject* parent)
    : AudioPreviewPlayer(parent)
    , m_player(new QMediaPlayer(this))
    , m_output(new QAudioOutput(this))
{
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            m_loaded = true;
            applyPending();
        }
    });
}

bool QtAudioPreviewPlayer::open(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    m_player->stop();
    m_loaded = false;
    m_pendingSeek = 0;
    m_pendingPlay = false;
    m_player->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    return m_player->error() == QMediaPlayer::NoError;
}

void QtAudioPreviewPlayer::setCurrentTime(double seconds)
{
    m_pendingSeek = seconds;
    if (m_loaded)
        m_player->setPosition(Numbers::toInt64(seconds * 1000.0));
}

void QtAudioPreviewPlayer::play()
{
    m_pendingPlay = true;
    if (m_loaded)
        applyPending();
}

void QtAudioPreviewPlayer::stop()
{
    m_pendingPlay = false;
    m_player->stop();
}

double QtAudioPreviewPlayer::currentTime() const
{
    if (!m_loaded)
        return m_pendingSeek;
    return static_cast<double>(m_player->position()) / 1000.0;
}

std::optional<double> QtAudioPreviewPlayer::fileDuration(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    // Only for media the run never probed; a short wait for the backend to read the header.
    QMediaPlayer probe;
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    connect(&probe, &QMediaPlayer::durationChanged, &loop, &QEventLoop::quit);
    connect(&probe, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    probe.setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    if (probe.duration() <= 0 && probe.error() == QMediaPlayer::NoError)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (probe.duration() <= 0)
        return std::nullopt;
    return static_cast<double>(probe.duration()) / 1000.0;
}

void QtAudioPreviewPlayer::applyPending()
{
    m_player->setPosition(Numbers::toInt64(m_pendingSeek * 1000.0));
    if (m_pendingPlay)
        m_player->play();
}
