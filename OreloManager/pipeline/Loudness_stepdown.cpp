// The loudness samples stepped down from the extraction's 16 kHz audio.
#include "Loudness.h"

#include "platform/Workers.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Loudness {

namespace {

// The low-pass of stepDown(), as the resampler designs its own for this ratio: a sinc cut at
// 0.97 of the new half rate, 32 zero crossings wide at that rate, under a Kaiser window (beta 9),
// scaled to a gain of one.
constexpr int stepFactor = 16; // 16 kHz to 1000 per second
constexpr int stepHalfWidth = 264; // ceil(32 * 16 / 0.97 / 2) taps on each side
constexpr int unity = 1 << 15;

double besselI0(double x)
{
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The taps in steps of 1/32768, summing to exactly 32768, so steady levels pass unchanged.
const std::vector<std::int16_t>& stepFilter()
{
    // Never destroyed: a decode still stepping down while the program exits keeps reading it.
    static const std::vector<std::int16_t>& taps = *new std::vector<std::int16_t>([] {
        constexpr double cutoff = 0.97 * 0.5 / stepFactor; // cycles per input sample
        constexpr double beta = 9.0;
        std::vector<double> h(2 * stepHalfWidth + 1);
        double sum = 0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            const double x = static_cast<double>(k) - stepHalfWidth;
            const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            const double r = x / stepHalfWidth;
            h[k] = sinc * besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
            sum += h[k];
        }
        std::vector<std::int16_t> out(h.size());
        int total = 0;
        for (std::size_t k = 0; k < h.size(); ++k) {
            out[k] = static_cast<std::int16_t>(std::lround(h[k] / sum * unity));
            total += out[k];
        }
        out[stepHalfWidth] = static_cast<std::int16_t>(out[stepHalfWidth] + (unity - total));
        return out;
    }());
    return taps;
}

// A sum of products back to a sample: rounded, scaled down by the taps' unity and clamped.
inline std::int16_t rounded(std::int32_t sum)
{
    return static_cast<std::int16_t>(std::clamp((sum + unity / 2) >> 15, -32768, 32767));
}

// One output sample: 16-bit products summed in 32 bits (the taps' total keeps the sum in range),
// a loop the compiler turns into vector multiply-adds.
inline std::int16_t filtered(const std::int16_t* x, const std::int16_t* h, std::size_t n)
{
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += static_cast<std::int32_t>(x[k]) * h[k];
    return rounded(sum);
}

// `count` output samples, the first from x[0..], each next one `stepFactor` inputs further on.
void filterRunPlain(const std::int16_t* x, const std::int16_t* h, std::size_t taps, std::size_t count, std::int16_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = filtered(x + i * stepFactor, h, taps);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORELO_STEP_AVX2 1
// The same sums, sixteen products to an instruction and four outputs to each load of the taps.
// Integer sums are exact, so the samples are the very ones of the plain loop.
__attribute__((target("avx2"))) std::int32_t sumOf(__m256i v)
{
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i pairs = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xb1)));
}

__attribute__((target("avx2"))) void filterRunAvx2(const std::int16_t* x, const std::int16_t* h, std::size_t taps,
                                                   std::size_t count, std::int16_t* out)
{
    const std::size_t wide = taps / 16 * 16;
    const auto tail = [&](const std::int16_t* at) {
        std::int32_t sum = 0;
        for (std::size_t k = wide; k < taps; ++k)
            sum += static_cast<std::int32_t>(at[k]) * h[k];
        return sum;
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::int16_t* x0 = x + i * stepFactor;
        const std::int16_t* x1 = x0 + stepFactor;
        const std::int16_t* x2 = x1 + stepFactor;
        const std::int16_t* x3 = x2 + stepFactor;
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        __m256i a2 = _mm256_setzero_si256();
        __m256i a3 = _mm256_setzero_si256();
        for (std::size_t k = 0; k < wide; k += 16) {
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + k)), t));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + k)), t));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x2 + k)), t));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x3 + k)), t));
        }
        out[i] = rounded(sumOf(a0) + tail(x0));
        out[i + 1] = rounded(sumOf(a1) + tail(x1));
        out[i + 2] = rounded(sumOf(a2) + tail(x2));
        out[i + 3] = rounded(sumOf(a3) + tail(x3));
    }
    filterRunPlain(x + i * stepFactor, h, taps, count - i, out + i);
}
#endif

