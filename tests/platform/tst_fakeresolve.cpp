#include "CoroTest.h"
#include "FakeResolve.h"
#include "TestMain.h"

#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// The media-list script's shape: find a timeline by name, collect the file paths of its clips.
const char* const kMediaList = R"PY(
import sys, json
import DaVinciResolveScript as dvr
args = json.loads(sys.argv[1])
resolve = dvr.scriptapp("Resolve")
if not resolve:
    print("ERROR:NOT_CONNECTED")
    sys.exit(0)
proj = resolve.GetProjectManager().GetCurrentProject()
print("PROJECT:" + proj.GetName() + " fps=" + proj.GetSetting("timelineFrameRate"))
paths = set()
for i in range(1, proj.GetTimelineCount() + 1):
    tl = proj.GetTimelineByIndex(i)
    if tl.GetName() != args["name"]:
        continue
    proj.SetCurrentTimeline(tl)
    for kind in ("audio", "video"):
        for t in range(1, tl.GetTrackCount(kind) + 1):
            for item in tl.GetItemListInTrack(kind, t) or []:
                mpi = item.GetMediaPoolItem()
                if mpi:
                    path = mpi.GetClipProperty().get("File Path", "")
                    if path:
                        paths.add(path)
                print("ITEM:%s %d %d %d %d %d" % (kind, item.GetStart(), item.GetEnd(), item.GetDuration(),
                                                  item.GetLeftOffset(), item.GetRightOffset()))
    break
for p in sorted(paths):
    print(p)
)PY";

