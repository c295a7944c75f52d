import QtQuick
import OreloManager

// One style slider: label and percentage above a track whose thumb follows `value`. A press on
// the thumb already writes (the press position), and so does every move of a drag.
Column {
    id: root

    required property sliderDefinition definition
    property real value
    // Set while a change made elsewhere (a preset) should ease the thumb to its new place.
    property bool animated: false
    // Where the thumb and the filled part are drawn; follows `value`.
    property real shownValue: value
    Behavior on shownValue { enabled: root.animated; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    // A value the user set; the host decides what it means.
    signal valueWritten(real value)

    spacing: 4

    Row {
        width: parent.width
        Text {
            id: label
            text: root.definition.label
            textFormat: Text.PlainText
            font.family: Theme.sansFamily
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Theme.foreground
        }
        Item { width: parent.width - label.width - percent.width; height: 1 }
        Text {
            id: percent
            objectName: "percentText"
            text: PageFigures.percentText(root.value)
            font.family: Theme.monoFamily
            font.pixelSize: 10
            color: Theme.textMuted
        }
    }

    Row {
        width: parent.width
        spacing: 8
        Text {
            width: 70
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: root.definition.low
            textFormat: Text.PlainText
            font.family: Theme.sansFamily
            font.pixelSize: 9
            color: Theme.opacity(Theme.textMuted, 0.7)
        }
        Item {
            id: track
            objectName: "track"
            width: parent.width - 70 - 70 - 16
            height: 12
            readonly property real clamped: Math.max(0, Math.min(1, root.shownValue))

            // From the keyboard the arrows move the thumb a twentieth at a time.
            function step(by) {
                root.valueWritten(Math.max(0, Math.min(1, Math.round((root.value + by) * 20) / 20)))
            }
            activeFocusOnTab: true
            Keys.onLeftPressed: track.step(-0.05)
            Keys.onDownPressed: track.step(-0.05)
            Keys.onRightPressed: track.step(0.05)
            Keys.onUpPressed: track.step(0.05)
            FocusRing {
                shown: track.activeFocus
                cornerRadius: 6
            }

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: track.width
                height: 4
                radius: 2
                color: Theme.border
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: track.width * track.clamped
                height: 4
                radius: 2
                color: Theme.opacity(Theme.torchGlow, 0.5)
            }
            Shadow {
                objectName: "thumbShadow"
                x: thumb.x
                width: 12
                height: 12
                cornerRadius: 6
                color: Theme.opacity(Theme.torchGlow, 0.3)
                blur: 3
                offsetY: 0
            }
            Rectangle {
                id: thumb
                objectName: "thumb"
                x: (track.width - 12) * track.clamped
                width: 12
                height: 12
                radius: 6
                color: Theme.torchGlow

                // Only the thumb takes the pointer; positions are measured from the track.
                MouseArea {
                    anchors.fill: parent
                    preventStealing: true
                    function write(mouse) {
                        const p = mapToItem(track, mouse.x, mouse.y)
                        root.valueWritten(PageFigures.sliderValueAt(p.x, track.width))
                    }
                    onPressed: (mouse) => write(mouse)
                    onPositionChanged: (mouse) => write(mouse)
                }
            }
        }
        Text {
            width: 70
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignLeft
            text: root.definition.high
            textFormat: Text.PlainText
            font.family: Theme.sansFamily
            font.pixelSize: 9
            color: Theme.opacity(Theme.textMuted, 0.7)
        }
    }
}
