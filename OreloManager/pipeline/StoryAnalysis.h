#pragma once

#include "EnergyProfile.h"
#include "PipelineRecords.h"
#include "StageContext.h"

#include "models/StyleModels.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The story stage: the loudness of each transcript line, the energy-annotated request to the
// language model, and its answer trimmed, audited and renumbered.
class StoryAnalysis {
public:
    // The loudness of each line on the run's media axis; nullopt when the run ended.
    using LineEnergy = std::function<QCoro::Task<std::optional<EnergyProfile>>(QList<TimeSpan>)>;

    StoryAnalysis(StageContext context, LineEnergy lineEnergy);

    // The style text of the story prompt.
    [[nodiscard]] static QString stylePrompt(const StyleSliders& sliders,
                                             const std::optional<QString>& presetId, bool isMagicMode,
                                             const QString& directorNotes);

    // The story of the transcript; nullopt when the energy, the request or the answer fails, or
    // the run ended. The unit is copied into the task, so it may go before the task ends.
    [[nodiscard]] QCoro::Task<std::optional<MiningResults>>
    analyze(TranscriptResult transcript, double targetMinutes, QString language, QString stylePrompt) const;

private:
    StageContext m_context;
    LineEnergy m_lineEnergy;
};
