import QtQuick
import QtQuick.Layouts
import OreloManager

// A one-point line across a panel card, between its header and its rows.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.border
}
