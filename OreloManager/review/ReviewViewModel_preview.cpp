// The segment preview: where a story time lies in the media, and playing it on the preview player.
#include "ReviewViewModel.h"

#include "PreviewLocator.h"
#include "QtAudioPreviewPlayer.h"

#include "platform/Paths.h"

#include <QFile>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

QJsonObject readProbeCache()
{
    QFile file(Paths::cacheDir() + QStringLiteral("/probe_results.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    // Anything but an object of objects counts as no cache.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject())
            return {};
    }
    return object;
}

// A timer interval for a preview length: never negative, never beyond what QTimer takes.
int intervalFor(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(ms);
}

} // namespace

AudioPreviewPlayer* ReviewViewModel::player()
{
    if (!m_player) {
        if (!m_ownPlayer)
            m_ownPlayer = new QtAudioPreviewPlayer(this);
        m_player = m_ownPlayer;
    }
    return m_player;
}

void ReviewViewModel::setPlayer(AudioPreviewPlayer* player)
{
    if (m_player == player)
        return;
    stopPlayback();
    m_player = player;
    emit playerChanged();
}

MediaAxis ReviewViewModel::buildOffsetMap()
{
    AudioPreviewPlayer* audio = player();
    return PreviewLocator::axisFor(m_mediaPaths, PreviewLocator::recordedLayout(m_mediaPaths),
                                   readProbeCache(),
                                   [audio](const QString& path) { return audio->fileDuration(path); });
}

void ReviewViewModel::togglePlay(qint64 segmentId)
{
    if (m_playingSegment && *m_playingSegment == segmentId) {
        stopPlayback();
        return;
    }
    const qsizetype position = positionOf(segmentId);
    if (position < 0)
        return;
    const StorySegment segment = m_segments->records<StorySegment>().at(position);
    stopPlayback();
    setPlaying(segmentId);
    setCurrentPlaybackTime(0);
    startPreview(segment.startTime, segment.endTime);
    if (!m_playerOpen) {
        setPlaying(std::nullopt);
        return;
    }
    m_progressTimer.start();
}

void ReviewViewModel::playTranscriptSegment(double start, double end)
{
    stopPlayback();
    startPreview(start, end);
}

void ReviewViewModel::startPreview(double start, double end)
{
    const auto target = PreviewLocator::locate(buildOffsetMap(), start);
    if (!target)
        return;
    AudioPreviewPlayer* audio = player();
    if (!audio->open(target->path))
        return;
    m_playerOpen = true;
    m_previewLocalStart = target->localStart;
    audio->setCurrentTime(target->localStart);
    audio->play();
    m_endTimer.start(intervalFor(end - start));
}

void ReviewViewModel::stopPlayback()
{
    if (m_player && m_playerOpen)
        m_player->stop();
    m_playerOpen = false;
    m_endTimer.stop();
    m_progressTimer.stop();
    setPlaying(std::nullopt);
    setCurrentPlaybackTime(0);
}

void ReviewViewModel::setPlaying(std::optional<qint64> id)
{
    if (m_playingSegment == id)
        return;
    m_playingSegment = id;
    emit playbackChanged();
}

void ReviewViewModel::setCurrentPlaybackTime(double time)
{
    if (m_currentPlaybackTime == time)
        return;
    m_currentPlaybackTime = time;
    emit currentPlaybackTimeChanged();
}

