import QtQuick
import OreloManager

// How much logging and paper editing the run saved, worked out from the length of the source.
Rectangle {
    id: root

    property LocalPipeline pipeline
    objectName: "timeSavedCard"
    readonly property var card: PageFigures.timeSaved(root.pipeline ? root.pipeline.probeResults : ({}))
    visible: card.shows
    width: parent.width
    height: visible ? savedColumn.implicitHeight + 32 : 0
    radius: Theme.radiusMd
    color: Theme.opacity(Theme.success, 0.06)
    border.color: Theme.opacity(Theme.success, 0.2)
    border.width: 0.5
    Column {
        id: savedColumn
        anchors.centerIn: parent
        spacing: 6
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Icon { name: "clock.arrow.circlepath"; size: 12; color: Theme.success; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "TIME SAVED"
                font.family: Theme.sansFamily
                font.pixelSize: 10
                font.weight: Font.Bold
                font.letterSpacing: 0.5
                color: Theme.success
            }
        }
        Text {
            objectName: "timeSavedHeadline"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.card.headline
            font.family: Theme.monoFamily
            font.pixelSize: 28
            font.weight: Font.Bold
            color: Theme.foreground
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "of manual logging and paper editing"
            font.family: Theme.sansFamily
            font.pixelSize: 12
            color: Theme.textMuted
        }
        Text {
            objectName: "timeSavedSource"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.card.sourceLine
            font.family: Theme.sansFamily
            font.pixelSize: 10
            color: Theme.opacity(Theme.textMuted, 0.5)
        }
    }
}
