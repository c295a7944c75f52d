import QtQuick
import OreloManager
import Qt5Compat.GraphicalEffects

// The blurred silhouette that a Shadow draws, in a file of its own so that the effects module
// is only loaded where it can draw.
Item {
    id: root

    required property Shadow shadow

    Rectangle {
        id: silhouette
        anchors.fill: parent
        radius: root.shadow.cornerRadius
        color: "black"
        visible: false
    }
    DropShadow {
        objectName: "dropShadow"
        anchors.fill: silhouette
        source: silhouette
        transparentBorder: true
        horizontalOffset: root.shadow.offsetX
        verticalOffset: root.shadow.offsetY
        radius: root.shadow.blur
        samples: Math.min(64, 2 * Math.ceil(root.shadow.blur) + 1)
        color: root.shadow.color
    }
}
