// The mining wizard without a window: its steps and pages, the run choice and every start the
// pages offer, and what happens when a run ends.

#include "MineFlowFixture.h"

#include "FakeResolve.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "mine/MineTables.h"
#include "pipeline/KeyStore.h"
#include "service/CloudProcessor.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

// Drives a MineViewModel directly, without a window, and checks the step it ends on, the reason it
// gives for refusing a start and the run request it hands over. Tests with a _data slot are
// table-driven: that slot fills the rows and the slot of the same name runs once per row. Tests
// that start a run attach a Recorder first, which keeps each request and decides how the run ends,
// and watch runReturned, because a run finishes through the event loop rather than inside the
// start call. Resolve is played by the fixture's fake, so a timeline exists for the wizard only
// after connectResolve.
class TestMineFlowWizard : public MineFlowFixture {
    Q_OBJECT

    QTemporaryDir m_noKeysHome; // holds no key files

private slots:
    void newWizard()
    {
        // These defaults are what the other tests build on where they set nothing, for example the
        // files source and the full mine. The one credit agrees with the "5 min" rows of
        // credits_data.
        MineViewModel flow;
        QCOMPARE(flow.currentStep(), Step::setup);
        QCOMPARE(MineViewModel::label(flow.currentStep()), QStringLiteral("Into the Mine"));
        QCOMPARE(flow.selectedMode(), MiningMode::fullMine);
        QCOMPARE(flow.targetMinutes(), 5.0);
        QCOMPARE(flow.selectedLanguage(), QStringLiteral("auto"));
        QCOMPARE(flow.sourceMode(), SourceMode::files);
        QCOMPARE(flow.estimatedCredits(), 1.0);
        QCOMPARE(flow.styleSliders(), StyleSliders{});
        // These members are tested for being empty in one go, so a failure here does not say which
        // of them was set.
        QVERIFY(!flow.selectedTimeline() && !flow.selectedPresetId() && !flow.rating() && !flow.loadedProject());
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(!flow.resolveBridge()->isConnected());
        QCOMPARE(flow.cloudProcessor()->currentStep(), ProcessingStep::idle);
    }

