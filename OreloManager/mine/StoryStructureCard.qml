pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The story's structure on the results page: one bar per act, sized by its share of the moments,
// and a tick per moment.
Rectangle {
    id: root

    // A MiningResults value, or null.
    property var results: null
    property bool hasResults: false
    objectName: "storyPreview"
    // One bar per act that still has a moment: an act the loudness check emptied draws none.
    readonly property var bars: root.hasResults ? PageFigures.actBars(root.results, storyColumn.width) : []
    visible: bars.length > 0
    width: parent.width
    height: visible ? storyColumn.implicitHeight + 24 : 0
    radius: 8
    color: Theme.opacity(Theme.muted, 0.3)
    clip: true
    Column {
        id: storyColumn
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 10
        SectionCaption { text: "STORY STRUCTURE" }
        Item {
            width: parent.width
            height: 44
            Row {
                spacing: 2
                Repeater {
                    objectName: "actBars"
                    model: root.bars
                    Column {
                        id: entry
                        required property var modelData
                        required property int index
                        spacing: 4
                        // The column is as wide as the wider of bar and name, so a
                        // short bar still shows its whole name.
                        Rectangle {
                            objectName: "actBar" + entry.index
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: entry.modelData.width
                            height: 24
                            radius: 3
                            color: Theme.opacity(Theme.chapterGems[entry.index % Theme.chapterGems.length], 0.6)
                            Text {
                                anchors.centerIn: parent
                                text: entry.modelData.count
                                font.family: Theme.monoFamily
                                font.pixelSize: 9
                                font.weight: Font.Bold
                                color: "white"
                            }
                        }
                        Text {
                            objectName: "actName" + entry.index
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: entry.modelData.name
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font.family: Theme.sansFamily
                            font.pixelSize: 8
                            font.weight: Font.Medium
                            color: Theme.textMuted
                        }
                    }
                }
            }
        }
        Row {
            spacing: 3
            Repeater {
                objectName: "ticks"
                model: root.hasResults ? PageFigures.tickCount(root.results.segments.length) : 0
                Rectangle { width: 4; height: 10; radius: 1; color: Theme.opacity(Theme.accent, 0.4) }
            }
            Text {
                objectName: "tickOverflow"
                visible: text.length > 0
                text: root.hasResults ? PageFigures.tickOverflowText(root.results.segments.length) : ""
                font.family: Theme.monoFamily
                font.pixelSize: 8
                color: Theme.textMuted
            }
        }
    }
}
