#include "MultimediaPreviewBackend.h"

#include <QAudioOutput>
#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

MultimediaPreviewBackend::MultimediaPreviewBackend() = default;

MultimediaPreviewBackend::~MultimediaPreviewBackend()
{
    if (m_player)
        m_player->stop();
}

namespace {

#ifdef Q_OS_LINUX
// Whether a sound server listens on the local socket at `path`.
bool listens(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Whether the sound server Qt's audio would talk to is there now, looked for where its client
// library looks: the servers named by PULSE_SERVER (a network address is left to Qt to try), else
// the user's and the system's server sockets.
bool soundServerReachable()
{
    const QString named = qEnvironmentVariable("PULSE_SERVER").trimmed();
    if (!named.isEmpty()) {
        for (QString server : named.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (server.startsWith(QLatin1Char('{')))
                server = server.mid(server.indexOf(QLatin1Char('}')) + 1);
            if (server.startsWith(QLatin1String("unix:")))
                server = server.mid(5);
            if (!server.startsWith(QLatin1Char('/')))
                return true;
            if (listens(server))
                return true;
        }
        return false;
    }
    QStringList sockets;
    if (const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH"); !runtime.isEmpty())
        sockets << runtime + QStringLiteral("/native");
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        sockets << runtime + QStringLiteral("/pulse/native");
    sockets << QStringLiteral("/run/pulse/native");
    return std::any_of(sockets.cbegin(), sockets.cend(), listens);
}
#else
bool soundServerReachable()
{
    return true;
}
#endif

} // namespace

// Qt's ffmpeg backend plays into a null device when the machine has no sound output (no sound
// server, no card) and its render thread crashes: without an output nothing is played at all.
// Qt's audio meets the sound server once, when the first audio output is made, and never looks
// again if none was there then; so the output is made only once a server listens, and each
// preview looks again until then. A server started after the program is used from its next
// preview on.
bool MultimediaPreviewBackend::hasSoundOutput()
{
    if (!m_player && soundServerReachable()) {
        // The player is made with its output: one made before plays into no sink at all.
        m_output = new QAudioOutput(&m_owner);
        m_player = new QMediaPlayer(&m_owner);
        m_player->setAudioOutput(m_output);
        QObject::connect(m_player, &QMediaPlayer::mediaStatusChanged, &m_owner,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                                 m_loaded = true;
                                 applyPending();
                             }
                         });
    }
    if (m_player && !QMediaDevices::defaultAudioOutput().isNull())
        return true;
    qWarning("No sound output: the preview cannot play");
    return false;
}

bool MultimediaPreviewBackend::open(const QString& path, int soundStream)
{
    if (m_player)
        m_player->stop();
    m_loaded = false;
    m_pendingSeek = 0;
    m_pendingPlay = false;
    m_soundStream = std::max(0, soundStream);
    m_open = false;
    m_openProblem.clear();
    if (!hasSoundOutput()) {
        if (m_player)
            m_player->setSource({});
        m_openProblem = QStringLiteral("No sound output: the preview plays through a sound server (PipeWire or "
                                       "PulseAudio) or a sound card, and this machine has none running. Start one "
                                       "and press Preview again.");
        return false;
    }
    // The output the system has now: a device plugged in or taken away since the last preview.
    m_output->setDevice(QMediaDevices::defaultAudioOutput());
    m_player->setSource(QUrl::fromLocalFile(path));
    m_open = m_player->error() == QMediaPlayer::NoError;
    if (!m_open)
        m_openProblem = QStringLiteral("Could not play ") + QFileInfo(path).fileName() + QStringLiteral(": ")
                        + m_player->errorString();
    // The same file again is no new source for the player: it stays loaded and says nothing.
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    m_loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
               || status == QMediaPlayer::EndOfMedia;
    return m_open;
}

void MultimediaPreviewBackend::setPosition(qint64 milliseconds)
{
    m_pendingSeek = milliseconds;
    if (m_loaded)
        m_player->setPosition(milliseconds);
}

void MultimediaPreviewBackend::play()
{
    if (!m_open || !hasSoundOutput())
        return;
    m_pendingPlay = true;
    if (m_loaded)
        applyPending();
}

void MultimediaPreviewBackend::stop()
{
    m_pendingPlay = false;
    if (m_player)
        m_player->stop();
}

qint64 MultimediaPreviewBackend::position() const
{
    return m_loaded ? m_player->position() : m_pendingSeek;
}

void MultimediaPreviewBackend::requestDuration(const QString& path, std::function<void(qint64)> done)
{
    // Only for media the run never probed. A player of its own reads the header; the answer is
    // its first length, an error, or nothing after two seconds.
    auto* probe = new QMediaPlayer(&m_owner);
    auto* limit = new QTimer(probe);
    limit->setSingleShot(true);
    auto answer = [this, probe, done = std::move(done)](qint64 milliseconds) mutable {
        if (!done)
            return;
        QObject::disconnect(probe, nullptr, nullptr, nullptr);
        probe->deleteLater();
        // Called from the event loop, never from inside requestDuration().
        QTimer::singleShot(0, &m_owner, [done = std::move(done), milliseconds] { done(milliseconds); });
        done = nullptr;
    };
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    QObject::connect(probe, &QMediaPlayer::durationChanged, probe, [shared](qint64 length) {
        if (length > 0)
            (*shared)(length);
    });
    QObject::connect(probe, &QMediaPlayer::errorOccurred, probe, [shared] { (*shared)(0); });
    QObject::connect(probe, &QMediaPlayer::mediaStatusChanged, probe, [shared, probe](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            (*shared)(0);
        else if (status == QMediaPlayer::LoadedMedia)
            (*shared)(probe->duration());
    });
    QObject::connect(limit, &QTimer::timeout, probe, [shared, probe] { (*shared)(probe->duration()); });
    limit->start(2000);
    probe->setSource(QUrl::fromLocalFile(path));
    if (probe->error() != QMediaPlayer::NoError)
        (*shared)(0);
}

void MultimediaPreviewBackend::applyPending()
{
    // The player plays the first sound stream unless told; the tracks are known once loaded.
    if (m_soundStream < m_player->audioTracks().size() && m_player->activeAudioTrack() != m_soundStream)
        m_player->setActiveAudioTrack(m_soundStream);
    m_player->setPosition(m_pendingSeek);
    if (m_pendingPlay)
        m_player->play();
}

extern "C" Q_DECL_EXPORT AudioPreviewBackend* orelo_createAudioPreviewBackend()
{
#ifdef Q_OS_LINUX
    // Qt's GStreamer backend needs distribution plugins to decode WAV, AAC and the other sound
    // an interview comes in; the ffmpeg backend decodes all of them with what Qt ships. It is
    // chosen once, when the first player is made, so it must be set before that.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    return new MultimediaPreviewBackend();
}
