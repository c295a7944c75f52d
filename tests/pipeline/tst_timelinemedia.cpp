// The media list of a Resolve timeline, from the generated script run against the fake module.
#include "pipeline/LocalPipeline.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "platform/ResolveScript.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Asks the pipeline for the media files of a timeline in a fake project and checks the paths
// returned, the project state left behind and the text the Python script prints. The static
// helpers build clips and timelines that refer to each other by clip id. A test writes them as the
// fake's state, installs the fake and then awaits the call, in that order. init() uninstalls the
// fake before each test and data row, so a test that stopped early can't leave it installed for
// the next one.
class TestTimelineMedia : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static QJsonArray clips()
    {
        return {FakeResolve::clip("a", "/media/B.mov", 25, "10:00:00:00", 500),
                FakeResolve::clip("b", "/media/A.wav", 25, "00:00:00:00", 500),
                FakeResolve::clip("c", "/media/Z cam \"2\".mov", 25, "00:00:00:00", 500),
                // Names a file system allows: a line break inside, a space at the end.
                FakeResolve::clip("d", "/media/take\n2.mov", 25, "00:00:00:00", 500),
                FakeResolve::clip("e", "/media/take 3.wav ", 25, "00:00:00:00", 500)};
    }

    // Two audio tracks and one video track using the same three files.
    static QJsonObject threeTrackTimeline(const QString& name)
    {
        // Clip "a" is on both the audio and the video track, so a list with one entry per item
        // would repeat it.
        QJsonObject timeline = FakeResolve::timeline(
            name, 90000, {FakeResolve::item("a", 90000, 90100), FakeResolve::item("b", 90100, 90200)},
            {FakeResolve::item("c", 90000, 90100), FakeResolve::item("a", 90100, 90200), FakeResolve::item("d", 90200, 90300),
             FakeResolve::item("e", 90300, 90400)});
        // QJsonObject hands out copies, so the changed audio array has to be inserted into tracks,
        // and tracks into the timeline, or the second audio track would be lost.
        QJsonObject tracks = timeline.value(QStringLiteral("tracks")).toObject();
        QJsonArray audio = tracks.value(QStringLiteral("audio")).toArray();
        // This track uses "c" a second time and ends with an item that has no clip behind it.
        // Neither may add an entry to the list.
        audio.append(QJsonObject{{"name", "Audio 2"},
                                 {"items", QJsonArray{FakeResolve::item("c", 90000, 90050), FakeResolve::item("", 90050, 90060)}}});
        tracks.insert(QStringLiteral("audio"), audio);
        timeline.insert(QStringLiteral("tracks"), tracks);
        return timeline;
    }

    static QJsonObject emptyTimeline(const QString& name)
    {
        // The timeline does hold an item, but one with an empty clip id, so it yields no path.
        return FakeResolve::timeline(name, 90000, {FakeResolve::item("", 90000, 90100)});
    }

private slots:
    void init() { FakeResolve::uninstall(); }

    void listsEachFileOnceSortedAndMakesTheTimelineCurrent()
    {
        // Quotes, a backslash and a line break would change or break the name if it were pasted
        // unescaped into Python source.
        const QString tricky = QStringLiteral("Cut \"final\" \\ v2 'x'\nline");
        FakeResolve resolve(m_dir.path());
        // Two timelines carry the same name and only the first has media, so the paths show which
        // one was read. Counting from 1 it is number 2, the value currentTimeline must have
        // afterwards.
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(
            "Interview", "25", clips(), {emptyTimeline("Other"), threeTrackTimeline(tricky), emptyTimeline(tricky)}))));
        resolve.install();
        // An inherited PYTHONPATH is replaced, so this decoy module is never imported.
        QTemporaryDir decoy;
        QFile module(decoy.filePath(QStringLiteral("DaVinciResolveScript.py")));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write("def scriptapp(name):\n    raise RuntimeError('decoy module used')\n");
        module.close();
        qputenv("PYTHONPATH", decoy.path().toUtf8());

        LocalPipeline pipeline;
        const auto paths = CoroTest::await(pipeline.resolveBuild().timelineMedia(tricky));
        // Cleared before the checks, because a failing QVERIFY returns at once and would leave the
        // variable set for later tests.
        qunsetenv("PYTHONPATH");
        QVERIFY(paths);
        // The order goes by character code: "Z" comes before "t", and within "take" the line break
        // comes before the space.
        QCOMPARE(*paths, (std::optional<QStringList>(QStringList{"/media/A.wav", "/media/B.mov", "/media/Z cam \"2\".mov",
                                                                 "/media/take\n2.mov", "/media/take 3.wav "})));
        // The first timeline of that name became current; the later one was not read.
        QCOMPARE(resolve.read().value(QStringLiteral("project")).toObject().value(QStringLiteral("currentTimeline")).toInt(), 2);
        QVERIFY(pipeline.logs().isEmpty());
    }

    void absentResults_data()
    {
        QTest::addColumn<QString>("timeline");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("projectOpen");
        QTest::addColumn<QByteArray>("answer"); // what the script prints
        QTest::addRow("not running") << "Cut" << false << true << QByteArray("{\"error\": \"NOT_CONNECTED\"}\n");
        QTest::addRow("no project open") << "Cut" << true << false << QByteArray("{\"error\": \"NO_PROJECT\"}\n");
        // A missing timeline and one without media print the same empty list, so the caller can't
        // tell them apart.
        QTest::addRow("no such timeline") << "Missing" << true << true << QByteArray("{\"paths\": []}\n");
        QTest::addRow("no media-pool items") << "Empty" << true << true << QByteArray("{\"paths\": []}\n");
    }

    void absentResults()
    {
        QFETCH(QString, timeline);
        QFETCH(bool, connected);
        QFETCH(bool, projectOpen);
        QFETCH(QByteArray, answer);
        FakeResolve resolve(m_dir.path());
        QJsonObject state = FakeResolve::state(
            FakeResolve::project("Interview", "25", clips(), {threeTrackTimeline("Cut"), emptyTimeline("Empty")}));
        if (!projectOpen)
            state.insert(QStringLiteral("project"), QJsonValue::Null);
        QVERIFY(resolve.write(state));
        resolve.install();
        // Uninstalling after the state is written and installed leaves a valid project that can't
        // be reached, so only the connection differs from the other rows.
        if (!connected)
            FakeResolve::uninstall();
        LocalPipeline pipeline;
        const auto paths = CoroTest::await(pipeline.resolveBuild().timelineMedia(timeline));
        QVERIFY(paths);
        // The result is nested: the outer value must be there, while the optional list inside it
        // must be empty.
        QVERIFY(!*paths);
        // The states Resolve can be in have their own answers, never Python's text.
        const auto printed = CoroTest::await(ResolveScript::run(
            ResolveScript::source(QStringLiteral(":/pipeline/scripts/timeline_media.py")), {{"timeline", timeline}}));
        QVERIFY(printed);
        QCOMPARE(printed->standardOutput, answer);
        // These states are reported in the output alone; the script still exits with 0.
        QCOMPARE(printed->exitCode, 0);
    }
};

ORELO_TEST_MAIN(TestTimelineMedia)
#include "tst_timelinemedia.moc"
