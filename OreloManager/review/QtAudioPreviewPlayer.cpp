/*
 * Plays previews through a backend that is created on first need, by a factory loaded from a
 * separate module. Opening a file or asking for its length creates the backend; seeking, playing
 * and stopping only use one that exists. A caller therefore opens first, then seeks and plays.
 * When no backend can be had, open() fails with a reason in m_openProblem and fileDuration() gives
 * no length.
 */
#include "QtAudioPreviewPlayer.h"

#include "platform/Numbers.h"
#include "platform/SignalWait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcPreview, "orelo.preview")

namespace {

AudioPreviewBackendFactory loadFactory()
{
    // Beside the application when installed, in the build folder for programs that run from there.
    const QStringList places{
        QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/OreloManager/") +
            QStringLiteral(ORELO_AUDIO_PREVIEW_MODULE_NAME),
        QStringLiteral(ORELO_AUDIO_PREVIEW_MODULE),
    };
    // The first place whose module yields the factory wins. A module that is there but does not
    // load is logged, and the next place is still tried.
    for (const QString& place : places) {
        if (!QFileInfo::exists(place))
            continue;
        // Never unloaded: the players it made may live until the application ends.
        QLibrary library(place);
        if (auto factory = reinterpret_cast<AudioPreviewBackendFactory>(library.resolve(ORELO_AUDIO_PREVIEW_FACTORY)))
            return factory;
        qCWarning(lcPreview) << "Could not load the audio preview from" << place << ":" << library.errorString();
    }
    qCWarning(lcPreview) << "The audio preview module was not found in" << places;
    return nullptr;
}

AudioPreviewBackendFactory factory()
{
    // The search runs once per process. A failure is remembered too, so later calls neither search
    // nor log again.
    static const AudioPreviewBackendFactory loaded = loadFactory();
    return loaded;
}

} // namespace

QtAudioPreviewPlayer::QtAudioPreviewPlayer(QObject* parent)
    : AudioPreviewPlayer(parent)
{
}

// With a backend given here, backend() never turns to the module.
QtAudioPreviewPlayer::QtAudioPreviewPlayer(std::unique_ptr<AudioPreviewBackend> backend, QObject* parent)
    : AudioPreviewPlayer(parent)
    , m_backend(std::move(backend))
{
}

QtAudioPreviewPlayer::~QtAudioPreviewPlayer() = default;

AudioPreviewBackend* QtAudioPreviewPlayer::backend()
{
    // Without a factory m_backend stays null, so callers check the result.
    if (!m_backend) {
        if (const AudioPreviewBackendFactory make = factory())
            m_backend.reset(make());
    }
    return m_backend.get();
}

bool QtAudioPreviewPlayer::open(const QString& path, int soundStream)
{
    const QFileInfo info(path);
    // The file is checked before the backend is asked for, so a missing file is reported as such
    // even when the module is missing too.
    if (!info.isFile() || !info.isReadable()) {
        m_openProblem = QStringLiteral("The file of this moment cannot be read: ") + path;
        return false;
    }
    AudioPreviewBackend* audio = backend();
    if (!audio) {
        m_openProblem = QStringLiteral("The audio preview module could not be loaded: no preview plays.");
        return false;
    }
    // A newly opened file starts from 0, so a position set before open() is forgotten.
    m_seek = 0;
    const bool opened = audio->open(info.absoluteFilePath(), soundStream);
    m_openProblem = opened ? QString() : audio->openProblem();
    return opened;
}

void QtAudioPreviewPlayer::setCurrentTime(double seconds)
{
    // Until a backend exists the position is only remembered, and currentTime() returns it. The
    // backend counts in milliseconds: 1.5 seconds is passed as 1500.
    m_seek = seconds;
    if (m_backend)
        m_backend->setPosition(Numbers::toInt64(seconds * 1000.0));
}

void QtAudioPreviewPlayer::play()
{
    if (m_backend)
        m_backend->play();
}

void QtAudioPreviewPlayer::stop()
{
    if (m_backend)
        m_backend->stop();
}

double QtAudioPreviewPlayer::currentTime() const
{
    if (!m_backend)
        return m_seek;
    return static_cast<double>(m_backend->position()) / 1000.0;
}

QCoro::Task<std::optional<double>> QtAudioPreviewPlayer::fileDuration(QString path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        co_return std::nullopt;
    AudioPreviewBackend* audio = backend();
    if (!audio)
        co_return std::nullopt;
    // The wait is in place before the request: a backend may answer before requestDuration()
    // returns. The request alone holds the answer, so a backend that goes without answering (the
    // player destroyed meanwhile) ends the wait too.
    auto length = std::make_shared<std::optional<qint64>>();
    auto answer = std::make_shared<DurationAnswer>();
    QCoro::Task<void> arrived = SignalWait::emittedOrGone(answer.get(), &DurationAnswer::arrived);
    audio->requestDuration(info.absoluteFilePath(), [answer, length](qint64 milliseconds) {
        *length = milliseconds;
        emit answer->arrived();
    });
    // This gives up the coroutine's own hold on the answer object, leaving the request's callback
    // as its owner. If it were kept, a request dropped unanswered would not destroy the object and
    // the wait would never end.
    answer.reset();
    co_await std::move(arrived);
    // An empty value means the request was dropped, and zero or less is no usable length. From the
    // wait on only locals are used, because the player may be gone by then.
    if (!*length || **length <= 0)
        co_return std::nullopt;
    co_return static_cast<double>(**length) / 1000.0;
}
