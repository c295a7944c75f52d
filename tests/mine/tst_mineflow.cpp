// The mining wizard's flows without a window: the run choice, loading a saved mine, sending an
// edited story, re-mining, starting over, the file list and the recent mines.

#include "CoroTest.h"
#include "FileSizeLimit.h"
#include "FakeHttpServer.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "SpokenInterviews.h"
#include "TestFiles.h"
#include "SrtCheck.h"
#include "TestMain.h"
#include "XmlCheck.h"

#include "mine/MineHistory.h"
#include "mine/MineTables.h"
#include "mine/FileRevealer.h"
#include "mine/MineViewModel.h"
#include "mine/ResultsActions.h"
#include "mine/ResultsBuildState.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/KeyStore.h"
#include "pipeline/ProjectStore.h"
#include "resolve/StoryAnchors.h"
#include "pipeline/StoryExports.h"
#include "platform/Paths.h"
#include "resolve/ResolveBridge.h"
#include "service/CloudProcessor.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using Step = MineViewModel::MineStep;
using Kind = MineRunRequest::Kind;

// Lets a test decide when a watched run returns and how it ends.
class Gate : public QObject {
    Q_OBJECT
signals:
    void open();
};

// Stands in for the pipeline's runs and build: records what the wizard asked for. A run waits
// for the gate when `hold` is set, then ends with `outcome`.
struct Recorder {
    QList<MineRunRequest> runs;
    int builds = 0;
    bool hold = false;
    PipelineStep outcome = PipelineStep::complete;
    Gate gate;
    int ended = 0; // runs that have returned

    void attach(MineViewModel& flow)
    {
        flow.setRunner([this](LocalPipeline& p, MineRunRequest request) -> QCoro::Task<void> {
            runs.append(request);
            QPointer<LocalPipeline> alive(&p);
            if (hold)
                co_await qCoro(&gate, &Gate::open);
            if (alive)
                alive->setStep(outcome);
            ++ended;
        });
        flow.setBuilder([this](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_return;
        });
    }
};

StorySegment segment(qint64 index, double start, double end, const QString& text = QStringLiteral("line"))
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
                     double targetMinutes, int transcriptLines = 2)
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

// Records compare by their JSON form.
template <class T>
QJsonArray json(const QList<T>& records)
{
    QJsonArray out;
    for (const T& r : records)
        out.append(r.toJson());
    return out;
}

// Waits for the flow's run task to return.
bool runReturns(QSignalSpy& spy)
{
    return spy.count() >= 1 || spy.wait(10000);
}

// The story on no media: its times as they stand, on a 24 fps sequence.
StoryFrames::Plan unplaced(const MiningResults& story)
{
    return StoryFrames::place(story.segments, {}, std::nullopt, 24);
}

} // namespace

class TestMineFlow : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;

    // Local media files with accepted extensions; they need not hold media for the choice.
    QList<QUrl> files(const QStringList& names)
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

    // A folder of its own for every test: the fake writes its state back when any script ends,
    // and a script of the test before may end after this one wrote its state.
    std::unique_ptr<QTemporaryDir> m_resolveState;
    QTemporaryDir m_noKeysHome; // holds no key files

    // Resolve running with these timelines, the wizard's bridge connected and the list read.
    void connectResolve(MineViewModel& flow, const QStringList& timelines)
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

    // The EDL the results page writes for the wizard's story, and the notes it shows beside the
    // lists; empty when none was written. The page's file manager stays shut.
    static QString exportedEdl(MineViewModel& flow, QStringList* notes)
    {
        return exported(flow, ResultsActions::EDL, notes);
    }

    // The list the results page writes in `format` for the wizard's story, and the notes it shows
    // beside the lists; empty when none was written.
    static QString exported(MineViewModel& flow, ResultsActions::Format format, QStringList* notes)
    {
        return exported(flow.pipeline(), format, notes);
    }
    static QString exported(LocalPipeline* pipeline, ResultsActions::Format format, QStringList* notes)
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
        actions.exportEditList(format);
        if (done.count() == 0 && !done.wait(30000))
            return {};
        *notes = actions.exportNotes();
        return QString::fromUtf8(TestFiles::read(done.at(0).at(0).toString()));
    }

    // A mine of `file` alone whose transcription hears a line at each of `moments` (seconds of its
    // sound) and whose story takes each of them, in that order; the services answer on `server`.
    // The transcription also hears a line over `silence`, so the loudness check keeps the moments.
    static void mineHeard(MineViewModel& flow, FakeHttpServer& server, const QString& file,
                          const QList<std::pair<double, double>>& moments, std::pair<double, double> silence)
    {
        SpokenInterviews::useServer(server);
        QJsonArray lines;
        QJsonArray segments;
        QJsonArray order;
        QList<std::pair<double, double>> byTime = moments;
        byTime.append(silence);
        std::sort(byTime.begin(), byTime.end());
        for (const auto& [start, end] : byTime)
            lines.append(SpokenInterviews::line(start, end, QStringLiteral("Heard at %1 seconds.").arg(start)));
        for (qsizetype i = 0; i < moments.size(); ++i) {
            const QString text = QStringLiteral("Heard at %1 seconds.").arg(moments[i].first);
            segments.append(QJsonObject{{"index", i}, {"startTime", moments[i].first}, {"endTime", moments[i].second},
                                        {"sourceClip", "source"}, {"transcript", text}, {"translation", text}});
            order.append(i);
        }
        server.respondWhen("POST", SpokenInterviews::kTranscriptions, "name=\"timestamp_granularities[]\"\r\n\r\nsegment",
                           FakeHttpServer::json(QJsonObject{{"text", "heard"}, {"language", "english"}, {"segments", lines}}));
        server.setDefault("POST", SpokenInterviews::kTranscriptions,
                          FakeHttpServer::json(SpokenInterviews::wordsAnswer(QStringLiteral("Heard at last."), 0.1, 0.3)));
        const QJsonObject story{
            {"segments", segments},
            {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "One"}, {"segments", order}}}},
                                      {"totalDuration", 7}}},
            {"subtitles", QJsonArray{}},
            {"estimatedDuration", 7}};
        server.setDefault("POST", SpokenInterviews::kMessages, SpokenInterviews::messagesAnswer(story));
        CoroTest::await(flow.pipeline()->run(QStringList{file}, MiningMode::storyMine, 1.0, QStringLiteral("en"),
                                             StyleSliders{}, std::nullopt, QString(), false, QString()),
                        std::chrono::seconds(60));
        QStringList log;
        for (const PipelineLog& line : flow.pipeline()->logs())
            log.append(line.text);
        const qsizetype kept = flow.pipeline()->results() ? flow.pipeline()->results()->segments.size() : 0;
        QVERIFY2(kept == moments.size(), qPrintable(log.join(u'\n')));
    }

    static void useKeys(bool openai, bool anthropic)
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

