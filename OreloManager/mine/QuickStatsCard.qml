pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// Four tiles on the results page: segments, subtitles, duration and acts of the story.
Rectangle {
    id: root

    // The tiles' texts (PageFigures.quickStats).
    property var stats: ({})
    property bool hasResults: false
    objectName: "statsCard"
    visible: root.hasResults
    width: parent.width
    height: visible ? statsColumn.implicitHeight + 36 : 0
    radius: Theme.radiusMd
    color: Theme.surface
    border.color: Theme.opacity(Theme.border, 0.2)
    border.width: 0.5
    Column {
        id: statsColumn
        x: 18
        y: 18
        width: parent.width - 36
        spacing: 14
        SectionCaption { text: "QUICK STATS" }
        Grid {
            columns: 2
            columnSpacing: 8
            rowSpacing: 10
            width: parent.width
            Repeater {
                model: root.hasResults ? [
                    { icon: "film", label: "Segments", value: root.stats.segments },
                    { icon: "text.bubble", label: "Subtitles", value: root.stats.subtitles },
                    { icon: "clock", label: "Duration", value: root.stats.duration },
                    { icon: "list.number", label: "Acts", value: root.stats.acts }
                ] : []
                Rectangle {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "stat_" + modelData.label
                    width: (statsColumn.width - 8) / 2
                    height: tileRow.implicitHeight + 22
                    radius: Theme.radiusSm
                    color: "transparent"
                    GradientRect {
                        anchors.fill: parent
                        radius: Theme.radiusSm
                        gradient: Theme.stepGradient(entry.index)
                    }
                    Row {
                        id: tileRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        Icon { width: 22; name: entry.modelData.icon; size: 12; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            spacing: 3
                            Text {
                                objectName: "statValue"
                                text: entry.modelData.value
                                textFormat: Text.PlainText
                                font.family: Theme.monoFamily
                                font.pixelSize: 15
                                font.weight: Font.Bold
                                color: Theme.foreground
                            }
                            Text {
                                text: entry.modelData.label
                                font.family: Theme.sansFamily
                                font.pixelSize: 10
                                font.weight: Font.Medium
                                color: Theme.opacity(Theme.textMuted, 0.7)
                            }
                        }
                    }
                }
            }
        }
    }
}
