#pragma once

#include "ModelEnums.h"
#include "ModelVariant.h"
#include "Timecode.h"
#include "platform/Json.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// What the prober learned about one media file. JSON keys are the field names; optionals are
// left out when absent and read as absent when missing or null (older caches wrote null). A saved
// mine and the probe cache both keep a probe in this form.
struct ProbeResult {
    Q_GADGET
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QString filename MEMBER filename)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QVariant startTimecode READ startTimecodeValue)
    Q_PROPERTY(QVariant startTimecodeSeconds READ startTimecodeSecondsValue)
    Q_PROPERTY(QVariant sampleRate READ sampleRateValue)
    Q_PROPERTY(QVariant fps READ fpsValue)
    Q_PROPERTY(QVariant codec READ codecValue)
    Q_PROPERTY(bool hasVideo MEMBER hasVideo)
    Q_PROPERTY(bool hasAudio MEMBER hasAudio)
    Q_PROPERTY(QVariant channels READ channelsValue)
    Q_PROPERTY(QVariant bitDepth READ bitDepthValue)
public:
    QString path;
    QString filename;
    double duration = 0;
    std::optional<QString> startTimecode; // as written in the file's tags
    std::optional<double> startTimecodeSeconds;
    std::optional<qint64> sampleRate;
    std::optional<double> fps;
    std::optional<QString> codec; // audio codec
    bool hasVideo = false;
    bool hasAudio = false;
    std::optional<qint64> channels;
    std::optional<qint64> bitDepth;
    // A recorder's time of day (a Broadcast WAV's time reference): samples since midnight, at
    // timeReferenceRate samples a second. Exact, where a label would round it to some frame rate.
    std::optional<qint64> timeReference = std::nullopt;
    std::optional<qint64> timeReferenceRate = std::nullopt;
    // The picture's size in pixels, for a file with video.
    std::optional<qint64> width = std::nullopt;
    std::optional<qint64> height = std::nullopt;
    // Where the sound begins on the file's own clock, the one its timecode counts from its first
    // picture: seconds after that picture (negative when the sound starts first). 0 for a file
    // without picture, whose clock starts with its sound. Absent in probes saved before it was read.
    std::optional<double> soundStart = std::nullopt;
    // Where the picture ends on the same clock: how long its frames run from the first one (their
    // count over their rate, where the file tells either). The container may run longer, with
    // sound alone. Only for a file with picture; absent in probes saved before it was read.
    std::optional<double> pictureEnd = std::nullopt;

    [[nodiscard]] QVariant startTimecodeValue() const { return ModelVariant::optional(startTimecode); }
    [[nodiscard]] QVariant startTimecodeSecondsValue() const { return ModelVariant::optional(startTimecodeSeconds); }
    [[nodiscard]] QVariant sampleRateValue() const { return ModelVariant::optional(sampleRate); }
    [[nodiscard]] QVariant fpsValue() const { return ModelVariant::optional(fps); }
    [[nodiscard]] QVariant codecValue() const { return ModelVariant::optional(codec); }
    [[nodiscard]] QVariant channelsValue() const { return ModelVariant::optional(channels); }
    [[nodiscard]] QVariant bitDepthValue() const { return ModelVariant::optional(bitDepth); }

    // The start as the run's log shows it: the time of day of the time reference ("10:00:00.487")
    // where the file starts there (startsAtTimeOfDay), else the label as written; nothing
    // without either.
    [[nodiscard]] std::optional<QString> startText() const;

    [[nodiscard]] static ProbeResult fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

// A source file as the edit-list writers see it. Reading JSON applies none of the defaults:
// "fps", "hasVideo" and "hasAudio" must be present.
struct MediaFileInfo {
    Q_GADGET
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QString filename MEMBER filename)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QVariant startTimecode READ startTimecodeValue)
    Q_PROPERTY(double fps MEMBER fps)
    Q_PROPERTY(bool hasVideo MEMBER hasVideo)
    Q_PROPERTY(bool hasAudio MEMBER hasAudio)
    Q_PROPERTY(QVariant codec READ codecValue)
