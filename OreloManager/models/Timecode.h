#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

// A frame rate as an exact fraction: 23.976 is 24000/1001 frames a second, not 23.976.
struct FrameRate {
    std::int64_t numerator = 24; // frames in `denominator` seconds
    std::int64_t denominator = 1;

    // The standard rate `fps` stands for: within 0.5 % of 23.976, 24, 25, 29.97, 30, 47.952, 48,
    // 50, 59.94, 60, 119.88 or 120 that rate exactly; any other (a variable-frame-rate
    // recording probed at 29.87) the nearest of them. A rate that is not finite or not above 0
    // is 24.
    [[nodiscard]] static FrameRate of(double fps);
    // Whether `fps` lies within 0.5 % of a standard rate, so that of() does not move it.
    [[nodiscard]] static bool isStandard(double fps);
    // The standard rates of() chooses from, in the order it prefers them on a tie. The Resolve
    // builds are handed this table, so a rate Resolve reports is read by the same rule.
    [[nodiscard]] static std::span<const FrameRate> standardRates();

    [[nodiscard]] double fps() const { return double(numerator) / double(denominator); }
    // The frames one timecode second counts: 30 for 29.97, 24 for 23.976.
    [[nodiscard]] std::int64_t nominal() const;
    // 29.97 and 59.94, whose timecode may be counted in drop-frame.
    [[nodiscard]] bool dropsFrames() const;
    // The frame nearest to `seconds` (half a frame rounds up); 0 for a time that is not finite.
    [[nodiscard]] std::int64_t nearestFrame(double seconds) const;
    // The whole frames that fit in `seconds` (at least 0), for the length of a media file.
    [[nodiscard]] std::int64_t wholeFrames(double seconds) const;
    [[nodiscard]] double seconds(std::int64_t frame) const;
    // "29.97", "25", "23.976": the rate as programs label it.
    [[nodiscard]] QString label() const;

    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// An exact time of `numerator` / `denominator` seconds (the denominator above 0), such as a
// recorder's samples since midnight at its sample rate.
struct ExactTime {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;

    [[nodiscard]] double seconds() const { return double(numerator) / double(denominator); }
    // The frame of `rate` nearest to it (half a frame rounds up), counted exactly.
    [[nodiscard]] std::int64_t nearestFrame(const FrameRate& rate) const;
    // The same time within one day (a clock runs round midnight).
    [[nodiscard]] ExactTime wrapped() const;
    // This time `frames` frames of `rate` later, in lowest terms; limited to what 64 bits hold.
    [[nodiscard]] ExactTime plusFrames(std::int64_t frames, const FrameRate& rate) const;

    friend bool operator==(const ExactTime&, const ExactTime&) = default;
};

// A position on a file's clock: a count of frames from 00:00:00:00 at an exact rate, labelled
// "HH:MM:SS:FF", or "HH:MM:SS;FF" in drop-frame (at 29.97 and 59.94 the labels ;00 and ;01, or
// ;00 to ;03, of every minute but each tenth are skipped, so the clock keeps to real time). The
// one place a timecode is read or written.
class Timecode {
public:
    Timecode() = default;
    // Drop-frame is kept only at a rate that has it.
    Timecode(std::int64_t frame, FrameRate rate, bool dropFrame = false);

    // "HH:MM:SS:FF", drop-frame "HH:MM:SS;FF" (ffprobe may also write '.' or ',' before the
    // frames, or ';' throughout) at `rate`. Fields are ASCII digits; minutes and seconds below
    // 60, frames below the rate's nominal count, and no label drop-frame skips. Hours past 23
    // wrap: a file's clock runs round the day. Nothing for any other text.
    [[nodiscard]] static std::optional<Timecode> parse(QStringView text, FrameRate rate);
    // Whether a label is written in drop-frame notation (';', '.' or ',' among its separators),
    // whether or not it reads.
    [[nodiscard]] static bool writtenDropFrame(QStringView text);
    // The label nearest to `clockSeconds` on a clock at `rate` (a clock second is one label
    // second, HH:MM:SS plus FF over the nominal count).
    [[nodiscard]] static Timecode fromClock(double clockSeconds, FrameRate rate, bool dropFrame);

    [[nodiscard]] std::int64_t frame() const { return m_frame; }
    [[nodiscard]] FrameRate rate() const { return m_rate; }
    [[nodiscard]] bool dropFrame() const { return m_dropFrame; }
    // Real time from 00:00:00:00: frames over the exact rate.
    [[nodiscard]] double seconds() const;
    // What the label reads, in label seconds.
    [[nodiscard]] double clockSeconds() const;
    // What this clock reads `seconds` of real time later, in label seconds.
    [[nodiscard]] double clockSecondsAfter(double seconds) const;

    // The same clock `frames` later; not wrapped, so an event's out point may read 24:00:01:13.
    [[nodiscard]] Timecode plus(std::int64_t frames) const;
    // The same position within one day (a clock reads 23:59:59:29, then 00:00:00:00).
    [[nodiscard]] Timecode wrapped() const;
    // Frames in one day of labels at this rate and count.
    [[nodiscard]] std::int64_t framesPerDay() const;

    // "HH:MM:SS:FF" or "HH:MM:SS;FF"; hours past 99 take more digits, a negative count a '-'.
    [[nodiscard]] QString text() const;

    friend bool operator==(const Timecode&, const Timecode&) = default;

private:
    std::int64_t m_frame = 0;
    FrameRate m_rate;
    bool m_dropFrame = false;
};