    // The rows 5 and -1 lie just outside the five valid steps, one past each end. Their empty
    // label marks a raw value that must not turn into a step.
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
        // One column serves both checks: a value with a label must convert to a step, and a value
        // with an empty label must give no step. This keeps the label lookup and the conversion
        // agreeing on the same range.
        QCOMPARE(MineViewModel::stepFromRawValue(raw).has_value(), !label.isEmpty());
    }

    // The rows fit a price of one credit per started block of minutes, with one credit as the
    // minimum. The block is 10 minutes for a full mine and 20 for a story mine, and an audit fits
    // 30. So 21 minutes of full mine make three started blocks and cost 3, while 21 minutes of
    // story mine make two and cost 2.
    void credits_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<double>("credits");
        QTest::addColumn<QString>("text");
        for (MiningMode mode : allMiningModes()) {
            QTest::addRow("5 min %s", qPrintable(rawValue(mode))) << mode << 5.0 << 1.0 << "~1 credit";
            QTest::addRow("0 min %s", qPrintable(rawValue(mode))) << mode << 0.0 << 1.0 << "~1 credit";
            // NaN compares false with every number, so a plain "less than one" test would let it
            // through to the text. The row demands the minimum of one credit instead.
            QTest::addRow("NaN %s", qPrintable(rawValue(mode)))
                << mode << std::numeric_limits<double>::quiet_NaN() << 1.0 << "~1 credit";
        }
        QTest::addRow("10 full") << MiningMode::fullMine << 10.0 << 1.0 << "~1 credit";
        // The minutes sit right at the block edges: 10 still costs 1 and 11 already costs 2, which
        // tells rounding up from rounding to the nearest.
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
        // The estimate is read after both setters, so it has to follow the mode as well as the
        // length. The text is checked beside the number because it also switches from "credit" to
        // "credits" above one.
        flow.setSelectedMode(mode);
        flow.setTargetMinutes(minutes);
        QCOMPARE(flow.estimatedCredits(), credits);
        QCOMPARE(flow.creditsText(), text);
    }

    // The helpers are called while the table is being filled, so each row already holds the
    // finished text and the test only compares two strings. A new page text needs a row here and
    // no code in the test.
    void pageTexts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::addRow("1 file") << MineTexts::fileCount(1) << "1 file";
        QTest::addRow("2 files") << MineTexts::fileCount(2) << "2 files";
        // The fraction is cut off, not rounded: 7.5 minutes show as 7, where rounding would show
        // 8.
        QTest::addRow("length 7.5") << MineTexts::lengthText(7.5) << "7 min";
        QTest::addRow("length 30") << MineTexts::lengthText(30) << "30 min";
        // A run on this machine spends no credits: the figure is its progress.
        QTest::addRow("progress 0") << MineTexts::progressFigure(0) << "0% done";
        QTest::addRow("progress 0.4") << MineTexts::progressFigure(0.4) << "40% done";
        QTest::addRow("progress 1") << MineTexts::progressFigure(1) << "100% done";
        // The progress figure must stay readable for a value that is no number, so NaN counts as
        // no progress.
        QTest::addRow("progress NaN") << MineTexts::progressFigure(std::nan("")) << "0% done";
        // The four dot rows walk the whole cycle: empty, one, two, three, then back to one. The
        // empty text is a starting point that the cycle does not come back to.
        QTest::addRow("dots from empty") << MineTexts::nextDots("") << ".";
        QTest::addRow("dots 2") << MineTexts::nextDots(".") << "..";
        QTest::addRow("dots 3") << MineTexts::nextDots("..") << "...";
        QTest::addRow("dots wrap") << MineTexts::nextDots("...") << ".";
        // Index 9 is the last fact and wraps to 0, so this row has to change together with the
        // number of facts.
        QTest::addRow("fact after last") << QString::number(MineTexts::nextFact(9)) << "0";
        QTest::addRow("fact 0") << QString::number(MineTexts::nextFact(0)) << "1";
        QTest::addRow("audit label") << modeLabel(MiningMode::audit) << "Audit";
        QTest::addRow("full subtitle") << subtitle(MiningMode::fullMine)
                                       << "Transcribe \u2192 Analyze \u2192 Translate \u2192 Subtitle \u2192 Timeline";
        // Index 8 is the ninth entry. Together with the first and last names in the next row it
        // pins the order of the list, not just its contents.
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
        // The number at the front of a row name groups the rows by the rule they test. Rows that
        // differ in one column show what decides: the two "5 loaded project" rows give the same
        // run with and without a timeline, so the loaded project outranks the chosen one.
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
        // Files, a timeline and a loaded project are all present here, and the audit is still
        // refused, because the files source rules it out whatever else could serve.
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
        // A loaded project does not stand in for the timeline of an audit, although it does for
        // the structure mode in the rows numbered 5.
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
        // Two files are dropped as well, and the run must leave them out: on the Resolve source
        // the dropped files do not count.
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
        // The store looks for key files in an empty directory instead of the real home, so the
        // result does not depend on the keys of whoever runs the tests.
        flow.setKeyStore(KeyStore(m_noKeysHome.path()));
        connectResolve(flow, {QStringLiteral("Cut 1")});
        Recorder recorder;
        recorder.attach(flow);
        // The spy has to exist before the start, since it counts only the signals sent after it
        // was made.
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        // Both files are created for every row and the list is then cut to the row's count: 0
        // leaves an empty list and 2 keeps both.
        const QList<QUrl> dropped = files({"b.wav", "a.mov"}).mid(0, fileCount);
        flow.droppedFiles()->addFiles(dropped);
        if (loaded) {
            // For "gone" neither branch below applies, so the media path the fixture gave the
            // project stays, and nothing exists at that path. The "gone" rows rely on this.
            SavedProject saved = project(QStringLiteral("Saved mine"), 1000, false, std::nullopt, 12);
            if (projectMedia == QLatin1String("here"))
                saved.mediaPaths = {files({"saved.wav"}).first().toLocalFile()};
            else if (projectMedia == QLatin1String("none"))
                saved.mediaPaths.clear();
            flow.loadProject(saved);
        }
        // Taken after loadProject, because opening a project moves the wizard to another step. A
        // refused start has to stay where it was at that moment, not on the setup step.
        const Step before = flow.currentStep();
        flow.setSourceMode(source);
        // The timeline is set directly and not through chooseTimeline, which would drop the loaded
        // project as a user's choice of another timeline does. That is how the rows numbered 5 can
        // have a project and "Cut 1" at once.
        flow.setSelectedTimeline(timeline.isEmpty() ? std::nullopt : std::optional<QString>(timeline));
        flow.setSelectedMode(mode);
        // The options from here on differ from a new wizard's defaults, for example 9 minutes
        // against 5 and "fr" against "auto". An option that is not passed on to the run therefore
        // shows up as a wrong value in the checks below.
        flow.setTargetMinutes(9);
        flow.setSelectedLanguage(QStringLiteral("fr"));
        StyleSliders sliders;
        sliders.pace = 0.9;
        flow.setStyleSliders(sliders);
        flow.setSelectedPresetId(QStringLiteral("sizzle"));
        flow.setReferenceURL(QStringLiteral("https://example.invalid/ref"));
        flow.setIsMagicMode(true);
        flow.setDirectorNotes(QStringLiteral("keep the laugh"));

        // An audit of a timeline starts on the setup page. All other rows, including the audit on
        // the files source, go straight to the style page's start, so this test covers the choice
        // of run and not the way through the pages.
        if (mode == MiningMode::audit && source == SourceMode::resolve)
            flow.startFromSetup();
        else
            flow.startFromStyle();
        // A refusal must leave no trace besides its reason: no request recorded, no last source,
        // no mining state and an idle pipeline. A half-begun start would show in one of these.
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
        // The paths are expected in the order of dropping, "b.wav" before "a.mov", so sorting them
        // would fail. Reading entries 0 and 1 needs two dropped files, which holds because the row
        // expecting a files run has a count of 2; another such row needs at least as many.
        const QStringList paths = kind == int(Kind::files)
                                      ? QStringList{dropped.at(0).toLocalFile(), dropped.at(1).toLocalFile()}
                                      : QStringList{};
        QCOMPARE(run.filePaths, paths);
        // Only audit and timeline runs carry the timeline's name. A project run must leave it
        // empty even where "Cut 1" was selected, so the request names a single source.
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
        // The three mining modes share one outcome because they need the same source and keys. The
        // audit has its own, since it needs a timeline and does without the OpenAI key.
        struct Row {
            const char* state;
            SourceMode source;
            Outcome mining; // the three mining modes
            Outcome audit;
        };
        const int none = -1;
        const char* auditNeedsResolve = "An audit reads an existing cut in Resolve";
        const char* notConnected = "Resolve is not connected";
        // Where several things are wrong at once, the rows also fix which reason wins. With no key
        // on the files source an audit is told that it needs a cut in Resolve, and not that a key
        // is absent.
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
        // Each row is multiplied by all modes, and the audit picks the second outcome. State,
        // source and mode together form the row's name, which keeps the names distinct.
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
        // The state's wording sets the keys, so renaming a state can change its setup. The first
        // argument is the OpenAI key and the second the Anthropic key: "no key" gives neither, "no
        // OpenAI key" gives only the second, and a state without the word "key" gives both.
        useKeys(!state.contains(QLatin1String("key")), state != QLatin1String("no key"));
        if (state != QLatin1String("no Resolve"))
            connectResolve(flow, {QStringLiteral("Cut 1")});
        // A loaded project gets no dropped files, because they would come first on the files
        // source and hide the project's own files.
        if (state != QLatin1String("no files") && !state.startsWith(QLatin1String("loaded project")))
            flow.droppedFiles()->addFiles(files({"b.wav", "a.mov"}));
        // The prefix covers all the loaded project states. Going back to the setup step afterwards
        // is needed because every row begins its start from there.
        if (state.startsWith(QLatin1String("loaded project"))) {
            SavedProject saved = project(QStringLiteral("Saved mine"), 1000, false, std::nullopt, 12);
            saved.mediaPaths = {files({"saved.wav"}).first().toLocalFile()};
            flow.loadProject(saved); // opens on the style step
            flow.tapStep(int(Step::setup));
        }
        // True for "loaded project" and "loaded project, no OpenAI key", where the project has to
        // remain the source. Choosing a timeline in those states would drop it. The states naming
        // "Cut 1" want just that, so for them this is false and entry 1 is chosen below.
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
        // Works out from the expected outcome which page refuses. With no key, a full mine on
        // files passes the setup page and is refused on the style page, while an audit of a
        // timeline is refused on the setup page for the same lack.
        const bool refusedOnSetup = kind < 0 && (mode == MiningMode::audit || !keyProblem);
        // The greyed button is checked only when the source itself is ready, and not for key
        // problems, as the keys are looked at when the start is pressed.
        if (refusedOnSetup && !keyProblem && flow.sourceReady()) {
            QVERIFY(!flow.actionEnabled());
            QVERIFY2(flow.startProblem().contains(why), qPrintable(flow.startProblem()));
        }
        flow.startFromSetup();
        Step from = Step::setup;
        // Whatever was not refused on the setup page must have reached the style page before its
        // start is pressed. The variable from then remembers which page a refusal has to stay on.
        if (mode != MiningMode::audit && !refusedOnSetup) {
            QCOMPARE(flow.currentStep(), Step::style);
            flow.startFromStyle();
            from = Step::style;
        }
        // A refusal for a key on the style page and one for a source on the setup page end in the
        // same checks and differ only in the expected page.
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
        // The rows take away one or both keys. The files written later must make up for exactly
        // what is lacking, since a full mine on files needs both.
        useKeys(openai, anthropic);
        QTemporaryDir home;
        MineViewModel flow;
        // The home directory is new for each row, so files written for one row cannot supply the
        // key for the next.
        flow.setKeyStore(KeyStore(home.path()));
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        flow.chooseMode(int(MiningMode::fullMine));
        flow.startFromSetup();
        flow.startFromStyle();
        // The advice is kept as a copy because the second start changes startProblem, and the
        // failure message below shows both.
        const QString advice = flow.startProblem();
        QVERIFY2(advice.contains(QLatin1String("API key")), qPrintable(advice));

        QStringList exports;
        // Collects each variable name the advice tells the user to export and gives it a made-up
        // key. Every entry ends with a line break, so the entries can be joined into the lines of
        // a shell file.
        for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("export ([A-Z_]+)=")).globalMatch(advice))
            exports << m.captured(1) + QStringLiteral("=sk-from-advice-0123456789abcdefghijklmnop\n");
        // The last character of a match must be a letter, digit or underscore, so a full stop or
        // comma after a path in the sentence is not taken as part of it. The leading "~/" stays
        // outside the capture, leaving a path relative to the home directory.
        const auto named = QRegularExpression(QStringLiteral("~/([\\w./-]*\\w)")).globalMatch(advice);
        QStringList paths;
        for (const QRegularExpressionMatch& m : named)
            paths << m.captured(1);
        QVERIFY2(!paths.isEmpty(), qPrintable(advice));
        for (const QString& path : std::as_const(paths)) {
            // A name that begins with a dot counts as a shell file and gets the export lines. The
            // test looks at the file name alone, so a plain key file inside a dotted folder still
            // gets just the key.
            const bool shellFile = QFileInfo(path).fileName().startsWith(QLatin1Char('.'));
            // The advice may name a file inside a folder that does not exist yet in the new home,
            // and writing the file would fail without it.
            QVERIFY(QDir(home.path()).mkpath(QFileInfo(path).path()));
            QVERIFY(TestFiles::tryWrite(home.filePath(path),
                                        shellFile ? (QStringLiteral("export ") + exports.join(QStringLiteral("export "))).toUtf8()
                                                  : QByteArray("sk-from-advice-0123456789abcdefghijklmnop\n")));
        }
        // The same wizard is asked again without a new KeyStore, so the start has to look the keys
        // up afresh. A result remembered from the first refusal would fail here.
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
        // A ready source and an enabled start are two different things: with Resolve connected the
        // source is ready, yet the start stays greyed until a timeline is chosen.
        QVERIFY(flow.sourceReady());
        QVERIFY(!flow.actionEnabled());
        QVERIFY2(flow.startProblem().startsWith(QLatin1String("No timeline chosen")), qPrintable(flow.startProblem()));
        // Entry 1 is the first timeline in the list and entry 0 stands for none, which is how the
        // choice is taken back further down.
        flow.chooseTimeline(1);
        QVERIFY(flow.actionEnabled());
        QCOMPARE(flow.startProblem(), QString());

        // "Start Audit" on dropped files, then another mode, the Resolve tab and a timeline.
        flow.chooseTimeline(0);
        flow.chooseSource(int(SourceMode::files));
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        flow.chooseMode(int(MiningMode::audit));
        // The start is called although it must refuse, so that there is a refusal on show for the
        // following changes to clear.
        flow.startFromSetup();
        QCOMPARE(flow.currentStep(), Step::setup);
        QVERIFY2(flow.startProblem().startsWith(QLatin1String("An audit reads")), qPrintable(flow.startProblem()));
        // Changing the mode alone has to clear the refusal, because the dropped file is a valid
        // source for a full mine.
        flow.chooseMode(int(MiningMode::fullMine));
        QCOMPARE(flow.startProblem(), QString());
        QVERIFY(flow.actionEnabled());
        // No start is pressed after this switch. The new reason must come from the present
        // choices: the files tab was fine, but the Resolve tab has no timeline.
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
        // The fake is removed after the choices are made, and the bridge still reports a
        // connection on the next line. That stale state is the point of the test: a start that
        // trusted it would go ahead.
        FakeResolve::uninstall();
        QVERIFY(flow.resolveBridge()->isConnected());
        flow.startFromSetup();
        Step from = Step::setup;
        if (mode != MiningMode::audit) {
            QCOMPARE(flow.currentStep(), Step::style);
            flow.startFromStyle();
            from = Step::style;
        }
        // The start asks Resolve without blocking, so the reason arrives later through the event
        // loop and has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(flow.startProblem().startsWith(QLatin1String("Resolve is not connected")), 30000);
        QCOMPARE(flow.currentStep(), from);
        QVERIFY(recorder.runs.isEmpty());
        QVERIFY(!flow.isMining());
        // The refused start must also correct the bridge's own state, so that the page stops
        // showing a connection.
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
        // The mine has to be on disk, as it is opened and deleted through the list of recent
        // mines, by its id and folder.
        saveOnDisk(saved);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        // The order matters: "Cut 1" is entry 1 and the mine's own "Old cut" comes after it, so
        // chooseTimeline(1) picks a timeline other than the mine's.
        connectResolve(flow, {QStringLiteral("Cut 1"), QStringLiteral("Old cut")});
        flow.appear();
        // The list fills some time after appear returns, and the entry read below exists only once
        // it has.
        QTRY_VERIFY_WITH_TIMEOUT(flow.recentMines()->count() == 1, 10000);
        const QVariantMap row = flow.recentMines()->get(0);
        flow.chooseSource(int(SourceMode::resolve));
        flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        QCOMPARE(flow.currentStep(), Step::style);
        flow.tapStep(int(Step::setup));
        QCOMPARE(flow.reopenedSource(), QStringLiteral("Old cut"));
        // Opening the mine also selected its timeline. The later choice of "Cut 1" is therefore a
        // real change and not a first choice.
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
        // A project run here would mean the old mine was still the source. The timeline's name is
        // checked too, because "Old cut" had been selected before.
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
        // Nothing has been dropped at this point, so the files source is ready because of the
        // mine's own files alone.
        QVERIFY(flow.sourceReady());
        QVERIFY(flow.actionEnabled());
        QCOMPARE(flow.reopenedSource(), QStringLiteral("Old cut"));
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        QCOMPARE(flow.reopenedSource(), QString());
        // chooseRun gives the decision without starting anything, so no Recorder is needed here.
        QCOMPARE(flow.chooseRun()->kind, Kind::files);
    }

    // Re-mine on a mine opened from Recent Mines mines that mine from its own files, whatever files
    // the setup page held for the run before, and the setup page names it as the source; a run of
    // other files started from there is a mine of its own, which its review re-mines.
    void reMineOfAnOpenedMineMinesIt()
    {
        // The third argument is true here, unlike in the other tests, and this mine opens on the
        // review step instead of the style step. Re-mine starts from that step.
        SavedProject saved = project(QStringLiteral("Mine A"), 1000, true, std::nullopt, 5);
        saved.mediaPaths = {files({"a.wav"}).first().toLocalFile()};
        saveOnDisk(saved);
        MineViewModel flow;
        Recorder recorder;
        recorder.attach(flow);
        QSignalSpy returned(&flow, &MineViewModel::runReturned);
        // This first run leaves "b.wav" in the list of dropped files. Without it the test could
        // not tell whether the re-mine prefers the opened mine over files from before.
        flow.droppedFiles()->addFiles(files({"b.wav"}));
        flow.startFromStyle();
        QVERIFY(runReturns(returned));
        QCOMPARE(flow.currentStep(), Step::review);

        flow.appear();
        QTRY_VERIFY_WITH_TIMEOUT(flow.recentMines()->count() == 1, 10000);
        const QVariantMap row = flow.recentMines()->get(0);
        flow.openSavedProject(row.value("id").toString(), row.value("folder").toString());
        QCOMPARE(flow.currentStep(), Step::review);
        flow.restyle();
        QCOMPARE(flow.currentStep(), Step::style);
        QCOMPARE(flow.reopenedSource(), QStringLiteral("Mine A"));
        flow.startFromStyle();
        // The spy counts all returns since the test began, so the second run is waited for as a
        // count of 2 and the third as 3.
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 2, 10000);
        QCOMPARE(int(recorder.runs.last().kind), int(Kind::project));
        // The folder identifies the mine on disk, where comparing the name alone could match
        // another mine with the same title.
        QCOMPARE(recorder.runs.last().project->folder, row.value("folder").toString());

        flow.tapStep(int(Step::setup));
        // Files dropped after the mine was opened take over as the source, while those dropped
        // before it did not. The order of the two events decides, not the mere presence of files.
        flow.droppedFiles()->addFiles(files({"c.wav"}));
        QCOMPARE(flow.reopenedSource(), QString());
        flow.startFromStyle();
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 3, 10000);
        QCOMPARE(int(recorder.runs.last().kind), int(Kind::files));
        QVERIFY(!flow.loadedProject());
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
        // The outcome is set before the start because the Recorder uses it when the run ends.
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
        // A failed run does not leave the processing step by itself. cancelMining is then the way
        // back even though nothing is running any more, and it also resets the failed pipeline to
        // idle.
        QCOMPARE(flow.currentStep(), Step::processing);
        flow.cancelMining();
        QCOMPARE(flow.currentStep(), back);
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
    }

    // What the run's task does when the run returns.
    void runEnding_data()
    {
        // The column "meanwhile" names what the user does while the run is held. The last three
        // rows let the run complete and still expect no review step, because a run that was given
        // up must not move the wizard when it ends.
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
        // Held by pointer so that the "closed" row can destroy the wizard in the middle of a run.
        auto flow = std::make_unique<MineViewModel>();
        Recorder recorder;
        // With hold set the run waits at the gate, which leaves time for the action in between.
        // Without it the run could end before the action took place.
        recorder.hold = true;
        recorder.outcome = outcome;
        recorder.attach(*flow);
        QSignalSpy returned(flow.get(), &MineViewModel::runReturned);
        flow->droppedFiles()->addFiles(files({"a.wav"}));
        flow->goToStyle();
        flow->startFromStyle();
        QCOMPARE(recorder.runs.size(), 1);
        // Note the two resets below: resetFlow starts the wizard over and keeps the object, while
        // flow.reset destroys the object and leaves the pointer null.
        if (meanwhile == QLatin1String("tap"))
            flow->tapStep(0);
        else if (meanwhile == QLatin1String("cancel"))
            flow->cancelMining();
        else if (meanwhile == QLatin1String("reset"))
            flow->resetFlow();
        else if (meanwhile == QLatin1String("close"))
            flow.reset();
        // Opened for every row, the closed wizard included, since the held run waits for this
        // signal before it can end.
        emit recorder.gate.open();
        if (!flow) {
            // The gate resumes the run from the event loop: the run must still end, touching
            // nothing of the closed wizard, and free its frames.
            QTRY_COMPARE(recorder.ended, 1);
            return;
        }
        // A cancelled or restarted run still reports its return. The step is compared only after
        // that, when a late completion would already have moved the wizard.
        QVERIFY(runReturns(returned));
        QCOMPARE(flow->currentStep(), step);
    }

    // A cancel resets the pipeline before it asks the run to stop.
    void cancelResetsThenCancels()
    {
        MineViewModel flow;
        // The old line and the step give the reset something to clear, as an unused pipeline would
        // pass the checks below anyway.
        flow.pipeline()->log(QStringLiteral("old line"));
        flow.pipeline()->setStep(PipelineStep::transcribing);
        // The step is set directly and no run exists, so the checks see the effect of cancelMining
        // alone. The mode is still the default full mine, which is why the way back leads to the
        // style step.
        flow.advanceTo(Step::processing);
        flow.cancelMining();
        QCOMPARE(flow.currentStep(), Step::style);
        QCOMPARE(flow.pipeline()->step(), PipelineStep::idle);
        QVERIFY(flow.pipeline()->logs().isEmpty());
        // The cancel mark has to survive next to the cleared log. A reset done after the request
        // could wipe the mark that tells the run to stop.
        QVERIFY(flow.pipeline()->isCancelled());
    }

    // The step indicator only goes back.
    void tapStep_data()
    {
        // The tapped step is a raw number and may lie outside the steps: 7 has no step and leaves
        // the wizard on the last one. From review, a tap on 4 points ahead and is ignored, while a
        // tap on 1 from the last step goes back to the style step.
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
};

// The test class is declared in this source file, so its moc output has to be included after it,
// at the end. Without that include the code Qt generates for the class would not be compiled in.
ORELO_TEST_MAIN(TestMineFlowWizard)

#include "tst_mineflow_wizard.moc"
