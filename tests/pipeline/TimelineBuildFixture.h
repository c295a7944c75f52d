#pragma once

// What the Resolve build tests share: the fake Resolve with a project of two pool clips, a
// pipeline that knows the run's media, the story they build, its words, and readers of what the
// build left in Resolve and on disk.

#include "pipeline/LocalPipeline.h"

#include "FakeResolve.h"
#include "SrtCheck.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>
#include <tuple>

inline const QString mediaA = QStringLiteral("/media/interview/a.wav"); // 20 s of audio
inline const QString mediaB = QStringLiteral("/media/interview/b.mov"); // 12 s of video and audio

StorySegment segment(qint64 index, double start, double end, const QString& clip, const QString& translation,
                     std::optional<QString> chapter);

// The words of the segment of that index, start and end, as a mine keeps them.
QJsonObject words(qint64 segmentIndex, double startTime, double endTime,
                  const QList<std::tuple<QString, double, double>>& list);

QStringList logLines(const LocalPipeline& pipeline);
ProbeResult probe(const QString& path, double duration, double fps = 24);
QJsonObject timelineNamedLike(const QJsonObject& state, const QRegularExpression& pattern);

// A marker as (frame, colour, name) for comparison.
QStringList markers(const QJsonObject& timeline, const QString& colour = {});

// The build tests' base: each test starts with the fake Resolve installed on a project of
// a.wav and b.mov at 24 fps, and without caches, exports or a desktop copy of the subtitles.
class TimelineBuildFixture : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir m_dir;
    std::optional<FakeResolve> m_resolve;

    void writeProject(const QJsonArray& timelines = {}, int fps = 24);

    // A source frame position, which for a clip at another rate than the timeline's may hold part
    // of a frame ("124.8").
    static QString sourceFrame(double frame);

    // The built timeline's audio clips as "clip first-last" source frames (last exclusive).
    static QStringList placedClips(const QJsonObject& timeline);

    // The same with each clip's record frames from the timeline's first: "clip first-last @in-out".
    static QStringList placedOnTimeline(const QJsonObject& timeline);

    [[nodiscard]] QJsonObject builtTimeline() const;

    // A pipeline that knows the run's media (a.wav then b.mov on the axis) and this mine's folder.
    void prepare(LocalPipeline& pipeline, const QString& exportDir, double fps = 24);

    static QList<StorySegment> story();
    static void writeWordTimings(const QString& exportDir);
    static QList<SrtCheck::Cue> srtOf(const QString& path);

    // The SRT copy the last build had Resolve import ("" when none).
    static QString latestCacheCopy();

    // The two copies the build writes, each read back by the SRT reader; the cache copy's cues.
    QList<SrtCheck::Cue> checkSrtCopies();

private slots:
    void initTestCase();
    void init();
};
