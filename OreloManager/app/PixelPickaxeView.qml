import QtQuick
import OreloManager

// The mining pages' pickaxe: head at the top right, gray collar, brown handle running down to
// the left; twelve cells.
PixelGrid {
    readonly property color handle: Qt.rgba(0.55, 0.41, 0.08, 1)

    cells: [
        [8, 0, Theme.accent], [9, 0, Theme.accent], [10, 0, Theme.accent], [9, 1, Theme.accent], [7, 1, Theme.accent],
        [8, 2, Theme.systemGray], [7, 3, Theme.systemGray],
        [6, 4, handle], [5, 5, handle], [4, 6, handle], [3, 7, handle], [2, 8, handle]
    ]
}