std::atomic<bool> plainSumsOnly{false};

void filterRun(const std::int16_t* x, const std::int16_t* h, std::size_t taps, std::size_t count, std::int16_t* out)
{
#ifdef ORELO_STEP_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !plainSumsOnly.load(std::memory_order_relaxed)) {
        filterRunAvx2(x, h, taps, count, out);
        return;
    }
#endif
    filterRunPlain(x, h, taps, count, out);
}

} // namespace

void forcePlainSums(bool plain)
{
    plainSumsOnly.store(plain, std::memory_order_relaxed);
}

qint64 steppedCount(qint64 count)
{
    // The resampler rounds its output length.
    return (std::max<qint64>(count, 0) + stepFactor / 2) / stepFactor;
}

std::optional<Samples> stepDown(QIODevice& in, qint64 count)
{
    const std::vector<std::int16_t>& h = stepFilter();
    constexpr qint64 block = 1 << 16; // samples read at a time
    const qint64 outCount = steppedCount(count);
    Samples out;
    out.reserve(static_cast<std::size_t>(outCount));
    // `window` holds the input from sample `first` on.
    std::vector<std::int16_t> window;
    qint64 first = 0;
    qint64 read = 0;
    const auto readMore = [&] {
        const QByteArray bytes = in.read(2 * std::min(block, count - read));
        const qint64 got = bytes.size() / 2;
        const std::size_t at = window.size();
        window.resize(at + static_cast<std::size_t>(got));
        qFromLittleEndian<std::int16_t>(bytes.constData(), got, window.data() + at);
        read += got;
        return got > 0;
    };
    // Before the start and after the end the input is its own mirror image, as the resampler
    // takes it, so a sound that starts or stops at once does not meet a step.
    while (read < std::min<qint64>(count, stepHalfWidth + 1)) {
        if (!readMore())
            return std::nullopt;
    }
    std::vector<std::int16_t> mirror(stepHalfWidth, 0);
    for (qint64 k = 1; k <= stepHalfWidth && k < read; ++k)
        mirror[std::size_t(stepHalfWidth - k)] = window[std::size_t(k)];
    window.insert(window.begin(), mirror.begin(), mirror.end());
    first = -stepHalfWidth;

    for (qint64 i = 0; i < outCount;) {
        const qint64 from = i * stepFactor - stepHalfWidth;
        const qint64 to = i * stepFactor + stepHalfWidth + 1;
        if (from - first >= block) {
            window.erase(window.begin(), window.begin() + (from - first));
            first = from;
        }
        while (first + qint64(window.size()) < to) {
            if (read < count) {
                if (!readMore())
                    return std::nullopt;
            } else if (first + qint64(window.size()) == count) {
                // Past the end the input is mirrored again, then silent.
                const qint64 reflection = std::min<qint64>(count, stepHalfWidth);
                for (qint64 j = 0; j < reflection; ++j)
                    window.push_back(window[std::size_t(count - 1 - j - first)]);
            } else {
                window.resize(std::size_t(to - first), 0);
            }
        }
        // Every output whose inputs the window already holds, in one run.
        const qint64 ready = std::min(outCount - i, (first + qint64(window.size()) - to) / stepFactor + 1);
        const std::size_t at = out.size();
        out.resize(at + std::size_t(ready));
        filterRun(window.data() + (from - first), h.data(), h.size(), std::size_t(ready), out.data() + at);
        i += ready;
    }
    return out;
}

