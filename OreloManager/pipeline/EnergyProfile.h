#pragma once

#include "pipeline/Loudness.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// One source media file placed on the transcript's time axis.
struct SourceFile {
    QString name;      // file name, as the log shows it
    QString path;
    double seqStart = 0;
    double seqEnd = 0;
    double duration = 0;
};

// A transcript line's (or a story segment's) range on the axis.
struct TimeSpan {
    double start = 0;
    double end = 0;
};

// The loudness of every transcript line, measured in the source files that hold the lines.
struct EnergyProfile {
    QList<SourceFile> files;
    // Samples per file, by position in `files`; null when the file was not on disk.
    // Keyed by position rather than name so that two files called "A001.mov" in different
    // folders each keep their own audio. Shared with the ingest that read them, not copied.
    QList<std::shared_ptr<const Loudness::Samples>> samples;
    // Why a file's sound was not measured, by position in `files` ("C0001.MOV is missing", "…
    // has changed since this mine was made"); empty for a file that was.
    QStringList notHeard;
    QList<double> levels; // a line in a file not heard has the floor level, and no part in the thresholds
    Loudness::Thresholds thresholds;
    Loudness::Counts counts;
    // Why the lines could not be measured ("talk.wav: ..."): a file's samples could not be read or
    // fall short of its sound. Empty when they were measured; otherwise nothing else is filled in.
    QString failure;

    // The level of a range: measured in the first file holding its start, cut at that file's
    // end; the floor level where no file holds it or the file had no samples.
    [[nodiscard]] double levelOf(double start, double end) const;
    // Why the file holding `start` was not measured; nothing when it was, or no file holds it.
    [[nodiscard]] std::optional<QString> notHeardAt(double start) const;
};

struct EnergyHooks {
    Loudness::Runner run;
    std::function<void(const QString& text)> log;   // detail lines, colour "dim"
    std::function<bool()> stale = [] { return false; };
    // What an earlier read of the same media already knows: a file's louder channel, and its
    // samples read with a given channel filter. Unset, nullopt or null: measured here.
    std::function<std::optional<QString>(const QString& path)> knownChannel = nullptr;
    std::function<std::shared_ptr<const Loudness::Samples>(const QString& path, const QString& channelFilter)>
        knownSamples = nullptr;
    // The sound stream that holds a file's talk, of a file with several; nullopt: the one ffmpeg takes.
    std::function<std::optional<int>(const QString& path)> streamOf = nullptr;
    // Why a file is no longer the one whose sound is to be measured (it changed since it was
    // heard); nothing when it is. A file not on disk is missing whatever this says.
    std::function<std::optional<QString>(const QString& path)> notHeard = nullptr;
};

// Channel detection on each file, samples of every file, one level per line, thresholds and
// counts. Logs "  Primary channel: ..." and "  <name>: Ns extracted". A file that is missing or
// changed is not measured: it is named, and its lines take no part in the thresholds. A file on
// disk whose samples cannot be decoded or stop short of its duration gives a profile holding only
// the failure. Returns nullopt only when `stale` turns true after an awaited step.
[[nodiscard]] QCoro::Task<std::optional<EnergyProfile>> measureEnergy(QList<SourceFile> files,
                                                                       QList<TimeSpan> lines,
                                                                       EnergyHooks hooks);
