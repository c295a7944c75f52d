import QtQuick
import OreloManager

// The pickaxe at 32 points, swinging 20 degrees counter-clockwise about its bottom-right corner
// and back, once every 1.6 seconds, for as long as it is on screen and swinging; stopped, it rests
// upright.
Item {
    id: root

    property bool swinging: true
    onSwingingChanged: if (!swinging) rotation = 0

    implicitWidth: 32
    implicitHeight: 32
    width: 32
    height: 32
    transformOrigin: Item.BottomRight

    PixelPickaxeView {
        size: 32
    }

    SequentialAnimation on rotation {
        running: root.visible && root.swinging
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: -20; duration: 800; easing.type: Easing.InOutQuad }
        NumberAnimation { from: -20; to: 0; duration: 800; easing.type: Easing.InOutQuad }
    }
}