namespace {

// The outputs [begin, end) of stepDown() over the `count` samples at byte `offset` of `file`,
// into `out`. The samples beyond either end are those stepDown() takes: mirrored about the
// first sample at the start; at the end, mirrored about the end and then silence. Read a block
// at a time, so memory stays flat however long the stretch.
bool stepStretch(QFile& file, qint64 offset, qint64 count, qint64 begin, qint64 end, std::int16_t* out)
{
    constexpr qint64 blockOutputs = 1 << 14;
    const std::vector<std::int16_t>& h = stepFilter();
    const qint64 reflection = std::min<qint64>(count, stepHalfWidth);
    std::vector<std::int16_t> held;
    std::vector<std::int16_t> window;
    for (qint64 first = begin; first < end; first += blockOutputs) {
        const qint64 last = std::min(end, first + blockOutputs);
        const qint64 from = first * stepFactor - stepHalfWidth;
        const qint64 to = (last - 1) * stepFactor + stepHalfWidth + 1;
        // Every sample a mirror may take lies within a filter's width of the block.
        const qint64 lo = std::max<qint64>(0, from - stepHalfWidth - 1);
        const qint64 hi = std::min(count, to + stepHalfWidth + 1);
        held.resize(static_cast<std::size_t>(hi - lo));
        const qint64 bytes = (hi - lo) * 2;
        if (!file.seek(offset + lo * 2) || file.read(reinterpret_cast<char*>(held.data()), bytes) != bytes)
            return false;
        qFromLittleEndian<std::int16_t>(held.data(), hi - lo, held.data());
        const auto at = [&](qint64 j) { return held[static_cast<std::size_t>(j - lo)]; };
        window.resize(static_cast<std::size_t>(to - from));
        const qint64 inside = std::max<qint64>(from, 0);
        const qint64 insideEnd = std::min(to, count);
        for (qint64 j = from; j < inside; ++j)
            window[static_cast<std::size_t>(j - from)] = -j < count ? at(-j) : std::int16_t(0);
        if (insideEnd > inside)
            std::copy_n(held.data() + (inside - lo), insideEnd - inside, window.data() + (inside - from));
        for (qint64 j = std::max(insideEnd, inside); j < to; ++j)
            window[static_cast<std::size_t>(j - from)] = j - count < reflection ? at(count - 1 - (j - count)) : std::int16_t(0);
        filterRun(window.data(), h.data(), h.size(), static_cast<std::size_t>(last - first), out + first);
    }
    return true;
}

// The outputs [begin, end) of stepDown() over the `count` samples at byte `offset` of the file at
// `path`, into `out`, shared among up to `threads` threads, each on its own stretch.
bool stepRange(const QString& path, qint64 offset, qint64 count, qint64 begin, qint64 end, int threads, std::int16_t* out)
{
    if (end <= begin)
        return true;
    stepFilter(); // made once, before the threads share it
    // A stretch of a minute or more: a thread costs next to nothing against that.
    constexpr qint64 shortestStretch = 60 * 1000;
    const qint64 parts = std::clamp<qint64>(std::min<qint64>(threads, (end - begin) / shortestStretch), 1, 64);
    std::vector<char> done(static_cast<std::size_t>(parts), 0);
    const auto work = [&](qint64 k) {
        QFile file(path);
        const qint64 from = begin + (end - begin) * k / parts;
        const qint64 to = begin + (end - begin) * (k + 1) / parts;
        done[static_cast<std::size_t>(k)] = file.open(QIODevice::ReadOnly) && stepStretch(file, offset, count, from, to, out);
    };
    Workers::forEach(parts, static_cast<int>(parts), work);
    return std::find(done.cbegin(), done.cend(), 0) == done.cend();
}

bool holds(const QString& path, qint64 offset, qint64 count)
{
    QFile file(path);
    return count >= 0 && file.open(QIODevice::ReadOnly) && file.size() >= offset + count * 2;
}

} // namespace

std::optional<Samples> stepDown(const QString& path, qint64 offset, qint64 count, int threads)
{
    if (!holds(path, offset, count))
        return std::nullopt;
    Samples out(static_cast<std::size_t>(steppedCount(count)));
    if (!stepRange(path, offset, count, 0, qint64(out.size()), threads, out.data()))
        return std::nullopt;
    return out;
}

// ---- a file still being written ----

