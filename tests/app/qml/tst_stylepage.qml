import QtQuick
import QtTest
import OreloManager
import OreloTest

// The style page and its controls against a stand-in for the wizard's style values.
Item {
    id: testRoot
    width: 760
    height: 1100

    Component {
        id: hostComponent
        StyleHost {}
    }

    Component {
        id: pageComponent
        StylePage {
            width: parent.width
            height: parent.height
        }
    }

    TestCase {
        name: "StylePage"
        when: windowShown

        property StyleHost host
        property Item page

        function init() {
            host = hostComponent.createObject(testRoot)
            page = pageComponent.createObject(testRoot, { host: host, targetMinutes: 5 })
            waitForRendering(page)
        }

        // The page goes before the values it reads.
        function cleanup() {
            page.destroy()
            page = null
            wait(0)
            host.destroy()
            host = null
        }

        function shoot(name) {
            if (Screenshots.folder === "")
                return
            waitForRendering(page)
            grabImage(page).save(Screenshots.folder + "/" + name + ".png")
        }

        function find(name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        function test_estimateFollowsPace() {
            compare(find("estimateText").text, "~5 min \u00b7 ~8 segments")
            page.targetMinutes = 1
            compare(find("estimateText").text, "~1 min \u00b7 ~3 segments")
            page.targetMinutes = 5
            mouseClick(find("preset_sizzle"))
            compare(find("estimateText").text, "~5 min \u00b7 ~23 segments")
            shoot("style_page")
        }

        function test_presetTapSelectsAndDeselects() {
            const pace = find("slider_pace")
            mouseClick(find("preset_corporate"))
            compare(host.selectedPresetId, "corporate")
            compare(host.styleSliders.pace, 0.7)
            // The value is written at once; the thumb eases there.
            verify(pace.shownValue < 0.7, "thumb at " + pace.shownValue)
            tryCompare(pace, "shownValue", 0.7, 1000)
            compare(host.styleSliders.structure, 0.9)
            compare(host.styleSliders.silence, 0.2)
            verify(find("preset_corporate").isSelected)
            // Another preset replaces all six values.
            mouseClick(find("preset_campfire"))
            compare(host.selectedPresetId, "campfire")
            compare(host.styleSliders.length, 0.9)
            verify(!find("preset_corporate").isSelected)
            // The chosen one again: deselected, values kept.
            mouseClick(find("preset_campfire"))
            compare(host.selectedPresetId, null)
            compare(host.styleSliders.length, 0.9)
        }

        function test_sliderDragClearsPresetAndNeverReselects() {
            mouseClick(find("preset_corporate"))
            const row = find("slider_pace")
            const thumb = findChild(row, "thumb")
            const track = findChild(row, "track")
            // Pressing the thumb already writes: the press position, not the old value.
            const expected = (thumb.x + 6) / track.width
            mousePress(thumb, 6, 6)
            const pressed = host.styleSliders.pace
            // Event positions are whole pixels.
            verify(Math.abs(pressed - expected) <= 1 / track.width, "press writes " + pressed)
            // The first write that differs from Corporate clears it, during the drag.
            compare(host.selectedPresetId, null)
            mouseMove(thumb, -2000, 6)
            compare(host.styleSliders.pace, 0)
            // A drag is not eased: the thumb is where the pointer put it.
            compare(row.shownValue, 0)
            compare(findChild(row, "percentText").text, "0%")
            mouseMove(thumb, 4000, 6)
            compare(host.styleSliders.pace, 1)
            compare(findChild(row, "percentText").text, "100%")
            // The thumb's glow goes with it.
            compare(findChild(row, "thumbShadow").x, thumb.x)
            mouseRelease(thumb)
            // Other values are untouched.
            compare(host.styleSliders.structure, 0.9)
            // Back onto Corporate's exact values: no preset comes back.
            host.styleSliders = PageFigures.presetSliders("corporate", {})
            const t = findChild(find("slider_emotion"), "thumb")
            mousePress(t, 6, 6)
            mouseRelease(t)
            compare(host.selectedPresetId, null)
        }

        function test_sliderWithUnknownPresetKeepsIt() {
            host.selectedPresetId = "not-a-preset"
            const thumb = findChild(find("slider_silence"), "thumb")
            mousePress(thumb, 6, 6)
            mouseMove(thumb, 40, 6)
            mouseRelease(thumb)
            compare(host.selectedPresetId, "not-a-preset")
        }

        function test_canaryToggle() {
            compare(find("startLabel").text, "Start Mining")
            verify(find("fineTuneSection").visible)
            verify(!find("canaryBadge").visible)
            mouseClick(find("preset_essay"))
            host.referenceURL = "https://example.invalid/v"
            shoot("style_page_sliders_open")

            mouseClick(find("magicModeCard"))
            verify(host.isMagicMode)
            compare(find("startLabel").text, "Release the Canary")
            verify(find("canaryBadge").visible)
            tryVerify(() => !find("fineTuneSection").visible, 1000)
            compare(find("estimateText").text, "~5 min \u00b7 ~7 segments")
            shoot("style_page_canary_on")

            mouseClick(find("magicModeCard"))
            verify(!host.isMagicMode)
            compare(find("startLabel").text, "Start Mining")
            // The style guide comes back with the same values, expanded again.
            compare(host.selectedPresetId, "essay")
            compare(host.referenceURL, "https://example.invalid/v")
            tryVerify(() => findChild(page, "slidersSection") !== null && findChild(page, "slidersSection").visible)
        }

        function test_buttonsCallBack() {
            let backs = 0, nexts = 0
            page.back.connect(() => ++backs)
            page.next.connect(() => ++nexts)
            mouseClick(find("startButton"))
            compare(nexts, 1)
            host.isMagicMode = true
            mouseClick(find("startButton"))
            compare(nexts, 2)
            mouseClick(find("backButton"))
            compare(backs, 1)
            compare(host.styleSliders.pace, 0.5)
        }

        function test_notesTypedAndBoundBack() {
            const area = find("notesTextArea")
            verify(find("notesHint").visible)
            compare(find("notesOutline").border.width, 0.5)
            mouseClick(find("notesBox"), 30, 20) // through the hint
            verify(area.activeFocus)
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_I)
            compare(host.directorNotes, "hi")
            verify(!find("notesHint").visible)
            compare(find("notesOutline").border.width, 1)
            // Typing in the middle: the caret stays where it was.
            area.cursorPosition = 1
            keyClick(Qt.Key_X)
            compare(host.directorNotes, "hxi")
            compare(area.cursorPosition, 2)
            // Straight quotes and hyphens stay as typed.
            keyClick(Qt.Key_QuoteDbl, Qt.ShiftModifier)
            keyClick(Qt.Key_Minus)
            compare(host.directorNotes, "hx\"-i")
            // Undo updates the host too. (This qmllint does not see QtQuick's StandardKey, which it
            // exports as a value type.)
            keySequence(StandardKey.Undo) // qmllint disable unqualified
            verify(host.directorNotes !== "hx\"-i")
            compare(host.directorNotes, area.text)
            // The host clears: the editor follows and typing continues from there.
            host.directorNotes = ""
            compare(area.text, "")
            verify(find("notesHint").visible)
            keyClick(Qt.Key_A)
            compare(host.directorNotes, "a")
            // A single space counts as notes.
            host.directorNotes = " "
            verify(!find("notesHint").visible)
        }

        function test_pastedRichTextArrivesPlain() {
            const area = find("notesTextArea")
            area.forceActiveFocus()
            area.insert(0, "<b>bold</b> & more")
            compare(host.directorNotes, "<b>bold</b> & more")
            compare(area.textFormat, TextEdit.PlainText)
        }

        function test_referenceFieldAndClearButton() {
            verify(!find("clearReference").visible)
            const field = find("referenceField")
            mouseClick(field)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            compare(host.referenceURL, "   ")
            verify(find("clearReference").visible)
            mouseClick(find("clearReference"))
            compare(host.referenceURL, "")
            verify(!find("clearReference").visible)
        }

        function test_fineTuneCollapse() {
            const sliders = find("slidersSection")
            verify(sliders.visible)
            const before = host.styleSliders.pace
            mouseClick(find("fineTuneToggle"))
            tryVerify(() => !sliders.visible, 1000)
            compare(find("fineTuneToggle").name, "chevron.down")
            compare(host.styleSliders.pace, before)
            mouseClick(find("fineTuneToggle"))
            verify(sliders.visible)
            tryCompare(sliders, "opacity", 1, 1000)
        }
    }
}
