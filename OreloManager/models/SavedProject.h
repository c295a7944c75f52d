#pragma once

#include "FileIdentity.h"
#include "MediaAxis.h"
#include "MiningModels.h"
#include "TranscriptModels.h"

// A finished run kept as "project.json" in its export folder, so it can be restyled later
// without probing and transcribing again. "results", "presetId", "sentClips" and "directorNotes" are
// optional (left out when absent; missing or null read as absent); every other key is required.
struct SavedProject {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(QString timeline MEMBER timeline)
    Q_PROPERTY(double createdAt MEMBER createdAt)
    Q_PROPERTY(QString language MEMBER language)
    Q_PROPERTY(QStringList mediaPaths MEMBER mediaPaths)
    Q_PROPERTY(QVariantList transcript READ transcriptList)
    Q_PROPERTY(QVariant results READ resultsValue)   // undefined when absent
    Q_PROPERTY(QVariant presetId READ presetIdValue) // undefined when absent
    Q_PROPERTY(bool hasPresetId READ hasPresetId)
    Q_PROPERTY(double targetMinutes MEMBER targetMinutes)
public:
    QString timeline; // source name
    double createdAt = 0; // seconds since 1970 (UTC)
    QString language;
    QStringList mediaPaths;
    QList<CachedSegment> transcript;
    std::optional<MiningResults> results;
    std::optional<QString> presetId;
    double targetMinutes = 0;
    // The number of clips of the story last sent to Resolve from this mine. Sending also keeps
    // that story as the results above; files written before that kept the mined story there.
    std::optional<std::int64_t> sentClips{};
    // What the style page's notes asked of the run that made the story (absent in files saved
    // before they were kept), so a re-mine starts from them.
    std::optional<QString> directorNotes{};
    // Where the run laid its files out (the transcript's and the story's times lie on it) and
    // what each file was, so the story's moments stay with their files when the mine is opened
    // again ("layout" and "files", left out when unknown; older files have neither).
    std::optional<MediaAxis> layout{};
    QList<FileIdentity> files{};
    // The spans of the layout whose transcription failed (start, end in seconds): the transcript
    // holds no lines there, and the next run on this mine asks for them again ("failedSpans",
    // left out when there are none).
    QList<std::pair<double, double>> failedSpans{};
    // The folder the project was read from (not stored in the file); empty for one not read from disk.
    QString folder{};

    // timeline + "_" + whole seconds of createdAt (toward zero). A NaN createdAt gives 0 and one
    // beyond the 64-bit range the nearest limit, so a hand-edited file still lists.
    [[nodiscard]] QString id() const;

    [[nodiscard]] QVariantList transcriptList() const { return ModelVariant::list(transcript); }
    [[nodiscard]] QVariant resultsValue() const { return ModelVariant::optional(results); }
    [[nodiscard]] QVariant presetIdValue() const { return ModelVariant::optional(presetId); }
    [[nodiscard]] bool hasPresetId() const { return presetId.has_value(); }

    [[nodiscard]] static SavedProject fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static SavedProject decode(const QByteArray& bytes); // throws JsonError
    [[nodiscard]] QByteArray encode() const;                           // compact
};
