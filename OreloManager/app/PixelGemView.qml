import QtQuick
import OreloManager

// A small glowing gem: a soft halo of the colour and, on top, a diamond with a bright spot
// towards its upper point.
Item {
    id: root

    required property color color
    required property real size

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    visible: size > 0

    GlowHalo {
        objectName: "gemGlow"
        width: 1.6 * root.size
        height: width
        anchors.centerIn: parent
        color: Theme.opacity(root.color, 0.2)
        blur: 0.4 * root.size
    }

    GradientRect {
        objectName: "gemFace"
        width: 0.7 * root.size
        height: width
        anchors.centerIn: parent
        radius: 0.15 * root.size
        rotation: 45
        gradient: ({
            kind: "radial",
            stops: [{ position: 0, color: Theme.opacity(root.color, 0.95) },
                    { position: 1, color: Theme.opacity(root.color, 0.5) }],
            center: Qt.point(0.35, 0.35),
            startRadius: 0,
            endRadius: 0.5 * root.size
        })
    }
}
