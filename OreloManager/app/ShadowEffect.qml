import QtQuick
import OreloManager
import Qt5Compat.GraphicalEffects

// The blurred silhouette that a Shadow draws, in a file of its own so that the effects module
// is only loaded where it can draw. Its components are not bound: Qt 6.4 makes a bound
// component only in the very context it was declared in, and a Loader makes its item in a
// context of its own, so a shaped item's shadow would never be made.
Item {
    id: root

    required property Shadow shadow

    // A rounded rectangle: the drop shadow draws its black source too, hidden under the
    // (opaque) item the shadow belongs to.
    Rectangle {
        id: silhouette
        anchors.fill: parent
        radius: root.shadow.cornerRadius
        color: "black"
        visible: false
    }
    DropShadow {
        objectName: "dropShadow"
        visible: !root.shadow.source
        anchors.fill: silhouette
        source: silhouette
        transparentBorder: true
        horizontalOffset: root.shadow.offsetX
        verticalOffset: root.shadow.offsetY
        radius: root.shadow.blur
        samples: Math.min(64, 2 * Math.ceil(root.shadow.blur) + 1)
        color: root.shadow.color
    }

    // A shaped item (partly see-through, like a gem): only its tinted, blurred silhouette is
    // drawn, so the item above is not doubled.
    Loader {
        anchors.fill: parent
        active: !!root.shadow.source
        sourceComponent: Item {
            ShaderEffectSource {
                id: shape
                anchors.fill: parent
                sourceItem: root.shadow.source
                hideSource: false
                visible: false
            }
            ColorOverlay {
                id: tinted
                anchors.fill: parent
                source: shape
                color: Qt.rgba(root.shadow.color.r, root.shadow.color.g, root.shadow.color.b, 1)
                visible: false
            }
            GaussianBlur {
                objectName: "shapeShadow"
                x: root.shadow.offsetX
                y: root.shadow.offsetY
                width: parent.width
                height: parent.height
                source: tinted
                transparentBorder: true
                radius: root.shadow.blur
                samples: Math.min(64, 2 * Math.ceil(root.shadow.blur) + 1)
                opacity: root.shadow.color.a
            }
        }
    }
}
