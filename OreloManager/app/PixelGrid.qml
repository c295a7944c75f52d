pragma ComponentBehavior: Bound
import QtQuick

// Pixel art on a 12 × 12 grid: each entry of `cells` is [column, row, colour] and fills one
// square cell of size / 12, counted from the top-left corner.
Item {
    id: root

    property real size: 24
    property var cells: []
    readonly property real cell: size / 12
    // Cell edges fall on whole device pixels, so neighbouring cells meet without a seam at sizes
    // that are not a multiple of twelve (the sign-in logo's 56).
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    function edge(i) { return Math.round(i * root.cell * root.pixelRatio) / root.pixelRatio }

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Repeater {
        model: root.cells
        Rectangle {
            required property var modelData
            x: root.edge(modelData[0])
            y: root.edge(modelData[1])
            width: root.edge(modelData[0] + 1) - x
            height: root.edge(modelData[1] + 1) - y
            color: modelData[2]
            antialiasing: false
        }
    }
}
