import QtQuick
import OreloManager
import QtQuick.Controls
import "FocusReveal.js" as FocusReveal

// The one main window: 1100 × 750, never smaller than 900 × 600, dark, centred on its screen.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1100
    height: 750
    minimumWidth: 900
    minimumHeight: 600
    title: "OreloManager"
    color: Theme.background
    palette.window: Theme.background
    palette.windowText: Theme.foreground
    palette.text: Theme.foreground
    palette.base: Theme.muted
    palette.highlight: Theme.accent
    font: Theme.body()

    // Placed before it is shown: a window moved once mapped has the X server copy its whole
    // area to the new place before the first frame can be drawn.
    Component.onCompleted: {
        x = Screen.virtualX + (Screen.width - width) / 2
        y = Screen.virtualY + (Screen.height - height) / 2
        visible = true
    }

    onActiveFocusItemChanged: if (activeFocusItem) FocusReveal.reveal(activeFocusItem)

    ContentView {
        anchors.fill: parent
    }
}
