import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Window

// The one main window: 1100 × 750, never smaller than 900 × 600, dark.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1100
    height: 750
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "OreloManager"
    color: "#1A1612"

    Component.onCompleted: {
        x = Screen.virtualX + (Screen.width - width) / 2
        y = Screen.virtualY + (Screen.height - height) / 2
    }

    // Stand-in content until the main window's views arrive.
    Rectangle {
        objectName: "placeholder"
        anchors.fill: parent
        color: "#1A1612"
        Text {
            anchors.centerIn: parent
            text: "OreloManager"
            color: "#E8DCC8"
            font.pixelSize: 28
        }
    }
}
