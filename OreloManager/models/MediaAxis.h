#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One source file on the running axis: the span of the extracted audio its decoded audio fills.
struct AxisFile {
    QString path;
    double start = 0; // seconds on the axis
    double end = 0;   // start + the length of audio decoded from the file
    // Where its sound begins on the file's own clock (ProbeResult::soundStart); not known in
    // layouts recorded before it was read, and then taken as 0.
    std::optional<double> soundStart = std::nullopt;
    // The sound heard of it: the index among its sound streams (as ffmpeg's "0:a:N") and the
    // louder channel of that stream (nullopt: its channels mixed). A layout recorded before they
    // were kept knows neither, and the stream is then taken as a run chooses it today.
    std::optional<int> soundStream = std::nullopt;
    std::optional<int> soundChannel = std::nullopt;

    [[nodiscard]] double duration() const { return end - start; }
    // Seconds to add to a time of its sound to get the time on its own clock.
    [[nodiscard]] double clockOffset() const { return soundStart.value_or(0); }
    [[nodiscard]] QString filename() const; // last path component
};

// A time on the axis resolved to the file that holds it.
struct AxisPosition {
    qsizetype fileIndex = -1;
    QString path;
    double fileTime = 0; // seconds on that file's own clock (from its first picture)
};

// The layout of the running axis: the run's media in the order they were joined, each with its
// start and end. Every transcript time, story segment time and clip position of a run lies on
// it, so everything that turns an axis time into a file (or back) goes through this class.
class MediaAxis {
public:
    MediaAxis() = default;
    explicit MediaAxis(QList<AxisFile> files);

    // Files laid end to end in list order; a missing, negative or non-finite length counts as 0.
    [[nodiscard]] static MediaAxis endToEnd(const QStringList& paths, const QList<double>& durations);

    [[nodiscard]] const QList<AxisFile>& files() const { return m_files; }
    [[nodiscard]] QStringList paths() const;
    [[nodiscard]] bool isEmpty() const { return m_files.isEmpty(); }
    [[nodiscard]] double duration() const; // end of the last file, 0 when empty

    // The file whose span holds `axisTime` (start inclusive, end exclusive; the axis's very end
    // belongs to the last file with any length). Files of zero length hold nothing. Nullopt
    // outside the axis or for a non-finite time.
    [[nodiscard]] std::optional<AxisPosition> locate(double axisTime) const;

    // The axis time of `fileTime` (on the file's own clock) inside the first file with that path;
    // nullopt when the path is not on the axis. The time is not clamped to the file's span.
    [[nodiscard]] std::optional<double> toAxis(const QString& path, double fileTime) const;
    // Same, for the file at `fileIndex`.
    [[nodiscard]] std::optional<double> toAxis(qsizetype fileIndex, double fileTime) const;

    // The same layout with each file whose sound start it does not know given the one `known`
    // answers (nullopt: not known there either).
    [[nodiscard]] MediaAxis withSoundStarts(const std::function<std::optional<double>(const QString& path)>& known) const;
    [[nodiscard]] bool knowsSoundStarts() const;

    // {"files": [{"path": …, "start": …, "end": …, "soundStart": …, "soundStream": …, "soundChannel": …}, …]}
    [[nodiscard]] QJsonValue toJson() const;
    // Nullopt for anything but that shape with finite numbers.
    [[nodiscard]] static std::optional<MediaAxis> fromJson(const QJsonValue& value);

    bool operator==(const MediaAxis& other) const;

private:
    QList<AxisFile> m_files;
};
