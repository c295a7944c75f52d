#pragma once

#include "pipeline/Loudness.h"

#include <QString>

// The text sent to the language model for a story: the fixed instructions with the target,
// style, energy statistics, source facts and the energy-annotated transcript inserted.
namespace StoryPrompt {

// "[12.3-15.0s] 🔊 text\n", or "" when the text is empty once spaces and tabs are trimmed.
[[nodiscard]] QString annotatedLine(double start, double end, const QString& text, Loudness::EnergyClass energyClass);

struct Values {
    double targetMinutes = 0;
    QString styleText;
    Loudness::Counts counts;
    double totalDuration = 0;  // seconds: end of the last transcript line
    QString sourceLanguage;
    QString annotatedTranscript; // every line ends with "\n"
};

[[nodiscard]] QString build(const Values& values);

} // namespace StoryPrompt
