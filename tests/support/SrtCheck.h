#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reads an SRT file back with two real SRT readers, Debian's python3-srt (under /usr/bin/python3)
// and ffprobe's subtitle demuxer, and reports what a subtitle import would see. The cues are
// python3-srt's; every cue the two readers do not agree on (count, times, text) is a problem.
namespace SrtCheck {

struct Cue {
    qint64 index = 0;
    double start = 0; // seconds
    double end = 0;
    QString text;
};

struct Result {
    bool parsed = false; // false: the reader refused the file (or could not run); see `error`
    QString error;
    QList<Cue> cues;
    // Cues not numbered 1..n in order, running backwards or without length, starting before the
    // previous one ends, or read differently by the two readers.
    QStringList problems;
};

[[nodiscard]] Result read(const QString& path);

} // namespace SrtCheck
