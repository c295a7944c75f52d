.pragma library

// Clicks for view tests that never land on a control still sliding, folding or growing into place.
// Each function takes the TestCase that runs it (for its mouse and wait functions):
//
//   import "../../support/qml/Gestures.js" as Gestures
//   Gestures.click(testCase, button)
//   Gestures.clickUntil(testCase, card, () => card.open, "the card opens")
//
// A control stands still when it is on screen and has the same place and size on two frames in a
// row, or when the scene has no frame left to draw: it waits on what the window draws, not on a
// length of time, so a loaded machine only makes it slower. A control that stays in place while
// its container grows around it (and clips it meanwhile) is not seen moving: for those the view
// publishes its state (a card's `settled`), which the test waits on first.

// Whether an item is on screen: itself and every ancestor visible.
function shown(item) {
    for (let i = item; i; i = i.parent) {
        if (!i.visible)
            return false
    }
    return true
}

function placeOf(item) {
    const at = item.mapToItem(null, 0, 0)
    return at.x + "," + at.y + "," + item.width + "," + item.height
}

// Waits until `item` is shown, has a size and stands still.
function waitUntilStill(test, item, what) {
    const name = what || (item.objectName ? item.objectName : String(item))
    test.tryVerify(() => shown(item) && item.width > 0 && item.height > 0, 10000, name + " is shown")
    let last = placeOf(item)
    let stillFrames = 0
    for (let frames = 0; frames < 600; ++frames) {
        // No frame for a while: nothing animates, so nothing moves. A busy machine draws late,
        // not never, so a frame that is merely slow is waited for.
        const drew = test.waitForRendering(item, 100) || test.waitForRendering(item, 200)
        const now = placeOf(item)
        if (!drew && now === last)
            return
        stillFrames = now === last ? stillFrames + 1 : 0
        if (stillFrames >= 2)
            return
        last = now
    }
    test.fail(name + " never stands still")
}

// Clicks `item` (at x, y; its centre when not given) once it stands still.
function click(test, item, x, y) {
    waitUntilStill(test, item)
    test.mouseClick(item, x === undefined ? item.width / 2 : x, y === undefined ? item.height / 2 : y)
}

// Clicks `item` until `done()` holds. A click can still be lost on a loaded machine (a list
// settling above pushes the control away between the frame and the click): each further click
// waits until the control stands still again, after `beforeEach()` (scrolling it into view, say).
function clickUntil(test, item, done, what, x, y, beforeEach) {
    for (let attempt = 0; attempt < 4 && !done(); ++attempt) {
        if (beforeEach)
            beforeEach()
        click(test, item, x, y)
        for (let frames = 0; frames < 20 && !done(); ++frames)
            test.waitForRendering(item, 100)
    }
    test.tryVerify(done, 10000, what)
}
