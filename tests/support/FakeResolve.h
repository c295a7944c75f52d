#pragma once

// Test side of the fake Resolve scripting module (fake_resolve/Modules/DaVinciResolveScript.py,
// whose header documents the state layout).
//
//   QTemporaryDir dir;
//   FakeResolve resolve(dir.path());
//   resolve.write(FakeResolve::state(FakeResolve::project("Interview", "25",
//       {FakeResolve::clip("a", "/media/A001.mov", 25, "10:00:00:12", 250)},
//       {FakeResolve::timeline("Cut 1", 90000, {FakeResolve::item("a", 90000, 90050, 10)})})));
//   resolve.install();               // this process's environment now reaches the fake
//   ... run the code under test, or ChildProcess::run(python3, args, {resolve.environment()}) ...
//   const QJsonObject after = resolve.read();
//   const QJsonObject story = FakeResolve::timelineNamed(after, "Story");
//
// Without install() (or after FakeResolve::uninstall()) scriptapp("Resolve") gives None, as when
// Resolve is not running.

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

class FakeResolve {
public:
    // The state file is <folder>/resolve_state.json.
    explicit FakeResolve(const QString& folder);

    [[nodiscard]] QString stateFile() const { return m_stateFile; }
    [[nodiscard]] static QString scriptingDir(); // what RESOLVE_SCRIPT_API names
    [[nodiscard]] static QString modulesDir();   // scriptingDir() + "/Modules"

    bool write(const QJsonObject& state) const;
    // The state as the last script left it (an empty object when unreadable).
    [[nodiscard]] QJsonObject read() const;

    // `base` with PYTHONPATH, RESOLVE_SCRIPT_API and ORELO_FAKE_RESOLVE_STATE pointing at the fake.
    [[nodiscard]] QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Sets those three variables in this process, for code that builds its child's environment
    // from the system one.
    void install() const;
    // Resolve is not running: removes ORELO_FAKE_RESOLVE_STATE from this process.
    static void uninstall();

    // Builders for the common parts of a state.
    [[nodiscard]] static QJsonObject state(const QJsonObject& project);
    // A media-pool clip; "End TC" and "Duration" are worked out from the start and the length.
    [[nodiscard]] static QJsonObject clip(const QString& id, const QString& filePath, double fps,
                                          const QString& startTc, qint64 frames,
                                          const QString& type = QStringLiteral("Video + Audio"));
    // A timeline item using `clipId` (empty: no media-pool item); `end` is exclusive. It plays
    // `sourceFrames` of its clip over its record frames (nothing: as many, at normal speed).
    [[nodiscard]] static QJsonObject item(const QString& clipId, qint64 start, qint64 end,
                                          qint64 leftOffset = 0, std::optional<qint64> sourceFrames = std::nullopt);
    // A timeline with one video and one audio track holding those items.
    [[nodiscard]] static QJsonObject timeline(const QString& name, qint64 startFrame,
                                              const QJsonArray& audioItems,
                                              const QJsonArray& videoItems = {});
    // A project whose root folder holds `clips`; the first timeline (if any) is current.
    [[nodiscard]] static QJsonObject project(const QString& name, const QString& frameRate,
                                             const QJsonArray& clips, const QJsonArray& timelines = {});
    // A bin of the media pool. One file may lie in several bins (imported twice): give each copy
    // a clip() of its own id.
    [[nodiscard]] static QJsonObject bin(const QString& name, const QJsonArray& clips, const QJsonArray& bins = {});
    // `project` with `bins` under its root folder.
    [[nodiscard]] static QJsonObject withBins(QJsonObject project, const QJsonArray& bins);

    // Read-back helpers.
    [[nodiscard]] static QJsonObject timelineNamed(const QJsonObject& state, const QString& name);
    [[nodiscard]] static QJsonArray trackItems(const QJsonObject& timeline, const QString& kind,
                                               int index = 1);

private:
    QString m_stateFile;
};
