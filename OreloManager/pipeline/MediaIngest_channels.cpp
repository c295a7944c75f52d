// The first file's channels, read from its decode while ffmpeg writes them.
#include "MediaIngest.h"

#include <QFile>
#include <QThread>

#include <QCoro/QCoroThread>

#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// ffmpeg writes the channels to a plain file, so it never waits for the reader; a thread reads
// the file as it grows, a little behind the writer, and frees what it has read, so an hour's
// samples never take up the disk. It stops once told the run has ended and the file holds no
// more.
class MediaIngest::PowerTap {
public:
    // Null when the file cannot be made at `path`.
    static std::shared_ptr<PowerTap> open(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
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
        constexpr off_t freeEvery = 16 << 20;
        std::vector<char> buffer(1 << 20);
        off_t done = 0;
        off_t freed = 0;
        while (!m_abandoned) {
            // Told of the end before the read that finds nothing more: then nothing more comes.
            const bool ended = m_ended;
            const ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), done);
            if (got > 0) {
                m_power.feed(buffer.data(), got);
                done += got;
                if (done - freed >= freeEvery) {
                    // Where holes cannot be punched the file simply stays until the end.
                    ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, done);
                    freed = done;
                }
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || ended)
                return;
            QThread::usleep(2000);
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
