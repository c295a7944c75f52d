import QtQuick
import OreloManager
import Qt5Compat.GraphicalEffects

// A soft shadow of a rounded rectangle, laid behind the item it belongs to (fill it over that
// item and place it first). The item itself is drawn as usual on top, so a renderer without
// shader effects only loses the shadow.
Item {
    id: root

    property real cornerRadius: 0
    property color color: Qt.rgba(0, 0, 0, 0.2)
    property real blur: 16
    property real offsetX: 0
    property real offsetY: 6

    Rectangle {
        id: silhouette
        anchors.fill: parent
        radius: root.cornerRadius
        color: "black"
        visible: false
    }
    DropShadow {
        anchors.fill: silhouette
        source: silhouette
        transparentBorder: true
        horizontalOffset: root.offsetX
        verticalOffset: root.offsetY
        radius: root.blur
        samples: Math.min(64, 2 * Math.ceil(root.blur) + 1)
        color: root.color
    }
}
