// The segment preview: where a story time lies in the media, and playing it on the preview player.
#include "ReviewViewModel.h"

#include "PreviewLocator.h"
#include "ReviewFormat.h"
#include "QtAudioPreviewPlayer.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "resolve/StoryAnchors.h"
#include "platform/FileNames.h"
#include "models/ProbeLookup.h"
#include "models/Timecode.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

// What the preview's axis is read from, each file with its stamp: the axis is read again only
// when one of them was touched.
QList<FileStamp> axisSources(const QStringList& mediaPaths)
{
    QStringList files{ProjectStore::cacheDir(mediaPaths) + QStringLiteral("/transcript.json"),
                      MediaIngest::extractedLayoutPath(), MediaIngest::probeCachePath()};
    files += mediaPaths;
    QList<FileStamp> out;
    for (const QString& file : files)
        out.append(FileStamp::of(file));
    return out;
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
    m_previewAxis.reset(); // lengths the other player measured
    emit playerChanged();
}

QString ReviewViewModel::sourceFileText(const QString& sourceClip, double startTime, double endTime,
                                        const QString& sourcePath) const
{
    if (!sourcePath.isEmpty()) {
        const QStringList paths = m_mediaPaths.contains(sourcePath) ? m_mediaPaths : m_mediaPaths + QStringList{sourcePath};
        return FileNames::distinctName(sourcePath, paths);
    }
    if (const std::optional<LaidPart> part = laidPart(startTime, endTime))
        return FileNames::distinctName(part->path, m_mediaPaths);
    QStringList named;
    for (const QString& path : m_mediaPaths) {
        if (QFileInfo(path).fileName() == sourceClip)
            named.append(path);
    }
    if (named.isEmpty())
        return m_mediaPaths.isEmpty() ? sourceClip : QString();
    if (named.size() == 1)
        return FileNames::distinctName(named.first(), m_mediaPaths);
    // Files of one name: the one whose span on the run's axis holds the moment's start.
    for (const AxisFile& file : namesAxis().files()) {
        if (file.start <= startTime && startTime < file.end && named.contains(file.path))
            return FileNames::distinctName(file.path, m_mediaPaths);
    }
    return sourceClip;
}

std::optional<ReviewViewModel::LaidPart> ReviewViewModel::laidPart(double startTime, double endTime) const
{
    const MediaAxis& axis = namesAxis();
    const std::optional<StoryAnchors::FilePart> part = StoryAnchors::partOf(startTime, endTime, axis);
    if (!part || !part->held)
        return std::nullopt;
    return LaidPart{axis.files().at(part->file).path, part->in, part->out};
}

std::optional<MediaAxis> ReviewViewModel::recordedLayout() const
{
    // The mine's own record goes first: the caches may be gone, or be another machine's.
    if (m_layout && !m_layout->isEmpty()) {
        const QStringList laid = m_layout->paths();
        if (laid.size() == m_mediaPaths.size()
            && QSet<QString>(laid.cbegin(), laid.cend()) == QSet<QString>(m_mediaPaths.cbegin(), m_mediaPaths.cend()))
            return m_layout;
    }
    return PreviewLocator::recordedLayout(m_mediaPaths);
}

int ReviewViewModel::heardStream(const QString& path) const
{
    // The stream the mine heard, as its layout recorded it; the first where it does not say.
    for (const AxisFile& file : namesAxis().files())
        if (file.path == path)
            return std::max(0, file.soundStream.value_or(0));
    return 0;
}

const MediaAxis& ReviewViewModel::namesAxis() const
{
    if (!m_namesAxis) {
        m_namesAxis = PreviewLocator::axisFor(m_mediaPaths, recordedLayout(),
                                              MediaIngest::readProbeCache(m_mediaPaths),
                                              [](const QString&) { return std::optional<double>(); });
    }
    return *m_namesAxis;
}

namespace {

std::optional<double> finiteNumber(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && value.isValid() && !value.isNull() && std::isfinite(number) ? std::optional<double>(number)
                                                                               : std::nullopt;
}

// What a file's own clock reads `seconds` into it: its timecode at its rate, or a recorder's time
// of day; nothing for a file without either, or with a label that cannot be read.
QString clockText(const ProbeResult& probe, double seconds)
{
    if (startsAtTimeOfDay(probe.hasVideo, probe.startTimecode, probe.timeReference, probe.timeReferenceRate)) {
        const double day = 24.0 * 3600.0;
        const double at = std::fmod(ExactTime{*probe.timeReference, *probe.timeReferenceRate}.wrapped().seconds()
                                        + std::max(0.0, seconds),
                                    day);
        const auto whole = static_cast<std::int64_t>(std::floor(at));
        return QStringLiteral("TOD ") + QString::asprintf("%02d:%02d:%02d", int(whole / 3600), int(whole / 60 % 60),
                                                          int(whole % 60));
    }
    if (!probe.startTimecode || !probe.hasVideo || !probe.fps || !(*probe.fps > 0))
        return {};
    const FrameRate rate = FrameRate::of(*probe.fps);
    const std::optional<Timecode> start = Timecode::parse(*probe.startTimecode, rate);
    if (!start)
        return {};
    return QStringLiteral("TC ") + start->plus(rate.nearestFrame(std::max(0.0, seconds))).wrapped().text();
}

} // namespace

