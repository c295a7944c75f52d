import QtQuick
import OreloManager

// The face of a call to action: a rounded fill with its soft shadow and, while `glossy`, a light
// along its top half.
Item {
    id: root

    property color color: Theme.accent
    property real cornerRadius: Theme.radiusMd
    property bool glossy: true
    property bool shadowShown: true
    // Follows the fill as it eases.
    property color shadowColor: Theme.opacity(fill.color, 0.3)
    property real shadowBlur: 16
    property real shadowOffsetY: 6
    property color outlineColor: "transparent"
    property real outlineWidth: 0
    // How long a change of colour eases, in ms; 0 changes it at once.
    property int colorEasing: 0

    Shadow {
        objectName: "actionShadow"
        anchors.fill: parent
        visible: root.shadowShown
        cornerRadius: root.cornerRadius
        color: root.shadowColor
        blur: root.shadowBlur
        offsetY: root.shadowOffsetY
    }
    Rectangle {
        id: fill
        objectName: "actionFill"
        anchors.fill: parent
        radius: root.cornerRadius
        color: root.color
        border.width: root.outlineWidth
        border.color: root.outlineColor
        Behavior on color {
            enabled: root.colorEasing > 0
            ColorAnimation { duration: root.colorEasing; easing.type: Easing.InOutQuad }
        }
        Behavior on border.color {
            enabled: root.colorEasing > 0
            ColorAnimation { duration: root.colorEasing; easing.type: Easing.InOutQuad }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        visible: root.glossy
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.15) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
}
