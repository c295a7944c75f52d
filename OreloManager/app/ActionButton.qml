import QtQuick
import OreloManager

// A wide call to action drawn by hand: an ActionFill with its label (the items given to it) in a
// row at its centre, pressed by mouse or keyboard through the PressArea laid over it.
ActionFill {
    id: root

    default property alias label: labelRow.data
    property alias labelSpacing: labelRow.spacing
    property real verticalPadding: 16

    signal clicked()

    implicitHeight: labelRow.implicitHeight + 2 * verticalPadding

    Row {
        id: labelRow
        anchors.centerIn: parent
        spacing: 10
    }
    PressArea {
        anchors.fill: parent
        cornerRadius: root.cornerRadius
        onClicked: root.clicked()
    }
}