private slots:
    void init()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        useKeys(true, true);
        FakeResolve::uninstall();
        m_resolveState = std::make_unique<QTemporaryDir>();
    }

    void newWizard()
    {
        MineViewModel flow;
        QCOMPARE(flow.currentStep(), Step::setup);
        QCOMPARE(MineViewModel::label(flow.currentStep()), QStringLiteral("Into the Mine"));
        QCOMPARE(flow.selectedMode(), MiningMode::fullMine);
        QCOMPARE(flow.targetMinutes(), 5.0);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("auto"));
        QCOMPARE(flow.sourceMode(), SourceMode::files);
        QCOMPARE(flow.estimatedCredits(), 1.0);
        QCOMPARE(flow.styleSliders(), StyleSliders{});
        QVERIFY(!flow.selectedTimeline() && !flow.selectedPresetId() && !flow.rating() && !flow.loadedProject());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(!flow.resolveBridge()->isConnected());
        QCOMPARE(flow.cloudProcessor()->currentStep(), ProcessingStep::idle);
    }

    void steps_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("label");
        QTest::addRow("0") << 0 << "Into the Mine";
        QTest::addRow("1") << 1 << "The Lantern";
        QTest::addRow("2") << 2 << "The Dig";
        QTest::addRow("3") << 3 << "The Discovery";
        QTest::addRow("4") << 4 << "Daylight";
        QTest::addRow("5") << 5 << "";
        QTest::addRow("-1") << -1 << "";
    }
    void steps()
    {
        QFETCH(int, raw);
        QFETCH(QString, label);
        QCOMPARE(MineViewModel::stepLabel(raw), label);
        QCOMPARE(MineViewModel::stepFromRawValue(raw).has_value(), !label.isEmpty());
    }

    void credits_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<double>("credits");
        QTest::addColumn<QString>("text");
        for (MiningMode mode : allMiningModes()) {
            QTest::addRow("5 min %s", qPrintable(rawValue(mode))) << mode << 5.0 << 1.0 << "~1 credit";
            QTest::addRow("0 min %s", qPrintable(rawValue(mode))) << mode << 0.0 << 1.0 << "~1 credit";
            QTest::addRow("NaN %s", qPrintable(rawValue(mode)))
                << mode << std::numeric_limits<double>::quiet_NaN() << 1.0 << "~1 credit";
        }
        QTest::addRow("10 full") << MiningMode::fullMine << 10.0 << 1.0 << "~1 credit";
        QTest::addRow("11 full") << MiningMode::fullMine << 11.0 << 2.0 << "~2 credits";
        QTest::addRow("21 full") << MiningMode::fullMine << 21.0 << 3.0 << "~3 credits";
        QTest::addRow("30 full") << MiningMode::fullMine << 30.0 << 3.0 << "~3 credits";
        QTest::addRow("20 story") << MiningMode::storyMine << 20.0 << 1.0 << "~1 credit";
        QTest::addRow("21 story") << MiningMode::storyMine << 21.0 << 2.0 << "~2 credits";
        QTest::addRow("30 structure") << MiningMode::structure << 30.0 << 1.0 << "~1 credit";
        QTest::addRow("30 audit") << MiningMode::audit << 30.0 << 1.0 << "~1 credit";
        QTest::addRow("40 audit") << MiningMode::audit << 40.0 << 2.0 << "~2 credits";
        QTest::addRow("45 full, loaded") << MiningMode::fullMine << 45.0 << 5.0 << "~5 credits";
    }
    void credits()
    {
        QFETCH(MiningMode, mode);
        QFETCH(double, minutes);
        QFETCH(double, credits);
        QFETCH(QString, text);
        MineViewModel flow;
        flow.setSelectedMode(mode);
        flow.setTargetMinutes(minutes);
        QCOMPARE(flow.estimatedCredits(), credits);
        QCOMPARE(flow.creditsText(), text);
    }

    void pageTexts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::addRow("1 file") << MineTexts::fileCount(1) << "1 file";
        QTest::addRow("2 files") << MineTexts::fileCount(2) << "2 files";
        QTest::addRow("length 7.5") << MineTexts::lengthText(7.5) << "7 min";
        QTest::addRow("length 30") << MineTexts::lengthText(30) << "30 min";
        // A run on this machine spends no credits: the figure is its progress.
        QTest::addRow("progress 0") << MineTexts::progressFigure(0) << "0% done";
        QTest::addRow("progress 0.4") << MineTexts::progressFigure(0.4) << "40% done";
        QTest::addRow("progress 1") << MineTexts::progressFigure(1) << "100% done";
        QTest::addRow("progress NaN") << MineTexts::progressFigure(std::nan("")) << "0% done";
        QTest::addRow("dots from empty") << MineTexts::nextDots("") << ".";
        QTest::addRow("dots 2") << MineTexts::nextDots(".") << "..";
        QTest::addRow("dots 3") << MineTexts::nextDots("..") << "...";
        QTest::addRow("dots wrap") << MineTexts::nextDots("...") << ".";
        QTest::addRow("fact after last") << QString::number(MineTexts::nextFact(9)) << "0";
        QTest::addRow("fact 0") << QString::number(MineTexts::nextFact(0)) << "1";
        QTest::addRow("audit label") << modeLabel(MiningMode::audit) << "Audit";
        QTest::addRow("full subtitle") << subtitle(MiningMode::fullMine)
                                       << "Transcribe \u2192 Analyze \u2192 Translate \u2192 Subtitle \u2192 Timeline";
        QTest::addRow("language 9") << LANGUAGES.at(8).code + QLatin1Char('=') + LANGUAGES.at(8).name << "zh=Chinese";
        QTest::addRow("languages ends") << LANGUAGES.first().name + QLatin1Char('/') + LANGUAGES.last().name
                                        << "Auto-detect/Hindi";
    }
    void pageTexts()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // The rows of the run choice, and the arguments each run is given. A loaded project's media
    // are "here" (files on disk), "gone" or "none" (it lists none). A start without a run stays
    // on its step and says why.
    void runChoice_data()
    {
        QTest::addColumn<SourceMode>("source");
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QString>("timeline"); // empty: none chosen
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("projectMedia");
        QTest::addColumn<int>("kind"); // -1: no run
        QTest::addColumn<QString>("why"); // part of the reason when there is no run
        const int none = -1;
        QTest::addRow("1 files") << SourceMode::files << 2 << "" << MiningMode::storyMine << false << "here"
                                 << int(Kind::files) << "";
        QTest::addRow("1 files, audit and a loaded project")
            << SourceMode::files << 2 << "Cut 1" << MiningMode::audit << true << "here" << none
            << "An audit reads an existing cut in Resolve";
        QTest::addRow("2 files, none") << SourceMode::files << 0 << "Cut 1" << MiningMode::fullMine << false << "here"
                                       << none << "No files to mine";
        QTest::addRow("2 no files, a loaded project re-mines its files")
            << SourceMode::files << 0 << "" << MiningMode::fullMine << true << "here" << int(Kind::project) << "";
        QTest::addRow("2 no files, the loaded project's files are gone")
            << SourceMode::files << 0 << "" << MiningMode::fullMine << true << "gone" << none
            << "gone: Saved mine.wav is no longer at /media";
        QTest::addRow("2 no files, the loaded project lists none")
            << SourceMode::files << 0 << "" << MiningMode::fullMine << true << "none" << none << "lists no media files";
        QTest::addRow("3 resolve, no timeline") << SourceMode::resolve << 2 << "" << MiningMode::fullMine << false
                                                << "here" << none << "No timeline chosen";
        QTest::addRow("3 audit, no timeline") << SourceMode::resolve << 0 << "" << MiningMode::audit << true << "here"
                                              << none << "No timeline chosen";
        QTest::addRow("4 audit") << SourceMode::resolve << 0 << "Cut 1" << MiningMode::audit << true << "here"
                                 << int(Kind::audit) << "";
        QTest::addRow("5 loaded project") << SourceMode::resolve << 0 << "Cut 1" << MiningMode::structure << true
                                          << "here" << int(Kind::project) << "";
        QTest::addRow("5 loaded project, no timeline") << SourceMode::resolve << 0 << "" << MiningMode::structure
                                                       << true << "here" << int(Kind::project) << "";
        QTest::addRow("5 loaded project, files gone") << SourceMode::resolve << 0 << "Cut 1" << MiningMode::structure
                                                      << true << "gone" << none << "gone";
        QTest::addRow("6 timeline") << SourceMode::resolve << 2 << "Cut 1" << MiningMode::fullMine << false << "here"
                                    << int(Kind::timeline) << "";
    }
    void runChoice()
    {
        QFETCH(SourceMode, source);
        QFETCH(int, fileCount);
        QFETCH(QString, timeline);
        QFETCH(MiningMode, mode);
        QFETCH(bool, loaded);
        QFETCH(QString, projectMedia);
        QFETCH(int, kind);
        QFETCH(QString, why);

        MineViewModel flow;
        flow.setKeyStore(KeyStore(m_noKeysHome.path()));
        connectResolve(flow, {QStringLiteral("Cut 1")});
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        const QList<QUrl> dropped = files({"b.wav", "a.mov"}).mid(0, fileCount);
        flow.droppedFiles()->addFiles(dropped);
        if (loaded) {
            SavedProject saved = project(QStringLiteral("Saved mine"), 1000, false, std::nullopt, 12);
            if (projectMedia == QLatin1String("here"))
                saved.mediaPaths = {files({"saved.wav"}).first().toLocalFile()};
            else if (projectMedia == QLatin1String("none"))
                saved.mediaPaths.clear();
            flow.loadProject(saved);
        }
        const Step before = flow.currentStep();
        flow.setSourceMode(source);
        flow.setSelectedTimeline(timeline.isEmpty() ? std::nullopt : std::optional<QString>(timeline));
        flow.setSelectedMode(mode);
        flow.setTargetMinutes(9);
        flow.setSelectedLanguage(QStringLiteral("fr"));
        StyleSliders sliders;
        sliders.pace = 0.9;
        flow.setStyleSliders(sliders);
        flow.setSelectedPresetId(QStringLiteral("sizzle"));
        flow.setReferenceURL(QStringLiteral("https://example.invalid/ref"));
        flow.setIsMagicMode(true);
        flow.setDirectorNotes(QStringLiteral("keep the laugh"));

        if (mode == MiningMode::audit && source == SourceMode::resolve)
            flow.startFromSetup();
        else
            flow.startFromStyle();
        if (kind < 0) {
            QCOMPARE(flow.currentStep(), before);
            QVERIFY2(flow.startProblem().contains(why), qPrintable(flow.startProblem()));
            QVERIFY(recorder.runs.isEmpty());
            QVERIFY(!flow.lastRunSource());
            QVERIFY(!flow.isMining());
            QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
            return;
        }
        QVERIFY(flow.startProblem().isEmpty());
        QVERIFY(runReturns(returned));
        QVERIFY(!flow.isMining());
        QCOMPARE(recorder.runs.size(), 1);
        const MineRunRequest& run = recorder.runs.first();
        QCOMPARE(int(run.kind), kind);
        const QStringList paths = kind == int(Kind::files)
                                      ? QStringList{dropped.at(0).toLocalFile(), dropped.at(1).toLocalFile()}
                                      : QStringList{};
        QCOMPARE(run.filePaths, paths);
        QCOMPARE(run.timeline, kind == int(Kind::audit) || kind == int(Kind::timeline) ? timeline : QString());
        QCOMPARE(run.project.has_value(), kind == int(Kind::project));
        if (run.project)
            QCOMPARE(run.project->timeline, QStringLiteral("Saved mine"));
        QCOMPARE(run.mode, mode);
        QCOMPARE(run.targetMinutes, 9.0);
        QCOMPARE(run.language, QStringLiteral("fr"));
        QCOMPARE(run.sliders, sliders);
        QCOMPARE(run.presetId, std::optional<QString>(QStringLiteral("sizzle")));
        QCOMPARE(run.referenceURL, QStringLiteral("https://example.invalid/ref"));
        QVERIFY(run.isMagicMode);
        QCOMPARE(run.directorNotes, QStringLiteral("keep the laugh"));
        QCOMPARE(flow.currentStep(), Step::review);
    }

    // Every start the pages offer, in every mode and source, from each state a new user meets:
    // it either starts the run that fits (an audit only from a Resolve timeline) or stays on the
    // page it came from and says why. Besides the state named, Resolve runs with "Cut 1" chosen,
    // two files are dropped and both keys are there.
    void everyStart_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<SourceMode>("source");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("kind"); // -1: no run
        QTest::addColumn<QString>("why");
        struct Outcome {
            int kind;
            const char* why;
        };
        struct Row {
            const char* state;
            SourceMode source;
            Outcome mining; // the three mining modes
            Outcome audit;
        };
        const int none = -1;
        const char* auditNeedsResolve = "An audit reads an existing cut in Resolve";
        const char* notConnected = "Resolve is not connected";
        const Row rows[] = {
            {"no files", SourceMode::files, {none, "No files to mine"}, {none, auditNeedsResolve}},
            {"no files", SourceMode::resolve, {int(Kind::timeline), ""}, {int(Kind::audit), ""}},
            {"no timeline", SourceMode::files, {int(Kind::files), ""}, {none, auditNeedsResolve}},
            {"no timeline", SourceMode::resolve, {none, "No timeline chosen"}, {none, "No timeline chosen"}},
            {"no Resolve", SourceMode::files, {int(Kind::files), ""}, {none, auditNeedsResolve}},
            {"no Resolve", SourceMode::resolve, {none, notConnected}, {none, notConnected}},
            {"no key", SourceMode::files, {none, "No OpenAI or Anthropic API key"}, {none, auditNeedsResolve}},
            {"no key", SourceMode::resolve, {none, "No OpenAI or Anthropic API key"}, {none, "No Anthropic API key"}},
            {"no OpenAI key", SourceMode::files, {none, "No OpenAI API key"}, {none, auditNeedsResolve}},
            {"no OpenAI key", SourceMode::resolve, {none, "No OpenAI API key"}, {int(Kind::audit), ""}},
            {"loaded project", SourceMode::files, {int(Kind::project), ""}, {none, auditNeedsResolve}},
            {"loaded project", SourceMode::resolve, {int(Kind::project), ""}, {none, "No timeline chosen"}},
            // Another timeline chosen after the mine was opened is the source from then on.
            {"loaded project, Cut 1 chosen", SourceMode::files, {none, "No files to mine"}, {none, auditNeedsResolve}},
            {"loaded project, Cut 1 chosen", SourceMode::resolve, {int(Kind::timeline), ""}, {int(Kind::audit), ""}},
            // A re-mine reuses its transcript: the speech service is not asked.
            {"loaded project, no OpenAI key", SourceMode::files, {int(Kind::project), ""}, {none, auditNeedsResolve}},
        };
        for (const Row& row : rows) {
            for (MiningMode mode : allMiningModes()) {
                const Outcome& outcome = mode == MiningMode::audit ? row.audit : row.mining;
                QTest::addRow("%s, %s, %s", row.state, row.source == SourceMode::files ? "files" : "resolve",
                              qPrintable(rawValue(mode)))
                    << mode << row.source << QString::fromLatin1(row.state) << outcome.kind
                    << QString::fromLatin1(outcome.why);
            }
        }
    }
    void everyStart()
    {
        QFETCH(MiningMode, mode);
        QFETCH(SourceMode, source);
        QFETCH(QString, state);
        QFETCH(int, kind);
        QFETCH(QString, why);

        MineViewModel flow;
        flow.setKeyStore(KeyStore(m_noKeysHome.path()));
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        useKeys(!state.contains(QLatin1String("key")), state != QLatin1String("no key"));
        if (state != QLatin1String("no Resolve"))
            connectResolve(flow, {QStringLiteral("Cut 1")});
        if (state != QLatin1String("no files") && !state.startsWith(QLatin1String("loaded project")))
            flow.droppedFiles()->addFiles(files({"b.wav", "a.mov"}));
        if (state.startsWith(QLatin1String("loaded project"))) {
            SavedProject saved = project(QStringLiteral("Saved mine"), 1000, false, std::nullopt, 12);
            saved.mediaPaths = {files({"saved.wav"}).first().toLocalFile()};
            flow.loadProject(saved); // opens on the style step
            flow.tapStep(int(Step::setup));
        }
        const bool projectAlone = state.startsWith(QLatin1String("loaded project")) && !state.contains(QLatin1String("Cut 1"));
        if (state != QLatin1String("no timeline") && state != QLatin1String("no Resolve") && !projectAlone)
            flow.chooseTimeline(1);
        flow.chooseSource(int(source));
        flow.chooseMode(int(mode));
        QCOMPARE(flow.currentStep(), Step::setup);

        // The setup page's start: an audit starts there, every other mode passes the style page,
        // which asks for the keys; a start without a source stays on the setup page, its button
        // greyed with the reason beside it before any press.
        const bool keyProblem = why.contains(QLatin1String("API key"));
        const bool refusedOnSetup = kind < 0 && (mode == MiningMode::audit || !keyProblem);
        if (refusedOnSetup && !keyProblem && flow.sourceReady()) {
            QVERIFY(!flow.actionEnabled());
            QVERIFY2(flow.startProblem().contains(why), qPrintable(flow.startProblem()));
        }
        flow.startFromSetup();
        Step from = Step::setup;
        if (mode != MiningMode::audit && !refusedOnSetup) {
            QCOMPARE(flow.currentStep(), Step::style);
            flow.startFromStyle();
            from = Step::style;
        }
        if (kind < 0) {
            QCOMPARE(flow.currentStep(), from);
            QVERIFY2(flow.startProblem().contains(why), qPrintable(flow.startProblem()));
            QVERIFY(recorder.runs.isEmpty());
            QVERIFY(!flow.isMining());
            return;
        }
        QVERIFY2(flow.startProblem().isEmpty(), qPrintable(flow.startProblem()));
        QVERIFY(runReturns(returned));
        QCOMPARE(recorder.runs.size(), 1);
        QCOMPARE(int(recorder.runs.first().kind), kind);
        // Only an audit run leaves the report the audit mode's review step shows.
        QCOMPARE(recorder.runs.first().kind == Kind::audit, mode == MiningMode::audit);
        QCOMPARE(flow.currentStep(), Step::review);
    }

    // A user who does what the missing-key line says can start: every file it names is one the
    // key lookup reads (a shell file gets the "export" lines it asks for, any other file the key
    // alone).
    void theKeyAdviceWorks_data()
    {
        QTest::addColumn<bool>("openai");
        QTest::addColumn<bool>("anthropic");
        QTest::addRow("no key") << false << false;
        QTest::addRow("no OpenAI key") << false << true;
        QTest::addRow("no Anthropic key") << true << false;
    }
    void theKeyAdviceWorks()
    {
        QFETCH(bool, openai);
        QFETCH(bool, anthropic);
        useKeys(openai, anthropic);
        QTemporaryDir home;
        MineViewModel flow;
        flow.setKeyStore(KeyStore(home.path()));
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        flow.chooseMode(int(MiningMode::fullMine));
        flow.startFromSetup();
        flow.startFromStyle();
        const QString advice = flow.startProblem();
        QVERIFY2(advice.contains(QLatin1String("API key")), qPrintable(advice));

        QStringList exports;
        for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("export ([A-Z_]+)=")).globalMatch(advice))
            exports << m.captured(1) + QStringLiteral("=sk-from-advice-0123456789abcdefghijklmnop\n");
        const auto named = QRegularExpression(QStringLiteral("~/([\\w./-]*\\w)")).globalMatch(advice);
        QStringList paths;
        for (const QRegularExpressionMatch& m : named)
            paths << m.captured(1);
        QVERIFY2(!paths.isEmpty(), qPrintable(advice));
        for (const QString& path : std::as_const(paths)) {
            const bool shellFile = QFileInfo(path).fileName().startsWith(QLatin1Char('.'));
            QVERIFY(QDir(home.path()).mkpath(QFileInfo(path).path()));
            QVERIFY(TestFiles::tryWrite(home.filePath(path),
                                        shellFile ? (QStringLiteral("export ") + exports.join(QStringLiteral("export "))).toUtf8()
                                                  : QByteArray("sk-from-advice-0123456789abcdefghijklmnop\n")));
        }
        flow.startFromStyle();
        QVERIFY2(flow.startProblem().isEmpty(), qPrintable(advice + QStringLiteral(" / then: ") + flow.startProblem()));
        QVERIFY(runReturns(returned));
        QCOMPARE(recorder.runs.size(), 1);
    }

    // The line under the setup page's start says why it cannot run as the choices stand now: it
    // shows before any press while the start is greyed, and a refusal goes once the choices that
    // caused it change.
    void theReasonFollowsTheChoices()
    {
        MineViewModel flow;
        connectResolve(flow, {QStringLiteral("Cut 1")});
        flow.chooseSource(int(SourceMode::resolve));
        QVERIFY(flow.sourceReady());
        QVERIFY(!flow.actionEnabled());
        QVERIFY2(flow.startProblem().startsWith(QLatin1String("No timeline chosen")), qPrintable(flow.startProblem()));
        flow.chooseTimeline(1);
        QVERIFY(flow.actionEnabled());
        QCOMPARE(flow.startProblem(), QString());

        // "Start Audit" on dropped files, then another mode, the Resolve tab and a timeline.
        flow.chooseTimeline(0);
        flow.chooseSource(int(SourceMode::files));
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        flow.chooseMode(int(MiningMode::audit));
        flow.startFromSetup();
        QCOMPARE(flow.currentStep(), Step::setup);
        QVERIFY2(flow.startProblem().startsWith(QLatin1String("An audit reads")), qPrintable(flow.startProblem()));
        flow.chooseMode(int(MiningMode::fullMine));
        QCOMPARE(flow.startProblem(), QString());
        QVERIFY(flow.actionEnabled());
        flow.chooseSource(int(SourceMode::resolve));
        QVERIFY2(flow.startProblem().startsWith(QLatin1String("No timeline chosen")), qPrintable(flow.startProblem()));
        flow.chooseTimeline(1);
        QCOMPARE(flow.startProblem(), QString());
        QVERIFY(flow.actionEnabled());
        flow.chooseMode(int(MiningMode::audit));
        QCOMPARE(flow.startProblem(), QString());
    }

    // Resolve went away after the page showed "Connected": the start asks it again and stays on
    // its page saying Resolve is not connected, instead of a run that cannot find its media.
    void resolveGoneAtTheStart_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addRow("full mine, from the style page") << MiningMode::fullMine;
        QTest::addRow("audit, from the setup page") << MiningMode::audit;
    }
    void resolveGoneAtTheStart()
    {
        QFETCH(MiningMode, mode);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        connectResolve(flow, {QStringLiteral("Cut 1")});
        flow.chooseSource(int(SourceMode::resolve));
        flow.chooseTimeline(1);
        flow.chooseMode(int(mode));
        FakeResolve::uninstall();
        QVERIFY(flow.resolveBridge()->isConnected());
        flow.startFromSetup();
        Step from = Step::setup;
        if (mode != MiningMode::audit) {
            QCOMPARE(flow.currentStep(), Step::style);
            flow.startFromStyle();
            from = Step::style;
        }
        QTRY_VERIFY_WITH_TIMEOUT(flow.startProblem().startsWith(QLatin1String("Resolve is not connected")), 30000);
        QCOMPARE(flow.currentStep(), from);
        QVERIFY(recorder.runs.isEmpty());
        QVERIFY(!flow.isMining());
        QVERIFY(!flow.resolveBridge()->isConnected());
    }

    // A reopened mine is the run's source until it is deleted, another timeline is chosen or the
    // setup page's offer drops it; from then on the page's own choice is, and nothing mines the
    // mine's files into its folder again.
    void aReopenedMineStopsBeingTheSource_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("deleted") << "deleted";
        QTest::addRow("another timeline chosen") << "timeline";
        QTest::addRow("dropped on the setup page") << "dropped";
    }
    void aReopenedMineStopsBeingTheSource()
    {
        QFETCH(QString, how);
        SavedProject saved = project(QStringLiteral("Old cut"), 1000, false, std::nullopt, 5);
        saved.mediaPaths = {files({"old.wav"}).first().toLocalFile()};
        saveOnDisk(saved);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        connectResolve(flow, {QStringLiteral("Cut 1"), QStringLiteral("Old cut")});
        flow.appear();
        QTRY_VERIFY_WITH_TIMEOUT(flow.recentMines()->count() == 1, 10000);
        const QVariantMap row = flow.recentMines()->get(0);
        flow.chooseSource(int(SourceMode::resolve));
        flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        QCOMPARE(flow.currentStep(), Step::style);
        flow.tapStep(int(Step::setup));
        QCOMPARE(flow.reopenedSource(), QStringLiteral("Old cut"));
        QCOMPARE(flow.selectedTimeline(), std::optional<QString>(QStringLiteral("Old cut")));

        if (how == QLatin1String("deleted")) {
            flow.deleteSavedProject(row.value("id").toString(), row.value("folder").toString());
            QVERIFY(!QFileInfo::exists(row.value("folder").toString()));
            flow.chooseTimeline(1);
        } else if (how == QLatin1String("timeline")) {
            flow.chooseTimeline(1);
        } else {
            flow.dropLoadedProject();
            flow.chooseTimeline(1);
        }
        QVERIFY(!flow.loadedProject());
        QCOMPARE(flow.reopenedSource(), QString());
        flow.startFromSetup();
        QCOMPARE(flow.currentStep(), Step::style);
        flow.startFromStyle();
        QVERIFY(runReturns(returned));
        QCOMPARE(recorder.runs.size(), 1);
        QCOMPARE(int(recorder.runs.first().kind), int(Kind::timeline));
        QCOMPARE(recorder.runs.first().timeline, QStringLiteral("Cut 1"));
    }

    // A reopened mine on the files tab: dropped files come first, and without them the mine's own
    // files are the source, so its options show.
    void aReopenedMineOnTheFilesTab()
    {
        MineViewModel flow;
        SavedProject saved = project(QStringLiteral("Old cut"), 1000, false, std::nullopt, 5);
        saved.mediaPaths = {files({"old.wav"}).first().toLocalFile()};
        flow.loadProject(saved);
        flow.tapStep(int(Step::setup));
        QVERIFY(flow.sourceReady());
        QVERIFY(flow.actionEnabled());
        QCOMPARE(flow.reopenedSource(), QStringLiteral("Old cut"));
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        QCOMPARE(flow.reopenedSource(), QString());
        QCOMPARE(flow.chooseRun()->kind, Kind::files);
    }

    // A failed run's way back leads to the page its start was on.
    void backFromAFailedRun_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<Step>("back");
        QTest::addRow("story mine") << MiningMode::storyMine << Step::style;
        QTest::addRow("audit") << MiningMode::audit << Step::setup;
    }
    void backFromAFailedRun()
    {
        QFETCH(MiningMode, mode);
        QFETCH(Step, back);
        MineViewModel flow;
        Recorder recorder;
        recorder.outcome = PipelineStep::error;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        connectResolve(flow, {QStringLiteral("Cut 1")});
        flow.chooseSource(int(SourceMode::resolve));
        flow.chooseTimeline(1);
        flow.chooseMode(int(mode));
        flow.startFromSetup();
        if (mode != MiningMode::audit)
            flow.startFromStyle();
        QVERIFY(runReturns(returned));
        QCOMPARE(flow.currentStep(), Step::processing);
        flow.cancelMining();
        QCOMPARE(flow.currentStep(), back);
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
    }

    // What the run's task does when the run returns.
    void runEnding_data()
    {
        QTest::addColumn<PipelineStep>("outcome");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<Step>("step");
        QTest::addRow("completes") << PipelineStep::complete << "" << Step::review;
        QTest::addRow("fails") << PipelineStep::error << "" << Step::processing;
        QTest::addRow("completes after a tap on the first step") << PipelineStep::complete << "tap" << Step::review;
        QTest::addRow("cancelled") << PipelineStep::complete << "cancel" << Step::style;
        QTest::addRow("started over") << PipelineStep::complete << "reset" << Step::setup;
        QTest::addRow("closed") << PipelineStep::complete << "close" << Step::setup;
    }
    void runEnding()
    {
        QFETCH(PipelineStep, outcome);
        QFETCH(QString, meanwhile);
        QFETCH(Step, step);
        auto flow = std::make_unique<MineViewModel>();
        Recorder recorder;
        recorder.hold = true;
        recorder.outcome = outcome;
        recorder.attach(*flow);
        QSignalSpy returned(flow.get(), &MineViewModel::runReturned);
        flow->droppedFiles()->addFiles(files({"a.wav"}));
        flow->goToStyle();
        flow->startFromStyle();
        QCOMPARE(recorder.runs.size(), 1);
        if (meanwhile == QLatin1String("tap"))
            flow->tapStep(0);
        else if (meanwhile == QLatin1String("cancel"))
            flow->cancelMining();
        else if (meanwhile == QLatin1String("reset"))
            flow->resetFlow();
        else if (meanwhile == QLatin1String("close"))
            flow.reset();
        emit recorder.gate.open();
        if (!flow) {
            // The gate resumes the run from the event loop: the run must still end, touching
            // nothing of the closed wizard, and free its frames.
            QTRY_COMPARE(recorder.ended, 1);
            return;
        }
        QVERIFY(runReturns(returned));
        QCOMPARE(flow->currentStep(), step);
    }

    // A cancel resets the pipeline before it asks the run to stop.
    void cancelResetsThenCancels()
    {
        MineViewModel flow;
        flow.pipeline()->log(QStringLiteral("old line"));
        flow.pipeline()->setStep(PipelineStep::transcribing);
        flow.advanceTo(Step::processing);
        flow.cancelMining();
        QCOMPARE(flow.currentStep(), Step::style);
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(flow.pipeline()->logs().isEmpty());
        QVERIFY(flow.pipeline()->isCancelled());
    }

    // The step indicator only goes back.
    void tapStep_data()
    {
        QTest::addColumn<Step>("at");
        QTest::addColumn<int>("tapped");
        QTest::addColumn<Step>("after");
        QTest::addRow("back from done") << Step::done << 1 << Step::style;
        QTest::addRow("ahead from review") << Step::review << 4 << Step::review;
        QTest::addRow("current") << Step::style << 1 << Step::style;
        QTest::addRow("outside") << Step::done << 7 << Step::done;
    }
    void tapStep()
    {
        QFETCH(Step, at);
        QFETCH(int, tapped);
        QFETCH(Step, after);
        MineViewModel flow;
        flow.advanceTo(at);
        flow.tapStep(tapped);
        QCOMPARE(flow.currentStep(), after);
    }

    void loadProject_data()
    {
        QTest::addColumn<bool>("withResults");
        QTest::addColumn<QString>("preset"); // empty: the project has none
        QTest::addColumn<double>("minutes");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("presetAfter");
        QTest::addColumn<MiningMode>("chosenMode"); // on the setup page before the mine is opened
        QTest::addRow("results") << true << "campfire" << 12.0 << Step::review << "campfire" << MiningMode::storyMine;
        // The story opens for review, not as an audit without a report.
        QTest::addRow("results, Audit chosen")
            << true << "campfire" << 12.0 << Step::review << "campfire" << MiningMode::audit;
        QTest::addRow("no results, preset, 7.5 min")
            << false << "campfire" << 7.5 << Step::style << "campfire" << MiningMode::storyMine;
        QTest::addRow("no results, no preset, 45 min")
            << false << "" << 45.0 << Step::style << "sizzle" << MiningMode::storyMine;
    }
    void loadProject()
    {
        QFETCH(bool, withResults);
        QFETCH(QString, preset);
        QFETCH(double, minutes);
        QFETCH(Step, step);
        QFETCH(QString, presetAfter);
        QFETCH(MiningMode, chosenMode);

        MineViewModel flow;
        flow.setSelectedPresetId(QStringLiteral("sizzle"));
        flow.setSelectedMode(chosenMode);
        flow.setSelectedLanguage(QStringLiteral("de"));
        flow.droppedFiles()->addFiles(files({"keep.wav"}));
        // Another run's story waits in the segments file.
        flow.pipeline()->setResults(results({segment(9, 100, 110, QStringLiteral("another run"))}));
        flow.pipeline()->setLastMediaPaths(QStringList{QStringLiteral("/other.wav")});
        QDir().mkpath(Paths::cacheDir());
        QVERIFY(ExportFolder::writeSegments(flow.pipeline()->results()->segments));

        const SavedProject loaded = project(QStringLiteral("Interview: day/2"), 1700000000.75, withResults,
                                            preset.isEmpty() ? std::nullopt : std::optional<QString>(preset), minutes);
        flow.loadProject(loaded);

        QCOMPARE(flow.currentStep(), step);
        QCOMPARE(flow.loadedProject()->id(), loaded.id());
        // Resolve lists no timeline of that name, so the picker keeps its choice.
        QVERIFY(!flow.selectedTimeline());
        QCOMPARE(flow.targetMinutes(), minutes); // never clamped to the slider's range
        QCOMPARE(flow.lengthText(), QString::number(int(minutes)) + QStringLiteral(" min"));
        QCOMPARE(flow.selectedPresetId(), std::optional<QString>(presetAfter));
        QCOMPARE(flow.selectedMode(), MiningMode::storyMine);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("de"));
        QCOMPARE(flow.droppedFiles()->count(), 1);
        if (withResults) {
            QCOMPARE(flow.pipeline()->results()->segments.size(), 3);
            QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(loaded.mediaPaths));
            QCOMPARE(flow.pipeline()->lastExportDir(),
                     std::optional<QString>(Paths::exportsDir() + QStringLiteral("/Interview: day_2")));
            QCOMPARE(flow.pipeline()->lastTranscript()->segments.size(), 2);
            // A build from here builds the loaded story.
            const QJsonArray written = segmentsFile();
            QCOMPARE(indicesIn(written), (QList<qint64>{0, 1, 2}));
            QCOMPARE(written.at(0)[QStringLiteral("transcript")].toString(), loaded.timeline);
        } else {
            QCOMPARE(flow.pipeline()->results()->segments.at(0).transcript, QStringLiteral("another run"));
            QCOMPARE(flow.pipeline()->lastMediaPaths(), std::optional<QStringList>(QStringList{"/other.wav"}));
            QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{9}));
        }
    }

    // A mine saved yesterday and opened today in a new session: its edit lists and its build use
    // the files as a fresh run sees them (the probe cache, else a new probe), never an hour at
    // 24 fps, and a file that has gone never lets another slide into its place.
    void reopenedMine_data()
    {
        QTest::addColumn<bool>("keepCache");    // the probe cache still holds yesterday's probes
        // What became of the recorder's file, first in the list: "" kept, "gone", or "text": still
        // there but no longer media (a cloud placeholder), which ffprobe answers with "{}" and an error.
        QTest::addColumn<QString>("interview");
        QTest::addColumn<bool>("cameraGone");
        QTest::addColumn<QString>("cameraEvent"); // the EDL's source in/out of the camera moment; empty: left out
        QTest::addColumn<int>("built");          // clips the build appends
        QTest::addRow("cache kept") << true << "" << false << "01:00:04;28 01:00:06;28" << 2;
        QTest::addRow("cache gone: probed again") << false << "" << false << "01:00:04;28 01:00:06;28" << 2;
        // Resolve's pool still holds the camera's clip (offline): the build cuts it where it lies.
        QTest::addRow("camera gone, place kept") << true << "" << true << "" << 2;
        QTest::addRow("interview gone, place kept") << true << "gone" << false << "01:00:04;28 01:00:06;28" << 1;
        QTest::addRow("interview gone, never probed") << false << "gone" << false << "" << 0;
        // Its length is not known, so nothing after it can be placed either; the camera never
        // slides into its place.
        QTest::addRow("interview no longer media") << true << "text" << false << "" << 0;
    }
    void reopenedMine()
    {
        QFETCH(bool, keepCache);
        QFETCH(QString, interview);
        const bool interviewGone = interview == QLatin1String("gone");
        QFETCH(bool, cameraGone);
        QFETCH(QString, cameraEvent);
        QFETCH(int, built);

        QTemporaryDir media;
        const QString recording = media.filePath(QStringLiteral("rec/ZOOM0001.WAV"));
        const QString camera = media.filePath(QStringLiteral("card/cam.mov"));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("rec")), 10, -12, QStringLiteral("ZOOM0001.WAV")));
        QVERIFY(MediaFixtures::camera(media.filePath(QStringLiteral("card")), 8, QStringLiteral("00:59:59;28"),
                                      QStringLiteral("30000/1001"), QStringLiteral("cam.mov")));
        const QStringList paths{recording, camera};
        {
            // Yesterday's run probed both files.
            LocalPipeline yesterday;
            CoroTest::await(yesterday.probeAllMedia(paths));
            QCOMPARE(yesterday.probeResults().size(), 2);
        }
        // A moment in each: 2–4 s of the recording, 5–7 s of the camera (axis 15–17 s).
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = paths;
        MiningResults story = results({segment(0, 2, 4, QStringLiteral("recorder")), segment(1, 15, 17, QStringLiteral("camera"))});
        story.segments[1].sourceClip = QStringLiteral("cam.mov");
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        saved.results = story;
        saveOnDisk(saved);
        if (!keepCache)
            QFile::remove(MediaIngest::probeCachePath());
        if (interviewGone)
            QVERIFY(QFile::remove(recording));
        if (interview == QLatin1String("text"))
            TestFiles::write(recording, "placeholder: this file lives in the cloud\n");
        if (cameraGone)
            QVERIFY(QFile::remove(camera));

        // Today: a new wizard opens the saved mine from the list.
        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(!edl.contains(QStringLiteral("00:00:05:00")), qPrintable(edl)); // no placeholder's clock
        if (cameraEvent.isEmpty()) {
            QVERIFY2(!edl.contains(QStringLiteral("cam.mov")), qPrintable(edl));
        } else {
            QVERIFY2(edl.contains(QStringLiteral("FCM: DROP FRAME")), qPrintable(edl));
            QVERIFY2(edl.contains(cameraEvent), qPrintable(edl));
        }
        // The recorder's moment comes from the recorder or from nowhere.
        const bool recorderListed = edl.contains(QStringLiteral("ZOOM0001.WAV"));
        QCOMPARE(recorderListed, interview.isEmpty());
        // A file that has gone is named on the page beside the lists.
        const QString shownNotes = notes.join(u'\n');
        QCOMPARE(shownNotes.contains(QStringLiteral("cam.mov is missing")), cameraGone);
        QCOMPARE(shownNotes.contains(QStringLiteral("ZOOM0001.WAV is missing")), interviewGone);
        QCOMPARE(shownNotes.contains(QStringLiteral("ZOOM0001.WAV could not be read")), interview == QLatin1String("text"));
        const QList<PipelineLog>& lines = flow.pipeline()->logs();
        QCOMPARE(std::any_of(lines.cbegin(), lines.cend(), [](const PipelineLog& line) {
                     return line.text.startsWith(QStringLiteral("⚠ Failed to probe ZOOM0001.WAV"));
                 }),
                 interview == QLatin1String("text"));

        // The build: only the camera is in Resolve's pool, so a recording that is gone has no stand-in.
        const FakeResolve resolve(m_resolveState->path());
        QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 29.97, QStringLiteral("00:59:59;28"), 239)};
        if (!interviewGone)
            clips.append(FakeResolve::clip(QStringLiteral("rec"), recording, 29.97, QStringLiteral("00:00:00:00"), 299,
                                           QStringLiteral("Audio")));
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("29.97"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made; // the timeline the build made: the project's last
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(made, QStringLiteral("audio"));
        QVERIFY2(items.size() == built, qPrintable(outcome + u'\n' + QJsonDocument(resolve.read()).toJson()));
        for (const QJsonValue& item : items) {
            // Nothing is ever cut from the camera file but the camera's own moment, 150 frames in.
            if (item[QStringLiteral("clip")].toString() == QLatin1String("cam"))
                QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(), 150);
        }
        // Whole or, on files the mine could not check, partial: every moment placed either way.
        QCOMPARE(outcome.mid(2).startsWith(QStringLiteral("2/2 clips appended")) && !outcome.startsWith(QStringLiteral("✗")),
                 built == 2);
        FakeResolve::uninstall();
    }

    // A moment not tied to its file is counted on the file the lists cut it from: the one that
    // holds most of it, not the one under its start. A moment that starts just before the join
    // between a checked file and one the mine could not check comes from the second.
    void unanchoredMomentIsCountedOnItsListedFile_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("reel");
        QTest::addColumn<bool>("noted");
        QTest::addRow("mostly after the join") << 3.8 << 6.0 << "second" << true;
        QTest::addRow("mostly before the join") << 2.0 << 4.2 << "first" << false;
    }
    void unanchoredMomentIsCountedOnItsListedFile()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, reel);
        QFETCH(bool, noted);
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 4, -12, QStringLiteral("first.wav")));
        QVERIFY(MediaFixtures::tone(media.path(), 8, -12, QStringLiteral("second.wav")));
        const QString first = media.filePath(QStringLiteral("first.wav"));
        const QString second = media.filePath(QStringLiteral("second.wav"));
        const QStringList paths{first, second};
        LocalPipeline pipeline;
        pipeline.setLastMediaPaths(paths);
        CoroTest::await(pipeline.loadMediaProbes());
        QCOMPARE(pipeline.probeResults().size(), 2);
        pipeline.setMineLayout(MediaAxis({AxisFile{first, 0, 4, 0.0}, AxisFile{second, 4, 12, 0.0}}));
        FileIdentity unknown = FileIdentity::of(second, pipeline.probeResults().value(second));
        unknown.unchecked = true;
        pipeline.setFileIdentities({FileIdentity::of(first, pipeline.probeResults().value(first)), unknown});
        pipeline.setResults(results({segment(0, start, end)}));
        pipeline.setLastExportDir(media.path());
        QStringList notes;
        const QString edl = exported(&pipeline, ResultsActions::EDL, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(edl.contains(QStringLiteral("* FROM CLIP NAME: ") + reel + QStringLiteral(".wav")), qPrintable(edl));
        QVERIFY2(notes.contains(QStringLiteral("⚠ 1 moment placed on a file this mine could not check")) == noted,
                 qPrintable(notes.join(u'\n')));
    }

    // A mine reopened where nothing of its run is left but the saved project (another machine, a
    // cache purge, a file touched): its moments are cut from their own files at their own times.
    // A silent B-roll file took no room in the run. A file is known by its content: a copy, a touch
    // or a card reader's whole seconds keep its moments; a card dumped again over the mine's
    // folder, or another content of the same size and time, holds another recording, whose
    // moments are left out and named. A mine saved before it kept what its files were is checked
    // against what it saved (the transcript cache's stamps, its probes); with nothing saved its
    // moments are placed and the page and the build say so.
    void reopenedMineKeepsItsMoments_data()
    {
        QTest::addColumn<QString>("saved");  // "anchored": anchors, layout and file identities; else an older
                                             // mine with "nothing" of its run left, its "transcript" cache, or its "probes"
        QTest::addColumn<QString>("event");  // what became of the camera's C0001.MOV since
        QTest::addColumn<QStringList>("events"); // reel and source in of each EDL event
        QTest::addColumn<int>("built");
        QTest::addColumn<QString>("note");   // said beside the lists and in the build's outcome
        const QStringList both{"C0001 15:30:01:00", "talk 00:00:02:00"};
        const QStringList talkOnly{"talk 00:00:02:00"};
        const QString changed = QStringLiteral("C0001.MOV has changed since this mine was made");
        const QString unchecked = QStringLiteral("2 moments placed on files this mine could not check");
        QTest::addRow("anchored mine, no caches") << "anchored" << "" << both << 2 << "";
        QTest::addRow("older mine, no caches") << "nothing" << "" << both << 2 << unchecked;
        QTest::addRow("anchored mine, card dumped again") << "anchored" << "redumped" << talkOnly << 1 << changed;
        QTest::addRow("anchored mine, file copied") << "anchored" << "copied" << both << 2 << "";
        QTest::addRow("anchored mine, file touched") << "anchored" << "touched" << both << 2 << "";
        QTest::addRow("anchored mine, time cut to seconds") << "anchored" << "seconds" << both << 2 << "";
        QTest::addRow("anchored mine, same size and time, other content") << "anchored" << "replaced" << talkOnly << 1 << changed;
        QTest::addRow("older mine with its transcript cache, left alone") << "transcript" << "" << both << 2 << "";
        QTest::addRow("older mine with its transcript cache, card dumped again") << "transcript" << "redumped" << talkOnly << 1 << changed;
        // It kept no layout, and what the camera's sound was cannot be measured any more: where the
        // recorder's file lay after it is not known, so its moment is left out too, never misplaced.
        QTest::addRow("older mine with its probes, card dumped again") << "probes" << "redumped" << QStringList{} << 0 << changed;
    }
    void reopenedMineKeepsItsMoments()
    {
        QFETCH(QString, saved);
        QFETCH(QString, event);
        QFETCH(QStringList, events);
        QFETCH(int, built);
        QFETCH(QString, note);
        const bool anchored = saved == QLatin1String("anchored");

        QTemporaryDir media;
        const QString card = media.filePath(QStringLiteral("card"));
        const QString camera = card + QStringLiteral("/C0001.MOV");
        const QString broll = card + QStringLiteral("/broll.mov");
        const QString talk = media.filePath(QStringLiteral("rec/talk.wav"));
        QVERIFY(MediaFixtures::camera(card, 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        const auto silent = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                   QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                   QStringLiteral("3"), QStringLiteral("-an"), broll},
                                                  broll);
        QVERIFY2(silent, qPrintable(silent.error));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("rec")), 12, -12, QStringLiteral("talk.wav")));
        const QStringList paths{camera, broll, talk};
        // The camera's time as its card keeps it, with milliseconds.
        const QDateTime shot = QDateTime::fromMSecsSinceEpoch(1699990000456, Qt::UTC);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }

        // The run's layout: the B-roll gave no audio, so the recorder's file follows the camera's.
        const MediaAxis layout({AxisFile{camera, 0, 4}, AxisFile{broll, 4, 4}, AxisFile{talk, 4, 16}});
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6, 8, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths)); // leaves the probe cache behind
        // Made once its files were there, and saved after its run probed them.
        SavedProject project = ::project(QStringLiteral("Harbour"), double(QDateTime::currentSecsSinceEpoch() + 1), true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        if (anchored) {
            story = StoryAnchors::anchored(story, layout);
            project.layout = layout;
            for (const QString& path : paths)
                project.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        }
        project.results = story;
        saveOnDisk(project);
        // What is left of the run: nothing, its transcript cache (with its layout), or its probes.
        if (saved != QLatin1String("probes"))
            QFile::remove(MediaIngest::probeCachePath());
        QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).removeRecursively();
        if (saved == QLatin1String("transcript")) {
            TranscriptResult transcript;
            transcript.language = QStringLiteral("en");
            transcript.segments = {TranscriptSegment{1, 2, QStringLiteral(" camera"), QStringLiteral("en")},
                                   TranscriptSegment{6, 8, QStringLiteral(" talk"), QStringLiteral("en")}};
            QVERIFY(ProjectStore::saveTranscriptCache(transcript, paths, layout));
        }

        QFile file(camera);
        if (event == QLatin1String("redumped")) {
            QVERIFY(QFile::remove(camera));
            QVERIFY(MediaFixtures::camera(card, 8, QStringLiteral("16:00:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        } else if (event == QLatin1String("copied")) {
            // A plain copy back from a backup: the same bytes, today's time.
            QVERIFY(QFile::copy(camera, camera + QStringLiteral(".bak")));
            QVERIFY(QFile::remove(camera));
            QVERIFY(QFile::copy(camera + QStringLiteral(".bak"), camera));
        } else if (event == QLatin1String("touched")) {
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot.addSecs(7200), QFileDevice::FileModificationTime));
        } else if (event == QLatin1String("seconds")) {
            // Through a FAT card reader: the same bytes, the time in whole seconds.
            QVERIFY(file.open(QIODevice::ReadWrite)
                    && file.setFileTime(QDateTime::fromSecsSinceEpoch(shot.toSecsSinceEpoch(), Qt::UTC),
                                        QFileDevice::FileModificationTime));
        } else if (event == QLatin1String("replaced")) {
            // Another take of the same size put back with the old time: its picture differs.
            QByteArray bytes = TestFiles::read(camera);
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 256; ++i)
                bytes[i] = char(~bytes[i]);
            TestFiles::write(camera, bytes);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        file.close();

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QStringList found;
        for (const QString& l : edl.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                found.append(columns.at(1) + u' ' + columns.at(4));
        }
        QVERIFY2(found == events, qPrintable(edl + notes.join(u'\n')));
        const QString shown = notes.join(u'\n');
        QVERIFY2(note.isEmpty() ? !shown.contains(QStringLiteral("changed")) && !shown.contains(QStringLiteral("could not check"))
                                : shown.contains(note),
                 qPrintable(shown));

        // The build cuts the same files, each clip at its own place in its own file.
        const bool longer = event == QLatin1String("redumped");
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, longer ? QStringLiteral("16:00:00:00") : QStringLiteral("15:30:00:00"),
                                                 longer ? 200 : 100),
                               FakeResolve::clip(QStringLiteral("broll"), broll, 25, QStringLiteral("00:00:00:00"), 75, QStringLiteral("Video")),
                               FakeResolve::clip(QStringLiteral("talk"), talk, 25, QStringLiteral("00:00:00:00"), 300, QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(made, QStringLiteral("audio"));
        QVERIFY2(items.size() == built, qPrintable(outcome + u'\n' + QJsonDocument(resolve.read()).toJson()));
        for (const QJsonValue& item : items) {
            const QString clip = item[QStringLiteral("clip")].toString();
            QVERIFY2(clip != QLatin1String("broll"), qPrintable(outcome));
            QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(), clip == QLatin1String("cam") ? 25 : 50);
        }
        // A build short of the story, or on files the mine could not check, is marked as partial.
        const QString glyph = built == 0                                                   ? QStringLiteral("✗")
                              : built < 2 || note.contains(QStringLiteral("could not check")) ? QStringLiteral("⚠")
                                                                                            : QStringLiteral("✓");
        QVERIFY2(outcome.startsWith(glyph + QStringLiteral(" %1/2").arg(built)), qPrintable(outcome));
        if (built == 1)
            QVERIFY2(outcome.contains(QStringLiteral("1 moment whose file is missing or has changed")), qPrintable(outcome));
        if (note.contains(QStringLiteral("could not check")))
            QVERIFY2(outcome.contains(note), qPrintable(outcome));
        else
            QVERIFY2(!outcome.contains(QStringLiteral("could not check")), qPrintable(outcome));
        FakeResolve::uninstall();

        // The mine keeps what it now knows of every file, so the next opening needs no cache.
        const SavedProject kept = ProjectStore::listProjects().value(0);
        QCOMPARE(kept.files.size(), 3);
        for (const FileIdentity& identity : kept.files)
            QVERIFY2(!identity.fingerprint.isEmpty() || identity.path == camera, qPrintable(identity.path));
    }

    // A mine made by an earlier version, reopened: its times count each file's sound as its run
    // heard it, which is not the container's length when a camera's sound starts after its
    // picture (0.4 s here) and ends before it. Whatever it kept (no layout; a layout without
    // identities; identities without fingerprints) and whatever caches are left, every list and
    // the build cut each moment from its own file at its own time, and the untouched camera is
    // never taken for a changed one.
    void olderMineLaidOutAsHeard_data()
    {
        // "nothing", "layout" (without sound starts), "identities" (no fingerprints), or "anchors" (on
        // the sound's clock, with a layout and identities without sound starts)
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("caches"); // "none", "probes" (this version's), or "transcript" (an earlier version's)
        QTest::addColumn<bool>("unchecked"); // the page says some moments lie on files it could not check
        QTest::addRow("no layout, no caches") << "nothing" << "none" << true;
        QTest::addRow("no layout, its probes") << "nothing" << "probes" << false;
        QTest::addRow("no layout, its transcript cache") << "nothing" << "transcript" << false;
        QTest::addRow("layout without identities, no caches") << "layout" << "none" << true;
        QTest::addRow("layout without identities, its transcript cache") << "layout" << "transcript" << false;
        QTest::addRow("identities without fingerprints, no caches") << "identities" << "none" << false;
        QTest::addRow("identities without fingerprints, its transcript cache") << "identities" << "transcript" << false;
        QTest::addRow("anchors on the sound's clock, its probes") << "anchors" << "probes" << false;
        QTest::addRow("anchors on the sound's clock, on another machine") << "anchors" << "none" << false;
    }
    void olderMineLaidOutAsHeard()
    {
        QFETCH(QString, kept);
        QFETCH(QString, caches);
        QFETCH(bool, unchecked);

        QTemporaryDir media;
        // 6 s of picture; 5 s of sound from 0.4 s in.
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        QVERIFY2(made, qPrintable(made.error));
        const QStringList paths = made.paths;
        const QString camera = paths.at(0);
        const QString talk = paths.at(1);

        // As the run heard them: the camera's 5 s of sound, then the recorder's 12 s. The layouts
        // of that version kept no sound starts.
        const MediaAxis layout({AxisFile{camera, 0, 5}, AxisFile{talk, 5, 17}});
        // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock (frames 40–65); 7–9 s is
        // 2–4 s of the recorder.
        MiningResults story = results({segment(0, 1.2, 2.2, QStringLiteral("camera")), segment(1, 7, 9, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths)); // the probe cache of the run
        SavedProject project = ::project(QStringLiteral("Harbour"), double(QDateTime::currentSecsSinceEpoch() + 1), true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        project.results = story;
        if (kept != QLatin1String("nothing"))
            project.layout = layout;
        if (kept == QLatin1String("anchors")) {
            // That version anchored each moment on the layout, counting the camera's sound.
            project.results->segments[0].sourcePath = camera;
            project.results->segments[0].sourceIn = 1.2;
            project.results->segments[0].sourceOut = 2.2;
            project.results->segments[1].sourcePath = talk;
            project.results->segments[1].sourceIn = 2.0;
            project.results->segments[1].sourceOut = 4.0;
        }
        if (kept == QLatin1String("identities") || kept == QLatin1String("anchors")) {
            for (const QString& path : paths) {
                FileIdentity identity = FileIdentity::of(path, run.probeResults().value(path));
                if (kept == QLatin1String("identities"))
                    identity.fingerprint.clear();
                identity.soundStart.reset();
                identity.heard = path == camera ? 5 : 12;
                project.files.append(identity);
            }
        }
        saveOnDisk(project);
        if (caches != QLatin1String("probes"))
            QFile::remove(MediaIngest::probeCachePath());
        QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).removeRecursively();
        if (caches == QLatin1String("transcript")) {
            TranscriptResult transcript;
            transcript.language = QStringLiteral("en");
            transcript.segments = {TranscriptSegment{1.2, 2.2, QStringLiteral(" camera"), QStringLiteral("en")},
                                   TranscriptSegment{7, 9, QStringLiteral(" talk"), QStringLiteral("en")}};
            QVERIFY(ProjectStore::saveTranscriptCache(transcript, paths, layout));
        }

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        const QStringList events{"late 09:00:01:15", "talk 00:00:02:00"};
        for (const auto format : {ResultsActions::EDL, ResultsActions::FCPXML, ResultsActions::Premiere}) {
            QStringList notes;
            const QString list = exported(flow, format, &notes);
            QVERIFY(!list.isEmpty());
            const QString shown = notes.join(u'\n');
            QVERIFY2(!shown.contains(QStringLiteral("changed")), qPrintable(shown));
            QCOMPARE(shown.contains(QStringLiteral("could not check")), unchecked);
            if (format == ResultsActions::Premiere) {
                // The camera's moment starts 40 frames into its file, the recorder's 2 s in.
                QVERIFY2(list.contains(QStringLiteral("<in>40</in>")) && list.contains(QStringLiteral("<in>50</in>")), qPrintable(list));
                continue;
            }
            if (format == ResultsActions::FCPXML) {
                QVERIFY2(list.contains(QStringLiteral("late.mov")) && list.contains(QStringLiteral("talk.wav")), qPrintable(list));
                continue;
            }
            QStringList found;
            for (const QString& l : list.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    found.append(columns.at(1) + u' ' + columns.at(4));
            }
            QVERIFY2(found == events, qPrintable(list + shown));
        }

        // The build cuts the same frames of the same files.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, QStringLiteral("09:00:00:00"), 150),
                               FakeResolve::clip(QStringLiteral("talk"), talk, 25, QStringLiteral("00:00:00:00"), 300,
                                                 QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject madeTimeline;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            madeTimeline = timeline.toObject();
        const QJsonArray items = FakeResolve::trackItems(madeTimeline, QStringLiteral("audio"));
        QVERIFY2(items.size() == 2, qPrintable(outcome));
        for (const QJsonValue& item : items)
            QCOMPARE(item[QStringLiteral("leftOffset")].toInteger(),
                     item[QStringLiteral("clip")].toString() == QLatin1String("cam") ? 40 : 50);
        QVERIFY2(outcome.mid(2).startsWith(QStringLiteral("2/2 clips appended")) && !outcome.startsWith(QStringLiteral("✗")),
                 qPrintable(outcome));
        FakeResolve::uninstall();
        if (kept != QLatin1String("anchors"))
            return;

        // The mine keeps its anchors on the files' clocks with the sound starts they were placed
        // by, so the next opening cuts the same frames without moving them again.
        const SavedProject saved = ProjectStore::listProjects().value(0);
        QVERIFY(saved.layout && saved.layout->knowsSoundStarts());
        QVERIFY(saved.results);
        QVERIFY(std::abs(*saved.results->segments.at(0).sourceIn - 1.6) < 0.01);
        QVERIFY(std::abs(*saved.results->segments.at(1).sourceIn - 2.0) < 1e-9);
        MineViewModel again;
        again.loadProject(saved);
        QStringList notes;
        const QString list = exported(again, ResultsActions::EDL, &notes);
        QStringList found;
        for (const QString& l : list.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                found.append(columns.at(1) + u' ' + columns.at(4));
        }
        QVERIFY2(found == events, qPrintable(list));
    }

    // An older mine whose camera take was replaced by another of the same length, copied in with
    // its old time kept (cp -p, rsync -a). Its probe cache entry of the take it was made from tells
    // the other take apart; an entry made by a later run of the other take is not what the mine
    // saw, whatever the file's time says, so the take cannot be checked and the page says so.
    void olderMineTellsARedumpedTake_data()
    {
        QTest::addColumn<bool>("probedSince"); // another run probed the other take before the mine was opened
        QTest::addColumn<QString>("note");
        QTest::addRow("not probed since") << false << "C0001.MOV has changed since this mine was made";
        QTest::addRow("probed by another run since") << true << "1 moment placed on a file this mine could not check";
    }
    void olderMineTellsARedumpedTake()
    {
        QFETCH(bool, probedSince);
        QFETCH(QString, note);
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("C0001.MOV"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::camera(media.path(), 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        const QDateTime shot = QDateTime::fromMSecsSinceEpoch(1699990000456, Qt::UTC);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        const QStringList paths{camera, talk};
        {
            LocalPipeline run; // the mine's run leaves its probes in the cache
            CoroTest::await(run.probeAllMedia(paths));
        }
        SavedProject project = ::project(QStringLiteral("Harbour"), QDateTime::currentMSecsSinceEpoch() / 1000.0, true,
                                         std::nullopt, 5);
        project.mediaPaths = paths;
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6, 8, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        project.results = story;
        saveOnDisk(project);

        // Another take of the same length and start (its picture differs), copied over with the
        // first take's time.
        QByteArray bytes = TestFiles::read(camera);
        for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 256; ++i)
            bytes[i] = char(~bytes[i]);
        QVERIFY(QFile::remove(camera));
        TestFiles::write(camera, bytes);
        {
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(shot, QFileDevice::FileModificationTime));
        }
        if (probedSince) {
            LocalPipeline later;
            CoroTest::await(later.probeAllMedia(QStringList{camera}));
        }

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY(!edl.isEmpty());
        QVERIFY2(notes.join(u'\n').contains(note), qPrintable(notes.join(u'\n') + u'\n' + edl));
    }

    // A mine whose only camera has gone, reopened without its caches: its lists keep the rate the
    // mine was made at rather than falling back to 24 fps.
    void aGoneCameraKeepsTheMineRate()
    {
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("C0001.MOV"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::camera(media.path(), 4, QStringLiteral("15:30:00:00"), QStringLiteral("25"), QStringLiteral("C0001.MOV")));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        const MediaAxis layout({AxisFile{camera, 0, 4}, AxisFile{talk, 4, 16}});
        // 2.6 s into talk.wav: frame 65 at 25 fps (02:15), 62 at 24 (02:14).
        MiningResults story = results({segment(0, 1, 2, QStringLiteral("camera")), segment(1, 6.6, 8.6, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {camera, talk};
        saved.layout = layout;
        saved.results = StoryAnchors::anchored(story, layout);
        {
            LocalPipeline run;
            CoroTest::await(run.probeAllMedia(saved.mediaPaths));
            for (const QString& path : saved.mediaPaths)
                saved.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        }
        saveOnDisk(saved);
        QDir(Paths::cacheDir()).removeRecursively();
        QVERIFY(QFile::remove(camera));

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        const QString edl = exportedEdl(flow, &notes);
        QVERIFY2(edl.contains(QStringLiteral("00:00:02:15")) && !edl.contains(QStringLiteral("00:00:02:14")), qPrintable(edl));
        QVERIFY2(notes.join(u'\n').contains(QStringLiteral("C0001.MOV is missing")), qPrintable(notes.join(u'\n')));
    }

    // A file that gives no answer when probed (a cloud placeholder that blocks its reader) is
    // asked once, not again on every export and build, until it changes; what it costs the mine
    // is said once, and as it is: the other files' moments keep their places.
    void aFileThatDoesNotAnswerIsAskedOnce()
    {
        QTemporaryDir media;
        const QString cloud = media.filePath(QStringLiteral("cloud.wav"));
        const QString talk = media.filePath(QStringLiteral("talk.wav"));
        QVERIFY(MediaFixtures::tone(media.path(), 12, -12, QStringLiteral("talk.wav")));
        TestFiles::write(cloud, "placeholder: this file lives in the cloud\n");
        const MediaAxis layout({AxisFile{cloud, 0, 10}, AxisFile{talk, 10, 22}});
        MiningResults story = results({segment(0, 2, 4, QStringLiteral("cloud")), segment(1, 12, 14, QStringLiteral("talk"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1}}};
        SavedProject saved = project(QStringLiteral("Harbour"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {cloud, talk};
        saved.layout = layout;
        saved.results = StoryAnchors::anchored(story, layout);
        saveOnDisk(saved);

        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!real.isEmpty());
        StandInPrograms programs;
        const QString asked = programs.marker(QStringLiteral("asked"));
        QVERIFY(programs.add(QStringLiteral("ffprobe"),
                             QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\ncase \"$last\" in\n"
                                            "  *cloud.wav) echo x >> '%1'; exec sleep 30;;\nesac\nexec '%2' \"$@\"\n")
                                 .arg(asked, real)));
        const auto limit = MediaIngest::probeLimit();
        MediaIngest::setProbeLimit(std::chrono::milliseconds(5000));
        const auto restore = qScopeGuard([limit] { MediaIngest::setProbeLimit(limit); });
        const auto askings = [&asked] { return TestFiles::read(asked).count('x'); };

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QStringList notes;
        for (int i = 0; i < 2; ++i) {
            QStringList reels;
            const QString edl = exportedEdl(flow, &notes);
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    reels.append(columns.at(1));
            }
            QVERIFY2(reels == QStringList{QStringLiteral("talk")}, qPrintable(edl));
        }
        QCOMPARE(askings(), 1);
        const auto said = [&flow](const QString& start) {
            QStringList lines;
            for (const PipelineLog& line : flow.pipeline()->logs())
                if (line.text.startsWith(start))
                    lines.append(line.text);
            return lines;
        };
        QCOMPARE(said(QStringLiteral("⚠ Failed to probe cloud.wav")).size(), 1);
        // Its anchors count from its sound, and where that begins no probe tells.
        QCOMPARE(said(QStringLiteral("⚠ Could not place the moments of cloud.wav")).size(), 1);
        QCOMPARE(said(QStringLiteral("⚠ cloud.wav")),
                 QStringList{QStringLiteral("⚠ cloud.wav: its length is not known, so its moments are left out; "
                                            "the other files' moments keep their places")});

        // Once the file changes it is asked again.
        TestFiles::write(cloud, "placeholder: another version of it\n");
        QVERIFY(!exportedEdl(flow, &notes).isEmpty());
        QCOMPARE(askings(), 2);
    }

    // A camera's sound may begin after its picture or before it. A moment is cut where it was
    // heard, on the file's own clock (the one its timecode counts from its first picture), by
    // every list the results page writes and by the build; sound heard before the first picture
    // is left out and the build says the moment lost its start.
    void soundOnItsOwnClock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("inputs"); // ffmpeg's inputs: picture, then sound
        QTest::addColumn<QStringList>("edl");    // each event's source in and out
        QTest::addColumn<QList<qint64>>("frames"); // each clip's first frame in its file
        QTest::addColumn<QString>("outcome");
        const QString picture = QStringLiteral("testsrc=size=160x120:rate=25:duration=30");
        // A tone with a pause from 10 to 15 s of the sound.
        const QString sound = QStringLiteral("aevalsrc='if(between(t,10,15),0,0.5*sin(2*PI*440*t))':s=48000:d=%1");
        QTest::addRow("sound 3 s after the picture")
            << QStringLiteral("C0001.MOV")
            << QStringList{"-f", "lavfi", "-i", picture, "-itsoffset", "3", "-f", "lavfi", "-i",
                           sound.arg(27)}
            << QStringList{"01:00:23:00 01:00:28:00", "01:00:03:05 01:00:09:05"} << QList<qint64>{575, 80}
            << QStringLiteral("✓ 2/2 clips appended");
        QTest::addRow("sound 0.4 s before the picture")
            << QStringLiteral("C0002.mkv")
            << QStringList{"-itsoffset", "0.4", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound.arg(30)}
            << QStringList{"01:00:19:15 01:00:24:15", "01:00:00:00 01:00:05:20"} << QList<qint64>{490, 0}
            << QStringLiteral("✓ 2/2 clips appended — 1 moment cut short at the start of its file");
    }
    void soundOnItsOwnClock()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, edl);
        QFETCH(QList<qint64>, frames);
        QFETCH(QString, outcome);
        QTemporaryDir media;
        const QString camera = media.filePath(name);
        const auto made = MediaFixtures::ffmpeg(inputs + QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
                                                                     "pcm_s16le", "-timecode", "01:00:00:00", camera});
        QVERIFY2(made, qPrintable(made.error));

        // The transcription hears two lines; the story takes both, the later one first.
        FakeHttpServer server;
        MineViewModel flow;
        mineHeard(flow, server, camera, {{20, 25}, {0.2, 6.2}}, {10, 15});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QCOMPARE(flow.pipeline()->results()->segments.size(), 2);

        QStringList notes;
        QStringList events;
        for (const QString& l : exported(flow, ResultsActions::EDL, &notes).split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QCOMPARE(events, edl);

        // FCPXML: each clip's start on the asset's clock, which starts at its timecode.
        const QString fcpxml = exported(flow, ResultsActions::FCPXML, &notes);
        const QRegularExpression clipStart(QStringLiteral("<asset-clip [^>]*start=\"(\\d+)(?:/(\\d+))?s\""));
        QList<qint64> fcpxmlFrames;
        for (auto it = clipStart.globalMatch(fcpxml); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const double seconds = m.captured(1).toDouble() / (m.captured(2).isEmpty() ? 1.0 : m.captured(2).toDouble());
            fcpxmlFrames.append(std::llround((seconds - 3600) * 25));
        }
        QVERIFY2(fcpxmlFrames == frames, qPrintable(fcpxml));

        // FCP7 XML: each clip's in point, in frames of the file.
        const QString fcp7 = exported(flow, ResultsActions::Premiere, &notes);
        const QRegularExpression inPoint(QStringLiteral("<in>(\\d+)</in>"));
        QList<qint64> fcp7Frames;
        for (auto it = inPoint.globalMatch(fcp7); it.hasNext();)
            fcp7Frames.append(it.next().captured(1).toLongLong());
        // The same in points on every track of the sequence (its picture and its sound).
        bool sameOnEveryTrack = !fcp7Frames.isEmpty() && fcp7Frames.size() % frames.size() == 0;
        for (qsizetype i = 0; sameOnEveryTrack && i < fcp7Frames.size(); ++i)
            sameOnEveryTrack = fcp7Frames[i] == frames[i % frames.size()];
        QVERIFY2(sameOnEveryTrack, qPrintable(fcp7));

        // The build cuts the same frames of the pool's clip.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 25, QStringLiteral("01:00:00:00"), 750)};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QList<qint64> built;
        for (const QJsonValue& item : FakeResolve::trackItems(timeline, QStringLiteral("audio")))
            built.append(item[QStringLiteral("leftOffset")].toInteger());
        QCOMPARE(built, frames);
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()), outcome);
        FakeResolve::uninstall();
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    // A camera whose picture starts 1.001 s into its container (900 frames at 59.94, drop-frame
    // from 14:00:00;00) and whose sound runs on to 18 s. A moment heard after the last frame is no
    // picture: left out of every list and the build, by name; one that runs past it ends with it,
    // and says so. The container's length is not the picture's.
    void soundPastThePicture()
    {
        QTemporaryDir media;
        const QString camera = media.filePath(QStringLiteral("pic_late.mkv"));
        // A tone with a pause from 7 to 10 s of the sound.
        const auto made = MediaFixtures::ffmpeg(
            {"-itsoffset", "1.001", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=60000/1001:duration=15.015", "-f",
             "lavfi", "-i", "aevalsrc='if(between(t,7,10),0,0.5*sin(2*PI*440*t))':s=48000:d=18", "-map", "0:v", "-map",
             "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "14:00:00;00", camera});
        QVERIFY2(made, qPrintable(made.error));

        // Heard (on the sound's clock): inside the picture, running 0.484 s past its last frame,
        // and wholly after it. The story is the mine's, anchored on its files as a run anchors it.
        const auto probed = CoroTest::await(MediaIngest::probe(camera, {}));
        QVERIFY(probed && probed->result);
        const QMap<QString, ProbeResult> probes{{camera, *probed->result}};
        const MediaAxis layout = LocalPipeline::mediaAxis({camera}, probes);
        MiningResults story;
        for (const auto& [start, end] : {std::pair{3.0, 6.0}, std::pair{12.0, 16.5}, std::pair{16.4, 17.5}}) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.sourceClip = QStringLiteral("pic_late.mkv");
            segment.transcript = QStringLiteral("Heard at %1 seconds.").arg(start);
            segment.translation = segment.transcript;
            story.segments.append(segment);
        }
        story = StoryAnchors::anchored(story, layout);
        QTemporaryDir folder;
        MineViewModel flow;
        flow.pipeline()->setProbeResults(probes);
        flow.pipeline()->setLastMediaPaths(QStringList{camera});
        flow.pipeline()->setResults(story);
        flow.pipeline()->setLastExportDir(folder.path());
        QVERIFY(QDir().mkpath(Paths::cacheDir()));
        QVERIFY(ExportFolder::writeSegments(story.segments));

        // The picture's 900 frames are 14:00:00;00 to 14:00:15;00: the cut that ran past them
        // ends there.
        QStringList notes;
        QStringList events;
        const QString edl = exported(flow, ResultsActions::EDL, &notes);
        for (const QString& l : edl.split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QVERIFY2(events == (QStringList{"14:00:02;00 14:00:05;00", "14:00:10;59 14:00:15;00"}), qPrintable(edl));
        const auto said = [&notes](const QString& part) {
            return std::any_of(notes.cbegin(), notes.cend(), [&part](const QString& n) { return n.contains(part); });
        };
        QVERIFY2(said(QStringLiteral("SKIP seg 2: heard after the last picture of pic_late.mkv")), qPrintable(notes.join(u'\n')));
        QVERIFY2(said(QStringLiteral("seg 1: cut short to 4.0s of 4.5s — it runs past the last picture of pic_late.mkv")),
                 qPrintable(notes.join(u'\n')));

        // FCPXML and FCP7 XML: two clips, none past the picture's last frame.
        const QString fcpxml = exported(flow, ResultsActions::FCPXML, &notes);
        QVERIFY2(XmlCheck::fcpxmlProblems(fcpxml).isEmpty(), qPrintable(XmlCheck::fcpxmlProblems(fcpxml)));
        QCOMPARE(fcpxml.count(QStringLiteral("<asset-clip ")), 2);
        const QString fcp7 = exported(flow, ResultsActions::Premiere, &notes);
        QVERIFY2(XmlCheck::wellFormedProblems(fcp7).isEmpty(), qPrintable(XmlCheck::wellFormedProblems(fcp7)));
        QList<qint64> outs;
        const QRegularExpression outPoint(QStringLiteral("<out>(\\d+)</out>"));
        for (auto it = outPoint.globalMatch(fcp7); it.hasNext();)
            outs.append(it.next().captured(1).toLongLong());
        QVERIFY2(outs == (QList<qint64>{300, 900, 300, 900}), qPrintable(fcp7));

        // The build leaves the moment out, by name, and says what it cut short.
        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("cam"), camera, 59.94, QStringLiteral("14:00:00;00"), 900)};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("59.94"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QCOMPARE(FakeResolve::trackItems(timeline, QStringLiteral("audio")).size(), 2);
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()),
                 QStringLiteral("⚠ 2/3 clips appended — 1 moment outside the media — 1 moment cut short at the end of its file"));
        QStringList log;
        for (const PipelineLog& line : flow.pipeline()->logs())
            log.append(line.text);
        QVERIFY2(log.join(u'\n').contains(QStringLiteral("SKIP seg 2: heard after the last picture of pic_late.mkv")),
                 qPrintable(log.join(u'\n')));
        FakeResolve::uninstall();
    }

    // The export folder's subtitles.srt is the lists' own: each caption starts and ends with its
    // clip in the EDL the results page writes (one card per moment here), a moment cut short where
    // its file ends included, and nothing adds up over 5,000 moments. It is written with the
    // lists: a file changed since the mine takes its captions with its moments.
    void subtitlesOnTheListsFrames()
    {
        QTemporaryDir media;
        const MediaFixtures::Made made[] = {
            MediaFixtures::camera(media.path(), 10, QStringLiteral("01:00:00:00"), QStringLiteral("24"), QStringLiteral("cam_a.mov")),
            MediaFixtures::camera(media.path(), 60, QStringLiteral("02:00:00:00"), QStringLiteral("24"), QStringLiteral("cam_b.mov"))};
        QStringList paths;
        QList<double> lengths;
        QMap<QString, ProbeResult> probes;
        for (const MediaFixtures::Made& file : made) {
            QVERIFY2(file, qPrintable(file.error));
            const auto probed = CoroTest::await(MediaIngest::probe(file.path, {}));
            QVERIFY(probed && probed->result);
            paths.append(file.path);
            lengths.append(probed->result->duration);
            probes.insert(file.path, *probed->result);
        }
        const MediaAxis axis = MediaAxis::endToEnd(paths, lengths);
        // One moment inside cam_a, one asked to run 2 s past its end, then 5,000 from cam_b.
        MiningResults story;
        const auto add = [&story](double start, double end) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.sourceClip = QStringLiteral("cam");
            segment.transcript = QStringLiteral("moment %1 here").arg(segment.index);
            segment.translation = segment.transcript;
            story.segments.append(segment);
        };
        add(1.013, 3.371);
        add(8, 12);
        const double b = axis.files()[1].start;
        for (int k = 0; k < 5000; ++k) {
            const double start = b + 0.37 + std::fmod(k * 7.919, 55.0);
            add(start, start + 0.83 + std::fmod(k * 1.37, 3.1));
        }
        story = StoryAnchors::anchored(story, axis);

        QTemporaryDir folder;
        MineViewModel flow;
        flow.pipeline()->setProbeResults(probes);
        flow.pipeline()->setLastMediaPaths(paths);
        flow.pipeline()->setResults(story);
        flow.pipeline()->setLastExportDir(folder.path());
        flow.pipeline()->setFileIdentities({FileIdentity::of(paths[0], probes[paths[0]]),
                                            FileIdentity::of(paths[1], probes[paths[1]])});

        // Each EDL event's record frames, and each cue's, in whole milliseconds as SRT writes them.
        const auto edlSpans = [](const QString& edl) {
            QList<std::pair<qint64, qint64>> spans;
            const auto frame = [](const QString& tc) {
                const QStringList f = tc.split(u':');
                return ((f[0].toLongLong() * 60 + f[1].toLongLong()) * 60 + f[2].toLongLong()) * 24 + f[3].toLongLong();
            };
            const auto millis = [](qint64 frame) { return (frame * 1000 + 12) / 24; };
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    spans.append({millis(frame(columns.at(6))), millis(frame(columns.at(7)))});
            }
            return spans;
        };
        const auto cueSpans = [&folder] {
            QList<std::pair<qint64, qint64>> spans;
            const SrtCheck::Result read = SrtCheck::read(folder.filePath(QStringLiteral("subtitles.srt")));
            if (!read.parsed || !read.problems.isEmpty())
                return spans;
            for (const SrtCheck::Cue& cue : read.cues)
                spans.append({std::llround(cue.start * 1000), std::llround(cue.end * 1000)});
            return spans;
        };
        const auto firstDifference = [](const QList<std::pair<qint64, qint64>>& a, const QList<std::pair<qint64, qint64>>& b) {
            for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
                if (a.value(i) != b.value(i))
                    return QStringLiteral("%1: clip %2–%3 ms, caption %4–%5 ms of %6 and %7")
                        .arg(i)
                        .arg(a.value(i).first)
                        .arg(a.value(i).second)
                        .arg(b.value(i).first)
                        .arg(b.value(i).second)
                        .arg(a.size())
                        .arg(b.size());
            }
            return QString();
        };

        QStringList notes;
        const QList<std::pair<qint64, qint64>> clips = edlSpans(exported(flow, ResultsActions::EDL, &notes));
        QCOMPARE(clips.size(), 5002);
        // The moment past cam_a's end keeps its 2 s: 48 frames.
        QCOMPARE(clips[1].second - clips[1].first, 2000);
        const QList<std::pair<qint64, qint64>> captions = cueSpans();
        QVERIFY2(captions == clips, qPrintable(firstDifference(clips, captions)));

        // cam_b is another take now: its moments leave the lists, and their captions the folder.
        QVERIFY(MediaFixtures::camera(media.path(), 50, QStringLiteral("02:00:00:00"), QStringLiteral("24"),
                                      QStringLiteral("cam_b.mov")));
        const auto again = CoroTest::await(MediaIngest::probe(paths[1], {}));
        QVERIFY(again && again->result);
        probes.insert(paths[1], *again->result);
        flow.pipeline()->setProbeResults(probes);
        const QList<std::pair<qint64, qint64>> kept = edlSpans(exported(flow, ResultsActions::EDL, &notes));
        QCOMPARE(kept.size(), 2);
        QVERIFY2(cueSpans() == kept, qPrintable(firstDifference(kept, cueSpans())));
    }

    // A variable-rate MP3 without a length header: ffprobe estimates its length from its first
    // frames and reads it 29 s short. The decode is what it holds: its last moments are cut.
    void estimatedLengthIsNotTheFile()
    {
        QTemporaryDir media;
        const QString file = media.filePath(QStringLiteral("voice memo.mp3"));
        // Noise, a pause, then a tone: the noise's rate makes ffprobe's estimate short.
        const auto made = MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=10:a=0.5:r=44100", "-f", "lavfi", "-i",
                                                 "anullsrc=r=44100:cl=mono", "-f", "lavfi", "-i",
                                                 "sine=frequency=300:duration=55:sample_rate=44100", "-filter_complex",
                                                 "[1:a]atrim=0:5[s];[0:a][s][2:a]concat=n=3:v=0:a=1", "-c:a", "libmp3lame",
                                                 "-q:a", "6", "-write_xing", "0", file});
        QVERIFY2(made, qPrintable(made.error));
        FakeHttpServer server;
        MineViewModel flow;
        mineHeard(flow, server, file, {{60, 65}, {2, 8}}, {11, 14});
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QVERIFY(flow.pipeline()->probeResults().value(file).duration < 50);

        QStringList notes;
        QStringList events;
        for (const QString& l : exported(flow, ResultsActions::EDL, &notes).split(u'\n')) {
            const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
            if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                events.append(columns.at(4) + u' ' + columns.at(5));
        }
        QCOMPARE(events, (QStringList{"00:01:00:00 00:01:05:00", "00:00:02:00 00:00:08:00"}));

        const FakeResolve resolve(m_resolveState->path());
        const QJsonArray clips{FakeResolve::clip(QStringLiteral("memo"), file, 25, QStringLiteral("00:00:00:00"), 1750,
                                                 QStringLiteral("Audio"))};
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(QStringLiteral("Harbour"), QStringLiteral("25"), clips))));
        resolve.install();
        CoroTest::await(flow.pipeline()->buildTimelineFromSegmentsFile());
        QJsonObject timeline;
        for (const QJsonValue& t : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = t.toObject();
        QList<qint64> built;
        for (const QJsonValue& item : FakeResolve::trackItems(timeline, QStringLiteral("audio")))
            built.append(item[QStringLiteral("leftOffset")].toInteger());
        QCOMPARE(built, (QList<qint64>{1500, 50}));
        QCOMPARE(flow.pipeline()->buildResult().value_or(QString()), QStringLiteral("✓ 2/2 clips appended"));
        FakeResolve::uninstall();
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    // "Add N moments" builds the moments the audit found, from the files of the transcript it
    // read, on that transcript's layout, whichever files the audited cut itself uses: the whole
    // mine beside a B-roll clip, or only part of the mine.
    void goldMomentsComeFromTheirFiles_data()
    {
        QTest::addColumn<bool>("wholeMine"); // the cut uses both of the mine's files, else only a.wav
        QTest::addRow("whole mine and a B-roll clip") << true;
        QTest::addRow("part of the mine") << false;
    }
    void goldMomentsComeFromTheirFiles()
    {
        QFETCH(bool, wholeMine);
        QTemporaryDir media;
        const QString a = media.filePath(QStringLiteral("interview/a.wav"));
        const QString c = media.filePath(QStringLiteral("interview/c.wav"));
        const QString broll = media.filePath(QStringLiteral("broll/00broll.mov"));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("interview")), 20, -12, QStringLiteral("a.wav")));
        QVERIFY(MediaFixtures::tone(media.filePath(QStringLiteral("interview")), 20, -12, QStringLiteral("c.wav"), 660));
        QVERIFY(MediaFixtures::video(media.filePath(QStringLiteral("broll")), 6, QStringLiteral("01:00:00:00"), 25,
                                     QStringLiteral("00broll.mov")));
        // The mine extracted c.wav first: c at 0..20 s, a at 20..40 s of its transcript.
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {TranscriptSegment{2, 5, QStringLiteral(" c words"), QStringLiteral("en")},
                               TranscriptSegment{24, 27, QStringLiteral(" a words"), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveTranscriptCache(transcript, {a, c}, MediaAxis({AxisFile{c, 0, 20}, AxisFile{a, 20, 40}})));

        const QString cut = QStringLiteral("Rough cut");
        QJsonArray pool{FakeResolve::clip(QStringLiteral("a"), a, 25, QStringLiteral("00:00:00:00"), 500, QStringLiteral("Audio")),
                        FakeResolve::clip(QStringLiteral("c"), c, 25, QStringLiteral("00:00:00:00"), 500, QStringLiteral("Audio")),
                        FakeResolve::clip(QStringLiteral("broll"), broll, 25, QStringLiteral("01:00:00:00"), 150)};
        QJsonArray audio{FakeResolve::item(QStringLiteral("a"), 86400, 86450, 25)};
        QJsonArray video;
        if (wholeMine) {
            audio.append(FakeResolve::item(QStringLiteral("c"), 86450, 86500, 25));
            video.append(FakeResolve::item(QStringLiteral("broll"), 86400, 86450));
        }
        const FakeResolve resolve(m_resolveState->path());
        QVERIFY(resolve.write(FakeResolve::state(FakeResolve::project(
            QStringLiteral("Harbour"), QStringLiteral("25"), pool, {FakeResolve::timeline(cut, 86400, audio, video)}))));
        resolve.install();

        // The model finds a moment in each of the mine's files, on the transcript's times.
        FakeHttpServer server;
        qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
        const auto gold = [](double start, double end) {
            return QJsonObject{{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end},
                               {QStringLiteral("text"), QStringLiteral("words")}, {QStringLiteral("reason"), QStringLiteral("lands")},
                               {QStringLiteral("emotionalWeight"), 4}};
        };
        const QJsonObject report{{QStringLiteral("coveragePercent"), 10}, {QStringLiteral("usedSegments"), QJsonArray{}},
                                 {QStringLiteral("buriedGold"), QJsonArray{gold(2, 5), gold(24, 27)}},
                                 {QStringLiteral("redundancies"), QJsonArray{}}, {QStringLiteral("alternates"), QJsonArray{}},
                                 {QStringLiteral("themeGaps"), QJsonArray{}}, {QStringLiteral("confidenceScore"), 70},
                                 {QStringLiteral("summary"), QStringLiteral("ok")}};
        server.respond("POST", QStringLiteral("/v1/messages"), FakeHttpServer::json(QJsonObject{
            {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                               {QStringLiteral("text"), QString::fromUtf8(QJsonDocument(report).toJson())}}}}}));

        MineViewModel flow;
        QVERIFY(CoroTest::await(flow.pipeline()->auditTimeline(cut), std::chrono::seconds(60)));
        QCOMPARE(flow.pipeline()->step(), PipelineStep::complete);
        QStringList ids;
        for (const GoldMoment& moment : flow.pipeline()->auditReport()->buriedGold)
            ids.append(moment.id());
        QCOMPARE(ids.size(), 2);
        QSignalSpy returned(&flow, &MineViewModel::buildReturned);
        flow.addGoldMoments(ids);
        QVERIFY(returned.count() == 1 || returned.wait(60000));

        const QString outcome = flow.pipeline()->buildResult().value_or(QString());
        QJsonObject made;
        for (const QJsonValue& timeline : resolve.read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            made = timeline.toObject();
        QVERIFY2(made[QStringLiteral("name")].toString() != cut, qPrintable(outcome));
        QStringList cuts;
        for (const QJsonValue& item : FakeResolve::trackItems(made, QStringLiteral("audio")))
            cuts.append(item[QStringLiteral("clip")].toString() + u'@' + QString::number(item[QStringLiteral("leftOffset")].toInteger()));
        // c.wav 2–5 s and a.wav 4–7 s, each from its own file.
        QVERIFY2(cuts == (QStringList{"c@50", "a@100"}), qPrintable(cuts.join(u' ') + u'\n' + outcome));
        QVERIFY2(outcome.startsWith(QStringLiteral("✓ 2/2 clips appended")), qPrintable(outcome));
        FakeResolve::uninstall();
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    void sendToResolve_data()
    {
        QTest::addColumn<bool>("haveResults");
        QTest::addColumn<QList<StorySegment>>("edited");
        QTest::addColumn<double>("total");
        // The acts of the results page over the story that was sent (the run's act holds 0, 1, 2).
        QTest::addColumn<QList<Act>>("acts");
        QTest::addRow("three, reordered, one removed, one added")
            << true << QList<StorySegment>{segment(2, 20, 30), segment(0, 0, 12.5), segment(5, 50, 57)} << 29.5
            << QList<Act>{Act{QStringLiteral("Act I"), {0, 1}}};
        QTest::addRow("unchanged") << true
                                   << QList<StorySegment>{segment(0, 0, 12.5), segment(1, 14, 15),
                                                          segment(2, 20, 30)}
                                   << 23.5 << QList<Act>{Act{QStringLiteral("Act I"), {0, 1, 2}}};
        QTest::addRow("no results") << false << QList<StorySegment>{segment(1, 0, 3)} << 0.0 << QList<Act>{};
    }
    void sendToResolve()
    {
        QFETCH(bool, haveResults);
        QFETCH(QList<StorySegment>, edited);
        QFETCH(double, total);
        QFETCH(QList<Act>, acts);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        if (haveResults)
            flow.pipeline()->setResults(results({segment(0, 0, 12.5), segment(1, 14, 15), segment(2, 20, 30)}));
        QDir().mkpath(Paths::cacheDir());
        flow.advanceTo(Step::review);

        flow.sendToResolve(edited);

        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY(built.count() == 1 || built.wait(5000));
        QCOMPARE(recorder.builds, 1);
        if (!haveResults) {
            QVERIFY(!flow.pipeline()->results());
            QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
            return;
        }
        const MiningResults& stored = *flow.pipeline()->results();
        QCOMPARE(json(stored.segments), json(edited));
        QCOMPARE(stored.estimatedDuration, total);
        QCOMPARE(stored.structure.acts.size(), acts.size());
        for (qsizetype i = 0; i < acts.size(); ++i) {
            QCOMPARE(stored.structure.acts.at(i).name, acts.at(i).name);
            QCOMPARE(stored.structure.acts.at(i).segments, acts.at(i).segments);
        }
        QCOMPARE(stored.subtitles.size(), 1);
        QList<qint64> indices;
        for (const StorySegment& s : edited)
            indices.append(s.index);
        QCOMPARE(indicesIn(segmentsFile()), indices);
    }

    // An empty story is not sent: no build, no step, the story and its segments file kept.
    void emptyStoryIsNotSent()
    {
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        const MiningResults run = results({segment(0, 0, 12.5), segment(1, 14, 15)});
        flow.pipeline()->setResults(run);
        QDir().mkpath(Paths::cacheDir());
        QVERIFY(ExportFolder::writeSegments(run.segments));
        flow.advanceTo(Step::review);

        flow.sendToResolve(QList<StorySegment>{});
        flow.sendToResolve(QVariantList{});

        QCOMPARE(flow.currentStep(), Step::review);
        QVERIFY(!flow.isBuilding());
        QCOMPARE(recorder.builds, 0);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(run.segments));
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{0, 1}));
    }

    // One build at a time: presses while a build runs (results page, audit page) start nothing.
    void oneBuildAtATime()
    {
        MineViewModel flow;
        Gate gate;
        int builds = 0;
        flow.setBuilder([&](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_await qCoro(&gate, &Gate::open);
        });
        QSignalSpy returned(&flow, &MineViewModel::buildReturned);
        flow.pipeline()->setResults(results({segment(0, 1, 2)}));
        flow.sendToResolve(QList<StorySegment>{segment(0, 1, 2)});
        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY(flow.isBuilding());
        flow.buildTimeline();
        flow.buildTimeline();
        QCOMPARE(builds, 1);

        emit gate.open();
        QVERIFY(returned.count() == 1 || returned.wait(10000));
        QVERIFY(!flow.isBuilding());
        flow.buildTimeline();
        QCOMPARE(builds, 2);
        QVERIFY(flow.isBuilding());
        emit gate.open();
        QVERIFY(returned.count() == 2 || returned.wait(10000));
        QVERIFY(!flow.isBuilding());
    }

    // The re-mine names its project after the source of the run that made the results.
    void restyleName_data()
    {
        QTest::addColumn<SourceMode>("source");
        QTest::addColumn<QStringList>("fileNames");
        QTest::addColumn<QString>("timeline");
        QTest::addColumn<QString>("name");
        QTest::addRow("one file") << SourceMode::files << QStringList{"interview.mov"} << "" << "interview";
        QTest::addRow("three files") << SourceMode::files << QStringList{"a.wav", "b.wav", "c.mov"} << ""
                                     << "Dropped Files (3)";
        QTest::addRow("timeline") << SourceMode::resolve << QStringList{} << "Cut 2" << "Cut 2";
        QTest::addRow("no timeline") << SourceMode::resolve << QStringList{} << "" << "Unknown";
    }
    void restyleName()
    {
        QFETCH(SourceMode, source);
        QFETCH(QStringList, fileNames);
        QFETCH(QString, timeline);
        QFETCH(QString, name);

        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        flow.droppedFiles()->addFiles(files(fileNames));
        flow.setSourceMode(source);
        flow.setSelectedTimeline(timeline.isEmpty() ? std::nullopt : std::optional<QString>(timeline));
        flow.setSelectedLanguage(QStringLiteral("es"));
        flow.setSelectedPresetId(QStringLiteral("essay"));
        flow.setTargetMinutes(8);
        const bool runs = flow.chooseRun().has_value();
        flow.startFromStyle();
        if (runs)
            QVERIFY(runReturns(returned));
        flow.pipeline()->setResults(results({segment(0, 1, 2)}));
        flow.pipeline()->setLastMediaPaths(QStringList{QStringLiteral("/m/a.wav")});
        TranscriptResult heard;
        heard.segments = {TranscriptSegment{0, 1.5, QStringLiteral("hello"), QStringLiteral("es")}};
        flow.pipeline()->setLastTranscript(heard);
        flow.advanceTo(Step::done);

        // The setup page moves on before the re-mine: other files, another source and language.
        if (runs) {
            flow.droppedFiles()->clear();
            flow.droppedFiles()->addFiles(files({"other.wav"}));
            flow.setSourceMode(source == SourceMode::files ? SourceMode::resolve : SourceMode::files);
            flow.setSelectedTimeline(QStringLiteral("Another cut"));
            flow.setSelectedLanguage(QStringLiteral("ja"));
        }

        flow.restyle();
        QCOMPARE(flow.currentStep(), Step::style);
        QVERIFY(flow.loadedProject());
        const SavedProject made = *flow.loadedProject();
        QCOMPARE(made.timeline, name);
        QCOMPARE(made.language, QStringLiteral("es"));
        QCOMPARE(made.mediaPaths, QStringList{QStringLiteral("/m/a.wav")});
        QCOMPARE(json(made.transcript), json(QList<CachedSegment>{CachedSegment{0, 1.5, QStringLiteral("hello")}}));
        QCOMPARE(made.results->segments.size(), 1);
        QCOMPARE(made.presetId, std::optional<QString>(QStringLiteral("essay")));
        QCOMPARE(made.targetMinutes, 8.0);
        QVERIFY(std::abs(made.createdAt - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);
        QVERIFY(!QFileInfo::exists(ProjectStore::projectFolder(name))); // not written to disk

        // A second re-mine keeps the loaded project as it is.
        flow.advanceTo(Step::done);
        flow.pipeline()->setResults(std::nullopt);
        flow.restyle();
        QCOMPARE(flow.loadedProject()->id(), made.id());
        QCOMPARE(flow.loadedProject()->results->segments.size(), 1);
    }

    void startOver_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QStringList>("cacheLeft");
        QTest::addColumn<bool>("desktopCopyLeft");
        const QStringList everything{"chunks", "extracted_audio.wav", "probe_results.json", "segments.json",
                                     "transcripts", "word_timestamps.json"};
        QTest::addRow("resetFlow") << false << everything << true;
        QTest::addRow("startFresh") << true << QStringList{"chunks", "transcripts"} << false;
    }
    void startOver()
    {
        QFETCH(bool, fresh);
        QFETCH(QStringList, cacheLeft);
        QFETCH(bool, desktopCopyLeft);
        const QString cache = Paths::cacheDir();
        for (const char* file : {"extracted_audio.wav", "probe_results.json", "segments.json", "word_timestamps.json",
                                 "transcripts/abc/transcript.json", "chunks/chunk_000.wav"})
            touch(cache + QLatin1Char('/') + QLatin1String(file));
        const QString desktopCopy = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        touch(desktopCopy);
        saveOnDisk(project(QStringLiteral("On disk"), 5, true, std::nullopt, 5));

        MineViewModel flow;
        flow.droppedFiles()->addFiles(files({"kept.wav"}));
        flow.setSelectedTimeline(QStringLiteral("Cut 1"));
        flow.setSelectedMode(MiningMode::structure);
        flow.setTargetMinutes(14);
        flow.setSelectedLanguage(QStringLiteral("it"));
        flow.setSelectedPresetId(QStringLiteral("wayfarer"));
        flow.setDirectorNotes(QStringLiteral("notes"));
        flow.setRating(1);
        flow.loadProject(project(QStringLiteral("Loaded"), 9, true, std::nullopt, 5));
        flow.pipeline()->log(QStringLiteral("a line"));
        flow.advanceTo(Step::done);

        if (fresh)
            flow.startFresh();
        else
            flow.resetFlow();

        QCOMPARE(flow.currentStep(), Step::setup);
        QVERIFY(!flow.rating());
        QVERIFY(!flow.loadedProject());
        QCOMPARE(flow.savedProjects().size(), 1);
        QCOMPARE(flow.savedProjects().first().timeline, QStringLiteral("On disk"));
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(flow.pipeline()->logs().isEmpty() && !flow.pipeline()->results());
        QCOMPARE(flow.droppedFiles()->count(), 1);
        QCOMPARE(flow.selectedTimeline(), std::optional<QString>(QStringLiteral("Cut 1")));
        QCOMPARE(flow.selectedMode(), MiningMode::structure);
        QCOMPARE(flow.targetMinutes(), 5.0);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("it"));
        QCOMPARE(flow.selectedPresetId(), std::optional<QString>(QStringLiteral("wayfarer")));
        QCOMPARE(flow.directorNotes(), QStringLiteral("notes"));
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), cacheLeft);
        QCOMPARE(QFileInfo::exists(cache + QStringLiteral("/transcripts/abc/transcript.json")), true);
        QCOMPARE(QFileInfo::exists(desktopCopy), desktopCopyLeft);
    }

    void recentMines()
    {
        for (int i = 0; i < 5; ++i)
            saveOnDisk(project(QStringLiteral("Mine %1").arg(i), 1000 + i, i % 2 == 0, std::nullopt, 5));
        saveOnDisk(project(QStringLiteral("Newest"), 2000.9, true, QStringLiteral("campfire"), 5));
        saveOnDisk(project(QStringLiteral("Second"), 1900, false, std::nullopt, 7.5, 240));

        MineViewModel flow;
        flow.appear();
        QCOMPARE(flow.savedProjects().size(), 7);
        RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 3);
        const QVariantMap newest = rows->get(0);
        QCOMPARE(newest.value("id").toString(), QStringLiteral("Newest_2000"));
        QCOMPARE(newest.value("countText").toString(), QStringLiteral("3 clips"));
        QVERIFY(newest.value("hasResults").toBool());
        QCOMPARE(newest.value("targetText").toString(), QStringLiteral("5m target"));
        QCOMPARE(newest.value("presetId").toString(), QStringLiteral("campfire"));
        const QVariantMap second = rows->get(1);
        QCOMPARE(second.value("countText").toString(), QStringLiteral("240 segments"));
        QCOMPARE(second.value("targetText").toString(), QStringLiteral("7m target"));
        QVERIFY(!second.value("presetId").isValid());
        QCOMPARE(rows->get(2).value("timeline").toString(), QStringLiteral("Mine 4"));
        QCOMPARE(rows->get(3), QVariantMap());

        // Deleting the newest goes through the pipeline and moves the fourth up.
        flow.deleteSavedProject(QStringLiteral("Newest_2000"));
        QVERIFY(!QFileInfo::exists(ProjectStore::projectFolder(QStringLiteral("Newest"))));
        QCOMPARE(rows->count(), 3);
        QCOMPARE(rows->get(0).value("timeline").toString(), QStringLiteral("Second"));
        QCOMPARE(rows->get(2).value("timeline").toString(), QStringLiteral("Mine 3"));

        // Opening a row loads that mine.
        flow.openSavedProject(QStringLiteral("Mine 4_1004"));
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(flow.loadedProject()->timeline, QStringLiteral("Mine 4"));
    }

    // Two mines of one source name have folders of their own; their rows show the number the
    // second folder carries, and a name a folder cannot hold is shown as it is.
    void minesOfOneNameAreToldApart()
    {
        SavedProject first = project(QStringLiteral("Dropped Files (2)"), 1000, true, std::nullopt, 5);
        saveOnDisk(first);
        SavedProject second = project(QStringLiteral("Dropped Files (2)"), 1100, true, std::nullopt, 5);
        const QString secondFolder = Paths::exportsDir() + QStringLiteral("/Dropped Files (2) (2)");
        QDir().mkpath(secondFolder);
        QFile f(secondFolder + QStringLiteral("/project.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(second.encode());
        f.close();
        saveOnDisk(project(QStringLiteral("Day 1/Cam A"), 1200, true, std::nullopt, 5));

        MineViewModel flow;
        flow.appear();
        const RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 3);
        QStringList names;
        for (int i = 0; i < rows->count(); ++i)
            names.append(rows->get(i).value("name").toString());
        QCOMPARE(names, (QStringList{QStringLiteral("Day 1/Cam A"), QStringLiteral("Dropped Files (2) (2)"),
                                     QStringLiteral("Dropped Files (2)")}));
    }

    // A folder copied by hand holds the same project, so its row has the same id: the row's own
    // folder is the one opened and deleted.
    void copiedProjectFolder()
    {
        saveOnDisk(project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5));
        const QString original = ProjectStore::projectFolder(QStringLiteral("Interview"));
        const QString copy = original + QStringLiteral(" copy");
        QDir().mkpath(copy);
        QVERIFY(QFile::copy(original + QStringLiteral("/project.json"), copy + QStringLiteral("/project.json")));

        MineViewModel flow;
        flow.appear();
        const RecentMinesModel* rows = flow.recentMines();
        QCOMPARE(rows->count(), 2);
        QCOMPARE(rows->get(0).value("id"), rows->get(1).value("id"));
        const int copyRow = rows->get(0).value("folder").toString() == copy ? 0 : 1;
        const QVariantMap copied = rows->get(copyRow);
        QCOMPARE(copied.value("folder").toString(), copy);

        flow.openSavedProject(copied.value("id").toString(), copy);
        QCOMPARE(flow.pipeline()->lastExportDir(), std::optional<QString>(copy));

        flow.deleteSavedProject(copied.value("id").toString(), copy);
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(QFileInfo::exists(original + QStringLiteral("/project.json")));
        QCOMPARE(flow.recentMines()->count(), 1);
    }

    // A story sent after a review removed moments is what the mine keeps: its card counts the clips
    // sent, and reopening it shows that story, with the same history row the results page showed.
    // Sending an edited story keeps the model's answer it was cut from as a numbered version, with
    // its own figures: moments removed in review can come back without asking the model again.
    void sendingKeepsTheAnswer()
    {
        SavedProject saved = project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5);
        saved.results->estimatedDuration = 123;
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Interview"));
        const QByteArray answer = saved.results->encode();
        QFile answerFile(folder + QStringLiteral("/mining_results.json"));
        QVERIFY(answerFile.open(QIODevice::WriteOnly));
        answerFile.write(answer);
        answerFile.close();

        MineViewModel flow;
        flow.appear();
        flow.openSavedProject(QStringLiteral("Interview_1000"));
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7)});
        QVERIFY(built.count() == 1 || built.wait(5000));

        QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json")), answer);
        const QList<MineVersion> versions = MineVersions::list(folder);
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.first().segments, qint64(3));
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json"))).estimatedDuration, 123.0);
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 1);

        // Sending the same story again keeps no second copy of it.
        flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7)});
        QVERIFY(built.count() == 2 || built.wait(5000));
        QCOMPARE(MineVersions::list(folder).size(), 1);
    }

    void reopenedMineShowsTheSentStory()
    {
        saveOnDisk(project(QStringLiteral("Interview"), 1000, true, std::nullopt, 5));
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Interview"));
        QFile earlier(folder + QStringLiteral("/mining_results_v1.json"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(results({segment(0, 1, 2)}).encode());
        earlier.close();
        const auto currentRow = [](const LocalPipeline& pipeline) {
            const QList<MineHistoryRow> rows = MineHistory::rows(pipeline.listMineVersions(), pipeline.results());
            return rows.isEmpty() ? QString()
                                  : rows.last().versionTag + QLatin1Char(' ') + rows.last().segmentsText
                                        + QLatin1Char(' ') + rows.last().durationText + QLatin1Char(' ')
                                        + rows.last().trailingText;
        };
        {
            MineViewModel flow;
            flow.appear();
            flow.openSavedProject(QStringLiteral("Interview_1000"));
            QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("3 clips"));
            QCOMPARE(currentRow(*flow.pipeline()), QStringLiteral("v2 3 segments 0:04 current"));

            flow.sendToResolve(QList<StorySegment>{segment(2, 6, 7), segment(0, 1, 2)});
            QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));
            QCOMPARE(currentRow(*flow.pipeline()), QStringLiteral("v2 2 segments 0:02 current"));
        }
        // The next run of this source keeps the story sent as its earlier version, so the history
        // row of that run shows what was sent, not the model's answer it was cut from.
        {
            const QString saved = QDir(folder).filePath(QStringLiteral("mining_results.json"));
            QTemporaryDir aside;
            QVERIFY(QFile::copy(saved, aside.filePath(QStringLiteral("sent.json"))));
            const MiningResults next =
                results({segment(0, 1, 4), segment(1, 5, 9), segment(2, 10, 12), segment(3, 13, 14)});
            (void)StoryExports::writeExportFolder(folder, QStringLiteral("Interview"), next, TranscriptResult{}, {},
                                                  QDateTime::currentDateTime(), unplaced(next));
            const QList<MineVersion> versions = MineVersions::list(folder);
            QCOMPARE(versions.size(), 2);
            QCOMPARE(versions.last().segments, qint64(2));
            QCOMPARE(versions.last().duration, 2.0);
            QVERIFY(QFile::remove(saved));
            QVERIFY(QFile::copy(aside.filePath(QStringLiteral("sent.json")), saved));
            QVERIFY(QFile::remove(QDir(folder).filePath(MineVersions::fileName(versions.last().version))));
        }
        QFile file(folder + QStringLiteral("/project.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SavedProject onDisk = SavedProject::decode(file.readAll());
        QCOMPARE(onDisk.sentClips, std::optional<std::int64_t>(2));
        QCOMPARE(onDisk.id(), QStringLiteral("Interview_1000"));

        MineViewModel reopened;
        reopened.appear();
        reopened.openSavedProject(QStringLiteral("Interview_1000"));
        QCOMPARE(reopened.currentStep(), Step::review);
        QList<qint64> shown;
        for (const StorySegment& s : reopened.pipeline()->results()->segments)
            shown.append(s.index);
        QCOMPARE(shown, (QList<qint64>{2, 0}));
        QCOMPARE(currentRow(*reopened.pipeline()), QStringLiteral("v2 2 segments 0:02 current"));
        QCOMPARE(reopened.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));
        // A build from the reopened mine builds the story sent.
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{2, 0}));
    }

    // "Skip to exports" after the review's edits carries them as "Send to Resolve" does, without a
    // build: the story the results page and its edit lists are made from, the segments file, the
    // saved mine, its subtitles and its brief. A send whose build writes nothing (no Resolve here)
    // leaves no removed moment in them either. An empty story stays on the review and changes nothing.
    void skipToExportsCarriesTheEdits_data()
    {
        QTest::addColumn<bool>("send");
        QTest::addRow("skip to exports") << false;
        QTest::addRow("send, and the build writes nothing") << true;
    }
    void skipToExportsCarriesTheEdits()
    {
        QFETCH(bool, send);
        SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        // The subtitles lie where the lists put the moments: on the mine's own recording.
        QTemporaryDir media;
        const auto recording = MediaFixtures::tone(media.path(), 20, -12, QStringLiteral("Harbour.wav"));
        QVERIFY2(recording, qPrintable(recording.error));
        saved.mediaPaths = {recording.path};
        saved.results = results({segment(0, 1, 4, QStringLiteral("first kept words")),
                                 segment(1, 5, 9, QStringLiteral("removed moment here")),
                                 segment(2, 10, 13, QStringLiteral("last kept words"))});
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        TestFiles::write(folder + QStringLiteral("/subtitles.srt"), "1\n00:00:00,000 --> 00:00:03,000\nremoved moment here\n\n");
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        flow.appear();
        flow.openSavedProject(QStringLiteral("Harbour_1000"));
        QCOMPARE(flow.currentStep(), Step::review);

        flow.skipToExports(QList<StorySegment>{});
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(saved.results->segments));

        TestFiles::write(folder + QStringLiteral("/story_brief.md"), "# Story Brief\n> removed moment here\n");
        const QList<StorySegment> edited{saved.results->segments[2], saved.results->segments[0]};
        if (send)
            flow.sendToResolve(edited);
        else
            flow.skipToExports(edited);
        QCOMPARE(flow.currentStep(), Step::done);
        QCOMPARE(recorder.builds, send ? 1 : 0);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(edited));
        QCOMPARE(flow.pipeline()->results()->estimatedDuration, 6.0);
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{2, 0}));

        QFile file(folder + QStringLiteral("/project.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SavedProject onDisk = SavedProject::decode(file.readAll());
        QVERIFY(onDisk.results);
        QCOMPARE(json(onDisk.results->segments), json(edited));
        // Written again once the recording is probed, as the lists are.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/subtitles.srt"))),
                                  QStringLiteral("1\n00:00:00,000 --> 00:00:03,000\nlast kept words\n\n"
                                                 "2\n00:00:03,000 --> 00:00:06,000\nfirst kept words\n\n"),
                                  30000);
        const QString brief = QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/story_brief.md")));
        QVERIFY2(brief.startsWith(QStringLiteral("# Story Brief — Harbour\n")), qPrintable(brief));
        QVERIFY2(!brief.contains(QStringLiteral("removed moment")), qPrintable(brief));
        QVERIFY2(brief.indexOf(QStringLiteral("last kept words")) < brief.indexOf(QStringLiteral("first kept words")),
                 qPrintable(brief));
    }

    // Reopened, edited and re-mined in one session: the row opened again shows what the re-mine
    // saved (its story, its clips), not the story the row was read with before the run, and a
    // build or an export from there takes that story.
    void aReopenedMineOpensAsSaved()
    {
        SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        saved.mediaPaths = {files({"harbour.wav"}).first().toLocalFile()};
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        const MiningResults remined = results({segment(0, 1, 4), segment(1, 5, 9), segment(2, 10, 12), segment(3, 13, 14)});
        MineViewModel flow;
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        // The re-mine saves its story into the mine's folder, as a run does.
        flow.setRunner([&](LocalPipeline& p, MineRunRequest request) -> QCoro::Task<void> {
            TranscriptResult transcript = ProjectStore::loadProject(*request.project);
            (void)ProjectStore::saveProject(request.project->timeline, transcript, request.project->mediaPaths, remined,
                                            std::nullopt, 5, {});
            p.setLastExportDir(folder);
            p.setResults(remined);
            p.setStep(PipelineStep::complete);
            co_return;
        });
        flow.appear();
        const auto openRow = [&flow] {
            const QVariantMap row = flow.recentMines()->get(0);
            flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        };
        openRow();
        flow.skipToExports(QList<StorySegment>{saved.results->segments[0], saved.results->segments[2]});
        QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("2 clips"));

        flow.restyle();
        QVERIFY(flow.startMining());
        QVERIFY(runReturns(returned));
        flow.skipToExports(remined.segments);
        QCOMPARE(flow.recentMines()->get(0).value("countText").toString(), QStringLiteral("4 clips"));

        // (The first opening's probe reading ends first: the second opening's would wait for it,
        // and the reading would still run when the test ends.)
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
        openRow();
        QCOMPARE(flow.currentStep(), Step::review);
        QCOMPARE(json(flow.pipeline()->results()->segments), json(remined.segments));
        QCOMPARE(indicesIn(segmentsFile()), (QList<qint64>{0, 1, 2, 3}));
    }

    // What the review's story could not keep on disk is said on the results page, and nothing the
    // editor could still need is written over: a damaged saved mine is kept aside (the story still
    // goes to the result file), and without its numbered copy the earlier result stays whole while
    // the mine saves the edit.
    void aStoryThatCannotBeKeptSaysWhy_data()
    {
        QTest::addColumn<bool>("damaged");     // project.json is damaged, else no version can be kept
        QTest::addColumn<QString>("problem"); // how the page's lines begin
        QTest::addRow("damaged saved mine") << true << QStringLiteral("⚠ The saved project in ");
        QTest::addRow("no number left for the earlier result")
            << false << QStringLiteral("Your edit is saved in project.json, but not every file of its folder could follow it:\n"
                                       "⚠ mining_results.json still holds the earlier story: its copy to "
                                       "mining_results_v9223372036854775807.json failed");
    }
    void aStoryThatCannotBeKeptSaysWhy()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, problem);
        const SavedProject saved = project(QStringLiteral("Harbour"), 1000, true, std::nullopt, 5);
        saveOnDisk(saved);
        const QString folder = ProjectStore::projectFolder(QStringLiteral("Harbour"));
        TestFiles::write(folder + QStringLiteral("/mining_results.json"), saved.results->encode());
        MineViewModel flow;
        flow.appear();
        flow.openSavedProject(QStringLiteral("Harbour_1000"));
        if (damaged)
            TestFiles::write(folder + QStringLiteral("/project.json"), "{\"timeline\": \"Harb");
        else
            TestFiles::write(folder + QStringLiteral("/mining_results_v9223372036854775807.json"), "made by hand");
        const QByteArray projectBefore = TestFiles::read(folder + QStringLiteral("/project.json"));

        const QList<StorySegment> edited{saved.results->segments[2]};
        flow.skipToExports(edited);

        QCOMPARE(flow.currentStep(), Step::done);
        QVERIFY2(flow.storyProblems().startsWith(problem), qPrintable(flow.storyProblems()));
        const MiningResults result = MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json")));
        if (damaged) {
            QVERIFY2(flow.storyProblems().contains(QStringLiteral("project.damaged.json")), qPrintable(flow.storyProblems()));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.damaged.json")), projectBefore);
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/project.json")));
            QCOMPARE(json(result.segments), json(edited));
            QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results_v1.json"))).segments.size(), 3);
        } else {
            QCOMPARE(result.segments.size(), 3);
            const SavedProject onDisk = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
            QCOMPARE(json(onDisk.results->segments), json(edited));
        }
        // The next story that can be kept clears the line. (The opening's probe reading ends first:
        // a second load waits for it, and would still wait when the test ends.)
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
        flow.loadProject(saved);
        QCOMPARE(flow.storyProblems(), QString());
    }

    // A mine made with notes for the story is re-mined, after a restart, from the same notes.
    void aReopenedMineKeepsItsNotes()
    {
        const QString media = files({"notes.wav"}).first().toLocalFile();
        TranscriptResult transcript;
        transcript.language = QStringLiteral("en");
        transcript.segments = {TranscriptSegment{0, 2, QStringLiteral("hello"), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveProject(QStringLiteral("Notes"), transcript, {media}, results({segment(0, 0, 2)}),
                                          std::nullopt, 5, {}, {}, std::nullopt, {},
                                          QStringLiteral("Only the harbour stories,\nin the order they happened.")));
        MineViewModel flow;
        flow.setDirectorNotes(QStringLiteral("typed for another mine"));
        flow.appear();
        const QVariantMap row = flow.recentMines()->get(0);
        flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        flow.restyle();
        QCOMPARE(flow.currentStep(), Step::style);
        QCOMPARE(flow.directorNotes(), QStringLiteral("Only the harbour stories,\nin the order they happened."));
    }

    // A build's outcome line speaks of the story it built: another story shown afterwards (a
    // reopened mine, an edit carried to the exports, a new start) shows none on its results page.
    // Opening a saved mine hands its story to the build: where the segments file cannot be
    // written (a folder stands in its place) the review says the build failed and why, and a Send
    // builds nothing until the story can be written.
    void aStoryThatCannotBeHandedOnIsNotBuilt()
    {
        saveOnDisk(project(QStringLiteral("First"), 1000, true, std::nullopt, 5));
        const QString segmentsPath = ExportFolder::segmentsFilePath();
        QVERIFY(QDir().mkpath(segmentsPath));
        MineViewModel flow;
        int builds = 0;
        flow.setBuilder([&builds](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_return;
        });
        flow.appear();
        flow.openSavedProject(QStringLiteral("First_1000"));
        QCOMPARE(flow.currentStep(), Step::review);
        const QString cause = QStringLiteral("✗ Could not write the story for Resolve (") + segmentsPath + QStringLiteral("): ");
        for (const bool sent : {false, true}) {
            if (sent) {
                flow.sendToResolve(flow.pipeline()->results()->segments);
                QCOMPARE(flow.currentStep(), Step::done);
            }
            const std::optional<BuildOutcome>& outcome = flow.pipeline()->buildOutcome();
            QVERIFY(outcome);
            QCOMPARE(outcome->kind, BuildOutcome::Kind::failed);
            QVERIFY2(outcome->line.startsWith(cause) && outcome->line.endsWith(QStringLiteral(" — nothing was built")),
                     qPrintable(outcome->line));
            QCOMPARE(builds, 0);
        }
        QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
    }

    void anOutcomeLineBelongsToItsBuild_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addRow("another mine opened") << QStringLiteral("open");
        QTest::addRow("an edit carried to the exports") << QStringLiteral("edit");
        QTest::addRow("started over") << QStringLiteral("over");
        QTest::addRow("the same story carried on") << QStringLiteral("same");
    }
    void anOutcomeLineBelongsToItsBuild()
    {
        QFETCH(QString, after);
        saveOnDisk(project(QStringLiteral("First"), 1000, true, std::nullopt, 5));
        saveOnDisk(project(QStringLiteral("Second"), 2000, true, std::nullopt, 5));
        const QString line = QStringLiteral("⚠ 1/2 clips appended — 1 moment not in Resolve's media pool");
        MineViewModel flow;
        QSignalSpy built(&flow, &MineViewModel::buildReturned);
        flow.setBuilder([&line](LocalPipeline& p) -> QCoro::Task<void> {
            p.setBuildResult(BuildOutcome::fromLine(line));
            co_return;
        });
        flow.appear();
        flow.openSavedProject(QStringLiteral("First_1000"));
        const QList<StorySegment> sent{flow.pipeline()->results()->segments[0], flow.pipeline()->results()->segments[1]};
        flow.sendToResolve(sent);
        QVERIFY(built.count() == 1 || built.wait(5000));

        ResultsBuildState page;
        page.setPipeline(flow.pipeline());
        QCOMPARE(page.statusText(), line);
        if (after == QLatin1String("open")) {
            QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes()); // no second load left waiting at the end
            flow.openSavedProject(QStringLiteral("Second_2000"));
            flow.skipToExports(flow.pipeline()->results()->segments);
        } else if (after == QLatin1String("edit")) {
            flow.goToReview();
            flow.skipToExports(QList<StorySegment>{sent[1]});
        } else if (after == QLatin1String("over")) {
            flow.resetFlow();
        } else {
            flow.goToReview();
            flow.skipToExports(sent);
        }
        ResultsBuildState shown;
        shown.setPipeline(flow.pipeline());
        const QString expected = after == QLatin1String("same") ? line : QString();
        QCOMPARE(page.statusText(), expected);
        QCOMPARE(shown.statusText(), expected);
    }

    // The edit lists in the export folder follow the story: after a review removed a moment, the
    // lists written before are written again for the story as it is now, without a press; a list
    // never written stays unwritten.
    void editListsFollowTheStory()
    {
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 70, -12, QStringLiteral("day2_a.wav")));
        QVERIFY(MediaFixtures::tone(media.path(), 80, -12, QStringLiteral("day2_b.wav")));
        const QStringList paths{media.filePath(QStringLiteral("day2_a.wav")), media.filePath(QStringLiteral("day2_b.wav"))};
        const MediaAxis layout({AxisFile{paths[0], 0, 70}, AxisFile{paths[1], 70, 150}});
        MiningResults story = results({segment(0, 5, 10, QStringLiteral("first")), segment(1, 102.5, 112.5, QStringLiteral("removed")),
                                       segment(2, 20, 25, QStringLiteral("third")), segment(3, 130, 136, QStringLiteral("fourth"))});
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1, 2, 3}}};
        story = StoryAnchors::anchored(story, layout);
        SavedProject saved = project(QStringLiteral("Day 2"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = paths;
        saved.layout = layout;
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(paths));
        for (const QString& path : paths)
            saved.files.append(FileIdentity::of(path, run.probeResults().value(path)));
        saved.results = story;
        saveOnDisk(saved);

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        QStringList notes;
        const auto events = [](const QString& edl) {
            QStringList found;
            for (const QString& l : edl.split(u'\n')) {
                const QStringList columns = l.split(u' ', Qt::SkipEmptyParts);
                if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
                    found.append(columns.at(1) + u' ' + columns.at(4));
            }
            return found;
        };
        const QStringList before{"day2_a 00:00:05:00", "day2_b 00:00:32:12", "day2_a 00:00:20:00", "day2_b 00:01:00:00"};
        QCOMPARE(events(exported(flow, ResultsActions::EDL, &notes)), before);
        QCOMPARE(exported(flow, ResultsActions::FCPXML, &notes).count(QStringLiteral("<asset-clip ")), 4);
        const QString folder = *flow.pipeline()->lastExportDir();
        const QString edlPath = folder + QStringLiteral("/story_edit.edl");
        const QString fcpxmlPath = folder + QStringLiteral("/story_edit.fcpxml");

        QList<StorySegment> edited = story.segments;
        edited.removeAt(1);
        flow.skipToExports(edited);
        QCOMPARE(flow.currentStep(), Step::done);
        const QStringList after{"day2_a 00:00:05:00", "day2_a 00:00:20:00", "day2_b 00:01:00:00"};
        QTRY_COMPARE_WITH_TIMEOUT(events(QString::fromUtf8(TestFiles::read(edlPath))), after, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestFiles::read(fcpxmlPath)).count(QStringLiteral("<asset-clip ")), 3, 30000);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/story_edit_premiere.xml")));
    }

    // An edit is saved in the mine first and its folder's files follow what was saved. A mine that
    // cannot be written (a full disk) leaves the edit unsaved, said so, and every file of the
    // folder on the story saved before; a list that cannot follow a saved edit is kept whole and
    // named on the results page, under the line that says the edit is saved.
    void aSavedEditAndItsFolderAgree_data()
    {
        QTest::addColumn<bool>("mineWritable"); // else the disk is full as the edit is carried on
        QTest::addRow("the mine cannot be written") << false;
        QTest::addRow("a list cannot be written") << true;
    }
    void aSavedEditAndItsFolderAgree()
    {
        QFETCH(bool, mineWritable);
        QTemporaryDir media;
        QVERIFY(MediaFixtures::tone(media.path(), 40, -12, QStringLiteral("quay.wav")));
        const QString path = media.filePath(QStringLiteral("quay.wav"));
        const MediaAxis layout({AxisFile{path, 0, 40}});
        MiningResults story = results({segment(0, 5, 10, QStringLiteral("first")), segment(1, 12, 16, QStringLiteral("removed")),
                                       segment(2, 20, 25, QStringLiteral("third"))});
        story = StoryAnchors::anchored(story, layout);
        SavedProject saved = project(QStringLiteral("Quay"), 1700000000, true, std::nullopt, 5);
        saved.mediaPaths = {path};
        saved.layout = layout;
        LocalPipeline run;
        CoroTest::await(run.probeAllMedia(saved.mediaPaths));
        saved.files = {FileIdentity::of(path, run.probeResults().value(path))};
        saved.results = story;
        saveOnDisk(saved);

        MineViewModel flow;
        flow.loadProject(ProjectStore::listProjects().value(0));
        QCOMPARE(flow.currentStep(), Step::review);
        const QString folder = *flow.pipeline()->lastExportDir();
        QStringList notes;
        QVERIFY(exported(flow, ResultsActions::EDL, &notes).contains(QStringLiteral("removed")));
        const QString fcpxml = folder + QStringLiteral("/story_edit.fcpxml");
        if (mineWritable)
            TestFiles::write(fcpxml + QStringLiteral("/kept.txt"), "in the list's place");
        else
            QVERIFY(exported(flow, ResultsActions::FCPXML, &notes).contains(QStringLiteral("removed")));
        TestFiles::write(folder + QStringLiteral("/mining_results.json"), story.encode());
        TestFiles::write(folder + QStringLiteral("/story_brief.md"), "# Story Brief\n> removed\n");
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        QMap<QString, QByteArray> before;
        for (const QString& name : std::as_const(names))
            before.insert(name, TestFiles::read(folder + u'/' + name));

        QList<StorySegment> edited = story.segments;
        edited.removeAt(1);
        {
            std::optional<FileSizeLimit> full;
            if (!mineWritable)
                full.emplace(16);
            flow.skipToExports(edited);
        }
        QCOMPARE(flow.currentStep(), Step::done);
        const QString edl = folder + QStringLiteral("/story_edit.edl");
        const SavedProject onDisk = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        if (!mineWritable) {
            const QString unsaved = QStringLiteral("⚠ Your edit was not saved: Could not save the story in ") + folder
                                    + QStringLiteral("/project.json: ");
            QVERIFY2(flow.storyProblems().startsWith(unsaved), qPrintable(flow.storyProblems()));
            QVERIFY2(flow.storyProblems().endsWith(QStringLiteral(" — the mine and its folder keep the story before it")),
                     qPrintable(flow.storyProblems()));
            // Nothing follows a story that was not saved, once the files' probes are in either.
            QTRY_VERIFY(!flow.pipeline()->loadingMediaProbes());
            QCoreApplication::processEvents();
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), names);
            for (const QString& name : std::as_const(names))
                QVERIFY2(TestFiles::read(folder + u'/' + name) == before.value(name), qPrintable(name));
            QCOMPARE(json(onDisk.results->segments), json(story.segments));
        } else {
            QCOMPARE(json(onDisk.results->segments), json(edited));
            QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(!TestFiles::read(edl).contains("removed") && flow.storyProblems().contains(u'\n'),
                                     30000);
            const QStringList lines = flow.storyProblems().split(u'\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("Your edit is saved in project.json, but not every file of its folder could follow it:"));
            QVERIFY2(lines[1].startsWith(QStringLiteral("⚠ story_edit.fcpxml still holds the earlier story: ")),
                     qPrintable(lines[1]));
            QCOMPARE(TestFiles::read(fcpxml + QStringLiteral("/kept.txt")), QByteArray("in the list's place"));
        }
    }

    // The extension filter and the one-entry-per-file rule.
    void addFiles_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<bool>>("video");
        QTest::addRow("upper-case extension") << QStringList{"Take1.WAV"} << QStringList{"Take1.WAV"}
                                              << QList<bool>{false};
        QTest::addRow("movie") << QStringList{"clip.MOV", "voice.m4a"} << QStringList{"clip.MOV", "voice.m4a"}
                               << QList<bool>{true, false};
        QTest::addRow("refused") << QStringList{"notes.txt", "README", "archive.wav.zip"} << QStringList{}
                                 << QList<bool>{};
        QTest::addRow("duplicate") << QStringList{"a.flac", "b.mxf", "a.flac"} << QStringList{"a.flac", "b.mxf"}
                                   << QList<bool>{false, true};
        QTest::addRow("all ten") << QStringList{"1.wav", "2.mp3", "3.aiff", "4.aif", "5.flac", "6.mov", "7.mp4",
                                                "8.mxf", "9.m4a", "10.aac"}
                                 << QStringList{"1.wav", "2.mp3", "3.aiff", "4.aif", "5.flac", "6.mov", "7.mp4",
                                                "8.mxf", "9.m4a", "10.aac"}
                                 << QList<bool>{false, false, false, false, false, true, true, true, false, false};
    }
    void addFiles()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, listed);
        QFETCH(QList<bool>, video);
        DroppedFilesModel model; // no pipeline: nothing is probed
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(QUrl::fromLocalFile(QStringLiteral("/media/") + name));
        QCOMPARE(model.addFiles(urls), listed.size());
        model.addFiles(urls); // the same files again add nothing
        QCOMPARE(model.count(), listed.size());
        for (int row = 0; row < model.count(); ++row) {
            const QModelIndex at = model.index(row);
            QCOMPARE(at.data(DroppedFilesModel::FilenameRole).toString(), listed.at(row));
            QCOMPARE(at.data(DroppedFilesModel::IsVideoRole).toBool(), video.at(row));
            QVERIFY(at.data(DroppedFilesModel::IsProbingRole).toBool());
            QCOMPARE(at.data(DroppedFilesModel::FormattedSizeRole).toString(), QStringLiteral("0 B"));
        }
    }

    // Only files on this machine are taken; web links to media are not.
    void addFilesTakesOnlyLocalFiles()
    {
        DroppedFilesModel model;
        const QList<QUrl> urls{QUrl(QStringLiteral("https://example.org/talk.wav")),
                               QUrl(QStringLiteral("http://example.org/clip.mov")),
                               QUrl::fromLocalFile(QStringLiteral("/media/take.wav"))};
        QCOMPARE(model.addFiles(urls), 1);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.index(0).data(DroppedFilesModel::FilenameRole).toString(), QStringLiteral("take.wav"));
        QCOMPARE(model.addFiles(QVariantList{QStringLiteral("https://example.org/b.mp3")}), 0);
        QCOMPARE(model.count(), 1);
    }

    // Each probe's answer reaches only the entry it was started for.
    void probeWriteBack()
    {
        const auto wav = MediaFixtures::tone(m_media.path(), 2.5, -12, QStringLiteral("tone.wav"), 440, 48000);
        QVERIFY2(wav, qPrintable(wav.error));
        const QUrl url = QUrl::fromLocalFile(wav.path);
        const QUrl missing = QUrl::fromLocalFile(m_media.filePath(QStringLiteral("missing.wav")));

        MineViewModel flow;
        DroppedFilesModel& model = *flow.droppedFiles();
        QSignalSpy finished(&model, &DroppedFilesModel::probeFinished);

        // Removed before its answer: nothing is written, nothing is reported.
        model.addFiles(QList<QUrl>{url});
        const QString removedId = model.files().first().idText();
        model.clear();
        // Added again: a new entry with its own probe.
        model.addFiles(QList<QUrl>{url, missing});
        const QString newId = model.files().first().idText();
        QVERIFY(newId != removedId);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 2);
        QVERIFY(!finished.contains(QVariantList{removedId}));

        const QModelIndex probed = model.index(0);
        QVERIFY(!probed.data(DroppedFilesModel::IsProbingRole).toBool());
        QCOMPARE(probed.data(DroppedFilesModel::DurationTextRole).toString(), QStringLiteral("0:02"));
        QCOMPARE(probed.data(DroppedFilesModel::SampleRateTextRole).toString(), QStringLiteral("48000Hz"));
        QVERIFY(probed.data(DroppedFilesModel::FormattedSizeRole).toString().endsWith(QStringLiteral(" KB")));
        // ffprobe answers an empty object for a file it cannot read: no rate, no length.
        const QModelIndex unreadable = model.index(1);
        QVERIFY(!unreadable.data(DroppedFilesModel::IsProbingRole).toBool());
        QCOMPARE(unreadable.data(DroppedFilesModel::SampleRateTextRole).toString(), QString());
        QCOMPARE(unreadable.data(DroppedFilesModel::FormattedSizeRole).toString(), QStringLiteral("0 B"));
        QCOMPARE(model.paths(), (QStringList{wav.path, missing.toLocalFile()}));
    }

    // What the setup page probed, the run of the same files takes from the probe cache: no
    // second ffprobe. A file written again after it was dropped, or still growing while it was
    // probed (a copy coming in), is probed again.
    void droppedFilesAreProbedOnce()
    {
        const auto wav = MediaFixtures::tone(m_media.path(), 2.5, -12, QStringLiteral("take.wav"), 440, 48000);
        QVERIFY2(wav, qPrintable(wav.error));
        const auto movie = MediaFixtures::video(m_media.path(), 3, QStringLiteral("10:00:00:00"), 25, QStringLiteral("cam.mov"));
        QVERIFY2(movie, qPrintable(movie.error));
        const auto voice = MediaFixtures::mp3Mono(m_media.path(), 3, QStringLiteral("voice.mp3"));
        QVERIFY2(voice, qPrintable(voice.error));
        const auto incoming = MediaFixtures::tone(m_media.path(), 2, -12, QStringLiteral("incoming.wav"));
        QVERIFY2(incoming, qPrintable(incoming.error));
        const QStringList paths{wav.path, movie.path, voice.path, incoming.path};

        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!real.isEmpty());
        StandInPrograms programs;
        const QString runs = programs.marker(QStringLiteral("runs.txt"));
        // incoming.wav grows after ffprobe has read it, as a file being copied does.
        QVERIFY(programs.add(QStringLiteral("ffprobe"),
                             QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nfor a in \"$@\"; do last=\"$a\"; done\n"
                                            "'%2' \"$@\"; status=$?\n"
                                            "case \"$last\" in *incoming.wav) head -c 4096 /dev/zero >> \"$last\";; esac\n"
                                            "exit $status\n")
                                 .arg(runs, real)));
        const auto probed = [&runs] { return TestFiles::readText(runs).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };

        MineViewModel flow;
        DroppedFilesModel& model = *flow.droppedFiles();
        QSignalSpy finished(&model, &DroppedFilesModel::probeFinished);
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        QCOMPARE(model.addFiles(urls), 4);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 20000);
        QCOMPARE(probed().size(), 4);
        const QString movieLength = model.index(1).data(DroppedFilesModel::DurationTextRole).toString();

        // The recorder wrote another take under the same name after the drop.
        QVERIFY(QFile::remove(voice.path));
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=5", "-ac", "1",
                                       "-c:a", "libmp3lame", voice.path}));

        LocalPipeline& pipeline = *flow.pipeline();
        const RunGuard guard = pipeline.beginRun();
        CoroTest::await(pipeline.probeAllMedia(model.paths()));
        const QStringList again = probed().mid(4);
        QCOMPARE(again.size(), 2);
        QVERIFY(std::any_of(again.begin(), again.end(), [&voice](const QString& line) { return line.endsWith(voice.path); }));
        QVERIFY(std::any_of(again.begin(), again.end(), [&incoming](const QString& line) { return line.endsWith(incoming.path); }));
        const QMap<QString, ProbeResult> results = pipeline.probeResults();
        QCOMPARE(results.size(), 4);
        QCOMPARE(MediaIngest::formatDuration(results.value(movie.path).duration), movieLength);
        QVERIFY(results.value(movie.path).hasVideo && results.value(movie.path).startTimecode);
        QCOMPARE(MediaIngest::formatDuration(results.value(voice.path).duration), QStringLiteral("0:05"));
        QCOMPARE(results.value(wav.path).sampleRate, std::optional<qint64>(48000));
    }

    // Closing the wizard while its run waits for the transcription: when the answer comes, the
    // old run writes nothing, and a new wizard starts clean.
    void closedMidRun()
    {
        const auto speech = MediaFixtures::speech(m_media.path());
        QVERIFY2(speech, qPrintable(speech.error));
        FakeHttpServer server;
        qputenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz");
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz");
        qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
        FakeHttpServer::Response heard = FakeHttpServer::json(QJsonObject{
            {"text", "The river was quiet."},
            {"language", "english"},
            {"segments", QJsonArray{QJsonObject{{"start", 0.0}, {"end", 2.0}, {"text", "The river was quiet."}}}}});
        heard.delayMs = 1500;
        server.respond("POST", QStringLiteral("/v1/audio/transcriptions"), heard);
        QSignalSpy asked(&server, &FakeHttpServer::requestReceived);
        QSignalSpy answered(&server, &FakeHttpServer::requestAnswered);

        auto flow = std::make_unique<MineViewModel>();
        flow->droppedFiles()->addFiles(QList<QUrl>{QUrl::fromLocalFile(speech.path)});
        flow->startFromStyle();
        QVERIFY(asked.wait(30000));
        QPointer<LocalPipeline> pipeline = flow->pipeline();
        flow.reset();
        QVERIFY(!pipeline);
        QVERIFY(answered.count() == 1 || answered.wait(10000));
        QTest::qWait(300);

        QCOMPARE(server.requests().size(), 1); // no story request followed
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QStringLiteral("/speech")));
        QVERIFY(QDir(Paths::cacheDir() + QStringLiteral("/transcripts")).isEmpty());

        MineViewModel next;
        QCOMPARE(next.currentStep(), Step::setup);
        QVERIFY(next.pipeline()->logs().isEmpty());
    }
};

ORELO_TEST_MAIN(TestMineFlow)

#include "tst_mineflow.moc"