// Ends the last line too. Neighbouring C++ literals without a comma between them form one Python
// line, which is how long statements are split in the scripts here; a forgotten comma would join
// two statements.
QString pythonLines(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Outcome of one script. If the wait gave no value, result stays at its defaults and lines is
// empty.
struct Run {
    ProcessResult result;
    QStringList lines; // standard output, one entry per line
};

// The data reaches the script as JSON in sys.argv[1]; scripts that take no arguments get an empty
// object.
Run runScript(const QProcessEnvironment& env, const QString& script, const QJsonValue& data = QJsonObject{})
{
    ChildProcess::Options options;
    options.environment = env;
    auto result = CoroTest::await(
        ChildProcess::run(Tools::python3(), ChildProcess::pythonScriptArguments(script, data), options));
    Run run;
    if (result) {
        run.result = *result;
        // Skipping empty parts drops the piece after the final newline, but also any blank line a
        // script prints, so positions in the list count non-empty lines only.
        run.lines = QString::fromUtf8(result->standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return run;
}

// Project shared by most tests: 25 fps, clip "a" with 250 frames of picture and sound, clip "b"
// with 1000 frames of sound only. "Cut 1" starts at 90000, one hour at 25 fps, and lists its audio
// items before its video items; "Other" has no items. The quotes in the second path check that
// paths survive JSON and Python.
QJsonObject interviewProject()
{
    return FakeResolve::project(
        QStringLiteral("Interview"), QStringLiteral("25"),
        {FakeResolve::clip("a", "/media/A001.mov", 25, "10:00:00:12", 250),
         FakeResolve::clip("b", "/media/with \"quote\".wav", 25, "00:00:00:00", 1000, "Audio")},
        {FakeResolve::timeline(
             "Cut 1", 90000,
             {FakeResolve::item("a", 90000, 90050, 10), FakeResolve::item("b", 90050, 90150, 400)},
             {FakeResolve::item("a", 90000, 90050, 10)}),
         FakeResolve::timeline("Other", 86400, {})});
}

} // namespace

// Each test owns its state through m_dir; the FakeResolve objects are built on that folder's path
// and must not be used after the next init.
class TestFakeResolve : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // QtTest calls this before each test function and each data row. Assigning a new folder
    // deletes the previous one, so no state file carries over.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void answersASmallScript()
    {
        FakeResolve resolve(m_dir->path());
        QVERIFY(resolve.write(FakeResolve::state(interviewProject())));
        const Run run =
            runScript(resolve.environment(), QString::fromUtf8(kMediaList), QJsonObject{{"name", "Cut 1"}});
        QVERIFY2(run.result.exitCode == 0, run.result.standardError.constData());
        // The last number of an item is what remains of the clip: 250 - 10 - 50 = 190 for "a" and
        // 1000 - 400 - 100 = 500 for "b". Clip "a" lies on an audio and a video track, yet its
        // path is printed once because the script collects paths in a set.
        QCOMPARE(run.lines, (QStringList{
                                "PROJECT:Interview fps=25",
                                "ITEM:audio 90000 90050 50 10 190",
                                "ITEM:audio 90050 90150 100 400 500",
                                "ITEM:video 90000 90050 50 10 190",
                                "/media/A001.mov",
                                "/media/with \"quote\".wav",
                            }));
    }

    // Two ways to have no state: the variable that names the file is unset, or it names a file
    // that is not there. Both must look to a script like Resolve not running.
    void notRunningWithoutState_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addRow("variable unset") << false;
        QTest::addRow("file missing") << true;
    }
    void notRunningWithoutState()
    {
        QFETCH(bool, named);
        // write is deliberately not called, so there is no project for the script to find.
        FakeResolve resolve(m_dir->path());
        QProcessEnvironment env = resolve.environment();
        if (named)
            QFile::remove(resolve.stateFile());
        else
            env.remove(QStringLiteral("ORELO_FAKE_RESOLVE_STATE"));
        const Run run = runScript(env, QString::fromUtf8(kMediaList), QJsonObject{{"name", "Cut 1"}});
        QCOMPARE(run.lines, QStringList{"ERROR:NOT_CONNECTED"});
        // A script that finds no state must not create the file, or the next one would see Resolve
        // as running.
        QVERIFY(!QFile::exists(resolve.stateFile()));
    }

    // One process evaluates a table of calls (starting python is the slow part); each row's answer
    // is printed on its own line: the value, or the exception's type and text.
    void answersAndRefusals()
    {
        // The call is a Python expression over the names proj, mp, tl and clip that the script
        // sets up; the answer is the repr of its value or "Type: text" of its exception. The name
        // only labels a failure.
        struct Row {
            const char* name;
            const char* call;
            const char* answer;
        };
        // Timelines and tracks count from 1, so 0 and one past the count both give None, while a
        // track without items gives an empty list. "End TC" is the start plus 250 frames, ten
        // seconds at 25 fps: 10:00:00:12 becomes 10:00:10:12. The rows run in order on one
        // project, so a call that changed it would affect the rows after it.
        const Row rows[] = {
            {"timeline 0", "proj.GetTimelineByIndex(0)", "None"},
            {"timeline past count", "proj.GetTimelineByIndex(3)", "None"},
            {"last timeline", "proj.GetTimelineByIndex(2).GetName()", "'Other'"},
            {"track 0", "tl.GetItemListInTrack('audio', 0)", "None"},
            {"track past count", "tl.GetItemListInTrack('video', 2)", "None"},
            {"unknown track kind", "tl.GetTrackCount('effects')", "0"},
            {"no subtitle track yet", "tl.GetTrackCount('subtitle')", "0"},
            {"empty track", "proj.GetTimelineByIndex(2).GetItemListInTrack('audio', 1)", "[]"},
            {"unknown clip property", "clip.GetClipProperty('Nope')", "''"},
            {"clip property", "clip.GetClipProperty('Start TC')", "'10:00:00:12'"},
            {"end timecode", "clip.GetClipProperty('End TC')", "'10:00:10:12'"},
            {"start frame", "tl.GetStartFrame()", "90000"},
            {"start timecode", "tl.GetStartTimecode()", "'01:00:00:00'"},
            {"subframe start", "tl.GetItemListInTrack('audio', 1)[0].GetStart(True)", "90000.0"},
            {"timeline setting", "tl.GetSetting('timelineFrameRate')", "'25'"},
            {"no current timeline change", "proj.SetCurrentTimeline(clip)", "False"},
            {"misspelt method", "tl.GetItemsListInTrack('audio', 1)",
             "AttributeError: 'Timeline' object has no attribute 'GetItemsListInTrack' (not in Resolve's "
             "scripting "
             "API)"},
            {"wrong case", "proj.getName()",
             "AttributeError: 'Project' object has no attribute 'getName' (not in Resolve's scripting API)"},
            {"documented, not faked", "tl.DuplicateTimeline('x')",
             "AttributeError: Timeline.DuplicateTimeline is in Resolve's scripting API but the fake Resolve "
             "does not "
             "offer it"},
            {"unknown clip-info key",
             "mp.AppendToTimeline([{'mediaPoolItem': clip, 'startFrame': 0, 'endFrame': 10, "
             "'inFrame': 2}])",
             "TypeError: unknown clipInfo key(s) 'inFrame'; Resolve takes mediaPoolItem, startFrame, "
             "endFrame, "
             "mediaType, trackIndex, recordFrame"},
            {"clip-info without endFrame", "mp.AppendToTimeline([{'mediaPoolItem': clip, 'startFrame': 0}])",
             "TypeError: clipInfo needs 'endFrame'"},
            {"no current timeline", "mp.AppendToTimeline([clip])", "[]"},
        };
        FakeResolve resolve(m_dir->path());
        QJsonObject project = interviewProject();
        // A null current timeline is what the last row needs: with nowhere to append to, the
        // answer is an empty list. The row that passes a clip to SetCurrentTimeline must therefore
        // leave it unset.
        project["currentTimeline"] = QJsonValue();
        QVERIFY(resolve.write(FakeResolve::state(project)));
        QJsonArray calls;
        for (const Row& row : rows)
            calls.append(QString::fromUtf8(row.call));
        // repr keeps None, an empty string and '0' apart and escapes line breaks, so each value
        // takes one non-empty line. The try sits inside the loop, so a refused call does not stop
        // the ones after it.
        const Run run =
            runScript(resolve.environment(),
                      pythonLines({
                          "import sys, json",
                          "import DaVinciResolveScript as dvr",
                          "proj = dvr.scriptapp('Resolve').GetProjectManager().GetCurrentProject()",
                          "mp = proj.GetMediaPool()",
                          "tl = proj.GetTimelineByIndex(1)",
                          "clip = mp.GetRootFolder().GetClipList()[0]",
                          "for call in json.loads(sys.argv[1]):",
                          "    try:",
                          "        print(repr(eval(call)))",
                          "    except Exception as e:",
                          "        print(type(e).__name__ + ': ' + str(e))",
                      }),
                      calls);
        QVERIFY2(run.result.exitCode == 0, run.result.standardError.constData());
        // Has to come before the loop: it returns on a mismatch, so the index into rows stays in
        // range and line i belongs to row i.
        QCOMPARE(run.lines.size(), qsizetype(std::size(rows)));
        for (qsizetype i = 0; i < run.lines.size(); ++i) {
            const QByteArray what = rows[i].name;
            QVERIFY2(run.lines[i] == QString::fromUtf8(rows[i].answer),
                     (what + ": " + run.lines[i].toUtf8()).constData());
        }
    }

    // Without a handler, the error for a misspelt method must end the script as a normal Python
    // exception does: exit code 1, traceback on stderr and nothing printed after it.
    void uncaughtErrorEndsTheScript()
    {
        FakeResolve resolve(m_dir->path());
        QVERIFY(resolve.write(FakeResolve::state(interviewProject())));
        const Run run =
            runScript(resolve.environment(),
                      pythonLines({"import DaVinciResolveScript as dvr",
                                   "tl = dvr.scriptapp('Resolve').GetProjectManager()."
                                   "GetCurrentProject().GetTimelineByIndex(1)",
                                   "tl.GetItemsListInTrack('audio', 1)", "print('NOT REACHED')"}));
        QCOMPARE(run.result.exitCode, 1);
        QVERIFY(run.lines.isEmpty());
        QVERIFY(run.result.standardError.contains("AttributeError"));
    }

    void noProjectOpen()
    {
        FakeResolve resolve(m_dir->path());
        // State exists but its project is null: Resolve counts as running, and GetCurrentProject
        // gives None. That differs from missing state, where scriptapp itself gives nothing.
        QVERIFY(resolve.write(QJsonObject{{"project", QJsonValue()}}));
        const Run run =
            runScript(resolve.environment(),
                      "import DaVinciResolveScript as dvr\n"
                      "print(dvr.scriptapp('Resolve').GetProjectManager().GetCurrentProject())\n");
        QCOMPARE(run.lines, QStringList{"None"});
    }

    // Building a timeline the way the build scripts do, then reading the state back.
    void buildsATimelineAndKeepsIt()
    {
        FakeResolve resolve(m_dir->path());
        QVERIFY(resolve.write(FakeResolve::state(interviewProject())));
        const QString srt = m_dir->filePath("story.srt");
        {
            // The block closes the file, and so flushes it, before python reads it. The second cue
            // has two lines of text, to check that they stay one subtitle.
            QFile f(srt);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("1\n00:00:00,000 --> 00:00:01,500\nFirst \"line\"\n\n2\n00:00:02,000 --> "
                    "00:00:04,000\nSecond\nline\n");
        }
        // The name and the subtitle path travel as data in args. Each print starts with a label,
        // so a wrong line in the comparison below can be traced to its call. Order matters: the
        // new timeline is made current before the first append, and the In and Out marks are set
        // only after the appends that give their own range, since they apply to the append of the
        // bare clip that follows.
        const QString script = pythonLines({
            "import sys, json",
            "import DaVinciResolveScript as dvr",
            "args = json.loads(sys.argv[1])",
            "proj = dvr.scriptapp('Resolve').GetProjectManager().GetCurrentProject()",
            "mp = proj.GetMediaPool()",
            "clips = {c.GetClipProperty()['File Path']: c for c in mp.GetRootFolder().GetClipList()}",
            "tl = mp.CreateEmptyTimeline(args['name'])",
            "print('again', mp.CreateEmptyTimeline(args['name']))",
            "print('current before', proj.GetCurrentTimeline().GetName())",
            "print('set', proj.SetCurrentTimeline(tl))",
            "items = mp.AppendToTimeline([",
            "    {'mediaPoolItem': clips['/media/A001.mov'], 'startFrame': 25, 'endFrame': 75},",
            "    {'mediaPoolItem': clips['/media/with \"quote\".wav'], 'startFrame': 100, 'endFrame': 150}])",
            "print('appended', len(items), [(i.GetStart(), i.GetEnd()) for i in items])",
            "print('past the end', mp.AppendToTimeline([{'mediaPoolItem': clips['/media/A001.mov'], "
            "'startFrame': 200, 'endFrame': 251}]))",
            "a = clips['/media/A001.mov']",
            "print('in/out', a.SetClipProperty('In', '10:00:01:12'), a.SetClipProperty('Out', "
            "'10:00:02:12'))",
            "print('marked', [(i.GetStart(), i.GetEnd(), i.GetLeftOffset()) for i in "
            "mp.AppendToTimeline([a])])",
            "start = tl.GetStartFrame()",
            "print('markers', tl.AddMarker(0, 'Sand', 'Chapter', 'note', 1),",
            "      tl.AddMarker(0, 'Blue', 'Taken', '', 1), tl.AddMarker(10, 'Orange', 'Refused', '', 1),",
            "      tl.AddMarker(start + 10, 'Blue', 'Absolute frame', '', 1), tl.AddMarker(12, 'Cream', 'x', "
            "'', 3))",
            "print('marker list', tl.GetMarkers())",
            "print('track', tl.AddTrack('subtitle'), tl.GetTrackCount('subtitle'))",
            "imported = mp.ImportMedia([args['srt'], args['srt'] + '.missing'])",
            "print('imported', len(imported), imported[0].GetClipProperty('Type'))",
            "print('again', mp.ImportMedia([args['srt']]))",
            "subs = mp.AppendToTimeline(imported)",
            "print('subs', [(i.GetName(), i.GetStart() - start, i.GetEnd() - start) for i in subs])",
        });
        const Run run =
            runScript(resolve.environment(), script, QJsonObject{{"name", "Story — 10:15 AM"}, {"srt", srt}});
        QVERIFY2(run.result.exitCode == 0, run.result.standardError.constData());
        // endFrame is exclusive: 25 to 75 gives 50 frames. The first clip yields a video and an
        // audio item, the WAV one audio item, hence 3 items. A range ending at 251 is past the
        // clip's 250 frames and adds nothing. The marks lie 25 and 50 frames after the clip's
        // start, so the marked append is 25 frames long with a left offset of 25, placed from
        // 90100, where the WAV ends.
        QCOMPARE(run.lines,
                 (QStringList{
                     "again None",
                     "current before Cut 1",
                     "set True",
                     "appended 3 [(90000, 90050), (90000, 90050), (90050, 90100)]",
                     "past the end []",
                     "in/out True True",
                     "marked [(90100, 90125, 25), (90100, 90125, 25)]",
                     "markers True False False False True",
                     "marker list {0.0: {'color': 'Sand', 'duration': 1.0, 'note': 'note', 'name': "
                     "'Chapter', 'customData': ''}, 12.0: {'color': 'Cream', 'duration': 3.0, 'note': "
                     "'', 'name': 'x', 'customData': ''}}",
                     "track True 1",
                     "imported 1 Subtitle",
                     "again []",
                     "subs [('First \"line\"', 0, 38), ('Second\\nline', 50, 100)]",
                 }));

        // The state file holds what the script did.
        const QJsonObject after = resolve.read();
        // timelineNamed gives an empty object when no timeline has the name, so the next check
        // must pass before the tracks mean anything.
        const QJsonObject story = FakeResolve::timelineNamed(after, QString::fromUtf8("Story — 10:15 AM"));
        QVERIFY(!story.isEmpty());
        // Counts from 1 like GetTimelineByIndex: the project came with two timelines, so the new
        // one is 3.
        QCOMPARE(after["project"]["currentTimeline"].toInt(), 3);
        const QJsonArray audio = FakeResolve::trackItems(story, "audio");
        // Two ranges of clip "a" and one of clip "b"; the refused range past the end left nothing
        // behind.
        QCOMPARE(audio.size(), 3);
        QCOMPARE(audio[1]["clip"].toString(), "b");
        // The left offset is the startFrame of the appended range.
        QCOMPARE(audio[1]["leftOffset"].toInt(), 100);
        QCOMPARE(FakeResolve::trackItems(story, "video").size(), 2); // the WAV has no video
        // One item per cue, placed at the cue's own time from the timeline start and not after the
        // last clip: 1.5 s is 37.5 frames, rounded to 38, and 2 s to 4 s is 50 to 100.
        QCOMPARE(FakeResolve::trackItems(story, "subtitle").size(), 2);
        // Only the accepted markers are stored. Refused were a second one on frame 0, the colour
        // Orange, and one at start + 10, because marker frames count from the timeline's start and
        // not from 0 of the record frames.
        QCOMPARE(story["markers"].toArray().size(), 2);
        QCOMPARE(story["markers"][0]["color"].toString(), "Sand");
        const QJsonArray root = after["project"]["mediaPool"]["clips"].toArray();
        // The two clips of the project plus the subtitle file; neither the missing path nor the
        // repeated import added an entry.
        QCOMPARE(root.size(), 3);
        QCOMPARE(root[2]["properties"]["File Path"].toString(), srt);
    }

    // Each clip counts its frames at its own rate, as Resolve does: a clip with video at its FPS, an
    // audio-only clip (a WAV has no frame rate) at the project's, which its FPS then reports; the
    // record side counts at the timeline's rate.
    void clipsCountAtTheirOwnRate_data()
    {
        QTest::addColumn<QString>("projectRate");
        QTest::addColumn<double>("clipRate");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("endFrame");  // of a range from source frame 1000
        QTest::addColumn<QString>("expected"); // "FPS record-frames"
        // The clip is created with 48, but being audio only it reports the project's 25, and its
        // 100 source frames stay 100 record frames.
        QTest::addRow("WAV in a 25 fps project") << "25" << 48.0 << "Audio" << "1100" << "25 100";
        QTest::addRow("WAV in a 29.97 fps project") << "29.97" << 24.0 << "Audio" << "1100" << "29.97 100";
        // 100 frames at 50 fps last 2 s, which is 50 frames at 25.
        QTest::addRow("50 fps camera on 25") << "25" << 50.0 << "Video + Audio" << "1100" << "50 50";
        // The rates stand at 1.25 to 1 (29.97 / 23.976), so 100 source frames become 125.
        QTest::addRow("23.976 camera on 29.97") << "29.97" << 23.976 << "Video + Audio" << "1100" << "23.976 125";
        // 100 * 25 / 29.97 is 83.4, and the record side holds whole frames, so 83 is expected.
        QTest::addRow("29.97 camera on 25") << "25" << 29.97 << "Video + Audio" << "1100" << "29.97 83";
        // Cut on the timeline's frames, a slower clip's range may end part-way through a frame.
        QTest::addRow("23.976 camera on 59.94, 4.8 frames") << "59.94" << 23.976 << "Video + Audio" << "1004.8" << "23.976 12";
    }
    void clipsCountAtTheirOwnRate()
    {
        QFETCH(QString, projectRate);
        QFETCH(double, clipRate);
        QFETCH(QString, type);
        QFETCH(QString, endFrame);
        QFETCH(QString, expected);
        FakeResolve resolve(m_dir->path());
        // The clip has 10000 frames, so the range from 1000 lies well inside it in every row and
        // is never refused for its length.
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(
            "Rates", projectRate, {FakeResolve::clip("c", "/media/c", clipRate, "00:00:00:00", 10000, type)}))));
        // endFrame is pasted in as source text, so "1004.8" reaches the fake as a Python float and
        // "1100" as an int. The new timeline has to be made current before the append.
        const QString script = pythonLines({
            "import DaVinciResolveScript as dvr",
            "proj = dvr.scriptapp('Resolve').GetProjectManager().GetCurrentProject()",
            "mp = proj.GetMediaPool()",
            "clip = mp.GetRootFolder().GetClipList()[0]",
            "tl = mp.CreateEmptyTimeline('Rates')",
            "proj.SetCurrentTimeline(tl)",
            "item = mp.AppendToTimeline([{'mediaPoolItem': clip, 'startFrame': 1000, 'endFrame': " + endFrame + "}])[0]",
            "print(clip.GetClipProperty('FPS'), item.GetDuration())",
        });
        const Run run = runScript(resolve.environment(), script);
        QVERIFY2(run.result.exitCode == 0, run.result.standardError.constData());
        QCOMPARE(run.lines, QStringList{expected});
    }

    // Two clips on one record frame are a wrong cut, whatever Resolve does with it: the append
    // ends the script, even one that catches its exceptions. A clip without a start of its own
    // reads midnight, as in Resolve.
    void appendOntoTakenFramesFails_data()
    {
        // The first clip takes 100 frames from its start, end excluded, and the second is 100 long
        // too. Offset 100 starts on the first free frame and -100 ends just before the first clip;
        // 99 and -99 each share exactly one frame with it.
        QTest::addColumn<int>("offset"); // record frames after the first clip's start
        QTest::addColumn<bool>("placed");
        QTest::addRow("right after the first clip") << 100 << true;
        QTest::addRow("one frame into the first clip") << 99 << false;
        QTest::addRow("ending on the first clip's first frame") << -99 << false;
        QTest::addRow("ending where the first clip starts") << -100 << true;
    }
    void appendOntoTakenFramesFails()
    {
        QFETCH(int, offset);
        QFETCH(bool, placed);
        QJsonObject bare = FakeResolve::clip("d", "/media/d.wav", 25, "00:00:00:00", 1000, "Audio");
        // toObject returns a copy, so the changed properties have to be assigned back below or the
        // clip would keep its "Start TC".
        QJsonObject properties = bare["properties"].toObject();
        properties.remove("Start TC");
        bare["properties"] = properties;
        FakeResolve resolve(m_dir->path());
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(
            "Taken", "25", {FakeResolve::clip("c", "/media/c.mov", 25, "10:00:00:00", 1000), bare}))));
        // The first clip goes 1000 frames into the timeline so that a negative offset still lands
        // after its start. The second append takes other source frames, so only the record side
        // can clash. The except branch is there to show that it is not reached: no row expects
        // "caught".
        const QString script = pythonLines({
            "import sys, json",
            "import DaVinciResolveScript as dvr",
            "offset = json.loads(sys.argv[1])['offset']",
            "proj = dvr.scriptapp('Resolve').GetProjectManager().GetCurrentProject()",
            "mp = proj.GetMediaPool()",
            "clip, bare = mp.GetRootFolder().GetClipList()",
            "print(clip.GetClipProperty('Start TC'), bare.GetClipProperty('Start TC'))",
            "tl = mp.CreateEmptyTimeline('Cut')",
            "proj.SetCurrentTimeline(tl)",
            "first = tl.GetStartFrame() + 1000",
            "mp.AppendToTimeline([{'mediaPoolItem': clip, 'startFrame': 0, 'endFrame': 100, 'recordFrame': first}])",
            "try:",
            "    items = mp.AppendToTimeline([{'mediaPoolItem': clip, 'startFrame': 200, 'endFrame': 300,",
            "                                  'recordFrame': first + offset}])",
            "    print(len(items))",
            "except Exception:",
            "    print('caught')",
        });
        const Run run = runScript(resolve.environment(), script, QJsonObject{{"offset", offset}});
        QCOMPARE(run.result.exitCode, placed ? 0 : 1);
        // The time codes are printed before the appends and appear in each case. The "2" after
        // them is the video and the audio item of the second clip, printed only if the append went
        // through.
        QCOMPARE(run.lines, placed ? (QStringList{"10:00:00:00 00:00:00:00", "2"}) : QStringList{"10:00:00:00 00:00:00:00"});
        if (!placed)
            QVERIFY2(run.result.standardError.contains("RecordFramesTaken"), run.result.standardError.constData());
        // A refused append leaves the first clip in the saved state and adds no part of the
        // second.
        QCOMPARE(FakeResolve::trackItems(FakeResolve::timelineNamed(resolve.read(), "Cut"), "video").size(), placed ? 2 : 1);
    }

    void stateKeptWhenTheScriptFails()
    {
        FakeResolve resolve(m_dir->path());
        QVERIFY(resolve.write(FakeResolve::state(interviewProject())));
        // The timeline is created before the error is raised, so the state must be saved although
        // the script ends with exit code 1.
        const Run first =
            runScript(resolve.environment(), pythonLines({
                                                 "import DaVinciResolveScript as dvr",
                                                 "mp = dvr.scriptapp('Resolve').GetProjectManager()."
                                                 "GetCurrentProject().GetMediaPool()",
                                                 "mp.CreateEmptyTimeline('Half done')",
                                                 "raise RuntimeError('boom')",
                                             }));
        QCOMPARE(first.result.exitCode, 1);
        QVERIFY(!FakeResolve::timelineNamed(resolve.read(), "Half done").isEmpty());

        // A later process sees it, and new ids never clash with earlier ones.
        const Run second =
            runScript(resolve.environment(), pythonLines({
                                                 "import DaVinciResolveScript as dvr",
                                                 "proj = dvr.scriptapp('Resolve').GetProjectManager()."
                                                 "GetCurrentProject()",
                                                 "print(proj.GetTimelineCount())",
                                                 "mp = proj.GetMediaPool()",
                                                 "print(mp.CreateEmptyTimeline('Next').GetUniqueId() != "
                                                 "proj.GetTimelineByIndex(3).GetUniqueId())",
                                             }));
        QCOMPARE(second.lines, (QStringList{"3", "True"}));
    }

    void installSetsTheProcessEnvironment()
    {
        // The other tests hand the environment to the child only; install changes the variables of
        // the test process itself, so that code which looks them up there, such as
        // Tools::resolveModulesDir, finds the fake.
        FakeResolve resolve(m_dir->path());
        resolve.install();
        QCOMPARE(Tools::resolveModulesDir(), FakeResolve::modulesDir());
        QCOMPARE(qEnvironmentVariable("ORELO_FAKE_RESOLVE_STATE"), resolve.stateFile());
        // Static, so it needs no instance; afterwards the state variable must be unset or empty.
        FakeResolve::uninstall();
        QVERIFY(qEnvironmentVariableIsEmpty("ORELO_FAKE_RESOLVE_STATE"));
        // Unset here as well, since child processes started later from this process would inherit
        // whatever value they still had.
        qunsetenv("RESOLVE_SCRIPT_API");
        qunsetenv("PYTHONPATH");
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ORELO_TEST_MAIN(TestFakeResolve)
#include "tst_fakeresolve.moc"
