import QtQuick

// A round halo of `color`, blurred by `blur` where shader effects are drawn and a sharp disc
// where they are not (the software renderer) rather than nothing. As with Shadow, the effects
// module is loaded only where it draws, and not before the item's window says which renderer it has.
Item {
    id: root

    property color color: "transparent"
    property real blur: 0

    Rectangle {
        objectName: "sharpHalo"
        anchors.fill: parent
        radius: width / 2
        color: root.color
        visible: !effect.item
    }
    Loader {
        id: effect
        objectName: "haloEffect"
        anchors.fill: parent
        active: root.blur > 0 && root.GraphicsInfo.api !== GraphicsInfo.Unknown
                && root.GraphicsInfo.api !== GraphicsInfo.Software
        Component.onCompleted: setSource("GlowHaloEffect.qml", { halo: root })
    }
}