ReviewViewModel::CardPart ReviewViewModel::cardPart(const QString& sourceClip, double startTime, double endTime,
                                                    const QString& sourcePath, const QVariant& sourceIn,
                                                    const QVariant& sourceOut) const
{
    CardPart card{QString(), startTime, endTime, false};
    const std::optional<double> anchoredIn = finiteNumber(sourceIn);
    const std::optional<double> anchoredOut = finiteNumber(sourceOut);
    if (!sourcePath.isEmpty() && anchoredIn && anchoredOut) {
        card.path = sourcePath;
        card.in = *anchoredIn;
        card.out = *anchoredOut;
    } else if (const std::optional<LaidPart> part = laidPart(startTime, endTime)) {
        card.path = part->path;
        card.in = part->in;
        card.out = part->out;
    } else {
        // No file of the layout holds any of it: the file of the card's name under its start.
        for (const AxisFile& file : namesAxis().files()) {
            if (file.start <= startTime && startTime < file.end
                && (sourceClip.isEmpty() || QFileInfo(file.path).fileName() == sourceClip)) {
                card.path = file.path;
                card.in = startTime - file.start;
                card.out = endTime - file.start;
                break;
            }
        }
    }
    if (card.path.isEmpty())
        return card;
    // Sound heard after the last picture is no picture to cut: the lists end the cut there.
    if (const std::optional<ProbeResult>& probe = cardProbe(card.path);
        probe && probe->hasVideo && probe->pictureEnd && *probe->pictureEnd > 0 && card.out > *probe->pictureEnd) {
        const double halfFrame = probe->fps && *probe->fps > 0 ? 0.5 / *probe->fps : 0.02;
        card.cutByPicture = card.out - *probe->pictureEnd > halfFrame;
        card.out = *probe->pictureEnd;
        card.in = std::min(card.in, card.out);
    }
    return card;
}

const std::optional<ProbeResult>& ReviewViewModel::cardProbe(const QString& path) const
{
    if (!m_namesProbes.contains(path)) {
        const QStringList paths = m_mediaPaths.contains(path) ? m_mediaPaths : m_mediaPaths + QStringList{path};
        m_namesProbes.insert(path, ProbeLookup::find(MediaIngest::readProbeCache(paths), path, paths));
    }
    return *m_namesProbes.constFind(path);
}

double ReviewViewModel::cutLength(const StorySegment& segment) const
{
    const CardPart card = cardPart(segment.sourceClip, segment.startTime, segment.endTime, segment.sourcePath,
                                   segment.sourceInValue(), segment.sourceOutValue());
    return card.cutByPicture ? card.out - card.in : segment.endTime - segment.startTime;
}

QVariantMap ReviewViewModel::sourceTimes(const QString& sourceClip, double startTime, double endTime,
                                         const QString& sourcePath, const QVariant& sourceIn,
                                         const QVariant& sourceOut) const
{
    const CardPart card = cardPart(sourceClip, startTime, endTime, sourcePath, sourceIn, sourceOut);
    QString clock;
    if (!card.path.isEmpty()) {
        if (const std::optional<ProbeResult>& probe = cardProbe(card.path))
            clock = clockText(*probe, card.in);
    }
    const double length = card.cutByPicture ? card.out - card.in : endTime - startTime;
    const QString cut = card.cutByPicture
                            ? QStringLiteral("Cut short to ") + ReviewFormat::secondsText(length)
                                  + QStringLiteral(" — it runs past the last picture of ")
                                  + QFileInfo(card.path).fileName()
                            : QString();
    return {{QStringLiteral("range"), ReviewFormat::minutesText(card.in) + QStringLiteral(" → ")
                                          + ReviewFormat::minutesText(card.out)},
            {QStringLiteral("clock"), clock},
            {QStringLiteral("length"), length},
            {QStringLiteral("cut"), cut}};
}

