// The first file's channels, read from its decode through a FIFO while ffmpeg writes them.
#include "MediaIngest.h"

#include <QFile>
#include <QThread>

#include <QCoro/QCoroThread>

#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The reading thread holds the FIFO open for reading from before ffmpeg starts, so ffmpeg's open
// never waits. It reads until the writer closes its end; when ffmpeg ends without ever opening
// it, the thread stops once told the run has ended.
class MediaIngest::PowerTap {
public:
    // Null when no FIFO can be made at `path`.
    static std::shared_ptr<PowerTap> open(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        ::unlink(name.constData());
        if (::mkfifo(name.constData(), 0600) != 0)
            return nullptr;
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            ::unlink(name.constData());
            return nullptr;
        }
        // A larger pipe lets ffmpeg run ahead of the reader for a while.
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        auto tap = std::shared_ptr<PowerTap>(new PowerTap(path, fd));
        tap->m_thread = QThread::create([raw = tap.get()] { raw->read(); });
        tap->m_thread->start();
        return tap;
    }
    ~PowerTap()
    {
        m_abandoned = true;
        if (m_thread) {
            m_thread->wait();
            delete m_thread;
        }
        ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
    PowerTap(const PowerTap&) = delete;
    PowerTap& operator=(const PowerTap&) = delete;

    [[nodiscard]] QThread* thread() const { return m_thread; }
    void runEnded() { m_ended = true; }
    [[nodiscard]] std::shared_ptr<const Loudness::ChannelPower> result() const
    {
        return m_power.valid() ? std::make_shared<const Loudness::ChannelPower>(m_power) : nullptr;
    }

private:
    PowerTap(QString path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }

    void read()
    {
        std::vector<char> buffer(1 << 16);
        while (!m_abandoned) {
            pollfd ready{m_fd, POLLIN, 0};
            const int events = ::poll(&ready, 1, 50);
            if (events < 0 && errno != EINTR)
                return;
            if (events <= 0) {
                // No writer came, or none is left to come.
                if (m_ended)
                    return;
                continue;
            }
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got > 0)
                m_power.feed(buffer.data(), got);
            else if (got == 0)
                return; // the writer closed its end
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    QString m_path;
    int m_fd = -1;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_abandoned{false};
    Loudness::ChannelPower m_power; // the thread's alone until it has finished
};

QCoro::Task<std::shared_ptr<const Loudness::ChannelPower>> MediaIngest::finishTap(std::shared_ptr<PowerTap> tap)
{
    tap->runEnded();
    co_await qCoro(tap->thread()).waitForFinished();
    co_return tap->result();
}

std::shared_ptr<MediaIngest::PowerTap> MediaIngest::openTap(const QString& path)
{
    return PowerTap::open(path);
}

void MediaIngest::PowerHandoff::deliver(std::shared_ptr<const Loudness::ChannelPower> what)
{
    if (delivered)
        return;
    delivered = true;
    power = std::move(what);
    read.finish();
}
