/*
 * Runs ResolveBridge against a fake Resolve whose state is JSON kept in a temporary folder. The
 * tests hand the bridge a real python3 or a small shell script in its place, wait for its
 * coroutines with CoroTest::await, then check what the bridge reports, what it signals and what
 * the fake's state has become. Most of them write a state, install the fake and connect before
 * asking for more, because a bridge that is not connected asks nothing. Installing and
 * uninstalling the fake stands for Resolve running and not running.
 */
#include "CoroTest.h"
#include "FakeResolve.h"
#include "TestMain.h"

#include "platform/Paths.h"
#include "platform/ResolveScript.h"
#include "resolve/ResolveBridge.h"
#include "resolve/ResolveBridgeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

QJsonObject projectWith(const QString& name, const QStringList& timelines)
{
    QJsonArray list;
    for (const QString& timeline : timelines)
        list.append(FakeResolve::timeline(timeline, 86400, {}));
    return FakeResolve::state(FakeResolve::project(name, QStringLiteral("24"), {}, list));
}

// A stand-in interpreter: a shell script that ignores its arguments.
QString fakeInterpreter(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    // The name is the file's name in the folder, so a second script of the same name replaces the
    // first.
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Without the execute bit the process could not start, and a test would see a start failure
    // instead of what its script does.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The text of what buildTimeline threw, or "" when it returned.
QString buildFailure(ResolveBridge& bridge)
{
    // The capture lives in the lambda object, not in the coroutine's frame, so the lambda is kept
    // in a named variable that outlives the wait below.
    auto run = [&bridge]() -> QCoro::Task<QString> {
        try {
            co_await bridge.buildTimeline(MiningResults{});
        } catch (const ResolveBridgeError& error) {
            co_return error.localizedDescription();
        }
        co_return QString();
    };
    // An empty result means the wait ran out. It gets a text of its own because "" already means
    // that buildTimeline returned.
    return CoroTest::await(run()).value_or(QStringLiteral("timed out"));
}

} // namespace

