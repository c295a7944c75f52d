import QtQuick
import OreloManager

// The pickaxe of the sidebar header and the sign-in logo: fourteen cells in the upper-left
// nine by nine of its square.
PixelGrid {
    readonly property color handle: Qt.rgba(0.55, 0.41, 0.08, 1)
    readonly property color glow: Theme.opacity(Theme.torchGlow, 0.6)

    cells: [
        [0, 0, Theme.accent], [1, 0, Theme.accent], [2, 0, Theme.accent], [0, 1, Theme.accent], [1, 1, Theme.accent],
        [1, 2, glow], [2, 2, glow], [3, 3, glow],
        [4, 4, handle], [5, 5, handle], [6, 6, handle], [7, 7, handle], [8, 7, handle], [7, 8, handle]
    ]
}
