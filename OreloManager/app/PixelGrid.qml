import QtQuick
import OreloManager

// Pixel art on a 12 × 12 grid: each entry of `cells` is [column, row, colour] and fills one
// square cell of size / 12, counted from the top-left corner.
Item {
    id: root

    property real size: 24
    property var cells: []
    readonly property real cell: size / 12

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Repeater {
        model: root.cells
        Rectangle {
            required property var modelData
            x: modelData[0] * root.cell
            y: modelData[1] * root.cell
            width: root.cell
            height: root.cell
            color: modelData[2]
            antialiasing: false
        }
    }
}
