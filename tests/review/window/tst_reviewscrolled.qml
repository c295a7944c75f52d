import QtQuick
import QtTest
import OreloManager
import OreloReviewTest
import OreloTest

// The review page's cards scrolled: nothing of the cards kept above or below the list is left in
// the window outside it, on the page's header. The window is read as it is drawn, frame on frame:
// Qt Quick's software renderer only paints what changed.
Item {
    id: harness
    width: 900
    height: 760

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Component {
        id: playerComponent
        ScriptedAudioPlayer {}
    }
    Component {
        id: pageComponent
        ReviewPage {
            width: parent.width
            height: parent.height
        }
    }

    // A sidebar and, beside it, a page area that clips, as the window lays them out.
    Component {
        id: framedComponent
        Item {
            anchors.fill: parent
            readonly property alias pageArea: area
            Rectangle {
                objectName: "sidebar"
                width: 200
                height: parent.height
                color: Theme.surface
            }
            Item {
                id: area
                x: 200
                width: parent.width - 200
                height: parent.height
                clip: true
            }
        }
    }

    TestCase {
        name: "ReviewScrolled"
        when: windowShown

        // The window above the list, in window coordinates.
        function above(list) {
            return { x: 0, y: 0, width: harness.width, height: list.mapToItem(null, 0, 0).y }
        }
        function differences(image, reference, area) {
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
            return count > 0 ? count + " pixels, first at " + first : ""
        }

        function story(count) {
            const out = []
            for (let i = 0; i < count; ++i)
                out.push({ index: 100 + i, startTime: i * 10, endTime: i * 10 + 4, sourceClip: "rec.wav",
                           transcript: "Line " + i, translation: "", chapter: "Body" })
            return out
        }

        // A page parked beside its page area (on its way in or out) lies over the sidebar, outside
        // the area's clip, while its cards stay inside the list's own clip. A repaint of the whole
        // window (a minimized window restored) draws none of its chapter gems over the sidebar.
        function test_pageOutsideItsAreaAtAFullRepaint() {
            const frame = createTemporaryObject(framedComponent, harness)
            const page = createTemporaryObject(pageComponent, frame.pageArea,
                                               { segments: story(8), player: createTemporaryObject(playerComponent, harness) })
            tryVerify(() => findChild(page, "segmentCard0") !== null, 5000, "the cards are shown")
            waitForRendering(harness)
            const sidebar = findChild(frame, "sidebar")
            const area = { x: 0, y: 0, width: sidebar.width, height: sidebar.height }
            const reference = grabImage(harness)
            // The first card's gem lands 50 px left of the page area, on the sidebar.
            const gem = findChild(findChild(page, "segmentCard0"), "gemFace")
            verify(gem)
            const at = gem.mapToItem(frame.pageArea, 0, 0)
            page.x = -(at.x + gem.width) - 50
            waitForRendering(harness)
            const window = harness.Window.window
            window.visible = false
            window.visible = true
            tryVerify(() => window.visible, 5000, "the window is shown again")
            waitForRendering(harness)
            let image = grabImage(harness)
            let left = differences(image, reference, area)
            for (const until = Date.now() + 3000; left !== "" && Date.now() < until;) {
                wait(50)
                image = grabImage(harness)
                left = differences(image, reference, area)
            }
            if (Screenshots.folder !== "")
                image.save(Screenshots.folder + "/review_beside_its_area.png")
            compare(left, "", "drawn over the sidebar by a page outside its area")
        }

        function test_scrolled_data() {
            return [{ tag: "one card's height", contentY: 90 },
                    { tag: "far down", contentY: 1500 }]
        }
        function test_scrolled(data) {
            const story = []
            for (let i = 0; i < 60; ++i)
                story.push({ index: 100 + i, startTime: i * 10, endTime: i * 10 + 4, sourceClip: "rec.wav",
                             transcript: "Line " + i, translation: "", chapter: "Body" })
            const page = createTemporaryObject(pageComponent, harness,
                                               { segments: story, player: createTemporaryObject(playerComponent, harness) })
            const list = findChild(page, "segmentList")
            verify(list)
            tryVerify(() => findChild(page, "segmentCard0") !== null, 5000, "the cards are shown")
            waitForRendering(harness)
            const reference = grabImage(harness)
            list.contentY = list.originY - list.topMargin + data.contentY
            waitForRendering(harness)
            // Polled as tryVerify does, so that a failure names what was left.
            let image = grabImage(harness)
            let left = differences(image, reference, above(list))
            for (const until = Date.now() + 3000; left !== "" && Date.now() < until;) {
                wait(50)
                image = grabImage(harness)
                left = differences(image, reference, above(list))
            }
            if (Screenshots.folder !== "")
                image.save(Screenshots.folder + "/review_scrolled_" + data.contentY + ".png")
            compare(left, "", "drawn above the list after scrolling it")
        }
    }
}
