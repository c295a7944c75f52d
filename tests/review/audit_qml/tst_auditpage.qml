import QtQuick
import QtTest
import OreloManager
import OreloTest
import OreloAuditTest
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/Keyboard.js" as Keyboard
import "../../support/qml/PlainTextCheck.js" as PlainTextCheck

// The audit page with sample reports: figures, verdict colours, findings, hidden sections, the
// gold cards' opening and selection, and the two actions.
Item {
    id: harness
    width: 640
    height: 1700

    // The wizard's background, which the page is drawn on.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Component {
        id: pageComponent
        AuditPage { width: parent.width; height: parent.height }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    readonly property var longReason: "This moment carries the whole film: the founder remembers the night the "
        + "workshop flooded, how the neighbours came with buckets, and why she decided to stay and rebuild "
        + "instead of selling the land to the developers who had been calling for months."

    function fullReport() {
        return AuditSamples.report({
            coveragePercent: 67.5,
            confidenceScore: 72.9,
            summary: "A tight cut that keeps the founding story, but leaves out the flood and the neighbours "
                     + "who helped rebuild. Two repeated points about funding could go.",
            usedSegments: [{ startTime: 0, endTime: 10, text: "Hello" }],
            buriedGold: [
                { startTime: 100, endTime: 132.9, text: "We carried water out in buckets all night.",
                  reason: harness.longReason, emotionalWeight: 5 },
                { startTime: 3725, endTime: 3760.4, text: "I still have the first invoice.",
                  reason: "A small, specific object that makes the beginning concrete.", emotionalWeight: 3 }
            ],
            redundancies: [{ firstStart: 65, firstEnd: 92.7, secondStart: 200, secondEnd: 215,
                             topic: "Funding was hard" }],
            alternates: [{ existingStart: 100, existingEnd: 120, alternateStart: 450, alternateEnd: 470,
                           alternateText: "We never thought we'd make it past the first winter.",
                           reason: "Clearer and more emotional than the take in the cut" }],
            themeGaps: ["childhood memories", "the neighbours who helped after the flood and stayed for years",
                        "career struggles"]
        })
    }

    TestCase {
        id: testCase
        name: "AuditPage"
        when: windowShown

        function makePage(report) {
            const page = createTemporaryObject(pageComponent, harness, { report: report })
            verify(page)
            waitForRendering(page)
            return page
        }
        function find(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }
        function spy(page, signalName) {
            return createTemporaryObject(spyComponent, harness, { target: page, signalName: signalName })
        }
        function shoot(page, name) {
            if (Screenshots.folder === "")
                return
            waitForRendering(page)
            grabImage(harness).save(Screenshots.folder + "/" + name + ".png")
        }
        // A tap on a gold card, then the end of its 0.2-second change.
        function clickUntil(item, x, y, done, what) {
            Gestures.clickUntil(testCase, item, done, what, x, y)
        }
        // A card grows or shrinks from the frame after its change; a control inside it that is
        // still clipped away takes no click.
        function waitSettled(card) {
            waitForRendering(card, 1000)
            tryVerify(() => card.settled, 5000, card.objectName + " settles")
        }
        function tapCard(card, open) {
            clickUntil(card, card.width / 2, 20, () => card.open === open,
                       card.objectName + (open ? " opens" : " closes") + " on a tap")
            waitSettled(card)
        }
        function toggleSelect(card, selected) {
            const control = find(card, "selectControl")
            clickUntil(control, control.width / 2, control.height / 2, () => card.selected === selected,
                       card.objectName + (selected ? " is selected" : " is unselected") + " on a click")
        }
        function bottomOf(item) {
            return item.mapToItem(null, 0, item.height).y
        }
        function topOf(item) {
            return item.mapToItem(null, 0, 0).y
        }
        // The top of `item` once every gold card has stopped growing or shrinking. A card's new
        // height is laid out on the next frame, so that frame comes first.
        function settledTop(item) {
            for (let i = 0; ; ++i) {
                const card = findChild(harness, "goldCard" + i)
                if (!card)
                    break
                waitSettled(card)
            }
            Gestures.waitUntilStill(testCase, item)
            return topOf(item)
        }

        function test_allSections() {
            const page = makePage(harness.fullReport())
            compare(find(page, "coverageFigure").text, "67.5%")
            compare(find(page, "coverageFigure").color, Theme.systemOrange)
            compare(find(page, "unusedFigure").text, "32.5%")
            compare(find(page, "usedClips").text, "1 clips")
            compare(find(page, "scoreFigure").text, "72/100")
            compare(find(page, "scoreFigure").color, Theme.systemOrange)
            compare(find(page, "confidenceMessage").text, "Good coverage \u2014 some significant moments unused")
            verify(find(page, "auditSummary").text.startsWith("A tight cut"))

            const gold = find(page, "buriedGoldSection")
            verify(gold.visible)
            compare(find(gold, "sectionCount").text, "2 moments")
            const first = find(page, "goldCard0")
            compare(find(first, "goldRange").text, "[1:40 \u2192 2:12]")
            compare(find(first, "goldLength").text, "32s")
            compare(find(first, "stars").children.length - 1, 5) // the stars and their repeater
            compare(find(find(page, "goldCard1"), "goldRange").text, "[62:05 \u2192 62:40]")

            const redundancies = find(page, "redundanciesSection")
            verify(redundancies.visible)
            compare(find(redundancies, "sectionCount").text, "1")
            const redundancy = find(page, "redundancyCard0")
            compare(find(redundancy, "firstRange").text, "[1:05 \u2192 1:32]")
            compare(find(redundancy, "secondRange").text, "[3:20 \u2192 3:35]")
            // Short content: narrower than the section, at its leading edge.
            verify(redundancy.width < redundancies.width)
            compare(redundancy.x, 0)

            const alternate = find(page, "alternateCard0")
            compare(alternate.width, find(page, "alternatesSection").width)
            compare(find(find(alternate, "currentRow"), "range").text, "[1:40 \u2192 2:00]")
            compare(find(find(alternate, "currentRow"), "range").color, Theme.textMuted)
            compare(find(find(alternate, "betterRow"), "range").text, "[7:30 \u2192 7:50]")
            compare(find(find(alternate, "betterRow"), "range").color, Theme.systemBlue)

            verify(find(page, "themeGapsSection").visible)
            const gap0 = find(page, "themeGap0"), gap1 = find(page, "themeGap1"), gap2 = find(page, "themeGap2")
            compare(gap0.width, gap1.width)
            compare(gap2.x, gap0.x) // the odd one out starts the next row, on the left
            verify(gap2.y > gap0.y)

            // Sections in their order, buttons last; nothing selected shows only "Audit another timeline".
            verify(topOf(find(page, "redundanciesSection")) > bottomOf(gold))
            verify(topOf(find(page, "alternatesSection")) > bottomOf(redundancies))
            verify(topOf(find(page, "themeGapsSection")) > bottomOf(find(page, "alternatesSection")))
            verify(!find(page, "addMomentsButton").visible)
            verify(find(page, "startOverButton").visible)
            shoot(page, "audit_all_sections")
        }

        // Every card names the file that holds each moment it gives and where the moment lies in
        // that file, as adding it cuts it; a moment no file holds keeps its place on the audited layout.
        function test_cardsNameTheirFiles_data() {
            return [
                { tag: "gold in the take", card: "goldCard0", range: "goldRange", text: "ZOOM0001.WAV [0:14 \u2192 0:21]", length: "7s" },
                { tag: "gold cut at its file's end", card: "goldCard3", range: "goldRange", text: "C0001.MOV [0:32 \u2192 0:41]", length: "9s" },
                { tag: "gold in the camera", card: "goldCard1", range: "goldRange", text: "C0001.MOV [0:12 \u2192 0:18]" },
                { tag: "gold in no file", card: "goldCard2", range: "goldRange", text: "[3:20 \u2192 3:30]" },
                { tag: "redundancy's first", card: "redundancyCard0", range: "firstRange", text: "ZOOM0001.WAV [0:14 \u2192 0:21]" },
                { tag: "redundancy's repeat", card: "redundancyCard0", range: "secondRange", text: "C0001.MOV [0:12 \u2192 0:18]" },
                { tag: "alternate's current", card: "alternateCard0", row: "currentRow", range: "range", text: "C0001.MOV [0:12 \u2192 0:18]" },
                { tag: "alternate's better", card: "alternateCard0", row: "betterRow", range: "range", text: "ZOOM0001.WAV [0:14 \u2192 0:21]" },
                { tag: "alternate in no file", card: "alternateCard1", row: "betterRow", range: "range", text: "[3:20 \u2192 3:30]" }
            ]
        }
        function test_cardsNameTheirFiles(data) {
            const page = createTemporaryObject(pageComponent, harness, {
                report: AuditSamples.report({
                    coveragePercent: 50, confidenceScore: 50,
                    buriedGold: [{ startTime: 53, endTime: 60, text: "a", reason: "b", emotionalWeight: 3 },
                                 { startTime: 10, endTime: 16, text: "c", reason: "d", emotionalWeight: 3 },
                                 { startTime: 200, endTime: 210, text: "e", reason: "f", emotionalWeight: 3 },
                                 { startTime: 30, endTime: 41, text: "l", reason: "m", emotionalWeight: 3 }],
                    redundancies: [{ firstStart: 53, firstEnd: 60, secondStart: 10, secondEnd: 16, topic: "g" }],
                    alternates: [{ existingStart: 10, existingEnd: 16, alternateStart: 53, alternateEnd: 60,
                                   alternateText: "h", reason: "i" },
                                 { existingStart: 10, existingEnd: 16, alternateStart: 200, alternateEnd: 210,
                                   alternateText: "j", reason: "k" }]
                }),
                layout: AuditSamples.layout({ files: [
                    { path: "/cards/A/C0001.MOV", start: 0, end: 39, soundStart: 2 },
                    { path: "/cards/B/ZOOM0001.WAV", start: 39, end: 79, soundStart: 0 }] })
            })
            verify(page)
            waitForRendering(page)
            const card = find(page, data.card)
            compare(find(data.row ? find(card, data.row) : card, data.range).text, data.text)
            if (data.length)
                compare(find(card, "goldLength").text, data.length)
        }

        // The model's words are shown as written in every finding, an opened gold card too.
        function test_outsideTextIsPlain() {
            const names = PlainTextCheck.hostileNames
            const page = makePage(AuditSamples.report({
                coveragePercent: 50, confidenceScore: 50, summary: names.join(" "),
                buriedGold: names.map((name, i) => ({ startTime: i * 20, endTime: i * 20 + 10, text: name,
                                                      reason: name, emotionalWeight: 3 })),
                redundancies: names.map((name, i) => ({ firstStart: i, firstEnd: i + 1, secondStart: 50 + i,
                                                        secondEnd: 51 + i, topic: name })),
                alternates: names.map((name, i) => ({ existingStart: i, existingEnd: i + 1, alternateStart: 90 + i,
                                                      alternateEnd: 91 + i, alternateText: name, reason: name })),
                themeGaps: names
            }))
            tapCard(find(page, "goldCard0"), true)
            const seen = PlainTextCheck.check([page], names)
            compare(seen.faults, [])
            verify(seen.shown >= 13, seen.shown + " texts")
            shoot(page, "audit_hostile_text")
        }

        function test_emptySectionsHidden() {
            const page = makePage(AuditSamples.report({ coveragePercent: 100, confidenceScore: 100,
                                                   summary: "Nothing important is missing." }))
            for (const name of ["buriedGoldSection", "redundanciesSection", "alternatesSection", "themeGapsSection"])
                verify(!find(page, name).visible, name)
            compare(find(page, "usedClips").text, "0 clips")
            compare(find(page, "coverageFigure").text, "100.0%")
            compare(find(page, "unusedFigure").text, "0.0%")
            // The used part spans the whole bar, the rest is zero wide.
            compare(find(page, "coverageUsed").width, find(page, "coverageUsed").parent.parent.width)
            compare(find(page, "coverageRest").width, 0)
            // Nothing between the confidence card and the buttons but the column's spacing.
            compare(topOf(find(page, "actionButtons")) - bottomOf(find(page, "confidenceCard")), 20)
            shoot(page, "audit_empty_sections")
        }

        function test_verdictColours_data() {
            return [
                { tag: "both at the top threshold", coverage: 80, score: 80, coverageColour: Theme.systemGreen,
                  scoreColour: Theme.systemGreen, message: "Excellent coverage \u2014 only minor gems missing" },
                { tag: "lower thresholds", coverage: 50, score: 60, coverageColour: Theme.systemOrange,
                  scoreColour: Theme.systemOrange, message: "Good coverage \u2014 some significant moments unused" },
                { tag: "just under", coverage: 49.9, score: 59.9, coverageColour: Theme.systemRed,
                  scoreColour: Theme.systemRed, message: "Major gaps \u2014 review buried gold carefully" },
                { tag: "message follows the score", coverage: 20, score: 85, coverageColour: Theme.systemRed,
                  scoreColour: Theme.systemGreen, message: "Excellent coverage \u2014 only minor gems missing" },
                { tag: "huge values", coverage: 1e30, score: 1e30, coverageColour: Theme.systemGreen,
                  scoreColour: Theme.systemGreen, message: "Excellent coverage \u2014 only minor gems missing" }
            ]
        }
        function test_verdictColours(data) {
            const page = makePage(AuditSamples.report({ coveragePercent: data.coverage, confidenceScore: data.score }))
            compare(find(page, "coverageFigure").color, data.coverageColour)
            compare(find(page, "scoreFigure").color, data.scoreColour)
            compare(find(page, "confidenceMessage").text, data.message)
        }

        function test_selectAndAdd() {
            const page = makePage(harness.fullReport())
            const rebuilt = spy(page, "rebuild")
            const startedOver = spy(page, "startOver")
            const card0 = find(page, "goldCard0"), card1 = find(page, "goldCard1")

            // Closed: two lines of the headline at most, no excerpt, no Select control.
            verify(find(card0, "goldHeadline").lineCount <= 2)
            verify(find(card0, "goldHeadline").truncated)
            verify(!find(card0, "goldExcerpt").visible)
            tapCard(card0, true)
            verify(!find(card0, "goldHeadline").truncated)
            compare(find(card0, "selectText").text, "Select")

            toggleSelect(card0, true)
            compare(find(card0, "selectText").text, "Selected")
            verify(card0.open) // the press stays with the control
            const add = find(page, "addMomentsButton")
            verify(add.visible)
            compare(find(page, "addMomentsText").text, "Add 1 moments to timeline")
            waitForRendering(page)

            // Opening the second card closes the first; selecting it counts 2 and moves nothing.
            tapCard(card1, true)
            verify(!card0.open)
            verify(!find(card0, "goldExcerpt").visible)
            const startOverAfterOpen = settledTop(find(page, "startOverButton"))
            toggleSelect(card1, true)
            compare(find(page, "addMomentsText").text, "Add 2 moments to timeline")
            compare(settledTop(find(page, "startOverButton")), startOverAfterOpen)
            shoot(page, "audit_two_selected")

            // Closing keeps the selection and its look.
            tapCard(card1, false)
            verify(card1.selected)
            compare(find(page, "addMomentsText").text, "Add 2 moments to timeline")

            clickUntil(add, add.width / 2, add.height / 2, () => rebuilt.count > 0, "the add button asks for a rebuild")
            compare(rebuilt.count, 1)
            const ids = rebuilt.signalArguments[0][0]
            compare(ids.length, 2)
            verify(ids.indexOf("100.0-132.9") >= 0)
            verify(ids.indexOf("3725.0-3760.4") >= 0)
            compare(page.viewState.selectedCount, 2) // the add button clears nothing
            verify(page.visible)

            // Unselecting the last moment hides the button again.
            tapCard(card0, true)
            toggleSelect(card0, false)
            tapCard(card0, false)
            tapCard(card1, true)
            compare(find(card1, "selectText").text, "Selected")
            toggleSelect(card1, false)
            verify(!find(page, "addMomentsButton").visible)

            const startOver = find(page, "startOverButton")
            clickUntil(startOver, startOver.width / 2, startOver.height / 2, () => startedOver.count > 0, "start over is asked for")
            compare(startedOver.count, 1)
            compare(rebuilt.count, 1)
        }

        // The gold cards and the way on by keyboard alone: Space or Enter opens a card, selects
        // its moment, adds the moments and starts over.
        function test_keyboard() {
            const page = makePage(harness.fullReport())
            const rebuilt = spy(page, "rebuild")
            const startedOver = spy(page, "startOver")
            const card0 = find(page, "goldCard0")
            page.forceActiveFocus()
            const tap = Keyboard.tabTo(testCase, page, "goldCardTap")
            verify(Keyboard.markShown(tap))
            keyClick(Qt.Key_Space)
            verify(card0.open)
            waitSettled(card0)
            Keyboard.tabTo(testCase, page, "selectControl")
            keyClick(Qt.Key_Return)
            verify(card0.selected)
            Keyboard.tabTo(testCase, page, "addMomentsButton")
            keyClick(Qt.Key_Enter)
            compare(rebuilt.count, 1)
            compare(rebuilt.signalArguments[0][0].length, 1)
            Keyboard.tabTo(testCase, page, "startOverButton")
            keyClick(Qt.Key_Space)
            compare(startedOver.count, 1)
        }

        function test_sharedIdentityAndStars() {
            const page = makePage(AuditSamples.report({ buriedGold: [
                { startTime: 30, endTime: 40, text: "one", reason: "first", emotionalWeight: 0 },
                { startTime: 30, endTime: 40, text: "two", reason: "second", emotionalWeight: 7 },
                { startTime: 50, endTime: 50, text: "three", reason: "third", emotionalWeight: -2 }
            ] }))
            const card0 = find(page, "goldCard0"), card1 = find(page, "goldCard1"), card2 = find(page, "goldCard2")
            compare(find(card0, "stars").children.length - 1, 0)
            compare(find(card1, "stars").children.length - 1, 7)
            compare(find(card2, "stars").children.length - 1, 0)
            // Seven stars end before the range begins; none leave the slot's 50 pt unused.
            const stars = find(card1, "stars"), range = find(card1, "goldRange")
            verify(stars.mapToItem(card1, stars.implicitWidth, 0).x < range.mapToItem(card1, 0, 0).x)
            fuzzyCompare(find(card0, "goldRange").mapToItem(card0, 0, 0).x, range.mapToItem(card1, 0, 0).x
                         - stars.implicitWidth + 50, 0.5)
            compare(find(card2, "goldLength").text, "0s")
            compare(find(find(page, "buriedGoldSection"), "sectionCount").text, "3 moments")

            tapCard(card0, true)
            verify(card1.open)
            toggleSelect(card1, true)
            verify(card0.selected && card1.selected)
            compare(find(page, "addMomentsText").text, "Add 1 moments to timeline")
        }
    }
}
