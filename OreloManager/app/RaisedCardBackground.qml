import QtQuick
import OreloManager

// The account page's card: a shadow behind (so a renderer without effects still draws the card),
// the card fill with its sheen, and an outline that fades from the top-leading corner.
Item {
    id: root

    property real cornerRadius: Theme.radiusMd

    Shadow {
        anchors.fill: parent
        cornerRadius: root.cornerRadius
        color: Qt.rgba(0, 0, 0, 0.2)
        blur: 12
        offsetY: 4
    }
    Rectangle { anchors.fill: parent; radius: root.cornerRadius; color: Theme.cardBg }
    GradientRect { anchors.fill: parent; radius: root.cornerRadius; gradient: Theme.subtleGradient }
    GradientRect {
        anchors.fill: parent
        radius: root.cornerRadius
        strokeWidth: 1
        gradient: ({
            kind: "linear",
            stops: [{ position: 0, color: Theme.opacity(Theme.foreground, 0.08) },
                    { position: 1, color: Theme.opacity(Theme.foreground, 0.03) }],
            start: Qt.point(0, 0),
            end: Qt.point(1, 1)
        })
    }
}
