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
    QList<double> levels;
    Loudness::Thresholds thresholds;
    Loudness::Counts counts;
    // Why the lines could not be measured ("talk.wav: ..."): a file's samples could not be read or
    // fall short of its sound. Empty when they were measured; otherwise nothing else is filled in.
    QString failure;

    // The level of a range: measured in the first file holding its start, cut at that file's
    // end; the floor level where no file holds it or the file had no samples.
    [[nodiscard]] double levelOf(double start, double end) const;
};

struct EnergyHooks {
    Loudness::Runner run;
    std::function<void(const QString& text)> log;   // detail lines, colour "dim"
    std::function<bool()> stale = [] { return false; };
    // What an earlier read of the same media already knows: the first file's channel choice,
    // and a file's samples read with a given channel filter. Unset, nullopt or null: measured here.
    std::function<std::optional<QString>(const QString& path)> knownChannel = nullptr;
    std::function<std::shared_ptr<const Loudness::Samples>(const QString& path, const QString& channelFilter)>
        knownSamples = nullptr;
    // The sound stream that holds a file's talk, of a file with several; nullopt: the one ffmpeg takes.
    std::function<std::optional<int>(const QString& path)> streamOf = nullptr;
};

// Channel detection on the first file, samples of every file, one level per line, thresholds
// and counts. Logs "  Primary channel: ..." and "  <name>: Ns extracted". A file on disk whose
// samples cannot be decoded or stop short of its duration gives a profile holding only the
// failure. Returns nullopt only when `stale` turns true after an awaited step.
[[nodiscard]] QCoro::Task<std::optional<EnergyProfile>> measureEnergy(QList<SourceFile> files,
                                                                       QList<TimeSpan> lines,
                                                                       EnergyHooks hooks);
