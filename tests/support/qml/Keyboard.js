.pragma library

// Walks a view by keyboard alone, as an editor without a mouse does:
//
//   import "../../support/qml/Keyboard.js" as Keyboard
//   const stops = Keyboard.tabWalk(testCase, view, 40)   // names of the stops, in order
//   Keyboard.tabTo(testCase, view, "startButton")        // Tab until that control has focus
//
// A stop is named by the nearest item, itself or an ancestor, with an objectName: the focus of a
// control drawn by hand sits on the button laid over the drawing, which has no name of its own.

// The item with the keyboard focus in the window of `root`: the deepest item that has active
// focus, from the window's top item down (a dialog's buttons lie in the window's overlay).
function focusItem(root) {
    let top = root
    while (top.parent)
        top = top.parent
    return deepestFocus(top)
}

// Items between focus scopes have no active focus of their own: every branch is searched.
function deepestFocus(item) {
    for (let i = 0; i < item.children.length; ++i) {
        const inner = deepestFocus(item.children[i])
        if (inner)
            return inner
    }
    return item.activeFocus ? item : null
}

function nameOf(item) {
    for (let i = item; i; i = i.parent) {
        if (i.objectName !== "")
            return i.objectName
    }
    return ""
}

// Whether `item` draws a focus mark now: a visible focus ring on it or inside it, or the caret
// of a text field.
function markShown(item) {
    if (!item || !item.visible)
        return false
    if (item.cursorVisible === true)
        return true
    if (item.shown === true && item.cornerRadius !== undefined && item.border !== undefined)
        return true
    for (let i = 0; i < item.children.length; ++i) {
        if (markShown(item.children[i]))
            return true
    }
    return false
}

// Presses Tab `count` times (or until the focus comes back to the first stop) and returns the
// stops' names in order. Each stop must show its focus mark; the test fails where one does not.
function tabWalk(test, root, count) {
    const names = []
    let first = null
    for (let i = 0; i < count; ++i) {
        test.keyClick(Qt.Key_Tab)
        const item = focusItem(root)
        if (!item)
            break
        if (item === first)
            break
        if (!first)
            first = item
        const name = nameOf(item)
        test.verify(markShown(item), "the focus on " + name + " (" + item + ") shows no mark")
        names.push(name)
    }
    return names
}

// Presses Tab (Shift+Tab when `backwards`) until the control named `name` has the focus; fails
// after `limit` presses.
function tabTo(test, root, name, backwards, limit) {
    const most = limit === undefined ? 60 : limit
    for (let i = 0; i < most; ++i) {
        const item = focusItem(root)
        if (item && nameOf(item) === name)
            return item
        if (backwards)
            test.keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        else
            test.keyClick(Qt.Key_Tab)
    }
    test.fail("Tab never reached " + name + " (focus on " + nameOf(focusItem(root)) + ")")
    return null
}
