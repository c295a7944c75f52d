import QtQuick
import QtQuick.Window
import QtTest

// Shows a view in a window of its own (a TestCase is never drawn) and saves pictures of it.
TestCase {
    id: harness
    when: windowShown

    Component {
        id: windowComponent
        Window { width: 1100; height: 750; visible: true; color: "black" }
    }

    function show(component, properties, size) {
        const window = createTemporaryObject(windowComponent, harness, size || {})
        const item = createTemporaryObject(component, window.contentItem, properties || {})
        verify(item, "view made")
        item.width = Qt.binding(function() { return window.width })
        item.height = Qt.binding(function() { return window.height })
        waitForRendering(item)
        return item
    }

    function save(item, file) {
        if (screenshotDir === "")
            return
        waitForRendering(item)
        grabImage(item).save(screenshotDir + "/" + file)
    }

    function byName(item, name) {
        const found = findChild(item, name)
        verify(found, "no " + name)
        return found
    }

    function click(item) {
        // Sections that slide in become clickable once they are on screen.
        tryVerify(function() { return shown(item) && item.height > 0 }, 2000, "clicking a hidden item")
        // On a loaded machine a click that lands while the section still slides is lost: click
        // once the control has stood still for a quarter of a second.
        let last = null
        let since = 0
        tryVerify(function() {
            const at = item.mapToItem(null, 0, 0)
            if (last === null || at.x !== last.x || at.y !== last.y) {
                last = at
                since = Date.now()
                return false
            }
            return Date.now() - since >= 250
        }, 10000, "the control stands still")
        mouseClick(item, item.width / 2, item.height / 2)
    }

    // Whether an item is on screen: itself and every ancestor visible.
    function shown(item) {
        for (let i = item; i; i = i.parent) {
            if (!i.visible)
                return false
        }
        return true
    }
}
