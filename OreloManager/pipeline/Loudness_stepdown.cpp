// The loudness samples stepped down from the extraction's 16 kHz audio.
#include "Loudness.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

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
    static const std::vector<std::int16_t> taps = [] {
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
    }();
    return taps;
}

// One output sample: 16-bit products summed in 32 bits (the taps' total keeps the sum in range),
// a loop the compiler turns into vector multiply-adds.
inline std::int16_t filtered(const std::int16_t* x, const std::int16_t* h, std::size_t n)
{
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += static_cast<std::int32_t>(x[k]) * h[k];
    return static_cast<std::int16_t>(std::clamp((sum + unity / 2) >> 15, -32768, 32767));
}

// `count` output samples, the first from x[0..], each next one `stepFactor` inputs further on.
// Built twice on x86-64 Linux, the wider vectors chosen where the processor has them.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void filterRun(const std::int16_t* x, const std::int16_t* h, std::size_t taps, std::size_t count, std::int16_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = filtered(x + i * stepFactor, h, taps);
}

} // namespace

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

} // namespace Loudness
