/*
 * Describes a fake editing project as JSON, stores it in one state file and passes that file's
 * path on through environment variables. The static builders nest from the inside out: clips and
 * items go into timelines and the project, state() wraps the project, and write() saves the
 * result. To check an outcome, the path runs back through read(), timelineNamed() and
 * trackItems(). Items name their clip by id, and nothing here checks that such a clip exists. The
 * file path is the only thing an instance holds, so two instances on one folder share their state.
 */
#include "FakeResolve.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>

namespace {

QString timecode(qint64 frames, double fps)
{
    // Counts in whole frames per second, so 23.976 counts as 24, and the minimum of 1 prevents a
    // division by zero. For example, 1510 frames at 25 are 60 seconds and 10 frames: 00:01:00:10.
    const qint64 base = std::max<qint64>(1, std::llround(fps));
    const qint64 seconds = frames / base;
    return QStringLiteral("%1:%2:%3:%4")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(frames % base, 2, 10, QLatin1Char('0'));
}

qint64 frameCount(const QString& tc, double fps)
{
    // The inverse of timecode(). A semicolon is accepted as a separator, but no frame numbers are
    // skipped for it. At 25 fps "01:00:00:10" gives 3600 * 25 + 10 = 90010; text without exactly
    // four parts gives 0.
    const QStringList parts = QString(tc).replace(QLatin1Char(';'), QLatin1Char(':')).split(QLatin1Char(':'));
    if (parts.size() != 4)
        return 0;
    const qint64 base = std::max<qint64>(1, std::llround(fps));
    return ((parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 60 + parts[2].toLongLong()) * base +
           parts[3].toLongLong();
}

} // namespace

// The folder must already exist: saving creates no directories, so write() would return false.
FakeResolve::FakeResolve(const QString& folder)
    : m_stateFile(folder + QStringLiteral("/resolve_state.json"))
{
}

QString FakeResolve::scriptingDir()
{
    return QStringLiteral(ORELO_FAKE_RESOLVE_DIR);
}

QString FakeResolve::modulesDir()
{
    return scriptingDir() + QStringLiteral("/Modules");
}

bool FakeResolve::write(const QJsonObject& state) const
{
    // QSaveFile fills a temporary file and puts it in place on commit(), so a process reading
    // meanwhile sees the old or the new state, not half of one. If the save fails, the previous
    // file stays.
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    return file.commit();
}

QJsonObject FakeResolve::read() const
{
    QFile file(m_stateFile);
    // A missing file, broken JSON and a top level that is not an object all come back as an empty
    // object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QProcessEnvironment FakeResolve::environment(QProcessEnvironment base) const
{
    // insert() replaces a PYTHONPATH already in `base` instead of extending it. `base` is a copy,
    // so the caller must use the returned value.
    base.insert(QStringLiteral("PYTHONPATH"), modulesDir());
    base.insert(QStringLiteral("RESOLVE_SCRIPT_API"), scriptingDir());
    base.insert(QStringLiteral("ORELO_FAKE_RESOLVE_STATE"), m_stateFile);
    return base;
}

void FakeResolve::install() const
{
    // Changes this process's own environment, which children started later inherit by default. Use
    // environment() to affect a single child.
    qputenv("PYTHONPATH", modulesDir().toUtf8());
    qputenv("RESOLVE_SCRIPT_API", scriptingDir().toUtf8());
    qputenv("ORELO_FAKE_RESOLVE_STATE", m_stateFile.toUtf8());
}

void FakeResolve::uninstall()
{
    // The two path variables set by install() stay in place.
    qunsetenv("ORELO_FAKE_RESOLVE_STATE");
}

QJsonObject FakeResolve::state(const QJsonObject& project)
{
    return QJsonObject{{QStringLiteral("project"), project}};
}

QJsonObject FakeResolve::clip(const QString& id, const QString& filePath, double fps, const QString& startTc,
                              qint64 frames, const QString& type)
{
    const QString name = filePath.section(QLatin1Char('/'), -1);
    // Numbers are stored as text here. "End TC" is the frame after the last one: a start of
    // 01:00:00:00 with 250 frames at 25 fps gives 90000 + 250 = 90250, so 01:00:10:00, with a
    // duration of 00:00:10:00.
    const QJsonObject properties{
        {QStringLiteral("File Path"), filePath},
        {QStringLiteral("File Name"), name},
        {QStringLiteral("Clip Name"), name},
        {QStringLiteral("FPS"), QString::number(fps)},
        {QStringLiteral("Start TC"), startTc},
        {QStringLiteral("End TC"), timecode(frameCount(startTc, fps) + frames, fps)},
        {QStringLiteral("Frames"), QString::number(frames)},
        {QStringLiteral("Duration"), timecode(frames, fps)},
        {QStringLiteral("Type"), type},
    };
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("properties"), properties}};
}

