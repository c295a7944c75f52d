import QtQuick

// Makes the item of `sourceComponent` while `active`, as a Loader does: the item fills the maker,
// the maker takes the item's implicit size and is its focus scope. Views bind their components to
// their file, so that qmllint can check the ids those use, and Qt 6.4's Loader cannot make such a
// component (it gives the item a context of its own). The item is the maker's child and goes with
// it; what a Repeater makes its model deletes later, which at a test program's end came after Qt
// had dropped its fonts.
FocusScope {
    id: maker

    property Component sourceComponent: null
    property bool active: true
    // The item made; null while inactive or without a component.
    property Item item: null

    implicitWidth: item ? item.implicitWidth : 0
    implicitHeight: item ? item.implicitHeight : 0

    property bool completed: false

    function remake() {
        const old = item
        item = null
        if (old) {
            // Gone from the scene at once; deleted once the current event is handled.
            old.visible = false
            old.parent = null
            old.destroy()
        }
        if (!active || !sourceComponent)
            return
        const made = sourceComponent.createObject(maker, { width: maker.width, height: maker.height })
        if (!made)
            return
        made.width = Qt.binding(() => maker.width)
        made.height = Qt.binding(() => maker.height)
        item = made
    }

    onSourceComponentChanged: if (completed) remake()
    onActiveChanged: if (completed) remake()
    Component.onCompleted: {
        completed = true
        remake()
    }
}
