import QtQuick
import QtQuick.Window
import QtTest
import OreloTest
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/Keyboard.js" as Keyboard

// Shows a view in a window of its own (a TestCase is never drawn) that has the keyboard, and saves
// pictures of it. The suite runs on the offscreen platform; the tests hold on xcb as well.
TestCase {
    id: harness
    when: windowShown

    Component {
        id: windowComponent
        Window { width: 1100; height: 750; visible: true; color: "black" }
    }

    // `whenMade(item)`, when given, runs before the first frame is drawn (which can take seconds
    // on a loaded machine).
    function show(component, properties, size, whenMade) {
        const window = createTemporaryObject(windowComponent, harness, size || {})
        const item = createTemporaryObject(component, window.contentItem, properties || {})
        verify(item, "view made")
        if (whenMade)
            whenMade(item)
        item.width = Qt.binding(function() { return window.width })
        item.height = Qt.binding(function() { return window.height })
        waitForRendering(item)
        Keyboard.takeKeys(harness, window)
        return item
    }

    function save(item, file) {
        if (Screenshots.folder === "")
            return
        waitForRendering(item)
        grabImage(item).save(Screenshots.folder + "/" + file)
    }

    function byName(item, name) {
        const found = findChild(item, name)
        verify(found, "no " + name)
        return found
    }

    // Sections that slide in become clickable once they are on screen and stand still.
    function click(item) {
        Gestures.click(harness, item)
    }

    // Whether an item is on screen: itself and every ancestor visible.
    function shown(item) {
        return Gestures.shown(item)
    }
}
