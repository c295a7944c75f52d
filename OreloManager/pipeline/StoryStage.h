#pragma once

#include "PipelineRecords.h"
#include "RunGuard.h"

#include "models/FileIdentity.h"
#include "models/StyleModels.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LocalPipeline;

// The stage every mining run ends with: from the transcript to the story, its words, the saved
// mine with its folder's files, and the segments file the build reads.

// What the story stage is asked for.
struct StoryChoices {
    double targetMinutes = 0;
    QString language;
    StyleSliders sliders;
    std::optional<QString> presetId;
    bool isMagicMode = false;
    QString directorNotes;
};

// Where a run's story is saved: the mine's name, what tells it apart from mines of that name
// (empty: the name) and its folder. A re-mine saves into the folder its mine was opened from.
struct StoryHome {
    QString name;
    QString owner;
    QString folder;
};

// Tells, saves and hands on the story of `transcript`, whose times lie on the layout of `media`.
// `knownFiles`: what the mine knew of its files (a re-mine). False when the run ended (failed, or
// its generation is over).
QCoro::Task<bool> storyOf(LocalPipeline* p, RunGuard guard, TranscriptResult transcript, QStringList media,
                          StoryHome home, StoryChoices choices, QString wordsAcross,
                          QList<FileIdentity> knownFiles = {});