QJsonObject FakeResolve::item(const QString& clipId, qint64 start, qint64 end, qint64 leftOffset,
                              std::optional<qint64> sourceFrames)
{
    // An empty clipId is written as null, which marks an item without a clip.
    QJsonObject item{
        {QStringLiteral("clip"), clipId.isEmpty() ? QJsonValue() : QJsonValue(clipId)},
        {QStringLiteral("start"), start},
        {QStringLiteral("end"), end},
        {QStringLiteral("leftOffset"), leftOffset},
    };
    // The key is left out when no value is given, so a reader can tell "not set" from 0.
    if (sourceFrames)
        item.insert(QStringLiteral("sourceFrames"), *sourceFrames);
    return item;
}

QJsonObject FakeResolve::timeline(const QString& name, qint64 startFrame, const QJsonArray& audioItems,
                                  const QJsonArray& videoItems)
{
    // Video and audio each get exactly one track, even when its item list is empty; subtitle gets
    // none.
    const QJsonObject tracks{
        {QStringLiteral("video"), QJsonArray{QJsonObject{{QStringLiteral("items"), videoItems}}}},
        {QStringLiteral("audio"), QJsonArray{QJsonObject{{QStringLiteral("items"), audioItems}}}},
        {QStringLiteral("subtitle"), QJsonArray{}},
    };
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("startFrame"), startFrame},
        {QStringLiteral("tracks"), tracks},
    };
}

QJsonObject FakeResolve::project(const QString& name, const QString& frameRate, const QJsonArray& clips,
                                 const QJsonArray& timelines)
{
    // currentTimeline is 1 as soon as there is a timeline, and null otherwise. The pool starts
    // without a "folders" key, which withBins() adds.
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("timelineFrameRate"), frameRate}}},
        {QStringLiteral("mediaPool"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Master")}, {QStringLiteral("clips"), clips}}},
        {QStringLiteral("timelines"), timelines},
        {QStringLiteral("currentTimeline"), timelines.isEmpty() ? QJsonValue() : QJsonValue(1)},
    };
}

QJsonObject FakeResolve::bin(const QString& name, const QJsonArray& clips, const QJsonArray& bins)
{
    // `bins` takes objects of this same shape, so bins can be nested to any depth.
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("clips"), clips}, {QStringLiteral("folders"), bins}};
}

QJsonObject FakeResolve::withBins(QJsonObject project, const QJsonArray& bins)
{
    // toObject() yields a copy, so the changed pool has to be put back into the project. Folders
    // set earlier are replaced, not added to.
    QJsonObject pool = project.value(QStringLiteral("mediaPool")).toObject();
    pool.insert(QStringLiteral("folders"), bins);
    project.insert(QStringLiteral("mediaPool"), pool);
    return project;
}

QJsonObject FakeResolve::timelineNamed(const QJsonObject& state, const QString& name)
{
    // Expects the whole state, as read() returns it, not the project inside. Missing keys lead to
    // an empty list, and of several timelines with one name the first is returned.
    const QJsonArray timelines =
        state.value(QStringLiteral("project")).toObject().value(QStringLiteral("timelines")).toArray();
    for (const QJsonValue& tl : timelines) {
        if (tl.toObject().value(QStringLiteral("name")).toString() == name)
            return tl.toObject();
    }
    return {};
}

QJsonArray FakeResolve::trackItems(const QJsonObject& timeline, const QString& kind, int index)
{
    const QJsonArray tracks = timeline.value(QStringLiteral("tracks")).toObject().value(kind).toArray();
    // Tracks count from 1, so index 1 reads element 0. An index out of range gives an empty array,
    // just as an empty track does.
    if (index < 1 || index > tracks.size())
        return {};
    return tracks.at(index - 1).toObject().value(QStringLiteral("items")).toArray();
}
