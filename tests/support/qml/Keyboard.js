.pragma library

// Walks a view by keyboard alone, as an editor without a mouse does:
//
//   import "../../support/qml/Keyboard.js" as Keyboard
//   const stops = Keyboard.tabWalk(testCase, view, 40)   // names of the stops, in order
//   Keyboard.tabTo(testCase, view, "startButton")        // Tab until that control has focus
//
// A stop is named by the nearest item, itself or an ancestor, with an objectName: the focus of a
// control drawn by hand sits on the button laid over the drawing, which has no name of its own.

// Gives `window` the keyboard and waits until it holds it. A test's keys go to the application's
// focus window: the offscreen platform makes a window shown the focus window at once, while on
// X11 (under Xvfb with no window manager too) a window is one only once the X server says so, and
// it is `active` a moment before its items can take the focus.
function takeKeys(test, window) {
    window.requestActivate()
    test.tryVerify(() => window.active && window.activeFocusItem !== null, 10000, "the window has the keyboard")
}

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

// Whether `item` draws a focus mark now: a visible focus ring on it or inside it, or the one it
// names as its `focusMark` (an editor whose frame its host draws). A text field's caret alone is
// no mark: it is a thin line that blinks.
function markShown(item) {
    if (!item || !item.visible)
        return false
    if (item.focusMark && markShown(item.focusMark))
        return true
    if (item.shown === true && item.cornerRadius !== undefined && item.border !== undefined)
        return true
    for (let i = 0; i < item.children.length; ++i) {
        if (markShown(item.children[i]))
            return true
    }
    return false
}

function isRectangle(item) {
    return item.color !== undefined && item.radius !== undefined && item.border !== undefined
        && item.border !== null && item.border.width !== undefined
}

// Items in the order the scene draws them: a parent before its children, children by z and then
// in their order.
function childrenInPaintOrder(item) {
    const children = []
    for (let i = 0; i < item.children.length; ++i)
        children.push({ item: item.children[i], at: i })
    children.sort((a, b) => a.item.z !== b.item.z ? a.item.z - b.item.z : a.at - b.at)
    return children.map(c => c.item)
}

// Why `item` cannot be seen, or "" when it can: it or an ancestor hidden or faded out, its centre
// outside the window or outside a clipping ancestor, or an opaque face drawn after it over its
// centre (another card lying on it).
function unseenReason(item) {
    if (!item)
        return "nothing has the focus"
    let top = item
    let opacity = 1
    for (let i = item; i; i = i.parent) {
        if (!i.visible)
            return "it or " + nameOf(i) + " is hidden"
        opacity *= i.opacity
        top = i
    }
    if (opacity < 0.1)
        return "it is faded out (opacity " + opacity.toFixed(2) + ")"
    const centre = item.mapToItem(null, item.width / 2, item.height / 2)
    if (centre.x < 0 || centre.y < 0 || centre.x > top.width || centre.y > top.height)
        return "its centre " + centre.x.toFixed(0) + "," + centre.y.toFixed(0) + " is outside the window"
    for (let i = item.parent; i; i = i.parent) {
        if (i.clip && !i.contains(i.mapFromItem(null, centre.x, centre.y)))
            return "its centre is clipped away by " + nameOf(i)
    }
    let passed = false
    let cover = null
    const walk = (node, shade) => {
        // A list's delegate kept aside for reuse stays visible but is not drawn (the list culls
        // it); the review list's slots say so in `pooled`.
        if (cover || !node.visible || node.pooled === true)
            return
        const faded = shade * node.opacity
        if (faded < 0.1)
            return
        if (node === item) {
            passed = true
            return
        }
        const inside = node.contains(node.mapFromItem(null, centre.x, centre.y))
        if (passed && inside && isRectangle(node) && node.color.a >= 0.5 && faded >= 0.5) {
            cover = node
            return
        }
        if (node.clip && !inside)
            return
        for (const child of childrenInPaintOrder(node))
            walk(child, faded)
    }
    walk(top, 1)
    if (cover)
        return "it lies under " + nameOf(cover) + " of " + nameOf(cover.parent) + " (" + cover + ")"
    return ""
}

// Waits until the focused `item` can be seen: a control that fades or slides in as it takes the
// focus gets the time its easing takes.
function waitUntilSeen(test, item, name) {
    let unseen = unseenReason(item)
    // Polled as tryVerify polls, keeping the last reason for the failure's message.
    for (let i = 0; i < 100 && unseen !== ""; ++i) {
        test.wait(50)
        unseen = unseenReason(item)
    }
    test.verify(unseen === "", "the focus on " + name + " (" + item + ") is not seen: " + unseen)
}

// Presses Tab `count` times (or until the focus comes back to the first stop) and returns the
// stops' names in order. Each stop must show its focus mark and be seen on screen; the test fails
// where one does not.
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
        waitUntilSeen(test, item, name)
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
        if (item && nameOf(item) === name) {
            waitUntilSeen(test, item, name)
            return item
        }
        if (backwards)
            test.keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        else
            test.keyClick(Qt.Key_Tab)
    }
    test.fail("Tab never reached " + name + " (focus on " + nameOf(focusItem(root)) + ")")
    return null
}
