#pragma once

#include "ModelEnums.h"
#include "ModelVariant.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// The story of a run: the chosen moments, their acts, the subtitle cards. Times are seconds on
// the running axis of the joined source audio. Records validate nothing; the language model's
// answer is read in exactly this shape.
//
// JSON: keys are the field names; every key is required except StorySegment's "chapter", which
// is left out when absent and reads as absent when missing or null. fromJson throws JsonError
// naming the failing key; decode() parses a whole document.

struct StorySegment {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id)
    Q_PROPERTY(qint64 index MEMBER index)
    Q_PROPERTY(double startTime MEMBER startTime)
    Q_PROPERTY(double endTime MEMBER endTime)
    Q_PROPERTY(QString sourceClip MEMBER sourceClip)
    Q_PROPERTY(QString transcript MEMBER transcript)
    Q_PROPERTY(QString translation MEMBER translation)
    Q_PROPERTY(QVariant chapter READ chapterValue) // undefined when the segment has none
    Q_PROPERTY(bool hasChapter READ hasChapter)
    Q_PROPERTY(QString sourcePath MEMBER sourcePath)
    Q_PROPERTY(QVariant sourceIn READ sourceInValue)
    Q_PROPERTY(QVariant sourceOut READ sourceOutValue)
public:
    qint64 index = 0; // also the identity; lists keep it distinct
    double startTime = 0;
    double endTime = 0;
    QString sourceClip; // file name of the source media
    QString transcript;
    QString translation; // may be empty
    std::optional<QString> chapter;
    // Where the moment lies in its own file: the file's full path and the part of it that is cut,
    // in seconds from the file's first sample. Set once, when the story is made, from the layout
    // its times were taken on; every later use takes the file from here, never from a layout
    // rebuilt later. Empty path: not anchored (an older answer, or a moment no file holds).
    QString sourcePath{};
    std::optional<double> sourceIn{};
    std::optional<double> sourceOut{};

    [[nodiscard]] qint64 id() const { return index; }
    [[nodiscard]] bool isAnchored() const { return !sourcePath.isEmpty() && sourceIn && sourceOut; }
    [[nodiscard]] QVariant sourceInValue() const { return ModelVariant::optional(sourceIn); }
    [[nodiscard]] QVariant sourceOutValue() const { return ModelVariant::optional(sourceOut); }
    [[nodiscard]] QVariant chapterValue() const { return ModelVariant::optional(chapter); }
    [[nodiscard]] bool hasChapter() const { return chapter.has_value(); }

    [[nodiscard]] static StorySegment fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct Act {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QList<qint64> segments MEMBER segments)
public:
    QString name;
    QList<qint64> segments; // zero-based positions in the owning result's segment list

    [[nodiscard]] static Act fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct StoryStructure {
    Q_GADGET
    Q_PROPERTY(QVariantList acts READ actsList)
    Q_PROPERTY(double totalDuration MEMBER totalDuration)
public:
    QList<Act> acts;
    double totalDuration = 0;

    [[nodiscard]] QVariantList actsList() const { return ModelVariant::list(acts); }

    [[nodiscard]] static StoryStructure fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct Subtitle {
    Q_GADGET
    Q_PROPERTY(double startTime MEMBER startTime)
    Q_PROPERTY(double endTime MEMBER endTime)
    Q_PROPERTY(QString text MEMBER text)
public:
    double startTime = 0;
    double endTime = 0;
    QString text;

    [[nodiscard]] static Subtitle fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct MiningResults {
    Q_GADGET
    Q_PROPERTY(QVariantList segments READ segmentsList)
    Q_PROPERTY(StoryStructure structure READ structureValue)
    Q_PROPERTY(QVariantList subtitles READ subtitlesList)
    Q_PROPERTY(double estimatedDuration MEMBER estimatedDuration)
public:
    QList<StorySegment> segments; // story order, the order they are cut together
    StoryStructure structure;
    QList<Subtitle> subtitles;
    double estimatedDuration = 0;

    [[nodiscard]] QVariantList segmentsList() const { return ModelVariant::list(segments); }
    [[nodiscard]] StoryStructure structureValue() const { return structure; }
    [[nodiscard]] QVariantList subtitlesList() const { return ModelVariant::list(subtitles); }

    // A segment that can be cut: both times finite and the end not before the start.
    [[nodiscard]] static bool hasPossibleTimes(const StorySegment& segment);
    // The story without the segments that cannot be cut; each act's positions are moved to the
    // kept segments' new places and those of dropped segments are removed.
    [[nodiscard]] MiningResults withoutImpossibleSegments() const;
    // The story's running time as it is cut: its segments' lengths added up (an anchored one's as
    // much as its file holds of it). The answer's own estimatedDuration counts segments the trim
    // shortened or the loudness check dropped; a segment that cannot be cut adds nothing.
    [[nodiscard]] double keptDuration() const;
    // The answer's subtitles that fall in the story: those starting inside one of its segments.
    [[nodiscard]] qsizetype keptSubtitleCount() const;

    [[nodiscard]] static MiningResults fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
    // Whole documents ("mining_results.json", the story answer). decode throws JsonError.
    [[nodiscard]] static MiningResults decode(const QByteArray& bytes);
    [[nodiscard]] QByteArray encode() const; // compact
};

Q_DECLARE_METATYPE(StorySegment)
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(StoryStructure)
Q_DECLARE_METATYPE(Subtitle)
Q_DECLARE_METATYPE(MiningResults)
