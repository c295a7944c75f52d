pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The top of the results page: a ring of twelve gems that bursts out around the pickaxe, the
// headline and a line with the number and length of the story's moments.
Column {
    id: root

    // A MiningResults value, or null.
    property var results: null
    property bool hasResults: false
    // Gathered and invisible while false; bursts out when it turns true.
    property bool showConfetti: false

    objectName: "celebration"
    width: parent.width
    spacing: 14

    Item {
        id: ring
        objectName: "gemRing"
        width: parent.width
        height: 120

        // The software renderer draws a shape that lies wholly outside its clip with no clip at all,
        // over whatever is there, and never paints over it again: the gems' faces, scrolled above
        // the page, stayed on the step indicator. There the burst reaches the window as one
        // picture, which the page cuts at its edge like any other; the picture holds the whole
        // burst, the springs' overshoot included.
        Item {
            id: burst
            objectName: "burst"
            width: 200
            height: 200
            anchors.centerIn: parent
            readonly property point centre: Qt.point(width / 2, height / 2)
            layer.enabled: GraphicsInfo.api === GraphicsInfo.Software
            layer.smooth: true

            Repeater {
                model: 12
                GlowHalo {
                    required property int index
                    readonly property point d: PageFigures.ringDisplacement(index, root.showConfetti)
                    width: 16
                    height: 16
                    color: Theme.opacity(Theme.chapterGems[index % Theme.chapterGems.length], 0.3)
                    blur: 4
                    x: burst.centre.x - 8 + dx
                    y: burst.centre.y - 8 + dy
                    property real dx: d.x
                    property real dy: d.y
                    opacity: root.showConfetti ? 0.6 : 0
                    Behavior on dx { SpringAnimation { spring: 4; damping: 0.3 } }
                    Behavior on dy { SpringAnimation { spring: 4; damping: 0.3 } }
                    Behavior on opacity { NumberAnimation { duration: 400 } }
                }
            }
            Repeater {
                model: 12
                Item {
                    id: gemSlot
                    required property int index
                    readonly property point d: PageFigures.ringDisplacement(index, root.showConfetti)
                    readonly property real k: root.showConfetti ? 1.2 : 0.3
                    readonly property color gemColor: Theme.chapterGems[index % Theme.chapterGems.length]
                    objectName: "ringGem" + index
                    width: 10
                    height: 10
                    // Displaced first, then scaled about the ring's centre.
                    property real dx: d.x * k
                    property real dy: d.y * k
                    property real s: k
                    x: burst.centre.x - 5 + dx
                    y: burst.centre.y - 5 + dy
                    scale: s
                    opacity: root.showConfetti ? 1 : 0
                    Behavior on dx { SpringAnimation { spring: 4; damping: 0.3 } }
                    Behavior on dy { SpringAnimation { spring: 4; damping: 0.3 } }
                    Behavior on s { SpringAnimation { spring: 4; damping: 0.3 } }
                    Behavior on opacity { NumberAnimation { duration: 400 } }

                    // The shadow keeps its size whatever the gem's scale.
                    Shadow {
                        objectName: "gemShadow"
                        anchors.fill: parent
                        source: gem
                        color: Theme.opacity(gemSlot.gemColor, 0.5)
                        blur: 8 / Math.max(0.1, gemSlot.s)
                        offsetY: 4 / Math.max(0.1, gemSlot.s)
                    }
                    PixelGemView {
                        id: gem
                        color: gemSlot.gemColor
                        size: 10
                    }
                }
            }
            Item {
                id: pickaxeSlot
                objectName: "ringPickaxe"
                width: 40
                height: 40
                anchors.centerIn: parent
                property real s: root.showConfetti ? 1.1 : 0.5
                scale: s
                opacity: root.showConfetti ? 1 : 0
                Behavior on s { SpringAnimation { spring: 4; damping: 0.3 } }
                Behavior on opacity { NumberAnimation { duration: 400 } }
                Shadow {
                    objectName: "pickaxeShadow"
                    anchors.fill: parent
                    source: pickaxe
                    color: Theme.opacity(Theme.torchGlow, 0.3)
                    blur: 12 / Math.max(0.1, pickaxeSlot.s)
                    offsetY: 6 / Math.max(0.1, pickaxeSlot.s)
                }
                PixelPickaxeView {
                    id: pickaxe
                    size: 40
                }
            }
        }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "You struck gold"
        font.family: Theme.serifFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        color: Theme.foreground
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "The story was always there. You just needed to dig."
        font.family: Theme.serifFamily
        font.pixelSize: 13
        font.italic: true
        color: Theme.opacity(Theme.textMuted, 0.6)
    }
    Text {
        objectName: "countLine"
        visible: root.hasResults
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.hasResults ? PageFigures.countLine(root.results) : ""
        textFormat: Text.PlainText
        font.family: Theme.sansFamily
        font.pixelSize: 14
        color: Theme.textMuted
    }
}