public:
    QString path;
    QString filename;
    double duration = 0;
    std::optional<QString> startTimecode;
    double fps = 24;
    bool hasVideo = false;
    bool hasAudio = true;
    std::optional<QString> codec;
    // Why the file cannot be cut ("is missing", "could not be read"); empty when it can. Its
    // moments are then left out rather than pointing at media that is not there.
    QString unavailable{};
    // As ProbeResult's: a time of day in samples, at timeReferenceRate samples a second.
    std::optional<qint64> timeReference = std::nullopt;
    std::optional<qint64> timeReferenceRate = std::nullopt;
    // What the probe found of the sound and the picture; a writer assumes 2 channels of 16-bit
    // 48 kHz sound and a 1920x1080 picture only where it found nothing.
    std::optional<qint64> channels = std::nullopt;
    std::optional<qint64> sampleRate = std::nullopt;
    std::optional<qint64> bitDepth = std::nullopt;
    std::optional<qint64> width = std::nullopt;
    std::optional<qint64> height = std::nullopt;
    // Where its sound begins on its own clock (ProbeResult::soundStart): a time heard t seconds into
    // its sound lies at t + soundStart in the file.
    double soundStart = 0;
    // Where its picture ends on its own clock (ProbeResult::pictureEnd); nothing for a file
    // without picture, or one whose probe did not read it.
    std::optional<double> pictureEnd = std::nullopt;
    // The mine kept nothing to check this file against: its moments are placed, and said to be.
    bool unchecked = false;

    // The same file with what `probe` found of its sound and picture.
    void takeStreams(const ProbeResult& probe);

    [[nodiscard]] QVariant startTimecodeValue() const { return ModelVariant::optional(startTimecode); }
    [[nodiscard]] QVariant codecValue() const { return ModelVariant::optional(codec); }

    [[nodiscard]] static MediaFileInfo fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

// Whether a file starts at its recorder's time of day (a Broadcast WAV's time reference, exact)
// rather than at its start label: it keeps a time reference, and has no picture whose label would
// give its start. The one rule for every reader of a file's start.
[[nodiscard]] bool startsAtTimeOfDay(bool hasVideo, const std::optional<QString>& label,
                                     const std::optional<qint64>& timeReference,
                                     const std::optional<qint64>& timeReferenceRate);

// The warning for a start label that cannot be read at `rate` (its frames not below the rate, or
// a label drop-frame skips), which then counts from 00:00:00:00: "C0001.MOV: start timecode
// 01:00:00:25 cannot be read at 25 fps: counted from 00:00:00:00". Nothing for a label that
// reads, or for none.
[[nodiscard]] std::optional<QString> unreadableStartWarning(const QString& filename, const std::optional<QString>& label,
                                                            const FrameRate& rate);

// One file on the setup page's list. Size texts are read from the file system at each call.
struct DroppedFile {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QUrl url MEMBER url)
    Q_PROPERTY(QVariant probeResult READ probeResultValue) // undefined until probed
    Q_PROPERTY(bool isProbing MEMBER isProbing)
    Q_PROPERTY(QString filename READ filename)
    Q_PROPERTY(qint64 fileSize READ fileSize)
    Q_PROPERTY(QString formattedSize READ formattedSize)
public:
    DroppedFile() = default;
    explicit DroppedFile(QUrl url, std::optional<ProbeResult> probeResult = std::nullopt, bool isProbing = false);

    QUuid id = QUuid::createUuid(); // fresh for every new record; the list is keyed by it
    QUrl url;
    std::optional<ProbeResult> probeResult;
    bool isProbing = false;
    QString probeFailure; // why its probe read nothing of it ("" when it did, or said nothing)

    [[nodiscard]] QString filename() const; // last path component of url
    [[nodiscard]] qint64 fileSize() const;  // bytes now on disk; 0 when unreadable
    [[nodiscard]] QString formattedSize() const;

    // Decimal units: "1.2 GB", "1.0 MB", "1000 KB", "999 B"; always a full stop.
    [[nodiscard]] static QString formatSize(qint64 bytes);

    [[nodiscard]] QString idText() const { return id.toString(QUuid::WithoutBraces); }
    [[nodiscard]] QVariant probeResultValue() const { return ModelVariant::optional(probeResult); }
};
