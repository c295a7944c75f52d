pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Layouts

// The sidebar's row of five small dots.
Row {
    id: entry
    property real dotOpacity: 0.3

    Layout.alignment: Qt.AlignHCenter
    Layout.topMargin: 2
    Layout.bottomMargin: 2
    spacing: 6
    Repeater {
        model: 5
        Rectangle { width: 3; height: 3; radius: 1.5; color: Theme.opacity(Theme.border, entry.dotOpacity) }
    }
}