struct GrowingStepDown::State {
    QString path;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false; // finish() or the destructor asked the thread to end
    // The thread's own from here on, until it has ended:
    bool plainHeader = false; // the samples follow a plain 44-byte header
    bool gaveUp = false;      // not that, or unreadable: finish() makes every output
    qint64 seen = 0;          // samples the made outputs' inputs lie within
    Samples out;              // the outputs made so far
    std::atomic<qint64> made{0};
};

namespace {

constexpr qint64 plainDataOffset = 44;

// Whether the first bytes of a WAV are the plain header of 16 kHz mono 16-bit PCM that a
// bit-exact ffmpeg writes before the samples, with its sizes still open or already set.
bool isPlainHeader(const QByteArray& h)
{
    const auto u16 = [&h](int at) { return qFromLittleEndian<quint16>(h.constData() + at); };
    const auto u32 = [&h](int at) { return qFromLittleEndian<quint32>(h.constData() + at); };
    return h.size() == plainDataOffset && h.startsWith("RIFF") && h.mid(8, 8) == "WAVEfmt " && u32(16) == 16 && u16(20) == 1
           && u16(22) == 1 && u32(24) == 16000 && u16(34) == 16 && h.mid(36, 4) == "data";
}

} // namespace

GrowingStepDown::GrowingStepDown(QString path)
    : m_state(std::make_unique<State>())
{
    m_state->path = std::move(path);
    m_thread = std::thread([state = m_state.get()] { follow(*state); });
}

GrowingStepDown::~GrowingStepDown()
{
    stop();
}

void GrowingStepDown::stop()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->ending = true;
    }
    m_state->wake.notify_all();
    m_thread.join();
}

void GrowingStepDown::follow(State& state)
{
    // Each look makes at most one block of outputs, so an end asked for is heard within a block.
    constexpr qint64 mostPerLook = 1 << 14;
    constexpr auto pause = std::chrono::milliseconds(10);
    QFile file(state.path);
    const auto look = [&]() -> bool {
        if (state.gaveUp)
            return false;
        // The decode creates the file once it has read enough of its input.
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return false;
        const qint64 size = file.size();
        if (!state.plainHeader) {
            if (size < plainDataOffset)
                return false;
            state.plainHeader = file.seek(0) && isPlainHeader(file.read(plainDataOffset));
            state.gaveUp = !state.plainHeader;
            return false;
        }
        // The outputs whose inputs all lie within what is written: beyond the first sample the
        // start's mirror takes, and short of the end, whose mirror waits for the decode's end.
        const qint64 available = (size - plainDataOffset) / 2;
        if (available <= stepHalfWidth)
            return false;
        const qint64 made = qint64(state.out.size());
        const qint64 ready = std::min((available - stepHalfWidth - 1) / stepFactor + 1, made + mostPerLook);
        if (ready <= made)
            return false;
        state.out.resize(std::size_t(ready));
        if (!stepStretch(file, plainDataOffset, available, made, ready, state.out.data())) {
            state.gaveUp = true;
            return false;
        }
        state.seen = std::max(state.seen, available);
        state.made = ready;
        return true;
    };
    std::unique_lock lock(state.mutex);
    while (!state.ending) {
        lock.unlock();
        const bool more = look();
        lock.lock();
        if (!more)
            state.wake.wait_for(lock, pause, [&state] { return state.ending; });
    }
}

qint64 GrowingStepDown::made() const
{
    return m_state->made;
}

std::optional<Samples> GrowingStepDown::finish(qint64 offset, qint64 count, int threads)
{
    stop();
    State& state = *m_state;
    if (!holds(state.path, offset, count))
        return std::nullopt;
    const qint64 outCount = steppedCount(count);
    // What was made from the file as it grew stands when the whole file holds what it was made of.
    Samples out = std::move(state.out);
    if (state.gaveUp || !state.plainHeader || offset != plainDataOffset || count < state.seen || qint64(out.size()) > outCount)
        out.clear();
    const qint64 made = qint64(out.size());
    out.resize(std::size_t(outCount));
    if (!stepRange(state.path, offset, count, made, outCount, threads, out.data()))
        return std::nullopt;
    return out;
}

} // namespace Loudness
