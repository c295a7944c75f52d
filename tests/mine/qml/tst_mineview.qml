import QtQuick
import QtQuick.Controls
import QtTest
import OreloManager
import OreloTest
import OreloMineTest
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/Keyboard.js" as Keyboard
import "../../support/qml/PlainTextCheck.js" as PlainTextCheck
import "../../support/qml/Contrast.js" as Contrast
import "../../support/qml/MadeComponents.js" as MadeComponents
import "../../../OreloManager/app/FocusReveal.js" as FocusReveal

// The wizard on screen: files dropped and probed, a run followed live to the review step, a
// cancel that really stops the run, the Resolve source, recent mines and the setup controls.
Item {
    id: harness
    width: 1100
    height: 720

    // As the main window does: a control reached by Tab is scrolled into view.
    Connections {
        target: harness.Window.window
        function onActiveFocusItemChanged() {
            const item = harness.Window.window.activeFocusItem
            if (item)
                FocusReveal.reveal(item)
        }
    }

    Component {
        id: viewComponent
        MineView {
            anchors.fill: parent
            revealer: RecordingFileRevealer {}
        }
    }
    // The wizard at the width it gets in the window beside the sidebar.
    Item {
        id: tabArea
        height: harness.height
    }

    // The window's content around the wizard, signed in to an account that asks nothing.
    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
            authManager: QtObject {
                property bool isSignedIn: true
                property string userName: "Ada"
                property string userEmail: "ada@example.com"
                property string plan: "Free"
                property int credits: 0
                function signOut() {}
            }
            updateManager: null
        }
    }

    TestCase {
        id: test
        name: "MineView"
        when: windowShown

        property var view: null
        property var closing: null // a view on its way out; null once it is gone
        readonly property var flow: view ? view.flow : null

        function init() {
            WizardFixture.reset()
            MadeComponents.failWhereUnmade(test)
        }
        function cleanup() {
            WizardFixture.limitFileSize(-1)
            IncubationHold.release()
            if (view)
                view.destroy()
            view = null
            harness.width = 1100
        }

        // Closes the view as the window does and waits until it is gone.
        function closeView() {
            closing = view
            view = null
            closing.destroy()
            tryVerify(() => closing === null, 5000, "the view is gone")
        }
        function show() {
            view = viewComponent.createObject(harness)
            verify(view !== null)
            waitForRendering(view)
            return view
        }
        function find(name) {
            const item = findChild(view, name)
            verify(item !== null, "no item named " + name)
            return item
        }
        function page() {
            return view.currentPage
        }
        // Waits until the page transition has ended and the page of `name` is shown.
        function settle(name) {
            tryVerify(function() { return !find("pageArea").busy && page() && page().objectName === name },
                      5000, "page " + name + " (shown: " + (page() ? page().objectName : "none") + ", step "
                            + flow.currentStep + ", problem \"" + flow.startProblem + "\")")
        }
        function shot(name) {
            if (Screenshots.folder === "")
                return
            tryVerify(() => !find("pageArea").busy, 10000, "page transitions end")
            waitForRendering(view)
            grabImage(view).save(Screenshots.folder + "/wizard_" + name + ".png")
        }
        // A state that ends by itself: grabbed at once, and again after a frame if `lasts()` still
        // holds then (a frame lets events through, and with them the end of the state).
        function shotWhile(name, lasts) {
            if (Screenshots.folder === "")
                return
            let image = grabImage(view)
            waitForRendering(view)
            if (lasts())
                image = grabImage(view)
            image.save(Screenshots.folder + "/wizard_" + name + ".png")
        }
        function click(name) {
            const item = find(name)
            verify(item.visible, name + " is hidden")
            mouseClick(item)
        }
        // Scrolls the page that holds `item` until the item is in the window.
        function scrollTo(item) {
            for (let p = item.parent; p; p = p.parent) {
                if (p.contentItem !== undefined && p.contentY !== undefined && p.contentHeight !== undefined) {
                    const shown = item.mapToItem(p, 0, 0).y
                    if (shown >= 0 && shown + item.height <= p.height)
                        return
                    const at = item.mapToItem(p.contentItem, 0, 0).y
                    p.contentY = Math.max(0, Math.min(at - 20, p.contentHeight - p.height))
                    waitForRendering(view)
                    return
                }
            }
        }
        // A control of the page shown now (several pages name their main button alike).
        function clickOnPage(name) {
            const item = findChild(page(), name)
            verify(item !== null, "no item named " + name + " on " + page().objectName)
            verify(item.visible, name + " is hidden")
            scrollTo(item)
            mouseClick(item)
        }
        function stepCaption() {
            return flow.stepLabel(flow.currentStep)
        }
        readonly property int logTextRole: 259      // PipelineLogModel::TextRole
        readonly property int idRole: 257           // DroppedFilesModel::IdRole
        readonly property int isProbingRole: 261    // DroppedFilesModel::IsProbingRole

        function logTexts() {
            const model = flow.pipeline.logs
            const out = []
            for (let i = 0; i < model.count; ++i)
                out.push(model.data(model.index(i, 0), logTextRole))
            return out
        }
        // The colour the log list draws the line of this text in, or null when it shows no such line.
        function logLineColor(text) {
            const list = findChild(page(), "logList")
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const line = findChild(list.contentItem.children[i], "logLine")
                if (line && line.text === text)
                    return line.color
            }
            return null
        }
        function waitForProbes(count) {
            tryVerify(function() {
                const files = flow.droppedFiles
                for (let i = 0; i < count; ++i) {
                    if (findChild(view, "fileRow" + i) === null || files.data(files.index(i, 0), isProbingRole))
                        return false
                }
                return true
            }, 30000, "probes answered")
        }

        function test_1_emptySetup() {
            show()
            compare(stepCaption(), "Into the Mine")
            compare(page().objectName, "setupPage")
            verify(find("emptyDropZone").visible)
            verify(!find("optionsColumn").visible)
            compare(find("stepCaption0").font.weight, Font.DemiBold)
            compare(find("stepMarker1").opacity, 0.6)
            compare(find("stepNumber0").font.family, Theme.roundedFamily)
            shot("setup_empty")
        }

        // This program has no widget application, so "Browse…" has no file dialog to show: the
        // page says so, and nothing else changes.
        function test_browseWithoutAFileDialog() {
            show()
            verify(!find("browseError").visible)
            click("browseButton")
            tryVerify(function() { return find("browseError").visible }, 5000, "the message")
            verify(find("browseError").text.indexOf("could not be opened") >= 0)
            compare(flow.droppedFiles.count, 0)
            verify(find("emptyDropZone").visible)
        }

        // Emptying the list, all at once or by its last row, turns it back into the drop zone and
        // takes the options column out of the row; the page is drawn before and after.
        function test_emptyingTheFileList_data() {
            return [{ tag: "Clear All", control: "clearAllButton", files: 2 },
                    { tag: "the last row's remove", control: "removeFile", files: 1 }]
        }
        function test_emptyingTheFileList(data) {
            show()
            for (let round = 0; round < 2; ++round) {
                page().handleDrop(data.files === 2 ? [WizardFixture.river(), WizardFixture.laugh()] : [WizardFixture.river()])
                waitForProbes(data.files)
                verify(find("optionsColumn").visible)
                waitForRendering(view)
                mouseClick(data.control === "removeFile" ? findChild(find("fileRow0"), "removeFile") : find(data.control))
                compare(flow.droppedFiles.count, 0)
                waitForRendering(view)
                verify(find("emptyDropZone").visible)
                verify(!find("optionsColumn").visible)
                compare(find("leftColumn").width, view.width)
                compare(findChild(view, "fileRow0"), null)
            }
        }

        // A wizard closed while its next page is still being made leaves nothing behind: no
        // callback into the closed view, nothing that holds up the pages of the next one.
        function test_closedWhileAPageIsMade() {
            failOnWarning(/ReferenceError|TypeError/)
            for (let round = 0; round < 2; ++round) {
                show()
                page().handleDrop([WizardFixture.river()])
                waitForProbes(1)
                click("startButton")
                verify(find("pageArea").pageMaker !== null, "the style page is being made")
                closeView()
            }
            show()
            page().handleDrop([WizardFixture.river()])
            waitForProbes(1)
            click("startButton")
            settle("stylePage")
            // Whatever the closed views were making is gone with them.
            wait(500)
        }

        // A window that gives the making of pages no time (it draws no frames: hidden, covered,
        // or too busy) still moves on to every step's page: a page whose slices do not come is
        // finished at once a little later.
        function test_pagesArriveWithoutSlices() {
            failOnWarning(/ReferenceError|TypeError/)
            // Answers that come at once end the run before its page is due, and the review page
            // rightly comes instead: the run has to outlast the page's making.
            WizardFixture.serveStory(3000, false)
            IncubationHold.hold()
            show()
            page().handleDrop([WizardFixture.river()])
            waitForProbes(1)
            click("startButton")
            settle("stylePage")
            clickOnPage("startButton")
            settle("processingPage")
            tryCompare(flow, "currentStep", 3, 90000)
            settle("reviewPage")
            flow.goToDone()
            settle("donePage")
            flow.backToSetup()
            settle("setupPage")
        }

        // Deleting the recent mines down to none: by the trash and its dialog, or in the same frame
        // as the window's width changes or the emptied file list takes the options column away
        // (the column's width changes as its rows go). The page is drawn between deletions.
        function test_emptyingTheRecentMines_data() {
            return [{ tag: "the only mine, by its trash", mines: 1, how: "trash" },
                    { tag: "one by one, by the trash", mines: 4, how: "trash" }]
        }
        // The same while the page changes around the list; a function of its own, so the suite's
        // parts share the rows.
        function test_emptyingTheRecentMinesAsThePageChanges_data() {
            return [{ tag: "one by one while the width changes", mines: 4, how: "resize" },
                    { tag: "as the file list empties", mines: 4, how: "files" }]
        }
        function test_emptyingTheRecentMinesAsThePageChanges(data) {
            test_emptyingTheRecentMines(data)
        }
        SignalSpy {
            id: frames
            signalName: "frameSwapped"
        }
        function test_emptyingTheRecentMines(data) {
            const names = ["Harbour", "Workshop", "Old boats", "Oldest"]
            for (let i = 0; i < data.mines; ++i)
                WizardFixture.saveProject(names[i], 1700000300 - i * 100, i % 2 ? 0 : 2, 5)
            show()
            frames.target = view.Window.window
            const widths = [900, 1500, 1000, 1300]
            for (let left = data.mines; left > 0; --left) {
                verify(find("recentMines").visible)
                if (data.how === "files") {
                    page().handleDrop([WizardFixture.river()])
                    waitForProbes(1)
                    verify(find("optionsColumn").visible)
                    waitForRendering(view)
                }
                frames.clear()
                if (data.how === "trash") {
                    mouseClick(findChild(find("recentMine" + (Math.min(left, 3) - 1)), "deleteMine"))
                    const dialog = find("deleteMineDialog")
                    tryCompare(dialog, "opened", true)
                    mouseClick(findChild(dialog, "dialogConfirmButton"))
                    tryCompare(dialog, "visible", false)
                } else {
                    const row = flow.recentMines.get(flow.recentMines.count - 1)
                    if (data.how === "files")
                        mouseClick(find("clearAllButton"))
                    else
                        harness.width = widths[left % widths.length]
                    flow.deleteSavedProject(row.id, row.folder)
                }
                compare(flow.recentMines.count, Math.min(left - 1, 3))
                // The deleted rows are gone before the next frame arranges the page.
                wait(0)
                tryVerify(() => frames.count > 0, 5000, "a frame after the deletion")
            }
            verify(!find("recentMines").visible)
            compare(findChild(view, "recentMine0"), null)
            compare(find("leftColumn").width, view.width)
        }

        // A B-roll without sound is listed as giving no words; the interview beside it is not.
        function test_silentBrollIsMarked() {
            show()
            page().handleDrop([WizardFixture.river(), WizardFixture.silentBroll()])
            waitForProbes(2)
            compare(findChild(find("fileRow1"), "fileName").text, "broll.mov")
            const silent = findChild(find("fileRow1"), "fileSilent")
            verify(silent.visible)
            compare(silent.text, "no sound \u2014 gives no words")
            verify(!findChild(find("fileRow0"), "fileSilent").visible)
            shot("setup_silent_broll")
        }

        // Two interviews dropped (a text file and a repeat refused), probed, mined to review.
        function test_2_filesRun() {
            WizardFixture.serveStory(0, false)
            show()
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh(), WizardFixture.textFile(), WizardFixture.river()])
            compare(flow.droppedFiles.count, 2)
            compare(find("fileCount").text, "2 files")
            verify(find("optionsColumn").visible)
            compare(find("startLabel").text, "Choose Style")
            // An enabled start button casts its shadow in its own colour.
            const startShadow = findChild(find("startButton"), "actionShadow")
            verify(startShadow.visible)
            verify(Qt.colorEqual(startShadow.color, Theme.opacity(Theme.accent, 0.3)))
            compare(find("creditsText").text, "~1 credit")
            compare(find("lengthText").text, "5 min")
            waitForProbes(2)
            const first = findChild(find("fileRow0"), "fileName")
            compare(first.text, "river.wav")
            compare(findChild(find("fileRow1"), "fileName").text, "laugh.mov")
            verify(findChild(find("fileRow0"), "fileDuration").text.match(/^0:\d\d$/))
            // The options take half of the page, whatever their texts ask for.
            compare(find("leftColumn").width, find("optionsColumn").width + 64)
            compare(find("leftColumn").width, (view.width - 0.5) / 2)
            shot("setup_files")

            click("startButton")
            settle("stylePage")
            clickOnPage("startButton")
            compare(flow.currentStep, 2)
            settle("processingPage")
            tryVerify(function() { return flow.pipeline.logs.count >= 8 }, 30000, "log lines")
            compare(logTexts()[0], "$ orelo mine --files 2 --mode full-mine")
            // Each line in its kind's colour: the command dim, plain lines muted, successes green.
            const drawnIn = (text, colour) => function() {
                const drawn = logLineColor(text)
                return drawn !== null && Qt.colorEqual(drawn, colour)
            }
            tryVerify(drawnIn("$ orelo mine --files 2 --mode full-mine", Qt.rgba(89 / 255, 89 / 255, 89 / 255, 1)),
                      5000, "the command line is drawn dim")
            tryVerify(drawnIn("Using 2 dropped files...", Theme.textMuted), 5000, "a plain line is drawn muted")
            tryVerify(drawnIn("\u2713 Probed 2 files", Theme.systemGreen), 5000, "a success is drawn green")
            // The block cursor comes after the last line.
            const list = find("logList")
            const cursor = findChild(list, "cursor")
            verify(cursor !== null, "the log shows its cursor")
            compare(cursor.text, "\u258A")
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const row = list.contentItem.children[i]
                if (row.visible && findChild(row, "logLine") !== null)
                    verify(cursor.y >= row.y + row.height, "the cursor is below the line " + i)
            }
            shot("processing_log")
            // The torch-glow lies under the fill, as wide as it.
            compare(find("progressGlow").width, find("progressFill").width)

            tryCompare(flow, "currentStep", 3, 90000)
            compare(flow.pipeline.step, 8 /* complete */)
            settle("reviewPage")
            verify(findChild(page(), "headerFigures").text.startsWith("2 gems  "))

            // Exactly the run's requests reached the services.
            compare(WizardFixture.requestLines(), ["POST /v1/audio/transcriptions", "POST /v1/messages",
                                             "POST /v1/audio/transcriptions", "POST /v1/audio/transcriptions"])
            compare(WizardFixture.requestField(0, "model"), "whisper-1")
            compare(WizardFixture.requestField(0, "response_format"), "verbose_json")
            compare(WizardFixture.requestField(1, "model"), "claude-sonnet-4-20250514")
            verify(WizardFixture.requestBodyContains(1, "The river was cold that morning"))
            verify(WizardFixture.requestBodyContains(1, "Nobody spoke for a long time"))
            compare(WizardFixture.requestField(2, "model"), "whisper-1")
            verify(WizardFixture.segmentsFileExists())
            verify(WizardFixture.projectExists("Dropped Files (2)"))
        }

        // Cancel while the transcription answer is on its way: back to the style step with an
        // empty log; the late answer changes nothing; the next run starts clean.
        function test_3_cancelDuringTranscription() {
            WizardFixture.serveStory(2500, true)
            show()
            page().handleDrop([WizardFixture.river()])
            click("startButton")
            settle("stylePage")
            clickOnPage("startButton")
            settle("processingPage")
            tryVerify(function() { return WizardFixture.requestLines().length === 1 }, 30000, "transcription asked")

            click("cancelButton")
            const dialog = find("cancelDialog")
            tryCompare(dialog, "opened", true)
            shot("cancel_dialog")
            mouseClick(findChild(dialog, "dialogCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(flow.currentStep, 2)

            click("cancelButton")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "dialogConfirmButton"))
            compare(flow.currentStep, 1)
            compare(stepCaption(), "The Lantern")
            compare(flow.pipeline.logs.count, 0)

            tryVerify(function() { return WizardFixture.answeredCount() >= 1 }, 10000, "late answer delivered")
            wait(500)
            compare(flow.pipeline.logs.count, 0)
            compare(flow.currentStep, 1)
            compare(flow.pipeline.step, 0 /* idle */)
            compare(WizardFixture.requestLines().length, 1)
            verify(!WizardFixture.segmentsFileExists())

            // A run started right after is clean.
            WizardFixture.serveStory(0, true)
            settle("stylePage")
            clickOnPage("startButton")
            tryCompare(flow, "currentStep", 3, 90000)
            const lines = logTexts()
            compare(lines[0], "$ orelo mine --files 1 --mode full-mine")
            compare(lines.filter(function(l) { return l.startsWith("$ orelo mine") }).length, 1)
            compare(lines.filter(function(l) { return l === "⛏ Transcribing with Whisper..." }).length, 1)
        }

        // Closing the tab mid-run: the run writes nothing, the next wizard starts fresh.
        function test_4_closedMidRun() {
            WizardFixture.serveStory(2000, true)
            show()
            page().handleDrop([WizardFixture.river()])
            flow.startFromStyle()
            tryVerify(function() { return WizardFixture.requestLines().length === 1 }, 30000, "transcription asked")
            closeView()
            show()
            compare(stepCaption(), "Into the Mine")
            compare(flow.droppedFiles.count, 0)
            tryVerify(function() { return WizardFixture.answeredCount() >= 1 }, 10000, "late answer delivered")
            wait(500)
            compare(flow.pipeline.logs.count, 0)
            compare(WizardFixture.requestLines().length, 1)
            verify(!WizardFixture.segmentsFileExists())
            verify(!WizardFixture.projectExists("river"))
        }

        function test_5_errorBanner() {
            show()
            page().handleDrop([WizardFixture.brokenWav()])
            waitForProbes(1)
            flow.startFromStyle()
            settle("processingPage")
            tryVerify(function() { return find("errorBanner").visible }, 30000, "error banner")
            compare(find("errorText").text,
                    "Audio extraction failed: broken.wav: Invalid data found when processing input")
            compare(find("status").text, "Error")
            compare(flow.currentStep, 2)
            // The page shows the failed state: still title and pickaxe, and a way back that
            // asks nothing, since nothing is left to lose.
            compare(find("title").text, "The dig stopped")
            verify(!find("dotsTimer").running)
            verify(!find("pickaxe").swinging)
            verify(!find("cancelButton").visible)
            shot("processing_error")
            click("failedBackButton")
            verify(!find("cancelDialog").visible)
            compare(flow.currentStep, 1)
            settle("stylePage")
        }

        // Audit reads a cut in Resolve: with dropped files its start stays on the setup page
        // and says so, asking nothing of the services.
        function test_auditOfDroppedFiles() {
            WizardFixture.serveStory(0, false)
            show()
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
            waitForProbes(2)
            click("modeCard3")
            compare(find("startLabel").text, "Start Audit")
            click("startButton")
            compare(flow.currentStep, 0)
            const problem = findChild(page(), "startProblem")
            verify(problem.visible)
            verify(problem.text.startsWith("An audit reads an existing cut in Resolve"), problem.text)
            shot("audit_of_files")
            // Above the start button, clear of the options, once the layout has placed it.
            const button = find("startButton")
            const options = find("runOptions")
            tryVerify(() => problem.mapToItem(view, 0, problem.height).y <= button.mapToItem(view, 0, 0).y
                            && problem.mapToItem(view, 0, 0).y >= options.mapToItem(view, 0, options.height).y,
                      5000, "the reason lies between the options and the button: " + problem.mapToItem(view, 0, 0).y
                            + " to " + problem.mapToItem(view, 0, problem.height).y + ", options end at "
                            + options.mapToItem(view, 0, options.height).y + ", button at " + button.mapToItem(view, 0, 0).y)
            compare(WizardFixture.requestLines().length, 0)
            compare(flow.pipeline.logs.count, 0)
        }

        function test_6_resolveNotConnected() {
            show()
            tryVerify(function() { return flow.resolveBridge.statusMessage !== "Not connected" }, 20000)
            click("resolveTab")
            compare(find("connectionStatus").text, "Not Connected")
            compare(find("projectName").text, "DaVinci Resolve not detected")
            verify(!find("timelinePicker").visible)
            verify(!find("optionsColumn").visible)
            tryVerify(function() { return !find("dropZone").visible })
            shot("resolve_not_connected")
        }

        function test_7_resolveConnected() {
            WizardFixture.resolveRunning("Harbour Interviews", ["Cut 1", "Cut 2", "Selects"])
            show()
            tryVerify(function() { return flow.resolveBridge.timelines.count === 3 }, 20000, "timelines read")
            click("resolveTab")
            compare(find("connectionStatus").text, "Connected")
            compare(find("projectName").text, "Harbour Interviews")
            const box = find("timelineBox")
            compare(box.count, 4)
            compare(box.displayText, "Select a timeline\u2026")
            verify(find("optionsColumn").visible)
            verify(!flow.actionEnabled)
            verify(!findChild(find("startButton"), "actionShadow").visible)
            verify(!find("sourcePreview").visible)
            box.activated(2)
            compare(flow.selectedTimeline, "Cut 2")
            verify(find("sourcePreview").visible)
            verify(flow.actionEnabled)
            shot("resolve_connected")
            box.activated(0)
            compare(flow.selectedTimeline, undefined)
            verify(!find("sourcePreview").visible)
            // The files tab keeps its own state; back on Resolve the choice is as it was.
            box.activated(1)
            flow.chooseSource(0)
            verify(find("dropZone").visible)
            flow.chooseSource(1)
            compare(flow.selectedTimeline, "Cut 1")
        }

        function test_8_recentMines() {
            WizardFixture.saveProject("Harbour, day one", 1700000100, 12, 5, "campfire")
            WizardFixture.saveProject("Workshop", 1700000200, 0, 7.5)
            WizardFixture.saveProject("Old boats", 1700000050, 3, 45)
            WizardFixture.saveProject("Oldest", 1700000000, 2, 10)
            show()
            verify(find("recentMines").visible)
            verify(findChild(view, "recentMine2") !== null)
            verify(findChild(view, "recentMine3") === null)
            // Only a mine saved with a preset names it.
            verify(!findChild(find("recentMine0"), "minePreset").visible)
            verify(findChild(find("recentMine1"), "minePreset").visible)
            compare(findChild(find("recentMine1"), "minePreset").text, "campfire")
            shot("recent_mines")

            // The trash asks first; "Cancel" keeps the folder.
            const dialog = find("deleteMineDialog")
            mouseClick(findChild(find("recentMine0"), "deleteMine"))
            tryCompare(dialog, "opened", true)
            verify(findChild(dialog, "dialogMessage").text.indexOf("Workshop") >= 0)
            shot("delete_mine_dialog")
            mouseClick(findChild(dialog, "dialogCancelButton"))
            tryCompare(dialog, "visible", false)
            verify(WizardFixture.projectExists("Workshop"))

            // Confirmed, it deletes without opening; the fourth mine moves up.
            mouseClick(findChild(find("recentMine0"), "deleteMine"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "dialogConfirmButton"))
            tryCompare(dialog, "visible", false)
            compare(flow.currentStep, 0)
            verify(!WizardFixture.projectExists("Workshop"))
            tryVerify(function() { return flow.recentMines.count === 3 && flow.recentMines.get(2).timeline === "Oldest" })

            // A mine with results opens on the review step, once the rows of the shorter list stand still.
            Gestures.click(test, find("recentMine1"))
            compare(flow.currentStep, 3)
            compare(flow.loadedProject.timeline, "Old boats")
            compare(flow.targetMinutes, 45)
        }

        // A loaded length outside the slider's steps stays until the user moves the slider.
        function test_9_lengthAndOptions() {
            WizardFixture.saveProject("Workshop", 1700000200, 0, 45)
            show()
            click("recentMine0")
            compare(flow.currentStep, 1)
            settle("stylePage")
            click("stepMarker0")
            compare(flow.currentStep, 0)
            settle("setupPage")
            page().handleDrop([WizardFixture.river()])
            compare(find("lengthText").text, "45 min")
            compare(flow.targetMinutes, 45)
            compare(find("creditsText").text, "~5 credits")
            const slider = find("lengthSlider")
            compare(slider.value, 30)
            compare(flow.targetMinutes, 45)
            slider.forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(flow.targetMinutes, 29)
            compare(find("lengthText").text, "29 min")

            click("modeCard3")
            compare(flow.selectedMode, 3)
            compare(find("startLabel").text, "Start Audit")
            compare(findChild(find("modeCard3"), "modeLabel").text, "Audit")
            compare(find("creditsText").text, "~1 credit")

            const languages = find("languageBox")
            compare(languages.count, 13)
            compare(languages.currentText, "Auto-detect")
            languages.activated(7)
            compare(flow.selectedLanguage, "ja")
            compare(languages.currentText, "Japanese")

            click("stepMarker4") // ahead: nothing happens
            compare(flow.currentStep, 0)
        }


        // Runs the two interviews from the setup page to the review step.
        function mineBoth() {
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
            waitForProbes(2)
            click("startButton")
            settle("stylePage")
            clickOnPage("startButton")
            tryCompare(flow, "currentStep", 3, 90000)
            settle("reviewPage")
        }
        function echoLineCount() {
            clickOnPage("echoTab")
            const lines = findChild(page(), "transcriptLines")
            tryVerify(function() { return findChild(page(), "transcriptView").visible }, 5000, "The Echo shown")
            return lines.count
        }

        // A mine opened from the recent mines: The Echo shows its transcript, and "Re-mine" runs it
        // again from its own files under its own name.
        function test_11_remineOpenedMine() {
            WizardFixture.serveStory(0, false)
            show()
            mineBoth()
            compare(echoLineCount(), 4)
            closeView()

            show()
            click("recentMine0")
            compare(flow.currentStep, 3)
            settle("reviewPage")
            // Its preview hears each file as the mine did, from the mine's layout, not the caches.
            verify(page().review.layout !== undefined, "the review is given the mine's layout")
            compare(echoLineCount(), 4)
            clickOnPage("skipToExportButton")
            settle("donePage")
            clickOnPage("restyleButton")
            settle("stylePage")
            WizardFixture.serveStory(0, false)
            clickOnPage("startButton")
            compare(flow.startProblem, "")
            settle("processingPage")
            tryCompare(flow, "currentStep", 3, 90000)
            compare(logTexts()[0], "$ orelo mine --reload Dropped Files (2)")
            verify(WizardFixture.requestLines().indexOf("POST /v1/messages") >= 0)
            compare(WizardFixture.projectFolders("Dropped Files (2)").length, 1)
        }

        // A saved mine whose files are gone: the style page's start is greyed and says why before
        // it is pressed, and a press stays on the page.
        function test_12_remineWithFilesGone() {
            WizardFixture.saveProject("Workshop", 1700000200, 0, 7.5)
            show()
            click("recentMine0")
            settle("stylePage")
            const problem = findChild(page(), "startProblem")
            tryVerify(() => problem.visible, 5000, "the reason shows before the start is pressed")
            compare(problem.text, "The media of this mine are gone: Workshop.wav is no longer at /media.")
            verify(!findChild(page(), "startButton").enabled)
            clickOnPage("startButton")
            compare(flow.currentStep, 1)
            verify(problem.visible)
            compare(problem.text, "The media of this mine are gone: Workshop.wav is no longer at /media.")
            // The reason takes its own room between the scrolled options and the buttons.
            const scroll = findChild(page(), "styleScroll")
            verify(scroll.mapToItem(page(), 0, scroll.height).y <= problem.mapToItem(page(), 0, 0).y,
                   "the options end at " + scroll.mapToItem(page(), 0, scroll.height).y + ", the reason starts at "
                   + problem.mapToItem(page(), 0, 0).y)
            verify(problem.mapToItem(page(), 0, problem.height).y <= find("backButton").mapToItem(page(), 0, 0).y)
            shot("start_problem")
            compare(WizardFixture.requestLines().length, 0)
            // Back on the setup page the opened mine is still the source: the page says so, its
            // greyed start gives the same reason, and the offer to drop the mine ends both.
            click("stepMarker0")
            settle("setupPage")
            const reopened = findChild(page(), "reopenedSource")
            tryVerify(() => reopened.visible)
            verify(findChild(page(), "reopenedSourceText").text.indexOf("\u201cWorkshop\u201d") >= 0)
            tryVerify(() => findChild(page(), "startProblem").visible)
            compare(findChild(page(), "startProblem").text, "The media of this mine are gone: Workshop.wav is no longer at /media.")
            verify(!flow.actionEnabled)
            shot("reopened_mine_source")
            click("dropReopenedSource")
            compare(flow.loadedProject, undefined)
            tryVerify(() => !reopened.visible)
            verify(!findChild(page(), "startProblem").visible)
        }

        // A build runs once at a time: the results page made after "Send to Resolve" says that it
        // runs, a press starts nothing, and its end shows the outcome.
        function test_13_oneBuildAtATime() {
            WizardFixture.serveStory(0, false)
            show()
            mineBoth()
            const returned = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'buildReturned' }", test)
            returned.target = flow
            WizardFixture.holdResolveScripts(true)
            clickOnPage("sendToResolveButton")
            settle("donePage")
            verify(flow.building)
            compare(find("buildLabel").text, "Building in Resolve...")
            clickOnPage("buildButton")
            clickOnPage("buildButton")
            verify(flow.building)
            verify(!find("buildStatusLine").visible)
            WizardFixture.holdResolveScripts(false)
            tryVerify(function() { return find("buildStatusLine").visible }, 60000, "build answered")
            compare(find("buildLabel").text, "Build Timeline in Resolve")
            verify(find("buildStatusLine").text.startsWith("\u2717"), find("buildStatusLine").text)
            verify(!flow.building)
            compare(returned.count, 1)
        }

        // On a full disk a Send whose story or plan cannot be written builds nothing: the results
        // page says so with the cause, and Resolve gets no timeline.
        function test_13_sendOnAFullDisk_data() {
            return [{ tag: "the segments file", file: "segments.json", segmentsFit: false },
                    { tag: "the build's plan", file: "build_plan.json", segmentsFit: true }]
        }
        function test_13_sendOnAFullDisk(data) {
            WizardFixture.serveStory(0, false)
            WizardFixture.resolveWithInterviews("Harbour Interviews")
            show()
            mineBoth()
            const before = WizardFixture.resolveTimelines()
            const segments = WizardFixture.cacheFileSize("segments.json")
            verify(segments > 0)
            // Room for the story sent (the same as the run wrote) but not for its plan, or for neither.
            WizardFixture.limitFileSize(data.segmentsFit ? segments + 1 : 16)
            clickOnPage("sendToResolveButton")
            settle("donePage")
            tryVerify(() => !flow.building && find("buildStatusLine").visible, 60000, "the build's outcome")
            WizardFixture.limitFileSize(-1)
            const line = find("buildStatusLine").text
            verify(line.startsWith("\u2717 Could not write"), line)
            verify(line.indexOf(data.file) >= 0, line)
            verify(line.indexOf("nothing was built") >= 0, line)
            compare(WizardFixture.resolveTimelines(), before)
        }

        // A removal carried to the exports on a full disk: the results page says the edit was not
        // saved, and that the review's log of it was not written either.
        function test_13_skipOnAFullDisk() {
            WizardFixture.saveProject("Workshop", 1700000200, 3, 5)
            show()
            click("recentMine0")
            settle("reviewPage")
            page().review.deleteSegment(1)
            WizardFixture.limitFileSize(16)
            clickOnPage("skipToExportButton")
            settle("donePage")
            const problems = find("storyProblems")
            tryVerify(() => problems.text.indexOf("review_actions.json") >= 0, 10000,
                      "the review's log said: " + problems.text)
            WizardFixture.limitFileSize(-1)
            verify(problems.visible)
            const lines = problems.text.split("\n")
            // Its file is on no disk here, so the edit, which would place none of the mine's moments,
            // is refused before the full disk is met; the review's log still meets it.
            verify(lines[0].startsWith("\u26a0 Your edit was not saved: "), lines[0])
            verify(lines[1].startsWith("\u26a0 This review's removals and moves were not added to "), lines[1])
        }

        // The timeline picker offers only Resolve's timelines: a loaded mine of files selects none,
        // a mine of a timeline selects it, and timelines made since show when the page comes back.
        function test_14_timelinePicker() {
            WizardFixture.resolveRunning("Harbour Interviews", ["Cut 1"])
            WizardFixture.saveProject("Workshop", 1700000200, 0, 5)
            WizardFixture.saveProject("Cut 1", 1700000100, 0, 5)
            show()
            tryVerify(function() { return flow.resolveBridge.timelines.count === 1 }, 20000, "timelines read")
            click("recentMine0")
            settle("stylePage")
            compare(flow.loadedProject.timeline, "Workshop")
            compare(flow.selectedTimeline, undefined)
            WizardFixture.resolveRunning("Harbour Interviews", ["Cut 1", "Story Cut"])
            click("stepMarker0")
            settle("setupPage")
            click("resolveTab")
            tryVerify(function() { return flow.resolveBridge.timelines.count === 2 }, 20000, "timelines read again")
            const box = find("timelineBox")
            compare(box.displayText, "Select a timeline\u2026")
            tryCompare(box, "count", 3)
            click("recentMine1")
            compare(flow.selectedTimeline, "Cut 1")
        }

        // Leaving the tab while a mine runs asks first: "Keep Mining" stays with the run, leaving
        // stops it and nothing more is asked of the services.
        function test_15_leavingARunningMine() {
            WizardFixture.serveStory(3000, true)
            const content = createTemporaryObject(contentComponent, harness)
            tryVerify(function() { return findChild(content, "mineView") !== null }, 60000, "the wizard is shown")
            view = findChild(content, "mineView")
            waitForRendering(content)
            page().handleDrop([WizardFixture.river()])
            flow.startFromStyle()
            verify(flow.mining)
            tryVerify(function() { return WizardFixture.requestLines().length === 1 }, 30000, "transcription asked")

            const account = findChild(content, "sidebarItem_Account")
            const dialog = findChild(content, "leaveMineDialog")
            mouseClick(account)
            tryCompare(dialog, "opened", true)
            compare(content.selectedTab, 1)
            shot("leave_mine_dialog")
            mouseClick(findChild(dialog, "dialogCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(content.selectedTab, 1)
            verify(findChild(content, "mineView") === view)
            verify(flow.mining)

            mouseClick(account)
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "dialogConfirmButton"))
            tryCompare(content, "selectedTab", 0)
            view = null
            tryVerify(function() { return findChild(content, "mineView") === null }, 5000, "the wizard is gone")
            tryVerify(function() { return WizardFixture.answeredCount() >= 1 }, 10000, "late answer delivered")
            compare(WizardFixture.requestLines().length, 1)
            verify(!WizardFixture.segmentsFileExists())
        }

        function edlClips(path) {
            return PageTestFiles.readFile(path).split("\n").filter(function(l) { return l.startsWith("* FROM CLIP NAME: ") })
                   .map(function(l) { return l.substring(18) })
        }

        // From dropped files to the results: the style page's choices reach the story request,
        // the results page shows the run's story, writes the three edit lists, and after a
        // re-mine lists the earlier result beside the current one.
        function test_10_storyToResults() {
            WizardFixture.serveStory(0, false)
            show()
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
            waitForProbes(2)
            click("startButton")
            settle("stylePage")

            clickOnPage("preset_campfire")
            compare(flow.selectedPresetId, "campfire")
            mouseClick(findChild(page(), "notesBox"), 30, 20)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_O)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_T)
            keyClick(Qt.Key_S)
            compare(flow.directorNotes, "boats")
            shot("style_preset")
            clickOnPage("startButton")
            settle("processingPage")
            tryCompare(flow, "currentStep", 3, 90000)
            verify(WizardFixture.requestBodyContains(1, "boats"))

            settle("reviewPage")
            clickOnPage("skipToExportButton")
            settle("donePage")
            verify(find("countLine").text.match(/^2 story moments  0:\d\d$/), find("countLine").text)
            compare(findChild(find("stat_Segments"), "statValue").text, "2")
            compare(findChild(find("stat_Acts"), "statValue").text, "1")
            compare(find("actBars").count, 1)
            compare(find("ticks").count, 2)
            verify(!find("mineHistory").visible)

            const dir = flow.pipeline.lastExportDir
            verify(dir !== undefined && dir !== null && dir !== "")
            clickOnPage("exportFCPXMLButton")
            clickOnPage("exportPremiereButton")
            clickOnPage("exportEDLButton")
            compare(page().lastExportFailure, "")
            compare(view.revealer.calls, ["reveal " + dir + "/story_edit.fcpxml", "reveal " + dir + "/story_edit_premiere.xml",
                                          "reveal " + dir + "/story_edit.edl"])
            compare(PageTestFiles.fcpxmlProblems(dir + "/story_edit.fcpxml"), "")
            compare(PageTestFiles.xmlProblems(dir + "/story_edit_premiere.xml"), "")
            verify(PageTestFiles.readFile(dir + "/story_edit_premiere.xml").indexOf("laugh.mov") >= 0)
            // The story's order: the laugh first, then the river.
            compare(edlClips(dir + "/story_edit.edl"), ["laugh.mov", "river.wav"])
            find("doneScroll").contentY = 0
            shot("results")

            // Resolve is not running: the build button shows its work, then the failure.
            clickOnPage("buildButton")
            compare(find("buildLabel").text, "Building in Resolve...")
            shotWhile("results_building", () => find("buildLabel").text === "Building in Resolve...")
            tryVerify(function() { return find("buildStatusLine").visible }, 60000, "build answered")
            compare(find("buildLabel").text, "Build Timeline in Resolve")
            verify(find("buildStatusLine").text.startsWith("\u2717"), find("buildStatusLine").text)
            shot("results_build_failed")

            // A re-mine: the same answer again is no new version, but the story it leaves after a
            // moment is dropped in review is, and the results page lists the first result too.
            clickOnPage("restyleButton")
            settle("stylePage")
            compare(flow.selectedPresetId, "campfire")
            compare(flow.directorNotes, "boats")
            clickOnPage("startButton")
            tryCompare(flow, "currentStep", 3, 90000)
            settle("reviewPage")
            page().review.deleteSegment(1)
            clickOnPage("skipToExportButton")
            settle("donePage")
            tryVerify(function() { return find("mineHistory").visible }, 5000, "history shown")
            const rows = page().historyRows
            compare(rows.length, 2)
            compare(rows[0].versionTag, "v1")
            compare(rows[0].segmentsText, "2 segments")
            verify(!rows[0].current)
            compare(rows[1].versionTag, "v2")
            compare(rows[1].trailingText, "current")
            verify(find("historyRow_v1").visible)
            scrollTo(find("mineHistory"))
            shot("results_history")
        }

        // The setup page by keyboard alone: Tab visits every control in reading order, each with
        // its focus mark; Space and Enter press what has the focus; Escape closes the question
        // before a mine is deleted; the start goes on to the style page, whose controls Tab
        // reaches too.
        function test_keyboardSetup() {
            failOnWarning(/ReferenceError|TypeError/)
            WizardFixture.saveProject("Workshop", 1700000200, 0, 5)
            show()
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
            waitForProbes(2)
            waitForRendering(view)
            view.forceActiveFocus()
            compare(Keyboard.tabWalk(test, view, 40),
                    ["filesTab", "resolveTab", "recentMine0", "deleteMine", "removeFile", "removeFile",
                     "addMoreButton", "clearAllButton", "modeCard0", "modeCard1", "modeCard2", "modeCard3",
                     "languageBox", "lengthSlider", "startButton"])

            Keyboard.tabTo(test, view, "modeCard2")
            keyClick(Qt.Key_Return)
            compare(flow.selectedMode, 2)
            Keyboard.tabTo(test, view, "modeCard0", true)
            keyClick(Qt.Key_Space)
            compare(flow.selectedMode, 0)

            Keyboard.tabTo(test, view, "removeFile", true)
            keyClick(Qt.Key_Space)
            compare(flow.droppedFiles.count, 1)
            // The focus stays in the list, on the row that took the removed one's place, ringed.
            compare(Keyboard.nameOf(Keyboard.focusItem(view)), "removeFile")
            verify(Keyboard.markShown(Keyboard.focusItem(view)))

            // The question takes the keyboard; Escape leaves the mine as it was.
            Keyboard.tabTo(test, view, "deleteMine", true)
            const dialog = find("deleteMineDialog")
            keyClick(Qt.Key_Enter)
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Tab)
            const inDialog = Keyboard.nameOf(Keyboard.focusItem(view))
            verify(inDialog === "dialogCancelButton" || inDialog === "dialogConfirmButton",
                   "Tab in the open question goes to " + inDialog)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(flow.recentMines.count, 1)
            // The focus is back where the question was asked, with its ring.
            tryVerify(() => Keyboard.nameOf(Keyboard.focusItem(view)) === "deleteMine", 5000,
                      "the focus goes back to the delete control")
            verify(Keyboard.markShown(Keyboard.focusItem(view)), "the delete control shows its ring")

            Keyboard.tabTo(test, view, "resolveTab", true)
            keyClick(Qt.Key_Space)
            compare(flow.sourceMode, ModelEnums.SourceMode.resolve)
            Keyboard.tabTo(test, view, "filesTab", true)
            keyClick(Qt.Key_Return)
            compare(flow.sourceMode, ModelEnums.SourceMode.files)

            Keyboard.tabTo(test, view, "startButton")
            shot("keyboard_start_focused")
            keyClick(Qt.Key_Return)
            settle("stylePage")
            waitForRendering(view)
            page().forceActiveFocus()
            const stops = Keyboard.tabWalk(test, page(), 40)
            for (const name of ["magicModeCard", "backButton", "startButton"])
                verify(stops.indexOf(name) >= 0, name + " is not among " + JSON.stringify(stops))
            shot("keyboard_style")
            // A done step's marker takes the wizard back and lets the focus go as its step stops
            // being done: no complaint, and no ring left on it.
            failOnWarning(/activeFocusOnTab/)
            // A page that comes in from the keyboard takes the focus to its first control, ringed.
            const focusOnPage = () => {
                tryVerify(() => {
                    for (let i = Keyboard.focusItem(view); i; i = i.parent) {
                        if (i === page())
                            return true
                    }
                    return false
                }, 5000, "the focus is on the new page")
                const focused = Keyboard.focusItem(view)
                tryVerify(() => Keyboard.markShown(focused), 5000,
                          "the focus on the new page (" + Keyboard.nameOf(focused) + ", " + focused + ") shows its ring")
            }
            Keyboard.tabTo(test, view, "stepMarker0", true)
            keyClick(Qt.Key_Space)
            settle("setupPage")
            focusOnPage()
            compare(Keyboard.nameOf(Keyboard.focusItem(view)), "filesTab")
            verify(!Keyboard.markShown(find("stepMarker0")), "the setup step's marker keeps a ring")
            Keyboard.tabTo(test, view, "startButton")
            keyClick(Qt.Key_Return)
            settle("stylePage")
            focusOnPage()
            verify(!Keyboard.markShown(find("stepMarker0")), "the setup step's marker keeps a ring")
            Keyboard.tabTo(test, view, "backButton")
            keyClick(Qt.Key_Space)
            settle("setupPage")

            // "Clear All" from the keyboard hands the focus to "Browse…", where the files come in.
            Keyboard.tabTo(test, view, "clearAllButton")
            keyClick(Qt.Key_Return)
            compare(flow.droppedFiles.count, 0)
            compare(Keyboard.nameOf(Keyboard.focusItem(view)), "browseButton")
            verify(Keyboard.markShown(Keyboard.focusItem(view)))
            Keyboard.waitUntilSeen(test, Keyboard.focusItem(view), "browseButton")
        }

        // Two cards that both hold "C0001.MOV": the list shows each with the folder that tells
        // them apart and the whole path in its tooltip; alone again, a file shows its bare name.
        function test_filesOfOneName() {
            show()
            page().handleDrop(["file:///cards/CARD_A/CLIP/C0001.MOV", "file:///cards/CARD_B/CLIP/C0001.MOV",
                               "file:///cards/CARD_B/CLIP/C0002.MOV"])
            compare(flow.droppedFiles.count, 3)
            const names = () => [0, 1, 2].slice(0, flow.droppedFiles.count)
                                         .map(i => findChild(find("fileRow" + i), "fileName").text)
            compare(names(), ["CARD_A/CLIP/C0001.MOV", "CARD_B/CLIP/C0001.MOV", "C0002.MOV"])
            const row = find("fileRow1")
            compare(row.ToolTip.text, "/cards/CARD_B/CLIP/C0001.MOV")
            shot("files_of_one_name")
            flow.droppedFiles.remove(flow.droppedFiles.data(flow.droppedFiles.index(0, 0), idRole))
            compare(names(), ["C0001.MOV", "C0002.MOV"])
        }

        // From the window's minimum width up, the step indicator fits in the wizard and the
        // pages stay inside it.
        function test_11_stepIndicatorFits() {
            const sidebar = 220.5
            for (const windowWidth of [900, 905, 912, 918, 925, 940, 1100]) {
                tabArea.width = windowWidth - sidebar
                view = viewComponent.createObject(tabArea)
                waitForRendering(view)
                const indicator = find("stepIndicator")
                verify(indicator.x >= 0 && indicator.x + indicator.width <= Math.ceil(view.width),
                       windowWidth + ": the indicator spans " + indicator.x + " to " + (indicator.x + indicator.width)
                       + " in " + view.width)
                let end = indicator.mapToItem(view, 0, 0).x
                for (let i = 0; i < 5; ++i) {
                    const marker = find("stepMarker" + i)
                    const left = marker.mapToItem(view, 0, 0).x
                    verify(left >= end, windowWidth + ": marker " + i + " overlaps the one before")
                    end = left + marker.width
                    compare(find("stepCaption" + i).truncated, false)
                    // Every step is joined to the next one.
                    if (i < 4)
                        verify(find("stepConnector" + i).dotCount >= 2,
                               windowWidth + ": connector " + i + " shows " + find("stepConnector" + i).dotCount + " dots in "
                               + find("stepConnector" + i).width)
                }
                // The right margin, to the layout's rounding.
                verify(end <= view.width - 31, windowWidth + ": the last marker ends at " + end)
                const pages = find("pageArea")
                const at = pages.mapToItem(view, 0, 0).x
                verify(at >= 0 && at + pages.width <= Math.ceil(view.width), // the layout rounds up
                       windowWidth + ": the page area spans " + at + " to " + (at + pages.width) + " in " + view.width)
                if (windowWidth === 900)
                    shot("minimum_width")
                view.destroy()
                view = null
            }
        }

        // Each connector's dots lie halfway between the step before and the step after it, at the
        // window's minimum, at its first size and wider; and at the minimum, 900 x 600, the
        // chosen timeline's preview holds its gem inside its card.
        function test_11_stepDotsAndPreviewInPlace() {
            WizardFixture.resolveRunning("Harbour Interviews", ["Cut 1", "Cut 2 with a name long enough to elide"])
            const sidebar = 220.5
            for (const windowWidth of [900, 1000, 1100, 1300, 1600]) {
                tabArea.width = windowWidth - sidebar
                tabArea.height = 600
                view = viewComponent.createObject(tabArea)
                waitForRendering(view)
                for (let i = 0; i < 4; ++i) {
                    const before = find("stepMarker" + i)
                    const after = find("stepMarker" + (i + 1))
                    const dots = find("stepConnector" + i).children[0]
                    const from = dots.mapToItem(view, 0, 0).x
                    const to = from + dots.width
                    // Where the step's caption ends, which is what the eye sees of it.
                    const caption = find("stepCaption" + i)
                    const stepEnds = caption.mapToItem(view, caption.width, 0).x
                    const nextStarts = after.mapToItem(view, 0, 0).x
                    verify(from >= stepEnds && to <= nextStarts,
                           windowWidth + ": connector " + i + "'s dots span " + from + " to " + to
                           + ", between step " + i + " ending at " + stepEnds + " and the next starting at " + nextStarts)
                    // Halfway between the two, not pressed against either.
                    verify(Math.abs((from + to) / 2 - (stepEnds + nextStarts) / 2) <= 2,
                           windowWidth + ": connector " + i + "'s dots centre on " + (from + to) / 2 + ", the gap's on "
                           + (stepEnds + nextStarts) / 2)
                    // The dots of a connector are on the steps' line, not under or over it.
                    const middle = dots.mapToItem(view, 0, dots.height / 2).y
                    const badgeMiddle = before.mapToItem(view, 0, before.height / 2).y
                    verify(Math.abs(middle - badgeMiddle) <= 1, windowWidth + ": connector " + i + " at " + middle
                           + ", steps at " + badgeMiddle)
                }
                if (windowWidth === 900) {
                    tryVerify(function() { return flow.resolveBridge.timelines.count === 2 }, 20000, "timelines read")
                    click("resolveTab")
                    find("timelineBox").activated(2)
                    const preview = find("sourcePreview")
                    tryVerify(() => preview.visible && !find("dropZone").visible, 5000, "the preview shows")
                    scrollTo(preview)
                    const gem = findChild(preview, "previewGem")
                    verify(gem !== null)
                    const right = gem.mapToItem(preview, gem.width, 0).x
                    verify(right <= preview.width - 10, "the gem ends at " + right + " in a card of " + preview.width)
                    verify(preview.mapToItem(view, preview.width, 0).x <= view.width, "the card is inside the page")
                    shot("minimum_window_resolve_preview")
                }
                shot("step_indicator_" + windowWidth)
                view.destroy()
                view = null
            }
            tabArea.height = Qt.binding(() => harness.height)
        }

        // The window at its minimum, 900 x 600: the mode cards hold their names, and the reason a
        // start stayed lies between the options and the start button, all inside the page.
        // A file's note (a reason ffprobe gives) stays on its row at the smallest window: it
        // elides, and the row's remove button stays in reach, inside the row.
        function test_11_aLongNoteKeepsTheRemoveButton() {
            tabArea.width = 900 - 220.5
            tabArea.height = 600
            view = viewComponent.createObject(tabArea)
            waitForRendering(view)
            page().handleDrop([WizardFixture.brokenWav()])
            waitForProbes(1)
            const row = find("fileRow0")
            const problem = findChild(row, "fileProblem")
            tryVerify(() => problem.visible && problem.text.indexOf("not readable as media") === 0, 10000, problem.text)
            waitForRendering(view)
            const remove = findChild(row, "removeFile")
            const removeAt = remove.mapToItem(row, 0, 0).x
            verify(remove.width >= 24 && removeAt + remove.width <= row.width,
                   "the remove button spans " + removeAt + " to " + (removeAt + remove.width) + " in a row of " + row.width)
            const problemEnd = problem.mapToItem(row, problem.width, 0).x
            verify(problemEnd <= removeAt, "the note ends at " + problemEnd + ", the remove button starts at " + removeAt)
            shot("long_file_note")
        }

        function test_11_minimumWindowSetup() {
            tabArea.width = 900 - 220.5
            tabArea.height = 600
            view = viewComponent.createObject(tabArea)
            waitForRendering(view)
            page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
            waitForProbes(2)
            for (let mode = 0; mode < 4; ++mode) {
                const card = find("modeCard" + mode)
                const label = findChild(card, "modeLabel")
                const at = label.mapToItem(card, 0, 0).x
                verify(at >= 0 && at + label.implicitWidth <= card.width,
                       label.text + " spans " + at + " to " + (at + label.implicitWidth) + " in its card of " + card.width)
                compare(label.truncated, false)
            }
            shot("minimum_window_setup")
            click("modeCard3")
            click("startButton")
            const problem = findChild(page(), "startProblem")
            verify(problem.visible)
            shot("minimum_window_audit_of_files")
            const button = find("startButton")
            const options = find("runOptions")
            tryVerify(() => problem.mapToItem(view, 0, problem.height).y <= button.mapToItem(view, 0, 0).y
                            && problem.mapToItem(view, 0, 0).y >= options.mapToItem(view, 0, options.height).y,
                      5000, "the reason lies between the options and the button: " + problem.mapToItem(view, 0, 0).y
                            + " to " + problem.mapToItem(view, 0, problem.height).y + ", options end at "
                            + options.mapToItem(view, 0, options.height).y + ", button at " + button.mapToItem(view, 0, 0).y)
            verify(button.mapToItem(view, 0, button.height).y <= view.height, "the start button is inside the page")
            tabArea.height = Qt.binding(() => harness.height)
        }

        // Every row of a picker reads in the window's colours: the row under the pointer or keys
        // and the chosen row too.
        function openPicker(box) {
            box.forceActiveFocus()
            box.popup.open()
            tryCompare(box.popup, "opened", true)
        }
        function checkRowsReadable(box) {
            const list = box.popup.contentItem
            keyClick(Qt.Key_Down)
            verify(box.highlightedIndex !== box.currentIndex, "a row other than the chosen one is highlighted")
            for (let i = 0; i < box.count; ++i) {
                const row = list.itemAtIndex(i)
                if (!row)
                    continue
                const layers = [box.popup.background.color]
                if (row.background && row.background.visible)
                    layers.push(row.background.color)
                const ratio = Contrast.ratio(row.contentItem.color, layers)
                verify(ratio >= 4.5, box.objectName + " row " + i + (i === box.highlightedIndex ? " (highlighted)" : "")
                       + (i === box.currentIndex ? " (chosen)" : "") + " has contrast " + ratio.toFixed(2))
            }
        }
        function closePicker(box) {
            box.popup.close()
            tryCompare(box.popup, "visible", false)
        }

        // Names from Resolve and from saved mines are shown as written wherever the setup page
        // shows them, in the timeline picker's rows as well; the pickers stay readable.
        function test_12_outsideNamesInPickers() {
            const names = PlainTextCheck.hostileNames
            WizardFixture.resolveRunning(names[1], names)
            for (let i = 0; i < names.length; ++i)
                WizardFixture.saveProject(names[i], 1700000100 + i, 2, 5)
            show()
            tryVerify(function() { return flow.resolveBridge.timelines.count === 3 }, 20000, "timelines read")
            let seen = PlainTextCheck.check([view], names)
            compare(seen.faults, [])
            compare(seen.shown, 3) // the recent mines

            click("resolveTab")
            const box = find("timelineBox")
            box.activated(1)
            compare(flow.selectedTimeline, names[0])
            compare(box.displayText, names[0])
            seen = PlainTextCheck.check([view], names)
            compare(seen.faults, [])
            verify(seen.shown >= 3, "project name, picker and preview show the names")

            openPicker(box)
            seen = PlainTextCheck.check([box.popup.contentItem], names)
            compare(seen.faults, [])
            compare(seen.shown, 3)
            checkRowsReadable(box)
            shot("timeline_picker_open")
            closePicker(box)

            const languages = find("languageBox")
            openPicker(languages)
            checkRowsReadable(languages)
            shot("language_picker_open")
            closePicker(languages)
        }
    }
}
