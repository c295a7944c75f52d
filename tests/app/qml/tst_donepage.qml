import QtQuick
import QtTest
import OreloManager
import OreloTest
import "../../support/qml/PlainTextCheck.js" as PlainTextCheck
import "../../support/qml/MadeComponents.js" as MadeComponents
import "../../support/qml/Keyboard.js" as Keyboard

// The results page with a real pipeline object, a recording file revealer and real files.
Item {
    id: testRoot
    width: 760
    height: 1800

    Component {
        id: pipelineComponent
        LocalPipeline {}
    }
    Component {
        id: revealerComponent
        RecordingFileRevealer {}
    }
    Component {
        id: ratingComponent
        QtObject { property var rating: null }
    }
    Component {
        id: pageComponent
        DonePage {
            width: parent.width
            height: parent.height
        }
    }

    TestCase {
        id: doneTest
        name: "DonePage"
        when: windowShown

        property LocalPipeline pipeline
        property RecordingFileRevealer revealer
        property QtObject ratingHost
        property string folder
        property var pages: []

        function init() {
            MadeComponents.failWhereUnmade(doneTest)
            pipeline = createTemporaryObject(pipelineComponent, testRoot)
            revealer = createTemporaryObject(revealerComponent, testRoot)
            ratingHost = createTemporaryObject(ratingComponent, testRoot)
            folder = PageTestFiles.newFolder()
        }
        // A page goes before the pipeline it reads.
        function cleanup() {
            for (const page of pages)
                page.destroy()
            pages = []
        }

        // `results` and `exportDir` (null for none) go into the pipeline, the rest onto the page.
        function makePage(props) {
            const all = Object.assign({ pipeline: pipeline, revealer: revealer, ratingHost: ratingHost,
                                        results: PageTestFiles.story(12, 185.4, [5, 4, 3]), exportDir: folder }, props || {})
            PageTestFiles.setResults(pipeline, all.results)
            PageTestFiles.setExportDir(pipeline, all.exportDir)
            delete all.results
            delete all.exportDir
            const page = createTemporaryObject(pageComponent, testRoot, all)
            pages.push(page)
            waitForRendering(page)
            return page
        }

        function find(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        function shoot(page, name) {
            if (Screenshots.folder === "")
                return
            tryVerify(() => page.showConfetti)
            wait(900)
            waitForRendering(page)
            grabImage(page).save(Screenshots.folder + "/" + name + ".png")
        }

        function test_figures() {
            PageTestFiles.setProbeDurations(pipeline, { "a.wav": 7000, "b.mov": 3800 })
            const page = makePage()
            // Twelve segments of 2 s: the story as cut, not the answer's estimate of 185.4 s.
            compare(find(page, "countLine").text, "12 story moments  0:24")
            verify(find(page, "timeSavedCard").visible)
            compare(find(page, "timeSavedHeadline").text, "~24 hours")
            compare(find(page, "timeSavedSource").text, "3.00 hrs source \u00d7 8 hrs/hr industry avg")
            compare(find(page, "ticks").count, 12)
            compare(find(page, "actBars").count, 3)
            verify(!find(page, "tickOverflow").visible)
            verify(!find(page, "magicExplanation").visible)
            verify(!find(page, "mineHistory").visible) // no earlier results in the folder
            tryVerify(() => page.showConfetti)
            tryVerify(() => find(page, "ringGem3").opacity === 1)
            // Each gem's shadow keeps its blur and drop when the gem is scaled up.
            const gem = find(page, "ringGem3")
            const gemShadow = findChild(gem, "gemShadow")
            tryVerify(() => Math.abs(gem.scale * gemShadow.blur - 8) < 1e-6 && Math.abs(gem.scale * gemShadow.offsetY - 4) < 1e-6)
            verify(Qt.colorEqual(gemShadow.color, Theme.opacity(Theme.chapterGems[3], 0.5)))
            verify(findChild(find(page, "ringPickaxe"), "pickaxeShadow").source)
        }

        // A bar at its least width still shows its act's whole name, centred under it.
        function test_actNamesAreWhole() {
            const names = ["The long opening", "Middle", "Resolution and aftermath"]
            const page = makePage({ results: PageTestFiles.story(40, 600, [38, 1, 1], "a.wav", names) })
            for (let i = 0; i < 3; ++i) {
                const label = find(page, "actName" + i)
                compare(label.text, names[i])
                verify(!label.truncated, names[i])
                verify(label.width >= label.implicitWidth, names[i])
            }
            const bar = find(page, "actBar2")
            const label = find(page, "actName2")
            compare(bar.width, 30)
            verify(label.width > bar.width)
            fuzzyCompare(bar.mapToItem(page, bar.width / 2, 0).x, label.mapToItem(page, label.width / 2, 0).x, 0.5)
            shoot(page, "donepage_act_names")
        }

        // A story the trim and the loudness check thinned: the tiles and bars count what is cut.
        // The subtitles are the cards of the SRT the mine holds (a build's blank spacers not counted),
        // whatever the answer's own list held.
        function test_keptStoryFigures() {
            let srt = ""
            for (let i = 0; i < 5; ++i)
                srt += (2 * i + 1) + "\n00:00:0" + i + ",000 --> 00:00:0" + i + ",500\nCard " + i + "\n\n"
                       + (2 * i + 2) + "\n00:00:0" + i + ",500 --> 00:00:0" + (i + 1) + ",000\n \n\n"
            verify(PageTestFiles.writeFile(folder + "/subtitles.srt", srt))
            const page = makePage({ results: PageTestFiles.thinnedStory() })
            compare(find(page, "countLine").text, "3 story moments  0:48")
            const tiles = {}
            for (const label of ["Segments", "Subtitles", "Duration", "Acts"])
                tiles[label] = findChild(find(page, "stat_" + label), "statValue").text
            compare(tiles, { Segments: "3", Subtitles: "5", Duration: "0:48", Acts: "2" })
            // A build writes the SRT again: the tile follows when the build reports.
            verify(PageTestFiles.writeFile(folder + "/subtitles.srt", "1\n00:00:00,000 --> 00:00:01,000\nOne card\n"))
            PageTestFiles.setBuildResult(pipeline, { outcome: "done", text: "Timeline built" })
            tryCompare(findChild(find(page, "stat_Subtitles"), "statValue"), "text", "1")
            const first = find(page, "actBar0")
            const second = find(page, "actBar1")
            fuzzyCompare(first.width / second.width, 40 / 8, 0.01)
            shoot(page, "results_kept_story")
        }

        function test_sectionsWithoutResults() {
            PageTestFiles.setProbeDurations(pipeline, { "a.wav": 36 })
            const page = makePage({ results: null, exportDir: null, isMagicMode: true })
            verify(!find(page, "countLine").visible)
            verify(!find(page, "storyPreview").visible)
            verify(!find(page, "statsCard").visible)
            verify(!find(page, "timeSavedCard").visible)
            verify(find(page, "magicExplanation").visible)
            verify(!find(page, "openExportFolder").visible)
            // Without an export folder the file buttons cast no shadow.
            verify(!findChild(find(page, "fileButton_subtitles.srt"), "fileButtonShadow").visible)
            // Taps with nothing to write do nothing.
            mouseClick(find(page, "exportEDLButton"))
            mouseClick(find(page, "fileButton_subtitles.srt"))
            compare(revealer.calls.length, 0)
        }

        function test_outsideTextIsPlain() {
            const page = makePage({ results: PageTestFiles.story(42, 100, [40, 2], "<i>clip</i>.wav") })
            compare(find(page, "tickOverflow").text, "+12")
            compare(find(page, "ticks").count, 30)
            const bar = find(page, "actBar0")
            verify(bar)
            PageTestFiles.setBuildResult(pipeline, { outcome: "failed", text: "<b>Timeline</b> not found" })
            compare(find(page, "buildStatusLine").textFormat, Text.PlainText)
            compare(find(page, "buildStatusLine").text, "\u2717 <b>Timeline</b> not found")

            // Act names from the model and a build's answer, wherever the page shows them.
            const names = PlainTextCheck.hostileNames
            const named = makePage({ results: PageTestFiles.story(6, 30, [2, 2, 2], names[0] + ".wav", names) })
            PageTestFiles.setBuildResult(pipeline, { outcome: "failed", text: names[1] })
            const seen = PlainTextCheck.check([named], names)
            compare(seen.faults, [])
            compare(seen.shown, 4)
        }

        function test_buildButtonStates() {
            const page = makePage()
            let builds = 0
            page.buildTimeline.connect(() => ++builds)
            const label = find(page, "buildLabel")
            const status = find(page, "buildStatusLine")
            compare(label.text, "Build Timeline in Resolve")
            verify(!status.visible)

            mouseClick(find(page, "buildButton"))
            compare(builds, 1)
            compare(label.text, "Building in Resolve...")
            mouseClick(find(page, "buildButton"))
            compare(builds, 1) // ignored while building
            // The build first clears its result: still building, no status line.
            PageTestFiles.setBuildResult(pipeline, null)
            compare(label.text, "Building in Resolve...")
            verify(!status.visible)
            shoot(page, "results_building")
            PageTestFiles.setBuildResult(pipeline, { outcome: "done", text: "Timeline built" })
            compare(label.text, "Build Timeline in Resolve")
            compare(status.text, "\u2713 Timeline built")
            compare(status.color, Theme.success)

            // A failure.
            mouseClick(find(page, "buildButton"))
            compare(builds, 2)
            // Until the build reports, the line falls back to the pipeline's last result.
            compare(status.text, "\u2713 Timeline built")
            PageTestFiles.setBuildResult(pipeline, { outcome: "failed", text: "No response from Resolve" })
            compare(label.text, "Build Timeline in Resolve")
            compare(status.color, Theme.accent)
            shoot(page, "results_build_failed")

            // The same text published again still ends the building state.
            mouseClick(find(page, "buildButton"))
            compare(label.text, "Building in Resolve...")
            PageTestFiles.setBuildResult(pipeline, { outcome: "failed", text: "No response from Resolve" })
            compare(label.text, "Build Timeline in Resolve")
            compare(builds, 3)
        }

        // A build the wizard started before the page was made: the page says so, a press starts
        // nothing, and its end shows the outcome.
        function test_buildStartedBeforeThePage() {
            PageTestFiles.setBuildResult(pipeline, null)
            const page = makePage({ buildRunning: true })
            let builds = 0
            page.buildTimeline.connect(() => ++builds)
            const label = find(page, "buildLabel")
            compare(label.text, "Building in Resolve...")
            mouseClick(find(page, "buildButton"))
            compare(builds, 0)
            PageTestFiles.setBuildResult(pipeline, { outcome: "done", text: "1/1 clips appended", placed: 1, total: 1 })
            page.buildRunning = false
            compare(label.text, "Build Timeline in Resolve")
            compare(find(page, "buildStatusLine").text, "\u2713 1/1 clips appended")
            mouseClick(find(page, "buildButton"))
            compare(builds, 1)
        }

        function test_resultHeldWhenThePageAppears() {
            // The build's line belongs to the story on the page: that story first, then its build.
            PageTestFiles.setResults(pipeline, PageTestFiles.story(12, 185.4, [5, 4, 3]))
            PageTestFiles.setBuildResult(pipeline, { outcome: "done", text: "Built before" })
            const page = makePage()
            compare(find(page, "buildStatusLine").text, "\u2713 Built before")
            compare(find(page, "buildLabel").text, "Build Timeline in Resolve")
        }

        function test_navigationAndRating() {
            const page = makePage({ canStartFresh: false })
            const calls = []
            page.backToReview.connect(() => calls.push("review"))
            page.restyle.connect(() => calls.push("restyle"))
            page.startOver.connect(() => calls.push("over"))
            mouseClick(find(page, "reviewButton"))
            mouseClick(find(page, "restyleButton"))
            mouseClick(find(page, "startOverButton"))
            compare(calls, ["review", "restyle", "over"])
            verify(!find(page, "startFreshButton").visible)

            compare(ratingHost.rating, null)
            mouseClick(find(page, "rateGood"))
            compare(ratingHost.rating, 1)
            verify(find(page, "rateGood").chosen)
            mouseClick(find(page, "rateNeedsWork"))
            compare(ratingHost.rating, 0)
            verify(!find(page, "rateGood").chosen)
            verify(find(page, "rateNeedsWork").chosen)
        }

        // "Mine another story" while a build runs stops the build: it asks first; with no build
        // running it goes at once.
        function test_startOverDuringABuildAsksFirst() {
            const page = makePage({ buildRunning: true })
            let over = 0
            page.startOver.connect(() => ++over)
            const dialog = find(page, "stopBuildDialog")
            mouseClick(find(page, "startOverButton"))
            tryCompare(dialog, "opened", true)
            compare(over, 0)
            shoot(page, "results_stop_build_dialog")
            mouseClick(findChild(dialog, "dialogCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(over, 0)
            compare(find(page, "buildLabel").text, "Building in Resolve...")
            mouseClick(find(page, "startOverButton"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "dialogConfirmButton"))
            tryCompare(dialog, "visible", false)
            compare(over, 1)
            page.buildRunning = false
            mouseClick(find(page, "startOverButton"))
            compare(over, 2)
            verify(!dialog.visible)
        }

        // "Clear caches & start fresh" throws away what later runs reuse: it asks first.
        function test_startFreshAsksFirst() {
            const page = makePage()
            let fresh = 0
            page.startFresh.connect(() => ++fresh)
            const dialog = find(page, "startFreshDialog")
            mouseClick(find(page, "startFreshButton"))
            tryCompare(dialog, "opened", true)
            compare(fresh, 0)
            shoot(page, "results_start_fresh_dialog")
            mouseClick(findChild(dialog, "dialogCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(fresh, 0)
            mouseClick(find(page, "startFreshButton"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog, "dialogConfirmButton"))
            tryCompare(dialog, "visible", false)
            compare(fresh, 1)
        }

        function test_historyRows() {
            PageTestFiles.writeResult(folder + "/mining_results_v1.json", PageTestFiles.story(1, 59.9, []))
            PageTestFiles.writeResult(folder + "/mining_results_v2.json", PageTestFiles.story(14, 247, [14]))
            PageTestFiles.writeResult(folder + "/mining_results_v007.json", PageTestFiles.story(3, 1e300, [3]))
            PageTestFiles.writeResult(folder + "/mining_results_vfinal.json", PageTestFiles.story(3, 3, []))
            PageTestFiles.writeFile(folder + "/mining_results_v8.json", "not json")
            PageTestFiles.setExportDir(pipeline, folder)
            const page = makePage()
            verify(find(page, "mineHistory").visible)
            compare(page.historyRows.length, 4)
            compare(page.historyRows.map(r => r.versionTag), ["v1", "v2", "v7", "v4"])
            compare(page.historyRows[0].segmentsText, "1 segments")
            compare(page.historyRows[0].durationText, "0:02")
            compare(page.historyRows[1].durationText, "0:28")
            compare(page.historyRows[3].trailingText, "current")
            compare(page.historyRows[3].durationText, "0:24")
            shoot(page, "results_with_history")
        }

        function test_exportsWriteTheirFiles_data() {
            return [
                { tag: "FCPXML", button: "exportFCPXMLButton", file: "story_edit.fcpxml" },
                { tag: "Premiere", button: "exportPremiereButton", file: "story_edit_premiere.xml" },
                { tag: "EDL", button: "exportEDLButton", file: "story_edit.edl" }
            ]
        }
        function test_exportsWriteTheirFiles(row) {
            // The media must be on disk: a file that is gone has nothing to cut.
            PageTestFiles.writeFile(folder + "/media/interview.wav", "x")
            PageTestFiles.setMediaPaths(pipeline, [folder + "/media/interview.wav"])
            PageTestFiles.setProbeDurations(pipeline, { "interview.wav": 60 })
            const page = makePage()
            mouseClick(find(page, row.button))
            const path = folder + "/" + row.file
            tryVerify(() => PageTestFiles.exists(path))
            compare(revealer.calls, ["reveal " + path])
            const text = PageTestFiles.readFile(path)
            if (row.tag === "FCPXML")
                compare(PageTestFiles.fcpxmlProblems(path), "")
            else if (row.tag === "Premiere")
                compare(PageTestFiles.xmlProblems(path), "")
            else {
                const lines = text.split("\n")
                compare(lines[0], "TITLE: Orelo Story Edit")
                compare(lines.filter(l => l.startsWith("* FROM CLIP NAME: interview.wav")).length, 12)
            }
            verify(text.indexOf("Orelo Story Edit") >= 0)
        }

        // What the writer says of a list (moments outside the media here) shows on the page;
        // a later list with nothing to say clears it.
        function test_exportNotesAreShown() {
            PageTestFiles.writeFile(folder + "/media/interview.wav", "x")
            PageTestFiles.setMediaPaths(pipeline, [folder + "/media/interview.wav"])
            PageTestFiles.setProbeDurations(pipeline, { "interview.wav": 10 })
            const page = makePage()
            const notes = find(page, "exportNotesLine")
            verify(!notes.visible)
            mouseClick(find(page, "exportEDLButton"))
            tryVerify(() => notes.visible)
            verify(notes.text.indexOf("SKIP seg 4: outside the media") >= 0, notes.text)
            PageTestFiles.setProbeDurations(pipeline, { "interview.wav": 60 })
            mouseClick(find(page, "exportFCPXMLButton"))
            tryVerify(() => !notes.visible)
        }

        function test_unwritableFolderKeepsTheOldFile() {
            const page = makePage()
            const path = folder + "/story_edit.edl"
            PageTestFiles.writeFile(path, "an earlier export\n")
            PageTestFiles.makeUnwritable(folder)
            mouseClick(find(page, "exportEDLButton"))
            // The export reads the files' probes first: wait for its answer before the folder opens.
            tryVerify(() => page.lastExportFailure.length > 0)
            PageTestFiles.makeWritable(folder)
            compare(PageTestFiles.readFile(path), "an earlier export\n")
            compare(PageTestFiles.entries(folder), ["story_edit.edl"])
            compare(revealer.calls.length, 0)
            compare(page.lastExportFailure.indexOf("EDL export failed: "), 0)
            // The page says so, and a later export that works clears the line.
            const line = find(page, "exportFailureLine")
            verify(line.visible)
            compare(line.text.indexOf("EDL export failed: "), 0)
            mouseClick(find(page, "exportEDLButton"))
            tryVerify(() => !line.visible)
        }

        function test_missingFolderIsNotMade() {
            const missing = folder + "/gone"
            const page = makePage({ exportDir: missing })
            mouseClick(find(page, "exportFCPXMLButton"))
            verify(!PageTestFiles.exists(missing))
            compare(page.lastExportFailure.indexOf("FCPXML export failed: "), 0)
            verify(find(page, "exportFailureLine").visible)
            compare(find(page, "exportFailureLine").text, page.lastExportFailure.trim())
            compare(revealer.calls.length, 0)
        }

        // A desktop without a file manager: each export, file button and the folder link show
        // where the file or folder is, as selectable text; the next request starts afresh.
        function test_unshownPathIsShown_data() {
            return [
                { tag: "FCPXML", button: "exportFCPXMLButton", file: "story_edit.fcpxml" },
                { tag: "Premiere", button: "exportPremiereButton", file: "story_edit_premiere.xml" },
                { tag: "EDL", button: "exportEDLButton", file: "story_edit.edl" },
                { tag: "SRT", button: "fileButton_subtitles.srt", file: "subtitles.srt" },
                { tag: "brief", button: "fileButton_story_brief.md", file: "story_brief.md" },
                { tag: "transcript", button: "fileButton_transcript.txt", file: "" },
                { tag: "folder", button: "openExportFolder", file: "" }
            ]
        }
        function test_unshownPathIsShown(row) {
            PageTestFiles.writeFile(folder + "/subtitles.srt", "1\n")
            PageTestFiles.writeFile(folder + "/story_brief.md", "# Brief\n")
            revealer.nothingShows = true
            const page = makePage()
            const note = find(page, "unshownPathNote")
            verify(!note.visible)
            mouseClick(find(page, row.button))
            const expected = row.file === "" ? folder : folder + "/" + row.file
            tryVerify(() => note.visible)
            const path = find(page, "unshownPath")
            compare(path.text, expected)
            verify(path.selectByMouse)
            verify(path.readOnly)
            path.selectAll()
            compare(path.selectedText, expected)
            verify(note.height > path.contentHeight)
            if (row.tag === "EDL")
                shoot(page, "results_unshown_path")
            revealer.nothingShows = false
            mouseClick(find(page, row.button))
            verify(!note.visible)
        }

        // Four quick presses on a desktop whose openers answer late, the latest first: the
        // note names the file the last press wrote, not one an earlier press asked for.
        function test_unshownPathOfTheLastPress() {
            revealer.nothingShows = true
            revealer.holdsAnswers = true
            const page = makePage()
            for (const button of ["exportFCPXMLButton", "exportPremiereButton", "exportEDLButton", "exportPremiereButton"])
                mouseClick(find(page, button))
            tryCompare(revealer, "calls", ["reveal " + folder + "/story_edit.fcpxml", "reveal " + folder + "/story_edit_premiere.xml",
                                           "reveal " + folder + "/story_edit.edl", "reveal " + folder + "/story_edit_premiere.xml"])
            revealer.answerHeldLatestFirst()
            const note = find(page, "unshownPathNote")
            tryVerify(() => note.visible)
            compare(find(page, "unshownPath").text, folder + "/story_edit_premiere.xml")
            mouseClick(find(page, "exportEDLButton"))
            tryCompare(revealer.calls, "length", 5)
            verify(!note.visible)
            revealer.answerHeldLatestFirst()
            compare(find(page, "unshownPath").text, folder + "/story_edit.edl")
        }

        // The page by keyboard alone: Tab visits the build button, the ways on, the exports, the
        // files and the rating, top to bottom, each with its focus mark; Space or Enter presses
        // them.
        function test_keyboard() {
            // The interview is on disk: the lists, and the subtitles that follow them, hold its moments.
            PageTestFiles.writeFile(folder + "/interview.wav", "RIFF")
            PageTestFiles.setMediaPaths(pipeline, [folder + "/interview.wav"])
            PageTestFiles.setProbeDurations(pipeline, { "interview.wav": 60 })
            PageTestFiles.writeFile(folder + "/subtitles.srt", "1\n")
            const page = makePage()
            const calls = []
            page.backToReview.connect(() => calls.push("review"))
            page.startOver.connect(() => calls.push("over"))
            page.forceActiveFocus()
            const stops = Keyboard.tabWalk(doneTest, page, 60)
            compare(stops, ["buildButton", "reviewButton", "restyleButton", "startOverButton", "startFreshButton",
                            "exportFCPXMLButton", "exportPremiereButton", "exportEDLButton",
                            "fileButton_subtitles.srt", "fileButton_transcript.txt", "fileButton_story_brief.md",
                            "openExportFolder", "rateGood", "rateNeedsWork"])

            Keyboard.tabTo(doneTest, page, "exportEDLButton")
            keyClick(Qt.Key_Return)
            tryVerify(() => PageTestFiles.exists(folder + "/story_edit.edl"))
            Keyboard.tabTo(doneTest, page, "fileButton_subtitles.srt")
            keyClick(Qt.Key_Space)
            compare(revealer.calls, ["reveal " + folder + "/story_edit.edl", "reveal " + folder + "/subtitles.srt"])
            Keyboard.tabTo(doneTest, page, "rateGood")
            keyClick(Qt.Key_Enter)
            compare(ratingHost.rating, 1)
            Keyboard.tabTo(doneTest, page, "reviewButton")
            keyClick(Qt.Key_Space)
            Keyboard.tabTo(doneTest, page, "startOverButton")
            keyClick(Qt.Key_Return)
            compare(calls, ["review", "over"])
        }

        function test_fileButtonsAndOpenFolder() {
            PageTestFiles.writeFile(folder + "/subtitles.srt", "1\n")
            const page = makePage({ results: null })
            const shadow = findChild(find(page, "fileButton_subtitles.srt"), "fileButtonShadow")
            verify(shadow.visible)
            verify(Qt.colorEqual(shadow.color, Theme.opacity(Theme.accent, 0.1)))
            mouseClick(find(page, "fileButton_subtitles.srt"))
            mouseClick(find(page, "fileButton_transcript.txt"))
            mouseClick(find(page, "openExportFolder"))
            compare(revealer.calls, ["reveal " + folder + "/subtitles.srt", "reveal " + folder, "open " + folder])
        }
    }
}
