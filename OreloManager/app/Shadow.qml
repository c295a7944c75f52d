import QtQuick

// A soft shadow laid behind the item it belongs to (fill it over that item and place it first).
// It is cast by a rounded rectangle, or by `source` where the item has a shape of its own (a gem,
// the pickaxe). The item itself is drawn as usual on top, so a renderer without shader effects
// only loses the shadow.
Item {
    id: root

    property real cornerRadius: 0
    property color color: Qt.rgba(0, 0, 0, 0.2)
    property real blur: 16
    property real offsetX: 0
    property real offsetY: 6
    // The item whose silhouette casts the shadow; none for the rounded rectangle.
    property Item source: null

    // The software renderer draws no shader effects: there the effects module and the shader
    // compiler it pulls in are not loaded at all, which keeps them out of the start-up. Until the
    // item is in a window the renderer is not known (a page a stack makes is built before it is
    // placed), and nothing is loaded either.
    Loader {
        objectName: "shadowEffect"
        anchors.fill: parent
        active: root.GraphicsInfo.api !== GraphicsInfo.Unknown && root.GraphicsInfo.api !== GraphicsInfo.Software
        Component.onCompleted: setSource("ShadowEffect.qml", { shadow: root })
    }
}
