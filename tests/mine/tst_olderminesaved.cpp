// An older mine, saved before its moments were tied to their files, is saved tied to them once
// its files are measured, whenever it is left.

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "mine/MineViewModel.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"
#include "resolve/StoryAnchors.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// A mine as the oldest versions saved it: no layout, no anchors, nothing of what its files were.
// Each moment is {start, end} on the run's axis, the files heard end to end.
std::optional<SavedProject> saveOldestMine(const QString& name, const QStringList& paths,
                                           const QList<std::pair<double, double>>& moments)
{
    SavedProject project;
    project.timeline = name;
    project.createdAt = double(QDateTime::currentSecsSinceEpoch());
    project.language = QStringLiteral("en");
    project.mediaPaths = paths;
    MiningResults story;
    for (qsizetype i = 0; i < moments.size(); ++i) {
        StorySegment moment;
        moment.index = i;
        moment.startTime = moments.at(i).first;
        moment.endTime = moments.at(i).second;
        moment.transcript = QStringLiteral("words");
        story.segments.append(moment);
    }
    project.results = story;
    const QString folder = ProjectStore::projectFolder(name);
    if (!QDir().mkpath(folder) || !TestFiles::tryWrite(folder + QStringLiteral("/project.json"), project.encode()))
        return std::nullopt;
    return ProjectStore::readProject(folder);
}

} // namespace

class TestOlderMineSaved : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
    }

    // Another mine opened while the first one's files are still being measured: the measure
    // places the first mine's saved story all the same, with the layout it lies on, so its next
    // opening starts placed; the mine now open is placed as before.
    void anotherMineOpenedWhileMeasuring()
    {
        QTemporaryDir media;
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const auto other = MediaFixtures::tone(media.path(), 8, -12, QStringLiteral("other.wav"));
        QVERIFY2(other, qPrintable(other.error));
        // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock; 7–9 s of the run is 2–4 s of the take.
        const std::optional<SavedProject> first =
            saveOldestMine(QStringLiteral("Harbour"), paths, {{1.2, 2.2}, {7.0, 9.0}});
        const std::optional<SavedProject> second =
            saveOldestMine(QStringLiteral("Other"), {other.path}, {{1.0, 3.0}});
        QVERIFY(first && second);

        MineViewModel flow;
        // Its files probed already: opening it starts measuring their sound at once.
        CoroTest::await(flow.pipeline()->probeAllMedia(paths));
        flow.loadProject(*first);
        QVERIFY(flow.pipeline()->loadingMediaProbes());
        flow.loadProject(*second);
        CoroTest::await(flow.pipeline()->loadMediaProbes());

        const std::optional<SavedProject> kept = ProjectStore::readProject(first->folder);
        QVERIFY(kept && kept->results);
        QVERIFY(kept->layout && kept->layout->knowsSoundStarts());
        QCOMPARE(kept->layout->paths(), paths);
        const QList<StorySegment>& segments = kept->results->segments;
        QCOMPARE(segments.size(), 2);
        QVERIFY(segments.at(0).isAnchored() && segments.at(1).isAnchored());
        QCOMPARE(segments.at(0).sourcePath, paths.at(0));
        QVERIFY2(std::abs(*segments.at(0).sourceIn - 1.6) < 0.01, qPrintable(QString::number(*segments.at(0).sourceIn)));
        QCOMPARE(segments.at(1).sourcePath, paths.at(1));
        QVERIFY2(std::abs(*segments.at(1).sourceIn - 2.0) < 0.01, qPrintable(QString::number(*segments.at(1).sourceIn)));

        // The mine open now is the second, placed on its own file.
        QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(QStringList{other.path}));
        const QList<StorySegment>& open = flow.pipeline()->results()->segments;
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.at(0).sourcePath, other.path);
        QVERIFY(std::abs(*open.at(0).sourceIn - 1.0) < 0.01);
    }
};

ORELO_TEST_MAIN(TestOlderMineSaved)

#include "tst_olderminesaved.moc"
