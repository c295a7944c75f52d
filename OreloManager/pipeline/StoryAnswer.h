#pragma once

#include "models/MiningModels.h"
#include "models/ModelEnums.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Turns the language model's cleaned answer into the run's story: strict decoding, then the
// 30-second trim, the energy audit (too short, too quiet or in no file, segments go), renumbering from 0 and
// the acts following the new numbers; a lenient reading when strict decoding fails. A segment is
// too quiet when, to a tenth of a dB, it is below the quiet threshold both over its times and
// over them less the rounding of the answer's times at each end.
namespace StoryAnswer {

struct LogLine {
    QString text;
    LogKind kind = LogKind::muted;
};

struct Outcome {
    std::optional<MiningResults> results;
    QList<LogLine> log;
};

// Level in dBFS of a range on the transcript axis; nullopt when no file holds its start.
using LevelOf = std::function<std::optional<double>(double start, double end)>;
// Why a range's level could not be measured (its file is missing, or has changed since it was
// heard); nothing when it was. A segment not measured is kept and named, never judged as silence.
using NotMeasured = std::function<std::optional<QString>(double start, double end)>;

[[nodiscard]] Outcome read(const QString& cleanedText, const LevelOf& levelOf, double quietThreshold,
                           const NotMeasured& notMeasured = nullptr);

// The trim, audit and renumbering of a strictly decoded story; appends its log lines.
[[nodiscard]] MiningResults trimAndAudit(const MiningResults& decoded, const LevelOf& levelOf,
                                         double quietThreshold, QList<LogLine>& log,
                                         const NotMeasured& notMeasured = nullptr);

// Reads whatever usable segments, acts and subtitles the text holds, filling defaults; segments
// whose times are not finite or run backwards are left out, and the acts follow the rest. Nullopt
// when the text is not an object with a list of segment objects or no segment is left.
[[nodiscard]] std::optional<MiningResults> tryManualParse(const QString& text);

} // namespace StoryAnswer
