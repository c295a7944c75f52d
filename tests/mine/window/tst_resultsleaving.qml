import QtQuick
import QtTest
import OreloManager
import OreloTest
import OreloMineTest

// Leaving the results page while its ring of gems is on it: nothing of the ring is left in the
// window outside the page, on the sidebar or on the step indicator above the pages. The window is
// read as it is drawn, frame on frame: Qt Quick's software renderer only paints what changed.
Item {
    id: harness
    width: 1100
    height: 720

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
        name: "ResultsLeaving"
        when: windowShown

        property var content: null
        property var view: null
        // The results page on its way out; null once it is gone.
        property Item leaving: null
        readonly property var flow: view ? view.flow : null

        function init() {
            WizardFixture.reset()
            content = createTemporaryObject(contentComponent, harness)
            tryVerify(() => findChild(content, "mineView") !== null, 60000, "the wizard is shown")
            view = findChild(content, "mineView")
            settle("setupPage")
        }
        function cleanup() {
            view = null
            content = null
        }

        function settle(name) {
            tryVerify(() => !findChild(view, "pageArea").busy && view.currentPage && view.currentPage.objectName === name,
                      10000, "page " + name)
        }
        // The parts of the window around the pages, in window coordinates.
        function areas() {
            const sidebar = findChild(content, "sidebar")
            const pageArea = findChild(view, "pageArea")
            const top = pageArea.mapToItem(null, 0, 0)
            const side = sidebar.mapToItem(null, 0, 0)
            return [{ name: "sidebar", x: side.x, y: side.y, width: sidebar.width, height: sidebar.height },
                    { name: "step indicator", x: top.x, y: 0, width: pageArea.width, height: top.y }]
        }
        // The pixels of `areas` in `image` that differ from `reference`, as text; empty when none.
        function differences(image, reference) {
            const out = []
            for (const area of areas()) {
                let count = 0
                let first = ""
                for (let y = Math.ceil(area.y); y < Math.floor(area.y + area.height); ++y) {
                    for (let x = Math.ceil(area.x); x < Math.floor(area.x + area.width); ++x) {
                        if (!Qt.colorEqual(image.pixel(x, y), reference.pixel(x, y))) {
                            if (count++ === 0)
                                first = x + "," + y + " " + image.pixel(x, y) + " for " + reference.pixel(x, y)
                        }
                    }
                }
                if (count > 0)
                    out.push(area.name + ": " + count + " pixels, first at " + first)
            }
            return out.join("; ")
        }
        // The results page with its ring burst out and at rest.
        function showResults() {
            flow.goToDone()
            settle("donePage")
            const page = view.currentPage
            tryVerify(() => page.showConfetti, 5000, "the ring bursts out")
            const gem = findChild(page, "ringGem0")
            tryVerify(() => gem.opacity === 1 && Math.abs(gem.scale - 1.2) < 1e-3, 10000, "the ring is at rest")
            leaving = page
            return page
        }
        // Back on the setup page with the results page gone, the window as it was before it.
        function verifyLeftClean(reference, name) {
            settle("setupPage")
            tryVerify(() => leaving === null, 5000, "the results page is gone")
            // Polled as tryVerify does, so that a failure names what was left.
            let image = grabImage(harness)
            let left = differences(image, reference)
            for (const until = Date.now() + 5000; left !== "" && Date.now() < until;) {
                wait(50)
                image = grabImage(harness)
                left = differences(image, reference)
            }
            if (Screenshots.folder !== "")
                image.save(Screenshots.folder + "/results_left_" + name + ".png")
            compare(left, "", "drawn outside the pages after leaving the results")
        }

        // A second step chosen before the page of the first stands: the results page still only
        // fades where it is, it never slides out across the sidebar.
        function test_twoStepsAway() {
            const reference = grabImage(harness)
            const page = showResults()
            let slid = false
            page.xChanged.connect(() => slid = slid || page.x !== 0)
            flow.tapStep(3)
            flow.tapStep(0)
            verifyLeftClean(reference, "two_steps")
            verify(!slid, "the results page slid out")
        }

        // The page scrolled so that part of the ring, or the export buttons' gradient outlines, lie
        // above it, then left: what is above fades with the page, cut by its edge.
        function test_scrolledAway_data() {
            return [{ tag: "ring half above the page", contentY: 60 },
                    { tag: "ring just above the page", contentY: 150 },
                    { tag: "export buttons above the page", contentY: 350 },
                    { tag: "all above the page", contentY: 650 }]
        }
        function test_scrolledAway(data) {
            const reference = grabImage(harness)
            const page = showResults()
            findChild(page, "doneScroll").contentY = data.contentY
            waitForRendering(harness)
            flow.backToSetup()
            verifyLeftClean(reference, "scrolled_" + data.contentY)
        }
    }
}
