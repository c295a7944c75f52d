import QtQuick
import QtTest
import OreloManager
import OreloTest
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/MadeComponents.js" as MadeComponents

// An audit through the wizard: Resolve's "Rough Cut" audited against the cached transcript, two
// buried-gold moments selected and added: the segments file holds exactly those, in time order,
// and the new timeline in Resolve is cut from them; the audit page stays.
Item {
    id: harness
    width: 1100
    height: 900

    Component {
        id: viewComponent
        MineView { anchors.fill: parent }
    }

    TestCase {
        id: testCase
        name: "AuditStep"
        when: windowShown

        property var view: null
        readonly property var flow: view ? view.flow : null

        function init() {
            WizardFixture.reset()
            MadeComponents.failWhereUnmade(testCase)
        }
        function cleanup() {
            if (view)
                view.destroy()
            view = null
            WizardFixture.resolveStopped()
        }
        function find(name) {
            const item = findChild(view, name)
            verify(item !== null, "no item named " + name)
            return item
        }
        function shot(name) {
            if (Screenshots.folder === "")
                return
            tryVerify(() => !find("pageArea").busy, 10000, "page transitions end")
            waitForRendering(view)
            grabImage(view).save(Screenshots.folder + "/wizard_" + name + ".png")
        }
        // Scrolls the page so that the item is on screen.
        function reveal(item) {
            const scroll = find("auditScroll")
            const y = item.mapToItem(scroll.contentItem, 0, 0).y
            scroll.contentY = Math.max(0, Math.min(y - 40, scroll.contentHeight - scroll.height))
            waitForRendering(view)
        }

        function test_addSelectedGold() {
            WizardFixture.resolveWithInterviews("Harbour Interviews")
            WizardFixture.serveAudit(true)
            view = viewComponent.createObject(harness)
            tryVerify(() => flow.resolveBridge.timelines.count === 1, 20000, "timelines read")
            flow.chooseSource(1)
            flow.selectedTimeline = "Rough Cut"
            flow.chooseMode(3)
            mouseClick(find("startButton"))
            tryCompare(flow, "currentStep", 3, 60000)
            tryVerify(() => !find("pageArea").busy && view.currentPage.objectName === "auditPage", 20000)
            const page = view.currentPage
            const gold = flow.pipeline.auditReport.buriedGold
            compare(gold.length, 3)
            compare(find("coverageFigure").text, "23.4%")
            compare(find("scoreFigure").text, "64/100")
            shot("audit_page")

            // Select the laugh (later on the axis) first, then the river.
            const laughCard = findChild(page, "goldCard0"), riverCard = findChild(page, "goldCard1")
            for (const card of [laughCard, riverCard]) {
                Gestures.clickUntil(testCase, card, () => card.open, card.objectName + " opens")
                // The card grows from the next frame on; its Select control takes clicks once it has.
                waitForRendering(card, 1000)
                tryVerify(() => card.settled, 5000, card.objectName + " settles")
                Gestures.clickUntil(testCase, findChild(card, "selectControl"), () => card.selected,
                                    card.objectName + " is selected")
            }
            for (const card of [laughCard, riverCard]) {
                waitForRendering(card, 1000)
                tryVerify(() => card.settled, 5000, card.objectName + " settles")
            }
            compare(find("addMomentsText").text, "Add 2 moments to timeline")
            shot("audit_selected")

            const timelinesBefore = WizardFixture.resolveTimelines()
            const builds = flow.pipeline.buildResult
            verify(!WizardFixture.segmentsFileExists())
            // Resolve's scripts wait, so the build is seen running.
            WizardFixture.holdResolveScripts(true)
            // The press writes the segments file at once.
            const add = find("addMomentsButton")
            Gestures.clickUntil(testCase, add, () => WizardFixture.segmentsFileExists(), "the add button writes the segments file",
                                add.width / 2, add.height / 2, () => reveal(add))
            // While it builds the page says so, and a further press starts nothing.
            verify(flow.building)
            compare(find("addMomentsText").text, "Building in Resolve...")
            Gestures.click(testCase, find("addMomentsButton"))
            verify(!find("buildStatusLine").visible)
            WizardFixture.holdResolveScripts(false)
            tryVerify(() => flow.pipeline.hasBuildResult && flow.pipeline.buildResult !== builds, 90000, "build answered")
            compare(flow.pipeline.buildResult, "\u2713 2/2 clips appended")
            tryVerify(() => !flow.building)
            verify(find("buildStatusLine").visible)
            compare(find("buildStatusLine").text, "\u2713 2/2 clips appended")
            compare(find("addMomentsText").text, "Add 2 moments to timeline")

            // Exactly the selected moments, in time order, numbered from 0, with their own files.
            const segments = WizardFixture.segmentsFile()
            compare(segments.length, 2)
            compare(segments[0].index, 0)
            compare(segments[0].startTime, gold[1].startTime)
            compare(segments[0].endTime, gold[1].endTime)
            compare(segments[0].transcript, gold[1].text)
            compare(segments[0].sourceClip, "river.wav")
            compare(segments[1].index, 1)
            compare(segments[1].startTime, gold[0].startTime)
            compare(segments[1].transcript, gold[0].text)
            compare(segments[1].sourceClip, "laugh.mov")

            // One new timeline, cut from the river, then the laugh.
            tryVerify(() => !flow.building)
            const timelines = WizardFixture.resolveTimelines()
            compare(timelines.length, timelinesBefore.length + 1)
            const built = timelines.filter(name => timelinesBefore.indexOf(name) < 0)[0]
            verify(built.startsWith("Orelo Build"))
            const items = WizardFixture.resolveAudioItems(built)
            compare(items.length, 2)
            compare(items[0].path, WizardFixture.riverPath())
            compare(items[1].path, WizardFixture.laughPath())
            // The laugh's clip starts where its moment starts inside its own file.
            compare(items[1].leftOffset, Math.floor((gold[0].startTime - WizardFixture.riverLength()) * 25 + 1e-6))

            // The page stays, with its selection.
            compare(flow.currentStep, 3)
            verify(view.currentPage === page)
            compare(page.viewState.selectedCount, 2)

            reveal(find("startOverButton"))
            Gestures.click(testCase, find("startOverButton"))
            tryCompare(flow, "currentStep", 0)
        }

        // Without a selection nothing is written and nothing is built.
        function test_noReportNoBuild() {
            view = viewComponent.createObject(harness)
            flow.chooseMode(3)
            flow.goToReview()
            tryVerify(() => view.currentPage && view.currentPage.objectName === "noAuditReport", 20000)
            flow.addGoldMoments(["1.0-2.0"])
            wait(200)
            verify(!WizardFixture.segmentsFileExists())
            verify(!flow.pipeline.hasBuildResult)
        }
    }
}
