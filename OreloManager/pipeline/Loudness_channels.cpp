// The louder channel read from the decode that makes the transcript audio.
#include "Loudness.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Loudness {

namespace {

// Judges which of two channels is louder from a WAV stream that arrives in pieces of any size.
// Bytes given to feed() gather as a header until the data chunk is found, then go to take(), which
// keeps one sum of squares per channel for each tenth of a second and not the samples. Once the
// stream has been fed, readings() adds those sums into five-second levels, and
// choosePrimaryChannel() compares them. A failure is final: later bytes are ignored and no
// readings come out.
constexpr qsizetype maxHeader = 1 << 16;
constexpr int blocksPerSecond = 10;
constexpr int windowBlocks = 5 * blocksPerSecond; // a reading is five seconds long

} // namespace

bool ChannelPower::valid() const
{
    return !m_failed && m_inData && m_channels >= 2;
}

qint64 ChannelPower::blockStart(qint64 block) const
{
    // A start given in tenths of a second lands on the nearest sample, a half rounded up, as
    // ffmpeg places a cut.
    return (2 * block * m_rate + blocksPerSecond) / (2 * blocksPerSecond);
}

void ChannelPower::feed(const char* bytes, qsizetype size)
{
    if (m_failed || size <= 0)
        return;
    if (m_inData) {
        take(bytes, size);
        return;
    }
    m_header.append(bytes, size);
    // RIFF, its size, WAVE; then chunks up to "data", whose size a stream cannot know.
    if (m_header.size() < 12)
        return;
    if (!m_header.startsWith("RIFF") || m_header.mid(8, 4) != "WAVE") {
        m_failed = true;
        return;
    }
    // The walk restarts at the first chunk on each call, so a chunk cut off by the end of the
    // bytes is simply met again when more have come.
    qsizetype at = 12;
    while (at + 8 <= m_header.size()) {
        const QByteArray id = m_header.mid(at, 4);
        const quint32 chunk = qFromLittleEndian<quint32>(m_header.constData() + at + 4);
        if (id == "data") {
            // A rate below ten would leave blocks without a frame, and take() would miss the start
            // of the next one; zero channels would make it divide by zero.
            if (m_rate < blocksPerSecond || m_channels < 1) {
                m_failed = true;
                return;
            }
            m_inData = true;
            const QByteArray rest = m_header.mid(at + 8);
            m_header.clear();
            take(rest.constData(), rest.size());
            return;
        }
        // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        const qsizetype next = at + 8 + qsizetype(chunk) + qsizetype(chunk % 2);
        if (next > m_header.size())
            break;
        if (id == "fmt ") {
            if (chunk < 16) {
                m_failed = true;
                return;
            }
            const char* fmt = m_header.constData() + at + 8;
            const quint16 tag = qFromLittleEndian<quint16>(fmt);
            m_channels = qFromLittleEndian<quint16>(fmt + 2);
            m_rate = qFromLittleEndian<quint32>(fmt + 4);
            const quint16 bits = qFromLittleEndian<quint16>(fmt + 14);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16) {
                m_failed = true;
                return;
            }
        }
        at = next;
    }
    if (m_header.size() > maxHeader)
        m_failed = true;
}

void ChannelPower::take(const char* bytes, qsizetype size)
{
    const qsizetype frameBytes = 2 * qsizetype(m_channels);
    if (!m_partial.isEmpty()) {
        const qsizetype need = std::min(frameBytes - m_partial.size(), size);
        m_partial.append(bytes, need);
        bytes += need;
        size -= need;
        if (m_partial.size() < frameBytes)
            return;
        // The member is emptied before the call, so the nested take() sees one whole frame and
        // goes straight to the summing.
        const QByteArray frame = std::exchange(m_partial, QByteArray());
        take(frame.constData(), frame.size());
    }
    const qsizetype whole = size / frameBytes;
    const auto* p = reinterpret_cast<const uchar*>(bytes);
    for (qsizetype f = 0; f < whole; ++f, p += frameBytes) {
        // A block is opened only when a frame is there to go into it, so the last block may be
        // short but not empty.
        if (m_frames == m_nextBlock) {
            m_left.push_back(0);
            m_right.push_back(0);
            m_nextBlock = blockStart(qint64(m_left.size()));
        }
        const std::int64_t l = qFromLittleEndian<qint16>(p);
        const std::int64_t r = m_channels >= 2 ? qFromLittleEndian<qint16>(p + 2) : 0;
        m_left.back() += std::uint64_t(l * l);
        m_right.back() += std::uint64_t(r * r);
        ++m_frames;
    }
    if (const qsizetype rest = size - whole * frameBytes; rest > 0)
        m_partial.append(reinterpret_cast<const char*>(p), rest);
}

ChannelReadings ChannelPower::readings(const QStringList& startTexts) const
{
    ChannelReadings out;
    if (!valid())
        return out;
    const auto reading = [](std::uint64_t sum, qint64 count) {
        const std::uint64_t power = (sum + std::uint64_t(count) / 2) / std::uint64_t(count);
        // Silence has no logarithm, so it gets a fixed level below the quietest nonzero power,
        // about -90.3. A steady 16384 gives a quarter of full power, -6.0.
        const double level = power == 0 ? -91.0 : std::log10(double(power) / double(0x8000 * 0x8000)) * 10;
        return QString::asprintf("%.1f", level).toDouble();
    };
    for (const QString& text : startTexts) {
        const qint64 first = std::llround(text.toDouble() * blocksPerSecond);
        // A start outside the audio is left out of both lists, which keeps left and right paired.
        if (first < 0 || first >= qint64(m_left.size()))
            continue;
        const qint64 end = std::min<qint64>(first + windowBlocks, qint64(m_left.size()));
        std::uint64_t left = 0;
        std::uint64_t right = 0;
        for (qint64 b = first; b < end; ++b) {
            left += m_left[std::size_t(b)];
            right += m_right[std::size_t(b)];
        }
        // Counted in frames, since the audio may end inside the window: from start 0 at 16000 per
        // second, 32800 frames heard give 32800, not 80000.
        const qint64 count = std::min(blockStart(first + windowBlocks), m_frames) - blockStart(first);
        if (count <= 0)
            continue;
        out.left.append(reading(left, count));
        out.right.append(reading(right, count));
    }
    return out;
}

QStringList powerOutput(const QString& outputPath)
{
    // Codec and container must stay ones feed() accepts, which is 16-bit PCM in a WAV.
    return {QStringLiteral("-map"),    QStringLiteral("0:a:0"),     QStringLiteral("-acodec"),
            QStringLiteral("pcm_s16le"), QStringLiteral("-fflags"), QStringLiteral("+bitexact"),
            QStringLiteral("-f"),      QStringLiteral("wav"),       outputPath};
}

QString choosePrimaryChannel(const ChannelPower& power, const ChannelProbe& probe)
{
    if (probe.channels < 2)
        return {};
    const ChannelReadings readings = power.readings(readingStarts(probe.duration));
    return choosePrimaryChannel(readings.left, readings.right);
}

} // namespace Loudness
