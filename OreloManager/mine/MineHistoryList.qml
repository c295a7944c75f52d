pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The results page's mine history: earlier results of the same export folder and this run's.
Rectangle {
    id: root

    // PageFigures.historyRows(): the earlier results of the export folder, then this one.
    property var historyRows: []
    objectName: "mineHistory"
    visible: root.historyRows.length > 0
    width: parent.width
    height: visible ? historyColumn.implicitHeight + 32 : 0
    radius: Theme.radiusMd
    color: Theme.surface
    border.color: Theme.opacity(Theme.border, 0.15)
    border.width: 0.5
    Column {
        id: historyColumn
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 10
        SectionCaption { text: "MINE HISTORY" }
        Repeater {
            model: root.historyRows
            Rectangle {
                id: entry
                required property var modelData
                objectName: "historyRow_" + modelData.versionTag
                readonly property bool current: modelData.current
                width: historyColumn.width
                height: rowContent.implicitHeight + 16
                radius: 6
                color: current ? Theme.opacity(Theme.success, 0.06) : Theme.opacity(Theme.muted, 0.2)
                border.width: current ? 0.5 : 0
                border.color: Theme.opacity(Theme.success, 0.2)
                Row {
                    id: rowContent
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Text {
                        width: 30
                        text: entry.modelData.versionTag
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                        font.weight: Font.Bold
                        color: entry.current ? Theme.success : Theme.accent
                    }
                    Text {
                        objectName: "historySegments"
                        text: entry.modelData.segmentsText
                        font.family: Theme.sansFamily
                        font.pixelSize: 11
                        font.weight: entry.current ? Font.Medium : Font.Normal
                        color: entry.current ? Theme.foreground : Theme.textMuted
                    }
                    Text {
                        objectName: "historyDuration"
                        text: entry.modelData.durationText
                        font.family: Theme.monoFamily
                        font.pixelSize: 11
                        font.weight: entry.current ? Font.Medium : Font.Normal
                        color: entry.current ? Theme.foreground : Theme.textMuted
                    }
                }
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.trailingText
                    font.family: Theme.sansFamily
                    font.pixelSize: 10
                    font.weight: entry.current ? Font.DemiBold : Font.Normal
                    color: entry.current ? Theme.success : Theme.opacity(Theme.textMuted, 0.5)
                }
            }
        }
    }
}