QCoro::Task<MediaAxis> ReviewViewModel::previewAxis()
{
    QList<FileStamp> sources = axisSources(m_mediaPaths);
    // A copy: co_return of a named value would move it out of the cache.
    if (m_previewAxis && sources == m_previewAxisSources)
        co_return MediaAxis(*m_previewAxis);
    const QStringList paths = m_mediaPaths;
    const auto recorded = recordedLayout();
    const QMap<QString, ProbeResult> probeCache = MediaIngest::readProbeCache(paths);
    // The files neither the run's layout nor the probe cache knows are measured by the player,
    // one after the other, without holding up the page.
    QStringList unknown;
    (void)PreviewLocator::axisFor(paths, recorded, probeCache, [&unknown](const QString& path) {
        unknown.append(path);
        return std::optional<double>(0.0); // go on, to gather every file the player must measure
    });
    QHash<QString, double> lengths;
    QPointer<ReviewViewModel> self(this);
    for (const QString& path : unknown) {
        const QPointer<AudioPreviewPlayer> audio = player();
        const std::optional<double> length = co_await audio->fileDuration(path);
        if (!self)
            co_return MediaAxis();
        if (length)
            lengths.insert(path, *length);
    }
    MediaAxis axis = PreviewLocator::axisFor(paths, recorded, probeCache, [&lengths](const QString& path) {
        return lengths.contains(path) ? std::optional<double>(lengths.value(path)) : std::nullopt;
    });
    m_previewAxis = axis;
    m_previewAxisSources = std::move(sources);
    co_return axis;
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
    // A moment tied to its file plays from there, whatever layout the page could rebuild.
    if (segment.isAnchored()) {
        startPreview(segment.startTime, segment.startTime + (*segment.sourceOut - *segment.sourceIn), segmentId,
                     PreviewLocator::Target{segment.sourcePath, *segment.sourceIn});
        return;
    }
    startPreview(segment.startTime, segment.endTime, segmentId);
}

void ReviewViewModel::playTranscriptSegment(double start, double end)
{
    stopPlayback();
    startPreview(start, end, std::nullopt);
}

QCoro::Task<void> ReviewViewModel::startPreview(double start, double end, std::optional<qint64> segmentId,
                                                std::optional<PreviewLocator::Target> anchored)
{
    const quint64 request = m_previewRequest;
    QPointer<ReviewViewModel> self(this);
    std::optional<PreviewLocator::Target> target = std::move(anchored);
    if (!target) {
        const MediaAxis axis = co_await previewAxis();
        // A later press or a stop while the axis was read: this one gives way.
        if (!self || request != m_previewRequest)
            co_return;
        // A moment plays from the file the lists cut it from; a transcript line from its start.
        target = segmentId ? PreviewLocator::locateMoment(axis, start, end) : PreviewLocator::locate(axis, start);
    }
    // A file that is no longer the one the mine was made from is not played: the lists and builds
    // leave its moments out, and the preview says so as they do.
    if (target) {
        const QMap<QString, ProbeResult> probes = MediaIngest::readProbeCache(QStringList{target->path});
        const auto probe = probes.constFind(target->path);
        if (const auto changed = changedSince(m_fileIdentities, target->path,
                                              probe == probes.cend() ? std::nullopt : std::optional<ProbeResult>(*probe))) {
            setPreviewProblem(QFileInfo(target->path).fileName() + u' ' + *changed + QStringLiteral(": its moments are left out"));
            if (segmentId)
                setPlaying(std::nullopt);
            co_return;
        }
    }
    bool started = false;
    if (target) {
        AudioPreviewPlayer* audio = player();
        if (audio->open(target->path, heardStream(target->path))) {
            m_playerOpen = true;
            m_previewLocalStart = target->localStart;
            audio->setCurrentTime(target->localStart);
            audio->play();
            m_endTimer.start(intervalFor(end - start));
            started = true;
            setPreviewProblem({});
        } else {
            const QString why = audio->openProblem();
            setPreviewProblem(why.isEmpty() ? QStringLiteral("The preview could not open ") + target->path : why);
        }
    } else {
        setPreviewProblem(QStringLiteral("Nothing to preview: this moment lies outside the run's media files."));
    }
    if (!segmentId)
        co_return;
    if (started)
        m_progressTimer.start();
    else
        setPlaying(std::nullopt);
}

void ReviewViewModel::stopPlayback()
{
    ++m_previewRequest;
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

void ReviewViewModel::setPreviewProblem(const QString& problem)
{
    if (m_previewProblem == problem)
        return;
    m_previewProblem = problem;
    emit previewProblemChanged();
}

void ReviewViewModel::setCurrentPlaybackTime(double time)
{
    if (m_currentPlaybackTime == time)
        return;
    m_currentPlaybackTime = time;
    emit currentPlaybackTimeChanged();
}

