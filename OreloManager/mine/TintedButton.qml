import QtQuick
import OreloManager

// A small text button of the setup page: accent text on a faint accent fill (or none).
Rectangle {
    id: button

    property string text
    property string icon: ""
    property real fontSize: 13
    property bool filled: true
    property color textColor: Theme.accent
    property real horizontalPadding: 14
    signal clicked()
    // What takes the keyboard focus.
    readonly property alias press: press

    implicitWidth: content.implicitWidth + 2 * horizontalPadding
    implicitHeight: content.implicitHeight + 16
    radius: Theme.radiusSm
    color: filled ? Theme.opacity(Theme.accent, 0.08) : "transparent"

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Icon {
            visible: button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: button.icon
            size: 10
            font.bold: true
            color: button.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.textColor
            font.family: Theme.sansFamily
            font.pixelSize: button.fontSize
            font.weight: Font.Medium
        }
    }
    PressArea {
        id: press
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