// Each test makes its own bridge, but the folder is shared by the whole run. Files written by one
// test are still there for the next, so the interpreter scripts all have different names.
class TestResolveBridge : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Runs before each test and each data row. A failed check here skips that test, so a machine
    // without python3 at this path says so at once, and uninstalling clears away a fake that an
    // earlier test left behind.
    void init()
    {
        QVERIFY(QFileInfo::exists(python));
        FakeResolve::uninstall();
    }

    void startsDisconnected()
    {
        const ResolveBridge bridge(python);
        QVERIFY(!bridge.isConnected());
        QVERIFY(!bridge.projectName());
        QVERIFY(bridge.timelines().isEmpty());
        QVERIFY(!bridge.currentTimeline());
        QCOMPARE(bridge.statusMessage(), QStringLiteral("Not connected"));
        // Without a project the value is an invalid QVariant, which can be told apart from a
        // project with an empty name.
        QVERIFY(!bridge.projectNameValue().isValid());
    }

    void connectsAndListsTimelines()
    {
        FakeResolve resolve(m_dir.path());
        // Names are handed over as printed lines: blanks around them go, blank names drop out,
        // quotes and backslashes arrive unchanged.
        QVERIFY(resolve.write(projectWith("  Interview Day 1  ",
                                          {"Rough cut", "Director's \"final\" cut", "  Padded  ", "   ",
                                           "C:\\exports\\v2", "Last"})));
        resolve.install();

        ResolveBridge bridge(python);
        QSignalSpy connected(&bridge, &ResolveBridge::isConnectedChanged);
        QSignalSpy listed(&bridge, &ResolveBridge::timelinesChanged);
        // True only means that the task ended in time. Whether the bridge connected is read from
        // isConnected(), since connect() also ends normally when it fails.
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(bridge.isConnected());
        QCOMPARE(bridge.projectName(), std::optional<QString>("Interview Day 1"));
        QCOMPARE(bridge.statusMessage(), QStringLiteral("Connected to Interview Day 1"));
        QCOMPARE(connected.size(), 1);
        QVERIFY(bridge.timelines().isEmpty()); // connect never lists

        QVERIFY(CoroTest::await(bridge.getTimelines()));
        QCOMPARE(bridge.timelines(), (QStringList{"Rough cut", "Director's \"final\" cut", "Padded",
                                                  "C:\\exports\\v2", "Last"}));
        // One signal for the whole list, not one for each name.
        QCOMPARE(listed.size(), 1);
    }

    // Names reach the bridge as data: a line break inside a name, or a name that starts like an
    // error line, come back exactly as Resolve holds them.
    void namesComeBackAsTheyAre()
    {
        FakeResolve resolve(m_dir.path());
        const QStringList names{"Day 1\nTake 2", "ERROR: take 3", "{\"names\": []}", "Cut 4"};
        QVERIFY(resolve.write(projectWith("ERROR:NOT_CONNECTED", names)));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(bridge.isConnected());
        // This name reads like an error, yet the bridge is connected. That works only while errors
        // and names travel apart, as with the "error" key checked in scriptsNameResolveState.
        QCOMPARE(bridge.projectName(), std::optional<QString>("ERROR:NOT_CONNECTED"));
        QVERIFY(CoroTest::await(bridge.getTimelines()));
        QCOMPARE(bridge.timelines(), names);
        const auto url = CoroTest::await(bridge.extractAudio("ERROR: take 3"));
        // Two optionals are nested here: the outer one is empty when the wait ran out, the inner
        // one when the bridge has no URL to give.
        QVERIFY(url && *url);
        // Positions count from 1, so the second name is 2. Had the line break in the first name
        // split it in two, this would be the third.
        QCOMPARE(resolve.read()["project"].toObject()["currentTimeline"].toInt(), 2);
    }

    // A Resolve that never answers: the script is stopped at the time limit, the status says so.
    void hungInterpreterIsStopped()
    {
        const QString pidFile = m_dir.filePath("hung.pid");
        // $$ is the shell's process id, and exec lets sleep take over that same process. Without
        // exec, sleep would be a child with another id, and the check at the end would say nothing
        // about it.
        const QString hung = fakeInterpreter(m_dir, "hung", "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 30");
        ResolveBridge bridge(hung);
        // The three times build on each other: the limit of 0.3 s ends the script, the wait of 10
        // s leaves room for that, and the sleep of 30 s is longer than both, so a bridge that just
        // waited for the script would fail.
        bridge.setScriptTimeout(std::chrono::milliseconds(300));
        QVERIFY(CoroTest::await(bridge.connect(), std::chrono::seconds(10)));
        QVERIFY(!bridge.isConnected());
        QCOMPARE(bridge.statusMessage(),
                 QStringLiteral("Connection failed: Script execution failed: Resolve did not answer within 0.3 s"));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        // toInt() gives 0 for text that is no number, and kill() with 0 addresses the test's own
        // process group, which always exists.
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only asks whether the process exists. An ended child still
        // counts until it has been reaped, hence the repeated check.
        QTRY_VERIFY(::kill(pid, 0) != 0); // the child is gone
    }

    void resolveNotRunning()
    {
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(projectWith("Interview", {"Cut 1"})));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(CoroTest::await(bridge.getTimelines()));
        QCOMPARE(bridge.timelines(), QStringList{"Cut 1"});

        // Resolve quits: the next connect says so and keeps the old list.
        FakeResolve::uninstall();
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(!bridge.isConnected());
        QVERIFY(!bridge.projectName());
        QCOMPARE(bridge.statusMessage(), QStringLiteral("Resolve not running"));
        QCOMPARE(bridge.timelines(), QStringList{"Cut 1"});

        // Disconnected, nothing is asked.
        QVERIFY(CoroTest::await(bridge.getTimelines()));
        QCOMPARE(bridge.timelines(), QStringList{"Cut 1"});
        const auto none = CoroTest::await(bridge.extractAudio("Cut 1"));
        QVERIFY(none && !*none);
        // extractAudio answers a missing connection with an empty result, while buildTimeline
        // throws.
        QCOMPARE(buildFailure(bridge),
                 QStringLiteral("Not connected to DaVinci Resolve. Make sure Resolve is running."));
    }

    void errorAnswerLeavesTheListAlone()
    {
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(projectWith("Interview", {"Cut 1"})));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(CoroTest::await(bridge.getTimelines()));
        // Resolve went away since the connect: the timeline script answers "ERROR:...".
        FakeResolve::uninstall();
        // Created after the first listing, so it counts only signals from the failed one.
        QSignalSpy listed(&bridge, &ResolveBridge::timelinesChanged);
        QVERIFY(CoroTest::await(bridge.getTimelines()));
        QCOMPARE(bridge.timelines(), QStringList{"Cut 1"});
        QCOMPARE(listed.size(), 0);
        // A failed listing does not touch the connection state, although Resolve is gone. In
        // resolveNotRunning it takes another connect() to change it.
        QVERIFY(bridge.isConnected());
    }

    void noProjectOpen()
    {
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(QJsonObject{{"project", QJsonValue::Null}}));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(!bridge.isConnected());
        QVERIFY(!bridge.projectName());
        // The scripts' own code is shown as it is, whereas a Resolve that is not running gets a
        // written text.
        QCOMPARE(bridge.statusMessage(), QStringLiteral("NO_PROJECT"));
    }

    // Every script of the bridge names the state Resolve is in, never with Python's own text.
    void scriptsNameResolveState_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("error");
        // Four scripts in two states make eight rows. Both states use the same JSON without a
        // project, so only the uninstalling decides which error is due.
        for (const char* script : {"project_name.py", "timeline_names.py", "select_timeline.py", "create_timeline.py"}) {
            QTest::addRow("%s, not running", script) << script << false << "NOT_CONNECTED";
            QTest::addRow("%s, no project", script) << script << true << "NO_PROJECT";
        }
    }
    void scriptsNameResolveState()
    {
        QFETCH(QString, script);
        QFETCH(bool, running);
        QFETCH(QString, error);
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(QJsonObject{{"project", QJsonValue::Null}}));
        resolve.install();
        if (!running)
            FakeResolve::uninstall();
        const QJsonObject data{{"timeline", "Cut 1"}, {"name", "New"}, {"output", m_dir.filePath("audio/a.wav")}};
        const auto result = CoroTest::await(
            ResolveScript::run(ResolveScript::source(QStringLiteral(":/resolve/scripts/") + script), data));
        QVERIFY(result);
        // A known state of Resolve is an answer, not a failed script, so the exit code stays 0 and
        // the error is in the output.
        QCOMPARE(result->exitCode, 0);
        const QJsonObject answer = QJsonDocument::fromJson(result->standardOutput).object();
        QCOMPARE(answer, (QJsonObject{{"error", error}}));
    }

    void interpreterProblems_data()
    {
        QTest::addColumn<QString>("interpreter"); // "" for none at all
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("status");
        QTest::addRow("no interpreter") << QString() << QByteArray() << false << "Python not found";
        // What the script writes to stderr becomes the reason, with its closing line break kept.
        QTest::addRow("failing script") << "failing" << QByteArray("echo 'Traceback: boom' >&2\nexit 3") << false
                                        << "Connection failed: Script execution failed: Traceback: boom\n";
        // The shell's printf turns the octal escapes into the bytes FF and FE, which never occur
        // in UTF-8. With no readable text, the status falls back to "Unknown error".
        QTest::addRow("error text not UTF-8") << "garbled" << QByteArray("printf '\\377\\376' >&2\nexit 1") << false
                                              << "Connection failed: Script execution failed: Unknown error";
        // Exit code 0 decides: a script that prints nothing still connects, with a project name
        // that is present but empty. The status therefore ends in a blank.
        QTest::addRow("silent success") << "silent" << QByteArray("exit 0") << true << "Connected to ";
        // One bad byte empties the whole answer; the readable "name" after it is not rescued.
        QTest::addRow("answer not UTF-8") << "garbled-answer" << QByteArray("printf '\\377name\\n'") << true
                                          << "Connected to ";
    }
    void interpreterProblems()
    {
        QFETCH(QString, interpreter);
        QFETCH(QByteArray, body);
        QFETCH(bool, connected);
        QFETCH(QString, status);
        // Stays empty for the first row, which is how the bridge is told that there is no
        // interpreter.
        std::optional<QString> path;
        if (!interpreter.isEmpty())
            path = fakeInterpreter(m_dir, interpreter, body);
        ResolveBridge bridge(path);
        QVERIFY(CoroTest::await(bridge.connect()));
        QCOMPARE(bridge.isConnected(), connected);
        QCOMPARE(bridge.statusMessage(), status);
        QCOMPARE(bridge.projectName().has_value(), connected);
    }

    void interpreterThatCannotStart()
    {
        ResolveBridge bridge(m_dir.filePath("no-such-python"));
        QVERIFY(CoroTest::await(bridge.connect()));
        QVERIFY(!bridge.isConnected());
        QVERIFY(bridge.statusMessage().startsWith(QStringLiteral("Connection failed: ")));
        // Only the presence of a reason is checked, not its wording.
        QVERIFY(bridge.statusMessage().size() > QStringLiteral("Connection failed: ").size());
    }

    // The interpreter finds the modules and Resolve's folders through its environment.
    void environmentOfTheScripts()
    {
        FakeResolve resolve(m_dir.path());
        resolve.install();
        qputenv("RESOLVE_SCRIPT_LIB", "/opt/somewhere/fusionscript.so");
        qputenv("PYTHONPATH", "/elsewhere");
        // The script prints its environment as one line, and the bridge takes that line for the
        // project name, so the variables can be read back through projectName().
        const QString dump = fakeInterpreter(
            m_dir, "dump", "echo \"$RESOLVE_SCRIPT_API|$RESOLVE_SCRIPT_LIB|$PYTHONPATH\"");
        ResolveBridge bridge(dump);
        QVERIFY(CoroTest::await(bridge.connect()));
        // Unset before the comparison, because a failing QCOMPARE leaves the function and would
        // pass these values on to later tests.
        qunsetenv("RESOLVE_SCRIPT_LIB");
        qunsetenv("PYTHONPATH");
        // A library path that is already set is kept, while PYTHONPATH is replaced: "/elsewhere"
        // is gone, and only the modules folder and the helper folder remain.
        QCOMPARE(*bridge.projectName(), FakeResolve::scriptingDir() + "|/opt/somewhere/fusionscript.so|"
                                            + FakeResolve::modulesDir() + ":" + ResolveScript::helperFolder());
    }

    void extractAudioSelectsTheTimeline()
    {
        FakeResolve resolve(m_dir.path());
        // Both kinds of quotes and a backslash would break a script that had the name pasted into
        // its source.
        const QString tricky = QStringLiteral("Director's \"final\" cut \\ v2");
        QVERIFY(resolve.write(projectWith("Interview", {"Cut 1", tricky})));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));

        // A name that Resolve does not hold gives an empty result, not an exception.
        const auto unknown = CoroTest::await(bridge.extractAudio("Cut 3"));
        QVERIFY(unknown && !*unknown);

        const QString expected = Paths::cacheDir() + QStringLiteral("/audio_export.wav");
        const auto url = CoroTest::await(bridge.extractAudio(tricky));
        QVERIFY(url && *url);
        QCOMPARE(**url, QUrl::fromLocalFile(expected));
        QVERIFY(QFileInfo(Paths::cacheDir()).isDir());
        QVERIFY(!QFile::exists(expected)); // nothing is rendered
        QCOMPARE(resolve.read()["project"].toObject()["currentTimeline"].toInt(), 2);
    }

    void buildTimelineCreatesAnEmptyTimeline()
    {
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(projectWith("Interview", {"Cut 1"})));
        resolve.install();
        ResolveBridge bridge(python);
        QVERIFY(CoroTest::await(bridge.connect()));
        QCOMPARE(buildFailure(bridge), QString());

        // getTimelines() was not called here, so buildTimeline itself must have refreshed the
        // list: "Cut 1" and the new one.
        QCOMPARE(bridge.timelines().size(), 2);
        const QString created = bridge.timelines().last();
        QVERIFY2(created.startsWith(QStringLiteral("Orelo Mining - ")), qPrintable(created));
        const QJsonObject project = resolve.read()["project"].toObject();
        QCOMPARE(project["currentTimeline"].toInt(), 2);
        QCOMPARE(project["timelines"].toArray().last().toObject()["name"].toString(), created);

        // The project closed meanwhile: the script fails inside Resolve.
        QVERIFY(resolve.write(QJsonObject{{"project", QJsonValue::Null}}));
        // The bridge still counts as connected, so it gets past that check and the failure is
        // reported as a failed build, not as a missing connection.
        QCOMPARE(buildFailure(bridge), QStringLiteral("Failed to build timeline in Resolve"));
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        using K = ResolveBridgeError::Kind;
        QTest::addRow("not connected") << int(K::notConnected)
                                       << "Not connected to DaVinci Resolve. Make sure Resolve is running.";
        QTest::addRow("python") << int(K::pythonNotFound) << "Python3 not found. Please install Python 3.";
        QTest::addRow("script") << int(K::scriptExecutionFailed) << "Script execution failed: why";
        QTest::addRow("project") << int(K::noCurrentProject) << "No current project in DaVinci Resolve";
        QTest::addRow("audio") << int(K::audioExtractionFailed) << "Failed to extract audio from timeline";
        QTest::addRow("build") << int(K::timelineBuildFailed) << "Failed to build timeline in Resolve";
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The kind travels through the data table as an int and is cast back here. The detail
        // "why" is given to each kind, but only the script error shows it.
        const ResolveBridgeError error(static_cast<ResolveBridgeError::Kind>(kind), QStringLiteral("why"));
        QCOMPARE(error.localizedDescription(), text);
        QCOMPARE(QString::fromUtf8(error.what()), text);
    }

    // The wizard's tab can close while python3 runs; the bridge must not be touched afterwards.
    void bridgeDestroyedWhileConnecting()
    {
        FakeResolve resolve(m_dir.path());
        QVERIFY(resolve.write(projectWith("Interview", {"Cut 1"})));
        resolve.install();
        auto* bridge = new ResolveBridge(python);
        // A QCoro task starts running when it is called, so connect() has already reached its
        // first wait when the bridge is deleted.
        auto task = bridge->connect();
        delete bridge;
        // The task must still come to its end, resuming without reading or writing any member of
        // the deleted bridge.
        QVERIFY(CoroTest::await(std::move(task)));
    }
};

ORELO_TEST_MAIN(TestResolveBridge)
#include "tst_resolvebridge.moc"
