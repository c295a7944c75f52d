import QtQuick
import OreloManager

// What the automatic style looked for, shown on the results page after a run in that style.
Rectangle {
    objectName: "magicExplanation"
    anchors.horizontalCenter: parent.horizontalCenter
    width: Math.min(parent.width, magicColumn.implicitWidth + 24)
    height: visible ? magicColumn.implicitHeight + 24 : 0
    radius: 8
    color: Theme.opacity(Theme.torchGlow, 0.04)
    border.color: Theme.opacity(Theme.torchGlow, 0.2)
    border.width: 1
    Column {
        id: magicColumn
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8
        Row {
            spacing: 6
            Icon { name: "wand.and.stars"; size: 12; color: Theme.torchGlow; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "The Canary found:"
                font.family: Theme.serifFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.torchGlow
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Campfire-style \u00b7 slow build \u00b7 intimate tone \u2014 because the subject speaks reflectively about family and tradition"
            font.family: Theme.sansFamily
            font.pixelSize: 11
            color: Theme.textMuted
        }
    }
}
