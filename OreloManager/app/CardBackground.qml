import QtQuick
import OreloManager

// The layered panel behind a card: base fill (a colour or a gradient), the subtle sheen, a thin
// outline in the border colour and, when shadowOpacity is above 0, a soft black shadow.
Item {
    id: root

    property real cornerRadius: 18
    property color baseColor: Theme.cardBg
    property var baseGradient: null
    property real strokeOpacity: 0.25
    property real shadowOpacity: 0
    property real shadowRadius: 16
    property real shadowOffset: 6

    Shadow {
        anchors.fill: parent
        visible: root.shadowOpacity > 0
        cornerRadius: root.cornerRadius
        color: Qt.rgba(0, 0, 0, root.shadowOpacity)
        blur: root.shadowRadius
        offsetY: root.shadowOffset
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: root.baseColor
        visible: !root.baseGradient
    }
    GradientRect {
        anchors.fill: parent
        radius: root.cornerRadius
        gradient: root.baseGradient
        visible: !!root.baseGradient
    }
    GradientRect {
        anchors.fill: parent
        radius: root.cornerRadius
        gradient: Theme.subtleGradient
    }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: "transparent"
        border.width: 0.5
        border.color: Theme.opacity(Theme.border, root.strokeOpacity)
    }

}
