import QtQuick
import OreloManager

// The keyboard focus mark: a torch-coloured outline just outside the control's edge, shown while
// the control has focus from the keyboard (Tab), never after a click.
Rectangle {
    property bool shown: false
    property real cornerRadius: Theme.radiusSm

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.torchGlow
    visible: shown
}
