import QtQuick
import QtQuick.Window
import QtTest
import OreloManager
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/Keyboard.js" as Keyboard
import OreloTest

// The whole road through the window, as an editor walks it: signed in through the service, two
// interviews dropped, a preset chosen, the run watched to the review step, one moment removed and
// two swapped, the story sent to Resolve, the three edit lists written; then an audit of an
// existing cut whose two best missed moments become a timeline of their own. A picture of every
// step with ORELO_SCREENSHOTS.
TestCase {
    id: road
    name: "Road"
    when: windowShown

    Component {
        id: windowComponent
        Window { width: 1100; height: 760; visible: true; color: "black" }
    }
    Component { id: contentComponent; ContentView {} }
    Component { id: revealerComponent; RecordingFileRevealer {} }

    property var content: null
    property var mine: null
    property int shots: 0
    readonly property var flow: mine ? mine.flow : null
    readonly property int isProbingRole: 261 // DroppedFilesModel::IsProbingRole

    function shot(name) {
        shots += 1
        if (Screenshots.folder === "")
            return
        if (mine)
            tryVerify(() => !find(mine, "pageArea").busy, 10000, "page transitions end")
        waitForRendering(content)
        grabImage(content).save(Screenshots.folder + "/road_" + (shots < 10 ? "0" : "") + shots + "_" + name + ".png")
    }
    function find(root, name) {
        const item = findChild(root, name)
        verify(item !== null, "no item named " + name)
        return item
    }
    function page() {
        return mine.currentPage
    }
    // Waits until the wizard's page transition has ended on the page of `name`.
    function settle(name, timeout) {
        tryVerify(() => !find(mine, "pageArea").busy && page() && page().objectName === name, timeout || 10000,
                  "page " + name + " shown")
    }
    // Scrolls the scroller that holds `item` until the item is in view.
    function scrollTo(item) {
        for (let p = item.parent; p; p = p.parent) {
            if (p.contentItem !== undefined && p.contentY !== undefined && p.contentHeight !== undefined) {
                const shown = item.mapToItem(p, 0, 0).y
                if (shown >= 0 && shown + item.height <= p.height)
                    return
                const at = item.mapToItem(p.contentItem, 0, 0).y
                p.contentY = Math.max(0, Math.min(at - 40, p.contentHeight - p.height))
                waitForRendering(content)
                return
            }
        }
    }
    function clickOnPage(name) {
        const item = find(page(), name)
        verify(item.visible, name + " is hidden")
        scrollTo(item)
        Gestures.click(road, item)
    }
    function newTimeline(before) {
        const now = WizardFixture.resolveTimelines()
        compare(now.length, before.length + 1, "one new timeline")
        for (const name of now) {
            if (before.indexOf(name) < 0)
                return name
        }
        return undefined
    }

    // ---- the review page ----
    function reviewOrder() {
        return page().review.segments.values().map(s => s.index)
    }
    function card(i) {
        return find(page(), "segmentCard" + i)
    }
    // Taps near the top of `item` (its centre with `atCentre`) until `done()` holds.
    function tapUntil(item, done, what, atCentre) {
        Gestures.clickUntil(road, item, done, what, item.width / 2, atCentre ? item.height / 2 : 12,
                            () => scrollTo(item))
    }
    function openCard(i) {
        tapUntil(card(i), () => find(card(i), "expandedPart").visible, "card " + i + " opens")
        // The card opens over 0.2 s; its buttons settle before the next click.
        tryVerify(() => card(i).openAmount === 1, 5000, "card " + i + " fully open")
    }
    function dragCard(from, to) {
        const source = card(from)
        const target = card(to)
        const end = target.mapToItem(source, target.width / 2, target.height / 2)
        const dragged = reviewOrder()[from]
        mousePress(source, 60, 20)
        mouseMove(source, 60, 32)
        mouseMove(source, 60, 44)
        mouseMove(source, end.x, end.y)
        // Entering a card moves the dragged segment to its place.
        tryVerify(() => reviewOrder()[to] === dragged, 5000, "the dragged card takes its new place")
        mouseRelease(source, end.x, end.y)
    }

    function test_road() {
        WindowTestSupport.reset()
        WizardFixture.reset()
        WizardFixture.resolveWithInterviews("Harbour Interviews")
        const moments = WizardFixture.serveFourMoments()

        // ---- signed in through the service ----
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, { id: "u1", name: "Ada", email: "ada@example.com",
                                                        credits: 1250, plan: "Pro" })
        const account = WindowTestSupport.newAuthManager()
        const window = createTemporaryObject(windowComponent, road)
        content = createTemporaryObject(contentComponent, window.contentItem, { authManager: account })
        content.width = Qt.binding(() => window.width)
        content.height = Qt.binding(() => window.height)
        waitForRendering(content)
        Keyboard.takeKeys(road, window)
        const signIn = find(content, "signInView")
        shot("sign_in")
        Gestures.click(road, find(signIn, "tokenToggle"))
        const field = find(signIn, "tokenField")
        // The token section unfolds over 0.25 s; its controls sit still after that.
        tryVerify(() => field.visible && find(signIn, "tokenSection").opacity === 1, 5000, "token field shown")
        field.forceActiveFocus()
        keyClick(Qt.Key_O); keyClick(Qt.Key_R); keyClick(Qt.Key_E); keyClick(Qt.Key_L); keyClick(Qt.Key_O)
        compare(signIn.manualToken, "orelo")
        const submit = find(signIn, "tokenSubmitButton")
        tryVerify(() => submit.enabled, 5000, "the token can be sent")
        shot("token")
        Gestures.click(road, submit)
        tryVerify(() => findChild(content, "sidebar") !== null, 10000, "signed in")
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), "Bearer orelo")
        tryVerify(() => findChild(content, "mineView") !== null, 10000, "wizard shown")
        mine = findChild(content, "mineView")
        mine.revealer = createTemporaryObject(revealerComponent, road)
        tryVerify(() => flow.resolveBridge.timelines.count === 1, 20000, "Resolve's timelines read")
        settle("setupPage")
        shot("signed_in")

        // ---- two interviews dropped, a preset chosen ----
        page().handleDrop([WizardFixture.river(), WizardFixture.laugh()])
        compare(flow.droppedFiles.count, 2)
        tryVerify(() => {
            const files = flow.droppedFiles
            for (let i = 0; i < 2; ++i) {
                if (findChild(page(), "fileRow" + i) === null || files.data(files.index(i, 0), isProbingRole))
                    return false
            }
            return true
        }, 30000, "both files probed")
        shot("dropped")
        clickOnPage("startButton")
        settle("stylePage")
        clickOnPage("preset_campfire")
        compare(flow.selectedPresetId, "campfire")
        shot("preset")

        // ---- the run, watched to the review step ----
        clickOnPage("startButton")
        settle("processingPage")
        tryVerify(() => flow.pipeline.logs.count >= 5, 60000, "the run logs its steps")
        shot("processing")
        tryCompare(flow, "currentStep", 3, 120000)
        settle("reviewPage")
        compare(reviewOrder(), [0, 1, 2, 3])
        shot("review")

        // ---- one moment removed, two swapped ----
        openCard(2)
        shot("review_card_open")
        // Every card holds a "Remove": take the open card's own.
        Gestures.click(road, find(card(2), "removeButton"))
        tryCompare(page().review.segments, "count", 3, 5000, "the moment goes")
        compare(reviewOrder(), [0, 1, 3])
        tryVerify(() => findChild(page(), "segmentCard3") === null, 5000, "the removed card fades out")
        shot("review_removed")
        for (const i of [0, 1])
            Gestures.waitUntilStill(road, card(i))
        dragCard(1, 0)
        tryCompare(page().review, "draggingSegment", undefined, 5000, "the drop ends the drag")
        compare(reviewOrder(), [1, 0, 3])
        compare(page().review.reviewActionCount, 2)
        compare(find(card(0), "numberBadge").text, "1")
        compare(find(card(0), "mainText").text, moments[1].text)
        shot("review_swapped")

        // ---- sent to Resolve ----
        const before = WizardFixture.resolveTimelines()
        clickOnPage("sendToResolveButton")
        settle("donePage")
        tryCompare(flow.pipeline, "buildResult", "\u2713 3/3 clips appended", 90000)
        tryVerify(() => find(page(), "buildStatusLine").visible, 5000, "the build's result shown")
        // The segments file and Resolve's new timeline follow the edited order, each moment from
        // its own file with its own captions.
        compare(WizardFixture.segmentsFile().map(s => s.index), [1, 0, 3])
        const built = newTimeline(before)
        const items = WizardFixture.resolveAudioItems(built)
        compare(items.map(i => i.path), [moments[1].path, moments[0].path, moments[3].path])
        const captions = WizardFixture.resolveCaptions(built)
        verify(captions.length >= 3, "captions on the subtitle track")
        const order = [1, 0, 3]
        const captioned = [0, 0, 0]
        for (const caption of captions) {
            if (caption.text.trim() === "")
                continue // a spacer between lines
            const at = items.findIndex(i => caption.start >= i.start && caption.start < i.end)
            verify(at >= 0, "caption \"" + caption.text + "\" lies on a clip")
            const words = moments[order[at]].text.split(" ")
            for (const word of caption.text.split(" "))
                verify(words.indexOf(word) >= 0, "\"" + word + "\" belongs to the moment of clip " + at)
            captioned[at] += 1
        }
        verify(captioned.every(n => n > 0), "every clip has captions: " + captioned)
        shot("sent_to_resolve")

        // ---- the results page's three exports ----
        const dir = flow.pipeline.lastExportDir
        verify(dir !== undefined && dir !== null && dir !== "", "an export folder")
        clickOnPage("exportFCPXMLButton")
        clickOnPage("exportPremiereButton")
        clickOnPage("exportEDLButton")
        compare(page().lastExportFailure, "")
        compare(mine.revealer.calls, ["reveal " + dir + "/story_edit.fcpxml", "reveal " + dir + "/story_edit_premiere.xml",
                                      "reveal " + dir + "/story_edit.edl"])
        compare(PageTestFiles.fcpxmlProblems(dir + "/story_edit.fcpxml"), "")
        compare(PageTestFiles.xmlProblems(dir + "/story_edit_premiere.xml"), "")
        const edl = PageTestFiles.readFile(dir + "/story_edit.edl").split("\n")
                    .filter(l => l.startsWith("* FROM CLIP NAME: ")).map(l => l.substring(18))
        compare(edl, ["laugh.mov", "river.wav", "laugh.mov"])
        shot("exports")

        // ---- an audit of the existing cut ----
        WizardFixture.serveAudit(true)
        clickOnPage("startOverButton")
        settle("setupPage")
        clickOnPage("resolveTab")
        tryVerify(() => find(page(), "timelineBox").visible, 10000, "Resolve's timelines listed")
        const box = find(page(), "timelineBox")
        Gestures.click(road, box)
        tryVerify(() => box.popup.opened, 5000, "the timeline list opens")
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        tryCompare(flow, "selectedTimeline", "Rough Cut", 20000)
        clickOnPage("modeCard3")
        shot("audit_setup")
        clickOnPage("startButton")
        tryCompare(flow, "currentStep", 3, 60000)
        settle("auditPage")
        const gold = flow.pipeline.auditReport.buriedGold
        compare(gold.length, 3)
        shot("audit_report")

        // The laugh (later in the interviews) first, then the river.
        const laughCard = find(page(), "goldCard0"), riverCard = find(page(), "goldCard1")
        for (const goldCard of [laughCard, riverCard]) {
            tapUntil(goldCard, () => goldCard.open, "the gold card opens")
            // The card grows from the next frame on; its Select control takes clicks once it has.
            waitForRendering(goldCard, 1000)
            tryVerify(() => goldCard.settled, 5000, "the gold card settles")
            tapUntil(find(goldCard, "selectControl"), () => goldCard.selected, "the gold moment is selected", true)
        }
        compare(find(page(), "addMomentsText").text, "Add 2 moments to timeline")
        shot("audit_selected")
        const beforeAudit = WizardFixture.resolveTimelines()
        clickOnPage("addMomentsButton")
        tryCompare(flow.pipeline, "buildResult", "\u2713 2/2 clips appended", 90000)
        // Exactly the selected moments, in time order, numbered from 0, each from its own file.
        const segments = WizardFixture.segmentsFile()
        compare(segments.map(s => s.index), [0, 1])
        compare(segments.map(s => s.transcript), [gold[1].text, gold[0].text])
        compare(segments.map(s => s.sourceClip), ["river.wav", "laugh.mov"])
        const goldItems = WizardFixture.resolveAudioItems(newTimeline(beforeAudit))
        compare(goldItems.map(i => i.path), [WizardFixture.riverPath(), WizardFixture.laughPath()])
        // The audit page stays.
        compare(flow.currentStep, 3)
        settle("auditPage")
        shot("gold_added")
    }
}
