#include "MineFlowFixture.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "TestFiles.h"

#include "mine/FileRevealer.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

StorySegment segment(qint64 index, double start, double end, const QString& text)
{
    StorySegment s;
    s.index = index;
    s.startTime = start;
    s.endTime = end;
    s.sourceClip = QStringLiteral("a.wav");
    s.transcript = text;
    return s;
}

MiningResults results(QList<StorySegment> segments)
{
    MiningResults r;
    r.segments = std::move(segments);
    r.structure.acts = {Act{QStringLiteral("Act I"), {0, 1, 2}}};
    r.structure.totalDuration = 40;
    r.subtitles = {Subtitle{0, 2, QStringLiteral("Hello")}};
    r.estimatedDuration = 40;
    return r;
}

SavedProject project(const QString& name, double createdAt, bool withResults, std::optional<QString> preset,
                     double targetMinutes, int transcriptLines)
{
    SavedProject p;
    p.timeline = name;
    p.createdAt = createdAt;
    p.language = QStringLiteral("en");
    p.mediaPaths = {QStringLiteral("/media/") + name + QStringLiteral(".wav")};
    for (int i = 0; i < transcriptLines; ++i)
        p.transcript.append(CachedSegment{double(i), double(i + 1), QStringLiteral("line %1").arg(i)});
    if (withResults)
        p.results = results({segment(0, 1, 2, name), segment(1, 3, 5), segment(2, 6, 7)});
    p.presetId = std::move(preset);
    p.targetMinutes = targetMinutes;
    return p;
}

void saveOnDisk(const SavedProject& p)
{
    const QString folder = ProjectStore::projectFolder(p.timeline);
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/project.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(p.encode());
}

QJsonArray segmentsFile()
{
    QFile f(ExportFolder::segmentsFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

QList<qint64> indicesIn(const QJsonArray& segments)
{
    QList<qint64> out;
    for (const QJsonValue& s : segments)
        out.append(s[QStringLiteral("index")].toInteger());
    return out;
}

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

bool runReturns(QSignalSpy& spy)
{
    return spy.count() >= 1 || spy.wait(10000);
}

QList<QUrl> MineFlowFixture::files(const QStringList& names)
{
    QList<QUrl> out;
    for (const QString& name : names) {
        const QString path = m_media.filePath(name);
        if (!QFileInfo::exists(path))
            touch(path);
        out.append(QUrl::fromLocalFile(path));
    }
    return out;
}

void MineFlowFixture::connectResolve(MineViewModel& flow, const QStringList& timelines)
{
    QJsonArray list;
    for (const QString& name : timelines)
        list.append(FakeResolve::timeline(name, 86400, QJsonArray{}));
    const FakeResolve resolve(m_resolveState->path());
    QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), {}, list))));
    resolve.install();
    QVERIFY(CoroTest::await(flow.resolveBridge()->connect(), std::chrono::seconds(30)));
    QVERIFY(flow.resolveBridge()->isConnected());
    QVERIFY(CoroTest::await(flow.resolveBridge()->getTimelines(), std::chrono::seconds(30)));
    QCOMPARE(flow.resolveBridge()->timelines(), timelines);
}

QString MineFlowFixture::exported(MineViewModel& flow, ResultsActions::Format format, QStringList* notes)
{
    return exported(flow.pipeline(), format, notes);
}

QString MineFlowFixture::exported(LocalPipeline* pipeline, ResultsActions::Format format, QStringList* notes)
{
    struct : FileRevealer {
        void reveal(const QString&) override {}
        void openFolder(const QString&) override {}
    } revealer;
    ResultsActions actions;
    actions.setRevealer(&revealer);
    actions.setPipeline(pipeline);
    actions.setResults(QVariant::fromValue(*pipeline->results()));
    actions.setExportDir(*pipeline->lastExportDir());
    // As the results page binds them: an older mine anchored meanwhile exports its anchors.
    QObject::connect(pipeline, &LocalPipeline::resultsChanged, &actions, [&actions, pipeline] {
        if (pipeline->results())
            actions.setResults(QVariant::fromValue(*pipeline->results()));
    });
    QSignalSpy done(&actions, &ResultsActions::exported);
    QSignalSpy failed(&actions, &ResultsActions::exportFailed);
    actions.exportEditList(format);
    // A list that cannot be written ends the wait as well: its notes still say why.
    if (done.count() == 0 && failed.count() == 0) {
        QEventLoop ended;
        QObject::connect(&actions, &ResultsActions::exported, &ended, &QEventLoop::quit);
        QObject::connect(&actions, &ResultsActions::exportFailed, &ended, &QEventLoop::quit);
        QTimer::singleShot(30000, &ended, &QEventLoop::quit);
        ended.exec();
    }
    *notes = actions.exportNotes();
    if (done.count() == 0)
        return {};
    return QString::fromUtf8(TestFiles::read(done.at(0).at(0).toString()));
}

void MineFlowFixture::useKeys(bool openai, bool anthropic)
{
    if (openai)
        qputenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz");
    else
        qunsetenv("OPENAI_API_KEY");
    if (anthropic)
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz");
    else
        qunsetenv("ANTHROPIC_API_KEY");
}

void MineFlowFixture::init()
{
    QDir(Paths::cacheDir()).removeRecursively();
    QDir(Paths::exportsDir()).removeRecursively();
    useKeys(true, true);
    FakeResolve::uninstall();
    m_resolveState = std::make_unique<QTemporaryDir>();
}
